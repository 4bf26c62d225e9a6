// "E131Interface" in rig files and in the patch: the members and their checks, the CID kept
// across save and load, universe offsets, and the patch's passes (ends, universes that leave,
// closing) as the sACN packets show them.

#include "dmx/E131Interface.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "fakes/RecordingSocket.h"
#include "support/E131Packets.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace Corvantis {
namespace {

using Fakes::RecordingSocket;
using Testing::LogCapture;

// A patch document whose interface "sacn" has the members `members`, assigned to universe 0.
JSONNode patchWith(const std::string &members) {
    return JSONNode::parse(R"({"interfaces": {"sacn": {"type": "E131Interface")" + members +
                           R"(}}, "universes": {"sacn": 0}, "deviceMaps": {}, "devicePatch": {}})");
}

// A refused interface does not stop the load: the patch is still constructed, getInterface gives
// null for "sacn", and the reason is logged as an error.
TEST(E131InterfaceFile, RefusesMissingWrongOrOutOfRangeMembersNamingTheInterface) {
    // Each pair holds the extra members and the text expected after the interface's prefix. The
    // values sit just past a limit where there is one: priority 201 and -1 around 0-200, a
    // sourceName of 64 bytes against 63, offset and sync 64000 against 63999. One CID is a digit
    // short in its last group, the other has all its digits but no hyphens, so both length and
    // grouping count.
    const std::pair<const char *, const char *> cases[] = {
        {"", R"("ip" is missing (the IPv4 address of the network interface that sends))"},
        {R"(, "ip": 127)", R"("ip" must be a text)"},
        {R"(, "ip": "sacn.example")", R"("ip" is "sacn.example", not an IPv4 address such as 10.0.0.1)"},
        {R"(, "ip": "127.0.0.1", "priority": 201)", R"("priority" is 201, outside 0-200)"},
        {R"(, "ip": "127.0.0.1", "priority": -1)", R"("priority" is -1, outside 0-200)"},
        {R"(, "ip": "127.0.0.1", "priority": 99.5)", R"("priority" must be a whole number)"},
        {R"(, "ip": "127.0.0.1", "priority": "100")", R"("priority" must be a whole number)"},
        {R"(, "ip": "127.0.0.1", "sourceName": 7)", R"("sourceName" must be a text)"},
        {R"(, "ip": "127.0.0.1", "sourceName": "0123456789012345678901234567890123456789012345678901234567890123")",
         R"("sourceName" has 64 bytes, more than 63)"},
        {R"(, "ip": "127.0.0.1", "cid": "6ba7b810-9dad-11d1-80b4-00c04fd430c")",
         R"("cid" is "6ba7b810-9dad-11d1-80b4-00c04fd430c", not a UUID such as 6ba7b810-9dad-11d1-80b4-00c04fd430c8)"},
        {R"(, "ip": "127.0.0.1", "cid": "6ba7b8109dad11d180b400c04fd430c8")",
         R"("cid" is "6ba7b8109dad11d180b400c04fd430c8", not a UUID such as 6ba7b810-9dad-11d1-80b4-00c04fd430c8)"},
        {R"(, "ip": "127.0.0.1", "universeOffset": 64000)", R"("universeOffset" is 64000, outside 0-63999)"},
        {R"(, "ip": "127.0.0.1", "universeOffset": -1)", R"("universeOffset" is -1, outside 0-63999)"},
        {R"(, "ip": "127.0.0.1", "sync": 64000)", R"("sync" is 64000, outside 0-63999)"},
        {R"(, "ip": "127.0.0.1", "unicast": "127.0.0.2")", R"("unicast" must be an array of IPv4 addresses)"},
        {R"(, "ip": "127.0.0.1", "unicast": [1])", R"("unicast" must be an array of IPv4 addresses)"},
        {R"(, "ip": "127.0.0.1", "unicast": ["127.0.0.2", "127.0.0.256"])",
         R"(the unicast receiver "127.0.0.256" is not an IPv4 address)"},
    };
    for (const auto &[members, message] : cases) {
        // The capture must exist before the patch, because the members are checked and the refusal
        // logged while the patch is constructed. A new one for each case keeps an earlier case's
        // message from satisfying this one.
        LogCapture log;
        DMXPatch patch(patchWith(members));
        EXPECT_EQ(patch.getInterface("sacn"), nullptr) << members;
        EXPECT_TRUE(log.contains(LogLevel::ERROR, std::string("E131Interface \"sacn\": ") + message))
            << members << "\n"
            << ::testing::PrintToString(log.messages());
    }
}

// Only "ip" is given, the one member without a default, so whatever else appears in the written
// form was filled in by the interface.
TEST(E131InterfaceFile, MissingMembersTakeTheirDefaultsAndAreWrittenBackWithAStableCid) {
    LogCapture log;
    DMXPatch patch(patchWith(R"(, "ip": "127.0.0.1")"));
    ASSERT_NE(patch.getInterface("sacn"), nullptr);
    EXPECT_TRUE(log.contains(LogLevel::INFO, "Added sACN Interface \"sacn\""));
    const JSONNode written = patch.getInterface("sacn")->toJSON();
    const std::string cid = written.find("cid")->asString();
    // Besides the version digit 4, the fourth group must start with 8, 9, a or b, which is how the
    // standard UUID variant shows in text. The digits are expected in lower case.
    const std::regex randomUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"); // version 4
    EXPECT_TRUE(std::regex_match(cid, randomUuid)) << cid;
    // Comparing the whole text fixes the member order as well as the defaults. The source name is
    // derived from the interface's id, here "sacn", and the random CID has to be copied from the
    // value just read, since it differs on each run.
    EXPECT_EQ(written.writeCompact(), R"({"type":"E131Interface","ip":"127.0.0.1","priority":100,)"
                                      R"("sourceName":"Corvantis sacn","cid":")" +
                                          cid + R"(","universeOffset":1,"unicast":[],"sync":0})");
    // A generated CID lives only in memory until the rig is saved, so the log tells the user to
    // save; otherwise the next load would make another one.
    EXPECT_TRUE(
        log.contains(LogLevel::INFO, "E131Interface \"sacn\": made the CID " + cid + "; save the rig file to keep it"));

    // Read again, the written form is the same interface; another interface gets its own CID.
    DMXPatch again(patch.toJSON());
    EXPECT_EQ(again.getInterface("sacn")->toJSON().writeCompact(), written.writeCompact());
    // The text is the same as for the first patch, so a CID derived from the id or the settings
    // would come out equal here.
    DMXPatch other(patchWith(R"(, "ip": "127.0.0.1")"));
    EXPECT_NE(other.getInterface("sacn")->toJSON().find("cid")->asString(), cid);
}

