// The browser view's HTTP server; see server.h.
#include "sim/serve/server.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <map>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/outputs/pacer.h"
#include "sim/serve/http.h"
#include "sim/serve/page.h"

namespace sim::serve {

namespace {

using Clock = std::chrono::steady_clock;

// Integer division: 1000000 / 60 gives 16666 microseconds between two events of one stream.
constexpr auto kUpdateGap = std::chrono::microseconds(1'000'000 / Server::kUpdatesPerSecond);
constexpr auto kKeepAlive = std::chrono::seconds(1);  // a comment line while nothing changes
// The longest a request's handler waits for the hub to take its command.
constexpr auto kCommandTimeout = std::chrono::milliseconds(2000);
// How long a stopping server gives its streams to send the last snapshot.
constexpr auto kLastEvent = std::chrono::milliseconds(300);
constexpr auto kJson = "application/json";

// Building the body through the JSON library escapes quotes and backslashes in the message, so
// callers can pass plain text.
void error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), kJson);
}

// "127.0.0.1:8080" -> "127.0.0.1", "[::1]:8080" -> "::1"; port separately.
bool split_host(const std::string& value, std::string& host, std::string& port) {
    // The brackets mark where an IPv6 address ends; its own colons would otherwise be taken for
    // the port's.
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        if (close == std::string::npos) return false;
        host = value.substr(1, close - 1);
        // Without a colon right after the bracket the port stays empty, and an empty port never
        // equals the server's in host_allowed().
        port = close + 1 < value.size() && value[close + 1] == ':' ? value.substr(close + 2) : "";
        return true;
    }
    // With no colon, rfind gives npos, so substr keeps the whole value as the host and the port is
    // empty.
    const size_t colon = value.rfind(':');
    host = value.substr(0, colon);
    port = colon == std::string::npos ? "" : value.substr(colon + 1);
    return true;
}

// Only the literal loopback names, each in its one canonical form (the Host
// header must not need a resolver, and no other spelling of an address is
// taken for it): "localhost" (in any case), "::1" (from "[::1]"), and
// 127.b.c.d in dotted decimal, each part 0..255 without leading zeros.
bool loopback_name(const std::string& host) {
    // The lower-case copy serves only the comparison with "localhost"; the other forms are
    // compared as they were sent.
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "localhost" || host == "::1") return true;
    int parts[4] = {};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth part runs to the end of the string, so anything extra lands in it:
        // "127.0.0.1.5" gives "1.5", which fails the digit test.
        const size_t end = i < 3 ? host.find('.', at) : host.size();
        if (end == std::string::npos) return false;
        const std::string part = host.substr(at, end - at);
        // These tests also guard the std::stoi below, which throws on an empty or non-numeric
        // part; three digits cannot overflow an int.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return false;
        parts[i] = std::stoi(part);
        if (parts[i] > 255) return false;
        at = end + 1;
    }
    return parts[0] == 127;
}

// The methods a path answers (see Impl::known); every other path is 404.
constexpr std::string_view kGet = "GET, HEAD", kPost = "POST";

// `allow` must be kGet or kPost; whatever is not kGet is treated as kPost.
bool allows(std::string_view allow, const std::string& method) {
    return allow == kGet ? method == "GET" || method == "HEAD" : method == "POST";
}

