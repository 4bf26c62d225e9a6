/*
 * Runs the web console's HTTP server. The constructor configures the library server and registers
 * the routes, start() checks the address, binds and begins listening on a thread of its own, and
 * stop() ends the feed, the listener and that thread. A request that reaches routing passes the
 * access policy first; a handler then gives its path, parameters or JSON body to ConsoleApi and
 * writes the returned ApiResponse as the reply. An event stream instead holds a LiveFeed
 * subscription and sends frames until the feed stops or a write fails.
 */
#include "tools/console/ConsoleServer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/JSONNode.h"
#include "tools/console/ConsoleApi.h"
#include "tools/console/LiveFeed.h"
#include "tools/console/WebAssets.h"

// Last: it brings <resolv.h>, whose macro _res would clash with names in Eigen's headers.
#include <httplib.h>

namespace Corvantis::Console {

namespace {

// An open stream keeps its worker thread busy in the content provider. With only as many threads
// as streams, a full set of streams would leave none to answer a request.
static_assert(ConsoleServer::workerThreads > LiveFeed::maxSubscribers, "requests need threads besides the streams");

// The page loads only its own files and talks only to its own server.
const char *const contentPolicy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                  "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void answer(httplib::Response &res, const ApiResponse &response) {
    res.status = response.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(response.body.writeCompact(), "application/json");
}

void refuse(httplib::Response &res, int status, const std::string &message) {
    answer(res, ApiResponse::error(status, message));
}

// The request's body as a JSON object; false after answering 400.
bool bodyObject(const httplib::Request &req, httplib::Response &res, JSONNode &body) {
    try {
        // An absent body counts as {}, so a programmer clear that is posted without one means the
        // same as one with an empty object.
        body = JSONNode::parse(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
    } catch (const std::exception &e) {
        refuse(res, 400, std::string("the body is not JSON: ") + e.what());
        return false;
    }
    // Arrays, numbers and strings are valid JSON too; they stop here, so the API calls behind
    // post() get only objects.
    if (body.kind() != JSONNode::Kind::Object) {
        refuse(res, 400, "the body must be a JSON object");
        return false;
    }
    return true;
}

} // namespace

// `options` has been moved from once options_ is built, so policy_ reads options_. Members are
// initialised in the order the class declares them, which means options_ must be declared before
// policy_.
ConsoleServer::ConsoleServer(ConsoleApi &api, LiveFeed &feed, Options options)
    : api_(api), feed_(feed), options_(std::move(options)), policy_(isLoopbackAddress(options_.bind), options_.token),
      server_(std::make_unique<httplib::Server>()) {
    // The library calls this factory when it starts listening, and owns and deletes the pool it
    // returns.
    server_->new_task_queue = [] { return new httplib::ThreadPool(workerThreads); };
    server_->set_payload_max_length(maxBody);
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    // A kept-alive connection occupies a worker while it waits for its next request, so the wait
    // is kept short.
    server_->set_keep_alive_timeout(5);
    // Event frames are small writes in a row (chunk size, data, chunk end): without this, Nagle's
    // algorithm holds each behind the previous one's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, with which a second console (or any other
    // program) could bind the same port and take half of the connections. Address reuse alone
    // lets a restarted console bind again at once, and refuses a port in use.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    routes();
}

// Destroying a std::thread that is still joinable ends the process, and the handlers use this
// object's members, so the thread has to be finished first.
ConsoleServer::~ConsoleServer() { stop(); }

// Binding happens on the caller's thread, so a failure comes back as false with `error` filled in,
// before any thread exists.
bool ConsoleServer::start(std::string &error) {
    if (!isIpAddress(options_.bind)) {
        error = "--bind needs an IP address (such as 127.0.0.1 or ::1), not " + options_.bind;
        return false;
    }
    if (!isLoopbackAddress(options_.bind) && options_.token.empty()) {
        error = "a console bound to " + options_.bind + ", which is not a loopback address, needs a token";
        return false;
    }
    // Only IPv6 literals contain a colon; ::1 takes this branch, a dotted IPv4 address does not.
    if (options_.bind.find(':') != std::string::npos)
        server_->set_address_family(AF_INET6);
    // Port 0 lets the system choose a free port. port_ keeps the one it chose, which url() needs.
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.bind);
        if (port_ <= 0) {
            error = "cannot listen on " + options_.bind + ": " + std::strerror(errno);
            return false;
        }
    } else {
        // Cleared so that an EADDRINUSE left by some earlier call is not reported as the cause of
        // this failure.
        errno = 0;
        if (!server_->bind_to_port(options_.bind, options_.port)) {
            error = "cannot listen on " + options_.bind + " port " + std::to_string(options_.port) + ": " +
                    (errno == EADDRINUSE ? std::string("the port is in use") : std::strerror(errno));
            return false;
        }
        port_ = options_.port;
    }
    // listen_after_bind() blocks until the server is stopped, hence the thread. port_ is set
    // before this point, so url() is right as soon as start() returns.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

