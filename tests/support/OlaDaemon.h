#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Corvantis::Testing {

/// An olad (the OLA daemon, Debian's package `ola`) of a test's own, for tests that meet OLA as
/// a peer.
///
/// `start` writes a fresh config folder under /tmp (every plugin disabled but `Options::plugins`,
/// the port patches in ola-port.conf, any extra lines per file), chooses free TCP ports for olad's
/// RPC and HTTP servers unless they are given, and runs
///
///     <commandPrefix...> [setpriv --reuid=olad ... --] olad -c DIR --no-register-with-dns-sd
///         -l 3 -p HTTPPORT -r RPCPORT
///
/// (olad refuses to run as root, so a test running as root starts it as the user `olad`; the
/// prefix, such as `ip netns exec NAME`, runs before the switch). It then waits, bounded, until
/// olad's HTTP server answers and every patched universe exists. olad's output goes to
/// DIR/olad.log (`log()`). `stop` sends SIGTERM to the process id it started (SIGKILL after five
/// seconds); olad also gets SIGTERM when the thread that started it ends. A stopped daemon can
/// be started again on the same ports and folder, as a restarted olad.
///
/// olad listens for RPC on 127.0.0.1 and for HTTP on every address of its network namespace.
class OlaDaemon {
public:
    /// One line of ola-port.conf: an OLA port (as "plugin-device-I|O-port") patched to a universe.
    struct PortPatch {
        std::string port;
        unsigned int universe;
    };
    struct Options {
        /// Runs olad inside this command, e.g. {"ip", "netns", "exec", "ns1"}.
        std::vector<std::string> commandPrefix;
        /// The plugins left enabled, by the name of their config file (ola-<name>.conf).
        std::vector<std::string> plugins{"dummy"};
        /// Ports patched to universes when olad starts; they make the universes exist.
        std::vector<PortPatch> patches;
        /// Extra lines per config file, e.g. {"ola-e131.conf", "ip = 10.0.0.1\n"}.
        std::map<std::string, std::string> configLines;
        /// Where the test reaches olad's HTTP server.
        std::string httpAddress = "127.0.0.1";
        /// olad's ports; 0 chooses free ones at the first start.
        std::uint16_t rpcPort = 0;
        std::uint16_t httpPort = 0;
    };
    /// The output port of the dummy plugin's device: patched to a universe, it makes the
    /// universe exist without any hardware or network.
    static constexpr const char *dummyOutputPort = "1-1-O-0";
    /// The config names of the plugins of OLA 0.10 (all but the enabled ones are disabled).
    static const std::vector<std::string> &knownPlugins();

    enum class Status {
        Running,   ///< olad is ready
        CannotRun, ///< olad cannot run on this machine (see `error()`): a reason to skip
        Failed,    ///< anything else went wrong (see `error()`), olad missing included
    };

    /// A TCP port that nothing listens on right now (for an olad that is to start later).
    static std::uint16_t freeTcpPort();

    OlaDaemon();
    explicit OlaDaemon(Options options);
    /// Stops olad and removes the config folder.
    ~OlaDaemon();
    OlaDaemon(const OlaDaemon &) = delete;
    OlaDaemon &operator=(const OlaDaemon &) = delete;

    /// Starts olad and waits (at most ten seconds) until it is ready.
    Status start();
    /// Stops olad and waits for it; nothing when it does not run.
    void stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::uint16_t rpcPort() const { return options_.rpcPort; }
    std::uint16_t httpPort() const { return options_.httpPort; }
    /// Why the last `start` did not succeed.
    const std::string &error() const { return error_; }
    const std::string &configDir() const { return dir_; }
    /// What olad wrote to its standard output and error so far.
    std::string log() const;

    /// The body of a GET of `path` on olad's HTTP server, or nothing when it does not answer 200.
    std::optional<std::string> httpGet(const std::string &path) const;
    /// The slots OLA holds for `universe` (its /get_dmx; empty when nothing was sent yet), or
    /// nothing when OLA has no such universe or does not answer.
    std::optional<std::vector<std::uint8_t>> universe(unsigned int universe) const;
    /// Reads `universe` until it holds `expected` (bounded as `waitUntil` is); the last reading.
    std::optional<std::vector<std::uint8_t>> waitForUniverse(unsigned int universe,
                                                             const std::vector<std::uint8_t> &expected) const;

private:
    enum class Launch { Ready, PortsTaken, Failed };
    Launch launch();
    bool writeConfig();
    bool ready() const;

    Options options_;
    bool chooseRpcPort_;
    bool chooseHttpPort_;
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
};

} // namespace Corvantis::Testing
