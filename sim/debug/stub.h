// A GDB remote stub for the emulated board: the remote serial protocol over
// TCP on 127.0.0.1, one debugger at a time. This is the transport: the
// listener, the connection, the reader that watches it for Ctrl-C while the
// core runs, and the refusal of a second debugger; the packets themselves
// are answered by the handler of packets.h. The core waits halted at reset
// until the debugger resumes it and stands still (with its clock) while halted.
// The debugger gets the target description and the memory map, reads and
// writes registers and memory, sets breakpoints (software and hardware, both
// checked by the core before each instruction) and watchpoints (write, read,
// access; RAM and peripheral registers), steps, continues, interrupts with
// Ctrl-C, kills or detaches. A fault of the emulated core stops it and is
// reported as a signal: SIGSEGV for memory faults, SIGILL for the rest.
// `monitor` commands: press, cycles, frames, fault, reset, help.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "sim/core/emulator.h"
#include "sim/debug/packets.h"

namespace sim::debug {

struct StubError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class GdbStub {
public:
    // `log` gets one line per event worth telling (connections, protocol errors).
    GdbStub(core::Emulator& emu, double clock_hz, std::ostream& log);
    ~GdbStub();
    GdbStub(const GdbStub&) = delete;
    GdbStub& operator=(const GdbStub&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and returns the port bound.
    // Listens on `host` (an IPv4 address or a name; 127.0.0.1 unless told)
    // and `port` (0: any free one); returns the port.
    uint16_t listen(uint16_t port, const std::string& host = "127.0.0.1");
    // Waits for a debugger and serves it until the session ends; a continue
    // runs to `bound` at most. The core is detached from the stub again when
    // this returns.
    SessionEnd serve(const StopBound& bound = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::debug
