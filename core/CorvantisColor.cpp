/*
 * Holds a colour as named channel values, a weight, a mode and an optional map of basis vectors in
 * XYZ, and converts it to and from other colour spaces. Setters write channels under `mutex_` and
 * drop the cached XYZ; most readers obtain XYZ through `xyzLocked`, which recomputes it only when
 * stale, and convert it after releasing the lock. Outside BASIC_RGB, a target colour is turned
 * into channel values by `matchChroma`. Methods ending in `Locked` expect the lock to be held, and
 * since the mutex is not recursive, code holding it must not call the public methods of the same
 * colour.
 */
#include "core/CorvantisColor.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "color/ChromaMatch.h"
#include "color/ColorConversions.h"
#include "color/ColorFormulas.h"
#include "color/ColorTables.h"
#include "core/Logger.h"
#include "core/TableName.h"

namespace Corvantis {

namespace {

// The gap between 1.0 and the next double. As the tolerance in `cmpHue` and `isEqual` it makes the
// comparison nearly exact: at 200, neighbouring doubles are already about 2.8e-14 apart and count
// as different.
constexpr double machineEpsilon = 2.220446049250313e-16;

// The modes that come with three fixed channels; `changeMode` starts these from an empty colour.
bool isBasicMode(ColorMode mode) { return mode == BASIC_RGB || mode == BASIC_CMY; }

// A value outside the enumeration (the managed caller may pass any integer) behaves as ADDITIVE
// everywhere; it is stored as ADDITIVE so that no invalid enumeration value is ever held.
ColorMode validMode(ColorMode mode) {
    int value = static_cast<int>(mode);
    // The test relies on ADDITIVE being the lowest and BASIC_CMY the highest value of the
    // enumeration. A mode added outside that range would be turned into ADDITIVE here.
    if (value >= ADDITIVE && value <= BASIC_CMY)
        return mode;
    Logger::log(LogLevel::WARN, "Color mode " + std::to_string(value) + " is not a color mode. Using ADDITIVE.");
    return ADDITIVE;
}

} // namespace

// ---- construction ----

CorvantisColor::CorvantisColor(ColorMode mode) : mode_(validMode(mode)) {
    std::lock_guard<std::mutex> guard(mutex_);
    initModeChannelsLocked();
}

CorvantisColor::CorvantisColor(std::map<std::string, Eigen::Vector3d> basis, ColorMode mode) : mode_(validMode(mode)) {
    std::lock_guard<std::mutex> guard(mutex_);
    // In ADDITIVE mode this creates nothing: a colour made from a basis alone has no channels
    // until one is added, asked for or written by a match.
    initModeChannelsLocked();
    basis_ = shareBasis(std::move(basis));
}

CorvantisColor::CorvantisColor(std::unordered_map<std::string, double> channels,
                               std::map<std::string, Eigen::Vector3d> basis, ColorMode mode, double weight)
    : weight_(weight), mode_(validMode(mode)) {
    // A hash map has no meaningful order; name order makes the channel order reproducible.
    std::vector<std::pair<std::string, double>> sorted(channels.begin(), channels.end());
    std::sort(sorted.begin(), sorted.end());
    std::lock_guard<std::mutex> guard(mutex_);
    // Values and weight are taken as given, without clamping, and the mode adds no channels of its
    // own here.
    assignChannelsLocked(sorted);
    basis_ = shareBasis(std::move(basis));
}

CorvantisColor::CorvantisColor(const CorvantisType *other) : mode_(BASIC_RGB) {
    const CorvantisColor *source = nullptr;
    if (other == nullptr) {
        Logger::log(LogLevel::WARN, "Color constructed from a null value. Using the default BASIC_RGB color.");
    } else if (const_cast<CorvantisType *>(other)->getTypeName() == "color") {
        source = dynamic_cast<const CorvantisColor *>(other);
        if (source == nullptr)
            Logger::log(LogLevel::WARN, "Color constructed from a value of type color that is not a CorvantisColor. "
                                        "Using the default BASIC_RGB color.");
    }
    // Null, a value of another type and a failed cast all end here, as a BASIC_RGB colour with its
    // three channels at 0. A value of another type is the one case that logs nothing.
    if (source == nullptr) {
        std::lock_guard<std::mutex> guard(mutex_);
        initModeChannelsLocked();
        return;
    }
    // The new colour is not shared yet, so holding its lock with the source's cannot deadlock.
    std::lock_guard<std::mutex> sourceGuard(source->mutex_);
    std::lock_guard<std::mutex> guard(mutex_);
    copyChannelsLocked(*source);
}

CorvantisColor::CorvantisColor(const CorvantisColor &other) : CorvantisType(other) {
    std::lock_guard<std::mutex> sourceGuard(other.mutex_);
    std::lock_guard<std::mutex> guard(mutex_);
    copyChannelsLocked(other);
}

CorvantisColor::~CorvantisColor() = default;

// Takes over weight, mode and the source's channels. Channels that only this colour has keep their
// values, and so does its basis. Slots are reused, so pointers handed out by `channelSlot` stay
// valid and show the new values.
CorvantisColor &CorvantisColor::operator=(const CorvantisColor &other) {
    if (this == &other)
        return *this;
    // Both locks are taken together (std::scoped_lock avoids deadlock), so two colours assigned
    // to each other on two threads cannot deadlock, and the channels are copied in one pass.
    std::scoped_lock guard(mutex_, other.mutex_);
    weight_ = other.weight_.load();
    mode_ = other.mode_.load();
    // Colours usually share their channel layout: the channel at the same place is tried first.
    Channel *expected = channels_.first();
    for (const Channel *source = other.channels_.first(); source != nullptr; source = other.channels_.next(*source)) {
        Channel &target = channels_.ensure(source->name, expected);
        target.value = source->value.load();
        expected = channels_.next(target);
    }
    invalidateXYZ();
    return *this;
}

CorvantisColor &CorvantisColor::operator*=(double factor) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (Channel *channel = channels_.first(); channel != nullptr; channel = channels_.next(*channel))
        channel->value = clamp(factor * channel->value, 0.0, 1.0);
    invalidateXYZ();
    return *this;
}

