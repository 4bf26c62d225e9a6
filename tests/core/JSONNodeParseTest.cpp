/*
 * Checks what JSONNode::parse accepts, what it makes of it and what it refuses. Accepted texts are
 * mostly judged by writing the parsed tree back in compact form, which also brings the writer into
 * these tests; values, kinds and names are read directly where that is clearer. Refused texts have
 * to throw std::invalid_argument, and for three of them the message is compared word for word.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/JSONNode.h"

using Corvantis::JSONNode;
using Kind = Corvantis::JSONNode::Kind;

namespace {

// The tree of `text`, in compact form (which spells every kind and name unambiguously).
std::string tree(const std::string &text) { return JSONNode::parse(text).writeCompact(); }

// An expected tree shows the writer's spelling and not the input's, so 1e2 comes back as 100 and a
// slash in a string as \/ there.
TEST(JSONNodeParse, Dialect) {
    struct Case {
        const char *text;
        const char *tree;
    };
    // A leading zero means octal only for whole numbers made of octal digits: 017 is 1 * 8 + 7 =
    // 15, while 089 has digits above 7, 01.5 a point and 007e1 an exponent, so these are read as
    // decimal 89, 1.5 and 70. A surrogate half without its partner becomes U+FFFD, the bytes EF BF
    // BD; of two high halves followed by a low one, only the first is replaced.
    const Case cases[] = {
        // standard JSON
        {"{}", "{}"},
        {"[]", "[]"},
        {" \t\r\n{ \"a\" : 1 , \"b\":[ true,false ,null ] }\n", "{\"a\":1,\"b\":[true,false,null]}"},
        {"[\"s\", 2.5, -3, 1e2, 1E-1, 2.5e+1]", "[\"s\",2.5,-3,100,0.1,25]"},
        {"{\"o\":{\"p\":{}},\"q\":[[],[{}]]}", "{\"o\":{\"p\":{}},\"q\":[[],[{}]]}"},
        {"\xEF\xBB\xBF{\"bom\":1}", "{\"bom\":1}"}, // a UTF-8 byte-order mark is skipped
        // duplicate names are kept in order
        {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
        // comments
        {"// leading\n{\"a\":1}", "{\"a\":1}"},
        {"{\"a\":1, // after a member\n\"b\":2}", "{\"a\":1,\"b\":2}"},
        {"{\"a\":1, # hash comment\n\"b\":2} # at the end", "{\"a\":1,\"b\":2}"},
        {"{/* c */\"a\"/* c */:/* c */1/* c */,/**/\"b\":2/* multi\nline */}", "{\"a\":1,\"b\":2}"},
        {"{\"url\":\"http://x/#y\"}", "{\"url\":\"http:\\/\\/x\\/#y\"}"}, // no comments in strings
        {"[1/*x*/]", "[1]"},
        {"[1#x\n]", "[1]"},
        // numbers beyond JSON
        {"[+3, .5, 5., -.5]", "[3,0.5,5,-0.5]"},
        {"[0x1F, 0X1f, -0x10, +0xff]", "[31,31,-16,255]"},
        {"[017, -017, 00, 0]", "[15,-15,0,0]"},
        {"[089, 01.5, 007e1]", "[89,1.5,70]"},
        // literals only as spelt exactly; every other bare token is null
        {"[True, FALSE, Null, nul, truex]", "[null,null,null,null,null]"},
        {"{\"a\": undefined, \"b\": NaN, \"c\": Infinity, \"d\": -inf}",
         "{\"a\":null,\"b\":null,\"c\":null,\"d\":null}"},
        {"[1e, 1.2.3, 0x, 0xZ, 12abc, --1, +-1, -, +, 0x1g]", "[null,null,null,null,null,null,null,null,null,null]"},
        {"[a/b, @x, 'single']", "[null,null,null]"},
        // strings
        {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]"},
        {"[\"raw\ttab and\nnew line\"]", "[\"raw\\ttab and\\nnew line\"]"},
        {"[\"\\u0041\\u00e9\\u20AC\"]", "[\"A\xc3\xa9\xe2\x82\xac\"]"},
        {"[\"\\ud83d\\ude00\"]", "[\"\xf0\x9f\x98\x80\"]"}, // a surrogate pair
        {"[\"\\ud83d\"]", "[\"\xef\xbf\xbd\"]"},            // lone high surrogate
        {"[\"\\ude00x\"]", "[\"\xef\xbf\xbdx\"]"},          // lone low surrogate
        {"[\"\\ud83d\\u0041\"]", "[\"\xef\xbf\xbd"
                                 "A\"]"}, // high surrogate, then no low
        {"[\"\\ud83d\\ud83d\\ude00\"]", "[\"\xef\xbf\xbd\xf0\x9f\x98\x80\"]"},
        {"[\"\\u0000\"]", "[\"\\u0000\"]"},
        {"[\"caf\xc3\xa9\"]", "[\"caf\xc3\xa9\"]"},
    };
    for (const Case &c : cases) {
        std::string parsed;
        try {
            parsed = tree(c.text);
        } catch (const std::invalid_argument &error) {
            ADD_FAILURE() << c.text << " threw " << error.what();
            continue;
        }
        EXPECT_EQ(parsed, c.tree) << "text: " << c.text;
    }
}

