#include "color/Gels.h"

#include <array>
#include <cmath>
#include <string_view>

#include "color/ColorConversions.h"
#include "color/ColorTables.h"
#include "color/SpectralData.h"
#include "core/Logger.h"

namespace Corvantis {

namespace {

constexpr unsigned int firstWavelength = 360;
// The gel samples cover 360 to 740 nm: spectrum index 380 is the last sample's wavelength.
constexpr std::size_t lastGelIndex = 20 * (detail::gelSpectrumSamples - 1);

std::unordered_map<std::string, std::vector<double>> makeGelsCoarse() {
    std::unordered_map<std::string, std::vector<double>> table;
    for (std::size_t i = 0; i < detail::gelSpectrumRowCount; ++i) {
        const detail::GelSpectrumRow &row = detail::gelSpectrumRows[i];
        table.emplace(row.code, std::vector<double>(row.samples, row.samples + detail::gelSpectrumSamples));
    }
    return table;
}

std::unordered_map<std::string, double> makeGelsTrans() {
    std::unordered_map<std::string, double> table;
    for (std::size_t i = 0; i < detail::gelTransmissionRowCount; ++i)
        table.emplace(detail::gelTransmissionRows[i].code, detail::gelTransmissionRows[i].transmission);
    return table;
}

// The gel codes of a "+"-joined list, in order. Empty pieces are kept ("" is one empty code,
// "R02+" is R02 and an empty code), so a stray "+" is reported rather than ignored.
std::vector<std::string> splitGels(const std::string &gels) {
    std::vector<std::string> codes;
    std::string_view rest(gels);
    for (;;) {
        std::size_t plus = rest.find('+');
        codes.emplace_back(rest.substr(0, plus));
        if (plus == std::string_view::npos)
            return codes;
        rest.remove_prefix(plus + 1);
    }
}

using Spectrum = std::array<double, spectrumSamples>;

Spectrum blackbodySpectrum(unsigned int temperature) {
    Spectrum spd;
    for (int i = 0; i < spectrumSamples; ++i)
        spd[i] = blackbodySPD(firstWavelength + i, temperature);
    return spd;
}

// Filters the spectrum through one gel: its samples, linearly interpolated between neighbours,
// multiply 360 to 740 nm; longer wavelengths pass unfiltered.
void applyGel(Spectrum &spd, const std::vector<double> &t) {
    for (std::size_t k = 0; k + 1 < detail::gelSpectrumSamples; ++k)
        for (std::size_t j = 0; j < 20; ++j)
            spd[20 * k + j] *= t[k] + (static_cast<double>(j) / 20.0) * (t[k + 1] - t[k]);
    spd[lastGelIndex] *= t[detail::gelSpectrumSamples - 1];
}

// XYZ of a spectrum seen by the CIE 1964 10-degree observer.
Eigen::Vector3d integrate(const Spectrum &spd) {
    double X = 0.0, Y = 0.0, Z = 0.0;
    for (int i = 0; i < spectrumSamples; ++i) {
        X += spd[i] * CIE1964X[i];
        Y += spd[i] * CIE1964Y[i];
        Z += spd[i] * CIE1964Z[i];
    }
    return Eigen::Vector3d(X, Y, Z);
}

Eigen::Vector3d scaledToY100(const Eigen::Vector3d &xyz) {
    return Eigen::Vector3d(100.0 * xyz.x() / xyz.y(), 100.0, 100.0 * xyz.z() / xyz.y());
}

} // namespace

std::unordered_map<std::string, double> gelsTrans CORVANTIS_EARLY_INIT = makeGelsTrans();
std::unordered_map<std::string, std::vector<double>> gelsCoarse CORVANTIS_EARLY_INIT = makeGelsCoarse();

Eigen::Vector3d getApproxColor(const std::string &gels, float intensity) {
    // A dimmer level outside [0, 1] (or NaN) would give a meaningless or unrepresentable lamp
    // temperature; it is held at the nearest end of the range.
    if (!(intensity >= 0.0f))
        intensity = 0.0f;
    else if (intensity > 1.0f)
        intensity = 1.0f;
    // In single precision, truncated toward zero: 1800 K at 0, 3250 K at 1.
    float kelvin = intensity * 1450.0f + 1800.0f;
    Spectrum spd = blackbodySpectrum(static_cast<unsigned int>(kelvin));
    for (const std::string &code : splitGels(gels)) {
        auto found = gelsCoarse.find(code);
        if (found == gelsCoarse.end()) {
            Logger::log(LogLevel::WARN, "Gel " + code + " not found in Corvantis Color Library. Skipping...");
            continue;
        }
        if (found->second.size() != detail::gelSpectrumSamples) {
            Logger::log(LogLevel::WARN, "Gel " + code + " has " + std::to_string(found->second.size()) +
                                            " samples in Corvantis Color Library instead of 20. Skipping...");
            continue;
        }
        applyGel(spd, found->second);
    }
    return integrate(spd);
}

Eigen::Vector3d getScaledColor(const std::string &gels, float intensity) {
    return scaledToY100(getApproxColor(gels, intensity));
}

double getTotalTrans(const std::string &gels) {
    double total = 1.0;
    for (const std::string &code : splitGels(gels)) {
        auto found = gelsTrans.find(code);
        if (found == gelsTrans.end()) {
            Logger::log(LogLevel::WARN, "Gel " + code + " does not exist in the Corvantis Color Library. Skipping...");
            continue;
        }
        total *= found->second;
    }
    return total;
}

Eigen::Vector3d getXYZTemp(unsigned int temperature) { return scaledToY100(integrate(blackbodySpectrum(temperature))); }

} // namespace Corvantis
