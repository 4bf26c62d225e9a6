#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "color/ColorTypes.h"
#include "core/ColorChannels.h"
#include "core/CorvantisType.h"

namespace Corvantis {

/// The colour of a device, modelled physically: a set of named channels (one per emitter:
/// "Red", "Green", "Blue", "Amber", "White", ...), each an intensity in [0, 1], an overall weight,
/// and in the physical modes (ADDITIVE, SUBTRACTIVE) one basis vector per emitter, the CIE XYZ
/// it produces at full intensity. The colour's XYZ is the weighted sum of the basis vectors;
/// every other coordinate (xyY, u'v', Lab, LCh, RGB, HSV, CCT) is derived from it. Setting a
/// colour by chromaticity or RGB solves a linear program over the basis vectors (`setxy`).
///
/// BASIC_RGB holds exactly "Red", "Green", "Blue" read as sRGB values (its XYZ has Y = 1 for
/// white); BASIC_CMY holds "Cyan", "Magenta", "Yellow". Neither has basis vectors. A mode value
/// outside the enumeration behaves as ADDITIVE.
///
/// XYZ is cached and recomputed after any change of channels, weight, mode or basis vectors.
/// Channels keep the order in which they were (last) created; the text and JSON forms use it.
/// The constructor from a channel map creates them in name order.
///
/// Thread safety: every operation may run while other threads change the same colour. The
/// channel table, the basis vectors and the XYZ cache are guarded by the colour's mutex; channel
/// values and the weight are atomics. A channel's storage lives as long as the colour, so output
/// threads may keep a slot from `channelSlot` and read it without the lock, fetching it again
/// when `layoutVersion` has changed (it changes whenever a channel is created or removed).
/// Operations on two or three colours (assignment, `lerp`, `lerpInto`) take their locks together
/// through `std::lock`, so colours used with each other on several threads cannot deadlock.
/// `getBasisVectors` is the exception: it hands out the colour's own map unguarded.
///
/// Storage: the channels live in a `ColorChannels`; the basis vectors are shared between colours
/// with the same vectors (a rig's fixtures of one kind hold one map between them).
class CorvantisColor : public CorvantisType {
public:
    /// Weight 1, no basis vectors; BASIC_RGB and BASIC_CMY get their three channels at 0.
    CorvantisColor(ColorMode mode = ADDITIVE);
    /// As above, with a copy of `basis`. No channels are created for the basis names.
    CorvantisColor(std::map<std::string, Eigen::Vector3d> basis, ColorMode mode = ADDITIVE);
    /// Takes all four as given (no clamping, no mode channels); channels are created in name
    /// order. Used by the JSON loader.
    CorvantisColor(std::unordered_map<std::string, double> channels, std::map<std::string, Eigen::Vector3d> basis,
                   ColorMode mode, double weight);
    /// A copy of `other` when it is a colour (type word "color"); otherwise, and for null, the
    /// default BASIC_RGB colour.
    CorvantisColor(const CorvantisType *other);
    /// Copies weight, mode, channels and basis vectors.
    CorvantisColor(const CorvantisColor &other);
    ~CorvantisColor() override;

    /// "color".
    std::string getTypeName() override;
    /// "(Red : 0.5, Green : 1)": every channel with its raw value (six significant digits), in
    /// channel order; "()" without channels.
    std::string asString() override;
    /// An object named `name` with "type" ("color"), "channels" (raw values, channel order),
    /// "basis" (an object with "X", "Y", "Z" per basis vector, name order), "weight" and "mode".
    JSONNode toJSON(std::string name) override;
    /// Weight 1 and every channel 0; channels, basis vectors and mode stay.
    void reset() override;
    /// Every channel 0 and weight 1, exactly.
    bool isDefault() override;

    /// Creates channel `name` at 0; false (with a warning) when it exists.
    bool addColorChannel(const std::string &name);
    /// Removes channel `name`; false (with a warning) when there is none.
    bool deleteColorChannel(const std::string &name);
    /// Stores clamp(value, 0, 1); false (with a warning) when there is no such channel.
    bool setColorChannel(const std::string &name, double value);
    /// Channel value times weight. A missing channel is created at 0 and reads 0 (see
    /// readChannel for a reader that never creates).
    double getColorChannel(const std::string &name);
    /// A copy of the channel values (without weight).
    std::unordered_map<std::string, double> getColorParams() const;
    /// The overall intensity multiplier.
    double getWeight() const;
    /// Stores clamp(weight, 0, 1).
    void setWeight(double weight);
    /// The colour model.
    ColorMode getMode() const;
    /// Stores the mode; BASIC_RGB and BASIC_CMY drop every channel and basis vector and create
    /// their three channels at 0. ADDITIVE and SUBTRACTIVE keep everything.
    void changeMode(ColorMode mode);

