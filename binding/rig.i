// The rig.

// The rig takes ownership of the devices and patches added to it.
%apply Corvantis::Device *DISOWN { Corvantis::Device *device };
%apply Corvantis::Patch *DISOWN { Corvantis::Patch *patch };
%ignore Corvantis::Rig::isRunning;
%ignore Corvantis::Rig::getLoopTime;

CORVANTIS_NULL_LIVE_TABLE(%arg(std::map<std::string, Corvantis::Rig::PatchParser> *Corvantis::Rig::patchParsers), "Attempt to dereference null std::map< std::string,Corvantis::Rig::PatchParser >")
%include "core/Rig.h"

%clear Corvantis::Device *device;
%clear Corvantis::Patch *patch;
