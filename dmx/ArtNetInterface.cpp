#include "dmx/ArtNetInterface.h"

#include "core/Logger.h"

namespace Corvantis {

using Protocol::ArtNetNode;

ArtNetInterface::ArtNetInterface(std::string id, std::string ip, std::string broadcast, bool verbose)
    : ip_(std::move(ip)), broadcast_(std::move(broadcast)), verbose_(verbose) {
    setInterfaceId(std::move(id));
}

ArtNetInterface::~ArtNetInterface() = default;

std::string ArtNetInterface::getInterfaceType() { return "ArtNetInterface"; }

void ArtNetInterface::init() {
    closeInt();
    // The ports belong to the node: a new node has none configured yet.
    registeredUniverses_.clear();

    std::string error;
    node_ = ArtNetNode::create(ip_, verbose_, error, udpPort_);
    if (!node_) {
        Logger::log(LogLevel::ERROR, "Could not start ArtNet node for address " + ip_ + ". ArtNet error: " + error);
        return;
    }
    const std::string id = getInterfaceId();
    node_->setShortName(id);
    node_->setLongName("Corvantis ArtNet Node " + id);
    node_->setNodeType(ArtNetNode::NodeType::Node);
    node_->setSubnetAddress(0);
    node_->setReceive(receiveUnicast_ ? ArtNetNode::Receive::BroadcastAndUnicast : ArtNetNode::Receive::Broadcast);
    if (!node_->start()) {
        Logger::log(LogLevel::ERROR, "Failed to start ArtNet node. ArtNet error: " + node_->lastError());
        node_.reset();
        return;
    }
    started_ = true;
}

void ArtNetInterface::sendDMX(unsigned char *data, unsigned int universe) {
    if (!started_ || data == nullptr)
        return;
    if (registeredUniverses_.insert(universe).second) {
        // Configured once per node; a universe the node refuses is reported here, once, and its
        // sends fail quietly from then on.
        std::string error;
        if (!node_->setPortType(universe, ArtNetNode::enableOutput, ArtNetNode::PortData::Dmx))
            error = node_->lastError();
        if (!node_->setPortAddress(universe, ArtNetNode::PortDirection::Output, universe & 0xFF) && error.empty())
            error = node_->lastError();
        if (!error.empty())
            Logger::log(LogLevel::WARN, "ArtNet interface " + getInterfaceId() + " cannot send universe " +
                                            std::to_string(universe) + ". ArtNet error: " + error);
    }
    if (node_->sendDmx(universe, ArtNetNode::maxDmxLength, data))
        noteSent();
    else
        noteSendFailed(node_->lastError());
}

void ArtNetInterface::setReceiveUnicast(bool receive) {
    receiveUnicast_ = receive;
    receiveUnicastNamed_ = true;
}

void ArtNetInterface::closeInt() {
    if (!started_)
        return;
    node_.reset();
    started_ = false;
}

void ArtNetInterface::reset() {
    closeInt();
    init();
}

JSONNode ArtNetInterface::toJSON() {
    JSONNode node = JSONNode::object(getInterfaceId());
    node.push_back(JSONNode::string("type", getInterfaceType()));
    node.push_back(JSONNode::string("ip", ip_));
    node.push_back(JSONNode::string("broadcast", broadcast_));
    node.push_back(JSONNode::boolean("verbose", verbose_));
    if (receiveUnicastNamed_)
        node.push_back(JSONNode::boolean("receiveUnicast", receiveUnicast_));
    return node;
}

} // namespace Corvantis
