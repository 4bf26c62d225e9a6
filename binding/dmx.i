// DMX output: conversions, device patches, interfaces and the DMX patch.

%feature("director") Corvantis::Patch;
%feature("director") Corvantis::DMXPatch;
%feature("director") Corvantis::DMXInterface;

// Universe buffers (512 bytes) cross as plain addresses; managed code reads them with Marshal.
%typemap(ctype) unsigned char *data "unsigned char *"
%typemap(imtype) unsigned char *data "global::System.IntPtr"
%typemap(cstype) unsigned char *data "global::System.IntPtr"
%typemap(csin) unsigned char *data "$csinput"
%typemap(in) unsigned char *data %{ $1 = $input; %}
%typemap(directorin) unsigned char *data "$input = $1;"
%typemap(csdirectorin) unsigned char *data "$iminput"

// The device set handed to a managed update override is the director's own copy, valid for the
// duration of the call (its handle throws ObjectDisposedException afterwards): copy it, for
// example into a DeviceSet, to keep it.
%typemap(directorin) std::set<Corvantis::Device *> devices "$input = (void *)&$1;"
%typemap(csdirectorin, pre="    var swigCall$iminput = new $&csclassname($iminput, false);\n    swigCall$iminput.swigLife = new Lifetime();",
         post="      swigCall$iminput.swigLife.End();") std::set<Corvantis::Device *> devices "swigCall$iminput"

%naturalvar Corvantis::stringToConvType;
CORVANTIS_NULL_BYVALUE(%arg(std::unordered_map<std::string, Corvantis::conversionType>), "Attempt to dereference null unordered_map< std::string,int >")
%ignore Corvantis::conversionWidth;
// The layouts of the conversions added for imported fixtures travel in rig files; they are not
// part of the managed boundary.
%ignore Corvantis::patchData::fineOffset;
%ignore Corvantis::patchData::colorChannels;

CORVANTIS_OWNERSHIP_PASSES(Corvantis::DMXDevicePatch, DMXDevicePatch)
CORVANTIS_OWNERSHIP_PASSES(Corvantis::DMXInterface, DMXInterface)
CORVANTIS_OWNERSHIP_PASSES(Corvantis::Patch, Patch)
CORVANTIS_NULL_LIVE_TABLE(%arg(std::unordered_map<int, std::string> *Corvantis::convTypeToString), "Attempt to dereference null unordered_map< int,std::string >")
%include "dmx/DMXDevicePatch.h"
// Send counters are for the library's own displays; they are not part of the managed boundary.
%ignore Corvantis::DMXInterface::SendStatus;
%ignore Corvantis::DMXInterface::sendStatus;
%ignore Corvantis::DMXInterface::noteSent;
%ignore Corvantis::DMXInterface::noteSendFailed;
// So are the descriptions of what an interface sends where (the tool's info and live view).
%ignore Corvantis::DMXInterface::UniverseRoute;
%ignore Corvantis::DMXInterface::Description;
%ignore Corvantis::DMXInterface::describe;
// The end-of-pass hook serves the library's own protocols; managed interfaces are not called at it.
%ignore Corvantis::DMXInterface::endPass;
%include "dmx/DMXInterface.h"
// What an Art-Net interface sends where is for the library's own displays (the tool's info and
// live view); not part of the managed boundary.
%ignore Corvantis::ArtNetInterface::Destinations;
%ignore Corvantis::ArtNetInterface::UnicastTarget;
%ignore Corvantis::ArtNetInterface::destinations;

CORVANTIS_NULL_BYVALUE(%arg(std::set<Corvantis::Device *>), "Attempt to dereference null set< Corvantis::Device * >")
%typemap(csout, excode=SWIGEXCODE) void Corvantis::Patch::deleteDevice {
    global::System.IntPtr swigDeleting = swigDevicePatchOf(id);
    $imcall;$excode
    swigDevicePatchReplaced(id, swigDeleting);
  }
%include "dmx/Patch.h"
CORVANTIS_NULL_BYVALUE(%arg(std::set<Corvantis::Device *>), "Attempt to dereference null set< Device * >")

// The patch takes ownership of the interfaces and device patches handed to it; an interface it
// refuses stays the caller's.
CORVANTIS_TAKEN_UNLESS_REFUSED(Corvantis::DMXInterface, DMXInterface, iface, getInterface($csinput.getInterfaceId()), null)

// Lifetimes (binding/lifetime.i; DMXPatch.Lifetimes.cs in binding/ext/cs): an interface or device
// patch deleted through the patch ends; a device patch that patchDevice replaces ends, the one it
// takes is filed under the patch. Either overload names the device in its first argument: these
// typemaps of `device` and `id` apply to DMXPatch.h alone.
%typemap(csin, pre="    string swigPatchedId = $csinput == null ? null : $csinput.getId();") Corvantis::Device *device "Device.getCPtr($csinput)"
%typemap(csin, pre="    string swigPatchedId = $csinput;") std::string id, const std::string &id "$csinput"
%typemap(csimports) Corvantis::DMXPatch "\n#pragma warning disable 219  // swigPatchedId, which only patchDevice reads\n"
%typemap(csin, pre="    DMXDevicePatch.swigCheckTransferable($csinput, swigOwnerLifetime);\n    bool owned$csinput = DMXDevicePatch.swigOwns($csinput);\n    global::System.IntPtr swigReplaced = swigDevicePatchOf(swigPatchedId);",
         post="      DMXDevicePatch.swigKeepUnlessTaken($csinput, owned$csinput, swigDevicePatchOf(swigPatchedId), swigLifetime, null);\n      swigDevicePatchReplaced(swigPatchedId, swigReplaced);")
    Corvantis::DMXDevicePatch *devicePatch "DMXDevicePatch.swigDisown($csinput)"
%typemap(csout, excode=SWIGEXCODE) void Corvantis::DMXPatch::deleteInterface {
    global::System.IntPtr swigDeleting = $imclassname.DMXPatch_getInterface(swigCPtr, id);
    $imcall;$excode
    if ($imclassname.DMXPatch_getInterface(swigCPtr, id) != swigDeleting)
      swigLifetime.EndChild(swigDeleting);
  }
%typemap(csout, excode=SWIGEXCODE) void Corvantis::DMXPatch::deleteDevice {
    global::System.IntPtr swigDeleting = swigDevicePatchOf(id);
    $imcall;$excode
    swigDevicePatchReplaced(id, swigDeleting);
  }
CORVANTIS_NULL_BYVALUE(%arg(std::map<std::string, Corvantis::patchData>), "Attempt to dereference null std::map< std::string,patchData >")
CORVANTIS_ENUM_BY_POINTER(Corvantis::conversionType, conversionType, "Attempt to dereference null conversionType")
// The rig's pass without a copy of the device set is the core's own (the managed boundary keeps
// `update` with its set); the director tells the patch whether a managed class overrides update.
%ignore Corvantis::DMXPatch::updateRig;
%ignore Corvantis::DMXPatch::updateIsOwn;
%ignore Corvantis::DMXPatch::getUniverseData;
%ignore Corvantis::DMXPatch::getNumUniverses;
%ignore Corvantis::DMXPatch::copyUniverse;

%include "dmx/DMXPatch.h"

%clear Corvantis::conversionType;
%clear Corvantis::DMXInterface *iface;
%clear Corvantis::DMXDevicePatch *devicePatch;
%clear Corvantis::Device *device;
%clear std::string id, const std::string &id;
