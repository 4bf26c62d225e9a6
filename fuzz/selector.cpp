// libFuzzer target: see Corvantis::Fuzz::selector in Targets.h.
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Corvantis::Fuzz::DiscardLog::install();
    Corvantis::Fuzz::selector(data, size);
    return 0;
}
