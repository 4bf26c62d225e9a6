/*
 * Checks a DMX patch in four areas: the interfaces assigned to its universes, the raw bytes of
 * those universes, the device patches and maps that place values on slots, and the JSON it is
 * built from and writes. Fake interfaces record what is done to them in a journal shared with the
 * fixture, and tests compare that record as a whole, so order counts as well as content. Since
 * both setRawData and update send, tests drop the entries of their set-up before the step they
 * check. The update tests run a pass over small devices and compare complete 512-byte universes.
 * The loader tests compare log messages, the resulting state and the JSON written back.
 */
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "dmx/ArtNetInterface.h"
#include "dmx/DMXPatch.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

typedef std::vector<unsigned char> Bytes;

// What the fake interfaces of one test did, in order.
struct Journal {
    // An entry is a verb and an interface id, and a send adds the universe, as in "send a 1".
    std::vector<std::string> events;
    // Holds one buffer for each send entry, in the same order. take() leaves this list alone, so a
    // test that compares it has to clear it separately.
    std::vector<Bytes> sent;
    // Returns the entries so far and leaves the list empty, so the next call shows only what
    // happened in between.
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

// Shares ownership of the journal because its destructor still writes there: the entry for a
// deletion has to outlive the object that made it.
class FakeInterface : public DMXInterface {
public:
    FakeInterface(std::string id, std::shared_ptr<Journal> journal, std::function<void()> onInit = {})
        : journal_(std::move(journal)), onInit_(std::move(onInit)) {
        setInterfaceId(std::move(id));
    }
    // This body runs before the base class is destroyed, so the id can still be read for the
    // entry.
    ~FakeInterface() override { journal_->events.push_back("delete " + getInterfaceId()); }

    void init() override {
        // Recorded before the hook runs, so an interface whose hook throws still leaves its "init"
        // entry.
        journal_->events.push_back("init " + getInterfaceId());
        // The hook is optional, and calling an empty std::function would throw
        // std::bad_function_call, which would look like a failed init.
        if (onInit_)
            onInit_();
    }
    void sendDMX(unsigned char *data, unsigned int universe) override {
        journal_->events.push_back("send " + getInterfaceId() + " " + std::to_string(universe));
        // Copies the bytes at the moment of the send, so later writes to the universe don't change
        // what was recorded. The pointer must have 512 readable bytes behind it.
        journal_->sent.emplace_back(data, data + 512);
    }
    void closeInt() override { journal_->events.push_back("close " + getInterfaceId()); }
    void reset() override {}
    JSONNode toJSON() override {
        // The node is named after the interface id, which becomes its key under "interfaces" when
        // the patch is written.
        JSONNode node = JSONNode::object(getInterfaceId());
        node.push_back(JSONNode::string("type", getInterfaceType()));
        return node;
    }
    std::string getInterfaceType() override { return "FakeInterface"; }

private:
    std::shared_ptr<Journal> journal_;
    std::function<void()> onInit_;
};

struct PatchFixture : ::testing::Test {
    // Declared before the patch, so it is constructed first and destroyed last; the fakes also
    // hold shares of it for the entries they write while the patch is torn down.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    DMXPatch patch;

    // Returns a bare pointer that the patch owns once it accepts it. Where a test expects a
    // refusal, it wraps the result in a unique_ptr, because the object then stays with the test.
    FakeInterface *fake(const std::string &id, std::function<void()> onInit = {}) {
        return new FakeInterface(id, journal, std::move(onInit));
    }
    static Bytes zeros() { return Bytes(512, 0); }
    static Bytes filled(unsigned char value) { return Bytes(512, value); }
};

} // namespace

// ---- interfaces and universes ----------------------------------------------------------------

using DMXPatchInterfaces = PatchFixture;

TEST_F(DMXPatchInterfaces, AssigningGrowsTheUniversesAndHoldsTheInterface) {
    FakeInterface *art = fake("art");
    patch.assignInterface(art, 2);
    // Universes are numbered from 0, so assigning number 2 creates 0, 1 and 2, a count of 3.
    ASSERT_EQ(patch.getNumUniverses(), 3u);
    for (unsigned int u = 0; u < 3; ++u)
        EXPECT_EQ(patch.getUniverseData(u), zeros());
    EXPECT_EQ(patch.getInterface("art"), art);
    patch.assignInterface(art, 2);
    patch.assignInterface("art", 0);
    // The repeated assignment to 2 adds no second entry. A multimap keeps equal keys in insertion
    // order and compares them in that order, so {"art", 2} has to come before {"art", 0}.
    EXPECT_EQ(patch.getInterfaceInfo(), (std::multimap<std::string, unsigned int>{{"art", 2}, {"art", 0}}));
    EXPECT_EQ(patch.getNumUniverses(), 3u);

    // Growing keeps what the existing universes hold.
    patch.setRawData(1, filled(9));
    patch.assignInterface("art", 4);
    EXPECT_EQ(patch.getUniverseData(1), filled(9));
    EXPECT_EQ(patch.getUniverseData(4), zeros());
}

TEST_F(DMXPatchInterfaces, KeepTheFirstInterfaceOfAnId) {
    LogCapture log;
    FakeInterface *first = fake("a");
    // Adding hands over the interface without assigning it to a universe, so no assignment exists
    // yet.
    EXPECT_TRUE(patch.addInterface(first));
    // The id is taken, so the patch refuses this object and the test remains its owner. If the
    // patch kept it as well, it would be deleted twice.
    std::unique_ptr<FakeInterface> second(fake("a"));
    EXPECT_FALSE(patch.addInterface(second.get()));
    patch.assignInterface(second.get(), 1); // assigns the held one
    EXPECT_EQ(patch.getInterface("a"), first);
    EXPECT_EQ(patch.getInterfaceIDs(), std::vector<std::string>{"a"});
    EXPECT_EQ(patch.getInterfaceInfo(), (std::multimap<std::string, unsigned int>{{"a", 1}}));

    patch.assignInterface("missing", 0);
    // Assigning by an id that is not held only logs: the earlier assignment calls with a known id
    // gave no message, so this is the single one.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"No interface with id missing found in DMXPatch object."});
    EXPECT_FALSE(patch.addInterface(nullptr));
}

