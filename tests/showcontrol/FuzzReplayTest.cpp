// Replays every input a fuzzer found a fault with (tests/data/regressions/<target>/) and every
// seed of the fuzz corpora (fuzz/corpus/<target>/) through the fuzz targets' own entry points, so
// the normal suite, and its sanitizer build, keeps them fixed.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/Targets.h"
#include "support/LogCapture.h"

namespace {

using Entry = void (*)(const std::uint8_t *, std::size_t);

struct Target {
    const char *name;
    Entry entry;
};

const Target targets[] = {{"json", Corvantis::Fuzz::jsonDocument},   {"rigfile", Corvantis::Fuzz::rigFile},
                          {"dmxpatch", Corvantis::Fuzz::dmxPatch},     {"selector", Corvantis::Fuzz::selector},
                          {"device", Corvantis::Fuzz::device},         {"playback", Corvantis::Fuzz::playbackDocument}};

std::vector<std::filesystem::path> inputsIn(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string contents(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void replay(const std::string &root, std::size_t &count) {
    for (const Target &target : targets) {
        for (const auto &path : inputsIn(std::filesystem::path(CORVANTIS_SOURCE_DIR) / root / target.name)) {
            SCOPED_TRACE(path.string());
            const std::string input = contents(path);
            Corvantis::Testing::LogCapture log;  // the loaders' messages are not the point here
            target.entry(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
            ++count;
        }
    }
}

} // namespace

TEST(FuzzReplay, StoredFindingsRunCleanly) {
    std::size_t count = 0;
    replay("tests/data/regressions", count);
    EXPECT_GT(count, 0u);
}

TEST(FuzzReplay, SeedCorporaRunCleanly) {
    std::size_t count = 0;
    replay("fuzz/corpus", count);
    EXPECT_GT(count, 0u);
}