// ---- the parameter-value interface ----

std::string CorvantisColor::getTypeName() { return "color"; }

std::string CorvantisColor::asString() {
    std::ostringstream text;
    // The classic locale keeps the decimal point a dot whatever the global locale is. The text
    // looks like "(Red : 1, Green : 0.5)", with the values as stored, not multiplied by the
    // weight.
    text.imbue(std::locale::classic());
    text << "(";
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Channel *channel = channels_.first(); channel != nullptr; channel = channels_.next(*channel)) {
        if (channel != channels_.first())
            text << ", ";
        text << channel->name.str() << " : " << channel->value.load();
    }
    text << ")";
    return text.str();
}

JSONNode CorvantisColor::toJSON(std::string name) {
    // Working from a snapshot gives values that belong together and keeps the lock free while the
    // nodes are built.
    State state = snapshot(true);
    JSONNode node = JSONNode::object(name);
    node.push_back(JSONNode::string("type", "color"));
    JSONNode channels = JSONNode::object("channels");
    for (const auto &[channelName, value] : state.channels)
        channels.push_back(JSONNode::number(channelName, value));
    node.push_back(std::move(channels));
    JSONNode basis = JSONNode::object("basis");
    for (const auto &[basisName, xyz] : state.basis) {
        JSONNode vector = JSONNode::object(basisName);
        vector.push_back(JSONNode::number("X", xyz.x()));
        vector.push_back(JSONNode::number("Y", xyz.y()));
        vector.push_back(JSONNode::number("Z", xyz.z()));
        basis.push_back(std::move(vector));
    }
    node.push_back(std::move(basis));
    node.push_back(JSONNode::number("weight", state.weight));
    // The loader reads the inverse table the same way.
    node.push_back(JSONNode::string("mode", nameIn(ColorModeToString, state.mode)));
    return node;
}

// Returns the colour to the state that `isDefault` recognises: weight 1 and every present channel
// at 0. Channels, mode and basis stay, so neither the layout nor the slots change.
void CorvantisColor::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    weight_ = 1.0;
    for (Channel *channel = channels_.first(); channel != nullptr; channel = channels_.next(*channel))
        channel->value = 0.0;
    invalidateXYZ();
}

// Mode and basis do not count: a colour with basis vectors is still default while its weight is 1
// and its channels are 0.
bool CorvantisColor::isDefault() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (weight_.load() != 1.0)
        return false;
    for (const Channel *channel = channels_.first(); channel != nullptr; channel = channels_.next(*channel))
        if (channel->value.load() != 0.0)
            return false;
    return true;
}

// ---- channels ----

bool CorvantisColor::addColorChannel(const std::string &name) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (channels_.find(name) != nullptr) {
        Logger::log(LogLevel::WARN, "Color already has a channel named " + name);
        return false;
    }
    // If the name was removed earlier, this brings back its old slot at the end of the channel
    // order, so a pointer taken before the removal follows the new channel.
    channels_.ensure(name);
    invalidateXYZ();
    return true;
}

bool CorvantisColor::deleteColorChannel(const std::string &name) {
    std::lock_guard<std::mutex> guard(mutex_);
    Channel *channel = channels_.find(name);
    if (channel == nullptr) {
        Logger::log(LogLevel::WARN, "Color does not have a channel named " + name);
        return false;
    }
    // The slot remains and reads 0, so pointers from `channelSlot` do not dangle after the
    // deletion.
    channels_.remove(*channel);
    invalidateXYZ();
    return true;
}

