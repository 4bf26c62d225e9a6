/*
 * Keeps one number with its default and bounds, and turns it into JSON or text. setVal, setVals,
 * setValAsPercent, reset and `*=` pass the new value through clampToRange, while construction,
 * assignment and addition store it as given, so a value can lie outside its bounds until the next
 * clamping call. Relaxed atomics keep each number whole but set no order between the four, so a
 * concurrent reader may see old and new numbers mixed.
 */
#include "core/CorvantisFloat.h"

#include <charconv>

#include "core/Logger.h"
#include "core/RangeClamp.h"

namespace Corvantis {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

} // namespace

CorvantisFloat::CorvantisFloat(float val, float def, float max, float min)
    : value_(val), default_(def), max_(max), min_(min) {}

CorvantisFloat::CorvantisFloat(const CorvantisFloat &other)
    : CorvantisType(other), value_(other.getVal()), default_(other.getDefault()), max_(other.getMax()),
      min_(other.getMin()) {}

// The delegated constructor has already stored a complete set of numbers, so each early return
// leaves a usable object.
CorvantisFloat::CorvantisFloat(const CorvantisType *other) : CorvantisFloat() {
    if (!other) {
        Logger::log(LogLevel::WARN, "Cannot build a float from a null value; using 0 in the range 0 to 1");
        return;
    }
    // The type word decides; the cast guards against a foreign class (a managed subclass of the
    // base, say) that calls itself "float" without holding the four numbers.
    auto *source = const_cast<CorvantisType *>(other);
    if (source->getTypeName() != "float")
        return;
    if (auto *number = dynamic_cast<const CorvantisFloat *>(other))
        *this = *number;
}

std::string CorvantisFloat::getTypeName() { return "float"; }

// A default of 2 in the range 0 to 1 resets to 1, and isDefault, which compares 1 with 2, then
// returns false.
void CorvantisFloat::reset() { value_.store(clampToRange(getDefault(), getMin(), getMax()), relaxed); }

JSONNode CorvantisFloat::toJSON(std::string name) {
    JSONNode node = JSONNode::object(name);
    node.reserve(5);
    node.push_back(JSONNode::string("type", getTypeName()));
    node.push_back(JSONNode::number("val", getVal()));
    node.push_back(JSONNode::number("default", getDefault()));
    node.push_back(JSONNode::number("max", getMax()));
    node.push_back(JSONNode::number("min", getMin()));
    return node;
}

std::string CorvantisFloat::asString() {
    // "%.2f" in the C locale, cut to 31 characters. The widest float needs 39 digits, a sign, a
    // point and two decimals.
    char buffer[48];
    // At most 43 characters are written, so the 48-byte buffer suffices. to_chars adds no
    // terminating null, hence the length taken from the end pointer.
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(getVal()), std::chars_format::fixed, 2);
    std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
    return std::string(buffer, length < 31 ? length : 31);
}

bool CorvantisFloat::isDefault() { return getVal() == getDefault(); }

void CorvantisFloat::setVal(float val) { value_.store(clampToRange(val, getMin(), getMax()), relaxed); }

void CorvantisFloat::setDefault(float val) { default_.store(val, relaxed); }

void CorvantisFloat::setMax(float val) { max_.store(val, relaxed); }

void CorvantisFloat::setMin(float val) { min_.store(val, relaxed); }

void CorvantisFloat::setVals(float val, float def, float min, float max) {
    default_.store(def, relaxed);
    min_.store(min, relaxed);
    max_.store(max, relaxed);
    // Clamps against the arguments, not the stored bounds, so the result fits the range passed in
    // this call.
    value_.store(clampToRange(val, min, max), relaxed);
}

void CorvantisFloat::setValAsPercent(float percent) {
    // Each bound is read once, so the formula and the clamp agree. With 10 to 20, a percent of
    // 0.25 gives 12.5, and 1.5 gives 25, stored as 20.
    float min = getMin();
    float max = getMax();
    value_.store(clampToRange((max - min) * percent + min, min, max), relaxed);
}

CorvantisFloat &CorvantisFloat::operator=(const CorvantisFloat &other) {
    value_.store(other.getVal(), relaxed);
    default_.store(other.getDefault(), relaxed);
    max_.store(other.getMax(), relaxed);
    min_.store(other.getMin(), relaxed);
    return *this;
}

CorvantisFloat &CorvantisFloat::operator*=(float factor) {
    setVal(getVal() * factor);
    return *this;
}

// With a maximum of 1, 0.8 plus 0.7 stays 1.5 here; a later `*=` by 1 would bring it down to 1.
CorvantisFloat &CorvantisFloat::operator+=(const CorvantisFloat &other) {
    value_.store(getVal() + other.getVal(), relaxed);
    return *this;
}

CorvantisFloat CorvantisFloat::operator*(float factor) const {
    CorvantisFloat result(*this);
    result *= factor;
    return result;
}

CorvantisFloat CorvantisFloat::operator+(const CorvantisFloat &other) const {
    CorvantisFloat result(*this);
    result += other;
    return result;
}

} // namespace Corvantis
