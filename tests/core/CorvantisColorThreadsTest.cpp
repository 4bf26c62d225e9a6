/*
 * Works one shared colour from five threads at once and checks that the values read stay in range.
 * One thread changes channels, layout, a basis vector and the weight; another polls channel slots
 * without a lock; a third runs the computed queries and makes copies; the last two assign the
 * colour and a second one to each other in opposite directions. The final checks run after the
 * joins, when no thread touches either colour any more.
 */
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

constexpr int rounds = 200;

CorvantisColor rgbaColor() {
    CorvantisColor color;
    color.setBasisVector("Red", 46.8, 20, 0.13);
    color.setBasisVector("Green", 14.6, 60, 11.1);
    color.setBasisVector("Blue", 27, 8, 165);
    color.setBasisVector("Amber", 54.3, 40, 0.95);
    color.setxy(0.3127, 0.329);
    return color;
}

// Reads the channels as the rig's output thread does: slots fetched again only when the layout
// changed, values read without the lock.
double readLikeTheOutputThread(const CorvantisColor &color, std::uint64_t &version,
                               std::vector<const std::atomic<double> *> &slots) {
    static const char *const names[] = {"Red", "Green", "Blue", "Amber"};
    // An empty list forces the first fetch, since the caller's starting version of 0 might equal
    // the real one.
    if (slots.empty() || color.layoutVersion() != version) {
        // The version is read before the slots. A layout change during the fetch then leaves an
        // older number here and the next call fetches again; read afterwards, it could mark stale
        // slots as current.
        version = color.layoutVersion();
        slots.clear();
        for (const char *name : names)
            slots.push_back(color.channelSlot(name));
    }
    double total = color.weightSlot().load();
    for (const std::atomic<double> *slot : slots)
        if (slot != nullptr)
            total += slot->load();
    return total;
}

} // namespace

TEST(CorvantisColorThreads, ReadersWritersAndCopiesShareOneColour) {
    LogCapture log; // keeps the solver's debug lines off the console
    CorvantisColor color = rgbaColor();
    CorvantisColor other = rgbaColor();
    std::atomic<bool> sawOutOfRange{false};

    std::thread writer([&] {
        for (int i = 0; i < rounds; ++i) {
            double t = i / double(rounds);
            color.setRGB(1.0 - t, t, 0.5, 0.5 + t / 2);
            color.setColorChannel("Red", t);
            // Runs 29 times (i = 0, 7, ... 196), so the layout changes while the output thread
            // holds slots it fetched earlier.
            if (i % 7 == 0) {
                color.deleteColorChannel("Amber");
                color.addColorChannel("Amber");
            }
            color.setBasisVector("Blue", 27 + t, 8, 165);
            color.setWeight(t);
            color *= 0.9;
        }
    });
    std::thread output([&] {
        std::uint64_t version = 0;
        std::vector<const std::atomic<double> *> slots;
        for (int i = 0; i < rounds * 20; ++i) {
            double total = readLikeTheOutputThread(color, version, slots);
            // Four channels and the weight, each at most 1, sum to at most 5. The negated form
            // also catches NaN, which fails both comparisons.
            if (!(total >= 0.0 && total <= 5.0))
                sawOutOfRange = true;
            color.getColorChannel("Green");
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < rounds; ++i) {
            color.getXYZ();
            color.getLab();
            color.getCCT();
            color.getRGB();
            color.asString();
            color.toJSON("c");
            color.getColorParams();
            color.isDefault();
            CorvantisColor copy(color);
            copy.getxyY();
            color.lerp(other, 0.5f);
            color.isEqual(other);
            color.cmpHue(other);
        }
    });
    // Two colours assigned to each other at once must not deadlock.
    std::thread assignForth([&] {
        for (int i = 0; i < rounds; ++i)
            other = color;
    });
    std::thread assignBack([&] {
        for (int i = 0; i < rounds; ++i)
            color = other;
    });
    for (std::thread *t : {&writer, &output, &reader, &assignForth, &assignBack})
        t->join();

    EXPECT_FALSE(sawOutOfRange);
    for (const char *name : {"Red", "Green", "Blue", "Amber"}) {
        // Thread timing decides which write or assignment came last, so only the range can be
        // checked, not an exact value.
        double value = color.readChannel(name);
        EXPECT_GE(value, 0.0) << name;
        EXPECT_LE(value, 1.0) << name;
    }
    EXPECT_TRUE(std::isfinite(color.getY()));
}