TEST_F(DMXPatchInterfaces, RefuseUniversesBeyondTheHighestNumber) {
    LogCapture log;
    // An assignment out of range must leave the interface with the caller, so the test owns it
    // here.
    std::unique_ptr<FakeInterface> art(fake("art"));
    patch.assignInterface(art.get(), 65536);
    // The largest 32-bit unsigned value: one more, as a universe count would need, wraps to 0, so
    // the range has to be checked on the number itself.
    patch.assignInterface(art.get(), 4294967295u);
    EXPECT_EQ(patch.getInterface("art"), nullptr); // not taken
    EXPECT_EQ(patch.getNumUniverses(), 0u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "Universe 65536 is out of range (0-65535)."), 1u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "Universe 4294967295 is out of range (0-65535)."), 1u);
}

TEST_F(DMXPatchInterfaces, SendEveryAssignmentByIdThenInsertionOrder) {
    patch.assignInterface(fake("b"), 0);
    patch.assignInterface(fake("a"), 1);
    patch.assignInterface("a", 0);
    patch.setRawData(1, filled(7));
    // The assignments are in place and setRawData has just sent them all, so both records are
    // emptied to leave only the pass below.
    journal->take();
    journal->sent.clear();
    patch.update({});
    // "b" was assigned first but "a" goes first, because ids are sorted; within "a", universe 1
    // precedes 0 because it was assigned earlier. A pass without devices still sends every
    // assignment.
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"send a 1", "send a 0", "send b 0"}));
    EXPECT_EQ(journal->sent, (std::vector<Bytes>{filled(7), zeros(), zeros()}));
}

TEST_F(DMXPatchInterfaces, RemoveAssignmentsOfAUniverse) {
    struct Case {
        const char *what;
        unsigned int universe;
        std::string id;
        std::multimap<std::string, unsigned int> left;
    };
    // Each case starts from "a" on 0 and 1 and "b" on 1 and 2. For example, removing all of
    // universe 1 leaves "a" on 0 and "b" on 2, while removing only "a" there keeps "b" on 1.
    const std::vector<Case> cases = {
        {"every interface", 1, "", {{"a", 0}, {"b", 2}}},
        {"one interface", 1, "a", {{"a", 0}, {"b", 1}, {"b", 2}}},
        {"another universe", 3, "", {{"a", 0}, {"a", 1}, {"b", 1}, {"b", 2}}},
        {"an unknown id", 1, "c", {{"a", 0}, {"a", 1}, {"b", 1}, {"b", 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new patch for each case, since the removal changes the assignments the next case would
        // start from.
        DMXPatch local;
        local.assignInterface(fake("a"), 0);
        local.assignInterface("a", 1);
        local.assignInterface(fake("b"), 1);
        local.assignInterface("b", 2);
        // An empty id in the table selects the overload that clears the whole universe; otherwise
        // only the named interface loses its assignment there.
        if (c.id.empty())
            local.removeInterface(c.universe);
        else
            local.removeInterface(c.universe, c.id);
        EXPECT_EQ(local.getInterfaceInfo(), c.left);
        // Removing assignments does not remove interfaces: both ids are still held in each case.
        EXPECT_EQ(local.getInterfaceIDs(), (std::vector<std::string>{"a", "b"}));
    }
}

TEST_F(DMXPatchInterfaces, MoveAnAssignmentGrowingTheUniverses) {
    patch.assignInterface(fake("a"), 0);
    patch.assignInterface("a", 1);
    patch.moveInterface("a", 0, 3);
    EXPECT_EQ(patch.getNumUniverses(), 4u);
    EXPECT_EQ(patch.getUniverseData(3), zeros());
    // The moved entry is taken out and added at the end, so "a" now reads 1, 3 rather than 3, 1.
    EXPECT_EQ(patch.getInterfaceInfo(), (std::multimap<std::string, unsigned int>{{"a", 1}, {"a", 3}}));
    patch.moveInterface("a", 1, 3); // not doubled
    EXPECT_EQ(patch.getInterfaceInfo(), (std::multimap<std::string, unsigned int>{{"a", 3}}));
    patch.moveInterface("a", 9, 2); // nothing to remove: added in any case
    EXPECT_EQ(patch.getInterfaceInfo(), (std::multimap<std::string, unsigned int>{{"a", 3}, {"a", 2}}));

    // An assignment of an interface the patch does not hold is kept but never sent.
    patch.moveInterface("ghost", 0, 5);
    // Growth does not depend on the interface being held: moving the unknown id to universe 5
    // still makes universes 0 to 5.
    EXPECT_EQ(patch.getNumUniverses(), 6u);
    journal->take();
    patch.update({});
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"send a 3", "send a 2"}));
}

TEST_F(DMXPatchInterfaces, DeleteAnInterfaceWithItsAssignmentsButNotTheBuffers) {
    patch.assignInterface(fake("a"), 0);
    patch.assignInterface("a", 1);
    patch.assignInterface(fake("b"), 1);
    journal->take();
    patch.deleteInterface("a");
    // The interface is closed before it is deleted, and "b" is not touched. Reversing these two
    // would call a function on a destroyed object.
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"close a", "delete a"}));
    EXPECT_EQ(patch.getInterface("a"), nullptr);
    EXPECT_EQ(patch.getInterfaceInfo(), (std::multimap<std::string, unsigned int>{{"b", 1}}));
    // Universe buffers do not shrink with the assignments, so data of a universe that lost an
    // interface is still there.
    EXPECT_EQ(patch.getNumUniverses(), 2u);
    patch.deleteInterface("a");
    // The id is gone, so a second deletion finds nothing and neither closes nor deletes again.
    EXPECT_TRUE(journal->take().empty());
}

