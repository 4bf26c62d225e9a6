// Replays the console fuzz target's seed corpus (fuzz/corpus/console/) and the inputs it found
// faults with (tests/data/regressions/console/) through its own entry point.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "fuzz/ConsoleTarget.h"

namespace {

// Runs the regular files directly inside the folder, without descending, and returns their number.
// A folder that can't be opened sets the error code instead of throwing and counts as 0.
std::size_t replay(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Directory iteration has no specified order; sorting keeps the replay order the same between
    // runs.
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        SCOPED_TRACE(path.string());
        std::ifstream in(path, std::ios::binary);
        const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Corvantis::Fuzz::consoleRequest(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
    }
    return files.size();
}

} // namespace

TEST(ConsoleFuzzReplay, SeedsAndFindingsRunCleanly) {
    // At least 11 seeds must be found, so a missing corpus can't pass unnoticed. The regressions
    // folder's count is ignored, so it may be empty.
    EXPECT_GT(replay(std::filesystem::path(CORVANTIS_SOURCE_DIR) / "fuzz/corpus/console"), 10u);
    replay(std::filesystem::path(CORVANTIS_SOURCE_DIR) / "tests/data/regressions/console");
    Corvantis::Logger::setDestination(nullptr);
}
