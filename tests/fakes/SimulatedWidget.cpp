/*
 * Plays the device end of a framed message protocol in memory, so that code written against the
 * driver interface runs without hardware. Bytes given to write collect in input_, parseInput cuts
 * complete messages out of them, and answer queues replies that read hands out from output_, or
 * from late_ after one empty read. The scripting methods decide what later driver calls return,
 * and the inspection methods return copies of what was recorded. One mutex_ guards all this state,
 * and the private helpers rely on the caller's lock.
 */
#include "fakes/SimulatedWidget.h"

#include <algorithm>

#include "dmx/protocol/WidgetProtocol.h"

namespace Corvantis::Fakes {

namespace {

using namespace Protocol::WidgetProtocol;

// Longest message the widget accepts; a longer length field is noise, so resynchronise.
constexpr std::size_t maxMessageData = 600;
// Contains no start byte, so a reader skipping this message cannot mistake its data for a start.
const std::vector<std::uint8_t> serialNumber = {0x78, 0x56, 0x34, 0x12};

} // namespace

SimulatedWidget::SimulatedWidget(std::uint32_t deviceCount) : deviceCount_(deviceCount) {}

// Affects later listings and opens only: a widget that is already open stays open even if its
// index falls outside the new count.
void SimulatedWidget::setDeviceCount(std::uint32_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    deviceCount_ = count;
}

void SimulatedWidget::setListingFails(bool fails) {
    std::lock_guard<std::mutex> guard(mutex_);
    listingFails_ = fails;
}

void SimulatedWidget::failOpens(int count) {
    std::lock_guard<std::mutex> guard(mutex_);
    failingOpens_ = count;
}

void SimulatedWidget::setDriverVersion(std::uint32_t version) {
    std::lock_guard<std::mutex> guard(mutex_);
    driverVersion_ = version;
}

void SimulatedWidget::setDriverVersionFails(bool fails) {
    std::lock_guard<std::mutex> guard(mutex_);
    driverVersionFails_ = fails;
}

void SimulatedWidget::setLatencyTimer(std::uint8_t milliseconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    latencyTimer_ = milliseconds;
}

void SimulatedWidget::setLatencyTimerFails(bool fails) {
    std::lock_guard<std::mutex> guard(mutex_);
    latencyTimerFails_ = fails;
}

void SimulatedWidget::setParameters(std::array<std::uint8_t, 5> parameters) {
    std::lock_guard<std::mutex> guard(mutex_);
    parameters_ = parameters;
}

// Replaces whatever is left of an earlier script instead of adding to it.
void SimulatedWidget::scriptParameterReplies(std::vector<ParameterReply> replies) {
    std::lock_guard<std::mutex> guard(mutex_);
    parameterReplies_.assign(replies.begin(), replies.end());
}

void SimulatedWidget::failWrites(int count, WriteFailure failure) {
    std::lock_guard<std::mutex> guard(mutex_);
    failingWrites_ = count;
    writeFailure_ = failure;
}

void SimulatedWidget::setReloadFails(bool fails) {
    std::lock_guard<std::mutex> guard(mutex_);
    reloadFails_ = fails;
}

std::vector<std::vector<std::uint8_t>> SimulatedWidget::frames(int port) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Every port but 1 gets the second port's label here, so the loop tests the port again:
    // frames(3) is empty and does not return port 2's frames.
    const std::uint8_t label = port == 1 ? labelDmxPort1 : labelDmxPort2;
    std::vector<std::vector<std::uint8_t>> result;
    for (const Message &message : messages_)
        if (message.label == label && (port == 1 || port == 2))
            result.push_back(message.data);
    return result;
}

std::vector<SimulatedWidget::Message> SimulatedWidget::messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
}

std::vector<std::string> SimulatedWidget::calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

// Compares whole log entries, arguments included: open(0, ...) is logged as "open 0", so asking
// for "open" counts nothing, while "close" is logged bare.
std::size_t SimulatedWidget::callCount(const std::string &name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), name));
}

std::vector<long> SimulatedWidget::sleeps() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sleeps_;
}

std::vector<std::uint8_t> SimulatedWidget::writtenBytes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return written_;
}

// Only the history goes. Scripted failures, the open state and queued bytes stay, so a message
// received in part can still be completed afterwards.
void SimulatedWidget::clearRecords() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
    messages_.clear();
    sleeps_.clear();
    written_.clear();
}

bool SimulatedWidget::isOpen() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return open_;
}

// The address of handleToken_ serves as the handle, which makes it non-null and distinct for each
// live widget. After close it is refused because open_ is tested too.
bool SimulatedWidget::valid(D2xxHandle handle) const { return open_ && handle == &handleToken_; }

// Takes no lock because std::mutex is not recursive and the callers already hold it. They log
// before checking anything, so refused calls show up as well.
void SimulatedWidget::record(std::string call) { calls_.push_back(std::move(call)); }

