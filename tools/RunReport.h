// What the load runs (corvantis-soak, corvantis-scale) share for their reports: percentiles of
// their samples and a log destination that counts the lines at WARN and above.

#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Logger.h"

namespace Corvantis {
namespace Tools {

/// The value below which the share `p` (0 to 1) of `values` lies (the nearest rank); T() when
/// there are none.
template <typename T> T percentile(std::vector<T> values, double p) {
    if (values.empty())
        return T();
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

/// Counts the lines it is given (set the logger's minimum level to WARN) and keeps the first
/// `keep` of them, for printing with the results.
class CountingLog : public LogDestination {
public:
    explicit CountingLog(std::size_t keep) : keep_(keep) {}
    void write(const std::string &line) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (lines.size() < keep_)
            lines.push_back(line);
        ++count;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::uint64_t count = 0;

private:
    std::size_t keep_;
};

} // namespace Tools
} // namespace Corvantis
