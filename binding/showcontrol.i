// Show control at the boundary: snapshots of a rig's devices and of a playback document.

CORVANTIS_NULL_CONSTREF(Corvantis::ShowControl::Snapshot, "Corvantis::ShowControl::Snapshot & type is null")
CORVANTIS_NULL_CONSTREF(Corvantis::ShowControl::PlaybackSnapshot, "Corvantis::ShowControl::PlaybackSnapshot & type is null")
%ignore Corvantis::ShowControl::PlaybackSnapshot::getPlaybackData;

// Saving replaces the snapshot's device copies: device sets forget the old ones
// (Snapshot.Lifetimes.cs in binding/ext/cs).
%typemap(csout, excode=SWIGEXCODE) void Corvantis::ShowControl::Snapshot::saveSnapshot,
                                   void Corvantis::ShowControl::PlaybackSnapshot::saveSnapshot {
    global::System.IntPtr[] swigReplaced = swigDeviceCopies();
    $imcall;$excode
    DeviceHolders.Forget(swigReplaced);
  }

%include "showcontrol/Snapshot.h"
