#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "color/ColorTypes.h"
#include "core/CorvantisType.h"

namespace Corvantis {

/// The colour of a device, modelled physically: a set of named channels (one per emitter:
/// "Red", "Green", "Blue", "Amber", "White", ...), each an intensity in [0, 1], an overall weight,
/// and in the physical modes (ADDITIVE, SUBTRACTIVE) one basis vector per emitter, the CIE XYZ
/// it produces at full intensity. The colour's XYZ is the weighted sum of the basis vectors;
/// every other coordinate (xyY, u'v', Lab, LCh, RGB, HSV, CCT) is derived from it. Setting a
/// colour by chromaticity or RGB solves a linear program over the basis vectors (`setxy`).
///
/// BASIC_RGB holds exactly "Red", "Green", "Blue" read as sRGB values; BASIC_CMY holds "Cyan",
/// "Magenta", "Yellow". Neither has basis vectors.
///
/// XYZ is cached and recomputed after any change of channels, weight, mode or basis vectors.
/// Channels keep the order in which they were created (text and JSON forms use it).
///
/// Thread safety: the channel table, the basis vectors and the XYZ cache are guarded by the
/// colour's mutex; channel values and the weight are atomics. A channel's storage lives as long
/// as the colour, so output threads may keep a slot from `channelSlot` and read it without the
/// lock; `layoutVersion` changes whenever a channel is created or removed.
class CorvantisColor : public CorvantisType {
public:
    /// Weight 1, no basis vectors; BASIC_RGB and BASIC_CMY get their three channels at 0.
    CorvantisColor(ColorMode mode = ADDITIVE);
    /// As above, with a copy of `basis`. No channels are created for the basis names.
    CorvantisColor(std::map<std::string, Eigen::Vector3d> basis, ColorMode mode = ADDITIVE);
    /// Takes all four as given (no clamping, no mode channels). Used by the JSON loader.
    CorvantisColor(std::unordered_map<std::string, double> channels,
                   std::map<std::string, Eigen::Vector3d> basis, ColorMode mode, double weight);
    /// A copy of `other` when its type word is "color"; otherwise the default BASIC_RGB colour.
    /// `other` must not be null.
    CorvantisColor(const CorvantisType *other);
    CorvantisColor(const CorvantisColor &other);
    ~CorvantisColor() override;

    std::string getTypeName() override;
    /// "(Red : 0.5, Green : 1)": every channel with its value, in channel order.
    std::string asString() override;
    /// Members "type", "channels", "basis" (X, Y, Z of each), "weight", "mode".
    JSONNode toJSON(std::string name) override;
    /// Weight 1 and every channel 0; channels, basis vectors and mode stay.
    void reset() override;
    /// Every channel 0 and weight 1, exactly.
    bool isDefault() override;

    /// Creates channel `name` at 0; false (with a warning) when it exists.
    bool addColorChannel(std::string name);
    /// Removes channel `name`; false (with a warning) when there is none.
    bool deleteColorChannel(std::string name);
    /// Stores clamp(value, 0, 1); false (with a warning) when there is no such channel.
    bool setColorChannel(std::string name, double value);
    /// Channel value times weight. A missing channel is created at 0 and reads 0.
    double getColorChannel(std::string name);
    /// A copy of the channel values (without weight).
    std::unordered_map<std::string, double> getColorParams();
    double getWeight();
    /// Stores clamp(weight, 0, 1).
    void setWeight(double weight);
    ColorMode getMode();
    /// Stores the mode; BASIC_RGB and BASIC_CMY drop every channel and basis vector and create
    /// their three channels at 0.
    void changeMode(ColorMode mode);

    void setBasisVector(std::string name, double X, double Y, double Z);
    void removeBasisVector(std::string name);
    /// The basis vector of `name`, or (0, 0, 0).
    Eigen::Vector3d getBasisVector(std::string name);
    /// The colour's own basis map (the caller must not change it while other threads use the
    /// colour).
    std::map<std::string, Eigen::Vector3d> &getBasisVectors();
    int numBasisVectors();

