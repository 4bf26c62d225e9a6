// Replays the console fuzz target's seed corpus (fuzz/corpus/console/) and the inputs it found
// faults with (tests/data/regressions/console/) through its own entry point.

#include <filesystem>

#include <gtest/gtest.h>

#include "fuzz/ConsoleTarget.h"
#include "support/InputFiles.h"

namespace {

std::size_t replay(const std::filesystem::path &folder) {
    const auto files = Corvantis::Testing::inputFilesIn(folder);
    for (const auto &path : files) {
        SCOPED_TRACE(path.string());
        const std::string input = Corvantis::Testing::fileContents(path);
        Corvantis::Fuzz::consoleRequest(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
    }
    return files.size();
}

} // namespace

TEST(ConsoleFuzzReplay, SeedsAndFindingsRunCleanly) {
    EXPECT_GT(replay(std::filesystem::path(CORVANTIS_SOURCE_DIR) / "fuzz/corpus/console"), 10u);
    replay(std::filesystem::path(CORVANTIS_SOURCE_DIR) / "tests/data/regressions/console");
    Corvantis::Logger::setDestination(nullptr);
}
