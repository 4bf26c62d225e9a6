// The sACN sender through the recording socket: every packet kind byte for byte, sequence numbers,
// terminations, synchronisation, discovery timing and destinations.

#include "dmx/protocol/E131Sender.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/RecordingSocket.h"
#include "support/E131Packets.h"
#include "support/PacketBytes.h"

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Fakes::RecordingSocket;
using Protocol::E131Sender;
using Testing::Bytes;
using Testing::concat;
using Testing::field16;

constexpr std::uint32_t local = 0x7F010203; // 127.1.2.3: never reached, the socket is a fake

// The byte comparisons depend on these values: the CID counts 0 to 15 to match
// `Testing::testCid()`, and `dataHeader` repeats the name and the priority 150. Changing one of
// them here means changing it there too.
E131Sender::Settings testSettings() {
    E131Sender::Settings settings;
    for (std::uint8_t i = 0; i < 16; ++i)
        settings.cid[i] = i;
    settings.sourceName = "Corvantis test";
    settings.priority = 150;
    settings.localAddress = local;
    return settings;
}

// Turns the pattern into `Bytes`, so that one value can both be handed to `sendUniverse` through
// `data()` and be joined to an expected header with `concat`.
Bytes slotsOf(unsigned seed) {
    const auto slots = Testing::patternSlots(seed);
    return Bytes(slots.begin(), slots.end());
}

// The 126 bytes before the slots of a data packet made with `testSettings`.
Bytes dataHeader(std::uint8_t sequence, std::uint8_t options, std::uint16_t universe, std::uint16_t sync = 0) {
    // The parts put the framing layer at byte 38, the source name at 44, the priority at 108, the
    // sync address at 109, the sequence at 111, the options at 112, the universe at 113 and the
    // DMP layer at 115. Each length counts from its own field to the end of the 638 bytes: 638 -
    // 16 = 622, or 0x26E, which with the flags 0x7000 gives 0x726E.
    return concat({Testing::rootPreamble(),
                   {0x72, 0x6E, 0x00, 0x00, 0x00, 0x04}, // root: flags and length 622, vector data
                   Testing::testCid(),
                   {0x72, 0x58, 0x00, 0x00, 0x00, 0x02}, // framing: flags and length 600, vector data
                   Testing::sourceNameField("Corvantis test"),
                   {150, // priority
                    static_cast<std::uint8_t>(sync >> 8), static_cast<std::uint8_t>(sync), sequence, options,
                    static_cast<std::uint8_t>(universe >> 8), static_cast<std::uint8_t>(universe)},
                   {0x72, 0x0B,                         // DMP: flags and length 523
                    0x02, 0xA1,                         // set property, address and data type
                    0x00, 0x00, 0x00, 0x01, 0x02, 0x01, // first address 0, increment 1, 513 values
                    0x00}});                            // start code
}

// The socket belongs to the fixture and the senders to the test bodies, so a sender is destroyed
// before the socket it refers to.
struct Sending : ::testing::Test {
    RecordingSocket socket;
    // Passes are told the time instead of reading it: tests hand `endPass` this instant plus an
    // offset, so ten seconds of discovery timing need no waiting.
    E131Sender::Clock::time_point start = E131Sender::Clock::now();

    // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
    // value. A failed open is therefore reported, but the test goes on with a closed sender.
    std::unique_ptr<E131Sender> open(E131Sender::Settings settings = testSettings()) {
        auto sender = std::make_unique<E131Sender>(socket, std::move(settings));
        std::string error;
        EXPECT_TRUE(sender->open(error)) << error;
        return sender;
    }
    // The sequence numbers and options of the data packets sent since the last call, with their
    // universes: "u:seq:options" each.
    std::vector<std::string> dataPackets() {
        std::vector<std::string> seen;
        // Data packets are told apart by length alone, 638 bytes. A discovery page has 120 bytes
        // plus 2 for each universe, so one listing exactly 259 universes would be taken for data
        // as well.
        for (const auto &datagram : socket.sent())
            if (datagram.bytes.size() == E131Sender::dataPacketLength)
                seen.push_back(std::to_string(field16(datagram.bytes, 113)) + ":" +
                               std::to_string(datagram.bytes[111]) + ":" + std::to_string(datagram.bytes[112]));
        // Drops synchronisation and discovery packets too, so anything a test wants to see in the
        // raw datagrams has to be checked before this call.
        socket.clearSent();
        return seen;
    }
};