// Sets an existing channel only: unlike `getColorChannel`, it does not create a missing one but
// reports it and returns false.
bool CorvantisColor::setColorChannel(const std::string &name, double value) {
    std::lock_guard<std::mutex> guard(mutex_);
    Channel *channel = channels_.find(name);
    if (channel == nullptr) {
        Logger::log(LogLevel::WARN, "Color has no mapped channel named " + name);
        return false;
    }
    channel->value = clamp(value, 0.0, 1.0);
    invalidateXYZ();
    return true;
}

// Returns the value times the weight: 0.8 at weight 0.5 reads 0.4. Asking for a missing channel
// creates it at 0, which changes the layout; `readChannel` looks without creating and returns the
// stored value without the weight.
double CorvantisColor::getColorChannel(const std::string &name) {
    std::lock_guard<std::mutex> guard(mutex_);
    Channel *channel = channels_.find(name);
    if (channel == nullptr) {
        channels_.ensure(name);
        invalidateXYZ();
        return 0.0;
    }
    return channel->value * weight_;
}

std::unordered_map<std::string, double> CorvantisColor::getColorParams() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::unordered_map<std::string, double> params;
    for (const Channel *channel = channels_.first(); channel != nullptr; channel = channels_.next(*channel))
        params.emplace(channel->name.str(), channel->value.load());
    return params;
}

double CorvantisColor::getWeight() const { return weight_; }

// Clamps the weight to [0, 1], whereas the methods that set a colour and its weight together store
// the weight as given.
void CorvantisColor::setWeight(double weight) {
    std::lock_guard<std::mutex> guard(mutex_);
    weight_ = clamp(weight, 0.0, 1.0);
    invalidateXYZ();
}

ColorMode CorvantisColor::getMode() const { return mode_; }

void CorvantisColor::changeMode(ColorMode mode) {
    mode = validMode(mode);
    std::lock_guard<std::mutex> guard(mutex_);
    mode_ = mode;
    if (isBasicMode(mode)) {
        // `last()` is asked again on each round, as removing a channel moves the end of the list;
        // the loop ends when no channel is present.
        while (channels_.last() != nullptr)
            channels_.remove(*channels_.last());
        // For a map that is not lent, letting go of the reference is enough, and other colours
        // sharing it keep theirs.
        if (basisLent_)
            ownBasisLocked().clear(); // the lent map stays the one the caller holds
        else
            basis_.reset();
    }
    // Switching to a mode that is not basic keeps channels and basis, since this call then does
    // nothing.
    initModeChannelsLocked();
    invalidateXYZ();
}

double CorvantisColor::readChannel(const std::string &name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const Channel *channel = channels_.find(name);
    return channel != nullptr ? channel->value.load() : 0.0;
}

std::uint64_t CorvantisColor::watchLayout() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The flag is set and the version read under one lock, so no layout change can fall between
    // the two: whatever comes after the returned version also advances the process-wide revision.
    // The cast is needed because watching is allowed on a const colour.
    const_cast<ColorChannels &>(channels_).watch();
    return channels_.layoutVersion();
}

// Gives direct access to a channel's stored value, without the weight, or null if the channel is
// not present. The pointer stays valid while this colour lives, and can be read without the lock;
// it reads 0 once the channel is deleted.
const std::atomic<double> *CorvantisColor::channelSlot(const std::string &name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const Channel *channel = channels_.find(name);
    return channel != nullptr ? &channel->value : nullptr;
}

// ---- basis vectors ----

void CorvantisColor::setBasisVector(std::string name, double X, double Y, double Z) {
    std::lock_guard<std::mutex> guard(mutex_);
    ownBasisLocked()[std::move(name)] = Eigen::Vector3d(X, Y, Z);
    invalidateXYZ();
}

void CorvantisColor::removeBasisVector(const std::string &name) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The look-up comes first so that a shared map is not copied when there is nothing to erase.
    if (basisLocked().count(name) != 0)
        ownBasisLocked().erase(name);
    invalidateXYZ();
}

Eigen::Vector3d CorvantisColor::getBasisVector(const std::string &name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const BasisMap &basis = basisLocked();
    auto found = basis.find(name);
    return found != basis.end() ? found->second : Eigen::Vector3d::Zero();
}

std::map<std::string, Eigen::Vector3d> &CorvantisColor::getBasisVectors() {
    // The caller may change the map through the reference: the cached XYZ is not trusted after.
    std::lock_guard<std::mutex> guard(mutex_);
    invalidateXYZ();
    // The map is made this colour's own before it is lent, so what the caller writes does not
    // reach colours that shared it. From then on `ownBasisLocked` stops replacing the map, which
    // keeps the returned reference valid, and copies of this colour get a separate map.
    BasisMap &own = ownBasisLocked();
    basisLent_ = true;
    return own;
}

