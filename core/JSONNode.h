#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SharedText.h"

namespace Corvantis {

/// One node of a JSON document: a kind, an optional name (its member key inside an object), a
/// value, and for arrays and objects an ordered list of children.
///
/// Children keep insertion order and names may repeat (a lookup finds the first). Nodes are plain
/// values: copying a node copies its subtree. A default-constructed node is an empty, unnamed
/// object.
///
/// Text form written by `write()` (formatted): containers put each child on its own line, indented
/// by one tab per level, a comma right after every child but the last; an empty container is `{}`
/// or `[]`; members are written `"name" : value`. Numbers within 0.00001 of an integer are written
/// as that integer, others with six decimals and trailing zeros removed; NaN and infinities, which
/// JSON cannot spell, are written as null. In strings, `"`, `/` and `\` are escaped, control bytes
/// and DEL become \b \t \n \f \r or \u00XX, and bytes above 127 are written unchanged, so UTF-8 text
/// reads back byte for byte. The name of the node being written is not part of its text.
/// `writeCompact()` writes the same tokens without whitespace.
///
/// Text read by `parse()`: standard JSON plus comments (`//` and `#` to the end of the line,
/// `/* ... */`), an optional `+` sign, numbers such as `.5` and `5.`, hexadecimal (0x1F) and octal
/// (017) integers, and bare tokens (any other word), which read as null. A leading zero followed by
/// 8 or 9, a fraction or an exponent reads as decimal (089, 01.5). Strings may hold raw control
/// bytes; \u escapes become UTF-8, surrogate pairs one code point, a lone surrogate U+FFFD.
/// Member names must be quoted, and a comma must be followed by another element. A leading UTF-8
/// byte-order mark is skipped. The top level must be an object or an array.
class JSONNode {
public:
    enum class Kind : std::uint8_t { Null, String, Number, Boolean, Array, Object };

    /// Containers nested deeper than this make `parse` fail instead of exhausting the stack.
    static constexpr std::size_t maxParseDepth = 256;

    /// An empty, unnamed object.
    JSONNode();
    /// An empty node of `kind` (the number 0, the empty string, false, no children).
    explicit JSONNode(Kind kind, const std::string &name = {});

    /// A named string.
    static JSONNode string(const std::string &name, const std::string &value);
    /// A named number; integers and floats convert to the double it holds.
    static JSONNode number(const std::string &name, double value);
    /// A named true or false.
    static JSONNode boolean(const std::string &name, bool value);
    /// A named null.
    static JSONNode null(const std::string &name = {});
    /// An empty object, to be filled with push_back.
    static JSONNode object(const std::string &name = {});
    /// An empty array, to be filled with push_back.
    static JSONNode array(const std::string &name = {});

    /// What the node holds.
    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    /// Whether the node is an object or an array.
    bool isContainer() const { return kind_ == Kind::Object || kind_ == Kind::Array; }

    /// The member key ("" for array elements and unnamed nodes).
    const std::string &name() const { return name_; }
    void setName(const std::string &name) { name_ = name; }

    // ---- children (objects and arrays) ----

    /// Appends a child; a scalar node becomes an object when it receives its first child.
    void push_back(JSONNode child);
    /// The number of children (0 for scalars).
    std::size_t size() const { return children_.size(); }
    bool empty() const { return children_.empty(); }
    /// The child at `index` in document order; throws std::out_of_range past the end.
    const JSONNode &at(std::size_t index) const { return children_.at(index); }
    JSONNode &at(std::size_t index) { return children_.at(index); }
    /// The children in document order.
    std::vector<JSONNode>::const_iterator begin() const { return children_.begin(); }
    std::vector<JSONNode>::const_iterator end() const { return children_.end(); }
    std::vector<JSONNode>::iterator begin() { return children_.begin(); }
    std::vector<JSONNode>::iterator end() { return children_.end(); }
    /// Makes room for `n` children.
    void reserve(std::size_t n) { children_.reserve(n); }

    /// The first child named `name` (exact, case-sensitive match), or null when there is none.
    const JSONNode *find(std::string_view name) const;
    JSONNode *find(std::string_view name);
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    // ---- reading values ----

    /// Strings as they are; numbers and booleans in their text form; null and containers as "".
    std::string asString() const;
    /// Numbers as they are; strings with `atof` semantics; true 1, false and null 0.
    double asDouble() const;
    /// `asDouble` rounded to float.
    float asFloat() const { return static_cast<float>(asDouble()); }
    /// `asDouble` truncated toward zero, saturated at the limits of the type; NaN reads as 0.
    std::int64_t asInt() const;
    std::int32_t asInt32() const;
    std::uint32_t asUInt32() const;
    /// Booleans as they are; a number is true unless it lies within 0.00001 of 0; a string is true
    /// when it reads "true" or a non-zero number; null and containers are false.
    bool asBool() const;

    // ---- text ----

    /// The formatted text form (tabs and new lines), as files are written.
    std::string write() const;
    /// The same tokens without white space: `{"a":1,"b":[true,null]}`.
    std::string writeCompact() const;

    /// Parses a whole document. Throws std::invalid_argument when the text is not an object or
    /// an array, is malformed (truncated, an unterminated string or comment, a bad escape, text
    /// after the document), or nests deeper than `maxParseDepth`; the message gives the line and
    /// column. No partial tree is returned.
    static JSONNode parse(std::string_view text);

    /// The text form of one number, as `write` prints it.
    static std::string formatNumber(double value);

    /// Same kind, name and value, and equal children in the same order (numbers compare as
    /// doubles, so a NaN is unequal to everything).
    bool operator==(const JSONNode &other) const;
    bool operator!=(const JSONNode &other) const { return !(*this == other); }

private:
    class Parser; // one-pass reader behind parse()
    class Writer; // formatted and compact text behind write() and writeCompact()

    Kind kind_ = Kind::Object;
    bool boolean_ = false;
    double number_ = 0.0;
    SharedText name_;
    SharedText text_;
    std::vector<JSONNode> children_;
};

} // namespace Corvantis
