/*
 * Checks the selector language, from the text of a selector to the devices it leaves in a set.
 * Tables of selectors run over a small fixed rig and are compared by sorted id, with the log
 * captured alongside, since a rejected token shows in its message as much as in its result. Below
 * the language, MetadataPattern is compared with std::regex and selector::apply with
 * Fuzz::modelSelect. Two kinds of failure are kept apart: a bad token is logged while the other
 * tokens still count, whereas a selector beyond a limit is refused whole and the set stays as it
 * was.
 */
#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisEnum.h"
#include "core/Device.h"
#include "core/Rig.h"
#include "core/Selector.h"
#include "fuzz/SelectorModel.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// Text order, so the expected lists are written alphabetically: five, one, three, two. An empty id
// sorts first.
std::vector<std::string> sortedIds(const DeviceSet &set) {
    std::vector<std::string> ids = set.getIds();
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Channels 1, 2, 3 and 5:
//   one    ch 1  intensity 0.2  area front
//   two    ch 2  intensity 0.8  area front
//   three  ch 3  intensity 0.5  area back
//   five   ch 5  enumeration "mode", no intensity, no area
class Selection : public ::testing::Test {
protected:
    Selection() {
        addDimmer("one", 1, 0.2f, "front");
        addDimmer("two", 2, 0.8f, "front");
        addDimmer("three", 3, 0.5f, "back");
        // With neither intensity nor area, this device shows what comparisons and negations do
        // when the value they ask for is absent.
        auto *five = new Device("five", 5, "Mover");
        five->setParam("mode", new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Strobe", 100}}));
        five->setMetadata("gel", "R02");
        rig.addDevice(five);
    }

    void addDimmer(const std::string &id, unsigned int channel, float intensity, const std::string &area) {
        auto *device = new Device(id, channel, "Dimmer");
        device->addFloatParam("intensity", intensity, 0);
        device->setMetadata("area", area);
        rig.addDevice(device);
    }

    // Starts from an empty set each time, so no table row depends on the one before it.
    std::vector<std::string> select(const std::string &selector) { return sortedIds(rig.select(selector)); }

    Rig rig;
};

using Ids = std::vector<std::string>;
const Ids all = {"five", "one", "three", "two"};

struct SelectorCase {
    const char *selector;
    Ids expected;
};

} // namespace

// In the first group tokens add devices, and a comma and a bar do the same. In a later group a
// channel or id token removes what it names, so *[#2] leaves five, one and three, while *[!#2]
// leaves two. A metadata token there keeps what it matches: *[$area=front] leaves one and two. A
// bar in a later group unites what its alternatives leave: #1 leaves all but one and #2 all but
// two, so *[#1|#2] leaves all four.
TEST_F(Selection, SelectsWhatEachFormMeans) {
    // A device without the key or parameter passes neither a test nor its negation: five is in
    // neither $area=front nor !$area=front, and both filters on intensity drop it. The ! negates
    // channel, metadata and parameter tokens, but !* still selects everything and !one nothing. A
    // channel range may be given in either order. A selector that begins with a bracket has that
    // bracket as its first group; with a blank in front, the blank is the first group, selects
    // nothing and leaves the filter nothing to work on.
    const SelectorCase cases[] = {
        // channels
        {"#2-3", {"three", "two"}},
        {"#3-2", {"three", "two"}},
        {"#5-", {"five"}},
        {"#9", {}},
        {"!#2", {"five", "one", "three"}},
        {"!#0", all},
        {"!#2-3", {"five", "one"}},
        {"!#3-2", {"five", "one"}},
        // separators and pending alternatives
        {"#1,#5", {"five", "one"}},
        {"#1|#5", {"five", "one"}},
        {"#1|#2,#3", {"one", "three", "two"}},
        {"#1,,#2", {"one", "two"}},
        {"#1|", {"one"}},
        {"one, \tthree", {"one", "three"}},
        // everything, ids
        {"*", all},
        {"!*", all},
        {"one", {"one"}},
        {"!one", {}},
        {"nobody", {}},
        {"", {}},
        // groups
        {"*[#2]", {"five", "one", "three"}},
        {"*[!#2]", {"two"}},
        {"*[!#2-3]", {"three", "two"}},
        {"*[one]", {"five", "three", "two"}},
        {"*[*]", {}},
        {"[#1]", {"one"}},
        {" [#1]", {}},
        {"#1-3[$area=front]", {"one", "two"}},
        {"#1-5[$area=front] ignored [#2]", {"one"}},
        {"*[#1|#2]", all},
        // metadata operators
        {"$area=front", {"one", "two"}},
        {"$area~=front", {"one", "two"}},
        {"$area^=fr", {"one", "two"}},
        {"$area*=on", {"one", "two"}},
        {"$area$=nt", {"one", "two"}},
        {"$area=fr", {}},
        {"$area!=front", {"three"}},
        {"!$area!=front", {"one", "two"}},
        {"!$area=front", {"three"}},
        {"$area=fr.*", {"one", "two"}},
        {"$area=b.+k", {"three"}},
        {"$area=(front)?", {"one", "two"}},
        {"$gel=R02", {"five"}},
        {"*[$area=front]", {"one", "two"}},
        {"*[!$area=front]", {"three"}},
        {"*[$area*=o]", {"one", "two"}},
        // parameter comparisons
        {"@intensity>0.5f", {"two"}},
        {"@intensity>=0.5f", {"three", "two"}},
        {"@intensity<0.5f", {"one"}},
        {"@intensity<=0.5f", {"one", "three"}},
        {"@intensity=0.5f", {"three"}},
        {"@intensity=.5f", {"three"}},
        {"@intensity!=0.5f", {"one", "two"}},
        {"@intensity<>0.5f", {"three"}},
        {"@intensity>1f", {}},
        {"@intensity>0.f", {"one", "three", "two"}},
        {"!@intensity>0.5f", {"one", "three"}},
        {"*[@intensity>0.5f]", {"one", "three"}},
        {"*[!@intensity>0.5f]", {"two"}},
        {"@mode>0f", {}},
        {"@mode=0f", {}},
        {"@mode<=0f", {"five"}},
        {"@mode!=0f", {"five"}},
        {"*[@mode<0f]", {"five"}},
        {"@missing>0f", {}},
    };
    // One capture covers the whole table. Tokens that are well formed but match nothing, such as
    // #9 or nobody, must not be reported either.
    LogCapture log;
    for (const SelectorCase &c : cases)
        EXPECT_EQ(select(c.selector), c.expected) << c.selector;
    EXPECT_TRUE(log.empty()) << log.messages().front();
}

// A bad token adds nothing in the first group and removes nothing in a filter, so #x gives an
// empty set and *[#x] all four devices. Blanks are skipped after a separator but belong to the
// token before one, which makes "#1 " in the first row malformed while #2 is still selected.
TEST_F(Selection, MalformedTokensAreReportedAndChangeNothing) {
    // In the last two rows the unclosed group is read to the end of the text and applied after the
    // report: [#1 selects one, *[#1 removes it. The number in parentheses is the position of the
    // bracket, counted from 0.
    struct Case {
        const char *selector;
        const char *message;
        Ids expected;
    } cases[] = {
        {"#1 ,#2", "Selector parse error: invalid channel selector format: #1 ", {"two"}},
        {"#x", "Selector parse error: invalid channel selector format: #x", {}},
        {"#1-2-3", "Selector parse error: invalid channel selector format: #1-2-3", {}},
        {"#99999999999", "Selector parse error: invalid channel selector format: #99999999999", {}},
        {"*[#x]", "Selector parse error: invalid channel selector format: #x", all},
        {"$area", "Selector parse error: invalid metadata selector format: $area", {}},
        {"$=front", "Selector parse error: invalid metadata selector format: $=front", {}},
        {"$area=", "Selector parse error: invalid metadata selector format: $area=", {}},
        {"*[$area]", "Selector parse error: invalid metadata selector format: $area", all},
        {"@intensity>f", "Selector parse error: invalid parameter selector format: @intensity>f", {}},
        {"@intensity>.f", "Selector parse error: invalid parameter selector format: @intensity>.f", {}},
        {"@intensity>0.5", "Selector parse error: invalid parameter selector format: @intensity>0.5", {}},
        {"@intensity>0.5d", "Selector parse error: invalid parameter selector format: @intensity>0.5d", {}},
        {"@intensity>-1f", "Selector parse error: invalid parameter selector format: @intensity>-1f", {}},
        {"#1,@intensity>f", "Selector parse error: invalid parameter selector format: @intensity>f", {"one"}},
        {"[#1", "Selector parse error: no matching ] for [ in [#1 (0)", {"one"}},
        {"*[#1", "Selector parse error: no matching ] for [ in *[#1 (1)", {"five", "three", "two"}},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(select(c.selector), c.expected) << c.selector;
        EXPECT_EQ(log.messages(), (std::vector<std::string>{c.message})) << c.selector;
        // messages() carries no level, so this second check makes sure that the line was logged as
        // an error.
        EXPECT_EQ(log.count(LogLevel::ERROR, c.message), 1u) << c.selector;
    }
}

TEST_F(Selection, InvalidRegularExpressionIsReportedNotThrown) {
    LogCapture log;
    DeviceSet result;
    // std::regex throws for an unbalanced parenthesis. The selection has to turn that into a log
    // line and go on, so the tokens on both sides of the bad one still select one and two.
    EXPECT_NO_THROW(result = rig.select("#1,$area=fr(,#2"));
    EXPECT_EQ(sortedIds(result), (Ids{"one", "two"}));
    std::vector<LogCapture::Line> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::ERROR);
    // rfind with position 0 tests for a prefix: what follows the opening parenthesis is left open
    // here.
    EXPECT_EQ(lines[0].message.rfind("Selector parse error: invalid regular expression in $area=fr( (", 0), 0u)
        << lines[0].message;

    // The metadata forms of add and remove report it the same way.
    log.clear();
    // An invalid pattern adds nothing and removes nothing: 0 devices stay 0 here, and 4 stay 4 in
    // the next line.
    EXPECT_EQ(rig.getDevices("area", "[", true).size(), 0u);
    EXPECT_EQ(rig.getAllDevices().remove("area", std::string("["), true).size(), 4u);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].message.rfind("Invalid regular expression in metadata value [ (", 0), 0u);
}