    /// Inserts or replaces the XYZ of emitter `name` at full intensity.
    void setBasisVector(std::string name, double X, double Y, double Z);
    /// Removes the basis vector of `name`; nothing happens when there is none.
    void removeBasisVector(const std::string &name);
    /// The basis vector of `name`, or (0, 0, 0).
    Eigen::Vector3d getBasisVector(const std::string &name) const;
    /// The colour's own basis map, ordered by name. Not guarded: the caller must not use it while
    /// other threads change the colour, and changes made through it are seen once the colour next
    /// changes (use setBasisVector and removeBasisVector instead).
    std::map<std::string, Eigen::Vector3d> &getBasisVectors();
    /// The number of basis vectors.
    int numBasisVectors() const;

    /// BASIC_RGB: stores r, g, b and the weight unclamped (as setRGBRaw). Other modes: matches
    /// the chromaticity of the RGB triple in colour space `cs` (as setxy); black (all of r, g, b
    /// at or below 0) sets every basis channel to 0.
    void setRGB(double r, double g, double b, double weight = 1.0, RGBColorSpace cs = sRGB);
    /// Stores r, g, b into "Red", "Green", "Blue" and the weight, unclamped, in any mode; false
    /// (with an error) when one of the three channels is missing.
    bool setRGBRaw(double r, double g, double b, double weight = 1.0);
    /// BASIC_RGB only (false with an error otherwise): hue in degrees (any value, wrapped into
    /// [0, 360)), saturation and value in [0, 1] (clamped, with a debug line), weight unclamped.
    /// False with a warning when a component is not a finite number.
    bool setHSV(double h, double s, double v, double weight = 1.0);
    /// Sets the channels of the basis vectors to the brightest mixture (largest sum of drive
    /// values, each in [0, 1]) with chromaticity (x, y), creating missing channels, then stores
    /// the weight unclamped. A chromaticity outside the emitters' gamut gives all zeros. Refused
    /// with an error in BASIC_RGB mode and without basis vectors; refused with a warning when x
    /// or y is not a finite number.
    void setxy(double x, double y, double weight = 1.0);

    /// XYZ components; -1 when XYZ cannot be computed (no basis vectors outside BASIC_RGB).
    double getX();
    double getY();
    double getZ();
    /// (getX(), getY(), getZ()), read at once.
    Eigen::Vector3d getXYZ();
    /// Chromaticity coordinates: 0 for black, each component over the sum of the three (so 1/3
    /// when XYZ cannot be computed).
    double getx();
    double gety();
    double getz();
    /// (x, y, Y); (0, 0, 0) with an error for an ADDITIVE colour without basis vectors.
    Eigen::Vector3d getxyY();
    /// CIE 1976 (u', v') of getxyY.
    Eigen::Vector2d getupvp();
    /// CIE 1960 (u, v) of getxyY.
    Eigen::Vector2d getuv();
    /// (correlated colour temperature in kelvin, Duv, the signed distance from the Planckian
    /// locus in the CIE 1960 diagram).
    Eigen::Vector2d getCCT();
    /// CIE L*a*b* relative to reference white `rw`.
    Eigen::Vector3d getLab(ReferenceWhite rw);
    /// CIE L*a*b* relative to `white` (Y = 100; BASIC_RGB divides it by 100 to match its scale).
    Eigen::Vector3d getLab(const Eigen::Vector3d &white);
    /// (L*, C*, h) of getLab(rw), the hue in degrees in [0, 360).
    Eigen::Vector3d getLCHab(ReferenceWhite rw);
    /// (L*, C*, h) of getLab(white).
    Eigen::Vector3d getLCHab(const Eigen::Vector3d &white);
    /// BASIC_RGB: the raw "Red", "Green", "Blue" values. Other modes: the XYZ (Y = 100 for white)
    /// in colour space `cs`, negative components 0, no upper clamp.
    Eigen::Vector3d getRGB(RGBColorSpace cs = sRGB);
    /// (hue in degrees [0, 360), saturation, value) of getRGB(cs).
    Eigen::Vector3d getHSV(RGBColorSpace cs = sRGB);

    /// Compares the LCh hues: 0 when equal within machine epsilon, -1 when this one is smaller,
    /// else 1.
    int cmpHue(CorvantisColor &other, ReferenceWhite rw = D65);
    /// Every channel of this colour equals other's value times other's weight (missing channels
    /// read 0 and are created in `other`). Not symmetric.
    bool isEqual(CorvantisColor &other);
    /// A new colour, a copy of this one with each channel moved toward other's value times
    /// other's weight by `t` (clamped into [0, 1]; missing channels are created in `other`) and
    /// the weight blended likewise.
    std::shared_ptr<CorvantisType> lerp(CorvantisColor &other, float t);

