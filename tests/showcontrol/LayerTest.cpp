/*
 * Checks that a layer survives the way from JSON into its members and back, and that it looks
 * after the state values it holds. Most tests load a layer through layerNode or from written text,
 * read it through its getters and compare what toJSON gives. The playback pointer is null
 * throughout, so whatever needs a playback, such as finding a cue list by name, stays unresolved
 * here. The last test also hands the layer's state to a timeline, the path by which a starting cue
 * learns the present values.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "showcontrol/CueList.h"
#include "showcontrol/Layer.h"
#include "support/ShowFixtures.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::memberNames;

namespace {

// Gives a parsed document the name it would have as a member of a larger one. The layer falls back
// on this name when its object has no "name" member.
JSONNode layerNode(const std::string &name, const std::string &json) {
    JSONNode node = JSONNode::parse(json);
    node.setName(name);
    return node;
}

} // namespace

// Names are matched with their case, so "max" is not MAX and gets the same ALPHA as an absent
// mode. Writing back then stores the mode in effect, not the text that was read.
TEST(LayerJSON, ModesLoadByExactNameAndWriteBack) {
    struct Case {
        const char *json;
        BlendMode mode;
        const char *written;
    } cases[] = {
        {R"({"mode": "MAX"})", MAX, "MAX"},
        {R"({"mode": "MIN"})", MIN, "MIN"},
        {R"({"mode": "OVERWRITE"})", OVERWRITE, "OVERWRITE"},
        {R"({"mode": "max"})", ALPHA, "ALPHA"},
        {R"({})", ALPHA, "ALPHA"},
    };
    for (const Case &c : cases) {
        Layer layer(nullptr, layerNode("l", c.json));
        EXPECT_EQ(layer.getMode(), c.mode) << c.json;
        EXPECT_EQ(layer.toJSON().find("mode")->asString(), c.written) << c.json;
    }
    // The value 7 matches none of the named modes. The member must still be written, since the
    // result of find is dereferenced here.
    Layer odd(nullptr, "odd");
    odd.setMode(static_cast<BlendMode>(7));
    EXPECT_EQ(odd.toJSON().find("mode")->asString(), "");
}

TEST(LayerJSON, AbsentMembersTakeDefaultsAndStoredOnesSurvive) {
    Layer bare(nullptr, layerNode("front", "{}"));
    EXPECT_EQ(bare.getName(), "front"); // the object's name stands in for "name"
    EXPECT_EQ(bare.getPriority(), 0);
    EXPECT_TRUE(bare.isActive());
    EXPECT_FLOAT_EQ(bare.getOpacity(), 1.0f);
    EXPECT_FLOAT_EQ(bare.getCurrentCue(), -1.0f);
    EXPECT_EQ(bare.getLastPlayedTimeline(), "");
    EXPECT_EQ(bare.getCueList(), nullptr);

    Layer stored(nullptr, layerNode("x", R"({"name": "back", "priority": 4, "active": false, "mode": "MIN",
        "opacity": 0.25, "lastPlayedTimeline": "cue7", "currentCue": 2.5, "cueList": "main", "state": {}})"));
    EXPECT_EQ(stored.getName(), "back");
    EXPECT_EQ(stored.getPriority(), 4);
    EXPECT_FALSE(stored.isActive());
    EXPECT_FLOAT_EQ(stored.getOpacity(), 0.25f);
    EXPECT_EQ(stored.getLastPlayedTimeline(), "cue7");
    EXPECT_FLOAT_EQ(stored.getCurrentCue(), 2.5f);
    EXPECT_EQ(stored.getCueList(), nullptr); // attached by the playback, not the layer

    JSONNode written = stored.toJSON();
    EXPECT_EQ(written.name(), "back");
    EXPECT_EQ(memberNames(written), (std::vector<std::string>{"name", "priority", "active", "mode", "opacity",
                                                              "lastPlayedTimeline", "currentCue", "cueList", "state"}));
    EXPECT_EQ(written.find("cueList")->kind(), JSONNode::Kind::String);
    // Without an attached list the member holds the text "null", a string and not a JSON null,
    // although the document named the list "main".
    EXPECT_EQ(written.find("cueList")->asString(), "null");
    // The parsed text has no object name of its own, so the layer's name has to come from the
    // "name" member this time.
    Layer reloaded(nullptr, JSONNode::parse(written.write()));
    EXPECT_EQ(reloaded.toJSON().write(), written.write());
}

// The second argument decides whether the position in the list is lost. With false, cue 3 stays
// current under the new list; with true, the layer goes back to -1, before the first cue, even
// though the list is the same one.
TEST(LayerCueList, ResetsTheCurrentCueOnlyWhenAsked) {
    Layer layer(nullptr, "l");
    layer.setCurrentCue(3);
    auto list = std::make_shared<CueList>("main");
    layer.setCueList(list, false);
    EXPECT_FLOAT_EQ(layer.getCurrentCue(), 3.0f);
    EXPECT_EQ(layer.toJSON().find("cueList")->asString(), "main");
    layer.setCueList(list, true);
    EXPECT_FLOAT_EQ(layer.getCurrentCue(), -1.0f);
}

// Devices and parameters come out sorted by name, whatever the order in the document. "broken" has
// a type but no value: it is kept as an entry holding null and written as a JSON null. A device
// without parameters is kept as well.
TEST(LayerState, WrittenInOrderAndEntriesWithoutValueSurviveAReload) {
    Layer layer(nullptr, layerNode("l", R"({"state": {
        "zed": {"b": {"type": "float", "val": 0.5, "default": 0}},
        "amy": {"z": {"type": "float", "val": 0.1, "default": 0},
                "a": {"type": "float", "val": 0.9, "default": 0},
                "broken": {"type": "float"}},
        "empty": {}}})"));
    EXPECT_EQ(layer.getState().size(), 3u);
    EXPECT_EQ(layer.getStateValue("amy", "broken"), nullptr);
    ASSERT_NE(layer.getStateValue("amy", "a"), nullptr);

    JSONNode state = *layer.toJSON().find("state");
    EXPECT_EQ(memberNames(state), (std::vector<std::string>{"amy", "empty", "zed"}));
    EXPECT_EQ(memberNames(*state.find("amy")), (std::vector<std::string>{"a", "broken", "z"}));
    EXPECT_TRUE(state.find("amy")->find("broken")->isNull());

    Layer reloaded(nullptr, JSONNode::parse(layer.toJSON().write()));
    EXPECT_EQ(reloaded.toJSON().write(), layer.toJSON().write());
    // getStateValue gives null both for a missing entry and for one without a value, so the entry
    // itself is counted.
    EXPECT_EQ(reloaded.getState().at("amy").count("broken"), 1u);
}

TEST(LayerState, ReplacedValuesAreDeletedAndTheStateFeedsTimelines) {
    // Duplicate entries and replacements must not leak (the sanitizer build checks).
    Layer layer(nullptr, layerNode("l", R"({"state": {"d": {
        "p": {"type": "float", "val": 0.1, "default": 0},
        "p": {"type": "float", "val": 0.2, "default": 0}}}})"));
    EXPECT_FLOAT_EQ(typeToFloatRef(layer.getStateValue("d", "p"))->getVal(), 0.2f);
    // The layer takes over the pointer: nothing here deletes these values, and replacing or
    // removing an entry has to free the old one.
    layer.setStateValue("d", "p", new CorvantisFloat(0.6f));
    layer.setStateValue("d", "q", new CorvantisFloat(0.7f));
    layer.removeStateValue("d", "q");
    EXPECT_EQ(layer.getStateValue("d", "q"), nullptr);

    // The keyframe is filed without a value and marked as taking the present state. It must pick
    // up 0.6, the replacement, and not the 0.2 that was loaded.
    Timeline timeline;
    timeline.setKeyframe("d:p", 0, nullptr, true);
    timeline.setCurrentState(layer.getState(), nullptr, 0);
    EXPECT_FLOAT_EQ(Corvantis::Testing::floatOf(timeline.getKeyframe("d:p", 0).val), 0.6f);

    std::lock_guard<std::mutex> guard(layer.getLock()); // usable from a const accessor
}
