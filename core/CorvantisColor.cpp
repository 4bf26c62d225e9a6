#include "core/CorvantisColor.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "color/ChromaMatch.h"
#include "color/ColorConversions.h"
#include "color/ColorTables.h"
#include "core/Logger.h"
#include "core/TableName.h"

namespace Corvantis {

namespace {

constexpr double machineEpsilon = 2.220446049250313e-16;
constexpr double degreesPerRadian = 57.29577951308232;

bool isBasicMode(ColorMode mode) { return mode == BASIC_RGB || mode == BASIC_CMY; }

// A value outside the enumeration (the managed caller may pass any integer) behaves as ADDITIVE
// everywhere; it is stored as ADDITIVE so that no invalid enumeration value is ever held.
ColorMode validMode(ColorMode mode) {
    int value = static_cast<int>(mode);
    if (value >= ADDITIVE && value <= BASIC_CMY)
        return mode;
    Logger::log(LogLevel::WARN, "Color mode " + std::to_string(value) + " is not a color mode. Using ADDITIVE.");
    return ADDITIVE;
}

// Horner evaluation of c[0] a^6 + c[1] a^5 + ... + c[6].
double poly6(const double (&c)[7], double a) {
    double result = c[0];
    for (int i = 1; i < 7; ++i)
        result = result * a + c[i];
    return result;
}

// (H in degrees [0, 360), S, V) of an RGB triple.
Eigen::Vector3d hsvOf(const Eigen::Vector3d &rgb) {
    double r = rgb.x(), g = rgb.y(), b = rgb.z();
    double v = std::max(r, std::max(g, b));
    double delta = v - std::min(r, std::min(g, b));
    double sextant = 0.0;
    if (delta != 0.0) {
        if (v == r)
            sextant = std::fmod((g - b) / delta, 6.0);
        else if (v == g)
            sextant = (b - r) / delta + 2.0;
        else
            sextant = (r - g) / delta + 4.0;
    }
    double h = 60.0 * sextant;
    if (h < 0.0)
        h += 360.0;
    return Eigen::Vector3d(h, v != 0.0 ? delta / v : 0.0, v);
}

} // namespace

// ---- construction ----

CorvantisColor::CorvantisColor(ColorMode mode) : mode_(validMode(mode)) {
    std::lock_guard<std::mutex> guard(mutex_);
    initModeChannelsLocked();
}

CorvantisColor::CorvantisColor(std::map<std::string, Eigen::Vector3d> basis, ColorMode mode)
    : mode_(validMode(mode)) {
    std::lock_guard<std::mutex> guard(mutex_);
    initModeChannelsLocked();
    basis_ = std::move(basis);
}

CorvantisColor::CorvantisColor(std::unordered_map<std::string, double> channels,
                               std::map<std::string, Eigen::Vector3d> basis, ColorMode mode, double weight)
    : weight_(weight), mode_(validMode(mode)) {
    // A hash map has no meaningful order; name order makes the channel order reproducible.
    std::vector<std::pair<std::string, double>> sorted(channels.begin(), channels.end());
    std::sort(sorted.begin(), sorted.end());
    std::lock_guard<std::mutex> guard(mutex_);
    assignChannelsLocked(sorted);
    basis_ = std::move(basis);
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

CorvantisColor &CorvantisColor::operator=(const CorvantisColor &other) {
    if (this == &other)
        return *this;
    // Both locks are taken together (std::scoped_lock avoids deadlock), so two colours assigned
    // to each other on two threads cannot deadlock, and the channels are copied in one pass.
    std::scoped_lock guard(mutex_, other.mutex_);
    weight_ = other.weight_.load();
    mode_ = other.mode_.load();
    // Colours usually share their channel layout: the channel at the same place is tried first.
    Channel *expected = first_;
    for (const Channel *source = other.first_; source != nullptr; source = source->next) {
        Channel &target = ensureChannelLocked(source->name, expected);
        target.value = source->value.load();
        expected = target.next;
    }
    invalidateXYZ();
    return *this;
}

CorvantisColor &CorvantisColor::operator*=(double factor) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (Channel *channel = first_; channel != nullptr; channel = channel->next)
        channel->value = clamp(factor * channel->value, 0.0, 1.0);
    invalidateXYZ();
    return *this;
}

// ---- the parameter-value interface ----

std::string CorvantisColor::getTypeName() { return "color"; }

std::string CorvantisColor::asString() {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "(";
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Channel *channel = first_; channel != nullptr; channel = channel->next) {
        if (channel != first_)
            text << ", ";
        text << channel->name << " : " << channel->value.load();
    }
    text << ")";
    return text.str();
}

