#pragma once

// The files of a folder as test inputs (fuzz corpora, stored findings).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Corvantis::Testing {

/// The regular files of `folder`, sorted by path; none when the folder does not exist.
inline std::vector<std::filesystem::path> inputFilesIn(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

/// The bytes of a file.
inline std::string fileContents(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace Corvantis::Testing
