/*
 * Builds two joined network namespaces by running the ip tool one command at a time, and lets a
 * thread step into either of them. Their names carry the process id and a counter, which keeps
 * concurrent test processes apart and lets a later create recognise the leftovers of a dead one.
 * The first command that fails ends create and removes what was made so far. Entered opens the
 * namespaces by name under /run/netns, so create must have returned Ready before it is used.
 */
#include "support/NetNamespacePair.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace Corvantis::Testing {

namespace {

constexpr const char *prefix = "cvt";

std::atomic<int> pairCount{0};

// The pid in a name "cvt<pid>-<n>a", or 0 when it is not one of ours.
pid_t ownerOf(const std::string &name) {
    if (name.rfind(prefix, 0) != 0)
        return 0;
    const std::size_t dash = name.find('-');
    if (dash == std::string::npos)
        return 0;
    try {
        // In "cvt1234-0a" the dash is at 7, so the 4 characters from 3 on give 1234. The 3 is the
        // length of prefix and must change with it.
        return static_cast<pid_t>(std::stol(name.substr(3, dash - 3)));
    } catch (...) {
        return 0;
    }
}

} // namespace

int runProgram(const std::vector<std::string> &args, std::string &output) {
    output.clear();
    int pipeFds[2];
    if (args.empty() || pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    // Filled before the fork, because the child of a threaded process should not allocate memory
    // before it execs. The pointers refer into copy, which must stay unchanged until then.
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (child == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails, so a program that is not installed shows up as exit
        // status 127.
        _exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[512];
    ssize_t got;
    // Reads to end of file before waiting: a child with more output than the pipe holds would
    // otherwise block and never exit. End of file comes only once every write end is closed, the
    // parent's own included.
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetNamespacePair::NetNamespacePair() {
    const std::string base = prefix + std::to_string(getpid()) + "-" + std::to_string(pairCount++);
    nameA_ = base + "a";
    nameB_ = base + "b";
}

NetNamespacePair::~NetNamespacePair() { remove(); }

void NetNamespacePair::remove() {
    std::string ignored;
    for (const std::string &name : {nameA_, nameB_})
        if (std::filesystem::exists("/run/netns/" + name))
            runProgram({"ip", "netns", "delete", name}, ignored);
    created_ = false;
}

NetNamespacePair::Status NetNamespacePair::create() {
    if (created_)
        return Status::Ready;
    if (geteuid() != 0) {
        error_ = "creating network namespaces needs root";
        return Status::CannotCreate;
    }
    std::string output;
    if (runProgram({"ip", "-V"}, output) != 0) {
        error_ = "the ip tool (Debian's iproute2) is not installed";
        return Status::CannotCreate;
    }
    // Pairs of test processes that were killed before their destructor ran.
    std::error_code noList;
    for (const auto &entry : std::filesystem::directory_iterator("/run/netns", noList)) {
        const std::string name = entry.path().filename().string();
        const pid_t owner = ownerOf(name);
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH shows
        // that it is gone; EPERM means it runs under another user, and its pair stays.
        if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH)
            runProgram({"ip", "netns", "delete", name}, output);
    }

    created_ = true; // from here on the destructor removes whatever exists
    if (runProgram({"ip", "netns", "add", nameA_}, output) != 0) {
        error_ = "ip netns add " + nameA_ + ": " + output;
        // Leaving out the first letter matches both "Permission" and "permission".
        const bool denied =
            output.find("ermission") != std::string::npos || output.find("not permitted") != std::string::npos;
        remove();
        return denied ? Status::CannotCreate : Status::Failed;
    }
    // Order matters here: the link needs both namespaces, and the addresses need the link. The
    // peer is created directly in side B, so both ends can be called veth0 without a clash.
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", nameB_},
        {"ip", "-n", nameA_, "link", "add", "veth0", "type", "veth", "peer", "name", "veth0", "netns", nameB_},
        {"ip", "-n", nameA_, "addr", "add", std::string(addressA) + "/24", "brd", "+", "dev", "veth0"},
        {"ip", "-n", nameB_, "addr", "add", std::string(addressB) + "/24", "brd", "+", "dev", "veth0"},
        {"ip", "-n", nameA_, "link", "set", "lo", "up"},
        {"ip", "-n", nameB_, "link", "set", "lo", "up"},
        {"ip", "-n", nameA_, "link", "set", "veth0", "up"},
        {"ip", "-n", nameB_, "link", "set", "veth0", "up"},
    };
    for (const auto &step : steps) {
        if (runProgram(step, output) != 0) {
            error_.clear();
            for (const std::string &word : step)
                error_ += word + " ";
            error_ += ": " + output;
            remove();
            return Status::Failed;
        }
    }
    return Status::Ready;
}

NetNamespacePair::Entered::Entered(const NetNamespacePair &pair, char side) {
    // setns moves only the calling thread, hence thread-self; the object must be destroyed on the
    // thread that created it.
    previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const std::string path = "/run/netns/" + (side == 'a' || side == 'A' ? pair.nameA() : pair.nameB());
    const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = previous_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
}

NetNamespacePair::Entered::~Entered() {
    if (previous_ >= 0) {
        if (ok_)
            setns(previous_, CLONE_NEWNET);
        ::close(previous_);
    }
}

} // namespace Corvantis::Testing