// Goes through two loads and one save: the hand-written file, the Rig's own saved file, then the
// interface read from that. The optional members all have values other than their defaults, so one
// lost on the way would show up as its default, such as priority 100 instead of 90.
TEST(E131InterfaceFile, EveryMemberIsKeptThroughASavedRigFile) {
    Testing::TempDir dir;
    // Loopback only: loading opens the interface, which may send to its receivers.
    const std::string members = R"("ip": "127.0.0.1", "priority": 90, "sourceName": "Backup desk",)"
                                R"( "cid": "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",)"
                                R"( "universeOffset": 0, "unicast": ["127.0.0.7", "127.0.0.8"], "sync": 500)";
    // Here the comma after the type belongs to the surrounding text, so unlike the argument of
    // patchWith, `members` starts without one.
    const std::string path = dir.write("rig.json", R"({"version": "2.3", "patches": {"dmx": {"type": "DMXPatch",)"
                                                   R"( "interfaces": {"sacn": {"type": "E131Interface", )" +
                                                       members +
                                                       R"(}}, "universes": {"sacn": 3},)"
                                                       R"( "deviceMaps": {}, "devicePatch": {}}}})");
    Rig rig(path);
    ASSERT_TRUE(rig.save(dir.file("saved.json")));
    Rig saved(dir.file("saved.json"));
    DMXInterface *iface = saved.getPatchAsDMXPatch("dmx")->getInterface("sacn");
    ASSERT_NE(iface, nullptr);
    // The CID was given in upper case and comes back in lower case: any spelling is accepted, but
    // one form is written.
    EXPECT_EQ(iface->toJSON().writeCompact(),
              R"({"type":"E131Interface","ip":"127.0.0.1","priority":90,"sourceName":"Backup desk",)"
              R"("cid":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","universeOffset":0,"unicast":["127.0.0.7","127.0.0.8"],)"
              R"("sync":500})");
    // The patch keeps its own universe number, 3. The offset applies only to what is sent and does
    // not leak into the saved assignment.
    EXPECT_EQ(saved.getPatchAsDMXPatch("dmx")->getInterfaceInfo(),
              (std::multimap<std::string, unsigned int>{{"sacn", 3}}));
}

