// libFuzzer target: see Corvantis::Fuzz::artNetDatagrams in ArtNetTarget.h.
#include "fuzz/ArtNetTarget.h"
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Corvantis::Fuzz::DiscardLog::install();
    Corvantis::Fuzz::artNetDatagrams(data, size);
    return 0;
}