int CorvantisColor::numBasisVectors() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(basisLocked().size());
}

// ---- setting a colour ----

void CorvantisColor::setRGB(double r, double g, double b, double weight, RGBColorSpace cs) {
    // In BASIC_RGB the values go straight to the channels, and the colour space plays no part.
    if (mode_ == BASIC_RGB) {
        setRGBRaw(r, g, b, weight);
        return;
    }
    Eigen::Vector3d xyz = convRGBtoXYZ(r, g, b, cs);
    // Chromaticity is each component's share of the sum: XYZ (0.2, 0.3, 0.5) gives x = 0.2 and y =
    // 0.3. The luminance is dropped on the way, so outside BASIC_RGB the brightness comes from
    // `weight`. The lock is not held here because `matchChroma` takes it itself.
    double sum = xyz.x() + xyz.y() + xyz.z();
    if (sum != 0.0) {
        matchChroma(xyz.x() / sum, xyz.y() / sum, weight);
        return;
    }
    // Black has no chromaticity: every emitter off.
    std::lock_guard<std::mutex> guard(mutex_);
    if (basisLocked().empty()) {
        Logger::log(LogLevel::ERROR,
                    "matchChroma did not run since this Color does not have any basis vectors defined.");
        return;
    }
    // Only the channels named in the basis are switched off, and missing ones are created; a
    // channel without a basis vector keeps its value.
    for (const auto &entry : basisLocked())
        channels_.ensure(entry.first).value = 0.0;
    weight_ = weight;
    invalidateXYZ();
}

bool CorvantisColor::setRGBRaw(double r, double g, double b, double weight) {
    std::lock_guard<std::mutex> guard(mutex_);
    Channel *rgb[3];
    channels_.findRGB(rgb);
    // All three are checked before the first write, so a failed call leaves the colour untouched.
    // The values are not clamped.
    if (rgb[0] == nullptr || rgb[1] == nullptr || rgb[2] == nullptr) {
        Logger::log(LogLevel::ERROR,
                    "Color does not have required color parameters. Needs Red, Green, Blue. (in setRGBRaw)");
        return false;
    }
    rgb[0]->value.store(r, std::memory_order_relaxed);
    rgb[1]->value.store(g, std::memory_order_relaxed);
    rgb[2]->value.store(b, std::memory_order_relaxed);
    // The release store comes last: a lock-free reader that loads this weight with acquire order
    // also sees the three channel values stored before it.
    weight_.store(weight, std::memory_order_release);
    invalidateXYZ();
    return true;
}

bool CorvantisColor::setHSV(double h, double s, double v, double weight) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (mode_ != BASIC_RGB) {
        Logger::log(LogLevel::ERROR, "Cannot set HSV for non-RGB color");
        return false;
    }
    // This test must precede the range test below: NaN compares false with both bounds and would
    // pass as in range.
    if (!std::isfinite(h) || !std::isfinite(s) || !std::isfinite(v)) {
        Logger::log(LogLevel::WARN, "Invalid HSV tuple specified. Not a finite number. Nothing set.");
        return false;
    }
    // Hue is wrapped and not clamped because it is an angle; saturation and value are limited to
    // [0, 1] instead.
    h = wrapHue(h);
    if (s < 0.0 || s > 1.0 || v < 0.0 || v > 1.0) {
        Logger::log(LogLevel::DEBUG, "Invalid HSV tuple specified. Clamping...");
        s = clamp(s, 0.0, 1.0);
        v = clamp(v, 0.0, 1.0);
    }
    weight_ = weight;
    const Eigen::Vector3d rgb = rgbOfHSV(h, s, v);
    channels_.ensure("Red").value = rgb.x();
    channels_.ensure("Green").value = rgb.y();
    channels_.ensure("Blue").value = rgb.z();
    invalidateXYZ();
    return true;
}

// Takes no lock of its own, as `matchChroma` locks the mutex and a second lock on the same thread
// would be an error.
void CorvantisColor::setxy(double x, double y, double weight) {
    if (mode_ == BASIC_RGB) {
        Logger::log(LogLevel::ERROR, "Function setxy() not supported in BASIC_RGB mode. Use setRGB().");
        return;
    }
    matchChroma(x, y, weight);
}

