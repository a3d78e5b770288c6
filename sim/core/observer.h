// The emulated core's optional listeners. None costs anything while none is
// attached: the core then takes no extra hook and makes no call.
//
// ExecutionObserver sees every block of instructions as it starts to run
// (coverage). DebugPort is asked before instructions and on data accesses
// whether to halt there (a debugger's breakpoints, steps and watchpoints).
// A CallWatch follows the calls of one function (call timing, which effect
// of an image runs): the core knows the function's address only.
#pragma once

#include <algorithm>
#include <cstdint>

namespace sim::core {

// The calls of one function. The entry is the block at its first
// instruction; the return is the next block at the address its caller left
// in LR at the entry. One call of a watch is open at a time: an entry while
// one is open replaces it.
class CallWatch {
public:
    virtual ~CallWatch() = default;
    // The function's first instruction runs at `cycle`.
    virtual void entered(uint64_t cycle) = 0;
    // The caller's code resumes at `cycle`.
    virtual void returned(uint64_t cycle) = 0;
    // A system reset came before the return.
    virtual void abandoned(uint64_t /*cycle*/) {}
};

// Calls of a function: entries, and cycles from entry to return.
struct CallStats {
    uint64_t calls = 0, cycles = 0;
    uint64_t min = UINT64_MAX, max = 0;
    double mean() const {
        return calls == 0 ? 0.0 : static_cast<double>(cycles) / static_cast<double>(calls);
    }
};

// Times the calls of the function it watches (Emulator::follow_calls).
class CallTimer : public CallWatch {
public:
    const CallStats& stats() const { return stats_; }
    void entered(uint64_t cycle) override { start_ = cycle; }
    void returned(uint64_t cycle) override {
        const uint64_t took = cycle - start_;
        ++stats_.calls;
        stats_.cycles += took;
        stats_.min = std::min(stats_.min, took);
        stats_.max = std::max(stats_.max, took);
    }

private:
    CallStats stats_;
    uint64_t start_ = 0;
};

class ExecutionObserver {
public:
    virtual ~ExecutionObserver() = default;
    // The instructions [addr, addr + size) are about to run, all of them
    // (interrupts are taken between blocks only).
    virtual void block(uint32_t addr, uint32_t size) = 0;
    // An interrupt is entered before the next block / its handler has returned.
    virtual void exception_entry() {}
    virtual void exception_return() {}
};

class DebugPort {
public:
    virtual ~DebugPort() = default;
    // The instruction at pc is about to run. True halts the core before it.
    // Called once for every instruction while the port is attached.
    virtual bool before(uint32_t pc) = 0;
    // A data access by the instruction at pc (memory or peripheral register).
    // True is a watchpoint hit: the core halts before that instruction, as if
    // it had not run (a peripheral write is not passed on to the board).
    virtual bool access(uint32_t pc, uint32_t addr, unsigned size, bool write) = 0;
};

}  // namespace sim::core
