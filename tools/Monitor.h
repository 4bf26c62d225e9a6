#pragma once

// `corvantis monitor`: one DMX universe on a full terminal screen, like a DMX monitor: 512 slots
// in rows of 24 or 32 under a header, as percent (the default), decimal or hexadecimal.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/TerminalScreen.h"
#include "tools/UniverseView.h"

namespace Corvantis {
class LogDestination;
class Rig;
} // namespace Corvantis

namespace Corvantis::Tool {

/// How slot values are written.
enum class SlotFormat { Percent, Decimal, Hex };
/// The next format in the order percent, decimal, hex.
SlotFormat nextFormat(SlotFormat format);
/// A slot value in a cell two (percent, hex) or three (decimal) characters wide: percent rounds
/// down and writes full (255) as "FL".
std::string formatSlot(unsigned char value, SlotFormat format);

/// How the slots fill a screen.
struct MonitorLayout {
    unsigned int perRow = 24;    ///< slots per row: 32, 24, 16 or 8
    unsigned int cellWidth = 3;  ///< characters per slot, the gap included
    unsigned int rows = 22;      ///< slot rows that fit below the header
    unsigned int totalRows = 22; ///< slot rows 512 slots need
    bool alternate = false;      ///< no gap between cells: every other column in another style
};
/// The layout for a screen: rows of 32 when they fit across, else 24, 16 or 8; cells of four
/// characters where they fit, else three (decimal values then touch, told apart by style).
MonitorLayout monitorLayout(int rows, int columns, SlotFormat format);

/// What the monitor shows besides the slots.
struct MonitorHeader {
    std::string universe;  ///< "dmx/0 -> art"
    std::size_t index = 0; ///< position among the universes
    std::size_t count = 1;
    double passRate = 0;
    bool slow = false;
    /// Why packets of the universe do not all leave ("sacn: Network is unreachable"), or empty.
    std::string sendProblem;
};

/// The whole screen: a header line (a send problem at its end, as a warning, in place of the key
/// help), a column ruler, then the slot rows from `top` (scrolled) on.
/// `changed` marks slots that changed a moment ago, `patched` the slots a device map writes
/// (both 512 long, or empty). Every line fits `columns`; at most `rows` lines.
std::vector<ScreenLine> renderMonitor(const std::vector<unsigned char> &data, const std::vector<bool> &changed,
                                      const std::vector<bool> &patched, const MonitorHeader &header, SlotFormat format,
                                      int rows, int columns, unsigned int top);

/// The slots of a layout that a device map writes (512 entries).
std::vector<bool> patchedSlots(const UniverseLayout &layout);

/// Runs `corvantis monitor` on a loaded rig: sends its output as `run` does and shows universe
/// `universe` (the first layout whose universe number it is) until q, Ctrl-C or SIGTERM. Keys: m
/// format, left/right or u/U universe, up/down and page keys scroll, q quit. 1 after a message
/// when standard output is no terminal.
int runMonitor(Rig &rig, unsigned int universe);

} // namespace Corvantis::Tool