// The feed stops first, so that open streams see stopped() and finish their responses; the
// listening thread waits for its workers before it can be joined. For the same reason this must
// not be called from a request handler, which would wait for itself. A second call finds nothing
// to join.
void ConsoleServer::stop() {
    feed_.stop();
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string ConsoleServer::url() const {
    // An IPv6 address needs brackets to keep its colons apart from the port's: ::1 with port 8080
    // becomes [::1]:8080.
    const bool six = options_.bind.find(':') != std::string::npos;
    std::string url = "http://" + (six ? "[" + options_.bind + "]" : options_.bind) + ":" + std::to_string(port_) + "/";
    if (!options_.token.empty())
        url += "?token=" + options_.token;
    return url;
}

void ConsoleServer::routes() {
    httplib::Server &s = *server_;

    // Runs before a route is chosen and before the body is read, so the policy judges by method,
    // path, headers and query alone. A missing header or parameter arrives as an empty string.
    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        AccessPolicy::Request checked;
        checked.method = req.method;
        checked.path = req.path;
        checked.host = req.get_header_value("Host");
        checked.origin = req.get_header_value("Origin");
        checked.contentType = req.get_header_value("Content-Type");
        checked.authorization = req.get_header_value("Authorization");
        checked.queryToken = req.get_param_value("token");
        const AccessPolicy::Verdict verdict = policy_.check(checked);
        // Set before the verdict is looked at, so refusals carry them too. The page's address may
        // contain the token, which no-referrer keeps out of Referer headers.
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        if (verdict == AccessPolicy::Verdict::Allowed)
            return httplib::Server::HandlerResponse::Unhandled;
        refuse(res, AccessPolicy::statusOf(verdict), AccessPolicy::messageOf(verdict));
        return httplib::Server::HandlerResponse::Handled;
    });
    s.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        // The library also calls this for error statuses a handler set itself; those already have
        // their JSON message, which must stay.
        if (!res.body.empty())
            return;
        if (res.status == 404)
            refuse(res, 404, "no such resource: " + req.method + " " + req.path);
        else if (res.status == 413)
            refuse(res, 413, "the request body is larger than " + std::to_string(maxBody) + " bytes");
        else
            refuse(res, res.status, "the request was refused (HTTP " + std::to_string(res.status) + ")");
    });
    s.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(std::move(error));
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        refuse(res, 500, "the request failed: " + what);
    });

    // Matches a single path segment, possibly empty, so "/" comes here while "/api/status"
    // contains a second slash and goes on to the routes below.
    s.Get(R"(/([A-Za-z0-9._-]*))", [](const httplib::Request &req, httplib::Response &res) {
        const WebAsset *asset = findWebAsset(req.path);
        if (!asset) {
            refuse(res, 404, "no such file: " + req.path);
            return;
        }
        res.set_header("Content-Security-Policy", contentPolicy);
        res.set_header("Cache-Control", "no-cache");
        res.set_content(asset->content.data(), asset->content.size(), std::string(asset->contentType));
    });

    s.Get("/api/status", [this](const httplib::Request &, httplib::Response &res) { answer(res, api_.status()); });
    s.Get("/api/universes",
          [this](const httplib::Request &, httplib::Response &res) { answer(res, api_.universes()); });
    // The number may be empty here, which leaves the answer to the API. The device route below
    // needs at least one character, so an empty ID ends in the general 404.
    s.Get(R"(/api/universe/([^/]*))", [this](const httplib::Request &req, httplib::Response &res) {
        answer(res, api_.universe(req.matches[1], req.get_param_value("patch")));
    });
    s.Get("/api/devices", [this](const httplib::Request &req, httplib::Response &res) {
        if (!req.has_param("select")) {
            refuse(res, 400, "/api/devices needs ?select=SELECTOR");
            return;
        }
        answer(res, api_.devices(req.get_param_value("select")));
    });
    s.Get(R"(/api/device/([^/]+))",
          [this](const httplib::Request &req, httplib::Response &res) { answer(res, api_.device(req.matches[1])); });

    // Whatever can be refused is refused before the stream begins, because the status can no
    // longer change once chunks are being sent. Without `universe` or `select`, that part of the
    // watch keeps its default.
    s.Get("/api/events", [this](const httplib::Request &req, httplib::Response &res) {
        Watch watch;
        if (req.has_param("universe")) {
            ApiResponse failure;
            if (!api_.findUniverse(req.get_param_value("universe"), req.get_param_value("patch"), watch.universe,
                                   failure)) {
                answer(res, failure);
                return;
            }
        }
        if (req.has_param("select")) {
            ApiResponse failure;
            if (!api_.select(req.get_param_value("select"), watch.devices, failure)) {
                answer(res, failure);
                return;
            }
        }
        std::shared_ptr<LiveFeed::Subscription> subscription = feed_.subscribe(std::move(watch));
        if (!subscription) {
            refuse(res, 503,
                   "the console serves at most " + std::to_string(LiveFeed::maxSubscribers) + " live streams at once");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        // The provider runs after this handler has returned and is stored in a copyable
        // std::function, so its state is shared: each call and each copy sees the same clock and
        // flag.
        auto idleSince = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream", [this, subscription, idleSince, first](std::size_t, httplib::DataSink &sink) {
                // The library calls the provider again and again until it reports done or returns
                // false. The first call sends the delay, in milliseconds, after which a browser
                // reconnects.
                if (*first) {
                    *first = false;
                    const std::string retry = "retry: 1000\n\n";
                    if (!sink.write(retry.data(), retry.size()))
                        return false;
                }
                if (feed_.stopped()) {
                    sink.done();
                    return true;
                }
                const std::string frame = feed_.nextFrame(*subscription, std::chrono::milliseconds(250));
                const auto now = std::chrono::steady_clock::now();
                if (!frame.empty()) {
                    *idleSince = now;
                    // The blank line ends the event. The frame has to be a single line, since a
                    // line break inside it would start a new field.
                    const std::string event = "event: frame\ndata: " + frame + "\n\n";
                    return sink.write(event.data(), event.size());
                }
                // A comment now and then, so a closed connection is noticed by the failing write.
                if (now - *idleSince > std::chrono::seconds(2)) {
                    *idleSince = now;
                    const std::string beat = ": idle\n\n";
                    return sink.write(beat.data(), beat.size());
                }
                // Nothing was written, but true keeps the stream open, and the next call checks
                // stopped() again.
                return true;
            });
    });

    // Registers a POST route whose `call` runs only with a parsed object; otherwise bodyObject()
    // has already answered. The route copies `call`, because it outlives this function, while `s`
    // is used only during registration.
    auto post = [&s](const std::string &pattern,
                     const std::function<ApiResponse(const httplib::Request &, const JSONNode &)> &call) {
        s.Post(pattern, [call](const httplib::Request &req, httplib::Response &res) {
            JSONNode body;
            if (bodyObject(req, res, body))
                answer(res, call(req, body));
        });
    };
    post("/api/set", [this](const httplib::Request &, const JSONNode &body) { return api_.set(body); });
    // Only lower-case letters match: "Go" gets the general 404, whereas an unknown lower-case word
    // reaches showCommand().
    post(R"(/api/show/([a-z]+))",
         [this](const httplib::Request &req, const JSONNode &body) { return api_.showCommand(req.matches[1], body); });
    post("/api/grandmaster", [this](const httplib::Request &, const JSONNode &body) { return api_.grandmaster(body); });
    post(R"(/api/programmer/([a-z]+))",
         [this](const httplib::Request &req, const JSONNode &body) { return api_.programmer(req.matches[1], body); });
    post("/api/save", [this](const httplib::Request &, const JSONNode &body) { return api_.save(body); });
}

} // namespace Corvantis::Console
