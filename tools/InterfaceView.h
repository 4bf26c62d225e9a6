#pragma once

// The DMX interfaces of a rig as the tool shows them: `corvantis info`'s tables (type,
// destination, how each universe leaves) and the live view's line per interface saying whether
// its packets leave.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/PassRate.h"

namespace Corvantis {
class DMXInterface;
class Rig;
} // namespace Corvantis

namespace Corvantis::Tool {

/// One interface of one DMX patch, with the patch universes assigned to it.
struct RigInterface {
    std::string name; ///< "patch/id"
    DMXInterface *interface = nullptr;
    std::vector<unsigned int> universes; ///< ascending
};

/// Every interface of every DMX patch, by patch id and interface id.
std::vector<RigInterface> rigInterfaces(Rig &rig);

/// A table: the columns as wide as their widest cell, two spaces apart, after `indent` spaces;
/// the last column wraps (at spaces) so that no line is wider than `width` while the other
/// columns leave it 24 characters or more. Columns whose index is in `rightAligned` align right.
/// Lines end in "\n".
std::string formatTable(const std::vector<std::vector<std::string>> &rows, std::size_t width, std::size_t indent,
                        const std::vector<std::size_t> &rightAligned = {});

/// `text` broken at spaces into lines of at most `width` characters (a longer word stands alone).
std::vector<std::string> wrapText(const std::string &text, std::size_t width);

/// What `corvantis info` prints under "interfaces": a table of the interfaces (name, type,
/// destination), one of their universes (name, universe, how it is sent, to where) and one of
/// their rig-file settings; within `width` columns.
std::string interfaceListing(const std::vector<RigInterface> &interfaces, std::size_t width);

/// Whether an interface's packets leave, from its send counters sampled now and then.
/// Not thread-safe: one reader samples it.
class SendWatch {
public:
    /// Reads the interface's counters at `now`. `passes` is the count of update passes since the
    /// rig started (nothing counts as missing before the second).
    void sample(const DMXInterface &interface, PassRate::Clock::time_point now, std::uint64_t passes);
    /// "sending 80 per second (1,204 sent)", "SEND ERROR: Network is unreachable (...)", ...
    const std::string &state() const { return state_; }
    /// True when the state says packets do not all leave.
    bool problem() const { return problem_; }
    /// The problem in a few words: the send error's reason ("Network is unreachable"), or
    /// "nothing sent"; empty without a problem.
    const std::string &reason() const { return reason_; }

private:
    PassRate sent_;
    PassRate failed_;
    std::uint64_t samples_ = 0;
    std::string state_;
    std::string reason_;
    bool problem_ = false;
};

} // namespace Corvantis::Tool
