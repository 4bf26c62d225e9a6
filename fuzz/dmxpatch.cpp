// libFuzzer target: see Corvantis::Fuzz::dmxPatch in Targets.h.
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Corvantis::Fuzz::DiscardLog::install();
    Corvantis::Fuzz::dmxPatch(data, size);
    return 0;
}