TEST_F(DMXPatchInterfaces, InitCatchesErrorsAndGoesOn) {
    LogCapture log;
    patch.assignInterface(fake("a", [] { throw std::runtime_error("No DMX USB PRO interfaces found."); }), 0);
    // An int is not a std::exception, so it carries no text to log; this is the case that gives
    // "Unknown exception".
    patch.assignInterface(fake("b", [] { throw 42; }), 0);
    patch.assignInterface(fake("c"), 0);
    patch.init();
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"init a", "init b", "init c"}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"No DMX USB PRO interfaces found.", "Unknown exception"}));
    EXPECT_EQ(log.lines().at(0).level, LogLevel::ERROR);
    patch.close();
    // Interfaces whose init threw are still held, so closing the patch reaches them too.
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"close a", "close b", "close c"}));
}

TEST_F(DMXPatchInterfaces, DestructionClosesAndDeletesEveryInterface) {
    {
        DMXPatch local;
        local.assignInterface(fake("b"), 0);
        // Held but never assigned: destruction has to go through the interfaces themselves, not
        // through the universe assignments, or this one would be missed.
        local.addInterface(fake("a"));
        local.patchDevice("d", new DMXDevicePatch("m", 0, 0));
    }
    // Each interface is closed and deleted before the next is started, in order of id and not of
    // insertion.
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"close a", "delete a", "close b", "delete b"}));
}

// ---- raw data and dumps ----------------------------------------------------------------------

TEST_F(DMXPatchInterfaces, SetRawDataTakesExactlyOneUniverseThatExists) {
    LogCapture log;
    patch.assignInterface(fake("a"), 0);
    patch.assignInterface(fake("b"), 1);
    journal->take();
    // One byte short and one byte long: the length has to match 512 exactly, with no padding or
    // cutting.
    EXPECT_FALSE(patch.setRawData(0, Bytes(511, 1)));
    EXPECT_FALSE(patch.setRawData(0, Bytes(513, 1)));
    // Universes 0 and 1 exist, so 2 is the first number past the end. setRawData reports this and
    // does not grow the patch as an assignment does.
    EXPECT_FALSE(patch.setRawData(2, filled(1)));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Set raw DMX data failure: buffer is not 512 bytes long.",
                                                        "Set raw DMX data failure: buffer is not 512 bytes long.",
                                                        "Set raw DMX data failure: universe 2 does not exist."}));
    // A refused call neither sends nor writes, so the interfaces see nothing and universe 0 keeps
    // its zeros.
    EXPECT_TRUE(journal->take().empty());
    EXPECT_EQ(patch.getUniverseData(0), zeros());

    Bytes data = zeros();
    // Marks the first and last slots, so a copy that is shifted or cut at either end would show.
    data[0] = 1;
    data[511] = 255;
    EXPECT_TRUE(patch.setRawData(1, data));
    EXPECT_EQ(patch.getUniverseData(1), data);
    // Only universe 1 was written, yet the send covers every assignment, universe 0 included.
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"send a 0", "send b 1"}));
    EXPECT_EQ(journal->sent.back(), data);
}

TEST_F(DMXPatchInterfaces, DumpUniversesToStandardOutput) {
    LogCapture log;
    patch.assignInterface(fake("a"), 1);
    Bytes data = zeros();
    data[2] = 200;
    patch.setRawData(1, data);

    // The dump is a title, then one "slot:value" line for each of the 512 slots, then an empty
    // line. Values are printed as numbers, so slot 2 gives "2:200" and not a character.
    std::string expected = "Universe 1\n";
    for (int i = 0; i < 512; ++i)
        expected += std::to_string(i) + ":" + std::to_string(data[i]) + "\n";
    expected += "\n";

    ::testing::internal::CaptureStdout();
    patch.dumpUniverse(1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);

    ::testing::internal::CaptureStdout();
    patch.dumpUniverse(2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The failure goes to the log and not to standard output, which stays empty.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Can't dump universe 2: it does not exist."});

    ::testing::internal::CaptureStdout();
    patch.dumpUniverses();
    const std::string all = ::testing::internal::GetCapturedStdout();
    // rfind with a start position of 0 can only match at the beginning, so this is a test for a
    // prefix. Universe 0 exists because assigning universe 1 created it.
    EXPECT_EQ(all.rfind("Universe 0\n0:0\n", 0), 0u);
    EXPECT_EQ(all.substr(all.size() - expected.size()), expected);
}

// ---- device patches and maps -----------------------------------------------------------------

using DMXPatchDevices = PatchFixture;

TEST_F(DMXPatchDevices, PatchingReplacesTheEarlierDevicePatch) {
    LogCapture log;
    Device device("spot", 1, "par");
    auto *first = new DMXDevicePatch("m", 0, 0);
    // Patching by device uses only its id here: the entry is then found under "spot", the same as
    // when patched by name.
    patch.patchDevice(&device, first);
    EXPECT_EQ(patch.getDevicePatch("spot"), first);
    // Replacing deletes the earlier device patch, so the case where old and new are one object has
    // to be recognised, or the next line would read freed memory.
    patch.patchDevice(&device, first); // the same object again stays alive
    EXPECT_EQ(patch.getDevicePatch("spot")->getDMXMapKey(), "m");
    auto *second = new DMXDevicePatch("n", 4, 1);
    patch.patchDevice("spot", second); // the first is deleted
    EXPECT_EQ(patch.getDevicePatch("spot"), second);

    // A null device patch is refused with a message and does not count as a removal: "spot" keeps
    // its second one.
    patch.patchDevice("spot", nullptr);
    // Lives on the stack, so it may only be passed to a call that refuses it; a patch that took it
    // would later delete it.
    DMXDevicePatch refused("x", 0, 0);
    // A bare nullptr converts to a pointer more directly than to a string, so the overload taking
    // a device is called.
    patch.patchDevice(nullptr, &refused); // not taken
    EXPECT_EQ(patch.getDevicePatch("spot"), second);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Can't patch device spot with a null device patch.",
                                                        "Can't patch a null device."}));
    patch.deleteDevice("spot");
    EXPECT_EQ(patch.getDevicePatch("spot"), nullptr);
    // Deleting an id that has no device patch does nothing.
    patch.deleteDevice("spot");
}