D2xxStatus SimulatedWidget::listDevices(std::uint32_t &count) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("listDevices");
    if (listingFails_)
        return D2xxStatus::IoError;
    count = deviceCount_;
    return D2xxStatus::Ok;
}

// The index and the open state are checked before the scripted failures, so only an open that
// would otherwise succeed uses one up. After failOpens(2) with one device, open(5) leaves the
// count at 2 and two calls of open(0) bring it to 0.
D2xxStatus SimulatedWidget::open(int deviceNumber, D2xxHandle &handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("open " + std::to_string(deviceNumber));
    // Cleared first, so that each failing return leaves the caller with a null handle.
    handle = nullptr;
    if (deviceNumber < 0 || static_cast<std::uint32_t>(deviceNumber) >= deviceCount_)
        return D2xxStatus::DeviceNotFound;
    if (open_)
        return D2xxStatus::DeviceNotOpened;
    if (failingOpens_ > 0) {
        --failingOpens_;
        return D2xxStatus::DeviceNotOpened;
    }
    open_ = true;
    // close leaves the queues alone, so they are emptied here; otherwise a new session could read
    // an old reply or join its first message to an old fragment.
    input_.clear();
    output_.clear();
    late_.clear();
    handle = &handleToken_;
    return D2xxStatus::Ok;
}

D2xxStatus SimulatedWidget::getDriverVersion(D2xxHandle handle, std::uint32_t &version) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("getDriverVersion");
    if (!valid(handle))
        return D2xxStatus::InvalidHandle;
    if (driverVersionFails_)
        return D2xxStatus::IoError;
    version = driverVersion_;
    return D2xxStatus::Ok;
}

D2xxStatus SimulatedWidget::getLatencyTimer(D2xxHandle handle, std::uint8_t &milliseconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("getLatencyTimer");
    if (!valid(handle))
        return D2xxStatus::InvalidHandle;
    if (latencyTimerFails_)
        return D2xxStatus::IoError;
    milliseconds = latencyTimer_;
    return D2xxStatus::Ok;
}

D2xxStatus SimulatedWidget::setTimeouts(D2xxHandle handle, std::uint32_t readMs, std::uint32_t writeMs) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("setTimeouts " + std::to_string(readMs) + " " + std::to_string(writeMs));
    return valid(handle) ? D2xxStatus::Ok : D2xxStatus::InvalidHandle;
}

D2xxStatus SimulatedWidget::setUsbParameters(D2xxHandle handle, std::uint32_t inSize, std::uint32_t outSize) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("setUsbParameters " + std::to_string(inSize) + " " + std::to_string(outSize));
    return valid(handle) ? D2xxStatus::Ok : D2xxStatus::InvalidHandle;
}

D2xxStatus SimulatedWidget::purge(D2xxHandle handle, std::uint32_t mask) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("purge " + std::to_string(mask));
    if (!valid(handle))
        return D2xxStatus::InvalidHandle;
    // Directions are seen from the host: receive drops the replies it has not read, late ones
    // included, and transmit drops the unparsed rest of what it wrote. Messages already parsed
    // stay recorded.
    if (mask & purgeReceive) {
        output_.clear();
        late_.clear();
    }
    if (mask & purgeTransmit)
        input_.clear();
    return D2xxStatus::Ok;
}

D2xxStatus SimulatedWidget::write(D2xxHandle handle, const void *data, std::uint32_t count, std::uint32_t &written) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("write " + std::to_string(count));
    written = 0;
    if (!valid(handle))
        return D2xxStatus::InvalidHandle;
    // Returns before input_ and written_ are touched. The Short kind still reports Ok, with half
    // the count rounded down: 5 bytes give written = 2, so a caller notices only by comparing
    // written with count.
    if (failingWrites_ > 0) {
        --failingWrites_;
        if (writeFailure_ == WriteFailure::Status)
            return D2xxStatus::IoError;
        written = count / 2;
        return D2xxStatus::Ok;
    }
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    input_.insert(input_.end(), bytes, bytes + count);
    written_.insert(written_.end(), bytes, bytes + count);
    written = count;
    // Parsing here queues any immediate reply before write returns, so the very next read can find
    // it.
    parseInput();
    return D2xxStatus::Ok;
}

// Hands out at most count bytes and keeps the rest queued, so a reply can be collected in pieces.
// Ok with received at 0 is how a timeout looks to the caller.
D2xxStatus SimulatedWidget::read(D2xxHandle handle, void *buffer, std::uint32_t count, std::uint32_t &received) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("read " + std::to_string(count));
    received = 0;
    if (!valid(handle))
        return D2xxStatus::InvalidHandle;
    // Late bytes move over only once output_ is empty, so replies already queued come out first.
    if (output_.empty() && !late_.empty()) {
        // This read times out; the late answer is there for the next one.
        output_.swap(late_);
        return D2xxStatus::Ok;
    }
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (received < count && !output_.empty()) {
        out[received++] = output_.front();
        output_.pop_front();
    }
    return D2xxStatus::Ok;
}

