#pragma once

// The console's page: the files of tools/console/web/, compiled into the tool at build time (see
// EmbedWebAssets.cmake), so the installed tool needs no data files.

#include <cstddef>
#include <string_view>

namespace Corvantis::Console {

struct WebAsset {
    std::string_view path;        ///< "/index.html", "/console.js", ...
    std::string_view contentType; ///< by the file's extension
    std::string_view content;
};

/// The asset served at `path` ("/" is "/index.html"), or null.
const WebAsset *findWebAsset(std::string_view path);

} // namespace Corvantis::Console
