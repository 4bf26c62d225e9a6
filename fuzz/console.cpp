// libFuzzer target: see Corvantis::Fuzz::consoleRequest in ConsoleTarget.h.
#include "fuzz/ConsoleTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Corvantis::Fuzz::consoleRequest(data, size);
    return 0;
}