// A device patch held under two ids, or by two patches, would be deleted twice.
TEST_F(DMXPatchDevices, ADevicePatchIsHeldUnderOneIdOfOnePatch) {
    LogCapture log;
    auto *held = new DMXDevicePatch("m", 0, 0);
    patch.patchDevice("a", held);
    patch.patchDevice("b", held);
    DMXPatch other;
    other.patchDevice("a", held);
    EXPECT_EQ(patch.getDevicePatch("a"), held);
    // A refused call leaves no entry behind, so "b" is simply unpatched and not bound to a shared
    // or empty patch.
    EXPECT_EQ(patch.getDevicePatch("b"), nullptr);
    EXPECT_EQ(other.getDevicePatch("a"), nullptr);
    // The two refusals differ in their message: within one patch the holder's id can be named,
    // while for another patch only the fact that it is held is reported.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Can't patch device b with a device patch that device a holds.",
                                        "Can't patch device a with a device patch that another patch holds."}));
    patch.patchDevice("a", held); // the same object again stays
    EXPECT_EQ(patch.getDevicePatch("a"), held);
}

TEST_F(DMXPatchDevices, SizeOfADeviceMapIsTheSumOfItsWidths) {
    patch.addDeviceMap("wash", {{"color", patchData(0, COLOR_RGBW)},
                                {"intensity", patchData(4, FLOAT_TO_SINGLE)},
                                {"strobe", patchData(5, FLOAT_TO_SINGLE)}});
    // Four bytes for RGBW and one for each single value: 4 + 1 + 1 = 6. The start addresses play
    // no part in the sum.
    EXPECT_EQ(patch.sizeOfDeviceMap("wash"), 6);
    // An unknown map gives -1, which keeps it apart from a map that exists but is empty and gives
    // 0.
    EXPECT_EQ(patch.sizeOfDeviceMap("missing"), -1);
    // Not a valid conversion, so it adds no width even though its entry is in the map.
    patch.addParameter("wash", "bad", 9, static_cast<conversionType>(14));
    patch.addParameter("wash", "intensity", 4, FLOAT_TO_FINE);
    // The intensity entry was replaced, not added again, and now takes two bytes: 4 + 2 + 1 + 0 =
    // 7.
    EXPECT_EQ(patch.sizeOfDeviceMap("wash"), 7);
    // No map named "spot" exists yet; adding a parameter creates it.
    patch.addParameter("spot", "pan", 0, ORI_TO_FINE);
    EXPECT_EQ(patch.sizeOfDeviceMap("spot"), 2);
    // Replaces the whole map instead of merging, so "pan" disappears and the size drops from 2 to
    // 0.
    patch.addDeviceMap("spot", {});
    EXPECT_EQ(patch.sizeOfDeviceMap("spot"), 0);
}

// ---- update ----------------------------------------------------------------------------------

namespace {

// A device with "intensity" and a BASIC_RGB "color".
std::unique_ptr<Device> parDevice(const std::string &id, float intensity, double red, double green, double blue) {
    auto device = std::make_unique<Device>(id, 1, "par");
    device->addFloatParam("intensity", intensity, 0);
    device->addColorParam("color", BASIC_RGB);
    device->getColor()->setRGBRaw(red, green, blue);
    return device;
}

// Builds an expected universe from slot and value pairs, with zero in the other slots. Slots must
// be below 512, since the index is not checked.
Bytes withBytes(const std::vector<std::pair<std::size_t, unsigned char>> &bytes) {
    Bytes data(512, 0);
    for (const auto &byte : bytes)
        data[byte.first] = byte.second;
    return data;
}

} // namespace

// One interface sends both universes, so a pass leaves exactly two send entries, universe 0 before
// universe 1. The "par" map takes four slots counted from a device patch's base address.
struct DMXPatchUpdate : PatchFixture {
    void SetUp() override {
        patch.assignInterface(fake("out"), 0);
        patch.assignInterface("out", 1);
        // "par": colour at 0..2, intensity at 3.
        patch.addParameter("par", "color", 0, COLOR_RGB);
        patch.addParameter("par", "intensity", 3, FLOAT_TO_SINGLE);
    }
    void clear() {
        patch.setRawData(0, zeros());
        patch.setRawData(1, zeros());
        // The journal is emptied last because the two setRawData calls above send as well.
        journal->take();
        journal->sent.clear();
    }
};

