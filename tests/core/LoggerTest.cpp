/*
 * Drives the process-wide logger through its static functions and checks the line layout, lines
 * from concurrent threads, the minimum level, the channels a line can take and the settings read
 * from the environment. A test typically installs a destination, sends lines with Logger::log, and
 * then inspects what reached a capture, a file or a callback. Level and destination are shared by
 * the whole process, so tests that install a file, callback or level put the default back before
 * they end. The environment test logs from child processes, because those settings count at first
 * use.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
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
    // tm_year counts from 1900 and tm_mon from 0, so 115 and 5 stand for June 2015.
    local.tm_year = 115;
    local.tm_mon = 5;
    local.tm_mday = 30;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    // With -1, mktime works out itself whether daylight saving time applies; a fixed 0 or 1 could
    // move the hour away from 14 in some time zones.
    local.tm_isdst = -1;
    std::int64_t seconds = std::mktime(&local);

    struct Case {
        LogLevel level;
        std::string message;
        std::string line;
    };
    // An empty message still leaves the space before the newline, a newline inside a message
    // passes through unescaped, and a level without a name (6) gives empty brackets.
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
    // The threads all send the same 200 characters, so a torn or mixed line shows up as a
    // different message or a wrong count: 8 threads times 200 lines make 1600.
    const std::string message(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                Logger::log(LogLevel::INFO, message);
        });
    // Joining first ensures that the last lines have been logged before the capture is read.
    for (std::thread &t : threads)
        t.join();
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto &line : lines)
        EXPECT_EQ(line.message, message);
}

TEST(Logger, ByDefaultWholeLinesGoToStandardError) {
    // Standard error is pointed at a file for the duration of the test.
    const std::string path = testing::TempDir() + "corvantis_logger_stderr.log";
    // Text still buffered for the real standard error must leave before the descriptor changes, or
    // it could end up in the test's file.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    // From here descriptor 2 refers to the file itself, so the extra descriptor can be closed at
    // once.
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
    // The real standard error returns before the checks run, so that their failure messages are
    // visible. The threads are joined by now, so no line can miss the file.
    dup2(saved, STDERR_FILENO);
    close(saved);

    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.rfind("[WARN]\t", 0), 0u) << line;
        // The sample date only supplies a length: the prefix is 27 characters whatever the time,
        // so a whole line has 27 + 300 = 327 without its newline.
        ASSERT_EQ(line.size(), std::string("[WARN]\t2026-01-01 00:00:00 ").size() + message.size()) << line;
        ASSERT_EQ(line.substr(line.size() - message.size()), message);
    }
    EXPECT_EQ(count, 400);
    std::remove(path.c_str());
}

TEST(Logger, CanWriteToAFile) {
    std::string path = testing::TempDir() + "corvantis_logger_test.log";
    // A file left by an earlier run must not supply the text that is checked below.
    std::remove(path.c_str());
    ASSERT_TRUE(Logger::logToFile(path));
    Logger::log(LogLevel::WARN, "to the file");
    // The file is read after its destination has been replaced, so the line has to be on disk by
    // then.
    Logger::setDestination(nullptr);
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[256] = {};
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    std::string text(buffer, n);
    EXPECT_EQ(text.substr(0, 7), "[WARN]\t");
    // The message and its newline are 12 characters, so this compares the very end of the file.
    EXPECT_EQ(text.substr(text.size() - 12), "to the file\n");
    EXPECT_FALSE(Logger::logToFile("/nonexistent-dir/x.log"));
}

TEST(Logger, ACallbackReceivesLevelAndMessageOfEveryLineAboveTheMinimum) {
    std::vector<std::pair<LogLevel, std::string>> received;
    // The callback gets the bare message without level name or timestamp. It refers to the local
    // vector, so it must be uninstalled before the test returns.
    Logger::logToCallback([&](LogLevel level, const std::string &message) { received.emplace_back(level, message); });
    // The minimum is inclusive: with WARN set, WARN passes and INFO is dropped. OFF, set further
    // down, holds back even FATAL.
    Logger::setMinimumLevel(LogLevel::WARN);
    Logger::log(LogLevel::INFO, "dropped");
    Logger::log(LogLevel::WARN, "kept");
    Logger::log(LogLevel::FATAL, "two\nlines");
    Logger::setMinimumLevel(Logger::OFF);
    Logger::log(LogLevel::FATAL, "silenced");
    Logger::setMinimumLevel(LogLevel::DEBUG);
    Logger::logToCallback(nullptr); // back to the default channel
    Logger::log(LogLevel::ERROR, "not received");

    const std::vector<std::pair<LogLevel, std::string>> expected = {{LogLevel::WARN, "kept"},
                                                                    {LogLevel::FATAL, "two\nlines"}};
    EXPECT_EQ(received, expected);
    EXPECT_EQ(Logger::minimumLevel(), LogLevel::DEBUG);
}

TEST(Logger, ADestinationThatLogsOrReplacesItselfDoesNotWaitForItsOwnLock) {
    // A callback that calls back into the library (which logs) and, on "switch", hands the
    // channel to a capture: the nested line goes to standard error, the change applies next line.
    std::vector<std::string> received;
    // The nested line is missing from the expected list, which shows that it does not come back
    // into this callback; otherwise each call would trigger another without end.
    Logger::logToCallback([&](LogLevel, const std::string &message) {
        received.push_back(message);
        Logger::log(LogLevel::WARN, "nested line from the callback");
        if (message == "switch")
            Logger::setDestination(nullptr);
    });
    // The first line comes from a different thread, so rerouting nested lines must work for
    // whichever thread is delivering. The join fixes the order of the two received messages.
    std::thread other([] { Logger::log(LogLevel::INFO, "from another thread"); });
    other.join();
    Logger::log(LogLevel::INFO, "switch");
    LogCapture capture;
    Logger::log(LogLevel::INFO, "after the switch");
    EXPECT_EQ(received, (std::vector<std::string>{"from another thread", "switch"}));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"after the switch"});

    // The same through a destination: one that logged from its write used to wait forever.
    struct Nesting : LogDestination {
        // If the nested line were delivered here it would be stored as well, so the count of two
        // lines below proves that it went elsewhere.
        void write(const std::string &line) override {
            lines.push_back(line);
            if (line.find("outer") != std::string::npos)
                Logger::log(LogLevel::WARN, "nested line from the destination");
        }
        std::vector<std::string> lines;
    };
    // Shared ownership keeps the object alive after the logger lets go of it, so its lines can
    // still be read.
    auto nesting = std::make_shared<Nesting>();
    Logger::setDestination(nesting);
    Logger::log(LogLevel::INFO, "outer");
    Logger::log(LogLevel::INFO, "next");
    Logger::setDestination(nullptr);
    ASSERT_EQ(nesting->lines.size(), 2u);
    EXPECT_NE(nesting->lines[1].find("next"), std::string::npos);
}

// The environment is read at the logger's first use: each case runs in a fresh process (a
// death-test child that re-executes the suite), logs two lines and exits.
TEST(LoggerEnvironment, ChoosesLevelAndFileOrWarnsOnceAndKeepsTheDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string file = testing::TempDir() + "corvantis_logger_env.log";
    const std::string missing = "/nonexistent-dir/corvantis.log";
    struct Case {
        const char *level;
        std::string path;
        const char *standardError; // extended regular expression over the child's stderr
        const char *fileText;      // regular expression over the file afterwards (nullptr: no file)
    };
    // The patterns are mostly anchored at both ends, so an extra line fails a case. Empty
    // variables act as unset, level names ignore case, and OFF with a file still creates an empty
    // one. A complaint about the level goes to the chosen file, while one about the file goes to
    // standard error even when the level is ERROR.
    const Case cases[] = {
        {"", "", "^\\[INFO\\][^\n]* info line\n\\[ERROR\\][^\n]* error line\n$", nullptr},
        {"error", "", "^\\[ERROR\\][^\n]* error line\n$", nullptr},
        {"Warn", file, "^$", "^\\[ERROR\\][^\n]* error line\n$"},
        {"OFF", "", "^$", nullptr},
        {"off", file, "^$", "^$"},
        {"loud", "",
         "^\\[WARN\\][^\n]* CORVANTIS_LOG_LEVEL=\"loud\" is not a log level \\(DEBUG, INFO, WARN, ERROR, CRITICAL, "
         "FATAL or OFF\\); logging from DEBUG\n\\[INFO\\][^\n]* info line\n\\[ERROR\\][^\n]* error line\n$",
         nullptr},
        {"loud", file, "^$",
         "^\\[WARN\\][^\n]* CORVANTIS_LOG_LEVEL=\"loud\" is not a log level[^\n]*\n\\[INFO\\][^\n]* info "
         "line\n[^\n]*error line\n$"},
        {"ERROR", missing,
         "^\\[WARN\\][^\n]* CORVANTIS_LOG_FILE=\"/nonexistent-dir/corvantis.log\" cannot be opened for appending "
         "\\(No such file or directory\\); logging to standard error\n\\[ERROR\\][^\n]* error line\n$",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("CORVANTIS_LOG_LEVEL=") + c.level + " CORVANTIS_LOG_FILE=" + c.path);
        // Each case starts without the file, so its presence afterwards is the work of that case's
        // child.
        std::remove(file.c_str());
        setenv("CORVANTIS_LOG_LEVEL", c.level, 1);
        setenv("CORVANTIS_LOG_FILE", c.path.c_str(), 1);
        EXPECT_EXIT(
            {
                Logger::log(LogLevel::INFO, "info line");
                Logger::log(LogLevel::ERROR, "error line");
                std::exit(0);
            },
            testing::ExitedWithCode(0), c.standardError);
        std::ifstream in(file);
        // The extra parentheses keep this from being parsed as a function declaration. A file that
        // did not open yields an empty text.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!c.fileText)
            EXPECT_FALSE(in.is_open());
        else
            EXPECT_TRUE(std::regex_search(text, std::regex(c.fileText))) << text;
    }
    // The variables are removed so that later tests and their children do not inherit the last
    // case.
    unsetenv("CORVANTIS_LOG_LEVEL");
    unsetenv("CORVANTIS_LOG_FILE");
    std::remove(file.c_str());
}
