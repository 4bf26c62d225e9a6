// Show control at the boundary: snapshots of a rig's devices and of a playback document.

CORVANTIS_NULL_CONSTREF(Corvantis::ShowControl::Snapshot, "Corvantis::ShowControl::Snapshot & type is null")
CORVANTIS_NULL_CONSTREF(Corvantis::ShowControl::PlaybackSnapshot, "Corvantis::ShowControl::PlaybackSnapshot & type is null")
%ignore Corvantis::ShowControl::PlaybackSnapshot::getPlaybackData;

%include "showcontrol/Snapshot.h"