JSONNode CorvantisColor::toJSON(std::string name) {
    State state = snapshot(true);
    JSONNode node = JSONNode::object(std::move(name));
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

void CorvantisColor::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    weight_ = 1.0;
    for (Channel *channel = first_; channel != nullptr; channel = channel->next)
        channel->value = 0.0;
    invalidateXYZ();
}

bool CorvantisColor::isDefault() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (weight_.load() != 1.0)
        return false;
    for (const Channel *channel = first_; channel != nullptr; channel = channel->next)
        if (channel->value.load() != 0.0)
            return false;
    return true;
}

// ---- channels ----

bool CorvantisColor::addColorChannel(std::string name) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (findChannelLocked(name) != nullptr) {
        Logger::log(LogLevel::WARN, "Color already has a channel named " + name);
        return false;
    }
    ensureChannelLocked(name);
    invalidateXYZ();
    return true;
}

bool CorvantisColor::deleteColorChannel(std::string name) {
    std::lock_guard<std::mutex> guard(mutex_);
    Channel *channel = findChannelLocked(name);
    if (channel == nullptr) {
        Logger::log(LogLevel::WARN, "Color does not have a channel named " + name);
        return false;
    }
    removeChannelLocked(*channel);
    invalidateXYZ();
    return true;
}

bool CorvantisColor::setColorChannel(std::string name, double value) {
    std::lock_guard<std::mutex> guard(mutex_);
    Channel *channel = findChannelLocked(name);
    if (channel == nullptr) {
        Logger::log(LogLevel::WARN, "Color has no mapped channel named " + name);
        return false;
    }
    channel->value = clamp(value, 0.0, 1.0);
    invalidateXYZ();
    return true;
}

double CorvantisColor::getColorChannel(std::string name) {
    std::lock_guard<std::mutex> guard(mutex_);
    Channel *channel = findChannelLocked(name);
    if (channel == nullptr) {
        ensureChannelLocked(name);
        invalidateXYZ();
        return 0.0;
    }
    return channel->value * weight_;
}

std::unordered_map<std::string, double> CorvantisColor::getColorParams() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::unordered_map<std::string, double> params;
    for (const Channel *channel = first_; channel != nullptr; channel = channel->next)
        params.emplace(channel->name, channel->value.load());
    return params;
}

double CorvantisColor::getWeight() { return weight_; }

void CorvantisColor::setWeight(double weight) {
    std::lock_guard<std::mutex> guard(mutex_);
    weight_ = clamp(weight, 0.0, 1.0);
    invalidateXYZ();
}

ColorMode CorvantisColor::getMode() { return mode_; }

void CorvantisColor::changeMode(ColorMode mode) {
    mode = validMode(mode);
    std::lock_guard<std::mutex> guard(mutex_);
    mode_ = mode;
    if (isBasicMode(mode)) {
        while (last_ != nullptr)
            removeChannelLocked(*last_);
        basis_.clear();
    }
    initModeChannelsLocked();
    invalidateXYZ();
}

double CorvantisColor::readChannel(const std::string &name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const Channel *channel = findChannelLocked(name);
    return channel != nullptr ? channel->value.load() : 0.0;
}

const std::atomic<double> *CorvantisColor::channelSlot(const std::string &name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const Channel *channel = findChannelLocked(name);
    return channel != nullptr ? &channel->value : nullptr;
}

// ---- basis vectors ----

void CorvantisColor::setBasisVector(std::string name, double X, double Y, double Z) {
    std::lock_guard<std::mutex> guard(mutex_);
    basis_[std::move(name)] = Eigen::Vector3d(X, Y, Z);
    invalidateXYZ();
}

