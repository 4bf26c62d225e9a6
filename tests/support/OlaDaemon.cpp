/*
 * Runs a private olad process for a test and reads its state back over HTTP. start() checks that
 * olad can run, chooses ports and calls launch(), which writes the config folder, forks, execs and
 * polls ready(). pid_ ties the steps together: launch() sets it once the exec has gone through,
 * and whoever reaps the child puts it back to -1, so that a stale number is not signalled.
 * Failures come back as a Status or Launch value with the reason in error_. The HTTP readers take
 * their port from options_, which start() may fill in.
 */
#include "support/OlaDaemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/JSONNode.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace Corvantis::Testing {

namespace {

using namespace std::chrono_literals;

// olad's exit status when it cannot bind its RPC or HTTP port (EX_UNAVAILABLE).
constexpr int portsTakenStatus = 69;
constexpr auto readyTimeout = 10s;
constexpr auto stopTimeout = 5s;

// The program's path as the shell would find it on PATH; empty when there is none.
std::string findProgram(const std::string &name) {
    // A name with a slash is checked as it stands, not searched for. launch() relies on this when
    // it passes an already resolved path back in.
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    std::size_t start = 0;
    // With "/a:/b" the starts are 0 and 3; the last end is 5, so start becomes 6 and the loop
    // stops.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // Empty PATH entries, which a shell reads as the current directory, are skipped.
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    // olad lives in /usr/bin, setpriv in /usr/bin or /bin; a reduced PATH should not hide them.
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        std::string candidate = dir + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Unknown means the probe itself broke, which start() reports as Failed; Forbidden becomes
// CannotRun, a reason to skip the test.
enum class Switch { Possible, Forbidden, Unknown };

// Whether this process (root) can become `user`, tried in a child: forbidden in containers
// without the capability.
Switch switchTo(const passwd &user, std::string &why) {
    pid_t child = fork();
    if (child < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        return Switch::Unknown;
    }
    if (child == 0) {
        int error = 0;
        // The groups and the group id go first: after setuid the process no longer has the
        // privilege to change them.
        if (setgroups(0, nullptr) != 0 || setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0)
            error = errno;
        // The exit status carries errno back to the parent, so EPERM (1) arrives as 1 and can be
        // put into words there. _exit keeps the child from running the test's exit handlers or
        // flushing its copied stdio buffers.
        _exit(error ? std::min(error, 125) : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return Switch::Possible;
    if (!WIFEXITED(status)) {
        why = "the probe that switches to the user olad ended by signal " + std::to_string(WTERMSIG(status));
        return Switch::Unknown;
    }
    why = std::string("olad refuses to run as root, and this process cannot switch to the user olad (") +
          std::strerror(WEXITSTATUS(status)) + ")";
    return Switch::Forbidden;
}

// In "HTTP/1.0 200 OK" the status code occupies positions 9 to 11. The size test comes before
// compare, which would throw if position 9 lay beyond the end.
bool httpOk(const std::string &response) {
    return response.rfind("HTTP/1.", 0) == 0 && response.size() > 12 && response.compare(9, 3, "200") == 0;
}

} // namespace

// Binds to port 0 so that the kernel picks a free port, then reads the number back. The port is
// reserved only until the socket closes, so another program can take it before olad binds; 0 means
// that no port could be found.
std::uint16_t OlaDaemon::freeTcpPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

const std::vector<std::string> &OlaDaemon::knownPlugins() {
    static const std::vector<std::string> plugins{
        "artnet",  "dummy",   "e131",    "espnet",           "ftdidmx", "gpio",     "karate",
        "kinet",   "milinst", "opendmx", "openpixelcontrol", "osc",     "pathport", "renard",
        "sandnet", "shownet", "spi",     "stageprofi",       "uartdmx", "usbdmx",   "usbserial"};
    return plugins;
}

OlaDaemon::OlaDaemon() : OlaDaemon(Options()) {}

// The flags read options_ after the move, which works because options_ is declared before them in
// the class.
OlaDaemon::OlaDaemon(Options options)
    : options_(std::move(options)), chooseRpcPort_(options_.rpcPort == 0), chooseHttpPort_(options_.httpPort == 0) {}

OlaDaemon::~OlaDaemon() {
    // olad must be gone before its folder is, since it keeps its config and log there.
    stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

// Collects all file contents in a map first, then writes them out. It runs on every launch: the
// folder is made once and reused, while the files, olad.log included, are truncated.
bool OlaDaemon::writeConfig() {
    if (dir_.empty()) {
        // Under /tmp, not TMPDIR: the user olad must reach the folder.
        std::string pattern = "/tmp/corvantis-olad-XXXXXX";
        // mkdtemp replaces the X's in place and creates the folder with access for its owner only,
        // which is why it has to be handed to olad below.
        if (!mkdtemp(pattern.data())) {
            error_ = std::string("cannot create a config folder: ") + std::strerror(errno);
            return false;
        }
        dir_ = pattern;
    }
    std::map<std::string, std::string> files = options_.configLines;
    for (const std::string &plugin : knownPlugins()) {
        const bool enabled =
            std::find(options_.plugins.begin(), options_.plugins.end(), plugin) != options_.plugins.end();
        std::string &text = files["ola-" + plugin + ".conf"];
        text = std::string("enabled = ") + (enabled ? "true" : "false") + "\n" + text;
    }
    std::string &ports = files["ola-port.conf"];
    for (const PortPatch &patch : options_.patches)
        ports += patch.port + " = " + std::to_string(patch.universe) + "\n";
    files["olad.log"]; // created here, written by olad

    const passwd *olad = geteuid() == 0 ? getpwnam("olad") : nullptr;
    for (const auto &file : files) {
        const std::string path = dir_ + "/" + file.first;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file.second;
        if (!out) {
            error_ = "cannot write " + path;
            return false;
        }
        out.close();
        if (olad && chown(path.c_str(), olad->pw_uid, olad->pw_gid) != 0) {
            error_ = "cannot hand " + path + " to the user olad: " + std::strerror(errno);
            return false;
        }
    }
    if (olad && chown(dir_.c_str(), olad->pw_uid, olad->pw_gid) != 0) {
        error_ = "cannot hand " + dir_ + " to the user olad: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Returns at once while pid_ is set, so a restart needs stop() first.
OlaDaemon::Status OlaDaemon::start() {
    if (running())
        return Status::Running;
    error_.clear();
    if (findProgram("olad").empty()) {
        error_ = "olad is not installed (Debian's package ola; scripts/test installs it)";
        return Status::Failed;
    }
    if (geteuid() == 0) {
        const passwd *olad = getpwnam("olad");
        if (!olad) {
            error_ = "there is no user olad (Debian's package ola creates it; scripts/test installs it)";
            return Status::Failed;
        }
        // A copy, because getpwnam returns static storage that a later lookup may overwrite.
        const passwd user = *olad;
        const Switch possible = switchTo(user, error_);
        if (possible != Switch::Possible)
            return possible == Switch::Forbidden ? Status::CannotRun : Status::Failed;
    }
    // Ports are chosen for the first start only: a restarted olad keeps them, as a restarted
    // daemon of a real setup does.
    const bool choose = chooseRpcPort_ || chooseHttpPort_;
    // Another attempt is made only when olad could not bind and at least one port is chosen here;
    // a port given by the caller stays the same throughout.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (chooseRpcPort_)
            options_.rpcPort = freeTcpPort();
        if (chooseHttpPort_) {
            // The RPC port is not held open, so the kernel may offer the same number again.
            do
                options_.httpPort = freeTcpPort();
            while (options_.httpPort == options_.rpcPort);
        }
        switch (launch()) {
        // The choice is frozen only on success; after a failed start the next one chooses again.
        case Launch::Ready: chooseRpcPort_ = chooseHttpPort_ = false; return Status::Running;
        case Launch::Failed: return Status::Failed;
        case Launch::PortsTaken:
            // The log is read now because the next launch empties it.
            error_ = "olad cannot bind its ports (RPC " + std::to_string(options_.rpcPort) + ", HTTP " +
                     std::to_string(options_.httpPort) + "); its log:\n" + log();
            if (!choose)
                return Status::Failed;
            break; // another program took a port between the choice and olad's bind: choose again
        }
    }
    return Status::Failed;
}

OlaDaemon::Launch OlaDaemon::launch() {
    if (!writeConfig())
        return Launch::Failed;

    // Everything the child needs is prepared here: between fork and exec it only makes system
    // calls.
    std::vector<std::string> args = options_.commandPrefix;
    if (geteuid() == 0) {
        const passwd *olad = getpwnam("olad");
        // Changing credentials clears the parent-death signal set after the fork, so setpriv has
        // to set it again. start() has already made sure that the user exists.
        args.insert(args.end(), {findProgram("setpriv"), "--reuid=olad", "--regid=" + std::to_string(olad->pw_gid),
                                 "--init-groups", "--pdeathsig=TERM", "--"});
        // This is where setpriv's path landed: index 4 after the prefix {"ip", "netns", "exec",
        // "ns1"}.
        if (args[options_.commandPrefix.size()].empty()) {
            error_ = "setpriv (util-linux) is not installed; it starts olad as the user olad";
            return Launch::Failed;
        }
    }
    args.insert(args.end(), {findProgram("olad"), "-c", dir_, "--no-register-with-dns-sd", "-l", "3", "-p",
                             std::to_string(options_.httpPort), "-r", std::to_string(options_.rpcPort)});
    const std::string program = findProgram(args.front());
    if (program.empty()) {
        error_ = "cannot find " + args.front();
        return Launch::Failed;
    }
    // These pointers refer to the strings in args, which must not change before the exec.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string logPath = dir_ + "/olad.log";
    const pid_t parent = getpid();

    // Both ends close on exec, so the parent reads end of file when execv succeeds and an errno
    // value when it fails.
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return Launch::Failed;
    }
    const pid_t child = fork();
    if (child < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return Launch::Failed;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come; the changed parent id
        // reveals that case.
        if (getppid() != parent)
            _exit(126);
        // Opened without O_CREAT: writeConfig() has already created the file.
        int log = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log >= 0 && null >= 0) {
            dup2(null, 0);
            dup2(log, 1);
            dup2(log, 2);
            // Sockets and files of the test stay with the test.
            if (errorPipe[1] > 3)
                close_range(3, static_cast<unsigned>(errorPipe[1]) - 1, 0);
            // The two ranges spare the pipe's write end, still needed to report a failed execv. If
            // it is 7, descriptors 3 to 6 and 8 upwards are closed.
            close_range(static_cast<unsigned>(errorPipe[1]) + 1, ~0U, 0);
            execv(program.c_str(), argv.data());
        }
        const int error = errno;
        [[maybe_unused]] ssize_t written = ::write(errorPipe[1], &error, sizeof error);
        _exit(127);
    }
    ::close(errorPipe[1]);
    int execError = 0;
    ssize_t got;
    // The parent's own write end is closed first; otherwise this read would never see end of file.
    while ((got = ::read(errorPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(errorPipe[0]);
    if (got > 0) {
        // Reaps the child here, as pid_ is not set yet and stop() would not find it.
        waitpid(child, nullptr, 0);
        error_ = "cannot run " + program + ": " + std::strerror(execError);
        return Launch::Failed;
    }
    pid_ = child;

    const auto deadline = std::chrono::steady_clock::now() + readyTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (WIFEXITED(status) && WEXITSTATUS(status) == portsTakenStatus)
                return Launch::PortsTaken;
            error_ = "olad ended before it was ready (" +
                     (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status))) +
                     "); its log:\n" + log();
            return Launch::Failed;
        }
        if (ready())
            return Launch::Ready;
        std::this_thread::sleep_for(20ms);
    }
    // Stopping first lets the log below include what olad writes while shutting down.
    stop();
    error_ = "olad was not ready within ten seconds; its log:\n" + log();
    return Launch::Failed;
}

bool OlaDaemon::ready() const {
    // Any 200 answer will do here, as universe 0 need not exist.
    if (options_.patches.empty())
        return httpGet("/get_dmx?u=0").has_value();
    for (const PortPatch &patch : options_.patches)
        if (!universe(patch.universe))
            return false;
    return true;
}

void OlaDaemon::stop() {
    if (!running())
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stopTimeout;
    int status = 0;
    // waitpid returns 0 while olad still runs. After the deadline SIGKILL, which cannot be caught,
    // lets the blocking wait finish.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    pid_ = -1;
}

std::string OlaDaemon::log() const { return dir_.empty() ? std::string() : TempDir::read(dir_ + "/olad.log"); }

std::optional<std::string> OlaDaemon::httpGet(const std::string &path) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.httpPort);
    // Only a dotted IPv4 address is accepted; host names are not resolved.
    if (inet_pton(AF_INET, options_.httpAddress.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // On Linux the send timeout also bounds connect.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + options_.httpAddress + "\r\n\r\n";
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the test. The request is HTTP/1.0 without keep-alive, so the server closes after its
        // reply and the loop can read until then.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                response.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    // A failed connect or send leaves response empty, which httpOk() rejects.
    const std::size_t body = response.find("\r\n\r\n");
    if (!httpOk(response) || body == std::string::npos)
        return std::nullopt;
    return response.substr(body + 4);
}

std::optional<std::vector<std::uint8_t>> OlaDaemon::universe(unsigned int universe) const {
    std::optional<std::string> body = httpGet("/get_dmx?u=" + std::to_string(universe));
    if (!body)
        return std::nullopt;
    try {
        const JSONNode answer = JSONNode::parse(*body);
        const JSONNode *error = answer.find("error");
        const JSONNode *dmx = answer.find("dmx");
        // An empty dmx list is still a valid reading and gives an empty vector, unlike a missing
        // one.
        if (!dmx || (error && !error->asString().empty()))
            return std::nullopt;
        std::vector<std::uint8_t> slots;
        for (const JSONNode &slot : *dmx)
            slots.push_back(static_cast<std::uint8_t>(slot.asUInt32()));
        return slots;
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> OlaDaemon::waitForUniverse(unsigned int universe,
                                                                    const std::vector<std::uint8_t> &expected) const {
    std::optional<std::vector<std::uint8_t>> seen;
    // A missing reading never equals expected, even an empty one. The result of the wait is
    // dropped, so callers must compare the returned reading themselves.
    waitUntil([&] {
        seen = this->universe(universe);
        return seen == expected;
    });
    return seen;
}

} // namespace Corvantis::Testing
