/*
 * Runs a rig until a time limit, a key or a signal ends it, optionally playing a show on it. One
 * loop on the calling thread reads keys, advances the show and, at a slower pace, samples the
 * counters and reports them. The report is a full-screen view on a terminal and plain status lines
 * elsewhere; both draw on the same status text and send watches. Interface totals are collected
 * before the rig stops and printed after the screen is gone.
 */
#include "tools/RunCommand.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <locale>
#include <memory>
#include <sstream>
#include <thread>

#include "core/JSONNode.h"
#include "core/Rig.h"
#include "dmx/DMXInterface.h"
#include "tools/Commands.h"
#include "tools/InterfaceView.h"
#include "tools/PassRate.h"
#include "tools/ShowMode.h"
#include "tools/TerminalScreen.h"
#include "tools/UniverseView.h"

namespace Corvantis::Tool {

namespace {

// Set by the signal handler and polled by the loop in runCommand, so shutdown runs as ordinary
// code.
std::atomic<bool> interrupted{false};
extern "C" void onRunSignal(int) { interrupted.store(true); }

// Uses the classic locale, so the decimal separator is a point whatever the global locale is.
std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.setf(std::ios::fixed);
    text.precision(decimals);
    text << value;
    return text.str();
}

std::string join(const std::vector<std::string> &items, const std::string &separator) {
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

// The universes as `dump` prints them, each cut after the last slot a device writes.
std::vector<std::string> universeLines(const std::vector<UniverseSnapshot> &universes) {
    std::vector<std::string> lines;
    for (const UniverseSnapshot &universe : universes) {
        std::string heading = universe.patchId + " universe " + std::to_string(universe.universe);
        if (!universe.interfaces.empty())
            heading += " -> " + join(universe.interfaces, ", ");
        lines.push_back(heading + "  (" + std::to_string(universe.usedChannels) + " channels patched)");
        // Rounds the highest channel up to a multiple of 32 and shows at least 32: channel 40
        // gives 71 / 32 * 32 = 64, and an unpatched universe gives 32.
        const unsigned int limit = std::max(32u, (universe.highestChannel + 31) / 32 * 32);
        std::istringstream rows(formatUniverse(universe, limit));
        for (std::string row; std::getline(rows, row);)
            lines.push_back(row);
    }
    return lines;
}

// Each interface's state, and on a screen `columns` wide its destination below it (the nodes found
// while running included).
std::vector<ScreenLine> interfaceLines(const std::vector<RigInterface> &interfaces,
                                       const std::vector<SendWatch> &watches, std::size_t columns) {
    std::vector<ScreenLine> lines;
    if (!interfaces.empty())
        lines.push_back({{"interfaces:", Style::Label}});
    // Watches are matched to interfaces by index, so both vectors must have the same length and
    // order.
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        lines.push_back({{"  " + interfaces[i].name + "  ", Style::Normal},
                         {watches[i].state(), watches[i].problem() ? Style::Warning : Style::Normal}});
        // Asked again on each call, so a destination that changes during the run shows up in the
        // next frame.
        const std::string destination = interfaces[i].interface->describe({}).destination;
        // Six columns go to the indent; the test keeps the unsigned subtraction from reaching zero
        // or wrapping.
        if (columns > 6 && !destination.empty())
            for (const std::string &line : wrapText(destination, columns - 6))
                lines.push_back({{"      " + line, Style::Dim}});
    }
    return lines;
}

} // namespace