// The values of a header that may be sent as several lines or as a list.
std::vector<std::string> header_values(const httplib::Request& req, const char* name) {
    std::vector<std::string> out;
    // The header map may hold one entry per line sent, so all entries with this name are walked,
    // and each is then split at its commas.
    const auto [from, to] = req.headers.equal_range(name);
    for (auto it = from; it != to; ++it) {
        const std::string& v = it->second;
        size_t at = 0;
        for (;;) {
            const size_t comma = v.find(',', at);
            std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            // For an item of blanks only, npos makes this erase clear it all; in the next line
            // npos + 1 wraps to 0, which is harmless on the empty string.
            item.erase(0, item.find_first_not_of(" \t"));
            item.erase(item.find_last_not_of(" \t") + 1);
            // Empty items are kept, so "5," yields "5" and "" and is then refused as two lengths
            // that differ.
            out.push_back(item);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    return out;
}

// Why a request's framing or its Host is refused (empty when it is not):
// a body length that can be read two ways lets a request hide another
// behind it, and a request with no Host or two names no server. A transfer
// coding the server does not know is 501 (`unknown_coding`), the rest 400.
std::string ambiguous(const httplib::Request& req, bool& unknown_coding) {
    const auto lengths = header_values(req, "Content-Length");
    const auto codings = header_values(req, "Transfer-Encoding");
    // Tested first, because with both headers present the end of the body depends on which one a
    // reader believes.
    if (!codings.empty() && !lengths.empty()) return "both Content-Length and Transfer-Encoding";
    if (!lengths.empty()) {
        // Repeats of the same length pass: two lines of "5" are accepted, "5" and "6" are not.
        if (std::any_of(lengths.begin(), lengths.end(),
                        [&](const std::string& v) { return v != lengths[0]; }))
            return "Content-Length values that differ";
        // Digits only, so a sign, a blank inside the value or a hexadecimal prefix is refused.
        if (lengths[0].empty() || !std::all_of(lengths[0].begin(), lengths[0].end(),
                                               [](unsigned char c) { return std::isdigit(c) != 0; }))
            return "a bad Content-Length";
    }
    if (!codings.empty()) {
        std::string last = codings.back();
        std::transform(last.begin(), last.end(), last.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Set before the test, so that the return below leaves it true for the caller's 501, and
        // cleared after it, so that a bad Host still gets 400.
        unknown_coding = true;
        if (codings.size() != 1 || last != "chunked") return "a transfer coding other than chunked";
        unknown_coding = false;
    }
    if (req.get_header_value_count("Host") != 1) return "a request needs exactly one Host header";
    return {};
}

// Tells whether a refused request may have body bytes still to come. A length of "0" leaves
// nothing unread, so its connection can stay open.
bool announces_body(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    const std::string length = req.get_header_value("Content-Length");
    return !length.empty() && length != "0";
}

}  // namespace

// The state behind Server. The constructor fills the routes, `known` and `port` before start()
// creates the thread, and nothing changes them afterwards, so the handlers read them without a
// lock. What does change during a run goes through the hub.
struct Server::Impl {
    Hub& hub;
    Listen listen;
    bool loopback;
    // The port really bound, which differs from listen.port when that is 0; host_allowed() and
    // url() use it.
    int port = 0;
    HttpServer http;
    std::thread thread;
    std::map<std::string, std::string_view, std::less<>> known;  // path -> its methods (Allow)

    Impl(Hub& h, const Listen& l) : hub(h), listen(l), loopback(is_loopback(l.host)) {}

    // Applies only while listening on loopback; on another address the server cannot list the
    // names it may be reached by. The port must match too: with port 8080, "localhost:8080" passes
    // and "localhost:8081" does not.
    bool host_allowed(const httplib::Request& req) const {
        if (!loopback) return true;
        std::string host, p;
        if (!split_host(req.get_header_value("Host"), host, p)) return false;
        return loopback_name(host) && p == std::to_string(port);
    }

    bool origin_allowed(const httplib::Request& req) const {
        if (!req.has_header("Origin")) return true;  // not a browser's page: a script
        return req.get_header_value("Origin") == "http://" + req.get_header_value("Host");
    }

    // The request's body, if it announces one; false (with the answer set)
    // when it is longer than kMaxBody or cannot be read.
    static bool read_body(const httplib::Request& req, const httplib::ContentReader& reader,
                          std::string& body, httplib::Response& res) {
        // Without either header the reader is not touched and `body` stays empty, which counts as
        // success.
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return true;
        if (!read_whole_body(req, reader, body, res)) {
            // What is left of the body is no request.
            HttpServer::close_after_answer();
            res.set_header("Connection", "close");
            return false;
        }
        return true;
    }

    // Checks the limit twice: on the announced length, before a byte is read, and on the bytes as
    // they arrive, which is the check that catches a chunked body, since it announces no length.
    static bool read_whole_body(const httplib::Request& req, const httplib::ContentReader& reader,
                                std::string& body, httplib::Response& res) {
        const std::string length = req.get_header_value("Content-Length");
        if (!length.empty()) {
            size_t n = 0;
            const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
            // A number too large for size_t is still a length, only too long, so it gets 413
            // rather than 400. 4096 passes, 4097 does not.
            if (ec == std::errc::result_out_of_range || (ec == std::errc{} && n > kMaxBody)) {
                error(res, 413, "the body is larger than 4096 bytes");
                return false;
            }
            // from_chars stops at the first character that is no digit and reports success, so the
            // end must be checked too: "5, 5" on one line parses as 5 but is refused here.
            if (ec != std::errc{} || end != length.data() + length.size()) {
                error(res, 400, "a bad Content-Length");
                return false;
            }
        }
        bool too_long = false;
        const bool ok = reader([&](const char* data, size_t length) {
            // Tested before the append, so `body` never grows past kMaxBody; returning false ends
            // the read.
            if (body.size() + length > kMaxBody) {
                too_long = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (ok) return true;
        // The library's own payload limit can end the read first, with 413 already set; both cases
        // get the same message.
        if (too_long || res.status == 413) {
            error(res, 413, "the body is larger than 4096 bytes");
        } else {
            error(res, 400, "the body could not be read");
        }
        return false;
    }

    // Waits for the command to be applied and only then takes the latest snapshot, so that the
    // answer shows its effect.
    void answer_command(const Command& c, httplib::Response& res) {
        if (!hub.command(c, kCommandTimeout)) {
            error(res, 503, "the run has ended");
            return;
        }
        res.set_content(hub.latest().second, kJson);
    }

    void events(httplib::Response& res) {
        // Takes one of the kMaxStreams places. The release callback given to the provider below
        // returns it, so each successful open is matched by one close_stream().
        if (!hub.open_stream(kMaxStreams)) {
            error(res, 503, "too many event streams open");
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        // One stream's position: the version last sent and when. `sent` starts at the clock's
        // epoch, so the first event does not wait for the gap.
        struct Stream {
            uint64_t seen = 0;
            Clock::time_point sent{};
        };
        // Shared, because the library calls the provider again and again after this function has
        // returned.
        auto st = std::make_shared<Stream>();
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, st](size_t /*offset*/, httplib::DataSink& sink) {
                // At most one event per gap: whatever was published meanwhile
                // merges into the newest snapshot.
                hub.sleep_until(st->sent + kUpdateGap);
                // Returns after kKeepAlive at the latest, so an unchanged version means that
                // nothing new came or that the hub closed.
                const uint64_t v = hub.wait_newer(st->seen, Clock::now() + kKeepAlive);
                // Both conditions matter: if the hub closed with a version not yet sent, this call
                // goes on to send it and the next call ends the stream.
                if (hub.closed() && v == st->seen) {
                    sink.done();  // the last snapshot (the run's end) has been sent
                    return true;
                }
                // A line that starts with a colon is a comment to an event-stream reader. Writing
                // one also shows when the client has gone, because the write then fails.
                if (v == st->seen) {
                    static constexpr char kComment[] = ": still here\n\n";
                    return sink.write(kComment, sizeof kComment - 1);
                }
                // The snapshot may be newer than `v`, so the version that came with it is
                // recorded; recording `v` could send the same snapshot twice.
                auto [version, json] = hub.latest();
                st->seen = version;
                st->sent = Clock::now();
                // One "data:" line is enough because to_json() writes no line breaks; the blank
                // line ends the event.
                const std::string event = "data: " + json + "\n\n";
                return sink.write(event.data(), event.size());
            },
            [this](bool /*success*/) { hub.close_stream(); });
    }

    // Each path goes both into the library's routes and into `known`. The pre-routing handler
    // looks in `known` first, so a route added without an entry there would be answered with 404.
    void routes() {
        size_t n = 0;
        const PageFile* files = page_files(n);
        for (size_t i = 0; i < n; ++i) {
            const PageFile f = files[i];
            known.emplace(f.path, kGet);
            http.Get(std::string(f.path), [f](const httplib::Request&, httplib::Response& res) {
                res.set_content(f.body.data(), f.body.size(), std::string(f.content_type).c_str());
            });
        }
        // Brought up to real time first: the state as it is when asked.
        http.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
            // The result is not checked: when the command is not taken, for example after the
            // run's end, the latest snapshot is still the answer, where a POST would get 503.
            hub.command({Command::Kind::Sync, 0}, kCommandTimeout);
            res.set_content(hub.latest().second, kJson);
        });
        http.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { events(res); });
        for (const char* path : {"/api/state", "/api/events"}) known.emplace(path, kGet);
        for (const char* path : {"/api/press", "/api/pause", "/api/resume", "/api/speed"})
            known.emplace(path, kPost);
        // The commands read their body themselves: a POST without one and
        // without a Content-Length (curl -X POST) is answered at once
        // instead of waiting for a body that never comes.
        auto command = [this](Command::Kind kind) {
            return [this, kind](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
                // The content is not used, but it has to be read: bytes left on a kept connection
                // would be taken for the next request.
                std::string body;
                if (!read_body(req, reader, body, res)) return;
                answer_command({kind, 0}, res);
            };
        };
        http.Post("/api/press", command(Command::Kind::Press));
        http.Post("/api/pause", command(Command::Kind::Pause));
        http.Post("/api/resume", command(Command::Kind::Resume));
        http.Post("/api/speed", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
            std::string text;
            if (!read_body(req, reader, text, res)) return;
            // With exceptions turned off, bad or empty text gives a discarded value, which is
            // tested next.
            const auto body = nlohmann::json::parse(text, nullptr, false);
            if (body.is_discarded() || !body.is_object()) {
                error(res, 400, "the body must be a JSON object such as {\"speed\": 2}");
                return;
            }
            const auto it = body.find("speed");
            if (it == body.end() || !it->is_number()) {
                error(res, 400, "\"speed\" must be a number");
                return;
            }
            const double speed = it->get<double>();
            // NaN makes both comparisons false, so the finite test is needed beside them. The
            // message states the limits as text and must follow Pacer's constants when they
            // change.
            if (!std::isfinite(speed) || speed < outputs::Pacer::kMinSpeed ||
                speed > outputs::Pacer::kMaxSpeed) {
                error(res, 400, "\"speed\" must be at least 1/1024 and at most 1000000");
                return;
            }
            answer_command({Command::Kind::Speed, speed}, res);
        });
    }
};

