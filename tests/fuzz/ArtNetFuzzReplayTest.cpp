// Replays the seed corpus of the Art-Net fuzz target (fuzz/corpus/artnet/) and every input it found
// a fault with (tests/data/regressions/artnet/) through its own entry point, so the normal suite
// and its sanitizer build keep them fixed.

#include <gtest/gtest.h>

#include "fuzz/ArtNetTarget.h"
#include "support/InputFiles.h"
#include "support/LogCapture.h"

TEST(ArtNetFuzzReplay, SeedsAndStoredFindingsRunCleanly) {
    std::size_t count = 0;
    for (const char *root : {"fuzz/corpus/artnet", "tests/data/regressions/artnet"}) {
        for (const auto &path : Corvantis::Testing::inputFilesIn(std::filesystem::path(CORVANTIS_SOURCE_DIR) / root)) {
            SCOPED_TRACE(path.string());
            const std::string input = Corvantis::Testing::fileContents(path);
            Corvantis::Testing::LogCapture log;
            Corvantis::Fuzz::artNetDatagrams(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
            ++count;
        }
    }
    EXPECT_GT(count, 0u);
}
