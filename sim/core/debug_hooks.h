// The debugging hooks (a part of Emulator; not for use outside sim/core/):
// the attached DebugPort and ExecutionObserver (observer.h), the engine's
// per-instruction and data-access hooks a port needs, and what undoes an
// instruction that hit a watchpoint, so that the debugger sees the state
// before it: the registers saved before it ran, and the RAM bytes its writes
// replaced.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/core/observer.h"

struct uc_struct;   // Unicorn's engine
struct uc_context;  // a saved processor state

namespace sim::core {

class DebugHooks {
public:
    DebugHooks() = default;
    DebugHooks(const DebugHooks&) = delete;
    DebugHooks& operator=(const DebugHooks&) = delete;

    DebugPort* port() const { return port_; }
    ExecutionObserver* observer() const { return observer_; }
    void observe(ExecutionObserver* observer) { observer_ = observer; }

    // Attaches `port` (nullptr detaches) with the engine's hooks, which get
    // `user` (the Emulator). Detached, the translated code loses its
    // per-instruction calls.
    void attach(uc_struct* uc, DebugPort* port, void* user);

    // An instruction starts: none of its writes is recorded yet.
    void instruction_starts() { written_.clear(); }
    // A RAM write of `size` bytes (at most 8) at `addr` by the running
    // instruction: the bytes it is about to replace.
    void record_write(uc_struct* uc, uint32_t addr, unsigned size);

    // Whether an instruction hit a watchpoint, not yet undone.
    bool hit() const { return hit_; }
    // The instruction at `pc`, starting at `cycle`, hit a watchpoint: the
    // registers as they are before it are kept; with `drop_write` its
    // peripheral write is not passed on to the board.
    void watchpoint(uc_struct* uc, uint32_t pc, uint64_t cycle, bool drop_write);
    // The watched peripheral write is about to reach the board: true once,
    // and it is dropped.
    bool dropping() const { return drop_write_; }
    bool take_dropped() {
        if (!drop_write_) return false;
        drop_write_ = false;
        return true;
    }
    // After the halt: the registers before the watched instruction, its RAM
    // writes undone last one first. Returns where it starts (its cycle and pc).
    struct Before {
        uint64_t cycle;
        uint32_t pc;
    };
    Before undo(uc_struct* uc);
    // The debugger reset the system: no watchpoint hit stands.
    void forget() {
        hit_ = false;
        drop_write_ = false;
        written_.clear();
    }

private:
    DebugPort* port_ = nullptr;
    ExecutionObserver* observer_ = nullptr;
    uc_context* state_ = nullptr;  // the registers before the watched instruction
    std::vector<size_t> hooks_;    // the engine's handles of the port's hooks
    // The RAM writes of the instruction running now, with the bytes each replaced.
    struct Written {
        uint32_t addr;
        uint8_t size;
        std::array<uint8_t, 8> old;
    };
    static constexpr size_t kMaxWrites = 32;  // a store of all registers and more
    std::vector<Written> written_;
    uint64_t hit_cycle_ = 0;
    uint32_t hit_pc_ = 0;
    bool hit_ = false, drop_write_ = false;
};

}  // namespace sim::core
