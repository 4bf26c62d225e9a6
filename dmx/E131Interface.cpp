/*
 * Turns a rig-file object into a running sACN output and back again. `fromJSON` reads the members,
 * the constructor's `check` tests them and fills the sender's own settings, and `init` builds a
 * fresh sender from those. From then on `sendDMX` handles single universes and `endPass` finishes
 * the pass, and both hand the sender's outcome to `report`, which feeds the send status.
 * `settings_` keeps the text form that is saved and described, `senderSettings_` the parsed form
 * the sender gets, and a non-empty `error_` keeps `init` from opening anything.
 */
#include "dmx/E131Interface.h"

#include <uuid/uuid.h>

#include <cmath>

#include "core/Logger.h"
#include "dmx/platform/UdpSocket.h"

namespace Corvantis {

namespace {

using Protocol::E131Sender;

std::string named(const std::string &id) { return "E131Interface \"" + id + "\": "; }

// An integer member within [low, high]; false with the reason in `error` otherwise. An absent
// member leaves `value` as it is.
bool readInteger(const std::string &id, const JSONNode &node, const char *name, int low, int high, int &value,
                 std::string &error) {
    const JSONNode *member = node.find(name);
    if (!member)
        return true;
    // Kept as a double until both checks are done, so that 1.5 or 70000 is judged as written and
    // not after a cut to int.
    const double number = member->asDouble();
    // 100.0 counts as whole, 100.5 does not. NaN differs from itself and is refused here; an
    // infinity equals its own floor and is caught by the range test below.
    if (member->kind() != JSONNode::Kind::Number || std::floor(number) != number) {
        error = named(id) + "\"" + name + "\" must be a whole number";
        return false;
    }
    if (number < low || number > high) {
        error = named(id) + "\"" + name + "\" is " + JSONNode::formatNumber(number) + ", outside " +
                std::to_string(low) + "-" + std::to_string(high);
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

bool readText(const std::string &id, const JSONNode &node, const char *name, std::string &value, std::string &error) {
    const JSONNode *member = node.find(name);
    if (!member)
        return true;
    // Only the kind is checked. An empty text passes, and for "sourceName" and "cid" it then means
    // the same as an absent member, because `check` fills both in.
    if (member->kind() != JSONNode::Kind::String) {
        error = named(id) + "\"" + name + "\" must be a text";
        return false;
    }
    value = member->asString();
    return true;
}

std::string newCid() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters of UUID text and the terminating null.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

} // namespace

std::unique_ptr<E131Interface> E131Interface::fromJSON(const std::string &id, const JSONNode &node) {
    std::string error;
    auto iface = read(id, node, error);
    if (iface)
        Logger::log(LogLevel::INFO, "Added sACN Interface \"" + id + "\"");
    else
        Logger::log(LogLevel::ERROR, error);
    return iface;
}

std::unique_ptr<E131Interface> E131Interface::read(const std::string &id, const JSONNode &node, std::string &error) {
    // Starts with the defaults of `Settings`; the read helpers leave a value alone when its member
    // is absent, so those defaults stand.
    Settings settings;
    // Tested on its own because `readText` accepts an absent member, and "ip" is the one that has
    // no default.
    const JSONNode *ip = node.find("ip");
    if (!ip) {
        error = named(id) + "\"ip\" is missing (the IPv4 address of the network interface that sends)";
        return nullptr;
    }
    // The chain stops at the first member that fails, so `error` describes that one and is not
    // overwritten by a later one.
    if (!readText(id, node, "ip", settings.ip, error) ||
        !readText(id, node, "sourceName", settings.sourceName, error) ||
        !readText(id, node, "cid", settings.cid, error) ||
        !readInteger(id, node, "priority", 0, E131Sender::highestPriority, settings.priority, error) ||
        !readInteger(id, node, "universeOffset", 0, E131Sender::highestUniverse, settings.universeOffset, error) ||
        !readInteger(id, node, "sync", 0, E131Sender::highestUniverse, settings.sync, error))
        return nullptr;
    if (const JSONNode *unicast = node.find("unicast")) {
        if (unicast->kind() != JSONNode::Kind::Array) {
            error = named(id) + "\"unicast\" must be an array of IPv4 addresses";
            return nullptr;
        }
        for (const JSONNode &receiver : *unicast) {
            if (receiver.kind() != JSONNode::Kind::String) {
                error = named(id) + "\"unicast\" must be an array of IPv4 addresses";
                return nullptr;
            }
            // Only the kind is known here. The address itself is parsed in `check`, which also
            // covers settings passed straight to the constructor.
            settings.unicast.push_back(receiver.asString());
        }
    }
    // The constructor reports bad settings through `valid()` and `error()`, so the object has to
    // be asked before it is handed out.
    auto iface = std::make_unique<E131Interface>(id, std::move(settings));
    if (!iface->valid()) {
        error = iface->error();
        return nullptr;
    }
    return iface;
}

E131Interface::E131Interface(std::string id, Settings settings, std::unique_ptr<Platform::DatagramSocket> socket)
    : settings_(std::move(settings)), socket_(std::move(socket)) {
    // The id must be set before `check` runs, which uses it in its messages and in the default
    // source name.
    setInterfaceId(std::move(id));
    if (!socket_)
        socket_ = std::make_unique<Platform::UdpSocket>();
    error_ = check();
}

// Closes the sender directly, so these last packets do not enter the send status. `sender_` is
// declared after `socket_` and is therefore destroyed first, while the socket it was built on
// still exists.
E131Interface::~E131Interface() {
    if (sender_)
        sender_->close();
}

// Returns the first problem found, or an empty text when all is well. It also changes state on the
// way: defaults go into `settings_` and parsed values into `senderSettings_`. After a failure the
// latter may be half filled, which does no harm as long as `init` tests `valid()` before using it.
std::string E131Interface::check() {
    const std::string prefix = named(getInterfaceId());
    if (!Platform::parseIPv4(settings_.ip, senderSettings_.localAddress))
        return prefix + "\"ip\" is \"" + settings_.ip + "\", not an IPv4 address such as 10.0.0.1";
    if (settings_.priority < 0 || settings_.priority > E131Sender::highestPriority)
        return prefix + "\"priority\" is " + std::to_string(settings_.priority) + ", outside 0-" +
               std::to_string(E131Sender::highestPriority);
    // The made-up name is cut to the limit so that a long id cannot refuse the interface:
    // "Corvantis " takes 10 of the 63 bytes, leaving 53 for the id. A name given by the user is
    // not cut but refused below.
    if (settings_.sourceName.empty())
        settings_.sourceName = ("Corvantis " + getInterfaceId()).substr(0, E131Sender::sourceNameLength);
    if (settings_.sourceName.size() > E131Sender::sourceNameLength)
        return prefix + "\"sourceName\" has " + std::to_string(settings_.sourceName.size()) + " bytes, more than " +
               std::to_string(E131Sender::sourceNameLength);
    if (settings_.cid.empty()) {
        // Stored in `settings_` and not just in the sender's copy, because `toJSON` writes it from
        // there.
        settings_.cid = newCid();
        Logger::log(LogLevel::INFO, prefix + "made the CID " + settings_.cid + "; save the rig file to keep it");
    }
    uuid_t cid;
    // `uuid_parse` stops at the first null byte, so the size test is what catches 36 good
    // characters followed by a null and more text.
    if (settings_.cid.size() != 36 || uuid_parse(settings_.cid.c_str(), cid) != 0)
        return prefix + "\"cid\" is \"" + settings_.cid + "\", not a UUID such as 6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    char canonical[37];
    uuid_unparse_lower(cid, canonical);
    // Parsing and writing back gives one spelling: a CID typed in capitals is kept, compared and
    // saved in lower case.
    settings_.cid = canonical;
    std::copy(cid, cid + 16, senderSettings_.cid.begin());
    if (settings_.universeOffset < 0 || settings_.universeOffset > E131Sender::highestUniverse)
        return prefix + "\"universeOffset\" is " + std::to_string(settings_.universeOffset) + ", outside 0-" +
               std::to_string(E131Sender::highestUniverse);
    if (settings_.sync < 0 || settings_.sync > E131Sender::highestUniverse)
        return prefix + "\"sync\" is " + std::to_string(settings_.sync) + ", outside 0-" +
               std::to_string(E131Sender::highestUniverse);
    senderSettings_.unicast.clear();
    for (const std::string &receiver : settings_.unicast) {
        std::uint32_t address = 0;
        if (!Platform::parseIPv4(receiver, address))
            return prefix + "the unicast receiver \"" + receiver + "\" is not an IPv4 address";
        // Stays in the order of the settings; a list left empty here means multicast.
        senderSettings_.unicast.push_back(address);
    }
    // The casts below lose nothing because the ranges were tested above: a priority of at most 200
    // fits 8 bits and a universe of at most 63999 fits 16.
    senderSettings_.sourceName = settings_.sourceName;
    senderSettings_.priority = static_cast<std::uint8_t>(settings_.priority);
    senderSettings_.syncUniverse = static_cast<std::uint16_t>(settings_.sync);
    return {};
}

std::string E131Interface::getInterfaceType() { return "E131Interface"; }

// Both tests are needed: there is no sender before the first `init`, and after `closeInt` the
// sender object is still there but closed.
bool E131Interface::isOpen() const { return sender_ && sender_->isOpen(); }

std::vector<std::uint16_t> E131Interface::sacnUniverses() const {
    return sender_ ? sender_->universes() : std::vector<std::uint16_t>{};
}

// Sent packets are noted in one call, failed ones one at a time. An outcome of 3 sent and 2 failed
// gives `noteSent(3)` and two `noteSendFailed` calls with the same error text.
void E131Interface::report(const E131Sender::Outcome &outcome) {
    if (outcome.sent > 0)
        noteSent(outcome.sent);
    for (std::uint32_t i = 0; i < outcome.failed; ++i)
        noteSendFailed(outcome.error);
}

DMXInterface::Description E131Interface::describe(const std::vector<unsigned int> &universes) const {
    Description description;
    std::string receivers;
    for (const std::string &receiver : settings_.unicast)
        receivers += (receivers.empty() ? "" : ", ") + receiver;
    // Named only when it differs from the standard port, so the usual description stays short.
    const std::string port = udpPort_ == E131Sender::defaultPort ? "" : " port " + std::to_string(udpPort_);
    description.destination = "from " + settings_.ip + ": " +
                              (receivers.empty() ? "multicast" : "unicast to " + receivers) + port + ", priority " +
                              std::to_string(settings_.priority);
    if (settings_.sync != 0)
        description.destination += ", sync universe " + std::to_string(settings_.sync);
    for (unsigned int universe : universes) {
        // The same mapping as in `sendDMX`; the two must change together, or the description would
        // show routes that are not used.
        const std::uint64_t sacn =
            static_cast<std::uint64_t>(universe) + static_cast<std::uint64_t>(settings_.universeOffset);
        // The target is filled in below, once the range is known. With multicast, sACN universe
        // 300 is 1 * 256 + 44 and goes to 239.255.1.44.
        UniverseRoute route{universe, "sACN universe " + std::to_string(sacn), {}};
        if (sacn < E131Sender::lowestUniverse || sacn > E131Sender::highestUniverse)
            route.to = "not sent: outside 1-63999";
        else if (settings_.unicast.size() == 1)
            route.to = settings_.unicast.front();
        else if (!settings_.unicast.empty())
            route.to = "the " + std::to_string(settings_.unicast.size()) + " unicast receivers";
        else
            route.to = Platform::ipv4Text(E131Sender::multicastGroup(static_cast<std::uint16_t>(sacn)));
        description.universes.push_back(std::move(route));
    }
    return description;
}

void E131Interface::init() {
    // The old sender must end its universes before it is replaced below; otherwise receivers would
    // get no termination for them.
    closeInt();
    if (!valid()) {
        Logger::log(LogLevel::ERROR, error_);
        return;
    }
    // Copied at this point only, which is why `setUdpPort` has no effect on a sender already
    // running.
    senderSettings_.port = udpPort_;
    sender_ = std::make_unique<E131Sender>(*socket_, senderSettings_);
    std::string error;
    // After a failure the sender object stays in place, so the other methods ask `isOpen` and do
    // not rely on the pointer alone.
    if (!sender_->open(error)) {
        Logger::log(LogLevel::ERROR, named(getInterfaceId()) + error);
        return;
    }
    // A new session reports each out-of-range universe afresh.
    reportedUniverses_.clear();
    const std::string destination = settings_.unicast.empty()
                                        ? "by multicast"
                                        : "to " + std::to_string(settings_.unicast.size()) + " unicast receivers";
    Logger::log(LogLevel::INFO, named(getInterfaceId()) + "sends sACN from " + settings_.ip + " " + destination);
}

void E131Interface::sendDMX(unsigned char *data, unsigned int universe) {
    if (!isOpen() || data == nullptr)
        return;
    // Added in 64 bits because a 32-bit sum could wrap into the valid range: universe 4294967295
    // with offset 2 would become 1, but here it is 4294967297 and is refused.
    const std::uint64_t sacn =
        static_cast<std::uint64_t>(universe) + static_cast<std::uint64_t>(settings_.universeOffset);
    if (sacn < E131Sender::lowestUniverse || sacn > E131Sender::highestUniverse) {
        const std::string reason = "patch universe " + std::to_string(universe) + " is sACN universe " +
                                   std::to_string(sacn) + ", outside 1-63999";
        // `insert` reports true only for a universe not yet in the set, so the log gets one line
        // per universe while the failure below is counted on every call.
        if (reportedUniverses_.insert(universe).second)
            Logger::log(LogLevel::ERROR, named(getInterfaceId()) + reason + "; it is not sent");
        noteSendFailed(reason);
        return;
    }
    report(sender_->sendUniverse(static_cast<std::uint16_t>(sacn), data));
}

void E131Interface::endPass() {
    // The sender is given the current time for its timed work, the universe discovery.
    if (isOpen())
        report(sender_->endPass(E131Sender::Clock::now()));
}

// Safe to call repeatedly, as `init`, `reset` and callers do. The termination packets are counted
// like other packets, and the sender object is kept until the next `init`.
void E131Interface::closeInt() {
    if (isOpen())
        report(sender_->close());
}

void E131Interface::reset() {
    // `init` closes too, but finds nothing open by then.
    closeInt();
    init();
}

// Writes the settings in effect, with the defaults and the CID filled in, under the names `read`
// looks for, so that loading the result gives the same configuration. The UDP port is not among
// them and returns to its default after a reload.
JSONNode E131Interface::toJSON() {
    JSONNode node = JSONNode::object(getInterfaceId());
    node.push_back(JSONNode::string("type", getInterfaceType()));
    node.push_back(JSONNode::string("ip", settings_.ip));
    node.push_back(JSONNode::number("priority", settings_.priority));
    node.push_back(JSONNode::string("sourceName", settings_.sourceName));
    node.push_back(JSONNode::string("cid", settings_.cid));
    node.push_back(JSONNode::number("universeOffset", settings_.universeOffset));
    JSONNode unicast = JSONNode::array("unicast");
    for (const std::string &receiver : settings_.unicast)
        unicast.push_back(JSONNode::string("", receiver));
    node.push_back(std::move(unicast));
    node.push_back(JSONNode::number("sync", settings_.sync));
    return node;
}

} // namespace Corvantis