D2xxStatus SimulatedWidget::close(D2xxHandle handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("close");
    if (!valid(handle))
        return D2xxStatus::InvalidHandle;
    open_ = false;
    return D2xxStatus::Ok;
}

D2xxStatus SimulatedWidget::reload(std::uint16_t vendorId, std::uint16_t productId) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("reload " + std::to_string(vendorId) + " " + std::to_string(productId));
    return reloadFails_ ? D2xxStatus::IoError : D2xxStatus::Ok;
}

void SimulatedWidget::sleep(std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> guard(mutex_);
    record("sleep " + std::to_string(duration.count()));
    sleeps_.push_back(static_cast<long>(duration.count()));
}

// Works from the front of input_ until the rest could still be the beginning of a message. That
// rest waits for the next write, so a message may be split over several writes. Each pass that
// does not return removes at least one byte, so the loop ends.
void SimulatedWidget::parseInput() {
    for (;;) {
        // Without a start byte, find gives end(), everything is erased as noise and the size check
        // returns.
        auto start = std::find(input_.begin(), input_.end(), startByte);
        input_.erase(input_.begin(), start);
        if (input_.size() < headerLength)
            return;
        // Low byte first: 0x01 then 0x02 gives 1 + 512 = 513.
        const std::size_t length = input_[2] | (input_[3] << 8);
        // 600 passes and 601 does not. Without this limit a noise length of 65535 would hold back
        // the messages behind it until that many bytes had arrived.
        if (length > maxMessageData) {
            input_.erase(input_.begin());
            continue;
        }
        if (input_.size() < headerLength + length + 1)
            return;
        if (input_[headerLength + length] == endByte) {
            const auto body = input_.begin() + static_cast<std::ptrdiff_t>(headerLength);
            Message message{input_[1], std::vector<std::uint8_t>(body, body + static_cast<std::ptrdiff_t>(length))};
            messages_.push_back(message);
            answer(message);
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(headerLength + length + 1));
        } else {
            // Only the false start byte is dropped, because a real message may begin inside the
            // bytes it seemed to cover.
            input_.erase(input_.begin());
        }
    }
}

void SimulatedWidget::queueMessage(std::deque<std::uint8_t> &queue, std::uint8_t label,
                                   const std::vector<std::uint8_t> &data, std::uint8_t end) {
    queue.push_back(startByte);
    queue.push_back(label);
    queue.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    queue.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    queue.insert(queue.end(), data.begin(), data.end());
    queue.push_back(end);
}

// Labels without an answer, DMX frames among them, and serial number requests leave the script
// untouched; only a parameter request takes an entry from it.
void SimulatedWidget::answer(const Message &message) {
    if (message.label == labelSerialNumber) {
        queueMessage(output_, labelSerialNumber, serialNumber);
        return;
    }
    if (message.label != labelParameters)
        return;
    ParameterReply reply = ParameterReply::Normal;
    if (!parameterReplies_.empty()) {
        reply = parameterReplies_.front();
        parameterReplies_.pop_front();
    }
    const std::vector<std::uint8_t> parameters(parameters_.begin(), parameters_.end());
    switch (reply) {
    case ParameterReply::Normal: queueMessage(output_, labelParameters, parameters); break;
    case ParameterReply::None: break;
    case ParameterReply::Late: queueMessage(late_, labelParameters, parameters); break;
    // The length goes out as 0x01, 0x02 and all 513 zeros follow, so the length field matches the
    // data sent.
    case ParameterReply::TooLong: queueMessage(output_, labelParameters, std::vector<std::uint8_t>(513, 0)); break;
    case ParameterReply::WrongEndByte: queueMessage(output_, labelParameters, parameters, 0x00); break;
    case ParameterReply::ForeignLabelsFirst:
        // The last noise byte stands directly before the next message's own start byte. A reader
        // that trusts the first of the two takes the second for a label and has to resynchronise.
        output_.insert(output_.end(), {0x00, 0x55, startByte});
        queueMessage(output_, labelSerialNumber, serialNumber);
        queueMessage(output_, 5, {0x01, 0x02});
        queueMessage(output_, labelParameters, parameters);
        break;
    case ParameterReply::Short:
        // With the default parameters this sends 0x14, 0x02 and 9 under a length of 3: the framing
        // holds, but two values are absent.
        queueMessage(output_, labelParameters, std::vector<std::uint8_t>(parameters.begin(), parameters.begin() + 3));
        break;
    }
}

} // namespace Corvantis::Fakes
