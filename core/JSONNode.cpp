#include "core/JSONNode.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace Corvantis {

namespace {

// ---------------------------------------------------------------------------------------------
// Character classes and number helpers shared by the reader and the string conversions.

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// The C locale's isspace, whatever locale the process runs in.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// Value of a run of digits in `base` (8 or 16). Runs too long for 64 bits are summed in double,
/// which rounds like any other large number.
double integerDigits(const char *first, const char *last, int base) {
    std::uint64_t exact = 0;
    auto result = std::from_chars(first, last, exact, base);
    if (result.ec == std::errc())
        return static_cast<double>(exact);
    double value = 0;
    for (const char *p = first; p != last; ++p)
        value = value * base + hexValue(*p);
    return value;
}

/// Saturating read of an exponent's digits starting at `p` (after the 'e' or 'p').
long exponentOf(const char *p, const char *last) {
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    long exponent = 0;
    for (; p != last && isDigit(*p); ++p)
        if (exponent < 100000)
            exponent = exponent * 10 + (*p - '0');
    return negative ? -exponent : exponent;
}

/// For a number that std::from_chars found out of range: true when it is too large (it becomes
/// infinity), false when it is too small (it becomes zero), as strtod decides.
/// `first`..`last` is the matched text without its sign.
bool overflows(const char *first, const char *last, bool hex) {
    // Decimal (or binary, for hex) position of the first significant digit, plus the exponent.
    long wholeDigits = 0;
    long leadingFractionZeros = 0;
    bool point = false;
    bool significant = false;
    const char marker = hex ? 'p' : 'e';
    const char *p = first;
    for (; p != last; ++p) {
        char c = *p;
        if (c == '.') {
            point = true;
            continue;
        }
        if ((c | 0x20) == marker)
            break;
        if (!significant && c != '0')
            significant = true;
        if (!point && significant)
            ++wholeDigits;
        else if (point && !significant)
            ++leadingFractionZeros;
    }
    long exponent = p != last ? exponentOf(p + 1, last) : 0;
    long magnitude = wholeDigits > 0 ? wholeDigits - 1 : -(leadingFractionZeros + 1);
    if (hex)
        magnitude *= 4;
    return significant && magnitude + exponent > 0;
}

/// Reads a floating-point number at `first` in the given format, strtod-style: out-of-range
/// values become infinity or zero. Returns the end of the match, or null when nothing matched.
const char *readFloat(const char *first, const char *last, double &value, std::chars_format format) {
    auto result = std::from_chars(first, last, value, format);
    if (result.ec == std::errc::invalid_argument)
        return nullptr;
    if (result.ec == std::errc::result_out_of_range)
        value = overflows(first, result.ptr, format == std::chars_format::hex) ? std::numeric_limits<double>::infinity()
                                                                               : 0.0;
    return result.ptr;
}

/// The C library's atof in the C locale: leading white space, an optional sign, then the longest
/// decimal, hexadecimal, infinity or NaN prefix; 0 when there is none.
double atofPrefix(std::string_view text) {
    const char *p = text.data();
    const char *last = p + text.size();
    while (p != last && isCSpace(*p))
        ++p;
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p == last || *p == '+' || *p == '-')
        return 0.0;
    double value = 0.0;
    if (last - p > 2 && p[0] == '0' && (p[1] | 0x20) == 'x' &&
        (isHexDigit(p[2]) || (p[2] == '.' && last - p > 3 && isHexDigit(p[3])))) {
        if (!readFloat(p + 2, last, value, std::chars_format::hex))
            value = 0.0;
    } else if (!readFloat(p, last, value, std::chars_format::general)) {
        return 0.0;
    }
    return negative ? -value : value;
}