TEST_F(DMXPatchUpdate, WritesEveryPatchedDeviceThenSends) {
    LogCapture log;
    auto a = parDevice("a", 1.0f, 1, 0.5, 0);
    auto b = parDevice("b", 0.5f, 0, 0, 1);
    auto unpatched = parDevice("c", 1.0f, 1, 1, 1);
    auto elsewhere = parDevice("d", 1.0f, 1, 1, 1);
    patch.patchDevice("a", new DMXDevicePatch("par", 10, 0));
    patch.patchDevice("b", new DMXDevicePatch("par", 0, 1));
    patch.patchDevice("d", new DMXDevicePatch("par", 0, 7)); // a universe the patch does not have
    clear();
    // Passes four devices, two of which should write nothing: "c" has no device patch, and "d"
    // points to universe 7 where only 0 and 1 exist.
    patch.update({a.get(), b.get(), unpatched.get(), elsewhere.get()});
    // Base 10 puts red, green and blue at 10 to 12 and intensity at 13. Green 0.5 becomes 127, as
    // 0.5 * 255 = 127.5 loses its fraction.
    EXPECT_EQ(patch.getUniverseData(0), withBytes({{10, 255}, {11, 127}, {12, 0}, {13, 255}}));
    EXPECT_EQ(patch.getUniverseData(1), withBytes({{2, 255}, {3, 127}}));
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"send out 0", "send out 1"}));
    // The sent buffers equal the final universes, which shows that the sends come after all
    // devices are written and not in between.
    EXPECT_EQ(journal->sent, (std::vector<Bytes>{patch.getUniverseData(0), patch.getUniverseData(1)}));
    // Skipping an unpatched device or one on a missing universe is normal operation and leaves no
    // message.
    EXPECT_TRUE(log.empty());
}

TEST_F(DMXPatchUpdate, SkipsAFailingDeviceAndGoesOn) {
    LogCapture log;
    auto edge = parDevice("edge", 1.0f, 1, 1, 1);
    auto invalid = parDevice("invalid", 1.0f, 1, 1, 1);
    auto fine = parDevice("fine", 1.0f, 0, 1, 0);
    // With base 510, red and green land on 510 and 511, while blue at 512 and intensity at 513 are
    // past the end. Those two are dropped without a message and the first two are still written.
    patch.patchDevice("edge", new DMXDevicePatch("par", 510, 0));
    patch.addParameter("broken", "intensity", 0, static_cast<conversionType>(14));
    patch.patchDevice("invalid", new DMXDevicePatch("broken", 0, 1));
    patch.patchDevice("fine", new DMXDevicePatch("par", 100, 0));
    clear();
    patch.setRawData(1, filled(3));
    journal->take();
    // Runs twice to show that the invalid device is reported on each pass, not just the first, and
    // that it does not stop the other devices on either.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        log.clear();
        patch.update({edge.get(), invalid.get(), fine.get()});
        EXPECT_EQ(patch.getUniverseData(0),
                  withBytes({{510, 255}, {511, 255}, {100, 0}, {101, 255}, {102, 0}, {103, 255}}));
        EXPECT_EQ(patch.getUniverseData(1), filled(3)); // never cleared between passes
        EXPECT_EQ(journal->take(), (std::vector<std::string>{"send out 0", "send out 1"}));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"Device \"invalid\" has invalid conversion type specified (14)"});
    }
}

TEST_F(DMXPatchUpdate, SeesEveryChangeBetweenPasses) {
    struct Change {
        const char *what;
        // Takes the owning pointer by reference, so that a change can replace the device object
        // itself and not just alter it.
        std::function<void(DMXPatch &, std::unique_ptr<Device> &)> apply;
        Bytes expected; // universe 0 after the change
        // Only what the second pass logs, because the capture starts after the change has been
        // applied.
        std::vector<std::string> messages;
    };
    // Each change starts from red 1 and intensity 1, which is 255 at slots 0 and 3. The expected
    // bytes follow from that: a weight of 0.5 turns the red 255 into 127, and deleting the red
    // channel leaves slot 0 at zero while intensity still writes slot 3.
    const std::vector<Change> changes = {
        {"a new value",
         [](DMXPatch &, std::unique_ptr<Device> &d) { d->setIntensity(0.0f); },
         withBytes({{0, 255}}),
         {}},
        {"a replaced parameter",
         [](DMXPatch &, std::unique_ptr<Device> &d) { d->setParam("intensity", new CorvantisFloat(0.5f)); },
         withBytes({{0, 255}, {3, 127}}),
         {}},
        {"a deleted parameter",
         [](DMXPatch &, std::unique_ptr<Device> &d) { d->deleteParameter("intensity"); },
         withBytes({{0, 255}}),
         {"Device does not have a parameter named intensity\n"}},
        {"a colour channel removed",
         [](DMXPatch &, std::unique_ptr<Device> &d) { d->getColor()->deleteColorChannel("Red"); },
         withBytes({{3, 255}}),
         {}},
        {"a colour weight",
         [](DMXPatch &, std::unique_ptr<Device> &d) { d->setColorWeight("color", 0.5); },
         withBytes({{0, 127}, {3, 255}}),
         {}},
        {"a moved map entry",
         [](DMXPatch &p, std::unique_ptr<Device> &) { p.addParameter("par", "intensity", 5, FLOAT_TO_SINGLE); },
         withBytes({{0, 255}, {5, 255}}),
         {}},
        {"a replaced map",
         [](DMXPatch &p, std::unique_ptr<Device> &) {
             // The new map has no colour, so slot 0 stays zero, and the two-byte intensity of 1.0
             // fills slots 1 and 2 with 255.
             p.addDeviceMap("par", {{"intensity", patchData(1, FLOAT_TO_FINE)}});
         },
         withBytes({{1, 255}, {2, 255}}),
         {}},
        {"a moved device patch",
         [](DMXPatch &p, std::unique_ptr<Device> &) { p.getDevicePatch("d")->setBaseAddress(20); },
         withBytes({{20, 255}, {23, 255}}),
         {}},
        {"another universe",
         [](DMXPatch &p, std::unique_ptr<Device> &) { p.getDevicePatch("d")->setUniverse(1); },
         zeros(),
         {}},
        {"a replaced device patch",
         [](DMXPatch &p, std::unique_ptr<Device> &) { p.patchDevice("d", new DMXDevicePatch("par", 8, 0)); },
         withBytes({{8, 255}, {11, 255}}),
         {}},
        {"an unpatched device", [](DMXPatch &p, std::unique_ptr<Device> &) { p.deleteDevice("d"); }, zeros(), {}},
        {"a new device object with the same id",
         [](DMXPatch &, std::unique_ptr<Device> &d) {
             // Frees the old device before making the new one, which allows the address to be
             // reused. A pass that recognised devices by address alone could then write with
             // values taken from the deleted one.
             d.reset(); // the new device may take the old one's address
             d = parDevice("d", 0.0f, 0, 0, 1);
         },
         withBytes({{2, 255}}),
         {}},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        DMXPatch local;
        local.assignInterface(fake("out"), 0);
        local.assignInterface("out", 1);
        local.addParameter("par", "color", 0, COLOR_RGB);
        local.addParameter("par", "intensity", 3, FLOAT_TO_SINGLE);
        local.patchDevice("d", new DMXDevicePatch("par", 0, 0));
        auto device = parDevice("d", 1.0f, 1, 0, 0);
        // The first pass lets the patch take up whatever it keeps between passes, so the change
        // below meets a patch already in use. The assertion after it confirms the starting bytes.
        local.update({device.get()});
        ASSERT_EQ(local.getUniverseData(0), withBytes({{0, 255}, {3, 255}}));
        change.apply(local, device);
        // A pass does not clear slots it no longer writes. Without this, a device patch moved to
        // 20 would leave the old 255 at slots 0 and 3.
        local.setRawData(0, zeros());
        LogCapture log;
        local.update({device.get()});
        EXPECT_EQ(local.getUniverseData(0), change.expected);
        EXPECT_EQ(log.messages(), change.messages);
    }
}

