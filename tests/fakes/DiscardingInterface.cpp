/*
 * Counts sends and keeps the first slot in two relaxed atomics, so a reader may see the count of
 * one send with the slot of another.
 */
#include "fakes/DiscardingInterface.h"

#include <utility>

namespace Corvantis::Fakes {

DiscardingInterface::DiscardingInterface(std::string id) { setInterfaceId(std::move(id)); }

void DiscardingInterface::sendDMX(unsigned char *data, unsigned int) {
    // Null data still counts as a send but leaves the last slot unchanged.
    if (data != nullptr)
        lastFirstByte_.store(data[0], std::memory_order_relaxed);
    sends_.fetch_add(1, std::memory_order_relaxed);
}

JSONNode DiscardingInterface::toJSON() {
    JSONNode node = JSONNode::object(getInterfaceId());
    node.push_back(JSONNode::string("type", getInterfaceType()));
    return node;
}

std::string DiscardingInterface::getInterfaceType() { return "DiscardingInterface"; }

} // namespace Corvantis::Fakes