void CorvantisColor::removeBasisVector(std::string name) {
    std::lock_guard<std::mutex> guard(mutex_);
    basis_.erase(name);
    invalidateXYZ();
}

Eigen::Vector3d CorvantisColor::getBasisVector(std::string name) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = basis_.find(name);
    return found != basis_.end() ? found->second : Eigen::Vector3d::Zero();
}

std::map<std::string, Eigen::Vector3d> &CorvantisColor::getBasisVectors() {
    // The caller may change the map through the reference: the cached XYZ is not trusted after.
    std::lock_guard<std::mutex> guard(mutex_);
    invalidateXYZ();
    return basis_;
}

int CorvantisColor::numBasisVectors() {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(basis_.size());
}

// ---- setting a colour ----

void CorvantisColor::setRGB(double r, double g, double b, double weight, RGBColorSpace cs) {
    if (mode_ == BASIC_RGB) {
        setRGBRaw(r, g, b, weight);
        return;
    }
    Eigen::Vector3d xyz = convRGBtoXYZ(r, g, b, cs);
    double sum = xyz.x() + xyz.y() + xyz.z();
    if (sum != 0.0) {
        matchChroma(xyz.x() / sum, xyz.y() / sum, weight);
        return;
    }
    // Black has no chromaticity: every emitter off.
    std::lock_guard<std::mutex> guard(mutex_);
    if (basis_.empty()) {
        Logger::log(LogLevel::ERROR,
                    "matchChroma did not run since this Color does not have any basis vectors defined.");
        return;
    }
    for (const auto &entry : basis_)
        ensureChannelLocked(entry.first).value = 0.0;
    weight_ = weight;
    invalidateXYZ();
}

bool CorvantisColor::setRGBRaw(double r, double g, double b, double weight) {
    std::lock_guard<std::mutex> guard(mutex_);
    Channel *red = findChannelLocked("Red");
    Channel *green = findChannelLocked("Green");
    Channel *blue = findChannelLocked("Blue");
    if (red == nullptr || green == nullptr || blue == nullptr) {
        Logger::log(LogLevel::ERROR,
                    "Color does not have required color parameters. Needs Red, Green, Blue. (in setRGBRaw)");
        return false;
    }
    red->value = r;
    green->value = g;
    blue->value = b;
    weight_ = weight;
    invalidateXYZ();
    return true;
}

bool CorvantisColor::setHSV(double h, double s, double v, double weight) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (mode_ != BASIC_RGB) {
        Logger::log(LogLevel::ERROR, "Cannot set HSV for non-RGB color");
        return false;
    }
    if (!std::isfinite(h) || !std::isfinite(s) || !std::isfinite(v)) {
        Logger::log(LogLevel::WARN, "Invalid HSV tuple specified. Not a finite number. Nothing set.");
        return false;
    }
    // Wrap the hue into [0, 360) in one step (repeated subtraction would never end for a huge h).
    h = std::fmod(h, 360.0);
    if (h < 0.0)
        h += 360.0;
    if (h >= 360.0)
        h -= 360.0;
    if (s < 0.0 || s > 1.0 || v < 0.0 || v > 1.0) {
        Logger::log(LogLevel::DEBUG, "Invalid HSV tuple specified. Clamping...");
        s = clamp(s, 0.0, 1.0);
        v = clamp(v, 0.0, 1.0);
    }
    weight_ = weight;
    double c = v * s;
    double sextant = h / 60.0;
    double x = c * (1.0 - std::fabs(std::fmod(sextant, 2.0) - 1.0));
    double m = v - c;
    Eigen::Vector3d rgb;
    if (sextant < 1.0)
        rgb = {c, x, 0.0};
    else if (sextant < 2.0)
        rgb = {x, c, 0.0};
    else if (sextant < 3.0)
        rgb = {0.0, c, x};
    else if (sextant < 4.0)
        rgb = {0.0, x, c};
    else if (sextant < 5.0)
        rgb = {x, 0.0, c};
    else
        rgb = {c, 0.0, x};
    ensureChannelLocked("Red").value = rgb.x() + m;
    ensureChannelLocked("Green").value = rgb.y() + m;
    ensureChannelLocked("Blue").value = rgb.z() + m;
    invalidateXYZ();
    return true;
}

