/*
 * Counts the sends of an output and keeps its error texts under one mutex, so a display thread can
 * copy a matching set while another thread sends. The default description needs no lock, as it is
 * built from its argument alone.
 */
#include "dmx/DMXInterface.h"

namespace Corvantis {

DMXInterface::SendStatus DMXInterface::sendStatus() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    SendStatus status;
    status.reported = statusReported_;
    status.sent = sent_;
    status.failed = failed_;
    status.lastError = lastError_;
    status.lastFailure = lastFailure_;
    return status;
}

void DMXInterface::noteSent(std::uint64_t count) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    statusReported_ = true;
    sent_ += count;
    lastError_.clear();
}

void DMXInterface::noteSendFailed(const std::string &reason) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    statusReported_ = true;
    ++failed_;
    // After noteSent(3) and this call, sent is 3 and failed is 1.
    lastError_ = reason;
    lastFailure_ = reason;
}

DMXInterface::Description DMXInterface::describe(const std::vector<unsigned int> &universes) const {
    Description description;
    for (unsigned int universe : universes)
        description.universes.push_back({universe, "universe " + std::to_string(universe), ""});
    return description;
}

} // namespace Corvantis
