#include <string>

#include <gtest/gtest.h>

#include "color/ColorConversions.h"
#include "color/ColorTypes.h"
#include "color/Gels.h"

using namespace Corvantis;

namespace {

// Read while this file's statics are initialised, before main and in no particular order with
// the library's own initialisers: the tables must already be built.
const double earlyR02Transmission = gelsTrans.count("R02") != 0 ? gelsTrans.at("R02") : -1.0;
const std::size_t earlyGelSpectra = gelsCoarse.size();
const std::string earlyModeName = ColorModeToString.count(BASIC_RGB) != 0 ? ColorModeToString.at(BASIC_RGB) : "";
const std::size_t earlyModeNames = StringToColorMode.size();
const std::size_t earlyWhites = refWhites.size();
const Eigen::Vector3d earlyWhite = convRGBtoXYZ(1, 1, 1);
const Eigen::Vector3d earlyLab = convXYZtoLab(Eigen::Vector3d(95.047, 100, 108.883), D50);
const Eigen::Vector3d earlyGelColor = getScaledColor("R02");

} // namespace

TEST(ColorTables, AreReadyForOtherStaticInitialisers) {
    EXPECT_EQ(earlyR02Transmission, 0.78);
    EXPECT_EQ(earlyGelSpectra, 56u);
    EXPECT_EQ(earlyModeName, "BASIC_RGB");
    EXPECT_EQ(earlyModeNames, 4u);
    EXPECT_EQ(earlyWhites, 3u);
    EXPECT_EQ(earlyWhite, convRGBtoXYZ(1, 1, 1));
    EXPECT_EQ(earlyLab, convXYZtoLab(Eigen::Vector3d(95.047, 100, 108.883), D50));
    EXPECT_EQ(earlyGelColor, getScaledColor("R02"));
}
