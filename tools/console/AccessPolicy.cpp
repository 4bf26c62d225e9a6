/*
 * Judges one HTTP request by its Host, path, token, content type and Origin, and turns the verdict
 * into a status and a message. check runs its tests in a fixed order, host, then token, then the
 * rules for changing requests, and the first one that fails is the verdict. It reads the binding
 * flag and the token but changes neither. The address and token helpers keep no state and can be
 * called before a policy exists.
 */
#include "tools/console/AccessPolicy.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <random>

namespace Corvantis::Console {

namespace {

std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The host part of a Host header: "[::1]:8080" -> "::1", "localhost:80" -> "localhost".
std::string hostName(const std::string &header) {
    if (!header.empty() && header[0] == '[') {
        const std::size_t close = header.find(']');
        // An opening bracket without a closing one gives an empty name, which is no loopback name,
        // so check answers BadHost.
        return close == std::string::npos ? std::string() : header.substr(1, close - 1);
    }
    // Without a colon, find gives npos and substr keeps the whole header. A bare "::1" is cut to
    // an empty name: IPv6 needs its brackets here.
    const std::size_t colon = header.find(':');
    return header.substr(0, colon);
}

// Compares without stopping at the first difference, so the time taken tells nothing about the
// token.
bool sameText(const std::string &a, const std::string &b) {
    // The loop covers just the shorter length, so a length difference has to count from the start;
    // otherwise a prefix of the token would match.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

bool isIpAddress(const std::string &address) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, address.c_str(), buffer) == 1 || inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

bool isLoopbackAddress(const std::string &address) {
    unsigned char v4[4];
    if (inet_pton(AF_INET, address.c_str(), v4) == 1)
        return v4[0] == 127;
    unsigned char v6[16];
    if (inet_pton(AF_INET6, address.c_str(), v6) != 1)
        return false;
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(v6, loopback, 16) == 0 || (std::memcmp(v6, mapped, 12) == 0 && v6[12] == 127);
}

std::string makeToken() {
    std::random_device source;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 8; ++i) {
        // Each of the 8 words gives its low 16 bits as 4 digits, 32 digits in all.
        const std::uint32_t word = source();
        for (int nibble = 0; nibble < 4; ++nibble)
            token += digits[(word >> (nibble * 4)) & 0xf];
    }
    return token;
}

AccessPolicy::AccessPolicy(bool loopbackOnly, std::string token)
    : loopbackOnly_(loopbackOnly), token_(std::move(token)) {}

AccessPolicy::Verdict AccessPolicy::check(const Request &request) const {
    if (loopbackOnly_) {
        const std::string host = lower(hostName(request.host));
        if (host != "localhost" && !isLoopbackAddress(host))
            return Verdict::BadHost;
    }
    const bool api = request.path.rfind("/api/", 0) == 0;
    if (api && !token_.empty()) {
        // A Bearer header replaces the query token; any other Authorization scheme leaves the
        // query token in place.
        std::string presented = request.queryToken;
        const std::string bearer = "Bearer ";
        if (request.authorization.rfind(bearer, 0) == 0)
            presented = request.authorization.substr(bearer.size());
        if (presented.empty())
            return Verdict::NeedsToken;
        if (!sameText(presented, token_))
            return Verdict::BadToken;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        const std::string type = lower(request.contentType);
        // A prefix test, so "application/json; charset=utf-8" passes too.
        if (type.rfind("application/json", 0) != 0)
            return Verdict::NeedsJson;
        if (!request.origin.empty() && request.origin != "http://" + request.host)
            return Verdict::BadOrigin;
    }
    return Verdict::Allowed;
}

int AccessPolicy::statusOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::Allowed: return 200;
    case Verdict::NeedsToken: return 401;
    case Verdict::NeedsJson: return 415;
    case Verdict::BadHost:
    case Verdict::BadToken:
    case Verdict::BadOrigin: return 403;
    }
    return 403;
}

std::string AccessPolicy::messageOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::Allowed: return "";
    case Verdict::BadHost: return "this console answers only requests addressed to a loopback address or localhost";
    case Verdict::NeedsToken:
        return "this console needs its token (printed when it started): "
               "the header \"Authorization: Bearer TOKEN\" or ?token=TOKEN";
    case Verdict::BadToken: return "wrong token";
    case Verdict::BadOrigin: return "requests that change something must come from the console's own page";
    case Verdict::NeedsJson: return "requests that change something must send JSON (Content-Type: application/json)";
    }
    return "refused";
}

} // namespace Corvantis::Console
