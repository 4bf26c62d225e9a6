// Caller threads write parameter values while the rig's update thread reads them for output.
// Run under ThreadSanitizer, this must report nothing.

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/Device.h"
#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "support/RigFixtures.h"

using namespace Corvantis;
using Corvantis::Testing::NullInterface;

namespace {

constexpr int deviceCount = 1000;
constexpr int devicesPerUniverse = 100;  // 5 channels each
constexpr auto writeDuration = std::chrono::seconds(5);

std::string idOf(int i) { return "d" + std::to_string(i); }

// 1000 devices with intensity, gobo and colour, patched into ten universes whose interfaces
// discard the data.
void buildRig(Rig &rig, std::vector<NullInterface *> &interfaces) {
    auto *patch = new DMXPatch();
    patch->addParameter("fixture", "intensity", 0, FLOAT_TO_SINGLE);
    patch->addParameter("fixture", "gobo", 1, ENUM);
    patch->addParameter("fixture", "color", 2, COLOR_RGB);
    for (int u = 0; u < deviceCount / devicesPerUniverse; ++u) {
        auto *iface = new NullInterface("null" + std::to_string(u));
        interfaces.push_back(iface);
        patch->assignInterface(iface, static_cast<unsigned int>(u));
    }
    for (int i = 0; i < deviceCount; ++i) {
        auto *device = new Device(idOf(i), static_cast<unsigned int>(i + 1), "Fixture");
        device->addFloatParam("intensity", 0, 0);
        device->setParam("gobo", new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Stars", 64}, {"Dots", 128}}));
        device->addColorParam("color", BASIC_RGB);
        rig.addDevice(device);
        patch->patchDevice(idOf(i), new DMXDevicePatch("fixture", static_cast<unsigned int>((i % devicesPerUniverse) * 5),
                                                       static_cast<unsigned int>(i / devicesPerUniverse)));
    }
    rig.addPatch("dmx", patch);
}

} // namespace

TEST(RigLoopConcurrency, CallersWriteValuesWhileTheLoopReadsThem) {
    Rig rig;
    std::vector<NullInterface *> interfaces;
    buildRig(rig, interfaces);
    std::vector<Device *> devices;
    for (int i = 0; i < deviceCount; ++i)
        devices.push_back(rig.getDevice(idOf(i)));

    std::atomic<unsigned> passes{0};
    rig.addFunction(1, [&] { passes.fetch_add(1, std::memory_order_relaxed); });
    rig.setRefreshRate(200);
    rig.init();
    rig.run();

    const auto deadline = std::chrono::steady_clock::now() + writeDuration;
    auto until = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::vector<std::thread> writers;
    writers.emplace_back([&] {  // floats
        for (unsigned n = 0; until(); ++n) {
            for (Device *device : devices)
                device->setParam("intensity", static_cast<float>(n % 100) / 100.0f);
            rig.getAllDevices().setIntensity(0.5f);
        }
    });
    writers.emplace_back([&] {  // enumerations by name and by value
        const char *names[] = {"Open", "Stars", "Dots"};
        for (unsigned n = 0; until(); ++n) {
            for (Device *device : devices) {
                device->setParam("gobo", std::string(names[n % 3]), 0.25f);
                device->getEnum("gobo")->setVal(static_cast<float>((n * 7) % 256));
            }
        }
    });
    writers.emplace_back([&] {  // colour channels
        const char *channels[] = {"Red", "Green", "Blue"};
        for (unsigned n = 0; until(); ++n) {
            for (Device *device : devices)
                device->setParam("color", std::string(channels[n % 3]), static_cast<double>(n % 10) / 10.0);
        }
    });
    writers.emplace_back([&] {  // RGB values
        for (unsigned n = 0; until(); ++n) {
            double v = static_cast<double>(n % 5) / 4.0;
            for (Device *device : devices)
                device->setColorRGB("color", v, 1.0 - v, 0.5);
            rig.select("#1-500").setColorRGBRaw("color", v, v, v);
        }
    });
    for (std::thread &writer : writers)
        writer.join();
    rig.stop();

    EXPECT_GT(passes.load(), 0u);
    for (NullInterface *iface : interfaces)
        EXPECT_GT(iface->sends.load(), 0u);

    // With the writers gone, one more pass carries the last values out.
    rig.getAllDevices().setIntensity(1.0f);
    rig.updateOnce();
    EXPECT_EQ(interfaces[0]->lastFirstByte.load(), 255);
}
