// The rig.

// The rig takes ownership of the devices and patches added to it; one it refuses stays the
// caller's.
CORVANTIS_TAKEN_UNLESS_REFUSED(Corvantis::Device, Device, device, getDevice($csinput.getId()), null)
CORVANTIS_TAKEN_UNLESS_REFUSED(Corvantis::Patch, Patch, patch, getPatch(id), Lifetime.PatchTag)
%ignore Corvantis::Rig::isRunning;
%ignore Corvantis::Rig::getLoopTime;
%ignore Corvantis::Rig::loadJSON;
%ignore Corvantis::Rig::membershipRevision;
// Pass counters are for the library's own status displays; not part of the managed boundary.
%ignore Corvantis::Rig::passCount;
%ignore Corvantis::Rig::slowPassCount;

// Lifetimes (binding/lifetime.i): the patches the rig holds are tagged as such, so that deleting a
// device also ends the proxies of its device patches in them; what a deletion or a load deleted
// ends (Rig.Lifetimes.cs in binding/ext/cs).
%typemap(csout, excode=SWIGEXCODE) Corvantis::Patch *Corvantis::Rig::getPatch, Corvantis::Patch *Corvantis::Rig::getSimulationPatch {
    global::System.IntPtr cPtr = $imcall;
    Patch ret = (cPtr == global::System.IntPtr.Zero) ? null : new Patch(cPtr, false);$excode
    if (ret != null)
      ret.swigLife = swigPatchLifetime(cPtr);
    return ret;
  }
%typemap(csout, excode=SWIGEXCODE) Corvantis::DMXPatch *Corvantis::Rig::getPatchAsDMXPatch {
    global::System.IntPtr cPtr = $imcall;
    DMXPatch ret = (cPtr == global::System.IntPtr.Zero) ? null : new DMXPatch(cPtr, false);$excode
    if (ret != null)
      ret.swigLife = swigPatchLifetime(cPtr);
    return ret;
  }
%typemap(csout, excode=SWIGEXCODE) void Corvantis::Rig::deleteDevice {
    var swigDeleting = swigBeforeDeviceDeleted(id);
    $imcall;$excode
    swigAfterDeviceDeleted(id, swigDeleting);
  }
%typemap(csout, excode=SWIGEXCODE) void Corvantis::Rig::deletePatch {
    global::System.IntPtr swigDeleting = $imclassname.Rig_getPatch(swigCPtr, id);
    $imcall;$excode
    if ($imclassname.Rig_getPatch(swigCPtr, id) != swigDeleting)
      swigLifetime.EndChild(swigDeleting);
  }
%typemap(csout, excode=SWIGEXCODE) bool Corvantis::Rig::load {
    var swigBefore = swigBeforeLoad();
    bool ret = $imcall;$excode
    swigAfterLoad(swigBefore);
    return ret;
  }

CORVANTIS_NULL_LIVE_TABLE(%arg(std::map<std::string, Corvantis::Rig::PatchParser> *Corvantis::Rig::patchParsers), "Attempt to dereference null std::map< std::string,Corvantis::Rig::PatchParser >")
%include "core/Rig.h"

%clear Corvantis::Device *device;
%clear Corvantis::Patch *patch;