    /// BASIC_RGB: stores r, g, b and the weight unclamped. Other modes: matches the chromaticity
    /// of the RGB triple in colour space `cs`.
    void setRGB(double r, double g, double b, double weight = 1.0, RGBColorSpace cs = sRGB);
    /// Stores r, g, b into "Red", "Green", "Blue" and the weight, unclamped, in any mode; false
    /// (with an error) when one of the three channels is missing.
    bool setRGBRaw(double r, double g, double b, double weight = 1.0);
    /// BASIC_RGB only (false with an error otherwise).
    bool setHSV(double h, double s, double v, double weight = 1.0);
    /// Sets the channels to the brightest mixture of the basis vectors with chromaticity (x, y),
    /// then stores the weight. Refused in BASIC_RGB mode.
    void setxy(double x, double y, double weight = 1.0);

    /// XYZ components; -1 when XYZ cannot be computed (no basis vectors outside BASIC_RGB).
    double getX();
    double getY();
    double getZ();
    Eigen::Vector3d getXYZ();
    double getx();
    double gety();
    double getz();
    Eigen::Vector3d getxyY();
    /// CIE 1976 (u', v').
    Eigen::Vector2d getupvp();
    /// CIE 1960 (u, v).
    Eigen::Vector2d getuv();
    /// (correlated colour temperature in kelvin, Duv).
    Eigen::Vector2d getCCT();
    Eigen::Vector3d getLab(ReferenceWhite rw);
    Eigen::Vector3d getLab(const Eigen::Vector3d &white);
    Eigen::Vector3d getLCHab(ReferenceWhite rw);
    Eigen::Vector3d getLCHab(const Eigen::Vector3d &white);
    Eigen::Vector3d getRGB(RGBColorSpace cs = sRGB);
    Eigen::Vector3d getHSV(RGBColorSpace cs = sRGB);

    /// Compares the LCh hues: 0 when equal within machine epsilon, -1 when this one is smaller,
    /// else 1.
    int cmpHue(CorvantisColor &other, ReferenceWhite rw = D65);
    /// Every channel of this colour equals other's value times other's weight (missing channels
    /// read 0 and are created in `other`). Not symmetric.
    bool isEqual(CorvantisColor &other);
    /// A new colour moving from this one toward `other` by `t` (channels blended with other's
    /// weight applied, weight blended).
    std::shared_ptr<CorvantisType> lerp(CorvantisColor &other, float t);

    /// Copies weight and mode and writes every channel of `other` into this colour (creating
    /// missing ones); this colour's basis vectors stay.
    CorvantisColor &operator=(const CorvantisColor &other);
    /// Every channel becomes clamp(factor * value, 0, 1).
    CorvantisColor &operator*=(double factor);

    Eigen::Vector3d getLab() { return getLab(D65); }
    Eigen::Vector3d getLCHab() { return getLCHab(D65); }

    /// The value of channel `name` without the weight, or 0 when there is none; never creates a
    /// channel.
    double readChannel(const std::string &name) const;
    /// The storage of channel `name` (null when there is none), valid for the colour's lifetime.
    const std::atomic<double> *channelSlot(const std::string &name) const;
    const std::atomic<double> &weightSlot() const { return weight_; }
    /// Changes whenever a channel is created or removed.
    std::uint64_t layoutVersion() const { return layoutVersion_.load(std::memory_order_acquire); }

private:
    struct Channel {
        explicit Channel(std::string channelName) : name(std::move(channelName)) {}
        std::string name;
        std::atomic<double> value{0.0};
        bool present = true;
    };

    Channel *findChannelLocked(const std::string &name) const;
    Channel &ensureChannelLocked(const std::string &name);
    void removeChannelLocked(Channel &channel);
    void initModeChannelsLocked();
    bool updateXYZLocked();
    void matchChroma(double x, double y, double weight);
    void invalidateXYZ() { xyzValid_ = false; }

    std::atomic<double> weight_{1.0};
    std::atomic<ColorMode> mode_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Channel>> channels_;
    std::unordered_map<std::string, Channel *> channelIndex_;
    std::map<std::string, Eigen::Vector3d> basis_;
    bool xyzValid_ = false;
    Eigen::Vector3d cachedXYZ_ = Eigen::Vector3d::Zero();
    std::atomic<std::uint64_t> layoutVersion_{0};
};

} // namespace Corvantis