void CorvantisColor::setxy(double x, double y, double weight) {
    if (mode_ == BASIC_RGB) {
        Logger::log(LogLevel::ERROR, "Function setxy() not supported in BASIC_RGB mode. Use setRGB().");
        return;
    }
    matchChroma(x, y, weight);
}

void CorvantisColor::matchChroma(double x, double y, double weight) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (basis_.empty()) {
        Logger::log(LogLevel::ERROR, "matchChroma did not run since this Color does not have any basis vectors defined.");
        return;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) {
        guard.unlock();
        Logger::log(LogLevel::WARN, "matchChroma did not run since the target chromaticity is not a finite number.");
        return;
    }
    // The direct solver takes well under a microsecond and allocates nothing, so it runs under
    // the lock on the colour's own basis.
    const std::size_t n = basis_.size();
    if (n <= directLimit) {
        Eigen::Vector3d vectors[directLimit];
        double weights[directLimit];
        std::size_t i = 0;
        for (const auto &entry : basis_)
            vectors[i++] = entry.second;
        if (solveChromaMatchDirect(vectors, n, x, y, weights)) {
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
    std::vector<Eigen::Vector3d> vectors;
    for (const auto &[name, xyz] : basis_) {
        names.push_back(name);
        vectors.push_back(xyz);
    }
    guard.unlock();
    ChromaMatchResult result = solveChromaMatchCLP(vectors, x, y);
    if (result.status == ChromaMatchResult::Status::SolverError)
        return;
    guard.lock();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The solver's values can miss the bounds by its tolerance; a channel stays in [0, 1].
        ensureChannelLocked(names[i]).value = clamp(result.weights[i], 0.0, 1.0);
    }
    weight_ = weight;
    invalidateXYZ();
    guard.unlock();
    if (result.status == ChromaMatchResult::Status::Optimal)
        Logger::log(LogLevel::DEBUG, "Optimal color match found");
    else
        Logger::log(LogLevel::WARN, "Non-optimal color solution. Color may be out of gamut.");
}

void CorvantisColor::writeMatchLocked(const double *weights) {
    // Channels made by an earlier match follow each other in name order, as the basis does: the
    // channel after the last one written is tried first.
    Channel *expected = nullptr;
    std::size_t i = 0;
    for (const auto &entry : basis_) {
        Channel &channel = ensureChannelLocked(entry.first, expected);
        channel.value = weights[i++];
        expected = channel.next;
    }
}

// ---- reading a colour ----

double CorvantisColor::getX() { return getXYZ().x(); }
double CorvantisColor::getY() { return getXYZ().y(); }
double CorvantisColor::getZ() { return getXYZ().z(); }

Eigen::Vector3d CorvantisColor::getXYZ() {
    std::lock_guard<std::mutex> guard(mutex_);
    bool valid = false;
    return xyzLocked(valid);
}

double CorvantisColor::getx() { return convXYZtoxyY(getXYZ()).x(); }
double CorvantisColor::gety() { return convXYZtoxyY(getXYZ()).y(); }

double CorvantisColor::getz() {
    Eigen::Vector3d xyz = getXYZ();
    if (xyz.x() == 0.0 && xyz.y() == 0.0 && xyz.z() == 0.0)
        return 0.0;
    return xyz.z() / (xyz.x() + xyz.y() + xyz.z());
}

