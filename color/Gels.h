#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

namespace Corvantis {

// The built-in spectral data and the gel library: the colour of a tungsten fixture, dimmed and
// fitted with colour filters ("gels"), predicted from the lamp's blackbody spectrum, the gels'
// spectral transmissions and the CIE 1964 10-degree observer. Gel codes: Rosco codes begin with
// R, Lee codes with L, GAM codes with G; "N/C" is no colour. The tables are generated at build
// time from color/data/ (see color/data/README.md for their sources and method).
//
// The gel functions read the live tables below, so a caller may extend or replace them; replace
// them before other threads use the gel functions (the tables carry no lock).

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
/// Spectral transmission of each gel code, 20 samples every 20 nm from 360 to 740 nm. Three
/// codes of gelsTrans (G820, G841, G860) have no published spectrum and no row here.
extern std::unordered_map<std::string, std::vector<double>> gelsCoarse;

/// XYZ (unnormalised) of a tungsten source dimmed to `intensity` (a blackbody from 1800 K at 0
/// to 3250 K at 1, in whole kelvin; levels outside [0, 1] count as the nearest end) seen through
/// the gels named in `gels`, codes joined by "+". Each gel filters 360 to 740 nm, its samples
/// interpolated linearly. Unknown codes (and empty ones, as in "R02+") and rows that do not hold
/// 20 samples are logged and skipped.
Eigen::Vector3d getApproxColor(const std::string &gels, float intensity = 1.0);
/// getApproxColor scaled to Y = 100.
Eigen::Vector3d getScaledColor(const std::string &gels, float intensity = 1.0);
/// The product of the gels' total transmissions; unknown codes are logged and skipped (1 when
/// no code is known).
double getTotalTrans(const std::string &gels);
/// XYZ of a blackbody at `temperature` K, scaled to Y = 100 (integrated as getApproxColor).
Eigen::Vector3d getXYZTemp(unsigned int temperature);

} // namespace Corvantis
