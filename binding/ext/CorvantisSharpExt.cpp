// libCorvantisSharpExt.so: entry points the managed side needs beyond the fixed boundary of
// libCorvantisSharp.so. Both libraries link the one shared core, libcorvantis.so.
//
// Conventions: plain C functions named CorvantisExt_<Area>_<operation>; handles are the same
// addresses the fixed boundary hands out; strings returned point to storage the library keeps
// (the managed side copies them and never frees them); no native exception leaves a function.

#include "core/Version.h"

#define CORVANTIS_EXT_EXPORT extern "C" __attribute__((visibility("default")))

CORVANTIS_EXT_EXPORT const char *CorvantisExt_version() { return Corvantis::version(); }
