// A network namespace of the process's own, for the load runs that bind and send on loopback
// (corvantis-artnet-flood, corvantis-scale): whatever they send stays inside it.

#pragma once

#include <string>

namespace Corvantis {
namespace Tools {

/// Moves the process (call it while it has one thread) into a new network namespace and brings
/// its loopback interface up. False, with the reason in `error`, when that is not possible (it
/// needs root, or CAP_SYS_ADMIN and CAP_NET_ADMIN).
bool enterPrivateNetwork(std::string &error);

} // namespace Tools
} // namespace Corvantis
