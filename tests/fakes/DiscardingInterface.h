#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "dmx/DMXInterface.h"

namespace Corvantis::Fakes {

/// A DMX interface that opens nothing and drops what it is sent, keeping only a count and the
/// first slot of the last universe: the output of rigs whose bytes a test, benchmark or load run
/// does not look at. It reports nothing through `sendStatus`. Any thread may read the counters
/// while the update thread sends.
class DiscardingInterface : public DMXInterface {
public:
    explicit DiscardingInterface(std::string id);

    void init() override {}
    void sendDMX(unsigned char *data, unsigned int universe) override;
    void closeInt() override {}
    void reset() override {}
    /// {"type": "DiscardingInterface"}, named by the interface id.
    JSONNode toJSON() override;
    /// "DiscardingInterface".
    std::string getInterfaceType() override;

    /// Calls of `sendDMX` so far.
    std::uint64_t sends() const { return sends_.load(std::memory_order_relaxed); }
    /// The first slot of the last universe sent; -1 before any.
    int lastFirstByte() const { return lastFirstByte_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> sends_{0};
    std::atomic<int> lastFirstByte_{-1};
};

} // namespace Corvantis::Fakes