// A patch with one E131Interface over a recording socket.
struct E131InPatch : ::testing::Test {
    // Both pointers are null until add() runs, and neither owns anything: the socket belongs to
    // the interface, which is handed to the patch. Tests use them to look at objects that the
    // patch drives.
    RecordingSocket *socket = nullptr;
    E131Interface *iface = nullptr;
    DMXPatch patch;

    // Builds the interface, assigns it and opens it through the patch, in that order. It returns
    // void because gtest's ASSERT macros can only be used in functions that do.
    void add(E131Interface::Settings settings, std::initializer_list<unsigned int> universes) {
        auto recording = std::make_unique<RecordingSocket>();
        // The address has to be taken before the move below, which leaves `recording` empty.
        socket = recording.get();
        iface = new E131Interface("sacn", std::move(settings), std::move(recording));
        ASSERT_TRUE(iface->valid()) << iface->error();
        // The same interface object is assigned once for each universe, so one sender and one
        // socket serve them all.
        for (unsigned int universe : universes)
            patch.assignInterface(iface, universe);
        patch.init();
        ASSERT_TRUE(iface->isOpen());
    }
    // A fixed CID keeps the interface from making a random one. With the default offset of 1,
    // patch universe 0 becomes sACN universe 1, the lowest data universe.
    static E131Interface::Settings settings(int offset = 1) {
        E131Interface::Settings s;
        s.ip = "127.0.0.1";
        s.cid = "00010203-0405-0607-0809-0a0b0c0d0e0f";
        s.universeOffset = offset;
        return s;
    }
    // "universe:options" of the data packets, "sync" and "discovery" for the others, since the last call.
    std::vector<std::string> packets() {
        // In an E1.31 data packet the options are the byte at 112 and the universe the two bytes
        // from 113. Option value 64 is the Stream_Terminated bit, so "2:64" is an end packet for
        // sACN universe 2 and "2:0" is ordinary data.
        std::vector<std::string> seen;
        for (const auto &datagram : socket->sent()) {
            const auto &bytes = datagram.bytes;
            // Packets are told apart by length alone. Anything that is neither a full data packet
            // nor a sync packet is listed as "discovery", so a data packet of another length would
            // appear under that name.
            if (bytes.size() == Protocol::E131Sender::dataPacketLength)
                seen.push_back(std::to_string(Testing::field16(bytes, 113)) + ":" + std::to_string(bytes[112]));
            else
                seen.push_back(bytes.size() == Protocol::E131Sender::syncPacketLength ? "sync" : "discovery");
        }
        // Forgetting what was reported lets each call show only the passes since the last one; a
        // bare call to packets() simply discards them.
        socket->clearSent();
        return seen;
    }
};

TEST_F(E131InPatch, PatchUniversesBecomeSacnUniversesByTheOffset) {
    add(settings(), {0, 4});
    patch.update({});
    // With offset 1, patch universes 0 and 4 go out as 1 and 5. The first pass also announces them
    // with a discovery packet after the data.
    EXPECT_EQ(packets(), (std::vector<std::string>{"1:0", "5:0", "discovery"}));
    EXPECT_EQ(iface->sacnUniverses(), (std::vector<std::uint16_t>{1, 5}));
    const auto status = iface->sendStatus();
    EXPECT_TRUE(status.reported);
    // The discovery packet counts as a send like the two data packets.
    EXPECT_EQ(status.sent, 3u);
}

TEST_F(E131InPatch, AUniverseOutsideTheSacnRangeIsReportedOnceAndNotSent) {
    LogCapture log;
    // The offset puts patch universe 0 on 63999, the last valid number, and patch universe 1 on
    // 64000, one too many. The valid one must still be sent.
    add(settings(63999), {0, 1});
    patch.update({});
    patch.update({});
    EXPECT_EQ(log.count(LogLevel::ERROR, "E131Interface \"sacn\": patch universe 1 is sACN universe 64000, "
                                         "outside 1-63999; it is not sent"),
              1u);
    // The second pass follows at once and brings no further discovery packet; discovery is not
    // sent with every pass.
    EXPECT_EQ(packets(), (std::vector<std::string>{"63999:0", "discovery", "63999:0"}));
    const auto status = iface->sendStatus();
    // The status counts the unsent universe in both passes, although the log names it only once.
    // Logging each time would flood the log at the patch's update rate.
    EXPECT_EQ(status.failed, 2u);
    EXPECT_EQ(status.lastError, "patch universe 1 is sACN universe 64000, outside 1-63999");
}

