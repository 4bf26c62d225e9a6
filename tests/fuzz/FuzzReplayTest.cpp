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
#include "support/InputFiles.h"
#include "support/LogCapture.h"

namespace {

using Entry = void (*)(const std::uint8_t *, std::size_t);

struct Target {
    const char *name;
    Entry entry;
};

const Target targets[] = {{"json", Corvantis::Fuzz::jsonDocument}, {"rigfile", Corvantis::Fuzz::rigFile},
                          {"dmxpatch", Corvantis::Fuzz::dmxPatch}, {"selector", Corvantis::Fuzz::selector},
                          {"device", Corvantis::Fuzz::device},     {"playback", Corvantis::Fuzz::playbackDocument}};

void replay(const std::string &root, std::size_t &count) {
    for (const Target &target : targets) {
        const std::filesystem::path folder = std::filesystem::path(CORVANTIS_SOURCE_DIR) / root / target.name;
        for (const auto &path : Corvantis::Testing::inputFilesIn(folder)) {
            SCOPED_TRACE(path.string());
            const std::string input = Corvantis::Testing::fileContents(path);
            Corvantis::Testing::LogCapture log; // the loaders' messages are not the point here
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
