// Where the emulator's thread and the HTTP server's threads meet. The run
// publishes a snapshot after every step; readers take the newest one (older
// ones are merged away, nothing queues). Requests from the page become
// commands that the run applies between steps; the request waits until its
// command has been applied. The run sleeps between steps until its next step
// is due, a command arrives or the number of open streams changes: nothing
// here polls. Everything here is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "sim/serve/view.h"

namespace sim::serve {

struct Command {
    // Sync only brings the run up to real time and publishes (GET /api/state).
    enum class Kind : uint8_t { Press, Pause, Resume, Speed, Sync };
    Kind kind = Kind::Press;
    double speed = 1;
};

class Hub {
public:
    using Clock = std::chrono::steady_clock;

    // The run's side.
    void publish(const Snapshot& s);
    // Commands not yet applied; afterwards call applied().
    std::deque<std::pair<uint64_t, Command>> take_commands();
    void applied(uint64_t last_id);
    // Sleeps until `deadline`, a command arrives, a stream opens or closes,
    // or the hub closes.
    void wait_for_work(Clock::time_point deadline);
    // Wakes every waiting reader and request; later calls return at once.
    void close();
    bool closed() const;
    // Whether a run takes commands (true at first). While none does (a run
    // that has ended, its end still shown) commands are refused at once and
    // those waiting are woken, refused.
    void set_running(bool running);
    // Why a replaced image could not be run, shown with every snapshot from
    // now on as its image_error (empty: none); readers see it as a new version.
    void set_image_error(const std::string& why);

    // The server's side.
    // Queues a command and waits (at most `timeout`) for the run to apply it.
    // Returns false when it was not applied in time, no run takes commands
    // or the hub closed.
    bool command(const Command& c, std::chrono::milliseconds timeout);
    // The newest snapshot as JSON, and its version (0 before the first).
    std::pair<uint64_t, std::string> latest();
    // Waits until a version newer than `seen` is published, `deadline`
    // passes or the hub closes; returns the newest version then.
    uint64_t wait_newer(uint64_t seen, Clock::time_point deadline);
    // Sleeps until `deadline` unless the hub closes first.
    void sleep_until(Clock::time_point deadline);

    // Open event streams (the run shows the number in its snapshots).
    int streams() const;
    // Threads waiting now in command(), wait_newer() or sleep_until() (for
    // tests that must know a thread waits before they act).
    int waiting() const;
    bool open_stream(int limit);  // false when `limit` streams are open already
    void close_stream();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // a snapshot, a command applied, closing
    std::condition_variable work_;     // a command queued, a stream opened or closed, closing
    std::condition_variable closing_;  // closing only
    Snapshot snapshot_;
    std::string image_error_;
    std::string json_;  // of snapshot_, made on first demand
    bool json_valid_ = false;
    uint64_t version_ = 0;
    std::deque<std::pair<uint64_t, Command>> commands_;
    uint64_t next_id_ = 1, applied_id_ = 0;
    uint64_t refused_below_ = 0;  // commands before this id were dropped by set_running(false)
    int streams_ = 0;
    int waiting_ = 0;
    bool streams_changed_ = false;  // since the run last woke
    bool closed_ = false;
    bool running_ = true;
};

}  // namespace sim::serve