TEST_F(Sending, DataPacketByteForByteToTheUniversesGroupThroughTheConfiguredInterface) {
    auto sender = open();
    // Port 0 leaves the choice of the source port to the system; 5568 is only the destination
    // port.
    EXPECT_EQ(socket.boundTo(), "127.1.2.3:0");
    EXPECT_EQ(socket.multicastInterface(), local);

    const Bytes slots = slotsOf(3);
    const auto outcome = sender->sendUniverse(1, slots.data());
    EXPECT_EQ(outcome.sent, 1u);
    EXPECT_EQ(outcome.failed, 0u);
    ASSERT_EQ(socket.sent().size(), 1u);
    EXPECT_EQ(socket.sent()[0].peer, "239.255.0.1:5568");
    EXPECT_EQ(socket.sent()[0].bytes, concat({dataHeader(0, 0, 1), slots}));
}

TEST_F(Sending, EachUniverseGoesToItsOwnGroup) {
    auto sender = open();
    const Bytes slots = slotsOf(0);
    // The group is 239.255 followed by the high and low byte of the universe: 4660 is 0x1234,
    // giving 18.52, and 63999 is 0xF9FF, giving 249.255. The 1 and 256 show that the two bytes are
    // not swapped.
    const std::pair<std::uint16_t, const char *> cases[] = {{1, "239.255.0.1:5568"},
                                                            {256, "239.255.1.0:5568"},
                                                            {4660, "239.255.18.52:5568"},
                                                            {63999, "239.255.249.255:5568"}};
    for (const auto &[universe, group] : cases) {
        socket.clearSent();
        sender->sendUniverse(universe, slots.data());
        ASSERT_EQ(socket.sent().size(), 1u) << universe;
        EXPECT_EQ(socket.sent()[0].peer, group);
        EXPECT_EQ(field16(socket.sent()[0].bytes, 113), universe);
    }
}

TEST_F(Sending, UniversesOutsideTheRangeAndAClosedSenderSendNothing) {
    auto sender = open();
    const Bytes slots = slotsOf(0);
    for (std::uint16_t universe : {0, 64000, 64214, 65535}) {
        const auto outcome = sender->sendUniverse(universe, slots.data());
        EXPECT_EQ(outcome.failed, 1u) << universe;
        EXPECT_EQ(outcome.error, "sACN universe " + std::to_string(universe) + " is outside 1-63999");
    }
    sender->close();
    EXPECT_EQ(sender->sendUniverse(1, slots.data()).failed, 1u);
    // Covers `close` as well: no stream was ever started, so there was nothing to terminate.
    EXPECT_TRUE(socket.sent().empty());
}

TEST_F(Sending, SequenceNumbersCountPerUniverseAndWrapAround) {
    auto sender = open();
    const Bytes slots = slotsOf(0);
    sender->sendUniverse(5, slots.data());
    sender->sendUniverse(5, slots.data());
    sender->sendUniverse(9, slots.data());
    sender->sendUniverse(5, slots.data());
    // The packet for universe 9 comes between those for universe 5 without using up one of its
    // numbers.
    EXPECT_EQ(dataPackets(), (std::vector<std::string>{"5:0:0", "5:1:0", "9:0:0", "5:2:0"}));
    for (int i = 0; i < 256; ++i)
        sender->sendUniverse(9, slots.data());
    const auto seen = dataPackets();
    // Universe 9 has already used 0, so the 256 packets carry 1 to 255 and then 0 again: index 254
    // holds 255 and index 255 holds the wrapped 0.
    EXPECT_EQ(seen[254], "9:255:0");
    EXPECT_EQ(seen[255], "9:0:0");
}