TEST_F(DMXPatchUpdate, SeesAColourChannelCreatedBetweenPasses) {
    patch.addParameter("rgbw", "color", 0, COLOR_RGBW);
    patch.patchDevice("d", new DMXDevicePatch("rgbw", 0, 0));
    auto device = parDevice("d", 1.0f, 0, 0, 0);
    clear();
    patch.update({device.get()});
    // The device has only red, green and blue, so the white slot of the RGBW entry is written as
    // zero and the missing channel is no error.
    EXPECT_EQ(patch.getUniverseData(0), zeros());
    EXPECT_EQ(device->getColor()->getColorParams().size(), 3u); // the pass created no channel
    device->getColor()->addColorChannel("White");
    device->setColorChannel("color", "White", 1.0);
    // No clearing is needed before this pass: the universe is still all zeros, so the 255 at slot
    // 3 can only come from the new channel.
    patch.update({device.get()});
    EXPECT_EQ(patch.getUniverseData(0), withBytes({{3, 255}}));
}

TEST_F(DMXPatchUpdate, FollowsTheDeviceSetAsItChanges) {
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < 4; ++i) {
        devices.push_back(parDevice("d" + std::to_string(i), 1.0f, 0, 0, 0));
        // Bases 0, 4, 8 and 12 match the four slots of "par", so no two devices overlap. All
        // colours are zero, which leaves one lit slot per device, its intensity at 4 * i + 3: 3,
        // 7, 11 and 15.
        patch.patchDevice("d" + std::to_string(i), new DMXDevicePatch("par", 4 * i, 0));
    }
    // The set shrinks, grows back, drops to one device, becomes empty and fills again. The last
    // pass lists 3 before 0, which makes no difference since the set orders by pointer.
    const std::vector<std::vector<int>> passes = {{0, 1, 2, 3}, {1, 3}, {0, 1, 2, 3}, {2}, {}, {3, 0}};
    for (const auto &pass : passes) {
        // A device that leaves the set keeps its last bytes in the universe, so the slots are
        // zeroed before each pass to show only what that pass writes.
        clear();
        std::set<Device *> set;
        std::vector<std::pair<std::size_t, unsigned char>> expected;
        for (int i : pass) {
            set.insert(devices[i].get());
            expected.push_back({static_cast<std::size_t>(4 * i + 3), 255});
        }
        patch.update(set);
        EXPECT_EQ(patch.getUniverseData(0), withBytes(expected));
    }
}

// ---- JSON ------------------------------------------------------------------------------------

TEST_F(DMXPatchInterfaces, WritesItsFiveMembers) {
    // An empty patch still writes all five members, with empty objects in place of missing ones.
    EXPECT_EQ(DMXPatch().toJSON().writeCompact(),
              R"({"type":"DMXPatch","interfaces":{},"universes":{},"deviceMaps":{},"devicePatch":{}})");

    patch.assignInterface(fake("b"), 2);
    patch.assignInterface(fake("a"), 1);
    patch.assignInterface("a", 0);
    patch.addParameter("wash", "intensity", 3, FLOAT_TO_FINE);
    patch.addParameter("wash", "color", 0, COLOR_RGB);
    // This value names no known conversion, so the entry is kept and written with an empty
    // "ctype".
    patch.addParameter("odd", "x", 1, static_cast<conversionType>(15));
    patch.patchDevice("w2", new DMXDevicePatch("wash", 5, 2));
    patch.patchDevice("w1", new DMXDevicePatch("wash", 0, 1));
    // Interfaces, maps, parameters and device patches come out sorted by name, whatever the order
    // they were added in. Under "universes" the key "a" appears twice, once for each assignment,
    // with 1 before 0 because it was assigned first.
    EXPECT_EQ(patch.toJSON().writeCompact(),
              R"({"type":"DMXPatch",)"
              R"("interfaces":{"a":{"type":"FakeInterface"},"b":{"type":"FakeInterface"}},)"
              R"("universes":{"a":1,"a":0,"b":2},)"
              R"("deviceMaps":{"odd":{"x":{"start":1,"ctype":""}},)"
              R"("wash":{"color":{"start":0,"ctype":"COLOR_RGB"},"intensity":{"start":3,"ctype":"FLOAT_TO_FINE"}}},)"
              R"("devicePatch":{"w1":{"mapType":"wash","addr":0,"universe":1},)"
              R"("w2":{"mapType":"wash","addr":5,"universe":2}}})");
}