TEST(JSONNodeParse, NamesKindsAndValues) {
    JSONNode root = JSONNode::parse("{\"n\":-0x1A, \"s\":\"x\", \"t\":true, \"z\":null, \"a\":[1], \"o\":{}}");
    ASSERT_EQ(root.kind(), Kind::Object);
    ASSERT_EQ(root.size(), 6u);
    const Kind kinds[] = {Kind::Number, Kind::String, Kind::Boolean, Kind::Null, Kind::Array, Kind::Object};
    const char *names[] = {"n", "s", "t", "z", "a", "o"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(root.at(i).kind(), kinds[i]);
        EXPECT_EQ(root.at(i).name(), names[i]);
    }
    EXPECT_EQ(root.at(0).asDouble(), -26);
    // Array elements have no name in the text, and neither has the root, so both report an empty
    // one.
    EXPECT_EQ(root.at(4).at(0).name(), "");
    EXPECT_EQ(root.name(), "");
}

TEST(JSONNodeParse, NumbersOutOfRange) {
    // Too large becomes infinity and too small zero, with or without an exponent.
    const std::string zeros(400, '0');
    // With 400 zeros after the point the fourth entry is 1e-401, and the sixth, 1e-401 * 1e50 =
    // 1e-351, is still below the smallest double, so both read as zero. The fifth is 1e400 without
    // an exponent, above the largest double of about 1.8e308.
    JSONNode list = JSONNode::parse("[1e400, -1e400, 1e-400, 0." + zeros + "1, 1" + zeros + ", 0." + zeros +
                                    "1e50, 0x1FFFFFFFFFFFFFFFFFFFF, 4.9e-324]");
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(list.at(0).asDouble(), inf);
    EXPECT_EQ(list.at(1).asDouble(), -inf);
    EXPECT_EQ(list.at(2).asDouble(), 0.0);
    EXPECT_EQ(list.at(3).asDouble(), 0.0);
    EXPECT_EQ(list.at(4).asDouble(), inf);
    EXPECT_EQ(list.at(5).asDouble(), 0.0);
    // The digits make 2^81 - 1, which needs 81 bits; a double holds 53, so it rounds up to 2^81.
    EXPECT_DOUBLE_EQ(list.at(6).asDouble(), std::ldexp(1.0, 81));
    EXPECT_GT(list.at(7).asDouble(), 0.0);
}

