#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Corvantis::Testing {

/// Writes UDP datagrams from 127.0.0.1 into a pcap file of raw IPv4 packets, each from and to
/// `port`, to the IPv4 destination (host order) given beside it; for reading packets with tshark.
bool writePcap(const std::string &path,
               const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> &datagrams, std::uint16_t port);

/// Runs `command` with the shell and returns what it wrote to standard output.
std::string runShell(const std::string &command);

} // namespace Corvantis::Testing
