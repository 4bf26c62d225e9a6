#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvantis::Testing {

/// Two network namespaces of a test's own, joined by a veth pair, for tests that need a network
/// beyond loopback (multicast between hosts, a peer that ignores loopback).
///
/// `create` makes the namespaces "cvt<pid>-<n>a" and "...b", a veth link between them ("veth0"
/// in each), the addresses 10.231.0.1/24 (side A) and 10.231.0.2/24 (side B) with their broadcast
/// address, and brings every link up, loopback included. These addresses exist only inside the
/// two namespaces, so nothing a test sends there can reach a real network. The destructor removes
/// both namespaces (the veth pair goes with them), also after a failed `create`; `create` also
/// removes pairs left behind by test processes that no longer run.
///
/// Everything is done with the `ip` tool (iproute2). Creating namespaces needs root: where the
/// machine cannot (not root, no `ip`, no permission), `create` returns `CannotCreate` and
/// `error()` says why, a reason to skip; any other failure is `Failed`.
class NetNamespacePair {
public:
    enum class Status { Ready, CannotCreate, Failed };

    NetNamespacePair();
    ~NetNamespacePair();
    NetNamespacePair(const NetNamespacePair &) = delete;
    NetNamespacePair &operator=(const NetNamespacePair &) = delete;

    Status create();
    const std::string &error() const { return error_; }

    const std::string &nameA() const { return nameA_; }
    const std::string &nameB() const { return nameB_; }
    static constexpr const char *addressA = "10.231.0.1";
    static constexpr const char *addressB = "10.231.0.2";
    /// {"ip", "netns", "exec", name}: a command prefix that runs a program in side A or B.
    std::vector<std::string> execA() const { return {"ip", "netns", "exec", nameA_}; }
    std::vector<std::string> execB() const { return {"ip", "netns", "exec", nameB_}; }

    /// While alive, the calling thread works in one side's namespace: sockets it opens and threads
    /// and processes it starts from then on belong there. The thread's namespace is restored on
    /// destruction.
    class Entered {
    public:
        Entered(const NetNamespacePair &pair, char side);
        ~Entered();
        Entered(const Entered &) = delete;
        Entered &operator=(const Entered &) = delete;
        bool ok() const { return ok_; }

    private:
        int previous_ = -1;
        bool ok_ = false;
    };

private:
    void remove();

    std::string nameA_;
    std::string nameB_;
    std::string error_;
    bool created_ = false;
};

/// Runs `args` (no shell) with standard output and error captured; the exit status, or -1 when
/// it could not run. `output` receives what it printed.
int runProgram(const std::vector<std::string> &args, std::string &output);

} // namespace Corvantis::Testing