TEST_F(E131InPatch, AUniverseThatLeavesThePatchIsTerminatedAtTheEndOfTheNextPass) {
    add(settings(), {0, 1, 2});
    patch.update({});
    // Drops the packets of the first pass, which had to run so that the three universes were
    // really sent and have something to terminate.
    packets();
    patch.removeInterface(1, "sacn");
    // Moving patch universe 2 to 7 ends sACN universe 3 and starts 8, so a move has to terminate
    // the old number just as a removal does.
    patch.moveInterface("sacn", 2, 7);
    patch.update({});
    // The live universes come first, then three end packets for each universe that left, the
    // number E1.31 asks for because UDP may lose one.
    EXPECT_EQ(packets(), (std::vector<std::string>{"1:0", "8:0", "2:64", "2:64", "2:64", "3:64", "3:64", "3:64"}));
    // Raw data ends a pass too.
    patch.removeInterface(7, "sacn");
    // Only universe 0 gets the raw data, yet sACN universe 8, which left just before, is
    // terminated behind it.
    ASSERT_TRUE(patch.setRawData(0, std::vector<unsigned char>(512, 9)));
    EXPECT_EQ(packets(), (std::vector<std::string>{"1:0", "8:64", "8:64", "8:64"}));
    // An interface left without universes still hears the end of the pass.
    patch.removeInterface(0, "sacn");
    // No data is due any more, so the end packets for sACN universe 1 depend on the patch telling
    // the interface that the pass is over.
    patch.update({});
    EXPECT_EQ(packets(), (std::vector<std::string>{"1:64", "1:64", "1:64"}));
    EXPECT_TRUE(iface->sacnUniverses().empty());
}

TEST_F(E131InPatch, SyncFollowsEveryPassAndClosingTerminatesEveryUniverse) {
    auto s = settings();
    s.sync = 100;
    add(s, {0, 1});
    patch.update({});
    patch.update({});
    // The sync packet has to follow the data of its pass, since receivers hold that data until it
    // arrives. Discovery comes after it, and only in the first of the two passes.
    EXPECT_EQ(packets(), (std::vector<std::string>{"1:0", "2:0", "sync", "discovery", "1:0", "2:0", "sync"}));
    patch.close();
    // Closing sends the end packets at once, without waiting for another pass, and before the
    // socket is closed. No sync packet follows them.
    EXPECT_EQ(packets(), (std::vector<std::string>{"1:64", "1:64", "1:64", "2:64", "2:64", "2:64"}));
    EXPECT_FALSE(socket->isOpen());
}

TEST(E131InterfaceOpen, ASocketThatCannotOpenIsReportedAndNothingIsSent) {
    // Only bind is refused; the rest still records. The fixed error text makes the logged reason
    // independent of the system the test runs on.
    struct Refusing : RecordingSocket {
        bool bind(const Platform::SocketAddress &) override { return false; }
        std::string lastErrorText() const override { return "Cannot assign requested address"; }
    };
    LogCapture log;
    E131Interface::Settings s;
    s.ip = "10.9.9.9";
    E131Interface iface("sacn", s, std::make_unique<Refusing>());
    // There is no patch here, so the test itself makes the calls a pass would: init, then sendDMX
    // for a universe, then endPass.
    iface.init();
    EXPECT_FALSE(iface.isOpen());
    EXPECT_TRUE(
        log.contains(LogLevel::ERROR, "E131Interface \"sacn\": cannot bind 10.9.9.9: Cannot assign requested address"));
    unsigned char slots[512] = {};
    iface.sendDMX(slots, 0);
    iface.endPass();
    // Data offered to an interface that never opened counts neither as sent nor as failed: the
    // status stays unreported.
    EXPECT_FALSE(iface.sendStatus().reported);
}

} // namespace
} // namespace Corvantis