TEST_F(Sending, CloseTerminatesEveryStreamThreeTimesWithItsLastSlots) {
    auto sender = open();
    const Bytes slots = slotsOf(8);
    sender->sendUniverse(1, slots.data());
    sender->sendUniverse(2, slots.data());
    // A second packet for universe 1 leaves the two streams at different sequence numbers, so a
    // counter shared between them would show in the terminations.
    sender->sendUniverse(1, slots.data());
    socket.clearSent();

    const auto outcome = sender->close();
    EXPECT_EQ(outcome.sent, 6u);
    EXPECT_FALSE(socket.isOpen());
    ASSERT_EQ(socket.sent().size(), 6u);
    // The raw bytes are compared first, because `dataPackets` below empties the record. The slots
    // are still the last ones sent: only the sequence and the option 0x40 differ from a normal
    // packet.
    EXPECT_EQ(socket.sent()[0].bytes, concat({dataHeader(2, 0x40, 1), slots}));
    EXPECT_EQ(socket.sent()[0].peer, "239.255.0.1:5568");
    // The option 0x40 reads as 64 here. Terminations continue each stream's numbering: universe 1
    // had used 0 and 1 and goes on with 2 to 4, universe 2 had used 0 and goes on with 1 to 3.
    EXPECT_EQ(dataPackets(), (std::vector<std::string>{"1:2:64", "1:3:64", "1:4:64", "2:1:64", "2:2:64", "2:3:64"}));
    EXPECT_TRUE(sender->universes().empty());
    EXPECT_EQ(sender->close().sent, 0u); // closed: nothing more
}

TEST_F(Sending, AUniverseNotSentInAPassIsTerminatedAtItsEndAndStartsAfreshLater) {
    auto sender = open();
    const Bytes slots = slotsOf(1);
    sender->sendUniverse(1, slots.data());
    sender->sendUniverse(2, slots.data());
    // Both universes were sent in this pass, so it ends without terminating either; it only sets
    // the point from which the next pass is judged.
    sender->endPass(start);
    EXPECT_EQ(sender->universes(), (std::vector<std::uint16_t>{1, 2}));
    socket.clearSent();

    sender->sendUniverse(1, slots.data());
    sender->endPass(start + 25ms);
    // Universe 2 was left out, so the end of the pass sends its three terminations and forgets the
    // stream, while universe 1 simply counts on.
    EXPECT_EQ(dataPackets(), (std::vector<std::string>{"1:1:0", "2:1:64", "2:2:64", "2:3:64"}));
    EXPECT_EQ(sender->universes(), (std::vector<std::uint16_t>{1}));

    // Back in a later pass: a new stream, sequence from 0, without the terminated option.
    sender->sendUniverse(1, slots.data());
    sender->sendUniverse(2, slots.data());
    sender->endPass(start + 50ms);
    EXPECT_EQ(dataPackets(), (std::vector<std::string>{"1:2:0", "2:0:0"}));
}

TEST_F(Sending, SynchronisationPacketByteForByteAfterEveryPassThatSentData) {
    auto settings = testSettings();
    settings.syncUniverse = 7;
    auto sender = open(settings);
    const Bytes slots = slotsOf(2);
    // An empty pass must not use up the first discovery either: the pass below ends at the same
    // instant and still sends one.
    sender->endPass(start); // no data: no synchronisation, no discovery
    EXPECT_TRUE(socket.sent().empty());

    sender->sendUniverse(3, slots.data());
    sender->sendUniverse(4, slots.data());
    sender->endPass(start);
    // The order matters: receivers hold the slots until the synchronisation packet, so it has to
    // follow all data of the pass.
    ASSERT_EQ(socket.sent().size(), 4u); // two data, sync, discovery
    // The data packets name universe 7 as their sync address, which ties them to the packet sent
    // to that universe's group.
    EXPECT_EQ(socket.sent()[0].bytes, concat({dataHeader(0, 0, 3, 7), slots}));
    EXPECT_EQ(socket.sent()[2].peer, "239.255.0.7:5568");
    EXPECT_EQ(socket.sent()[2].bytes,
              concat({Testing::rootPreamble(),
                      {0x70, 0x21, 0x00, 0x00, 0x00, 0x08}, // root: flags and length 33, vector extended
                      Testing::testCid(),
                      {0x70, 0x0B, 0x00, 0x00, 0x00, 0x01, // framing: flags and length 11, vector sync
                       0x00,                               // sequence
                       0x00, 0x07,                         // sync address
                       0x00, 0x00}}));                     // reserved
    socket.clearSent();
    sender->sendUniverse(3, slots.data());
    sender->sendUniverse(4, slots.data());
    sender->endPass(start + 25ms);
    // Two data packets and the synchronisation; 25 ms after the first discovery the next one is
    // not due.
    ASSERT_EQ(socket.sent().size(), 3u);
    EXPECT_EQ(socket.sent()[2].bytes.size(), E131Sender::syncPacketLength);
    EXPECT_EQ(socket.sent()[2].bytes[44], 1); // the sync packets' own sequence
}

