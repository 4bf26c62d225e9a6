/*
 * Shows the 512 slots of one DMX universe as a live grid on the terminal while the rig runs. The
 * command parses its arguments and loads the rig, then a loop polls keys, copies the current
 * universe, compares it with the previous frame's copy and draws the result. Rendering depends on
 * its arguments alone: it turns slots, change flags and header into styled lines and touches
 * neither rig nor terminal. Paging, scroll clamping and rendering take their geometry from the
 * same layout calculation, so they agree on what is visible.
 */
#include "tools/Monitor.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "tools/Commands.h"
#include "tools/InterfaceView.h"
#include "tools/PassRate.h"

namespace Corvantis::Tool {

namespace {

constexpr unsigned int universeSize = 512;
constexpr unsigned int labelWidth = 4; // "505 "
// The title and the column ruler, which renderMonitor puts above the slot rows; a line added there
// must be counted here too.
constexpr unsigned int headerLines = 2;

// The signal handler only sets this flag; the loop in runMonitor polls it and does the actual
// shutdown outside signal context.
std::atomic<bool> stopRequested{false};
extern "C" void onMonitorSignal(int) { stopRequested.store(true); }

// Text that is already wide enough comes back whole, never cut, and the test also keeps the
// unsigned subtraction from wrapping.
std::string padLeft(const std::string &text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

const char *formatName(SlotFormat format) {
    switch (format) {
    case SlotFormat::Percent: return "percent";
    case SlotFormat::Decimal: return "decimal";
    case SlotFormat::Hex: return "hex";
    }
    return "";
}

std::string fixed1(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

SlotFormat nextFormat(SlotFormat format) {
    switch (format) {
    case SlotFormat::Percent: return SlotFormat::Decimal;
    case SlotFormat::Decimal: return SlotFormat::Hex;
    case SlotFormat::Hex: return SlotFormat::Percent;
    }
    return SlotFormat::Percent;
}

std::string formatSlot(unsigned char value, SlotFormat format) {
    char text[8];
    switch (format) {
    case SlotFormat::Percent:
        if (value == 255)
            return "FL";
        // Integer division rounds down, so 254 gives 99 and only 255 is written as FL. A value of
        // 1 gives 0, though renderMonitor dims by the raw value and so does not treat it as zero.
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value) * 100u / 255u);
        return text;
    case SlotFormat::Decimal: std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value)); return text;
    case SlotFormat::Hex: std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value)); return text;
    }
    return "";
}

MonitorLayout monitorLayout(int rows, int columns, SlotFormat format) {
    MonitorLayout layout;
    // A negative width is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const unsigned int width = static_cast<unsigned int>(std::max(columns, 0));
    layout.perRow = 8;
    // Tries the widest row first: with three-character cells, 32 slots need 100 columns, 24 need
    // 76 and 16 need 52. An 80-column terminal therefore gets 24. Eight per row is the fallback
    // and is not checked against the width.
    for (unsigned int perRow : {32u, 24u, 16u}) {
        if (labelWidth + perRow * 3 <= width) {
            layout.perRow = perRow;
            break;
        }
    }
    // The wider cells only use space left after the row length is chosen: 100 to 131 columns keep
    // 32 slots of three characters, and 132 columns give them four.
    layout.cellWidth = labelWidth + layout.perRow * 4 <= width ? 4 : 3;
    // Only decimal can fill all three characters, as in 255, so only there does style have to
    // separate neighbouring cells.
    layout.alternate = layout.cellWidth == 3 && format == SlotFormat::Decimal;
    // Rounds up so that a partly filled last row counts: 24 per row gives 535 / 24 = 22 rows, the
    // last holding 8 slots.
    layout.totalRows = (universeSize + layout.perRow - 1) / layout.perRow;
    // Compared as signed numbers before subtracting, so a screen of two lines or fewer gives 0
    // slot rows instead of wrapping.
    layout.rows = rows > static_cast<int>(headerLines) ? static_cast<unsigned int>(rows) - headerLines : 0;
    layout.rows = std::min(layout.rows, layout.totalRows);
    return layout;
}