TEST(DMXPatchLoader, BuildsThePatchAndReportsEveryEntry) {
    LogCapture log;
    // The members stand in a mixed order on purpose of the check: "devicePatch" comes first here,
    // yet its messages come last. The loader goes through interfaces, maps, universes and then
    // device patches, since the later steps refer to the earlier ones.
    JSONNode node = JSONNode::parse(R"({
        "devicePatch": {
            "spot 1": {"mapType": "spot", "addr": 0, "universe": 1},
            "spot 2": {"mapType": "spot", "addr": 12},
            "wash 1": {"mapType": "wash", "addr": 40, "universe": 0}
        },
        "type": "DMXPatch",
        "interfaces": {
            "usb": {"type": "DMXPro2Interface", "proNum": 0, "out1": 0, "out2": 1},
            "kinet": {"type": "KiNetInterface", "host": "127.0.0.1", "port": 6038, "protocolType": 0},
            "art": {"type": "ArtNetInterface", "ip": "127.0.0.1", "broadcast": "127.255.255.255", "verbose": false},
            "unused": {"type": "KiNetInterface", "host": "127.0.0.1", "port": 6038, "protocolType": 1},
            "half": {"type": "ArtNetInterface", "ip": "127.0.0.1"},
            "ola": {"type": "OLAInterface"},
            "odd": {"type": "SerialInterface"},
            "untyped": {"ip": "127.0.0.1"}
        },
        "deviceMaps": {
            "spot": {"intensity": {"start": 0, "ctype": "FLOAT_TO_FINE"}, "pan": {"ctype": "ORI_TO_FINE", "start": 2},
                     "short": {"start": 4}, "color": [5, "COLOR_RGB"], "zoom": {"start": 8, "ctype": "NOPE"}},
            "wash": {}
        },
        "universes": {"art": 0, "kinet": 1, "half": 2, "art": 3, "usb": 1}
    })");
    // The name of the node turns up in the message about the unsupported interface type.
    node.setName("main");
    DMXPatch patch(node);

    // The entry "half" lacks members and gives no message of its own; it shows only when
    // "universes" names it. Either OLA branch contributes exactly one message, so the positions
    // after it are the same in both builds.
    EXPECT_EQ(log.messages(), (std::vector<std::string> {
                  "Added DMX USB Pro Mk 2 Interface", "Added KiNet Interface \"kinet\" with host 127.0.0.1",
                      "Added ArtNet Interface \"art\" with ip 127.0.0.1",
                      "Added KiNet Interface \"unused\" with host 127.0.0.1",
#if CORVANTIS_WITH_OLA
                      "Added OLA Interface \"ola\"",
#else
                                        "CorvantisCore built without OLA support. Skipping interface...",
#endif
                      "Unsupported Interface Type SerialInterface in main",
                      "Device map spot entry short needs a start address and a conversion type. Skipping it.",
                      "Added DMX Map for spot", "Added DMX Map for wash",
                      "Can't add universe 2 to interface half because interface does not exist.",
                      "Patched spot 1 to 1/0 using profile spot",
                      "Device patch of spot 2 needs mapType, addr and universe. Skipping it.",
                      "Patched wash 1 to 0/40 using profile wash"
              }));
    EXPECT_EQ(log.lines().at(9).level, LogLevel::ERROR);
    // "unused" was logged as added but no universe names it, so it is not held afterwards. "ola"
    // is missing here in either build for the same reason.
    EXPECT_EQ(patch.getInterfaceIDs(), (std::vector<std::string>{"art", "kinet", "usb"}));
    EXPECT_EQ(patch.getInterfaceInfo(),
              (std::multimap<std::string, unsigned int>{{"art", 0}, {"art", 3}, {"kinet", 1}, {"usb", 1}}));
    EXPECT_EQ(patch.getNumUniverses(), 4u);
    EXPECT_EQ(patch.getInterface("kinet")->getInterfaceType(), "KiNetInterface");
    // Entries are read by position: "pan" has start 0 and the unknown name "2"; "zoom" falls back
    // to FLOAT_TO_SINGLE too.
    EXPECT_EQ(patch.sizeOfDeviceMap("spot"), 2 + 1 + 3 + 1);
    // An empty map in the file still creates a map, so the size is 0 and not the -1 of an unknown
    // one.
    EXPECT_EQ(patch.sizeOfDeviceMap("wash"), 0);
    ASSERT_NE(patch.getDevicePatch("spot 1"), nullptr);
    EXPECT_EQ(patch.getDevicePatch("spot 1")->getUniverse(), 1u);
    // The entry has no universe, so it is skipped as a whole; universe 0 is not assumed.
    EXPECT_EQ(patch.getDevicePatch("spot 2"), nullptr);
    EXPECT_EQ(patch.getDevicePatch("wash 1")->getBaseAddress(), 40u);

    // Written and read back, the patch is the same.
    const JSONNode written = patch.toJSON();
    log.clear();
    // Compares with the first patch's own output and not with the input text, which still contains
    // the skipped entries and the names that fell back to other conversions.
    EXPECT_EQ(DMXPatch(written).toJSON().write(), written.write());
}

