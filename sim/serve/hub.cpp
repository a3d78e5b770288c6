// Where the emulator's thread and the server's threads meet; see hub.h.
#include "sim/serve/hub.h"

#include <algorithm>

namespace sim::serve {

// Only marks the cached JSON stale; latest() builds the text on demand, so several publishes
// between two reads cost one serialization.
void Hub::publish(const Snapshot& s) {
    {
        const std::lock_guard lock(mutex_);
        snapshot_ = s;
        json_valid_ = false;
        ++version_;
    }
    changed_.notify_all();
}

std::deque<std::pair<uint64_t, Command>> Hub::take_commands() {
    const std::lock_guard lock(mutex_);
    std::deque<std::pair<uint64_t, Command>> out;
    out.swap(commands_);
    return out;
}

void Hub::applied(uint64_t last_id) {
    {
        const std::lock_guard lock(mutex_);
        // One call answers every earlier command too: applied(7) releases callers waiting on 5, 6
        // and 7. The max keeps a late, smaller id from moving the mark back.
        applied_id_ = std::max(applied_id_, last_id);
    }
    changed_.notify_all();
}

void Hub::wait_for_work(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    work_.wait_until(lock, deadline, [&] { return closed_ || !commands_.empty() || streams_changed_; });
    // The flag is used up by one wake-up, whereas queued commands keep this wait from blocking
    // until take_commands() empties the queue.
    streams_changed_ = false;
}

void Hub::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    work_.notify_all();
    closing_.notify_all();
}

bool Hub::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

void Hub::set_running(bool running) {
    {
        const std::lock_guard lock(mutex_);
        running_ = running;
        if (!running) {
            commands_.clear();
            // Callers still waiting on dropped commands give up at once: with next_id_ at 8, ids
            // up to 7 are refused and a later 8 is not.
            refused_below_ = next_id_;
        }
    }
    changed_.notify_all();
}

void Hub::set_image_error(const std::string& why) {
    {
        const std::lock_guard lock(mutex_);
        if (image_error_ == why) return;
        image_error_ = why;
        json_valid_ = false;
        ++version_;
    }
    changed_.notify_all();
}

bool Hub::command(const Command& c, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (closed_ || !running_) return false;
    // Numbered and queued under one lock, so the queue stays in id order and its last entry has
    // the highest id.
    const uint64_t id = next_id_++;
    commands_.emplace_back(id, c);
    work_.notify_one();
    ++waiting_;
    const bool done =
        changed_.wait_for(lock, timeout, [&] { return closed_ || id < refused_below_ || applied_id_ >= id; });
    --waiting_;
    // The wait also ends on close or refusal, so the id is checked again. After a timeout the
    // command stays queued and may still be applied.
    return done && applied_id_ >= id;
}

std::pair<uint64_t, std::string> Hub::latest() {
    const std::lock_guard lock(mutex_);
    if (!json_valid_) {
        Snapshot s = snapshot_;
        s.streams = streams_;
        s.image_error = image_error_;
        s.seq = version_;
        json_ = to_json(s);
        json_valid_ = true;
    }
    return {version_, json_};
}

uint64_t Hub::wait_newer(uint64_t seen, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait_until(lock, deadline, [&] { return closed_ || version_ > seen; });
    --waiting_;
    // Equals `seen` if the deadline or close() came first.
    return version_;
}

void Hub::sleep_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    closing_.wait_until(lock, deadline, [&] { return closed_; });
    --waiting_;
}

int Hub::streams() const {
    const std::lock_guard lock(mutex_);
    return streams_;
}

int Hub::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_;
}

bool Hub::open_stream(int limit) {
    {
        const std::lock_guard lock(mutex_);
        if (streams_ >= limit) return false;
        ++streams_;
        // The JSON carries the stream count, but version_ stays put, so this alone does not
        // release wait_newer().
        json_valid_ = false;
        streams_changed_ = true;
    }
    work_.notify_all();
    return true;
}

void Hub::close_stream() {
    {
        const std::lock_guard lock(mutex_);
        --streams_;
        json_valid_ = false;
        streams_changed_ = true;
    }
    work_.notify_all();
}

}  // namespace sim::serve
