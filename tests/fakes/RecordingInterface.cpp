/*
 * Copies each universe under the mutex and then reports the send as accepted or refused, so
 * readers get whole frames.
 */
#include "fakes/RecordingInterface.h"

#include <utility>

namespace Corvantis::Fakes {

RecordingInterface::RecordingInterface(std::string id) { setInterfaceId(std::move(id)); }

void RecordingInterface::sendDMX(unsigned char *data, unsigned int) {
    if (data == nullptr)
        return;
    bool failing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reads 512 slots whatever the universe, and keeps a refused frame too.
        last_.assign(data, data + 512);
        failing = failing_;
    }
    // Reports from a copy of the flag, after the lock is released, so the mutex is not held during
    // the call.
    if (failing)
        noteSendFailed("the test refuses it");
    else
        noteSent();
}

JSONNode RecordingInterface::toJSON() {
    JSONNode node = JSONNode::object(getInterfaceId());
    node.push_back(JSONNode::string("type", getInterfaceType()));
    return node;
}

std::string RecordingInterface::getInterfaceType() { return "RecordingInterface"; }

std::vector<unsigned char> RecordingInterface::lastFrame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

void RecordingInterface::setFailing(bool failing) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = failing;
}

} // namespace Corvantis::Fakes
