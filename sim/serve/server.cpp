// The browser view's HTTP server; see server.h.
#include "sim/serve/server.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/outputs/pacer.h"
#include "sim/serve/page.h"

namespace sim::serve {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kUpdateGap = std::chrono::microseconds(1'000'000 / Server::kUpdatesPerSecond);
constexpr auto kKeepAlive = std::chrono::seconds(1);  // a comment line while nothing changes
constexpr auto kCommandTimeout = std::chrono::milliseconds(2000);
// Each open stream holds a worker; the rest serve the page and the API.
constexpr size_t kWorkers = Server::kMaxStreams + 32;
constexpr auto kJson = "application/json";

void error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), kJson);
}

// "127.0.0.1:8080" -> "127.0.0.1", "[::1]:8080" -> "::1"; port separately.
bool split_host(const std::string& value, std::string& host, std::string& port) {
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        if (close == std::string::npos) return false;
        host = value.substr(1, close - 1);
        port = close + 1 < value.size() && value[close + 1] == ':' ? value.substr(close + 2) : "";
        return true;
    }
    const size_t colon = value.rfind(':');
    host = value.substr(0, colon);
    port = colon == std::string::npos ? "" : value.substr(colon + 1);
    return true;
}

// Only literal loopback names: the Host header must not need a resolver.
bool loopback_name(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
           c < 256 && d < 256;
}

}  // namespace

struct Server::Impl {
    Hub& hub;
    Listen listen;
    bool loopback;
    int port = 0;
    httplib::Server http;
    std::thread thread;

    Impl(Hub& h, const Listen& l) : hub(h), listen(l), loopback(is_loopback(l.host)) {}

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
    static bool read_body(const httplib::Request& req, const httplib::ContentReader& reader, std::string& body,
                          httplib::Response& res) {
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return true;
        const std::string length = req.get_header_value("Content-Length");
        if (!length.empty()) {
            size_t n = 0;
            const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
            if (ec == std::errc::result_out_of_range || (ec == std::errc{} && n > kMaxBody)) {
                error(res, 413, "the body is larger than 4096 bytes");
                return false;
            }
            if (ec != std::errc{} || end != length.data() + length.size()) {
                error(res, 400, "a bad Content-Length");
                return false;
            }
        }
        bool too_long = false;
        const bool ok = reader([&](const char* data, size_t length) {
            if (body.size() + length > kMaxBody) {
                too_long = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (ok) return true;
        if (too_long || res.status == 413) {
            error(res, 413, "the body is larger than 4096 bytes");
        } else {
            error(res, 400, "the body could not be read");
        }
        return false;
    }

    void answer_command(const Command& c, httplib::Response& res) {
        if (!hub.command(c, kCommandTimeout)) {
            error(res, 503, "the run has ended");
            return;
        }
        res.set_content(hub.latest().second, kJson);
    }

    void events(httplib::Response& res) {
        if (!hub.open_stream(kMaxStreams)) {
            error(res, 503, "too many event streams open");
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        struct Stream {
            uint64_t seen = 0;
            Clock::time_point sent{};
        };
        auto st = std::make_shared<Stream>();
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, st](size_t /*offset*/, httplib::DataSink& sink) {
                // At most one event per gap: whatever was published meanwhile
                // merges into the newest snapshot.
                hub.sleep_until(st->sent + kUpdateGap);
                const uint64_t v = hub.wait_newer(st->seen, Clock::now() + kKeepAlive);
                if (hub.closed()) {
                    sink.done();
                    return true;
                }
                if (v == st->seen) {
                    static constexpr char kComment[] = ": still here\n\n";
                    return sink.write(kComment, sizeof kComment - 1);
                }
                auto [version, json] = hub.latest();
                st->seen = version;
                st->sent = Clock::now();
                const std::string event = "data: " + json + "\n\n";
                return sink.write(event.data(), event.size());
            },
            [this](bool /*success*/) { hub.close_stream(); });
    }

    void routes() {
        size_t n = 0;
        const PageFile* files = page_files(n);
        for (size_t i = 0; i < n; ++i) {
            const PageFile f = files[i];
            http.Get(std::string(f.path), [f](const httplib::Request&, httplib::Response& res) {
                res.set_content(f.body.data(), f.body.size(), std::string(f.content_type).c_str());
            });
        }
        http.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(hub.latest().second, kJson);
        });
        http.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { events(res); });
        // The commands read their body themselves: a POST without one and
        // without a Content-Length (curl -X POST) is answered at once
        // instead of waiting for a body that never comes.
        auto command = [this](Command::Kind kind) {
            return [this, kind](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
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
            if (!std::isfinite(speed) || speed < Pacer::kMinSpeed || speed > Pacer::kMaxSpeed) {
                error(res, 400, "\"speed\" must be at least 1/1024 and at most 1000000");
                return;
            }
            answer_command({Command::Kind::Speed, speed}, res);
        });
    }
};

Server::Server(Hub& hub, const Listen& listen) : impl_(std::make_unique<Impl>(hub, listen)) {
    Impl& m = *impl_;
    m.http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    m.http.set_payload_max_length(kMaxBody);
    m.http.set_keep_alive_timeout(2);
    m.http.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) {
        if (!m.host_allowed(req)) {
            error(res, 403, "the Host header names no address of this server");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" && !m.origin_allowed(req)) {
            error(res, 403, "requests from another site's page are refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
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
    if (listen.port == 0) {
        m.port = m.http.bind_to_any_port(listen.host);
    } else {
        m.port = m.http.bind_to_port(listen.host, listen.port) ? listen.port : -1;
    }
    if (m.port <= 0)
        throw ListenError("cannot listen on " + page_url(listen.host, listen.port) +
                          " (the address is not this machine's, or the port is taken)");
}

Server::~Server() { stop(); }

int Server::port() const { return impl_->port; }

std::string Server::url() const { return page_url(impl_->listen.host, impl_->port); }

void Server::start() {
    impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
}

void Server::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    impl_->hub.close();
    impl_->http.stop();
    impl_->thread.join();
}

}  // namespace sim::serve
