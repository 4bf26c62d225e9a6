// Oversized JSON input: names, strings and numbers far longer than any file holds read, write and
// read again unchanged (malformed and deeply nested text are refused, see JSONNodeParseTest).

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/JSONNode.h"

using Corvantis::JSONNode;

TEST(BadInputJSON, OversizedNamesStringsAndNumbersRoundTrip) {
    const std::string name(100000, 'k');
    std::string value;
    for (int i = 0; i < 100000; ++i)
        value += i % 7 ? "ab" : "\"\\/\n\t\x01\xC3\xA9";
    const std::string digits(100000, '9');
    const std::string text = "{\"" + name + "\": \"" +
                             JSONNode::string("", value).writeCompact().substr(1, std::string::npos) +
                             ", \"big\": " + digits + ", \"small\": 0." + digits + "1, \"frac\": 1." + digits +
                             ", \"exp\": 1e" + digits + "}";
    const JSONNode document = JSONNode::parse(text);
    ASSERT_EQ(document.size(), 5u);
    EXPECT_EQ(document.at(0).name(), name);
    EXPECT_EQ(document.at(0).asString(), value);
    EXPECT_EQ(document.find("big")->asDouble(), std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(document.find("small")->asDouble(), 1.0);
    EXPECT_DOUBLE_EQ(document.find("frac")->asDouble(), 2.0);
    EXPECT_EQ(document.find("exp")->asInt(), std::numeric_limits<std::int64_t>::max());

    // Infinity has no JSON spelling: it is written as null, which reads back as 0.
    const JSONNode again = JSONNode::parse(document.write());
    EXPECT_EQ(again.at(0).name(), name);
    EXPECT_EQ(again.at(0).asString(), value);
    EXPECT_TRUE(again.find("big")->isNull());
    EXPECT_EQ(JSONNode::parse(again.write()).write(), again.write());
}
