#pragma once

// The web console's HTTP server (cpp-httplib): the page, the JSON API and the live event stream
// on one port, every request checked by the AccessPolicy first.

#include <memory>
#include <string>
#include <thread>

#include "tools/console/AccessPolicy.h"

namespace httplib {
class Server;
}

namespace Corvantis::Console {

class ConsoleApi;
class LiveFeed;

/// Serves a ConsoleApi and its LiveFeed. Routes (see README, "HTTP API"):
///   GET  /                      the page; its files under /<name>
///   GET  /api/status            ConsoleApi::status
///   GET  /api/universes         ConsoleApi::universes
///   GET  /api/universe/U        ConsoleApi::universe (?patch=P)
///   GET  /api/devices?select=S  ConsoleApi::devices
///   GET  /api/device/ID         ConsoleApi::device
///   GET  /api/events            the live feed as server-sent events (?universe=U&patch=P&select=S)
///   POST /api/set, /api/show/<command>, /api/grandmaster, /api/programmer/<command>, /api/save
/// POST bodies are JSON objects of at most 64 KiB; answers are JSON objects ({"error": ...} for
/// refusals, with a 4xx status; nothing changed).
class ConsoleServer {
public:
    struct Options {
        std::string bind = "127.0.0.1";
        int port = 8080;   ///< 0 picks a free port
        std::string token; ///< required on /api/ when not empty; a must off loopback
    };
    /// Largest request body accepted.
    static constexpr std::size_t maxBody = 64 * 1024;
    /// Worker threads: each event stream holds one while it lasts (LiveFeed::maxSubscribers of
    /// them), the rest answer requests.
    static constexpr std::size_t workerThreads = 24;

    ConsoleServer(ConsoleApi &api, LiveFeed &feed, Options options);
    /// Stops serving.
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer &) = delete;
    ConsoleServer &operator=(const ConsoleServer &) = delete;

    /// Binds the address and starts serving on a thread of its own; false with `error` set when
    /// the address cannot be bound, or is not a loopback address and no token is set.
    bool start(std::string &error);
    /// Ends the event streams, stops accepting and joins the server's threads.
    void stop();
    /// The port bound (after start).
    int port() const { return port_; }
    /// "http://ADDRESS:PORT/" (IPv6 in brackets), with "?token=..." when a token is required.
    std::string url() const;

private:
    void routes();

    ConsoleApi &api_;
    LiveFeed &feed_;
    Options options_;
    AccessPolicy policy_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace Corvantis::Console
