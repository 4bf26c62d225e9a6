/*
 * Pins down the text that JSONNode writes: the digits of a number, the tabbed and the compact
 * layout, and the escapes in strings. formatNumber is tested by itself and the rest through write
 * and writeCompact on trees built in memory. Where a number is read back it is wrapped in an
 * array, since parse takes only a container at the top. The last test changes the locale of the
 * whole process while it converts.
 */
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/JSONNode.h"

using Corvantis::JSONNode;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(JSONNodeWrite, NumberFormatting) {
    struct Case {
        double value;
        const char *text;
    };
    // A value close enough to a whole number is written as that number; otherwise it gets up to
    // six decimals with trailing zeros dropped, so 0.1f, which is about 0.100000001 as a double,
    // becomes 0.1. Rounding to zero also loses the sign, as -0.000004 shows, but -0.4 must keep it
    // though its whole part is 0.
    const Case cases[] = {
        {0.5, "0.5"},
        {1.0, "1"},
        {-2.0, "-2"},
        {0.0, "0"},
        {-0.0, "0"},
        {0.25, "0.25"},
        {static_cast<float>(0.1), "0.1"}, // 0.100000001490116 as a double
        {static_cast<float>(0.7), "0.7"},
        {3.0000001, "3"},     // within the tolerance of 3
        {1.000001, "1"},      // within the tolerance too
        {1.00002, "1.00002"}, // outside it
        {2.9999999, "3"},     // truncates to 2, so "%f" rounds it
        {-1.9999999, "-2"},
        {-2.0000001, "-2"},
        {0.000001, "0"},
        {-0.000004, "0"},
        {-0.00002, "-0.00002"},
        {-0.4, "-0.4"},
        {0.123456789, "0.123457"},
        {123456.789, "123456.789"},
        {4294967296.5, "4294967296.5"},
        {4294967296.0, "4294967296"},
        {-4294967296.0, "-4294967296"},
        {9223372036854775808.0, "9223372036854775808"},   // 2^63: unsigned range only
        {-9223372036854775808.0, "-9223372036854775808"}, // -2^63: the signed limit
        {18446744073709551616.0, "18446744073709551616"}, // 2^64: past both, written by "%f"
        {-18446744073709551616.0, "-18446744073709551616"},
        {1e20, "100000000000000000000"},
        {nan, "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JSONNode::formatNumber(c.value), c.text) << "value " << c.value;
}

TEST(JSONNodeWrite, HugeNumbersAreWrittenInFullAndReadBack) {
    for (double value : {1e300, -1e300, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()}) {
        std::string text = JSONNode::formatNumber(value);
        // Only digits and a sign may appear: no exponent and no point, even for the largest
        // double, which takes 309 digits.
        EXPECT_EQ(text.find_first_not_of("-0123456789"), std::string::npos) << text;
        EXPECT_EQ(JSONNode::parse("[" + text + "]").at(0).asDouble(), value);
    }
}

TEST(JSONNodeWrite, FormattedLayout) {
    JSONNode root;
    root.push_back(JSONNode::string("version", "2.3"));
    root.push_back(JSONNode::number("refreshRate", 40));
    JSONNode list = JSONNode::array("list");
    list.push_back(JSONNode::boolean("", true));
    list.push_back(JSONNode::null());
    JSONNode inner = JSONNode::object();
    inner.push_back(JSONNode::number("x", 0.5));
    list.push_back(inner);
    root.push_back(list);
    root.push_back(JSONNode::object("empty"));
    root.push_back(JSONNode::array("none"));
    JSONNode nested = JSONNode::object("nested");
    JSONNode deeper = JSONNode::object("deeper");
    deeper.push_back(JSONNode::boolean("off", false));
    nested.push_back(deeper);
    root.push_back(nested);

    // Empty containers stay on one line, array elements carry no name, and the last child is
    // followed by no comma, which parse would refuse.
    EXPECT_EQ(root.write(), "{\n"
                            "\t\"version\" : \"2.3\",\n"
                            "\t\"refreshRate\" : 40,\n"
                            "\t\"list\" : [\n"
                            "\t\ttrue,\n"
                            "\t\tnull,\n"
                            "\t\t{\n"
                            "\t\t\t\"x\" : 0.5\n"
                            "\t\t}\n"
                            "\t],\n"
                            "\t\"empty\" : {},\n"
                            "\t\"none\" : [],\n"
                            "\t\"nested\" : {\n"
                            "\t\t\"deeper\" : {\n"
                            "\t\t\t\"off\" : false\n"
                            "\t\t}\n"
                            "\t}\n"
                            "}");
    EXPECT_EQ(root.writeCompact(),
              "{\"version\":\"2.3\",\"refreshRate\":40,\"list\":[true,null,{\"x\":0.5}],\"empty\":{},"
              "\"none\":[],\"nested\":{\"deeper\":{\"off\":false}}}");
}

TEST(JSONNodeWrite, EmptyContainersAndScalars) {
    EXPECT_EQ(JSONNode().write(), "{}");
    EXPECT_EQ(JSONNode::array().write(), "[]");
    EXPECT_EQ(JSONNode().writeCompact(), "{}");
    // The node's own name is not part of its text: a named parameter object writes as an object.
    EXPECT_EQ(JSONNode::object("intensity").write(), "{}");
    EXPECT_EQ(JSONNode::number("n", 0.5).write(), "0.5");
    EXPECT_EQ(JSONNode::string("s", "x").writeCompact(), "\"x\"");
}

TEST(JSONNodeWrite, StringEscapes) {
    struct Case {
        std::string value;
        const char *text;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"a/b", "\"a\\/b\""},
        {"a\\b", "\"a\\\\b\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\x01\x1f", "\"\\u0001\\u001F\""},
        {"\x0b", "\"\\u000B\""},
        {"\x7f", "\"\\u007F\""},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""}, // UTF-8 passes through
        {"\xff\x80", "\"\xff\x80\""},                                 // so do other high bytes
    };
    for (const Case &c : cases) {
        JSONNode holder;
        // The same value serves as name and as string, so both are held to the same escapes.
        holder.push_back(JSONNode::string(c.value, c.value));
        std::string text = c.text;
        EXPECT_EQ(holder.writeCompact(), "{" + text + ":" + text + "}");
    }
}

TEST(JSONNodeWrite, NumbersDoNotDependOnTheLocale) {
    // setlocale returns null and changes nothing for a locale that is not installed, so the first
    // name that works is the one in force afterwards.
    const char *commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8"};
    const char *chosen = nullptr;
    for (const char *name : commaLocales)
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    if (!chosen)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    // All three conversions run while the comma locale is in force. A conversion that followed it
    // would write 0,25, or stop at the point and read 0.75 as 0.
    std::string written = JSONNode::formatNumber(0.25);
    double read = JSONNode::parse("[0.75]").at(0).asDouble();
    double fromText = JSONNode::string("", "1.5").asDouble();
    // The setting would otherwise stay in force for the tests that follow in the same process.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(written, "0.25");
    EXPECT_EQ(read, 0.75);
    EXPECT_EQ(fromText, 1.5);
}

} // namespace