// Finds channel values whose mix of basis vectors has the chromaticity (x, y). Small bases go to
// the direct solver first; larger ones, and those it returns false for, go to CLP. Without a
// basis, with a target that is not finite or after a solver error, channels and weight stay as
// they were.
void CorvantisColor::matchChroma(double x, double y, double weight) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (basisLocked().empty()) {
        Logger::log(LogLevel::ERROR,
                    "matchChroma did not run since this Color does not have any basis vectors defined.");
        return;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) {
        guard.unlock();
        Logger::log(LogLevel::WARN, "matchChroma did not run since the target chromaticity is not a finite number.");
        return;
    }
    // The direct solver takes well under a microsecond and allocates nothing, so it runs under
    // the lock on the colour's own basis.
    const std::size_t n = basisLocked().size();
    // `directLimit` also sizes the two stack arrays, so this check is what keeps the loop below
    // within them.
    if (n <= directLimit) {
        Eigen::Vector3d vectors[directLimit];
        double weights[directLimit];
        std::size_t i = 0;
        for (const auto &entry : basisLocked())
            vectors[i++] = entry.second;
        if (solveChromaMatchDirect(vectors, n, x, y, weights)) {
            // `weights` follows the order in which the vectors were copied, that of the basis map.
            // The lock has been held since that copy, so the entries still correspond.
            writeMatchLocked(weights);
            weight_ = weight;
            invalidateXYZ();
            guard.unlock();
            Logger::log(LogLevel::DEBUG, "Optimal color match found");
            return;
        }
    }
    // CLP runs without the lock; the basis may change meanwhile, the result is written for the
    // basis it was solved for.
    std::vector<std::string> names;
    // Names and vectors are copied side by side, so `weights[i]` of the result belongs to
    // `names[i]` even if the basis is replaced during the solve.
    std::vector<Eigen::Vector3d> vectors;
    for (const auto &[name, xyz] : basisLocked()) {
        names.push_back(name);
        vectors.push_back(xyz);
    }
    guard.unlock();
    ChromaMatchResult result = solveChromaMatchCLP(vectors, x, y);
    // Nothing has been written yet, so the colour keeps its previous channels and weight.
    if (result.status == ChromaMatchResult::Status::SolverError)
        return;
    // Other threads may have altered the channels since the unlock. `ensure` looks each name up
    // afresh and creates those missing, so no channel pointer is carried across the gap.
    guard.lock();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The solver's values can miss the bounds by its tolerance; a channel stays in [0, 1].
        channels_.ensure(names[i]).value = clamp(result.weights[i], 0.0, 1.0);
    }
    weight_ = weight;
    invalidateXYZ();
    guard.unlock();
    if (result.status == ChromaMatchResult::Status::Optimal)
        Logger::log(LogLevel::DEBUG, "Optimal color match found");
    else
        Logger::log(LogLevel::WARN, "Non-optimal color solution. Color may be out of gamut.");
}

// Expects one weight per basis entry, in the order of the basis map. The first channel is searched
// for by name; after that a wrong guess costs only the normal search, because `ensure` compares
// the name before using the hint.
void CorvantisColor::writeMatchLocked(const double *weights) {
    // Channels made by an earlier match follow each other in name order, as the basis does: the
    // channel after the last one written is tried first.
    Channel *expected = nullptr;
    std::size_t i = 0;
    for (const auto &entry : basisLocked()) {
        Channel &channel = channels_.ensure(entry.first, expected);
        channel.value = weights[i++];
        expected = channels_.next(channel);
    }
}

// ---- reading a colour ----

double CorvantisColor::getX() { return getXYZ().x(); }
double CorvantisColor::getY() { return getXYZ().y(); }
double CorvantisColor::getZ() { return getXYZ().z(); }

Eigen::Vector3d CorvantisColor::getXYZ() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The flag is not passed on: a caller recognises a colour whose XYZ cannot be computed by the
    // result (-1, -1, -1).
    bool valid = false;
    return xyzLocked(valid);
}

double CorvantisColor::getx() { return convXYZtoxyY(getXYZ()).x(); }
double CorvantisColor::gety() { return convXYZtoxyY(getXYZ()).y(); }

double CorvantisColor::getz() {
    Eigen::Vector3d xyz = getXYZ();
    // Black has no chromaticity; this avoids dividing 0 by 0.
    if (xyz.x() == 0.0 && xyz.y() == 0.0 && xyz.z() == 0.0)
        return 0.0;
    return xyz.z() / (xyz.x() + xyz.y() + xyz.z());
}

Eigen::Vector3d CorvantisColor::getxyY() {
    Eigen::Vector3d xyz;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Caught before the XYZ is asked for, so that the caller gets zeros and not the conversion
        // of the (-1, -1, -1) marker.
        if (mode_ == ADDITIVE && basisLocked().empty()) {
            Logger::log(LogLevel::ERROR, "Cannot calculate xxY coordinates. No basis vectors defined.");
            return Eigen::Vector3d::Zero();
        }
        bool valid = false;
        xyz = xyzLocked(valid);
    }
    return convXYZtoxyY(xyz);
}