/// Truncates toward zero into an integer type, saturating at its limits; NaN gives 0.
template <typename Int> Int saturate(double value) {
    if (std::isnan(value))
        return 0;
    // The lower limit is exact as a double; max + 1 is a power of two, so exact too.
    constexpr double lower = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double upper = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
    if (value <= lower)
        return std::numeric_limits<Int>::min();
    if (value >= upper)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

constexpr double integerTolerance = 0.00001;

void appendNumber(std::string &out, double value) {
    char buffer[400]; // the widest "%f" text of a double is 309 digits, a sign and 7 more
    char *end;
    if (!std::isfinite(value)) {
        // Neither JSON nor this reader has a spelling for NaN or infinity: write null, which
        // reads back as 0 through the numeric reads.
        out += "null";
        return;
    }
    if (value >= 0 && value < 18446744073709551616.0 &&
        value - static_cast<double>(static_cast<std::uint64_t>(value)) < integerTolerance) {
        end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(value)).ptr;
    } else if (value >= -9223372036854775808.0 && value < 9223372036854775808.0 &&
               std::fabs(value - static_cast<double>(static_cast<std::int64_t>(value))) < integerTolerance) {
        end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value)).ptr;
    } else {
        end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6).ptr;
        while (end[-1] == '0')
            --end;
        if (end[-1] == '.')
            --end;
    }
    out.append(buffer, end);
}

// What each byte becomes inside a written string: 0 as it is, 'u' as \u00XX, else the letter
// written after a backslash. Bytes above 127 pass unchanged, so UTF-8 text stays UTF-8.
struct EscapeTable {
    char code[256];
    constexpr EscapeTable() : code() {
        for (int c = 0; c < 32; ++c)
            code[c] = 'u';
        code[127] = 'u';
        code[static_cast<unsigned char>('\b')] = 'b';
        code[static_cast<unsigned char>('\t')] = 't';
        code[static_cast<unsigned char>('\n')] = 'n';
        code[static_cast<unsigned char>('\f')] = 'f';
        code[static_cast<unsigned char>('\r')] = 'r';
        code[static_cast<unsigned char>('"')] = '"';
        code[static_cast<unsigned char>('/')] = '/';
        code[static_cast<unsigned char>('\\')] = '\\';
    }
};
constexpr EscapeTable escapes;

void appendQuoted(std::string &out, const std::string &text) {
    out += '"';
    const char *run = text.data();
    const char *last = run + text.size();
    for (const char *p = run; p != last; ++p) {
        char code = escapes.code[static_cast<unsigned char>(*p)];
        if (code == 0)
            continue;
        out.append(run, p);
        run = p + 1;
        if (code == 'u') {
            static const char digits[] = "0123456789ABCDEF";
            unsigned char byte = static_cast<unsigned char>(*p);
            const char escaped[6] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 15]};
            out.append(escaped, 6);
        } else {
            out += '\\';
            out += code;
        }
    }
    out.append(run, last);
    out += '"';
}

