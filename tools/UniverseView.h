#pragma once

// What the DMX universes of a rig carry (which device sits on which slots) and compact text views
// of them, for the command-line tool, the terminal monitor and the web console.

#include <map>
#include <string>
#include <vector>

namespace Corvantis {

class DMXPatch;
class Rig;

namespace Tool {

/// The slots one parameter of a patched device writes.
struct PatchedParameter {
    std::string name;
    unsigned int first = 0; ///< 0-based slot index in the universe
    unsigned int width = 0; ///< slots written (the conversion's width)
    std::string conversion; ///< the conversion's name ("FLOAT_TO_FINE", ...)
};

/// One device of the rig patched into a universe.
struct PatchedDevice {
    std::string id;
    std::string type;
    unsigned int first = 0;                   ///< the lowest slot its map writes (0-based)
    unsigned int last = 0;                    ///< the highest slot its map writes (0-based)
    std::vector<PatchedParameter> parameters; ///< in slot order
};

/// What one universe of one DMX patch carries. Slots beyond 512 are not counted or listed.
struct UniverseLayout {
    std::string patchId;
    unsigned int universe = 0;
    std::vector<std::string> interfaces; ///< the interface ids assigned to it
    std::vector<PatchedDevice> devices;  ///< by first slot, then id
    unsigned int writtenSlots = 0;       ///< distinct slots the device maps write
    unsigned int highestSlot = 0;        ///< how far they reach (1-based; 0 when none)
};

/// The universes of every DMX patch of the rig, in patch id and universe order, with the rig's
/// devices that each patch places in them. Reads the patches' structure: call it while nothing
/// changes it (the structure is fixed while the rig runs).
std::vector<UniverseLayout> universeLayouts(Rig &rig);

/// One universe of one DMX patch with its bytes, copied out of the patch.
struct UniverseSnapshot {
    std::string patchId;
    unsigned int universe = 0;
    std::vector<std::string> interfaces; ///< the interface ids assigned to it
    std::vector<unsigned char> data;     ///< 512 bytes
    unsigned int usedChannels = 0;       ///< the slots the patched devices' maps write
    unsigned int highestChannel = 0;     ///< how far they reach (1-based)
};

/// The layouts with the bytes each universe holds now (DMXPatch::copyUniverse: a whole frame,
/// read at the caller's own rate from any thread).
std::vector<UniverseSnapshot> snapshotUniverses(Rig &rig, const std::vector<UniverseLayout> &layouts);
std::vector<UniverseSnapshot> snapshotUniverses(Rig &rig);

/// The DMX patches of the rig (patches whose type is "DMXPatch"), by id.
std::map<std::string, DMXPatch *> dmxPatches(Rig &rig);

/// Rows of 32 channels in hexadecimal, each labelled with its first channel (1-based). Runs of
/// rows that are all zero collapse into one line. With `limit` set, only channels up to it are
/// shown (a whole number of rows).
std::string formatUniverse(const UniverseSnapshot &universe, unsigned int limit = 512);

} // namespace Tool
} // namespace Corvantis