Eigen::Vector2d CorvantisColor::getupvp() { return convxytouv(getxyY()); }

Eigen::Vector2d CorvantisColor::getuv() {
    Eigen::Vector2d upvp = getupvp();
    // From CIE 1976 u'v' to CIE 1960 uv: u is the same and v is two thirds of v', so v' = 0.48
    // becomes v = 0.32.
    return Eigen::Vector2d(upvp.x(), upvp.y() * 2.0 / 3.0);
}

Eigen::Vector2d CorvantisColor::getCCT() {
    Eigen::Vector3d xyY = getxyY();
    return cctOf(xyY.x(), xyY.y());
}

Eigen::Vector3d CorvantisColor::getLab(ReferenceWhite rw) { return labOf(referenceWhiteXYZ(rw)); }

Eigen::Vector3d CorvantisColor::getLab(const Eigen::Vector3d &white) { return labOf(white); }

Eigen::Vector3d CorvantisColor::getLCHab(ReferenceWhite rw) { return getLCHab(referenceWhiteXYZ(rw)); }

Eigen::Vector3d CorvantisColor::getLCHab(const Eigen::Vector3d &white) { return lchOf(labOf(white)); }

Eigen::Vector3d CorvantisColor::getRGB(RGBColorSpace cs) {
    Eigen::Vector3d xyz;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // BASIC_RGB returns the stored channels, without the weight and whatever `cs` is. Other
        // modes go through XYZ, which includes the weight. `getHSV` builds on this and behaves the
        // same way.
        if (mode_ == BASIC_RGB)
            return rgbChannelsLocked();
        bool valid = false;
        xyz = xyzLocked(valid);
    }
    return convXYZtoRGB(xyz, cs);
}

Eigen::Vector3d CorvantisColor::getHSV(RGBColorSpace cs) { return hsvOf(getRGB(cs)); }

int CorvantisColor::cmpHue(CorvantisColor &other, ReferenceWhite rw) {
    // The two colours are locked one after the other and not together, so comparisons in both
    // directions on two threads cannot deadlock. Hues are compared as plain numbers: the two ends
    // of the hue range count as far apart, although they meet on the circle.
    double a = getLCHab(rw).z();
    double b = other.getLCHab(rw).z();
    if (std::fabs(a - b) < machineEpsilon)
        return 0;
    return a < b ? -1 : 1;
}

bool CorvantisColor::isEqual(CorvantisColor &other) {
    // The snapshot releases the lock before `other` is locked, so a colour can be compared with
    // itself. The negated comparison below makes a NaN count as a difference.
    State state = snapshot(false);
    bool equal = true;
    // Every channel is looked up in `other`, even after a difference, so that missing ones are
    // created there as for any reader.
    for (const auto &[name, value] : state.channels)
        if (!(std::fabs(value - other.getColorChannel(name)) < machineEpsilon))
            equal = false;
    return equal;
}

std::shared_ptr<CorvantisType> CorvantisColor::lerp(CorvantisColor &other, float t) {
    // Starting from a copy gives the result this colour's basis and channel order, neither of
    // which `lerpInto` would set.
    auto result = std::make_shared<CorvantisColor>(*this);
    lerpInto(other, t, *result);
    return result;
}

void CorvantisColor::lerpInto(CorvantisColor &other, float t, CorvantisColor &target) {
    // `lerp` blends into a new colour, which is neither of the two, so the call back into this
    // method does not come here again.
    if (&target == this || &target == &other) {
        target = static_cast<CorvantisColor &>(*lerp(other, t)); // blending in place would read what it wrote
        return;
    }
    const double keep = static_cast<double>(1.0f - t);
    const double take = static_cast<double>(t);
    // The colours are locked together (std::lock avoids deadlock), so each channel is read and
    // written in one pass; this colour and other may be the same one.
    std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
    // When `other` is this colour, its guard stays unlocked: one thread must not lock the same
    // mutex twice.
    std::unique_lock<std::mutex> otherGuard(other.mutex_, std::defer_lock);
    std::unique_lock<std::mutex> targetGuard(target.mutex_, std::defer_lock);
    if (&other == this)
        std::lock(guard, targetGuard);
    else
        std::lock(guard, otherGuard, targetGuard);

    // Colours usually share their channel layout: the channel at the same place is tried first.
    Channel *expectedSource = other.channels_.first();
    Channel *expectedTarget = target.channels_.first();
    for (const Channel *channel = channels_.first(); channel != nullptr; channel = channels_.next(*channel)) {
        // As getColorChannel: other's value times its weight; a channel other lacks is created
        // there and reads 0.
        bool created = false;
        // This can append to `other` during the walk, but not to the list being walked: if both
        // are the same colour, each name is found and nothing is created.
        Channel &source = other.channels_.ensure(channel->name, expectedSource, &created);
        const double toward = created ? 0.0 : source.value * other.weight_;
        if (created)
            other.invalidateXYZ();
        expectedSource = other.channels_.next(source);
        // Channels that only the target has are left as they are, and its basis is not touched.
        Channel &into = target.channels_.ensure(channel->name, expectedTarget);
        into.value = clamp(keep * channel->value + take * toward, 0.0, 1.0);
        expectedTarget = target.channels_.next(into);
    }
    // Weights 1.0 and 0.5 at t = 0.25 give 0.75 + 0.125 = 0.875. The mode is not blended but taken
    // from this colour.
    target.weight_ = clamp(keep * weight_ + take * other.weight_, 0.0, 1.0);
    target.mode_ = mode_.load();
    target.invalidateXYZ();
}