void appendUtf8(std::string &out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Reader

/// Reads a document in one pass over the text. Values are built in place on a stack of nodes: the
/// children of every open container sit on the stack above it, and a closing bracket moves them
/// into an exactly sized vector, so each container allocates once.
class JSONNode::Parser {
public:
    explicit Parser(std::string_view text) : begin_(text.data()), p_(begin_), end_(begin_ + text.size()) {}

    JSONNode document() {
        // A UTF-8 byte-order mark, as Windows editors save it, is not part of the text.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
            p_ += 3;
        skipSpace();
        if (p_ == end_)
            fail(p_, "the text is empty; a document must be an object or an array");
        if (*p_ != '{' && *p_ != '[')
            fail(p_, "a document must be an object or an array");
        stack_.reserve(64);
        push();
        readValue(0, 1);
        skipSpace();
        if (p_ != end_)
            fail(p_, "unexpected text after the end of the document");
        return std::move(stack_.front());
    }

private:
    [[noreturn]] void fail(const char *at, std::string_view reason) const {
        std::size_t line = 1;
        std::size_t column = 1;
        for (const char *p = begin_; p < at; ++p) {
            if (*p == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw std::invalid_argument("JSON parse error at line " + std::to_string(line) + ", column " +
                                    std::to_string(column) + ": " + std::string(reason));
    }

    bool startsComment(const char *p) const {
        return *p == '#' || (*p == '/' && p + 1 != end_ && (p[1] == '/' || p[1] == '*'));
    }

    // Skips white space and comments.
    void skipSpace() {
        for (;;) {
            while (p_ != end_ && isCSpace(*p_))
                ++p_;
            if (p_ == end_ || !startsComment(p_))
                return;
            if (*p_ == '/' && p_[1] == '*') {
                const char *start = p_;
                p_ += 2;
                for (;;) {
                    if (end_ - p_ < 2) {
                        p_ = end_;
                        fail(start, "unterminated /* comment");
                    }
                    if (p_[0] == '*' && p_[1] == '/')
                        break;
                    ++p_;
                }
                p_ += 2;
            } else {
                while (p_ != end_ && *p_ != '\n')
                    ++p_;
            }
        }
    }

    // Where a bare token or a number ends.
    bool isDelimiter(const char *p) const {
        switch (*p) {
        case ',':
        case ':':
        case '[':
        case ']':
        case '{':
        case '}':
        case '"': return true;
        default: return isCSpace(*p) || startsComment(p);
        }
    }

    // Parses the value at p_ into stack_[slot]. Containers push children, so the node is reached
    // by index, never by a reference held across a child.
    void readValue(std::size_t slot, std::size_t depth) {
        if (p_ == end_)
            fail(p_, "unexpected end of text, expected a value");
        switch (*p_) {
        case '{': readContainer(slot, depth, Kind::Object); return;
        case '[': readContainer(slot, depth, Kind::Array); return;
        case '"': {
            JSONNode &node = stack_[slot];
            node.kind_ = Kind::String;
            node.text_ = SharedText(readString(), cache_);
            return;
        }
        case ',':
        case ':':
        case ']':
        case '}': fail(p_, "expected a value");
        default: readToken(stack_[slot]);
        }
    }

    // An object or an array (p_ is at its opening bracket); object members carry their names.
    void readContainer(std::size_t slot, std::size_t depth, Kind kind) {
        if (depth > maxParseDepth)
            fail(p_, "containers nested deeper than " + std::to_string(maxParseDepth) + " levels");
        const bool object = kind == Kind::Object;
        const char close = object ? '}' : ']';
        ++p_;
        std::size_t base = top_;
        skipSpace();
        if (p_ != end_ && *p_ == close) {
            ++p_;
        } else {
            for (;;) {
                skipSpace();
                std::size_t child = push();
                if (object) {
                    if (p_ == end_ || *p_ != '"')
                        fail(p_, p_ == end_ ? "unexpected end of text inside an object"
                                            : "expected a member name in double quotes");
                    stack_[child].name_ = SharedText(readString(), cache_);
                    skipSpace();
                    if (p_ == end_ || *p_ != ':')
                        fail(p_, "expected ':' after a member name");
                    ++p_;
                    skipSpace();
                }
                readValue(child, depth + 1);
                skipSpace();
                if (p_ == end_)
                    fail(p_,
                         object ? "unexpected end of text inside an object" : "unexpected end of text inside an array");
                if (*p_ == close) {
                    ++p_;
                    break;
                }
                if (*p_ != ',')
                    fail(p_, object ? "expected ',' or '}' after a member" : "expected ',' or ']' after an element");
                ++p_;
            }
        }
        adopt(slot, base, kind);
    }

    // A fresh node on top of the stack; returns its index. Slots above the top hold nodes that
    // were moved out (no name, no text, no children) and are reused as they are.
    std::size_t push() {
        if (top_ == stack_.size()) {
            stack_.emplace_back();
        } else {
            stack_[top_].number_ = 0.0;
            stack_[top_].boolean_ = false;
        }
        return top_++;
    }

    // Moves the children above `base` into the container at `slot`.
    void adopt(std::size_t slot, std::size_t base, Kind kind) {
        JSONNode &node = stack_[slot];
        node.kind_ = kind;
        auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base);
        node.children_.assign(std::make_move_iterator(first),
                              std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(top_)));
        top_ = base;
    }

    // Reads the string at p_ (which is a double quote). The result points into the text when the
    // string has no escapes, else into a buffer that the next call reuses.
    std::string_view readString() {
        const char *open = p_++;
        const char *run = p_;
        while (p_ != end_ && *p_ != '"' && *p_ != '\\')
            ++p_;
        if (p_ == end_)
            fail(open, "unterminated string");
        if (*p_ == '"')
            return std::string_view(run, static_cast<std::size_t>(p_++ - run));
        std::string &out = unescaped_;
        out.assign(run, p_);
        while (*p_ != '"') {
            // *p_ is a backslash.
            if (++p_ == end_)
                fail(open, "unterminated string");
            switch (*p_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': unicode(out); break;
            default: fail(p_ - 2, "invalid escape sequence in a string");
            }
            run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\')
                ++p_;
            if (p_ == end_)
                fail(open, "unterminated string");
            out.append(run, p_);
        }
        ++p_;
        return out;
    }

    std::uint32_t fourHexDigits(const char *at) {
        if (end_ - at < 4 || !isHexDigit(at[0]) || !isHexDigit(at[1]) || !isHexDigit(at[2]) || !isHexDigit(at[3]))
            fail(at - 2, "invalid \\u escape: expected four hexadecimal digits");
        return static_cast<std::uint32_t>(hexValue(at[0]) << 12 | hexValue(at[1]) << 8 | hexValue(at[2]) << 4 |
                                          hexValue(at[3]));
    }

    // After "\u": writes the code point as UTF-8. A surrogate pair makes one code point; a
    // surrogate without its partner becomes U+FFFD.
    void unicode(std::string &out) {
        std::uint32_t code = fourHexDigits(p_);
        p_ += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                std::uint32_t low = fourHexDigits(p_ + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    p_ += 6;
                    appendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                    return;
                }
            }
            code = 0xFFFD;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        appendUtf8(out, code);
    }

    // A number, a literal or any other bare token (which reads as null).
    void readToken(JSONNode &node) {
        const char *start = p_;
        if (readNumber(node))
            return;
        p_ = start;
        while (p_ != end_ && !isDelimiter(p_))
            ++p_;
        std::string_view word(start, static_cast<std::size_t>(p_ - start));
        if (word == "true" || word == "false") {
            node.kind_ = Kind::Boolean;
            node.boolean_ = word == "true";
        } else {
            node.kind_ = Kind::Null;
        }
    }

    // Decimal (with optional sign, point and exponent), 0x hexadecimal or leading-zero octal.
    // Returns false, leaving p_ alone, when the token is not wholly such a number.
    bool readNumber(JSONNode &node) {
        const char *p = p_;
        bool negative = false;
        if (*p == '-' || *p == '+') {
            negative = *p == '-';
            if (++p == end_)
                return false;
        }
        double value;
        if (*p == '0' && end_ - p > 1 && (p[1] | 0x20) == 'x') {
            const char *digits = p + 2;
            p = digits;
            while (p != end_ && isHexDigit(*p))
                ++p;
            if (p == digits)
                return false;
            value = integerDigits(digits, p, 16);
        } else if (*p == '0' && end_ - p > 1 && isDigit(p[1]) && octal(p)) {
            const char *digits = p + 1;
            while (p != end_ && isDigit(*p))
                ++p;
            value = integerDigits(digits, p, 8);
        } else {
            if (!isDigit(*p) && *p != '.')
                return false;
            p = readFloat(p, end_, value, std::chars_format::general);
            if (!p)
                return false;
        }
        if (p != end_ && !isDelimiter(p))
            return false;
        node.kind_ = Kind::Number;
        node.number_ = negative ? -value : value;
        p_ = p;
        return true;
    }

    // Whether the digits from `p` (a leading zero) form an octal number: all of them 0 to 7 and
    // no fraction or exponent after them. Otherwise the token is read as decimal (01.5, 089).
    bool octal(const char *p) const {
        for (; p != end_ && isDigit(*p); ++p)
            if (*p > '7')
                return false;
        return p == end_ || (*p != '.' && (*p | 0x20) != 'e');
    }

    const char *begin_;
    const char *p_;
    const char *end_;
    std::vector<JSONNode> stack_;
    std::size_t top_ = 0;
    std::string unescaped_;
    SharedText::Cache *cache_ = SharedText::localCache();
};