// Sets up handlers and routes first and binds last; no request is answered before start(). The
// handlers capture the Impl by reference, which holds because it lives on the heap and owns the
// HTTP server that calls them.
Server::Server(Hub& hub, const Listen& listen) : impl_(std::make_unique<Impl>(hub, listen)) {
    Impl& m = *impl_;
    m.http.set_payload_max_length(kMaxBody);
    // Runs before any route and before a body is read. The order decides the answer: framing,
    // Host, path, method, then Origin. Handled ends the request here, Unhandled passes it on to
    // its route.
    m.http.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const std::string& message) {
            error(res, status, message);
            // The body, if any, is not read: what follows it is no request.
            if (announces_body(req)) {
                HttpServer::close_after_answer();
                res.set_header("Connection", "close");
            }
            return httplib::Server::HandlerResponse::Handled;
        };
        bool unknown_coding = false;
        // The connection closes whether or not a body is announced, since with unclear framing the
        // start of the next request cannot be known.
        if (const std::string why = ambiguous(req, unknown_coding); !why.empty()) {
            HttpServer::close_after_answer();
            res.set_header("Connection", "close");
            error(res, unknown_coding ? 501 : 400, why);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!m.host_allowed(req)) return refuse(403, "the Host header names no address of this server");
        const auto route = m.known.find(req.path);
        if (route == m.known.end()) return refuse(404, "not found");
        if (const std::string_view allow = route->second; !allows(allow, req.method)) {
            res.set_header("Allow", std::string(allow));
            return refuse(405, req.method + " is not one of " + std::string(allow) + " here");
        }
        // Only the POST paths carry the page's commands, so only they are tested for their Origin.
        if (req.method == "POST" && !m.origin_allowed(req))
            return refuse(403, "requests from another site's page are refused");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Gives errors raised by the library itself the same JSON form. A body already set by error()
    // is kept.
    m.http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 404) {
            error(res, 404, "not found");
        } else if (res.status == 413) {
            error(res, 413, "the body is larger than 4096 bytes");
        } else {
            error(res, res.status, "request refused");
        }
    });
    m.routes();
    // For port 0 the system picks the port and the call returns it; a failure leaves -1 in both
    // branches and is thrown below.
    if (listen.port == 0) {
        m.port = m.http.bind_to_any_port(listen.host);
    } else {
        m.port = m.http.bind_to_port(listen.host, listen.port) ? listen.port : -1;
    }
    m.http.widen_backlog();
    // A throw from the constructor skips ~Server, but impl_ is already complete and frees the
    // socket's owner; no thread exists yet to be joined.
    if (m.port <= 0)
        throw ListenError("cannot listen on " + page_url(listen.host, listen.port) +
                          " (the address is not this machine's, or the port is taken)");
}

Server::~Server() { stop(); }

int Server::port() const { return impl_->port; }

std::string Server::url() const { return page_url(impl_->listen.host, impl_->port); }

// Call it once: assigning to a thread that is still joinable ends the program. The address is
// already bound, so address errors come from the constructor, not from here.
void Server::start() {
    impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
}

// Does nothing before start() or on a second call, as the thread is then not joinable; the
// destructor can therefore follow an explicit stop().
void Server::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    Impl& m = *impl_;
    // Must come before the wait: the streams end themselves only once the hub is closed.
    m.hub.close();
    // The streams send the run's last snapshot, then end.
    const auto give_up = Clock::now() + kLastEvent;
    // Polls every 5 ms for at most 300 ms, so a client that reads slowly cannot hold up the exit.
    while (m.hub.streams() > 0 && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m.http.stop_now();
    m.thread.join();
}

}  // namespace sim::serve