int runCommand(Rig &rig, const std::string &path, double seconds, const std::string &showFile, double autoGo) {
    using Clock = std::chrono::steady_clock;
    // The show is read, built and started before the screen is opened and the rig runs, so a bad
    // show file returns 1 with its messages on the ordinary terminal. The pointer stays null
    // without a show.
    std::unique_ptr<ShowSession> show;
    if (!showFile.empty()) {
        JSONNode document;
        if (!readShowFile(showFile, document))
            return 1;
        show = std::make_unique<ShowSession>(rig, document, autoGo);
        if (!show->ok() || !show->start()) {
            printError("cannot play show file " + showFile + " (see the lines above)");
            return 1;
        }
    }
    // The universes are read at the view's own rate; the update passes do no work for it.
    const std::vector<UniverseLayout> layouts = universeLayouts(rig);
    const std::vector<RigInterface> interfaces = rigInterfaces(rig);
    std::vector<SendWatch> watches(interfaces.size());
    std::unique_ptr<TerminalScreen> screen = std::make_unique<TerminalScreen>();
    // From here on a null screen means plain output, and the code below tests only the pointer.
    if (!screen->active())
        screen.reset();

    // Cleared before the handlers go in, so an interrupt during startup is not lost.
    interrupted.store(false);
    std::signal(SIGINT, onRunSignal);
    std::signal(SIGTERM, onRunSignal);
    rig.init();
    const Clock::time_point start = Clock::now();
    // Read before the rig runs, so the totals count this run's passes only, from the first one on.
    const std::uint64_t passesBefore = rig.passCount();
    rig.run();

    PassRate rate;
    Clock::time_point nextDraw = start;
    bool quit = false;
    while (!interrupted.load() && !quit) {
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // A limit of 0 means none. It is checked once per turn of the loop, so the run can go
        // slightly past it.
        if (seconds > 0 && elapsed >= seconds)
            break;
        if (screen) {
            for (int key = screen->readKey(); key != Key::None && !quit; key = screen->readKey()) {
                // A resize only brings the next redraw forward; it is not passed to the show as a
                // key.
                if (key == Key::Resize) {
                    nextDraw = now;
                    continue;
                }
                // With a show, the session receives the key and ends the run by returning false; q
                // has its direct meaning only without one.
                quit = show ? !show->handleKey(key) : (key == 'q' || key == 'Q');
                nextDraw = now; // show the key's effect at once
            }
        }
        // Called on every turn, about every 20 ms, so the show's timing does not depend on how
        // often the view is drawn.
        if (show)
            show->tick();
        if (now >= nextDraw) {
            // Ten frames a second on a screen, but one report a second in plain output, where each
            // adds new lines.
            nextDraw = now + (screen ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000));
            const double measured = rate.sample(now, rig.passCount());
            std::ostringstream status;
            status << path << ": " << rig.getNumDevices() << " devices, target " << rig.getRefreshRate()
                   << " passes/s, measured " << fixed(measured, 1) << " passes/s" << (rig.isSlow() ? " (slow)" : "")
                   << ", " << fixed(elapsed, 1) << " s";
            if (seconds > 0)
                status << " of " << fixed(seconds, 1);
            const std::vector<std::string> layers = show ? show->statusLines() : std::vector<std::string>();
            // Sampled in both modes, since the plain lines print the watch states too.
            for (std::size_t i = 0; i < interfaces.size(); ++i)
                watches[i].sample(*interfaces[i].interface, now, rig.passCount() - passesBefore);
            if (screen) {
                std::vector<ScreenLine> lines;
                lines.push_back({{status.str() + "  (" + (show ? "q" : "q or Ctrl-C") + " quits)", Style::Title}});
                lines.push_back({});
                if (show) {
                    lines.push_back({{"show: " + showFile, Style::Label}});
                    // The warning style depends on the word released in the status text, so
                    // rewording those lines in the show session changes the colouring here.
                    for (const std::string &line : layers)
                        lines.push_back(
                            {{line, line.find("released") != std::string::npos ? Style::Warning : Style::Normal}});
                    lines.push_back({{ShowSession::keyHelp, Style::Label}});
                    lines.push_back({});
                }
                for (ScreenLine &line :
                     interfaceLines(interfaces, watches, static_cast<std::size_t>(screen->columns())))
                    lines.push_back(std::move(line));
                if (!interfaces.empty())
                    lines.push_back({});
                // Universes are copied only for the screen view; plain output does not list them.
                for (const std::string &line : universeLines(snapshotUniverses(rig, layouts)))
                    lines.push_back({{line, Style::Normal}});
                screen->draw(lines);
            } else {
                std::cout << status.str() << "\n";
                for (const std::string &line : layers)
                    std::cout << line << "\n";
                for (std::size_t i = 0; i < interfaces.size(); ++i)
                    std::cout << "  " << interfaces[i].name << ": " << watches[i].state() << "\n";
                std::cout << std::flush;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What each interface sent, and where (the nodes found while running), read before the rig
    // stops and its interfaces close.
    std::vector<std::string> summary;
    for (const RigInterface &item : interfaces) {
        const DMXInterface::SendStatus status = item.interface->sendStatus();
        std::string line = item.name + ": " + std::to_string(status.sent) + " sent, " + std::to_string(status.failed) +
                           " failed" + (status.lastFailure.empty() ? "" : " (last: " + status.lastFailure + ")");
        const std::string destination = item.interface->describe({}).destination;
        if (!destination.empty())
            line += "; " + destination;
        const std::vector<std::string> wrapped = wrapText(line, 76);
        // Continuation lines are indented further, so each interface's entry stays recognisable.
        for (std::size_t i = 0; i < wrapped.size(); ++i)
            summary.push_back((i == 0 ? "  " : "      ") + wrapped[i]);
    }
    rig.stop();
    if (show)
        show->stop();
    // The screen has to be closed before the summary is printed, or the text would go to the
    // alternate screen and vanish with it.
    screen.reset();
    // Measured again after stopping, so it includes the shutdown. The average covers the whole
    // run, unlike the live rate: 400 passes in 10 s print as 40.0.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t passes = rig.passCount() - passesBefore;
    std::cout << "stopped after " << passes << " passes in " << fixed(elapsed, 1) << " s ("
              << fixed(elapsed > 0 ? static_cast<double>(passes) / elapsed : 0.0, 1) << " passes/s)\n";
    for (const std::string &line : summary)
        std::cout << line << "\n";
    return 0;
}

} // namespace Corvantis::Tool
