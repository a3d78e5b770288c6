// A request to stop, made from a signal handler or another thread and seen
// by whatever runs long: the emulator between blocks, the paced runs between
// steps, the live view's pauses, a capture's blocking reads. One token per
// run, handed down; nothing keeps a flag of its own.
#pragma once

#include <atomic>

namespace sim::core {

class Cancel {
public:
    // Safe in a signal handler.
    void request() noexcept { flag_.store(true, std::memory_order_relaxed); }
    bool requested() const noexcept { return flag_.load(std::memory_order_relaxed); }
    void clear() noexcept { flag_.store(false, std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace sim::core
