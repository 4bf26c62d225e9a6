#pragma once

// Compact text views of DMX universes and rig contents for the command-line tool.

#include <map>
#include <string>
#include <vector>

namespace Corvantis {

class DMXPatch;
class Rig;

namespace Tool {

/// One universe of one DMX patch, copied out of the patch.
struct UniverseSnapshot {
    std::string patchId;
    unsigned int universe = 0;
    std::vector<std::string> interfaces;  ///< the interface ids assigned to it
    std::vector<unsigned char> data;      ///< 512 bytes
    unsigned int usedChannels = 0;        ///< how far the patched devices reach (1-based)
};

/// The universes of every DMX patch of the rig, in patch id and universe order. Reads the
/// patches' buffers: call it while no update pass runs (or from an additional function).
std::vector<UniverseSnapshot> snapshotUniverses(Rig &rig);

/// The DMX patches of the rig (patches whose type is "DMXPatch"), by id.
std::map<std::string, DMXPatch *> dmxPatches(Rig &rig);

/// Rows of 32 channels in hexadecimal, each labelled with its first channel (1-based). Runs of
/// rows that are all zero collapse into one line. With `limit` set, only channels up to it are
/// shown (a whole number of rows).
std::string formatUniverse(const UniverseSnapshot &universe, unsigned int limit = 512);

} // namespace Tool
} // namespace Corvantis