TEST_F(Sending, DiscoveryPacketByteForByteAtTheFirstPassThenEveryTenSeconds) {
    auto sender = open();
    const Bytes slots = slotsOf(0);
    // Sends the same three universes in every pass, so that no stream is terminated, and returns
    // what is not data. No sync universe is set, so that can only be discovery.
    auto pass = [&](E131Sender::Clock::duration at) {
        socket.clearSent();
        // Deliberately out of order: the ascending list expected below has to come from the
        // sender.
        for (std::uint16_t universe : {63999, 1, 2})
            sender->sendUniverse(universe, slots.data());
        sender->endPass(start + at);
        std::vector<Bytes> discovery;
        for (const auto &datagram : socket.sent())
            if (datagram.bytes.size() != E131Sender::dataPacketLength) {
                EXPECT_EQ(datagram.peer, "239.255.250.214:5568");
                discovery.push_back(datagram.bytes);
            }
        return discovery;
    };
    const auto first = pass(0s);
    ASSERT_EQ(first.size(), 1u);
    // Three universes make 120 + 2 * 3 = 126 bytes, and the lengths follow from where each layer
    // starts: 126 - 16 = 110, 126 - 38 = 88 and 126 - 112 = 14.
    EXPECT_EQ(first[0], concat({Testing::rootPreamble(),
                                {0x70, 0x6E, 0x00, 0x00, 0x00, 0x08}, // root: flags and length 110, extended
                                Testing::testCid(),
                                {0x70, 0x58, 0x00, 0x00, 0x00, 0x02}, // framing: 88, vector discovery
                                Testing::sourceNameField("Corvantis test"),
                                {0x00, 0x00, 0x00, 0x00},                // reserved
                                {0x70, 0x0E, 0x00, 0x00, 0x00, 0x01,     // discovery: 14, vector universe list
                                 0x00, 0x00,                             // page 0 of 0
                                 0x00, 0x01, 0x00, 0x02, 0xF9, 0xFF}})); // ascending
    // One millisecond short of the interval.
    EXPECT_TRUE(pass(9999ms).empty());
    EXPECT_EQ(pass(10s).size(), 1u);
    // The interval runs from the discovery at 10 s, so 19 s is only 9 s later, while 21 s is past
    // it.
    EXPECT_TRUE(pass(19s).empty());
    EXPECT_EQ(pass(21s).size(), 1u);
}

TEST_F(Sending, DiscoveryListsAtMost512UniversesAPage) {
    auto sender = open();
    const Bytes slots = slotsOf(0);
    for (std::uint16_t universe = 1; universe <= 600; ++universe)
        sender->sendUniverse(universe, slots.data());
    // Removes the 600 data packets, leaving only what `endPass` sends.
    socket.clearSent();
    sender->endPass(start);
    ASSERT_EQ(socket.sent().size(), 2u);
    const Bytes &page0 = socket.sent()[0].bytes;
    const Bytes &page1 = socket.sent()[1].bytes;
    // 600 universes split into a full page of 512 and a rest of 88, each after 120 bytes of
    // headers.
    ASSERT_EQ(page0.size(), 120u + 2 * 512);
    ASSERT_EQ(page1.size(), 120u + 2 * 88);
    for (const Bytes *page : {&page0, &page1}) {
        // Every flags-and-length field counts from its own start to the end of the packet.
        for (std::size_t at : {16, 38, 112})
            EXPECT_EQ(field16(*page, at), 0x7000u | (page->size() - at));
    }
    // Byte 118 is the page and byte 119 the last page, both counted from 0, so two pages read 0 of
    // 1 and 1 of 1.
    EXPECT_EQ(page0[118], 0);
    EXPECT_EQ(page0[119], 1);
    EXPECT_EQ(page1[118], 1);
    EXPECT_EQ(page1[119], 1);
    EXPECT_EQ(field16(page0, 120), 1u);
    // The last entry of the first page and the first of the second must be neighbours, 512 and
    // 513, so that no universe is lost or listed twice at the split.
    EXPECT_EQ(field16(page0, 120 + 2 * 511), 512u);
    EXPECT_EQ(field16(page1, 120), 513u);
    EXPECT_EQ(field16(page1, 120 + 2 * 87), 600u);
}