// ---- internals ----

const CorvantisColor::BasisMap &CorvantisColor::basisLocked() const {
    // Stands in for a missing map, so callers need no null test. The returned reference may be
    // used only while the lock is held, since a write can replace the map.
    static const BasisMap none;
    return basis_ ? *basis_ : none;
}

// Copy on write: gives a map that can be changed without affecting other colours. A shared map is
// copied first and a missing one created. A lent map is returned as it is, because a copy would
// cut off the reference the caller holds.
CorvantisColor::BasisMap &CorvantisColor::ownBasisLocked() {
    // Only this colour holds a reference once the count is 1: copies from it take its lock.
    if (!basis_ || (!basisLent_ && basis_.use_count() > 1))
        basis_ = basis_ ? std::make_shared<BasisMap>(*basis_) : std::make_shared<BasisMap>();
    return const_cast<BasisMap &>(*basis_); // every map is made as a BasisMap (not const)
}

std::shared_ptr<const CorvantisColor::BasisMap> CorvantisColor::shareBasis(BasisMap basis) {
    // An empty basis is stored as null, which `basisLocked` reads as an empty map.
    if (basis.empty())
        return nullptr;
    // The last few maps made on this thread: fixtures of one kind, loaded one after the other,
    // share one map. (Colours made while the thread exits, after its cache is gone, share none.)
    thread_local bool gone = false;
    // A ring of four maps: the fifth different basis replaces the first. Being per thread, it
    // needs no lock. Its references count in `use_count`, so a colour whose map is still in the
    // ring copies it before the first change, and the cached map stays as it was made.
    struct Recent {
        std::shared_ptr<const BasisMap> maps[4];
        std::size_t next = 0;
        ~Recent() { gone = true; }
    };
    std::shared_ptr<const BasisMap> made;
    // Tested before `recent` is touched, which must not be used once its destructor has run.
    // `gone` is a plain bool without a destructor and can still be read then.
    if (gone)
        return std::make_shared<BasisMap>(std::move(basis));
    thread_local Recent recent;
    for (const auto &map : recent.maps)
        if (map && *map == basis)
            return map;
    made = std::make_shared<BasisMap>(std::move(basis));
    recent.maps[recent.next] = made;
    recent.next = (recent.next + 1) % 4;
    return made;
}

// Copies everything under one lock, so the parts belong together and can be used without it
// afterwards. Channel values are those stored, not multiplied by the weight. Callers that need no
// basis skip the cost of copying the map.
CorvantisColor::State CorvantisColor::snapshot(bool withBasis) const {
    State state;
    std::lock_guard<std::mutex> guard(mutex_);
    state.weight = weight_;
    state.mode = mode_;
    for (const Channel *channel = channels_.first(); channel != nullptr; channel = channels_.next(*channel))
        state.channels.emplace_back(channel->name.str(), channel->value.load());
    if (withBasis)
        state.basis = basisLocked();
    return state;
}

void CorvantisColor::restoreChannels(const std::vector<std::pair<std::string, double>> &channels) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Values are stored without clamping. Names not yet present are added in the order of the
    // list, while channels missing from the list stay as they are.
    assignChannelsLocked(channels);
    invalidateXYZ();
}

void CorvantisColor::assignChannelsLocked(const std::vector<std::pair<std::string, double>> &channels) {
    for (const auto &[name, value] : channels)
        channels_.ensure(name).value = value;
}

// Both locks must be held. `append` does not check for duplicates, so calling this on a colour
// that already has channels could give one name two slots. Only present channels are walked, so
// slots of channels removed from the source are not carried over. The basis map is shared until
// one side changes it, and the cached XYZ is not copied.
void CorvantisColor::copyChannelsLocked(const CorvantisColor &source) {
    // This colour is new and has no channels: every channel of the source takes a fresh slot.
    weight_ = source.weight_.load();
    mode_ = source.mode_.load();
    for (const Channel *channel = source.channels_.first(); channel != nullptr;
         channel = source.channels_.next(*channel))
        channels_.append(channel->name).value = channel->value.load();
    // A lent map may change at any time: the copy gets a map of its own.
    basis_ = source.basisLent_ ? std::make_shared<BasisMap>(*source.basis_) : source.basis_;
}