// Marks each slot from a parameter's first through its width; overlapping parameters mark the same
// slot again without effect, and whatever lies past slot 511 is ignored.
std::vector<bool> patchedSlots(const UniverseLayout &layout) {
    std::vector<bool> patched(universeSize, false);
    for (const PatchedDevice &device : layout.devices)
        for (const PatchedParameter &parameter : device.parameters)
            for (unsigned int slot = parameter.first; slot < parameter.first + parameter.width && slot < universeSize;
                 ++slot)
                patched[slot] = true;
    return patched;
}

std::vector<ScreenLine> renderMonitor(const std::vector<unsigned char> &data, const std::vector<bool> &changed,
                                      const std::vector<bool> &patched, const MonitorHeader &header, SlotFormat format,
                                      int rows, int columns, unsigned int top) {
    std::vector<ScreenLine> lines;
    if (rows <= 0 || columns <= 0)
        return lines;
    const MonitorLayout layout = monitorLayout(rows, columns, format);
    const std::size_t width = static_cast<std::size_t>(columns);
    // Limits the scroll position so the last page stays full: with 22 rows in total and 10
    // visible, top goes no higher than 12. Zero visible rows count as one, which keeps top on an
    // existing row.
    top = std::min(top, layout.totalRows - std::min(layout.totalRows, std::max(layout.rows, 1u)));

    std::string title = header.universe + "  " + std::to_string(header.index + 1) + "/" + std::to_string(header.count) +
                        "  " + formatName(format) + "  " + fixed1(header.passRate) + " passes/s" +
                        (header.slow ? " SLOW" : "");
    if (layout.rows < layout.totalRows)
        title += "  rows " + std::to_string(top + 1) + "-" + std::to_string(top + layout.rows) + "/" +
                 std::to_string(layout.totalRows);
    const std::string keys = "  m format  u/U universe  q quit";
    if (header.sendProblem.empty() && title.size() + keys.size() <= width)
        title += keys;
    // The problem text is cut or padded to the columns the title leaves free, so both spans
    // together fill the line exactly. When the title alone fills the width, the other branch cuts
    // it and the problem is not shown.
    if (!header.sendProblem.empty() && title.size() < width) {
        std::string problem = "  " + header.sendProblem;
        problem.resize(width - title.size(), ' ');
        lines.push_back({{title, Style::Title}, {problem, Style::Warning}});
    } else {
        title.resize(width, ' ');
        lines.push_back({{title, Style::Title}});
    }
    if (rows < 2)
        return lines;

    // The blank span is as wide as the row labels, so the column numbers stand above their cells.
    ScreenLine ruler{{std::string(labelWidth, ' '), Style::Label}};
    for (unsigned int column = 0; column < layout.perRow; ++column)
        ruler.push_back({padLeft(std::to_string(column + 1), layout.cellWidth), Style::Label});
    lines.push_back(std::move(ruler));

    for (unsigned int row = top; row < top + layout.rows && row < layout.totalRows; ++row) {
        const unsigned int first = row * layout.perRow;
        // Labels count from 1 while slots are indexed from 0: the last row of 24 starts at index
        // 504 and is labelled 505.
        ScreenLine line{{padLeft(std::to_string(first + 1), labelWidth - 1) + " ", Style::Label}};
        for (unsigned int column = 0; column < layout.perRow; ++column) {
            const unsigned int slot = first + column;
            // Ends the last row early when the row length does not divide 512, as with 24 per row,
            // where it stops after 8 cells.
            if (slot >= universeSize)
                break;
            const unsigned char value = slot < data.size() ? data[slot] : 0;
            Style style = Style::Normal;
            // The order of these tests sets the priority: a recent change beats the column
            // striping, which in turn beats dimming. In a striped layout the odd column indexes
            // therefore do not show whether a slot is patched or zero.
            if (slot < changed.size() && changed[slot])
                style = Style::Changed;
            else if (layout.alternate && column % 2 == 1)
                style = Style::Alternate;
            else if ((slot < patched.size() && !patched[slot]) || value == 0)
                style = Style::Dim;
            line.push_back({padLeft(formatSlot(value, format), layout.cellWidth), style});
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

int runMonitor(Rig &rig, unsigned int universe) {
    using Clock = std::chrono::steady_clock;
    const std::vector<UniverseLayout> layouts = universeLayouts(rig);
    if (layouts.empty()) {
        std::cerr << "corvantis: error: the rig has no DMX universe to monitor\n";
        return 1;
    }
    // The size of the list stands for not found; the loop stops at the first match, so an earlier
    // patch wins when several have the same universe number.
    std::size_t current = layouts.size();
    for (std::size_t i = 0; i < layouts.size() && current == layouts.size(); ++i)
        if (layouts[i].universe == universe)
            current = i;
    if (current == layouts.size()) {
        std::cerr << "corvantis: error: the rig has no universe " << universe << " (its universes:";
        for (const UniverseLayout &layout : layouts)
            std::cerr << " " << layout.patchId << "/" << layout.universe;
        std::cerr << ")\n";
        return 1;
    }
    // The terminal is checked before the handlers are installed and the rig is started, so this
    // failure needs no cleanup of either.
    TerminalScreen screen;
    if (!screen.active()) {
        std::cerr << "corvantis: error: monitor needs a terminal (standard input and output are not both one); "
                     "`corvantis dump` prints the universes once\n";
        return 1;
    }

    // Cleared before the handlers are installed, so a signal that arrives during startup still
    // ends the loop.
    stopRequested.store(false);
    std::signal(SIGINT, onMonitorSignal);
    std::signal(SIGTERM, onMonitorSignal);
    rig.init();
    rig.run();

    SlotFormat format = SlotFormat::Percent;
    unsigned int top = 0;
    PassRate rate;
    std::vector<unsigned char> previous, data;
    // Time of the last change seen in each slot; it is what keeps a highlight on for several
    // frames after the value settles.
    std::vector<Clock::time_point> changedAt(universeSize, Clock::time_point{});
    std::vector<bool> patched = patchedSlots(layouts[current]);
    const auto patches = dmxPatches(rig);
    const std::vector<RigInterface> interfaces = rigInterfaces(rig);
    std::vector<SendWatch> watches(interfaces.size());
    const std::uint64_t passesBefore = rig.passCount();
    Clock::time_point nextDraw = Clock::now();
    bool quit = false;
    while (!quit && !stopRequested.load()) {
        bool redraw = false;
        // Takes all waiting keys before drawing, so a burst of repeated keys costs one redraw
        // rather than one each.
        for (int key = screen.readKey(); key != Key::None; key = screen.readKey()) {
            const MonitorLayout layout = monitorLayout(screen.rows(), screen.columns(), format);
            // At least one row, so the page keys still move when no slot row fits on the screen.
            const unsigned int page = std::max(layout.rows, 1u);
            std::size_t chosen = current;
            switch (key) {
            case 'q':
            case 'Q': quit = true; break;
            case 'm':
            case 'M': format = nextFormat(format); break;
            case 'u':
            case Key::Right: chosen = (current + 1) % layouts.size(); break;
            case 'U':
            // The size is added before subtracting 1 to avoid unsigned wrap: with three universes,
            // going left from 0 gives (0 + 3 - 1) % 3 = 2.
            case Key::Left: chosen = (current + layouts.size() - 1) % layouts.size(); break;
            case Key::Up: top = top > 0 ? top - 1 : 0; break;
            case Key::Down: ++top; break;
            case Key::PageUp: top = top > page ? top - page : 0; break;
            // Moving down is not limited here; top is clamped before the frame is drawn.
            case Key::PageDown: top += page; break;
            default: break;
            }
            if (chosen != current) {
                current = chosen;
                patched = patchedSlots(layouts[current]);
                // An empty previous frame means there is nothing to compare with, so differences
                // between the old and the new universe do not count as changes.
                previous.clear();
                top = 0;
            }
            // Keys without an action of their own also redraw at once.
            redraw = true;
        }
        const Clock::time_point now = Clock::now();
        if (redraw || now >= nextDraw) {
            // Counted from now rather than from the planned time, so a late frame is not followed
            // by a burst of catch-up frames.
            nextDraw = now + std::chrono::milliseconds(100);
            auto patch = patches.find(layouts[current].patchId);
            if (patch != patches.end())
                patch->second->copyUniverse(layouts[current].universe, data);
            // Guarantees 512 entries, which the comparison below relies on when it indexes both
            // data and previous.
            data.resize(universeSize, 0);
            std::vector<bool> changed(universeSize, false);
            for (unsigned int slot = 0; slot < universeSize; ++slot) {
                if (!previous.empty() && previous[slot] != data[slot])
                    changedAt[slot] = now;
                // A change stays highlighted for one second, about ten frames at the usual pace,
                // even if the value does not move again.
                changed[slot] = !previous.empty() && now - changedAt[slot] < std::chrono::seconds(1);
            }
            previous = data;
            const MonitorLayout layout = monitorLayout(screen.rows(), screen.columns(), format);
            // Stored back into the loop's own top, not just applied while drawing; otherwise
            // pressing down past the end would have to be undone by as many presses up before the
            // view moved.
            top = std::min(top, layout.totalRows - std::min(layout.totalRows, std::max(layout.rows, 1u)));
            MonitorHeader header;
            const UniverseLayout &shown = layouts[current];
            header.universe = shown.patchId + "/" + std::to_string(shown.universe);
            for (std::size_t i = 0; i < shown.interfaces.size(); ++i)
                header.universe += (i == 0 ? " -> " : ", ") + shown.interfaces[i];
            header.index = current;
            header.count = layouts.size();
            header.passRate = rate.sample(now, rig.passCount());
            header.slow = rig.isSlow();
            // The first interface of the universe whose packets do not all leave.
            for (std::size_t i = 0; i < interfaces.size(); ++i) {
                // Each interface is sampled on every frame, even those of other universes, so its
                // watch is up to date when the user switches.
                watches[i].sample(*interfaces[i].interface, now, rig.passCount() - passesBefore);
                // Keeps the part after the slash; without a slash, npos + 1 wraps to 0 and the
                // whole name is kept.
                const std::string id = interfaces[i].name.substr(interfaces[i].name.find('/') + 1);
                if (header.sendProblem.empty() && watches[i].problem() &&
                    interfaces[i].name.compare(0, shown.patchId.size() + 1, shown.patchId + "/") == 0 &&
                    std::find(shown.interfaces.begin(), shown.interfaces.end(), id) != shown.interfaces.end())
                    header.sendProblem = id + ": " + watches[i].reason();
            }
            screen.draw(renderMonitor(data, changed, patched, header, format, screen.rows(), screen.columns(), top));
        }
        // Bounds how long a key or a stop request waits while sparing the processor; drawing keeps
        // its own slower pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    rig.stop();
    return 0;
}

} // namespace Corvantis::Tool

// ---- the command ---------------------------------------------------------------------------------

namespace Corvantis::Tool {

const char *const monitorUsage =
    "usage: corvantis monitor <rig> [--universe U]\n"
    "\n"
    "Runs the rig (sending to its interfaces, as run does) and shows one DMX universe on the\n"
    "terminal's alternate screen: 512 slots in rows of 24 or 32, percent by default (FL is full).\n"
    "Slots no device writes are dim; values that just changed are highlighted.\n"
    "Keys: m percent/decimal/hex, left/right or u/U universe, up/down/page keys scroll, q quit.\n"
    "--universe U starts on universe U (the first patch that has it; default 0).\n";

// Returns 0 for help, 2 for wrong usage and 1 when the rig does not load; otherwise the result of
// runMonitor. When the universe option is repeated, the last one counts.
int monitorCommand(const std::vector<std::string> &args, const CommandContext &context) {
    std::vector<std::string> operands;
    unsigned int universe = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            std::cout << monitorUsage;
            return 0;
        }
        if (args[i] == "--universe") {
            const std::string value = i + 1 < args.size() ? args[++i] : std::string();
            // The whole text must be consumed, so 1x fails, as do -1 and numbers too large for the
            // type. A missing value arrives here as an empty string and is refused too.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), universe);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
                printError("--universe needs a universe number (0, 1, ...)");
                return 2;
            }
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            printError("unknown option " + args[i] + " for monitor");
            std::cerr << monitorUsage;
            return 2;
        } else {
            operands.push_back(args[i]);
        }
    }
    if (operands.size() != 1) {
        std::cerr << monitorUsage;
        return 2;
    }
    Rig rig;
    if (!context.loadRig(operands[0], rig))
        return 1;
    return runMonitor(rig, universe);
}

} // namespace Corvantis::Tool
