// The rig.

// The rig takes ownership of the devices and patches added to it.
%apply Corvantis::Device *DISOWN { Corvantis::Device *device };
%apply Corvantis::Patch *DISOWN { Corvantis::Patch *patch };
%ignore Corvantis::Rig::isRunning;
%ignore Corvantis::Rig::getLoopTime;

%include "core/Rig.h"

%clear Corvantis::Device *device;
%clear Corvantis::Patch *patch;
