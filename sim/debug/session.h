// ledsim's debugging options: --gdb PORT serves a debugger before the run
// goes on to its stop option; --coverage FILE writes an lcov tracefile of the
// firmware source that ran.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/debug/coverage.h"
#include "sim/debug/packets.h"

namespace sim::outputs {
class AtomicFile;
}

namespace sim::debug {

struct Options {
    std::optional<int> gdb_port;
    std::string gdb_host = "127.0.0.1";  // where the stub listens
    std::string coverage;                // tracefile path, empty for none
};

class DebugSession {
public:
    // Reads the image's DWARF and opens the tracefile when coverage is asked
    // for (throws CoverageError, or std::runtime_error when it cannot be written).
    DebugSession(const Options& opts, const std::string& image_path, const core::Image& image,
                 double clock_hz);
    ~DebugSession();
    DebugSession(const DebugSession&) = delete;
    DebugSession& operator=(const DebugSession&) = delete;
    bool wants_gdb() const { return opts_.gdb_port.has_value(); }
    // Before the run: coverage sees every block from now on.
    void attach(core::Emulator& emu);
    // Serves one debugger (announced on `log`). False when the debugger killed
    // the run; true when it detached or went away and the run goes on.
    // A continue stops at `bound`, the run's stop option, as at a breakpoint.
    bool debug(core::Emulator& emu, std::ostream& log, const StopBound& bound = {});
    // After the run: writes the tracefile and prints one line about it to `out`
    // (throws std::runtime_error when it cannot be written).
    void finish(std::ostream& out);

private:
    Options opts_;
    std::string test_name_;
    double clock_hz_;
    std::unique_ptr<Coverage> coverage_;
    std::unique_ptr<outputs::AtomicFile> tracefile_;  // made before the run, written after it
};

}  // namespace sim::debug
