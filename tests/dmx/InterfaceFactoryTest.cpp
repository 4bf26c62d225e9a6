/*
 * Checks how a patch turns the entries of its "interfaces" object into interface objects through
 * readers registered by type name. A small interface type and its reader stand in for one that a
 * program adds itself; patches are parsed from JSON, and the interfaces made, the log and the
 * written JSON are compared. The table of readers is shared by the whole process, so a test that
 * changes it does so through a guard that puts the former reader back. A reader has to be
 * registered before the patch is constructed, because entries are read at that point.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmx/DMXPatch.h"
#include "dmx/InterfaceFactory.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// An interface type of a program's own: it keeps the member "port" of its object.
class PluginInterface : public DMXInterface {
public:
    PluginInterface(std::string id, int port) : port(port) { setInterfaceId(std::move(id)); }
    void init() override {}
    void sendDMX(unsigned char *, unsigned int) override {}
    void closeInt() override {}
    void reset() override {}
    // The node is named after the interface's id, the key under which it appears in the patch's
    // "interfaces" object. Writing "type" lets a later load find the same reader again.
    JSONNode toJSON() override {
        JSONNode node = JSONNode::object(getInterfaceId());
        node.push_back(JSONNode::string("type", getInterfaceType()));
        node.push_back(JSONNode::number("port", port));
        return node;
    }
    std::string getInterfaceType() override { return "PluginInterface"; }
    int port;
};

// A reader can decline in two ways: null leaves the entry out without a word, an exception leaves
// it out and has its text logged.
std::unique_ptr<DMXInterface> readPlugin(const std::string &id, const JSONNode &node) {
    // The result is empty if "port" is missing; otherwise its elements follow the order of the
    // names asked for, so m[0] is the port.
    auto m = InterfaceFactory::members(node, {"port"});
    if (m.empty())
        return nullptr;
    if (m[0]->asInt() < 0)
        throw std::invalid_argument("PluginInterface " + id + ": negative port");
    return std::make_unique<PluginInterface>(id, m[0]->asInt32());
}

// Registers a reader for one test, then gives the type back the reader it had.
struct Registered {
    // Here add returns the reader it displaces. `this->type` is needed because the parameter has
    // already been moved from, and it works only because `type` is declared before `before` and is
    // therefore initialised first.
    Registered(std::string type, InterfaceFactory::Reader reader)
        : type(std::move(type)), before(InterfaceFactory::add(this->type, std::move(reader))) {}
    // If the type had no reader before, `before` is empty and this call removes the type again.
    ~Registered() { InterfaceFactory::add(type, before); }
    std::string type;
    InterfaceFactory::Reader before;
};

DMXPatch load(const std::string &interfaces, const std::string &universes) {
    return DMXPatch(JSONNode::parse(R"({"type": "DMXPatch", "interfaces": {)" + interfaces + R"(}, "universes": {)" +
                                    universes + R"(}, "devicePatch": {}})"));
}

} // namespace

TEST(InterfaceFactory, TheLoaderMakesRegisteredTypesAndWritesThemBack) {
    LogCapture log;
    Registered plugin("PluginInterface", readPlugin);
    EXPECT_TRUE(InterfaceFactory::has("PluginInterface"));
    DMXPatch patch = load(R"("a": {"type": "PluginInterface", "port": 7}, "b": {"type": "PluginInterface"},
                            "c": {"type": "PluginInterface", "port": -1}, "d": {"type": "PluginInterface", "port": 9})",
                          R"("a": 0, "b": 1, "c": 2, "d": 3)");
    // "b" lacks its member (left out in silence), "c" throws (logged, left out); the others are made.
    EXPECT_EQ(patch.getInterfaceIDs(), (std::vector<std::string>{"a", "d"}));
    // The whole log is compared, which proves the silence about "b" itself: its only trace is the
    // later universe assignment that finds no such interface. "c" leaves two lines, the reader's
    // exception and the failed assignment.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"PluginInterface c: negative port",
                                        "Can't add universe 1 to interface b because interface does not exist.",
                                        "Can't add universe 2 to interface c because interface does not exist."}));
    EXPECT_EQ(log.lines().at(0).level, LogLevel::ERROR);
    EXPECT_EQ(patch.toJSON().find("interfaces")->writeCompact(),
              R"({"a":{"type":"PluginInterface","port":7},"d":{"type":"PluginInterface","port":9}})");
}

TEST(InterfaceFactory, ARegistrationReplacesOrRemovesAType) {
    const std::string kinet =
        R"("k": {"type": "KiNetInterface", "host": "127.0.0.1", "port": 6038, "protocolType": 0})";
    LogCapture log;
    // Each call loads a new patch, so the answer reflects the reader registered at that moment.
    auto typeOfK = [&] {
        DMXPatch patch = load(kinet, R"("k": 0)");
        DMXInterface *k = patch.getInterface("k");
        return k ? k->getInterfaceType() : std::string("none");
    };
    EXPECT_EQ(typeOfK(), "KiNetInterface");
    {
        // The inner block ends the guard's life before the next check, which then sees the
        // built-in reader restored.
        Registered replaced("KiNetInterface", [](const std::string &id, const JSONNode &) {
            return std::make_unique<PluginInterface>(id, 1);
        });
        EXPECT_EQ(typeOfK(), "PluginInterface");
    }
    EXPECT_EQ(typeOfK(), "KiNetInterface");
    {
        // Registering a null reader removes the type; an entry of that type is then skipped with a
        // warning, and the patch still loads.
        Registered removed("KiNetInterface", nullptr);
        EXPECT_FALSE(InterfaceFactory::has("KiNetInterface"));
        EXPECT_EQ(typeOfK(), "none");
        EXPECT_TRUE(log.contains(LogLevel::WARN, "Unsupported Interface Type KiNetInterface in "));
    }
    EXPECT_TRUE(InterfaceFactory::has("KiNetInterface"));
}

TEST(InterfaceFactory, EveryInterfaceTypeOfTheLibraryIsRegistered) {
    // OLAInterface too when built without OLA: its reader logs why the entry is left out.
    for (const char *type : {"ArtNetInterface", "DMXPro2Interface", "E131Interface", "KiNetInterface", "OLAInterface"})
        EXPECT_TRUE(InterfaceFactory::has(type)) << type;
}
