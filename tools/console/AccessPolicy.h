#pragma once

// Who may use the web console: the checks every request passes before it reaches the API.

#include <string>

namespace Corvantis::Console {

/// Whether `address` is an IPv4 or IPv6 literal (what --bind takes).
bool isIpAddress(const std::string &address);
/// Whether `address` is a loopback literal: 127.0.0.0/8, ::1 or ::ffff:127.x.y.z.
bool isLoopbackAddress(const std::string &address);
/// 32 hexadecimal digits from the system's random source.
std::string makeToken();

/// The rules:
/// - A console bound to a loopback address answers only requests whose Host header names a
///   loopback address or "localhost" (a web page elsewhere cannot reach it through a host name
///   that it points at 127.0.0.1).
/// - A console with a token (always when bound to anything but loopback) answers /api/ requests
///   only with that token: the header "Authorization: Bearer TOKEN", or "token=TOKEN" in the
///   query (for the page's event stream, which cannot set headers). The page's own files need
///   none: they hold nothing of the rig.
/// - Requests that change something (every method but GET and HEAD) need the JSON content type
///   (which a page elsewhere cannot send without the browser asking first, and the console never
///   allows it), and when they carry an Origin header it must be this console's own.
class AccessPolicy {
public:
    enum class Verdict { Allowed, BadHost, NeedsToken, BadToken, BadOrigin, NeedsJson };

    /// `loopbackOnly`: the console is bound to a loopback address. An empty `token` requires none.
    AccessPolicy(bool loopbackOnly, std::string token);

    struct Request {
        std::string method;
        std::string path;
        std::string host;          ///< the Host header ("" when absent)
        std::string origin;        ///< the Origin header ("" when absent)
        std::string contentType;   ///< the Content-Type header
        std::string authorization; ///< the Authorization header
        std::string queryToken;    ///< the "token" query parameter
    };
    Verdict check(const Request &request) const;

    /// The HTTP status and message for a verdict other than Allowed.
    static int statusOf(Verdict verdict);
    static std::string messageOf(Verdict verdict);

    const std::string &token() const { return token_; }

private:
    bool loopbackOnly_;
    std::string token_;
};

} // namespace Corvantis::Console
