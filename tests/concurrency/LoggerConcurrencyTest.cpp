// Threads log while another switches the destination between a callback and a destination. Run under
// ThreadSanitizer, this must report nothing; every line reaches exactly one destination, whole.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Logger.h"

using namespace Corvantis;

namespace {

class CountingDestination : public LogDestination {
public:
    explicit CountingDestination(const std::string &message) : message_(message) {}
    void write(const std::string &line) override {
        lines.fetch_add(1);
        // The message must sit just before the line's last character, whatever precedes it: with
        // 100 characters, a 130-character line is compared from index 29. The length test comes
        // first because a shorter line would wrap the unsigned subtraction and make compare throw.
        if (line.size() < message_.size() + 1 ||
            line.compare(line.size() - message_.size() - 1, message_.size(), message_) != 0)
            torn.fetch_add(1);
    }
    std::atomic<int> lines{0};
    std::atomic<int> torn{0};

private:
    // Held by reference, so the string must outlive the destination.
    const std::string &message_;
};

} // namespace

TEST(LoggerConcurrency, DestinationsChangeWhileThreadsLog) {
    constexpr int threads = 4;
    constexpr int linesEach = 2000;
    const std::string message(100, 'm');
    std::atomic<int> received{0};
    std::atomic<int> torn{0};
    std::atomic<bool> done{false};
    // Unlike the destination, the callback expects the bare message, so it compares the whole
    // text.
    Logger::Callback count = [&](LogLevel, const std::string &text) {
        received.fetch_add(1);
        if (text != message)
            torn.fetch_add(1);
    };

    auto destination = std::make_shared<CountingDestination>(message);
    Logger::logToCallback(count);
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back([&] {
            for (int i = 0; i < linesEach; ++i)
                Logger::log(LogLevel::INFO, message);
        });
    std::thread switcher([&] {
        while (!done.load()) {
            Logger::setDestination(destination);
            std::this_thread::yield();
            Logger::logToCallback(count);
            std::this_thread::yield();
        }
    });
    for (std::thread &t : loggers)
        t.join();
    // Set only after the loggers are joined, so switching goes on for as long as they log. The
    // switcher is joined before the final reset, or it could install the callback, which refers to
    // this test's locals, again.
    done.store(true);
    switcher.join();
    Logger::setDestination(nullptr);

    // How the 8000 lines split between the two depends on scheduling; only the sum is fixed.
    EXPECT_EQ(received.load() + destination->lines.load(), threads * linesEach);
    EXPECT_EQ(torn.load() + destination->torn.load(), 0);
}
