#pragma once

// Reading a rig file for the tool's commands.

#include <string>

#include "core/JSONNode.h"

namespace Corvantis::Tool {

/// Reads the rig file at `path` once (a pipe such as /dev/stdin can be read only once) with the
/// shared reader of core/FileIO.h, up to a NUL byte, and parses it; false after a one-line error
/// on standard error (the file cannot be read, is not JSON, or has no "version" member).
bool readRigDocument(const std::string &path, JSONNode &document);

} // namespace Corvantis::Tool