Eigen::Vector3d CorvantisColor::getxyY() {
    Eigen::Vector3d xyz;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (mode_ == ADDITIVE && basis_.empty()) {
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
    return Eigen::Vector2d(upvp.x(), upvp.y() * 2.0 / 3.0);
}

Eigen::Vector2d CorvantisColor::getCCT() {
    // Distance from the Planckian locus in the CIE 1960 diagram, then polynomial fits in the
    // angle `a` around (0.292, 0.24) for the temperature and its correction.
    static constexpr double lbbFit[7] = {-0.0037146, 0.0560614, -0.3307009, 0.9750013,
                                         -1.5008606, 1.115559,  -0.177348};
    static constexpr double t1LowFit[7] = {-3.23255e-5,   0.0003570016, -0.001589747, 0.0036196568,
                                           -0.0043534788, 0.0021595434, 0.0005308409};
    static constexpr double pLowFit[7] = {-23.52495,  271.83365,  -1178.5121, 2511.70136,
                                          -2796.6888, 1492.84136, -232.75027};
    static constexpr double t1HighFit[7] = {-0.0026653835, 0.0417781315, -0.273172022, 0.953570888,
                                            -1.873907584,  1.964980251,  -0.858308927};
    static constexpr double pHighFit[7] = {-1731364.909,   27482732.935,  -181749963.507, 640976356.945,
                                           -1271412909.56, 1344881606.14, -592685060.6};
    static constexpr double aboveFit[7] = {-943.53083, 21046.8274,  -195000.61, 960532.935,
                                           -2652991.38, 3895617.42, -2375815.8};
    static constexpr double belowFit[7] = {508.57956,  -13210.07,   141015.38, -793406.005,
                                           2485269.54, -4114369.58, 2815177.1};

    Eigen::Vector3d xyY = getxyY();
    double x = xyY.x(), y = xyY.y();
    double d = -2.0 * x + 12.0 * y + 3.0;
    double du = 4.0 * x / d - 0.292;
    double dv = (9.0 * y / d) * 0.6666666666666666 - 0.24;
    double lfp = std::sqrt(du * du + dv * dv);
    double a = std::atan(dv / du);
    if (a < 0.0)
        a += 3.141592653589793;
    double lbb = poly6(lbbFit, a);
    double duv = lfp - lbb;
    double t1, p;
    if (a < 2.54) {
        t1 = 1.0 / poly6(t1LowFit, a);
        p = poly6(pLowFit, a);
    } else {
        t1 = 1.0 / poly6(t1HighFit, a);
        p = poly6(pHighFit, a);
    }
    double deltaT = p * ((lbb + 0.01) / lfp) * (duv / 0.01);
    double t2 = t1 - deltaT;
    double c = t2 > 0.0 ? std::log10(t2) : -100000.0;
    double correction;
    if (duv >= 0.0) {
        correction = poly6(aboveFit, c);
    } else {
        double scale = std::fabs(duv / 0.03);
        correction = poly6(belowFit, c) * scale * scale;
    }
    return Eigen::Vector2d(t2 - correction, duv);
}

Eigen::Vector3d CorvantisColor::getLab(ReferenceWhite rw) { return labOf(referenceWhiteXYZ(rw)); }

Eigen::Vector3d CorvantisColor::getLab(const Eigen::Vector3d &white) { return labOf(white); }

Eigen::Vector3d CorvantisColor::getLCHab(ReferenceWhite rw) { return getLCHab(referenceWhiteXYZ(rw)); }

Eigen::Vector3d CorvantisColor::getLCHab(const Eigen::Vector3d &white) {
    Eigen::Vector3d lab = labOf(white);
    double h = std::atan2(lab.z(), lab.y()) * degreesPerRadian;
    if (h < 0.0)
        h += 360.0;
    if (h >= 360.0)
        h -= 360.0;
    return Eigen::Vector3d(lab.x(), std::sqrt(lab.y() * lab.y() + lab.z() * lab.z()), h);
}

Eigen::Vector3d CorvantisColor::getRGB(RGBColorSpace cs) {
    Eigen::Vector3d xyz;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (mode_ == BASIC_RGB)
            return rgbChannelsLocked();
        bool valid = false;
        xyz = xyzLocked(valid);
    }
    return convXYZtoRGB(xyz, cs);
}

Eigen::Vector3d CorvantisColor::getHSV(RGBColorSpace cs) { return hsvOf(getRGB(cs)); }

int CorvantisColor::cmpHue(CorvantisColor &other, ReferenceWhite rw) {
    double a = getLCHab(rw).z();
    double b = other.getLCHab(rw).z();
    if (std::fabs(a - b) < machineEpsilon)
        return 0;
    return a < b ? -1 : 1;
}

bool CorvantisColor::isEqual(CorvantisColor &other) {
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
    auto result = std::make_shared<CorvantisColor>(*this);
    lerpInto(other, t, *result);
    return result;
}