// -------------------------------------------------------------------------------------------------
// Writer

class JSONNode::Writer {
public:
    explicit Writer(bool formatted) : formatted_(formatted) {}

    std::string text(const JSONNode &root) {
        value(root, 0);
        return std::move(out_);
    }

private:
    void value(const JSONNode &node, std::size_t level) {
        switch (node.kind_) {
        case Kind::Null: out_ += "null"; break;
        case Kind::Boolean: out_ += node.boolean_ ? "true" : "false"; break;
        case Kind::Number: appendNumber(out_, node.number_); break;
        case Kind::String: appendQuoted(out_, node.text_.str()); break;
        case Kind::Object:
        case Kind::Array: container(node, level); break;
        }
    }

    void container(const JSONNode &node, std::size_t level) {
        const bool object = node.kind_ == Kind::Object;
        out_ += object ? '{' : '[';
        bool first = true;
        for (const JSONNode &child : node.children_) {
            if (!first)
                out_ += ',';
            first = false;
            if (formatted_) {
                out_ += '\n';
                out_.append(level + 1, '\t');
            }
            if (object) {
                appendQuoted(out_, child.name_.str());
                out_ += formatted_ ? " : " : ":";
            }
            value(child, level + 1);
        }
        if (formatted_ && !node.children_.empty()) {
            out_ += '\n';
            out_.append(level, '\t');
        }
        out_ += object ? '}' : ']';
    }

