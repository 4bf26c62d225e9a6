/*
 * Turns the settings of an interface into a running Art-Net node and feeds it one universe at a
 * time. Settings are only stored until init hands them to a new node, so a change made while
 * running waits for the next init or reset. While started, sendDMX and endPass pass work to the
 * node and give its outcome to report, which updates the send counters. The node pointer is
 * swapped under nodeMutex_, the lock destinations takes too, so describe can build its text from a
 * copy while the update thread sends.
 */
#include "dmx/ArtNetInterface.h"

#include <algorithm>
#include <map>

#include "core/Logger.h"
#include "dmx/platform/NetworkInterface.h"

namespace Corvantis {

using Protocol::ArtNetNode;

ArtNetInterface::ArtNetInterface(std::string id, std::string ip, std::string broadcast, bool verbose)
    : ip_(std::move(ip)), broadcast_(std::move(broadcast)), verbose_(verbose) {
    setInterfaceId(std::move(id));
}

ArtNetInterface::~ArtNetInterface() = default;

std::unique_ptr<ArtNetInterface> ArtNetInterface::fromJSON(const std::string &id, const JSONNode &node) {
    const JSONNode *ip = node.find("ip");
    const JSONNode *broadcast = node.find("broadcast");
    const JSONNode *verbose = node.find("verbose");
    if (!ip || !broadcast || !verbose)
        return nullptr;
    auto iface = std::make_unique<ArtNetInterface>(id, ip->asString(), broadcast->asString(), verbose->asBool());
    Logger::log(LogLevel::INFO, "Added ArtNet Interface \"" + id + "\" with ip " + ip->asString());
    // Optional; files without them keep the defaults and are written as read.
    struct Choice {
        const char *name;
        // Calling the setter rather than writing the field also marks the choice as named, so
        // toJSON saves it again. A member of the wrong kind never reaches the setter and is
        // therefore absent from the next save.
        void (ArtNetInterface::*set)(bool);
        // The end of the warning: what applies when the member is present but not a boolean.
        const char *otherwise;
    };
    for (const Choice &choice :
         {Choice{"receiveUnicast", &ArtNetInterface::setReceiveUnicast, "the node receives broadcast only"},
          Choice{"alwaysBroadcast", &ArtNetInterface::setAlwaysBroadcast, "ArtDmx goes by unicast to the nodes found"},
          Choice{"sync", &ArtNetInterface::setSync, "no ArtSync is sent"}}) {
        const JSONNode *member = node.find(choice.name);
        if (!member)
            continue;
        if (member->kind() == JSONNode::Kind::Boolean)
            ((*iface).*choice.set)(member->asBool());
        else
            Logger::log(LogLevel::WARN, "ArtNet Interface \"" + id + "\": " + choice.name + " is not true or false; " +
                                            choice.otherwise);
    }
    return iface;
}

std::string ArtNetInterface::getInterfaceType() { return "ArtNetInterface"; }

void ArtNetInterface::init() {
    // The old node is destroyed before the new one is created, so the two never compete for the
    // same address and port.
    closeInt();
    // The ports belong to the node: a new node has none configured yet.
    registeredUniverses_.clear();

    std::string error;
    auto node = ArtNetNode::create(ip_, verbose_, error, udpPort_);
    if (!node) {
        Logger::log(LogLevel::ERROR, "Could not start ArtNet node for address " + ip_ + ". ArtNet error: " + error);
        return;
    }
    const std::string id = getInterfaceId();
    node->setShortName(id);
    node->setLongName("Corvantis ArtNet Node " + id);
    node->setNodeType(ArtNetNode::NodeType::Node);
    node->setSubnetAddress(0);
    node->setReceive(receiveUnicast_ ? ArtNetNode::Receive::BroadcastAndUnicast : ArtNetNode::Receive::Broadcast);
    node->setAlwaysBroadcast(alwaysBroadcast_);
    node->setSync(sync_);
    // Until it has started, the node is held only by this function: returning here destroys it,
    // and the interface stays closed with node_ null.
    if (!node->start()) {
        Logger::log(LogLevel::ERROR, "Failed to start ArtNet node. ArtNet error: " + node->lastError());
        return;
    }
    // Pointer and flag change under one lock, and only once the node runs, so destinations finds
    // either no node or a started one.
    std::lock_guard<std::mutex> guard(nodeMutex_);
    node_ = std::move(node);
    started_ = true;
}

void ArtNetInterface::sendDMX(unsigned char *data, unsigned int universe) {
    if (!started_ || data == nullptr)
        return;
    if (universe > ArtNetNode::highestPortAddress) {
        const std::string reason =
            "universe " + std::to_string(universe) + " is above 32767, the last Art-Net port-address";
        // insert reports true only the first time a universe is seen since init, which limits the
        // warning to one per run. The failure below is still counted at every call.
        if (registeredUniverses_.insert(universe).second)
            Logger::log(LogLevel::WARN, "ArtNet interface " + getInterfaceId() + ": " + reason + "; it is not sent");
        noteSendFailed(reason);
        return;
    }
    // An output is requested once per universe. If addOutput fails, the universe stays in the set,
    // so neither the request nor the warning is repeated until init clears it; send is called
    // regardless.
    if (registeredUniverses_.insert(universe).second && !node_->addOutput(universe))
        Logger::log(LogLevel::WARN, "ArtNet interface " + getInterfaceId() + " cannot send universe " +
                                        std::to_string(universe) + ". ArtNet error: " + node_->lastError());
    report(node_->send(universe, ArtNetNode::maxDmxLength, data));
}

void ArtNetInterface::endPass() {
    if (started_)
        report(node_->endPass(ArtNetNode::Clock::now()));
}

// One outcome can cover several datagrams: with sent 2 and failed 1, noteSent is called once with
// 2 and noteSendFailed once. All failures of an outcome carry the same error text.
void ArtNetInterface::report(const ArtNetNode::Outcome &outcome) {
    if (outcome.sent > 0)
        noteSent(outcome.sent);
    for (std::uint32_t i = 0; i < outcome.failed; ++i)
        noteSendFailed(outcome.error);
}

void ArtNetInterface::setReceiveUnicast(bool receive) {
    receiveUnicast_ = receive;
    receiveUnicastNamed_ = true;
}

void ArtNetInterface::setAlwaysBroadcast(bool always) {
    alwaysBroadcast_ = always;
    alwaysBroadcastNamed_ = true;
}

void ArtNetInterface::setSync(bool sync) {
    sync_ = sync;
    syncNamed_ = true;
}

ArtNetInterface::Destinations ArtNetInterface::destinations() const {
    std::lock_guard<std::mutex> guard(nodeMutex_);
    Destinations result;
    result.alwaysBroadcast = alwaysBroadcast_;
    // While closed, only the broadcast choice is filled in; the lists and the address stay empty.
    if (!node_)
        return result;
    result.portAddresses = node_->outputs();
    result.broadcastAddress = node_->broadcastAddress();
    // Grouped by address because discovery may list one address more than once. If we send 1, 2
    // and 5, and two entries for an address output {0, 1} and {1, 2}, that address collects 1, 1,
    // 2, which becomes {1, 2} below.
    std::map<std::uint32_t, std::vector<std::uint16_t>> byAddress;
    for (const ArtNetNode::FoundNode &found : node_->foundNodes())
        for (std::uint16_t portAddress : found.outputs)
            if (std::binary_search(result.portAddresses.begin(), result.portAddresses.end(), portAddress))
                byAddress[found.address].push_back(portAddress);
    for (auto &entry : byAddress) {
        // Sorting comes first because unique removes only neighbouring duplicates, and describe
        // later runs a binary search on this list.
        std::sort(entry.second.begin(), entry.second.end());
        entry.second.erase(std::unique(entry.second.begin(), entry.second.end()), entry.second.end());
        result.unicastTargets.push_back({Platform::ipv4Text(entry.first), std::move(entry.second)});
    }
    return result;
}

// Works from one destinations copy, so the summary and the routes agree even if the node finds
// others meanwhile.
DMXInterface::Description ArtNetInterface::describe(const std::vector<unsigned int> &universes) const {
    const Destinations where = destinations();
    std::string broadcast = where.broadcastAddress;
    if (broadcast.empty()) {
        // Not running: the address a node on the ip would broadcast to.
        std::uint32_t address = 0;
        Platform::Ipv4Interface found;
        std::string error;
        // Both steps must succeed; otherwise the text stays empty and the description says that
        // the ip is on no local interface.
        if (Platform::parseIPv4(ip_, address) && Platform::findIpv4Interface(address, found, error))
            broadcast = Platform::ipv4Text(found.broadcast);
    }
    // The port is mentioned only when it differs from the Art-Net default.
    const std::string port = udpPort_ == ArtNetNode::defaultUdpPort ? "" : " port " + std::to_string(udpPort_);
    const std::string broadcastText =
        broadcast.empty() ? "broadcast (" + ip_ + " is on no local interface)" : "broadcast " + broadcast + port;
    Description description;
    description.destination = "from " + ip_ + ": " + broadcastText;
    if (alwaysBroadcast_) {
        description.destination += " only";
    } else if (where.unicastTargets.empty()) {
        description.destination += ", unicast to the nodes that answer polls (" +
                                   std::string(where.broadcastAddress.empty() ? "found while running" : "none yet") +
                                   ")";
    } else {
        description.destination += ", unicast to " + std::to_string(where.unicastTargets.size()) + " node" +
                                   (where.unicastTargets.size() == 1 ? "" : "s") + " found:";
        for (const UnicastTarget &target : where.unicastTargets) {
            description.destination += " " + target.address + " (";
            for (std::size_t i = 0; i < target.portAddresses.size(); ++i)
                description.destination += (i ? ", " : "") + std::to_string(target.portAddresses[i]);
            description.destination += ")";
        }
    }
    if (sync_)
        description.destination += ", ArtSync after each pass";
    for (unsigned int universe : universes) {
        UniverseRoute route{universe, "Art-Net " + std::to_string(universe), {}};
        if (universe > ArtNetNode::highestPortAddress) {
            route.to = "not sent: above 32767, the last port-address";
        } else {
            // Splits the port-address into net, sub-net and universe: 291 is 0x123, so it reads
            // "Art-Net 291 (1:2:3)".
            route.sentAs += " (" + std::to_string(universe >> 8) + ":" + std::to_string((universe >> 4) & 0xF) + ":" +
                            std::to_string(universe & 0xF) + ")";
            // With alwaysBroadcast_ the loop runs over an empty list, so nodes already found are
            // not named and the route falls through to the broadcast text.
            for (const UnicastTarget &target : alwaysBroadcast_ ? std::vector<UnicastTarget>() : where.unicastTargets)
                if (std::binary_search(target.portAddresses.begin(), target.portAddresses.end(), universe))
                    route.to += (route.to.empty() ? "" : ", ") + target.address;
            if (route.to.empty())
                route.to = broadcastText;
        }
        description.universes.push_back(std::move(route));
    }
    return description;
}

void ArtNetInterface::closeInt() {
    if (!started_)
        return;
    // The node is moved out under the lock but destroyed after it is released, so a thread asking
    // for destinations does not wait for the shutdown.
    std::unique_ptr<ArtNetNode> stopping;
    {
        std::lock_guard<std::mutex> guard(nodeMutex_);
        stopping = std::move(node_);
        started_ = false;
    }
    stopping.reset();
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
    // The named flag decides, not the value, so a choice explicitly set to false is written too.
    if (receiveUnicastNamed_)
        node.push_back(JSONNode::boolean("receiveUnicast", receiveUnicast_));
    if (alwaysBroadcastNamed_)
        node.push_back(JSONNode::boolean("alwaysBroadcast", alwaysBroadcast_));
    if (syncNamed_)
        node.push_back(JSONNode::boolean("sync", sync_));
    return node;
}

} // namespace Corvantis