void CorvantisColor::lerpInto(CorvantisColor &other, float t, CorvantisColor &target) {
    if (&target == this || &target == &other) {
        target = static_cast<CorvantisColor &>(*lerp(other, t)); // blending in place would read what it wrote
        return;
    }
    const double keep = static_cast<double>(1.0f - t);
    const double take = static_cast<double>(t);
    // The colours are locked together (std::lock avoids deadlock), so each channel is read and
    // written in one pass; this colour and other may be the same one.
    std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
    std::unique_lock<std::mutex> otherGuard(other.mutex_, std::defer_lock);
    std::unique_lock<std::mutex> targetGuard(target.mutex_, std::defer_lock);
    if (&other == this)
        std::lock(guard, targetGuard);
    else
        std::lock(guard, otherGuard, targetGuard);

    // Colours usually share their channel layout: the channel at the same place is tried first.
    Channel *expectedSource = other.first_;
    Channel *expectedTarget = target.first_;
    for (const Channel *channel = first_; channel != nullptr; channel = channel->next) {
        // As getColorChannel: other's value times its weight; a channel other lacks is created
        // there and reads 0.
        bool created = false;
        Channel &source = other.ensureChannelLocked(channel->name, expectedSource, &created);
        const double toward = created ? 0.0 : source.value * other.weight_;
        if (created)
            other.invalidateXYZ();
        expectedSource = source.next;
        Channel &into = target.ensureChannelLocked(channel->name, expectedTarget);
        into.value = clamp(keep * channel->value + take * toward, 0.0, 1.0);
        expectedTarget = into.next;
    }
    target.weight_ = clamp(keep * weight_ + take * other.weight_, 0.0, 1.0);
    target.mode_ = mode_.load();
    target.invalidateXYZ();
}

// ---- internals ----

CorvantisColor::State CorvantisColor::snapshot(bool withBasis) const {
    State state;
    std::lock_guard<std::mutex> guard(mutex_);
    state.weight = weight_;
    state.mode = mode_;
    for (const Channel *channel = first_; channel != nullptr; channel = channel->next)
        state.channels.emplace_back(channel->name, channel->value.load());
    if (withBasis)
        state.basis = basis_;
    return state;
}

void CorvantisColor::restoreChannels(const std::vector<std::pair<std::string, double>> &channels) {
    std::lock_guard<std::mutex> guard(mutex_);
    assignChannelsLocked(channels);
    invalidateXYZ();
}

void CorvantisColor::assignChannelsLocked(const std::vector<std::pair<std::string, double>> &channels) {
    for (const auto &[name, value] : channels)
        ensureChannelLocked(name).value = value;
}

void CorvantisColor::copyChannelsLocked(const CorvantisColor &source) {
    // This colour is new and has no channels: every channel of the source takes a fresh slot.
    weight_ = source.weight_.load();
    mode_ = source.mode_.load();
    for (const Channel *channel = source.first_; channel != nullptr; channel = channel->next)
        newSlotLocked(channel->name).value = channel->value.load();
    basis_ = source.basis_;
}

CorvantisColor::Channel *CorvantisColor::slotAt(std::size_t index) const {
    if (index < inlineSlots)
        return const_cast<Channel *>(&inline_[index]);
    return &(*spill_)[index - inlineSlots];
}

CorvantisColor::Channel *CorvantisColor::findSlotLocked(const std::string &name) const {
    if (index_) {
        auto found = index_->find(name);
        return found != index_->end() ? found->second : nullptr;
    }
    for (std::size_t i = 0; i < slotCount_; ++i) {
        Channel *slot = slotAt(i);
        if (slot->name == name)
            return slot;
    }
    return nullptr;
}

CorvantisColor::Channel *CorvantisColor::findChannelLocked(const std::string &name) const {
    Channel *slot = findSlotLocked(name);
    return slot != nullptr && slot->present ? slot : nullptr;
}

