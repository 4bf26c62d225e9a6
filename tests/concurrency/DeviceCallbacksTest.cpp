// Caller threads register and delete change callbacks on devices while other threads change the
// devices' values and metadata, so the callbacks run on those threads meanwhile. Run under
// ThreadSanitizer, this must report nothing; everywhere it must not crash.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/Logger.h"

using namespace Corvantis;

namespace {

constexpr int deviceCount = 4;
constexpr auto runTime = std::chrono::milliseconds(1500);

} // namespace

TEST(DeviceCallbackConcurrency, CallbacksComeAndGoWhileOtherThreadsChangeValues) {
    Logger::setMinimumLevel(LogLevel::WARN);
    std::vector<std::unique_ptr<Device>> devices;
    std::atomic<unsigned> permanentCalls{0};
    for (int i = 0; i < deviceCount; ++i) {
        devices.push_back(std::make_unique<Device>("d" + std::to_string(i), 1, "Fixture"));
        devices.back()->addFloatParam("intensity", 0, 0);
        devices.back()->addColorParam("color", BASIC_RGB);
        // Id 0 for the test's life: every later registration gets an id of at least 1.
        ASSERT_EQ(devices.back()->addParameterChangedCallback([&](Device *) { permanentCalls.fetch_add(1); }), 0);
    }

    const auto deadline = std::chrono::steady_clock::now() + runTime;
    auto until = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::atomic<unsigned> transientCalls{0};
    std::vector<std::thread> threads;
    // Value changes: each notifies the parameter list.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned n = 0; until(); ++n) {
                Device &device = *devices[(n + t) % deviceCount];
                device.setParam("intensity", static_cast<float>(n % 10) / 10.0f);
                device.setColorRGB("color", 0.5, 0.1, static_cast<double>(n % 3) / 2.0);
            }
        });
    }
    // Metadata changes, one thread per device's metadata: each notifies the metadata list.
    threads.emplace_back([&] {
        for (unsigned n = 0; until(); ++n)
            devices[n % deviceCount]->setMetadata("area", n % 2 ? "front" : "back");
    });
    // Registrations on both lists, some of callbacks that themselves register and delete one.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned n = 0; until(); ++n) {
                Device &device = *devices[(n + t) % deviceCount];
                const int counting = device.addParameterChangedCallback([&](Device *) { transientCalls.fetch_add(1); });
                const int nesting = device.addParameterChangedCallback([](Device *d) {
                    d->deleteParameterChangedCallback(d->addParameterChangedCallback([](Device *) {}));
                });
                const int metadata = device.addMetadataChangedCallback([&](Device *) { transientCalls.fetch_add(1); });
                std::this_thread::yield();
                device.deleteParameterChangedCallback(counting);
                device.deleteParameterChangedCallback(nesting);
                device.deleteMetadataChangedCallback(metadata);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_GT(permanentCalls.load(), 0u);
    EXPECT_GT(transientCalls.load(), 0u);
    // Registrations of other threads may have replaced each other, never the first callback.
    const unsigned before = permanentCalls.load();
    devices[0]->setParam("intensity", 1.0f);
    EXPECT_EQ(permanentCalls.load(), before + 1);
    Logger::setMinimumLevel(LogLevel::DEBUG);
}

// The device's own setters and readers find a value by name and use it after letting go of the
// table; another thread replacing or deleting that parameter meanwhile must not free it under them.
TEST(DeviceParameterConcurrency, SettersAndReadersWhileOtherThreadsReplaceTheirValues) {
    Logger::setMinimumLevel(LogLevel::FATAL); // a setter racing a deletion may log a missing value
    Device device("d", 1, "Fixture");
    device.addFloatParam("intensity", 0, 0);
    device.addColorParam("color", BASIC_RGB);
    auto modes = [] { return new CorvantisEnum(std::map<std::string, int>{{"a", 0}, {"b", 128}}); };
    device.setParam("mode", modes());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    auto until = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            float read = 0;
            for (unsigned n = 0; until(); ++n) {
                device.setParam("intensity", static_cast<float>(n % 10) / 10.0f);
                device.getParam("intensity", read);
                device.setRGBRaw(0.5, 0.1, static_cast<double>(n % 3) / 2.0, 1.0);
                device.setColorChannel("color", "Red", 0.25);
                device.setParam("mode", std::string("a"), 0.5f);
                CorvantisFloat source(0.3f);
                device.copyParamByValue("intensity", &source);
            }
        });
    }
    threads.emplace_back([&] {
        for (unsigned n = 0; until(); ++n) {
            device.setParam("intensity", new CorvantisFloat(0.5f));
            device.setParam("color", new CorvantisColor(BASIC_RGB));
            if (n % 4 == 0)
                device.deleteParameter("mode");
            else
                device.setParam("mode", modes());
        }
    });
    for (std::thread &thread : threads)
        thread.join();
    Logger::setMinimumLevel(LogLevel::INFO);
    EXPECT_TRUE(device.paramExists("intensity"));
    EXPECT_TRUE(device.paramExists("color"));
}
