/*
 * Returns the version text that the build supplies as CORVANTIS_VERSION.
 */
#include "core/Version.h"

namespace Corvantis {

const char *version() { return CORVANTIS_VERSION; }

} // namespace Corvantis