CorvantisColor::Channel &CorvantisColor::ensureChannelLocked(const std::string &name, Channel *hint, bool *created) {
    if (created != nullptr)
        *created = false;
    if (hint != nullptr && hint->name == name)
        return *hint; // a hint is always a present channel
    Channel *slot = findSlotLocked(name);
    if (slot != nullptr && slot->present)
        return *slot;
    if (created != nullptr)
        *created = true;
    if (slot == nullptr)
        return newSlotLocked(name);
    // A deleted channel comes back in its old slot, at 0 and at the end of the order.
    slot->value = 0.0;
    linkLocked(*slot);
    return *slot;
}

CorvantisColor::Channel &CorvantisColor::newSlotLocked(const std::string &name) {
    Channel *slot;
    if (slotCount_ < inlineSlots) {
        slot = &inline_[slotCount_];
    } else {
        if (!spill_)
            spill_ = std::make_unique<std::deque<Channel>>();
        slot = &spill_->emplace_back(); // a deque never moves its elements
    }
    ++slotCount_;
    slot->name = name;
    if (index_) {
        index_->emplace(slot->name, slot);
    } else if (slotCount_ >= indexedFrom) {
        index_ = std::make_unique<std::unordered_map<std::string_view, Channel *>>();
        for (std::size_t i = 0; i < slotCount_; ++i)
            index_->emplace(slotAt(i)->name, slotAt(i));
    }
    linkLocked(*slot);
    return *slot;
}

void CorvantisColor::linkLocked(Channel &channel) {
    channel.present = true;
    channel.previous = last_;
    channel.next = nullptr;
    if (last_ != nullptr)
        last_->next = &channel;
    else
        first_ = &channel;
    last_ = &channel;
    layoutVersion_.fetch_add(1, std::memory_order_acq_rel);
}

void CorvantisColor::removeChannelLocked(Channel &channel) {
    channel.present = false;
    channel.value = 0.0;
    (channel.previous != nullptr ? channel.previous->next : first_) = channel.next;
    (channel.next != nullptr ? channel.next->previous : last_) = channel.previous;
    channel.previous = channel.next = nullptr;
    layoutVersion_.fetch_add(1, std::memory_order_acq_rel);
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
    for (int i = 0; i < 3; ++i)
        ensureChannelLocked(names[i]).value = 0.0;
}

bool CorvantisColor::updateXYZLocked() {
    const double weight = weight_;
    if (mode_ == BASIC_RGB) {
        double r = ensureChannelLocked("Red").value;
        double g = ensureChannelLocked("Green").value;
        double b = ensureChannelLocked("Blue").value;
        cachedXYZ_ = convRGBtoXYZ(weight * r, weight * g, weight * b, sRGB);
        xyzValid_ = true;
        return true;
    }
    if (basis_.empty()) {
        Logger::log(LogLevel::ERROR, "Can't get XYZ color, no basis colors defined.");
        return false;
    }
    // One walk sums X, Y and Z (each in channel order); a channel without a basis vector is
    // reported once per component, X's reports first.
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    std::vector<const Channel *> unmatched;
    for (const Channel *channel = first_; channel != nullptr; channel = channel->next) {
        auto found = basis_.find(channel->name);
        if (found == basis_.end()) {
            unmatched.push_back(channel);
            continue;
        }
        const double value = channel->value;
        for (int k = 0; k < 3; ++k)
            sum[k] += found->second[k] * value * weight;
    }
    for (int k = 0; k < 3; ++k)
        for (const Channel *channel : unmatched)
            Logger::log(LogLevel::WARN,
                        "No basis component named " + channel->name + " contained in color basis. Ignoring...");
    cachedXYZ_ = sum;
    xyzValid_ = true;
    return true;
}

Eigen::Vector3d CorvantisColor::xyzLocked(bool &valid) {
    valid = xyzValid_ || updateXYZLocked();
    return valid ? cachedXYZ_ : Eigen::Vector3d(-1.0, -1.0, -1.0);
}

Eigen::Vector3d CorvantisColor::rgbChannelsLocked() const {
    auto value = [this](const char *name) {
        const Channel *channel = findChannelLocked(name);
        return channel != nullptr ? channel->value.load() : 0.0;
    };
    return Eigen::Vector3d(value("Red"), value("Green"), value("Blue"));
}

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
