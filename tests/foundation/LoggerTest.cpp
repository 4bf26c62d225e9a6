/*
 * Checks the logger's line format and that concurrent calls do not mix their lines, once through a
 * capture and once through the real standard error stream, then checks logging to a named file.
 * The destination is shared by the whole process, so the tests that change it or the stderr
 * descriptor put them back before examining the output.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Logger.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

TEST(Logger, FormatsLevelTabTimestampSpaceMessageNewline) {
    // 2015-06-30 14:05:09 local time: build the seconds from a local broken-down time.
    std::tm local{};
    // tm counts years from 1900 and months from 0, so 115 and 5 mean June 2015. The -1 below lets
    // mktime work out daylight saving, which keeps the expected text the same in any usual time
    // zone.
    local.tm_year = 115;
    local.tm_mon = 5;
    local.tm_mday = 30;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    std::int64_t seconds = std::mktime(&local);

    struct Case {
        LogLevel level;
        std::string message;
        std::string line;
    };
    // An empty message still leaves the space after the time, line breaks inside a message pass
    // through unchanged, and a value outside the named levels gives empty brackets.
    const Case cases[] = {
        {LogLevel::INFO, "", "[INFO]\t2015-06-30 14:05:09 \n"},
        {LogLevel::DEBUG, "a", "[DEBUG]\t2015-06-30 14:05:09 a\n"},
        {LogLevel::WARN, "two\nlines", "[WARN]\t2015-06-30 14:05:09 two\nlines\n"},
        {LogLevel::ERROR, "e", "[ERROR]\t2015-06-30 14:05:09 e\n"},
        {LogLevel::CRITICAL, "c", "[CRITICAL]\t2015-06-30 14:05:09 c\n"},
        {LogLevel::FATAL, "f", "[FATAL]\t2015-06-30 14:05:09 f\n"},
        {static_cast<LogLevel>(6), "x", "[]\t2015-06-30 14:05:09 x\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Logger::formatLine(c.level, c.message, seconds), c.line);
}

TEST(Logger, LinesFromManyThreadsStayWhole) {
    LogCapture capture;
    const std::string message(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                Logger::log(LogLevel::INFO, message);
        });
    for (std::thread &t : threads)
        t.join();
    auto lines = capture.lines();
    // 8 threads with 200 lines each make 1600.
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto &line : lines)
        EXPECT_EQ(line.message, message);
}

TEST(Logger, ByDefaultWholeLinesGoToStandardError) {
    // Standard error is pointed at a file for the duration of the test.
    const std::string path = testing::TempDir() + "corvantis_logger_stderr.log";
    // Flushed before the switch, so that text already buffered does not end up in the file.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);
    Logger::setDestination(nullptr);
    const std::string message(300, 'y');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                Logger::log(LogLevel::WARN, message);
        });
    for (std::thread &t : threads)
        t.join();
    // Restored once the writers have finished and before the checks, since a failing ASSERT leaves
    // the test at once.
    dup2(saved, STDERR_FILENO);
    close(saved);

    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.rfind("[WARN]\t", 0), 0u) << line;
        // The date only supplies its length: a prefix of 27 characters and a message of 300 make
        // 327, so a merged or cut line fails.
        ASSERT_EQ(line.size(), std::string("[WARN]\t2026-01-01 00:00:00 ").size() + message.size()) << line;
        ASSERT_EQ(line.substr(line.size() - message.size()), message);
    }
    EXPECT_EQ(count, 400);
    std::remove(path.c_str());
}

TEST(Logger, CanWriteToAFile) {
    std::string path = testing::TempDir() + "corvantis_logger_test.log";
    // A leftover from an earlier run could otherwise supply the first bytes checked below.
    std::remove(path.c_str());
    ASSERT_TRUE(Logger::logToFile(path));
    Logger::log(LogLevel::WARN, "to the file");
    Logger::setDestination(nullptr);
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[256] = {};
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    std::string text(buffer, n);
    EXPECT_EQ(text.substr(0, 7), "[WARN]\t");
    EXPECT_EQ(text.substr(text.size() - 12), "to the file\n");
    EXPECT_FALSE(Logger::logToFile("/nonexistent-dir/x.log"));
}
