// The browser view's HTTP server: the page (built into the binary), the state
// as JSON, a stream of Server-Sent Events, and the commands:
//
//   GET  /                  the page (also /page.js, /page.css, /events.js)
//   GET  /api/state         the snapshot (view.h), brought up to real time first
//   GET  /api/events        text/event-stream: the snapshot as each event's data,
//                           at most 60 events a second (newer ones replace older);
//                           it ends after the last snapshot once the hub closes
//                           (a run that has ended under --watch keeps it open)
//   POST /api/press         one button contact
//   POST /api/pause         stop emulated time; /api/resume starts it again
//   POST /api/speed         {"speed": N}, 0 < N <= 1000000
//
// Each POST answers with the state after its command was applied; after a
// press, once the firmware has taken it (its interrupt entered and left,
// within 1 ms of emulated time; while paused it is taken on resuming); 503
// when no run takes it (the run has ended).
// Unknown paths get 404, a method a path does not take 405 with Allow (both
// before any body is read), a bad body 400, a body over kMaxBody bytes 413.
// A request whose body length or Host can be read two ways (Content-Length
// values that differ, Content-Length with Transfer-Encoding, no Host or two)
// gets 400 and its connection closes. Requests that another web site's page
// could make are refused with 403: a POST whose Origin is not this server's,
// and, while listening on loopback, a Host header that names no loopback
// address in its canonical form (a page that re-points its own name at
// 127.0.0.1). Connections are handled as http.h describes. The server runs
// in threads of its own; ~Server stops it.
#pragma once

#include <memory>
#include <string>

#include "sim/serve/hub.h"
#include "sim/serve/listen.h"

namespace sim::serve {

class Server {
public:
    static constexpr size_t kMaxBody = 4096;
    static constexpr int kMaxStreams = 64;  // event streams open at once
    static constexpr int kUpdatesPerSecond = 60;

    // Binds the address (port 0: a free one). Throws ListenError when it cannot.
    Server(Hub& hub, const Listen& listen);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    std::string url() const;
    // Starts answering requests.
    void start();
    // Ends every stream, stops listening and joins the server's threads.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::serve