TEST_F(Selection, SelectChangesTheSetAndAddLeavesItUnchanged) {
    DeviceSet set(&rig);
    // add returns a new set and leaves this one alone, while select below changes the set it is
    // called on.
    DeviceSet added = set.add(3u);
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(sortedIds(added), (Ids{"three"}));

    // The first group adds to what the set holds already.
    DeviceSet returned = set.select("#3");
    EXPECT_EQ(sortedIds(set), (Ids{"three"}));
    set.select("#1");
    EXPECT_EQ(sortedIds(set), (Ids{"one", "three"}));
    // returned is a set of its own, so the later select("#1") does not show in it.
    EXPECT_EQ(sortedIds(returned), (Ids{"three"}));

    // The string forms of add and remove take a selector. Their results differ, by five added and
    // by three removed, but set itself still holds one and three at the end.
    EXPECT_EQ(sortedIds(set.add(std::string("#5"))), (Ids{"five", "one", "three"}));
    EXPECT_EQ(sortedIds(set.remove(std::string("$area=back"))), (Ids{"one"}));
    EXPECT_EQ(sortedIds(set), (Ids{"one", "three"}));
}

TEST_F(Selection, EmptyTokensSelectNothingEvenWhenADeviceHasAnEmptyId) {
    // An empty token treated as an id would find this device. Without it in the rig, such a
    // mistake would go unseen, because the lookup would fail anyway.
    rig.addDevice(new Device("", 9, "Dimmer"));
    struct Case {
        const char *selector;
        Ids expected;
    };
    // In the last row the empty token after the comma must not remove the device with the empty
    // id, so it remains beside the three that #1 leaves.
    const Case cases[] = {
        {"", {}},      {",", {}},        {"#1,", {"one"}},
        {" [#1]", {}}, {"#1|", {"one"}}, {"*[#1,]", {"", "five", "three", "two"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(select(c.selector), c.expected) << '"' << c.selector << '"';
}

TEST(SelectionChannels, RangesReachTheLargestChannelAndEnd) {
    Rig rig;
    // UINT_MAX is the largest channel there is. A loop with an unsigned counter up to and
    // including it would wrap to 0 and not end, and stepping through 0 to UINT_MAX one by one
    // would take 2^32 lookups.
    for (unsigned int channel : {0u, 7u, UINT_MAX - 1, UINT_MAX})
        rig.addDevice(new Device("ch" + std::to_string(channel), channel, "Dimmer"));
    EXPECT_EQ(sortedIds(rig.getChannel(0, UINT_MAX)).size(), 4u);
    EXPECT_EQ(sortedIds(rig.getChannel(UINT_MAX)), (Ids{"ch4294967295"}));
    EXPECT_EQ(sortedIds(rig.select("#4294967290-4294967295")), (Ids{"ch4294967294", "ch4294967295"}));
    // A complement built as the ranges below and above a channel would need channel + 1 here and
    // channel - 1 for !#0, and both wrap around. Neither may bring the excluded channel back in.
    EXPECT_EQ(sortedIds(rig.select("!#4294967295")), (Ids{"ch0", "ch4294967294", "ch7"}));
    EXPECT_EQ(sortedIds(rig.select("!#0")), (Ids{"ch4294967294", "ch4294967295", "ch7"}));
    EXPECT_EQ(sortedIds(rig.select("!#0-4294967295")), (Ids{}));
    EXPECT_EQ(sortedIds(rig.select("*[#0-4294967295]")), (Ids{}));
    EXPECT_EQ(sortedIds(rig.select("#0")), (Ids{"ch0"}));
    // The numeric form does not swap its bounds as #3-2 does in a selector: a reversed range is
    // empty, although channel 7 has a device.
    EXPECT_EQ(rig.getChannel(8, 7).size(), 0u);
}

TEST(SelectionChannels, NegatedFormsSelectNothingOnAnEmptyRig) {
    Rig rig;
    // Without devices there is no lowest or highest channel to build a complement from; the result
    // has to be empty.
    EXPECT_EQ(rig.select("!#3").size(), 0u);
    EXPECT_EQ(rig.select("!#1-3").size(), 0u);
    EXPECT_EQ(rig.select("*").size(), 0u);
}

TEST(SelectionWithoutRig, SelectsNothingAndNeverTouchesARig) {
    DeviceSet set;
    Device own("own", 1, "Dimmer");
    // The set has no rig but does hold one device, so the checks below can tell a set left alone
    // from one that was emptied.
    set = set.add(&own);
    for (const char *selector : {"*", "#1", "!#1", "$a=b", "@intensity>0f", "own", "*[#1]"}) {
        DeviceSet copy(set);
        copy.select(selector);
        // With no rig to look devices up in, a selector can at most keep or drop own; it cannot
        // bring in another.
        EXPECT_LE(copy.size(), 1u) << selector;
    }
    EXPECT_EQ(set.add(1u).size(), 1u);
    // own stays although it is on channel 1, which lies in the range: the devices to remove are
    // looked up in the rig, and there is none.
    EXPECT_EQ(set.remove(1u, 9u).size(), 1u);
    EXPECT_EQ(set.add("k", "v", true).size(), 1u);
    EXPECT_EQ(set.add(std::string("*")).size(), 1u);
    EXPECT_EQ(set.remove(std::string("*")).size(), 1u);
}

// Values without metacharacters are compared as text; the result must equal the regular
// expression's, line terminators included.
TEST(MetadataPattern, LiteralValuesMatchExactlyAsTheirRegularExpressions) {
    using Op = selector::MetadataOperator;
    struct Case {
        Op op;
        const char *value;
    } patterns[] = {{Op::Equals, "ab"},     {Op::Whole, "ab"},  {Op::Contains, "ab"}, {Op::StartsWith, "ab"},
                    {Op::EndsWith, "ab"},   {Op::Contains, ""}, {Op::StartsWith, ""}, {Op::EndsWith, ""},
                    {Op::Contains, "b\nc"}, {Op::Equals, "a b"}};
    // The texts put ab at the start, in the middle and at the end, with line terminators beside
    // it. In the ECMAScript grammar a dot does not match \n or \r, so a prefix test written with
    // .* rejects "ab\n", and the text comparison has to agree with that.
    const char *texts[] = {"ab",     "xab",    "abx",  "xabx",  "a",      "",     "\nab", "ab\n", "a\nab",
                           "ab\nab", "x\nabx", "b\nc", "ab\nc", "ab\ncd", "a\rb", "a b",  "aab\r"};
    for (const Case &p : patterns) {
        selector::MetadataPattern pattern(p.op, p.value);
        // Guards the table: a value that was not treated as plain text would no longer test the
        // comparison this test is about.
        ASSERT_TRUE(pattern.isLiteral());
        // The pattern supplies its own regular expression as the reference, so both sides judge
        // the same operator and value.
        std::regex reference(pattern.patternText());
        for (const char *text : texts) {
            bool expected = std::regex_match(std::string(text), reference);
            EXPECT_EQ(pattern.match(text) == selector::MetadataPattern::Result::Match, expected)
                << pattern.patternText() << " on \"" << text << "\"";
        }
    }
}

TEST(MetadataPattern, LongValuesAreMatchedWithoutExhaustingTheStack) {
    Rig rig;
    auto *device = new Device("long", 1, "Dimmer");
    // 200001 characters with a single x in the middle. A matcher that recurses for each character,
    // as std::regex implementations can, may run out of stack on such a text.
    device->setMetadata("notes", std::string(100000, 'a') + "x" + std::string(100000, 'b'));
    rig.addDevice(device);
    auto *shortOne = new Device("short", 2, "Dimmer");
    shortOne->setMetadata("notes", "aab");
    rig.addDevice(shortOne);

    LogCapture log;
    EXPECT_EQ(sortedIds(rig.select("$notes=.*x.*")), (Ids{"long"}));
    EXPECT_EQ(sortedIds(rig.select("$notes*=x")), (Ids{"long"}));
    // Matches short as well: a+ takes "aa", x? takes nothing and b* takes "b".
    EXPECT_EQ(sortedIds(rig.select("$notes=a+x?b*")), (Ids{"long", "short"}));
    // a* matches neither value as a whole, so the negated filter keeps both devices.
    EXPECT_EQ(sortedIds(rig.select("*[!$notes=a*]")), (Ids{"long", "short"}));
    EXPECT_TRUE(log.empty());

    // A back-reference has no non-backtracking form: the pattern is refused, whatever the lengths.
    EXPECT_EQ(rig.select("$notes=(a)\\1.*").size(), 0u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "Selector parse error: invalid regular expression in $notes=(a)\\1.* "
                                         "(back-references are not supported)"),
              1u);
}

TEST(MetadataPattern, OverlongTokensAreRefused) {
    Rig rig;
    auto *device = new Device("d", 1, "Dimmer");
    std::string value(2000, 'a');
    device->setMetadata("k", value);
    rig.addDevice(device);
    LogCapture log;
    // "$k=" and the value make a token of 2003 characters. The device does hold this value, so the
    // empty result comes from the refusal and not from a failed match.
    EXPECT_EQ(rig.select("$k=" + value).size(), 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message.rfind("Selector parse error: token longer than 1024 characters: $k=aaa", 0), 0u);
    // The same value through the metadata form of add is compared as text, whatever its length.
    EXPECT_EQ(rig.getDevices("k", value, true).size(), 1u);
}

// ---- limits, merging, and the compiled selections against the language -----------------------------

namespace {

// Puts commas between the tokens and none at either end, and passes the index so that tokens can
// differ: with "#" + i and a count of 3 the text is #0,#1,#2. A count of 0 gives an empty string.
std::string joined(int count, const std::function<std::string(int)> &token) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + token(i);
    return text;
}

} // namespace

// Beyond the documented limits a selector is refused as a whole (one ERROR line saying why) and
// the set stays as it was; a metadata pattern beyond them is refused like an invalid one.
TEST_F(Selection, SelectorsBeyondTheLimitsAreRefusedAndChangeNothing) {
    // Begins the messages for a selector refused as a whole; the loop below uses it to tell those
    // rows from the ones where a single pattern is refused.
    const std::string refused = "Selector parse error: selector refused (";
    // Each row oversteps one limit: 65536 commas and #2 make 65538 characters, the * and four
    // brackets make five groups, and the row of mixed tokens holds one metadata and eight
    // parameter tokens, nine in all. The four $area*= patterns are refused for their combined
    // size, as patterns on one key share an automaton.
    struct Case {
        std::string selector;
        std::string message; // start of the one line logged
    } cases[] = {
        {std::string(65536, ',') + "#2", refused + "longer than 65536 characters): ,,,,,,,,"},
        {"*[#1][#2][#3][#5]", refused + "more than 4 groups): *[#1][#2][#3][#5]"},
        {joined(4097, [](int) { return std::string("#2"); }), refused + "more than 4096 tokens): #2,#2,"},
        {"*[#1|#2|#3|#5|one|two|three|five|#9|#4]",
         refused + "more than 8 alternatives (\"|\") in filter groups): *[#1|"},
        {joined(9, [](int i) { return "$area=x" + std::to_string(i); }),
         refused + "more than 8 metadata and parameter tokens): $area=x0,"},
        {"$area=x,@intensity>0f,@intensity<1f,@a>0f,@b>0f,@c>0f,@d>0f,@e>0f,@f>0f",
         refused + "more than 8 metadata and parameter tokens): $area=x,@intensity"},
        {"$area*=a...A,$area*=b...A,$area*=c...A,$area*=d...A",
         refused + "metadata patterns of area together: patterns too complex: their automaton would need more than 256 "
                   "states"},
        {"#2,$area=(.?){300}", "Selector parse error: invalid regular expression in $area=(.?){300} (pattern too "
                               "large: more than 128 characters"},
        // the 1 KB pattern of nested groups that once took 26.5 s over 1,000 devices
        {"#2,$notes=" + std::string(300, '(') + "a*" + std::string(300, ')') + "b",
         "Selector parse error: invalid regular expression in $notes=((((((((((((((((((((((((((((((((((((((((((("},
        {"#2,$area*=a.{9}A", "Selector parse error: invalid regular expression in $area*=a.{9}A (patterns too complex"},
    };
    for (const Case &c : cases) {
        // Shortened, because the longest selector here would otherwise put 65538 characters into a
        // failure report.
        SCOPED_TRACE(c.selector.substr(0, 80));
        LogCapture log;
        // Starting from one tells the outcomes apart: a selector refused whole leaves {one}, while
        // one that loses just its pattern still applies its #2 and gives {one, two}.
        DeviceSet set = rig.getChannel(1);
        set.select(c.selector);
        const bool refusedWhole = c.message.rfind(refused, 0) == 0;
        EXPECT_EQ(sortedIds(set), refusedWhole ? Ids({"one"}) : Ids({"one", "two"}));
        // Tested by hand because the next lines index lines()[0]. An ASSERT would leave the test
        // at the first bad row; this goes on to the next one.
        if (log.lines().size() != 1u) {
            ADD_FAILURE() << log.lines().size() << " lines logged"
                          << (log.empty() ? "" : ": " + log.messages().front());
            continue;
        }
        EXPECT_EQ(log.lines()[0].level, LogLevel::ERROR);
        EXPECT_EQ(log.lines()[0].message.rfind(c.message, 0), 0u) << log.lines()[0].message;
    }
    // The metadata forms of add and remove refuse such a pattern too.
    LogCapture log;
    EXPECT_EQ(rig.getAllDevices().remove("area", std::string("(.?){300}"), true).size(), 4u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(
        log.lines()[0].message.rfind("Invalid regular expression in metadata value (.?){300} (pattern too large", 0),
        0u);
}

// At the limits a selector is applied: as the language says, with nothing logged.
TEST_F(Selection, SelectorsAtTheLimitsAreApplied) {
    // Eight patterns of 16 positions (128 together).
    const std::string patterns = joined(8, [](int i) {
        std::string text = "$area*=";
        // Starts each pattern at a different letter, so none is a repeat of another: i = 0 gives
        // a, d, g and so on, i = 1 gives h, k, n. The \d added at the end keeps them from being
        // plain text.
        for (int j = 0; j < 14; ++j)
            text.push_back(static_cast<char>('a' + (i * 7 + j * 3) % 26));
        return text + "\\d";
    });
    // These rows meet the limits exactly: "#2," and 65533 x make 65536 characters, the * and three
    // brackets make four groups, and the mixed row has eight metadata and parameter tokens. The
    // run of x is one long id that no device has, which is not an error.
    const std::string cases[] = {
        "#2," + std::string(65536 - 3, 'x'),
        "*[#1][#2][!#1-3]",
        joined(4096, [](int i) { return "#" + std::to_string(i % 7); }),
        "*[#1|#2|#3|#5|one|two|three|five,#9][$area=front|$gel=R02]",
        patterns,
        "*[" + patterns + "]",
        "$area=front,$area=back,@intensity>0.5f,@intensity<0.3f,@mode>0f,@missing<1f,!$gel=R02,$area*=o",
        "$area=(\\w?){127}",
        "$area=" + std::string(64, '(') + "front" + std::string(64, ')'),
        // plain text too large for the automaton is compared on its own, alone or with patterns
        "$area^=fr" + std::string(200, 'o') + ",$area*=on",
        "$area*=" + std::string(1000, 'o'),
        joined(8, [](int i) { return "$area$=" + std::string(40, 'a') + std::to_string(i); }),
        joined(7, [](int i) { return "$area*=" + std::string(40, 'b') + std::to_string(i); }) + ",$area=f.*",
    };
    for (const std::string &selector : cases) {
        SCOPED_TRACE(selector.substr(0, 80));
        // The first group adds to what the set already holds, so each selector also runs from a
        // set that is not empty.
        for (const std::set<Device *> &start : {std::set<Device *>{}, rig.getChannel(1, 3).getDevices()}) {
            LogCapture log;
            DeviceSet set(&rig, start);
            set.select(selector);
            std::set<Device *> expected = start;
            // modelSelect changes the set it is given, so it works on a copy of the same start and
            // the two results can be compared.
            Fuzz::modelSelect(rig, expected, selector);
            EXPECT_EQ(sortedIds(set), sortedIds(DeviceSet(&rig, expected)));
            EXPECT_TRUE(log.empty()) << log.messages().front();
        }
    }
}

// Repeated tokens are applied, and reported, once per selection.
TEST_F(Selection, RepeatedTokensAreAppliedAndReportedOnce) {
    LogCapture log;
    // The range covers channels 1, 2, 3 and 5, and so the whole rig; a thousand copies must give
    // the same as one.
    EXPECT_EQ(select(joined(1000, [](int) { return std::string("#1-4294967295"); })), all);
    // #x occurs three times and $area=( twice, yet two lines are logged, in the order in which the
    // tokens first appear. The #2 between them still selects two.
    EXPECT_EQ(select("#x,#2,#x,$area=(,#x,$area=("), (Ids{"two"}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Selector parse error: invalid channel selector format: #x",
                                                        "Selector parse error: invalid regular expression in $area=( "
                                                        "(Mismatched '(' and ')' in regular expression)"}));
    log.clear();
    // The same pattern in another token is one test; another text is reported on its own.
    EXPECT_EQ(select("*[!$area=(|$area=(]"), all);
    EXPECT_EQ(log.messages().size(), 2u);
}

// Random selectors over every form (repeats, negations, alternatives in filters, several groups)
// select what the language says, from empty, full and partial sets, including a set holding a
// device the rig does not. (Selectors beyond the limits are refused; the others are compared.)
TEST_F(Selection, CompiledSelectionsSelectWhatTheLanguageSays) {
    // clang-format off
    const char *tokens[] = {
        "#1", "#2-3", "#3-2", "!#2", "!#0", "!#1-3", "#5-", "#0-4294967295", " #1", "one", "!one", "five", "nobody", "",
        "*", "$area=front", "!$area=front", "$area!=front", "!$area!=back", "$area*=o", "$area^=b", "$area$=nt",
        "$area=f.*t", "!$area*=ro", "$gel=R02", "$area=(front)?", "$area*=\\b.", "@intensity>0.5f",
        "!@intensity>0.5f", "@intensity<=0.5f", "@intensity=.2f", "@mode=0f", "@mode<=0f", "@missing>0f",
        "!@intensity!=0.2f"};
    // clang-format on
    Device outside("outside", 2, "Dimmer");
    // Like two, this device is on channel 2 with area front and a high intensity, but the rig does
    // not hold it. Tokens that test a device's own values can match it, while a lookup in the rig
    // cannot find it.
    outside.setMetadata("area", "front");
    outside.addFloatParam("intensity", 0.9f, 0);
    const std::set<Device *> starts[] = {
        {}, rig.getDeviceRaw(), rig.getChannel(2, 3).getDevices(), {&outside, rig.getDevice("one")}};
    // The seed is fixed and std::mt19937's sequence is laid down by the standard, so each run
    // builds the same 3000 selectors and a failure can be repeated.
    std::mt19937 random(15);
    std::size_t compared = 0, total = 0;
    LogCapture log;
    for (int n = 0; n < 3000; ++n) {
        std::string selector;
        // One to four groups of one to four tokens each; the first stands bare and the others go
        // into brackets. With up to 16 tokens, some selectors go beyond the limit of 8 metadata
        // and parameter tokens.
        const int groups = 1 + static_cast<int>(random() % 4);
        for (int g = 0; g < groups; ++g) {
            if (g > 0)
                selector += "[";
            const int count = 1 + static_cast<int>(random() % 4);
            for (int t = 0; t < count; ++t) {
                if (t > 0)
                    selector += random() % 3 == 0 ? "|" : ",";
                selector += tokens[random() % std::size(tokens)];
            }
            if (g > 0)
                selector += "]";
        }
        for (const std::set<Device *> &start : starts) {
            ++total;
            DeviceSet set(&rig, start);
            // False means that the selector was refused as a whole, which leaves no selection to
            // compare.
            if (!selector::apply(set, selector))
                continue;
            ++compared;
            std::set<Device *> expected = start;
            Fuzz::modelSelect(rig, expected, selector);
            // Compares device pointers, not ids, and stops at the first mismatch, with the
            // selector that caused it.
            ASSERT_EQ(set.getDevices(), expected) << selector;
        }
    }
    // Keeps the test from passing by skipping: 3000 selectors from 4 starts make 12000 selections,
    // so more than 10800 must have been compared.
    EXPECT_GT(compared, total * 9 / 10);
}
