// `corvantis serve`: runs a rig (and a show) and serves the web console.

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "core/JSONNode.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "tools/Commands.h"
#include "tools/ShowMode.h"
#include "tools/console/AccessPolicy.h"
#include "tools/console/ConsoleApi.h"
#include "tools/console/ConsoleServer.h"
#include "tools/console/LiveFeed.h"
#include "tools/console/LogTail.h"

namespace Corvantis::Tool {

namespace {

// The one thing the signal handler touches: a handler may do very little, so it sets this flag and
// the waiting loop in serveCommand does the stopping.
std::atomic<bool> stopRequested{false};
extern "C" void onServeSignal(int) { stopRequested.store(true); }

// The path the console saves to: the file itself, also when it was given through a link.
std::string savePath(const std::string &path) {
    // A save that renames over its target, as replaceFile does, would replace a link rather than
    // the file behind it. If the path cannot be resolved it is used as given.
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

} // namespace

const char *const serveUsage =
    "usage: corvantis serve <rig> [--show <playback file>] [--bind ADDR] [--port N]\n"
    "\n"
    "Runs the rig (sending to its interfaces) and, with --show, plays the show on it, and serves\n"
    "the web console: universes, devices with the selector language, intensity, colour (RGB, HSV,\n"
    "CIE xy), pan/tilt, the show's layers and cues, and the status. Scripts use the same HTTP API\n"
    "(see the README). Stops on Ctrl-C.\n"
    "\n"
    "  --bind ADDR   the address to listen on (default 127.0.0.1). Bound to anything but loopback,\n"
    "                the console requires the token it prints at start-up.\n"
    "  --port N      the TCP port (default 8080; 0 picks a free one)\n"
    "\n"
    "The console writes no file unless asked to save, and then only the rig or show file it was\n"
    "started with, replaced whole.\n";

// Returns 2 for a usage mistake, 1 when something cannot be loaded or started, and 0 after help or
// a normal stop. Files are read and checked before the server opens, and the rig runs last.
int serveCommand(const std::vector<std::string> &args, const CommandContext &context) {
    std::vector<std::string> operands;
    std::string showFile;
    Console::ConsoleServer::Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << serveUsage;
            return 0;
        }
        const bool takesValue = arg == "--show" || arg == "--bind" || arg == "--port";
        // A missing value becomes an empty string, which the branches below report as an error.
        // The next argument is taken whatever it looks like, even if it begins with a dash.
        const std::string value = takesValue && i + 1 < args.size() ? args[++i] : std::string();
        if (arg == "--show") {
            showFile = value;
            if (showFile.empty()) {
                printError("--show needs a playback file");
                return 2;
            }
        } else if (arg == "--bind") {
            options.bind = value;
            if (!Console::isIpAddress(value)) {
                printError("--bind needs an IP address such as 127.0.0.1, ::1 or 0.0.0.0" +
                           (value.empty() ? std::string() : ", not " + value));
                return 2;
            }
        } else if (arg == "--port") {
            int port = -1;
            // from_chars stops at the first character that does not fit, so the end test is what
            // refuses "80x". 70000 parses but fails the range test.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
                printError("--port needs a TCP port number from 0 to 65535");
                return 2;
            }
            options.port = port;
        } else if (arg.size() > 1 && arg[0] == '-') {
            printError("unknown option " + arg + " for serve");
            std::cerr << serveUsage;
            return 2;
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() != 1) {
        std::cerr << serveUsage;
        return 2;
    }
    // The show file is read before the rig is loaded, so an unreadable one ends the command early.
    JSONNode showDocument;
    if (!showFile.empty() && !readShowFile(showFile, showDocument))
        return 1;

    Rig rig;
    if (!context.loadRig(operands[0], rig))
        return 1;
    std::unique_ptr<ShowSession> show;
    if (!showFile.empty()) {
        show = std::make_unique<ShowSession>(rig, showDocument, 0);
        if (!show->ok()) {
            printError("cannot play show file " + showFile + " (see the lines above)");
            return 1;
        }
    }

    // Installed after loading, so the tail keeps lines from the serving phase and not those from
    // reading the files. From here to the end nothing returns early, because the destination has
    // to be put back; failures set status instead.
    auto tail = std::make_shared<Console::LogTail>(context.log);
    Logger::setDestination(tail);
    if (!Console::isLoopbackAddress(options.bind))
        options.token = Console::makeToken();
    Console::ConsoleFiles files{savePath(operands[0]), showFile.empty() ? std::string() : savePath(showFile)};
    int status = 0;
    {
        // The inner scope destroys server, feed and api, in that order, while the tail, show and
        // rig they were given still exist.
        Console::ConsoleApi api(rig, show.get(), tail.get(), files);
        Console::LiveFeed feed(api);
        Console::ConsoleServer server(api, feed, options);
        std::string error;
        // The server starts before the rig is initialised, so a failure here ends the command
        // without the rig having run.
        if (!server.start(error)) {
            printError(error);
            status = 1;
        } else {
            // Cleared before the handlers are installed, so a signal that arrives after them is
            // not lost. Until then Ctrl-C has its default effect.
            stopRequested.store(false);
            std::signal(SIGINT, onServeSignal);
            std::signal(SIGTERM, onServeSignal);
            rig.init();
            if (show && !show->start()) {
                // A show that does not start skips the waiting loop but still passes through the
                // stop calls below, since the server is already up.
                printError("cannot play show file " + showFile);
                status = 1;
            } else {
                // Cue starts reach the browsers at once, not with the next sample.
                const int listener =
                    show ? show->engine().addCueListener([&feed](const std::string &, float) { feed.sampleNow(); })
                         : -1;
                rig.run();
                feed.start();
                std::cout << "console: " << server.url() << "\n";
                if (!options.token.empty())
                    std::cout << "token: " << options.token << " (bound to " << options.bind
                              << ", not loopback: every API request needs it)\n";
                std::cout << "serving " << operands[0] << (show ? " with show " + showFile : std::string())
                          << " (Ctrl-C stops)" << std::endl;
                // Polling means a stop can take up to about 50 ms to be noticed, in return for a
                // handler that need not wake a thread.
                while (!stopRequested.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // The listener holds a reference to feed, which is destroyed before the show is,
                // so it has to be removed first.
                if (show)
                    show->engine().removeCueListener(listener);
            }
            // The server goes first, so that requests end before the rig and show they act on are
            // stopped.
            server.stop();
            rig.stop();
            if (show)
                show->stop();
            std::cout << "stopped after " << rig.passCount() << " passes" << std::endl;
        }
    }
    // Puts the tool's own log back, as main set it, and lets go of the tail.
    Logger::setDestination(context.log);
    return status;
}

} // namespace Corvantis::Tool
