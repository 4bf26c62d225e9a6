// libFuzzer target: see Corvantis::Fuzz::device in Targets.h.
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Corvantis::Fuzz::DiscardLog::install();
    Corvantis::Fuzz::device(data, size);
    return 0;
}
