// The HTTP layer under the browser view's server: the library's request
// parsing and routing, with the connections handled here so that
//
//   - a request must arrive whole (header and body) within kRequestTime of
//     its first byte: a client that sends slowly loses its connection
//     instead of holding a thread;
//   - stop() ends every connection at once (the listener and every open
//     socket are shut down), whatever a client is doing;
//   - threads start only while every running one is busy, up to
//     kMaxThreads, and end after kThreadIdle without work: an idle server
//     holds none;
//   - the listen queue holds kBacklog connections, for a page with its
//     assets and many tabs arriving at once.
//
// The library leaves each of these to the program: its read timeout bounds
// each read, not a request; its stop() closes only the listener and then
// waits for every connection to end; its thread pool starts all its threads
// at once; and its listen queue length is fixed when the library is built.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <set>

namespace sim::serve {

class HttpServer : public httplib::Server {
public:
    static constexpr auto kRequestTime = std::chrono::seconds(5);
    static constexpr auto kKeepAlive = std::chrono::seconds(2);  // idle between requests
    static constexpr auto kWriteTime = std::chrono::seconds(5);  // each write to a client
    static constexpr size_t kRequestsPerConnection = 100;
    static constexpr size_t kMaxThreads = 256;
    static constexpr auto kThreadIdle = std::chrono::seconds(2);
    static constexpr int kBacklog = 512;

    HttpServer();
    // After bind_to_port()/bind_to_any_port(): the longer listen queue.
    void widen_backlog();
    // Ends the listener and every connection now; listen_after_bind() then
    // returns once the handlers have seen their sockets close.
    void stop_now();
    // For a handler that leaves a request's body unread: the connection
    // closes after this answer (the next bytes are not a request).
    static void close_after_answer();

private:
    bool process_and_close_socket(socket_t sock) override;

    std::mutex mutex_;
    std::set<socket_t> open_;
    bool stopping_ = false;
};

}  // namespace sim::serve
