#pragma once

// Library-internal: the gel tables as constant data, generated at build time from the CSV files
// of color/data/ (see color/data/README.md). Gels.cpp builds the published hash maps from them.

#include <cstddef>

namespace Corvantis::detail {

/// Samples of a gel's spectral transmission: 360, 380, ..., 740 nm.
constexpr std::size_t gelSpectrumSamples = 20;

struct GelSpectrumRow {
    const char *code;
    double samples[gelSpectrumSamples];
};

struct GelTransmissionRow {
    const char *code;
    double transmission;
};

extern const GelSpectrumRow gelSpectrumRows[];
extern const std::size_t gelSpectrumRowCount;
extern const GelTransmissionRow gelTransmissionRows[];
extern const std::size_t gelTransmissionRowCount;

} // namespace Corvantis::detail