TEST(DMXPatchLoader, WarnsOfMissingAssignmentsAndDevices) {
    LogCapture log;
    DMXPatch patch(JSONNode::parse(R"({"type": "DMXPatch", "interfaces": {
        "kinet": {"type": "KiNetInterface", "host": "127.0.0.1", "port": 6038, "protocolType": 0}}})"));
    // Both "universes" and "devicePatch" are absent, and each absence gives one warning without
    // stopping the load.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Added KiNet Interface \"kinet\" with host 127.0.0.1",
                                        "No interfaces assignments found in rig", "No devices found in rig"}));
    EXPECT_TRUE(patch.getInterfaceIDs().empty()); // an interface no universe names is dropped
    EXPECT_EQ(patch.getNumUniverses(), 0u);
}

TEST(DMXPatchLoader, RefusesUniverseNumbersOutOfRange) {
    LogCapture log;
    // The key "art" is repeated, and each occurrence counts as an assignment of its own. The two
    // bad numbers are reported, and the valid 2 after them is still taken.
    DMXPatch patch(JSONNode::parse(R"({"interfaces": {
        "art": {"type": "ArtNetInterface", "ip": "127.0.0.1", "broadcast": "127.255.255.255", "verbose": 0}},
        "universes": {"art": -1, "art": 70000, "art": 2}, "devicePatch": {}})"));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Universe -1 is out of range (0-65535)."));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Universe 70000 is out of range (0-65535)."));
    EXPECT_EQ(patch.getInterfaceInfo(), (std::multimap<std::string, unsigned int>{{"art", 2}}));
}

TEST(DMXPatchLoader, ArtNetReceiveUnicastIsOptionalAndWrittenBackAsRead) {
    struct Case {
        std::string member; // after "verbose": false in the file
        bool receives;
        std::string written; // what toJSON writes after "verbose":false
        bool warns;
    };
    // A missing member and false both mean no unicast, but only the one that was present is
    // written back. A value that is not a boolean, even the number 1, gives a warning and is then
    // treated as missing.
    const std::vector<Case> cases = {
        {"", false, "", false},
        {R"(, "receiveUnicast": true)", true, R"(,"receiveUnicast":true)", false},
        {R"(, "receiveUnicast": false)", false, R"(,"receiveUnicast":false)", false},
        {R"(, "receiveUnicast": "yes")", false, "", true},
        {R"(, "receiveUnicast": 1)", false, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        LogCapture log;
        DMXPatch patch(JSONNode::parse(R"({"interfaces": {"art": {"type": "ArtNetInterface", "ip": "127.0.0.1", )"
                                       R"("broadcast": "127.255.255.255", "verbose": false)" +
                                       c.member + R"(}}, "universes": {"art": 0}, "devicePatch": {}})"));
        auto *art = dynamic_cast<ArtNetInterface *>(patch.getInterface("art"));
        // Stops the test here if the loader built no interface or one of another type, since the
        // lines below use the pointer.
        ASSERT_NE(art, nullptr);
        EXPECT_EQ(art->receivesUnicast(), c.receives);
        EXPECT_EQ(art->toJSON().writeCompact(),
                  R"({"type":"ArtNetInterface","ip":"127.0.0.1","broadcast":"127.255.255.255","verbose":false)" +
                      c.written + "}");
        EXPECT_EQ(log.count(LogLevel::WARN, "ArtNet Interface \"art\": receiveUnicast is not true or false; the "
                                            "node receives broadcast only"),
                  c.warns ? 1u : 0u);
    }
}

TEST(DMXPatchLoader, ArtNetBroadcastAndSyncChoicesAreOptionalAndWrittenBackAsRead) {
    struct Case {
        std::string members; // after "verbose": false in the file
        bool alwaysBroadcast, sync;
        std::string written; // what toJSON writes after "verbose":false
        std::string warning;
    };
    // The third case gives the members in one order and expects another: they are written as
    // receiveUnicast, alwaysBroadcast, sync, whatever their order in the file. An explicit false
    // is kept, while a value of the wrong type is dropped with its own warning.
    const std::vector<Case> cases = {
        {R"(, "alwaysBroadcast": true)", true, false, R"(,"alwaysBroadcast":true)", ""},
        {R"(, "sync": true)", false, true, R"(,"sync":true)", ""},
        {R"(, "sync": false, "alwaysBroadcast": false, "receiveUnicast": true)", false, false,
         R"(,"receiveUnicast":true,"alwaysBroadcast":false,"sync":false)", ""},
        {R"(, "alwaysBroadcast": "yes")", false, false, "",
         "ArtNet Interface \"art\": alwaysBroadcast is not true or false; ArtDmx goes by unicast to the nodes found"},
        {R"(, "sync": 1)", false, false, "", "ArtNet Interface \"art\": sync is not true or false; no ArtSync is sent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.members);
        LogCapture log;
        DMXPatch patch(JSONNode::parse(R"({"interfaces": {"art": {"type": "ArtNetInterface", "ip": "127.0.0.1", )"
                                       R"("broadcast": "127.255.255.255", "verbose": false)" +
                                       c.members + R"(}}, "universes": {"art": 0}, "devicePatch": {}})"));
        auto *art = dynamic_cast<ArtNetInterface *>(patch.getInterface("art"));
        ASSERT_NE(art, nullptr);
        EXPECT_EQ(art->alwaysBroadcasts(), c.alwaysBroadcast);
        EXPECT_EQ(art->syncs(), c.sync);
        EXPECT_EQ(art->toJSON().writeCompact(),
                  R"({"type":"ArtNetInterface","ip":"127.0.0.1","broadcast":"127.255.255.255","verbose":false)" +
                      c.written + "}");
        EXPECT_EQ(log.count(LogLevel::WARN, c.warning), c.warning.empty() ? 0u : 1u);
    }
}