void CorvantisColor::initModeChannelsLocked() {
    static const char *const rgb[] = {"Red", "Green", "Blue"};
    static const char *const cmy[] = {"Cyan", "Magenta", "Yellow"};
    const char *const *names = nullptr;
    if (mode_ == BASIC_RGB)
        names = rgb;
    else if (mode_ == BASIC_CMY)
        names = cmy;
    else
        return;
    // `ensure` reuses a channel that is already present, so calling this again sets the three to 0
    // without adding any.
    for (int i = 0; i < 3; ++i)
        channels_.ensure(names[i]).value = 0.0;
}

// Recomputes the cached XYZ and returns false if there is no basis to compute it from. The cache
// then stays invalid, so the next read tries again and logs again.
bool CorvantisColor::updateXYZLocked() {
    const double weight = weight_;
    if (mode_ == BASIC_RGB) {
        // Missing channels are created at 0 here, so even a read can change the layout. The weight
        // is applied to the RGB values before the conversion, not to the resulting XYZ.
        double r = channels_.ensure("Red").value;
        double g = channels_.ensure("Green").value;
        double b = channels_.ensure("Blue").value;
        storeXYZLocked(convRGBtoXYZ(weight * r, weight * g, weight * b, sRGB));
        return true;
    }
    if (basisLocked().empty()) {
        Logger::log(LogLevel::ERROR, "Can't get XYZ color, no basis colors defined.");
        return false;
    }
    // One walk sums X, Y and Z (each in channel order); a channel without a basis vector is
    // reported once per component, X's reports first.
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    std::vector<const Channel *> unmatched;
    for (const Channel *channel = channels_.first(); channel != nullptr; channel = channels_.next(*channel)) {
        auto found = basisLocked().find(channel->name.str());
        if (found == basisLocked().end()) {
            unmatched.push_back(channel);
            continue;
        }
        // The value is loaded once so that X, Y and Z use the same number. A vector (0.4, 0.2,
        // 0.1) at value 0.5 and weight 0.5 adds (0.1, 0.05, 0.025).
        const double value = channel->value;
        for (int k = 0; k < 3; ++k)
            sum[k] += found->second[k] * value * weight;
    }
    for (int k = 0; k < 3; ++k)
        for (const Channel *channel : unmatched)
            Logger::log(LogLevel::WARN,
                        "No basis component named " + channel->name.str() + " contained in color basis. Ignoring...");
    storeXYZLocked(sum);
    return true;
}

Eigen::Vector3d CorvantisColor::xyzLocked(bool &valid) {
    // A valid cache skips the computation. The cached vector is read only when `valid` is true,
    // because before the first successful update there may be none.
    valid = xyzValid_ || updateXYZLocked();
    return valid ? *cachedXYZ_ : Eigen::Vector3d(-1.0, -1.0, -1.0);
}

// The vector is allocated on the first result and reused after that, so a colour that is never
// asked for its XYZ does not pay for one.
void CorvantisColor::storeXYZLocked(const Eigen::Vector3d &xyz) {
    if (cachedXYZ_)
        *cachedXYZ_ = xyz;
    else
        cachedXYZ_ = std::make_unique<Eigen::Vector3d>(xyz);
    xyzValid_ = true;
}

Eigen::Vector3d CorvantisColor::rgbChannelsLocked() const {
    auto value = [this](const char *name) {
        // Uses `find` and not `ensure`, so reading the RGB values creates no channels; a missing
        // one reads 0.
        const Channel *channel = channels_.find(name);
        return channel != nullptr ? channel->value.load() : 0.0;
    };
    return Eigen::Vector3d(value("Red"), value("Green"), value("Blue"));
}

// `white` is expected on the scale where Y is 100. For BASIC_RGB it is divided to match: (95, 100,
// 108) becomes (0.95, 1, 1.08). Mode and XYZ are read under one lock, so the scale fits the value
// it is used with.
Eigen::Vector3d CorvantisColor::labOf(const Eigen::Vector3d &white) {
    Eigen::Vector3d xyz;
    Eigen::Vector3d scaledWhite = white;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        bool valid = false;
        xyz = xyzLocked(valid);
        // BASIC_RGB's XYZ has Y = 1 for white, the reference whites Y = 100.
        if (mode_ == BASIC_RGB)
            scaledWhite /= 100.0;
    }
    return convXYZtoLab(xyz, scaledWhite);
}

} // namespace Corvantis