    bool formatted_;
    std::string out_;
};

// -------------------------------------------------------------------------------------------------
// JSONNode

JSONNode::JSONNode() = default;

JSONNode::JSONNode(Kind kind, const std::string &name) : kind_(kind), name_(name) {}

JSONNode JSONNode::string(const std::string &name, const std::string &value) {
    JSONNode node(Kind::String, name);
    node.text_ = SharedText(value);
    return node;
}

JSONNode JSONNode::number(const std::string &name, double value) {
    JSONNode node(Kind::Number, name);
    node.number_ = value;
    return node;
}

JSONNode JSONNode::boolean(const std::string &name, bool value) {
    JSONNode node(Kind::Boolean, name);
    node.boolean_ = value;
    return node;
}

JSONNode JSONNode::null(const std::string &name) { return JSONNode(Kind::Null, name); }

JSONNode JSONNode::object(const std::string &name) { return JSONNode(Kind::Object, name); }

JSONNode JSONNode::array(const std::string &name) { return JSONNode(Kind::Array, name); }

void JSONNode::push_back(JSONNode child) {
    if (!isContainer()) {
        kind_ = Kind::Object;
        text_ = SharedText();
        number_ = 0.0;
        boolean_ = false;
    }
    children_.push_back(std::move(child));
}

const JSONNode *JSONNode::find(std::string_view name) const {
    for (const JSONNode &child : children_)
        if (child.name_.str() == name)
            return &child;
    return nullptr;
}

JSONNode *JSONNode::find(std::string_view name) {
    return const_cast<JSONNode *>(static_cast<const JSONNode *>(this)->find(name));
}

std::string JSONNode::asString() const {
    switch (kind_) {
    case Kind::String: return text_.str();
    case Kind::Number: return formatNumber(number_);
    case Kind::Boolean: return boolean_ ? "true" : "false";
    default: return {};
    }
}

double JSONNode::asDouble() const {
    switch (kind_) {
    case Kind::Number: return number_;
    case Kind::String: return atofPrefix(text_.str());
    case Kind::Boolean: return boolean_ ? 1.0 : 0.0;
    default: return 0.0;
    }
}

std::int64_t JSONNode::asInt() const { return saturate<std::int64_t>(asDouble()); }

std::int32_t JSONNode::asInt32() const { return saturate<std::int32_t>(asDouble()); }

std::uint32_t JSONNode::asUInt32() const { return saturate<std::uint32_t>(asDouble()); }

bool JSONNode::asBool() const {
    switch (kind_) {
    case Kind::Boolean: return boolean_;
    case Kind::Number: return !(std::fabs(number_) < integerTolerance);
    case Kind::String: return text_.str() == "true" || atofPrefix(text_.str()) != 0.0;
    default: return false;
    }
}

std::string JSONNode::write() const { return Writer(true).text(*this); }

std::string JSONNode::writeCompact() const { return Writer(false).text(*this); }

JSONNode JSONNode::parse(std::string_view text) { return Parser(text).document(); }

std::string JSONNode::formatNumber(double value) {
    std::string text;
    appendNumber(text, value);
    return text;
}

bool JSONNode::operator==(const JSONNode &other) const {
    if (kind_ != other.kind_ || !(name_ == other.name_))
        return false;
    switch (kind_) {
    case Kind::String: return text_ == other.text_;
    case Kind::Number: return number_ == other.number_;
    case Kind::Boolean: return boolean_ == other.boolean_;
    case Kind::Null: return true;
    default: return children_ == other.children_;
    }
}

} // namespace Corvantis
