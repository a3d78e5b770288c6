// The emulated core's two optional listeners. Neither costs anything while
// none is attached: the core then takes no extra hook and makes no call.
//
// ExecutionObserver sees every block of instructions as it starts to run
// (coverage). DebugPort is asked before instructions and on data accesses
// whether to halt there (a debugger's breakpoints, steps and watchpoints).
#pragma once

#include <cstdint>

namespace sim {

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

}  // namespace sim