TEST(JSONNodeParse, MalformedTextIsRefused) {
    // A bare word or number is a value inside a container but not a document by itself. In the
    // case ending in a slash, a star and a slash, the star that opens the comment may not also
    // close it, so the comment never ends.
    const char *cases[] = {
        // not an object or array at the top
        "",
        "   ",
        "// only a comment",
        "\xEF\xBB\xBF",
        "\xEF\xBB{}",
        "42",
        "\"text\"",
        "true",
        "null",
        "word",
        // truncated
        "{",
        "[",
        "[1,",
        "[1, 2",
        "{\"a\"",
        "{\"a\":",
        "{\"a\":1",
        "{\"a\":1,",
        "[1 // comment without a final new line",
        "[\"x",
        "{\"a\":\"x}",
        "[\"\\",
        "[\"\\u12",
        "/* never closed",
        "[1 /* never closed ]",
        "[1 /*/",
        // broken structure
        // clang-format off
        "{\"a\" 1}", "{a:1}", "{'a':1}", "{1:2}", "{\"a\":}", "{\"a\":1,}", "[1,]", "[,]", "[,1]", "{,}",
        "[1 2]", "{\"a\":1 \"b\":2}", "[}", "{]", "]", "}", "[1]]", "{\"a\":1}}", "[:]",
        // clang-format on
        // bad escapes
        "[\"\\x41\"]",
        "[\"\\a\"]",
        "[\"\\'\"]",
        "[\"\\u12G4\"]",
        "[\"\\u\"]",
        "[\"\\ud83d\\uZZZZ\"]",
        // text after the document
        "{} x",
        "{}{}",
        "[] []",
        "{} ,",
        "[1] /",
        "{}\"",
    };
    for (const char *text : cases)
        EXPECT_THROW(JSONNode::parse(text), std::invalid_argument) << "text: " << text;
}

TEST(JSONNodeParse, ErrorMessagesGiveThePosition) {
    try {
        // The tab counts as one column: on the third line the tab, the quoted name and a space
        // fill columns 1 to 5, which puts the 2 found in place of the colon at column 6.
        JSONNode::parse("{\n\t\"a\" : 1,\n\t\"b\" 2\n}");
        FAIL() << "no exception";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "JSON parse error at line 3, column 6: expected ':' after a member name");
    }
    try {
        // An unterminated string is reported where it opens, at the quote in column 2, and not at
        // the end of the text.
        JSONNode::parse("[\"abc");
        FAIL() << "no exception";
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "JSON parse error at line 1, column 2: unterminated string");
    }
}

TEST(JSONNodeParse, NestingIsLimited) {
    const std::size_t limit = JSONNode::maxParseDepth;
    auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    JSONNode deepest = JSONNode::parse(nested(limit, '[', ']'));
    // The count starts at 1 for the outermost array, and each step down to a first child adds one
    // until the innermost, empty array ends the walk.
    std::size_t depth = 1;
    for (const JSONNode *node = &deepest; !node->empty(); node = &node->at(0))
        ++depth;
    EXPECT_EQ(depth, limit);
    try {
        JSONNode::parse(nested(limit + 1, '[', ']'));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument &error) {
        // The column follows the limit but the 256 in the text is fixed, so a change of
        // maxParseDepth needs a change here too. The error points at the first bracket that goes
        // too deep, the 257th.
        EXPECT_EQ(std::string(error.what()), "JSON parse error at line 1, column " + std::to_string(limit + 1) +
                                                 ": containers nested deeper than 256 levels");
    }

    std::string objects;
    for (std::size_t i = 0; i < limit; ++i)
        objects += "{\"a\":";
    // The {} in the middle is a level of its own, so limit prefixes make limit + 1 objects.
    EXPECT_THROW(JSONNode::parse(objects + "{}" + std::string(limit, '}')), std::invalid_argument);
    // Cutting the first 5 characters drops one prefix, which leaves exactly limit objects, the
    // deepest text allowed.
    EXPECT_NO_THROW(JSONNode::parse(objects.substr(5) + "{}" + std::string(limit - 1, '}')));

    // Far past the limit, and never closed: refused without recursing through the text.
    EXPECT_THROW(JSONNode::parse(std::string(1000000, '[')), std::invalid_argument);
    EXPECT_THROW(JSONNode::parse(nested(100000, '[', ']')), std::invalid_argument);
}

TEST(JSONNodeParse, CommentsChangeNothing) {
    const std::string plain = "{\"version\":\"2.3\",\"devices\":{\"d1\":{\"channel\":1,\"tags\":[\"a\",\"b\"]}}}";
    const std::string commented = "# rig file\n"
                                  "{\n"
                                  "  \"version\": \"2.3\", // the format\n"
                                  "  /* the devices */ \"devices\": {\n"
                                  "    \"d1\": { \"channel\": 1, # first\n"
                                  "      \"tags\": [\"a\", /* two */ \"b\"] }\n"
                                  "  }\n"
                                  "}\n"
                                  "// end\n";
    EXPECT_EQ(JSONNode::parse(commented), JSONNode::parse(plain));
}

} // namespace