TEST_F(Sending, UnicastSendsEveryPacketToEachReceiverAndNothingByMulticast) {
    auto settings = testSettings();
    settings.unicast = {0x7F010204, 0x7F010205};
    settings.syncUniverse = 9;
    auto sender = open(settings);
    EXPECT_EQ(socket.multicastInterface(), 0u); // not chosen: nothing goes by multicast
    const Bytes slots = slotsOf(0);
    // Outcomes count datagrams, not universes: one universe to two receivers is 2.
    EXPECT_EQ(sender->sendUniverse(1, slots.data()).sent, 2u);
    sender->endPass(start);
    sender->close();
    std::vector<std::string> seen;
    for (const auto &datagram : socket.sent())
        seen.push_back(std::to_string(datagram.bytes.size()) + "->" + datagram.peer);
    // Each packet goes to both receivers before the next one is sent, so the three terminations
    // alternate between them. The discovery packet has 120 + 2 = 122 bytes for its single
    // universe.
    EXPECT_EQ(seen, (std::vector<std::string>{"638->127.1.2.4:5568", "638->127.1.2.5:5568", // data
                                              "49->127.1.2.4:5568", "49->127.1.2.5:5568",   // sync
                                              "122->127.1.2.4:5568", "122->127.1.2.5:5568", // discovery
                                              "638->127.1.2.4:5568", "638->127.1.2.5:5568", "638->127.1.2.4:5568",
                                              "638->127.1.2.5:5568", "638->127.1.2.4:5568",
                                              "638->127.1.2.5:5568"})); // terminations
}

TEST_F(Sending, RefusedSendsAreCountedWithTheirReason) {
    auto settings = testSettings();
    settings.unicast = {0x7F010204, 0x7F010205};
    auto sender = open(settings);
    socket.failSends("Network is unreachable");
    const Bytes slots = slotsOf(0);
    auto outcome = sender->sendUniverse(1, slots.data());
    EXPECT_EQ(outcome.sent, 0u);
    // One refusal for each receiver: the first failure does not keep the second from being tried.
    EXPECT_EQ(outcome.failed, 2u);
    EXPECT_EQ(outcome.error, "Network is unreachable");
    socket.failSends("");
    // The outcome covers this call alone, so the earlier refusals must not appear in it. The 2
    // sent are the discovery packet to both receivers.
    outcome = sender->endPass(start); // the stream goes on: discovery lists it
    EXPECT_EQ(outcome.sent, 2u);
    EXPECT_EQ(outcome.failed, 0u);
    EXPECT_TRUE(outcome.error.empty());
}

TEST_F(Sending, NamesAndPrioritiesAreCutToWhatThePacketHolds) {
    auto settings = testSettings();
    settings.sourceName = std::string(70, 'n');
    settings.priority = 255;
    auto sender = open(settings);
    const Bytes slots = slotsOf(0);
    sender->sendUniverse(1, slots.data());
    const Bytes &packet = socket.sent().at(0).bytes;
    // The name field is the 64 bytes from 44 to 107. Only 63 of the 70 letters fit, because the
    // last byte has to stay zero to end the name.
    EXPECT_EQ(Bytes(packet.begin() + 44, packet.begin() + 108), concat({Bytes(63, 'n'), Bytes{0}}));
    // A priority above 200, the highest that sACN allows, is lowered to 200 rather than refused.
    EXPECT_EQ(packet[108], 200);
}

} // namespace
} // namespace Corvantis
