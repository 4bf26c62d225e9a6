// libFuzzer target: see Corvantis::Fuzz::qxfDefinition in QxfTarget.h.
#include "fuzz/QxfTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Corvantis::Fuzz::DiscardLog::install();
    Corvantis::Fuzz::qxfDefinition(data, size);
    return 0;
}
