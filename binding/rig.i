// The rig.

// The rig takes ownership of the devices and patches added to it; one it refuses stays the
// caller's.
CORVANTIS_TAKEN_UNLESS_REFUSED(Corvantis::Device, Device, device, getDevice($csinput.getId()))
CORVANTIS_TAKEN_UNLESS_REFUSED(Corvantis::Patch, Patch, patch, getPatch(id))
%ignore Corvantis::Rig::isRunning;
%ignore Corvantis::Rig::getLoopTime;
%ignore Corvantis::Rig::loadJSON;
// Pass counters are for the library's own status displays; not part of the managed boundary.
%ignore Corvantis::Rig::passCount;
%ignore Corvantis::Rig::slowPassCount;

CORVANTIS_NULL_LIVE_TABLE(%arg(std::map<std::string, Corvantis::Rig::PatchParser> *Corvantis::Rig::patchParsers), "Attempt to dereference null std::map< std::string,Corvantis::Rig::PatchParser >")
%include "core/Rig.h"

%clear Corvantis::Device *device;
%clear Corvantis::Patch *patch;