    /// Copies weight and mode and writes every channel of `other` into this colour (creating
    /// missing ones; channels only this colour has keep their values); this colour's basis
    /// vectors stay.
    CorvantisColor &operator=(const CorvantisColor &other);
    /// Every channel becomes clamp(factor * value, 0, 1).
    CorvantisColor &operator*=(double factor);

    /// getLab(D65).
    Eigen::Vector3d getLab() { return getLab(D65); }
    /// getLCHab(D65).
    Eigen::Vector3d getLCHab() { return getLCHab(D65); }

    /// `target` takes by value (as assignment does) the colour `lerp(other, t)` returns, without
    /// making that colour: show passes interpolate every pass into colours they keep. Channels
    /// only `target` has and its basis vectors stay; missing channels are created in `other` as
    /// lerp does.
    void lerpInto(CorvantisColor &other, float t, CorvantisColor &target);

    /// Stores the given channel values as they are (no clamping), creating missing channels in
    /// the given order. The JSON loader keeps a file's channel order this way, so a colour that is
    /// written again reads the same.
    void restoreChannels(const std::vector<std::pair<std::string, double>> &channels);

    /// The value of channel `name` without the weight, or 0 when there is none; never creates a
    /// channel.
    double readChannel(const std::string &name) const;
    /// The storage of channel `name` (null when there is none), valid for the colour's lifetime.
    /// Reading it needs no lock; after the channel is deleted it reads 0 until added again.
    const std::atomic<double> *channelSlot(const std::string &name) const;
    /// The storage of the weight, valid for the colour's lifetime.
    const std::atomic<double> &weightSlot() const { return weight_; }
    /// Changes whenever a channel is created or removed.
    std::uint64_t layoutVersion() const { return channels_.layoutVersion(); }
    /// For an output pass that keeps slots of this colour: from now on every creation or removal
    /// of a channel also advances `watchedLayoutRevision()`. Returns `layoutVersion()`, read after
    /// the colour is watched, so that no change is missed between the two.
    std::uint64_t watchLayout() const;
    /// A process-wide number that changes whenever a channel of a watched colour is created or
    /// removed: while it stands still, the layout of no watched colour has changed.
    static std::uint64_t watchedLayoutRevision() { return ColorChannels::watchedRevision(); }

private:
    using Channel = ColorChannels::Channel;
    typedef std::map<std::string, Eigen::Vector3d> BasisMap;

    /// What serialising and comparing read of a colour, taken under its mutex.
    struct State {
        double weight = 1.0;
        ColorMode mode = ADDITIVE;
        std::vector<std::pair<std::string, double>> channels; ///< in channel order
        std::map<std::string, Eigen::Vector3d> basis;
    };

    State snapshot(bool withBasis) const;
    void copyChannelsLocked(const CorvantisColor &source);
    void assignChannelsLocked(const std::vector<std::pair<std::string, double>> &channels);
    void initModeChannelsLocked();
    bool updateXYZLocked();
    /// The XYZ (computed when out of date), or (-1, -1, -1) when it cannot be computed; `valid`
    /// tells which.
    Eigen::Vector3d xyzLocked(bool &valid);
    Eigen::Vector3d rgbChannelsLocked() const;
    Eigen::Vector3d labOf(const Eigen::Vector3d &white);
    void matchChroma(double x, double y, double weight);
    /// Writes one drive value per basis vector (in name order) into the channels of their names.
    void writeMatchLocked(const double *weights);
    void invalidateXYZ() { xyzValid_ = false; }
    void storeXYZLocked(const Eigen::Vector3d &xyz);
    /// The basis vectors (an empty map when there are none).
    const BasisMap &basisLocked() const;
    /// The basis vectors as this colour's own map, to be changed (copied first while shared).
    BasisMap &ownBasisLocked();
    /// A shared map of these vectors: one that an earlier call on this thread made of equal
    /// vectors, or a new one (null for no vectors).
    static std::shared_ptr<const BasisMap> shareBasis(BasisMap basis);

    // Written only under mutex_; atomics so that weightSlot and channel slots read without it.
    std::atomic<double> weight_{1.0};
    std::atomic<ColorMode> mode_;
    // Guarded by mutex_ (beside the mode, where the object has room for them):
    bool basisLent_ = false;
    bool xyzValid_ = false;
    mutable std::mutex mutex_;
    // Guarded by mutex_ (the channel values and the layout version also read without it):
    ColorChannels channels_;
    // The basis vectors (null: none), immutable while shared: colours with the same vectors share
    // one map (copies do, and colours made with equal vectors, see shareBasis), and a change
    // makes the colour's own map first. Once getBasisVectors has lent the map out, it stays this
    // colour's own (its caller may change it at any time), and copies get copies of it.
    std::shared_ptr<const BasisMap> basis_;
    // The XYZ last computed, made when first computed (a rig's colours are mostly only sent).
    std::unique_ptr<Eigen::Vector3d> cachedXYZ_;
};

} // namespace Corvantis
