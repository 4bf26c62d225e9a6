/*
 * Exercises JSONNode as a value built and changed in memory: child order and lookup, copying,
 * equality, the reading of one kind as another, and round trips through text. Many expected
 * results are given as compact text, so a failure may come from the writer as well as from the
 * tree. The awkwardTree document feeds both the round-trip test and the threaded one, whose copies
 * are made while other threads read the same const original.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/JSONNode.h"

using Corvantis::JSONNode;
using Kind = Corvantis::JSONNode::Kind;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(JSONNode, DefaultIsAnEmptyUnnamedObject) {
    JSONNode node;
    EXPECT_EQ(node.kind(), Kind::Object);
    EXPECT_TRUE(node.isContainer());
    EXPECT_EQ(node.name(), "");
    EXPECT_TRUE(node.empty());
    EXPECT_EQ(node.write(), "{}");
}

// Duplicate names are allowed: with b = 1, a = 2 and b = 3 a lookup of b gives 1, and names are
// matched with regard to case.
TEST(JSONNode, ChildrenKeepOrderAndLookupFindsTheFirst) {
    JSONNode node = JSONNode::object("root");
    node.push_back(JSONNode::number("b", 1));
    node.push_back(JSONNode::number("a", 2));
    node.push_back(JSONNode::number("b", 3));
    ASSERT_EQ(node.size(), 3u);
    EXPECT_EQ(node.at(0).name(), "b");
    EXPECT_EQ(node.at(1).name(), "a");
    ASSERT_NE(node.find("b"), nullptr);
    EXPECT_EQ(node.find("b")->asInt(), 1);
    EXPECT_EQ(node.find("B"), nullptr);
    EXPECT_EQ(node.find(""), nullptr);
    EXPECT_FALSE(node.contains("c"));
    EXPECT_THROW(node.at(3), std::out_of_range);

    node.find("a")->setName("c");
    EXPECT_TRUE(node.contains("c"));
    EXPECT_FALSE(node.contains("a"));
}

TEST(JSONNode, ScalarBecomesAnObjectOnItsFirstChild) {
    // Only the kind and value are given up; the node's name stays. An array is already a
    // container, so it takes the child as it is and leaves the child's name out of its text.
    JSONNode scalar = JSONNode::string("s", "text");
    scalar.push_back(JSONNode::number("n", 1));
    EXPECT_EQ(scalar.kind(), Kind::Object);
    EXPECT_EQ(scalar.name(), "s");
    EXPECT_EQ(scalar.asString(), "");
    EXPECT_EQ(scalar.writeCompact(), "{\"n\":1}");

    JSONNode list = JSONNode::array("l");
    list.push_back(JSONNode::number("ignored", 1));
    EXPECT_EQ(list.kind(), Kind::Array);
    EXPECT_EQ(list.writeCompact(), "[1]");
}

TEST(JSONNode, CopiesAreIndependent) {
    JSONNode original = JSONNode::parse("{\"name\":\"value\",\"list\":[1,{\"deep\":\"x\"}]}");
    JSONNode copy = original;
    copy.setName("renamed");
    copy.at(0).setName("other");
    // This edit has to come before the list is replaced below, because the boolean put in its
    // place has no children. It reaches two levels down, where a shallow copy would show through
    // in the original.
    copy.at(1).at(1).push_back(JSONNode::string("added", "y"));
    *copy.find("list") = JSONNode::boolean("list", true);

    EXPECT_EQ(original.name(), "");
    EXPECT_EQ(original.writeCompact(), "{\"name\":\"value\",\"list\":[1,{\"deep\":\"x\"}]}");
    EXPECT_EQ(copy.writeCompact(), "{\"other\":\"value\",\"list\":true}");

    JSONNode assigned;
    assigned = original;
    EXPECT_EQ(assigned, original);
    JSONNode moved = std::move(assigned);
    EXPECT_EQ(moved, original);
}

TEST(JSONNode, Equality) {
    const JSONNode base = JSONNode::parse("{\"a\":1,\"b\":[\"x\",true,null]}");
    EXPECT_EQ(base, JSONNode::parse("{ \"a\" : 1.0, \"b\" : [ \"x\", true, null ] }"));
    const char *different[] = {
        "{\"a\":2,\"b\":[\"x\",true,null]}",     "{\"A\":1,\"b\":[\"x\",true,null]}",
        "{\"a\":\"1\",\"b\":[\"x\",true,null]}", "{\"b\":[\"x\",true,null],\"a\":1}",
        "{\"a\":1,\"b\":[\"x\",false,null]}",    "{\"a\":1,\"b\":[\"x\",true]}",
        "{\"a\":1,\"b\":{\"x\":true}}",
    };
    for (const char *text : different)
        EXPECT_NE(base, JSONNode::parse(text)) << text;
    // NaN is unequal to itself, so a node that holds it is unequal even to one built the same way.
    EXPECT_NE(JSONNode::number("n", nan), JSONNode::number("n", nan));
    EXPECT_NE(JSONNode::number("n", 1), JSONNode::number("m", 1));
}

TEST(JSONNode, ReadConversions) {
    struct Case {
        JSONNode node;
        double asDouble;
        std::int64_t asInt;
        std::int32_t asInt32;
        std::uint32_t asUInt32;
        bool asBool;
        const char *asString;
    };
    const std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
    const std::int32_t i32max = std::numeric_limits<std::int32_t>::max();
    const std::int32_t i32min = std::numeric_limits<std::int32_t>::min();
    const std::uint32_t u32max = std::numeric_limits<std::uint32_t>::max();
    // Integers are cut towards zero and held within the range of their type, so 5e9 reads as
    // 5000000000 in 64 bits but as the maximum in 32, and negative values read as 0 when unsigned.
    // Strings are read up to the first character that does not fit a number: 0x1.8p1 is 1.5 * 2 =
    // 3. A number counts as false when it is as close to zero as 0.000001, and the string true
    // counts as true though its number is 0.
    const Case cases[] = {
        {JSONNode::number("", 3.7), 3.7, 3, 3, 3, true, "3.7"},
        {JSONNode::number("", -3.7), -3.7, -3, -3, 0, true, "-3.7"},
        {JSONNode::number("", 0.000001), 0.000001, 0, 0, 0, false, "0"},
        {JSONNode::number("", 0.00002), 0.00002, 0, 0, 0, true, "0.00002"},
        {JSONNode::number("", 5e9), 5e9, 5000000000, i32max, u32max, true, "5000000000"},
        {JSONNode::number("", -5e9), -5e9, -5000000000, i32min, 0, true, "-5000000000"},
        {JSONNode::number("", 1e300), 1e300, i64max, i32max, u32max, true, nullptr},
        {JSONNode::number("", -1e300), -1e300, i64min, i32min, 0, true, nullptr},
        {JSONNode::number("", 9223372036854775808.0), 9223372036854775808.0, i64max, i32max, u32max, true,
         "9223372036854775808"},
        {JSONNode::number("", inf), inf, i64max, i32max, u32max, true, "null"},
        {JSONNode::number("", -inf), -inf, i64min, i32min, 0, true, "null"},
        {JSONNode::string("", "12.5abc"), 12.5, 12, 12, 12, true, "12.5abc"},
        {JSONNode::string("", "  \t-4.5e1x"), -45, -45, -45, 0, true, "  \t-4.5e1x"},
        {JSONNode::string("", "+2"), 2, 2, 2, 2, true, "+2"},
        {JSONNode::string("", "+-2"), 0, 0, 0, 0, false, "+-2"},
        {JSONNode::string("", "0x1A"), 26, 26, 26, 26, true, "0x1A"},
        {JSONNode::string("", "0x"), 0, 0, 0, 0, false, "0x"},
        {JSONNode::string("", "0x1.8p1"), 3, 3, 3, 3, true, "0x1.8p1"},
        {JSONNode::string("", "-0x1p99999"), -inf, i64min, i32min, 0, true, "-0x1p99999"},
        {JSONNode::string("", "1e-400"), 0, 0, 0, 0, false, "1e-400"},
        {JSONNode::string("", ".5"), 0.5, 0, 0, 0, true, ".5"},
        {JSONNode::string("", "1e400"), inf, i64max, i32max, u32max, true, "1e400"},
        {JSONNode::string("", "abc"), 0, 0, 0, 0, false, "abc"},
        {JSONNode::string("", ""), 0, 0, 0, 0, false, ""},
        {JSONNode::string("", "true"), 0, 0, 0, 0, true, "true"},
        {JSONNode::string("", "0"), 0, 0, 0, 0, false, "0"},
        {JSONNode::boolean("", true), 1, 1, 1, 1, true, "true"},
        {JSONNode::boolean("", false), 0, 0, 0, 0, false, "false"},
        {JSONNode::null(), 0, 0, 0, 0, false, ""},
        {JSONNode::object(), 0, 0, 0, 0, false, ""},
        {JSONNode::array(), 0, 0, 0, 0, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node.writeCompact());
        EXPECT_EQ(c.node.asDouble(), c.asDouble);
        EXPECT_EQ(c.node.asFloat(), static_cast<float>(c.asDouble));
        EXPECT_EQ(c.node.asInt(), c.asInt);
        EXPECT_EQ(c.node.asInt32(), c.asInt32);
        EXPECT_EQ(c.node.asUInt32(), c.asUInt32);
        EXPECT_EQ(c.node.asBool(), c.asBool);
        // A null pointer marks the two rows, 1e300 and -1e300, whose text runs to hundreds of
        // digits and is not compared.
        if (c.asString) {
            EXPECT_EQ(c.node.asString(), c.asString);
        }
    }
}

TEST(JSONNode, NaNReadsAsZeroInteger) {
    // The strings show that nan is recognised in lower and upper case and behind a sign. These
    // rows cannot sit in the table above, whose comparison of doubles would fail for NaN even when
    // the result is right.
    for (const JSONNode &node :
         {JSONNode::number("", nan), JSONNode::string("", "nan"), JSONNode::string("", "-NAN")}) {
        EXPECT_TRUE(std::isnan(node.asDouble()));
        EXPECT_EQ(node.asInt(), 0);
        EXPECT_EQ(node.asInt32(), 0);
        EXPECT_EQ(node.asUInt32(), 0u);
    }
}

// A tree with every kind, awkward names and strings, and numbers the text form keeps exactly.
JSONNode awkwardTree() {
    JSONNode root;
    std::string everyByte;
    // Byte 0 is left to the next member, which gives its length of 3 explicitly because a plain C
    // string would end at the zero.
    for (int c = 1; c < 256; ++c)
        everyByte += static_cast<char>(c);
    root.push_back(JSONNode::string(everyByte, everyByte));
    root.push_back(JSONNode::string("nul", std::string("a\0b", 3)));
    root.push_back(JSONNode::string("utf8 \xe2\x82\xac", "\xf0\x9f\x98\x80 caf\xc3\xa9"));
    root.push_back(JSONNode::string("", "unnamed member"));
    JSONNode numbers = JSONNode::array("numbers");
    // Fractions are written with at most six decimals, so each value here has to fit in that;
    // 0.123456789 would come back as 0.123457 and break the round trip.
    for (double v : {0.0, 1.0, -2.0, 0.5, 0.25, -0.125, 123456.789, 4294967296.0, -9007199254740992.0, 1e300})
        numbers.push_back(JSONNode::number("", v));
    root.push_back(numbers);
    JSONNode mixed = JSONNode::array("mixed");
    mixed.push_back(JSONNode::boolean("", true));
    mixed.push_back(JSONNode::boolean("", false));
    mixed.push_back(JSONNode::null());
    mixed.push_back(JSONNode::object());
    mixed.push_back(JSONNode::array());
    root.push_back(mixed);
    JSONNode nested = JSONNode::object("nested");
    nested.push_back(JSONNode::number("dup", 1));
    nested.push_back(JSONNode::number("dup", 2));
    JSONNode inner = JSONNode::object("inner");
    inner.push_back(JSONNode::string("s", "/\\\""));
    nested.push_back(inner);
    root.push_back(nested);
    return root;
}

TEST(JSONNode, TextRoundTrips) {
    // The root has to stay unnamed, as its name counts in equality but is not part of the text.
    const JSONNode tree = awkwardTree();
    for (const std::string &text : {tree.write(), tree.writeCompact()}) {
        JSONNode back = JSONNode::parse(text);
        EXPECT_EQ(back, tree);
        EXPECT_EQ(back.write(), tree.write());
    }
    // Text written by hand with comments and the extended numbers settles after one pass.
    const std::string source = "{ # a rig\n\"a\": 0x10, \"b\": [017, .5, +1e3], \"c\": bare, \"d\": \"\\u00e9\" }";
    // The first pass turns 0x10 into 16, 017 into 15, +1e3 into 1000 and the bare word into null;
    // the second must find nothing left to change.
    std::string once = JSONNode::parse(source).write();
    EXPECT_EQ(JSONNode::parse(once).write(), once);
}

TEST(JSONNode, SharedTextSurvivesConcurrentCopies) {
    // Copies share their names and strings; threads copying, renaming and dropping copies of one
    // document must never free text another copy still uses.
    const JSONNode document = JSONNode::parse(awkwardTree().write());
    const std::string expected = document.writeCompact();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&document, t] {
            for (int i = 0; i < 200; ++i) {
                // Each copy dies at the end of its round, so 4 threads * 200 rounds give 800
                // chances to release text that the document still holds.
                JSONNode copy = document;
                copy.at(0).setName("thread " + std::to_string(t));
                JSONNode reparsed = JSONNode::parse(copy.writeCompact());
                reparsed.push_back(JSONNode::string("type", "float"));
            }
        });
    // The threads use document by reference, so they have to be joined before it goes out of
    // scope, and before the comparison that shows its text unharmed.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(document.writeCompact(), expected);
}

} // namespace
