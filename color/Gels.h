#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

namespace Corvantis {

/// Colour-matching functions at 1 nm from 360 to 830 nm (index i is 360 + i nm).
constexpr int spectrumSamples = 471;

/// The CIE 1964 10-degree standard observer. Used by the gel functions below.
extern double CIE1964X[spectrumSamples];
extern double CIE1964Y[spectrumSamples];
extern double CIE1964Z[spectrumSamples];
/// The CIE 2012 2-degree XYZ functions (from the CIE 2006 cone fundamentals), three significant
/// figures, 0 below 390 nm. Published for callers; nothing here reads them.
extern double CIE2012X[spectrumSamples];
extern double CIE2012Y[spectrumSamples];
extern double CIE2012Z[spectrumSamples];

/// Total transmission (fraction of light passed) of each gel code.
extern std::unordered_map<std::string, double> gelsTrans;
/// Spectral transmission of each gel code, 20 samples every 20 nm from 360 to 740 nm.
extern std::unordered_map<std::string, std::vector<double>> gelsCoarse;

/// XYZ (unnormalised) of a tungsten source dimmed to `intensity` (a blackbody from 1800 K at 0
/// to 3250 K at 1) seen through the gels named in `gels`, codes joined by "+". Unknown codes
/// are logged and skipped.
Eigen::Vector3d getApproxColor(std::string gels, float intensity = 1.0);
/// getApproxColor scaled to Y = 100.
Eigen::Vector3d getScaledColor(std::string gels, float intensity = 1.0);
/// The product of the gels' total transmissions; unknown codes are logged and skipped.
double getTotalTrans(std::string gels);
/// XYZ of a blackbody at `temperature` K, scaled to Y = 100.
Eigen::Vector3d getXYZTemp(unsigned int temperature);

} // namespace Corvantis
