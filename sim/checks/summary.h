// The text summary of a run: frames by kind, one line per effect run, faults
// of the link protocol and of the core, and the stack peak. A FrameSink like
// every other output, plus what only the emulator knows at the end.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/core/stream.h"

namespace sim::core {
class Emulator;
}

namespace sim::checks {

class Summary : public core::FrameSink {
public:
    void begin(const core::RunInfo& info) override { info_ = info; }
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override;
    void fault(const model::ProtocolFault& fault) override;
    void end(uint64_t cycle) override;

    struct Run {
        int effect = 0;
        uint64_t start = 0, end = 0, frames = 0;
        bool complete = false;  // the routine returned
    };
    // Runs of one effect in a row (the selector staying on it), as one line
    // of the summary: frames and cycles summed. A run cut off stands alone.
    struct Group {
        int effect = 0;
        uint64_t runs = 0, frames = 0, cycles = 0;
        bool complete = false;
    };
    std::vector<Group> grouped_runs() const;

    // Kind of a latch: "grayscale", "control", "ignored", or a mix such as
    // "control+ignored" when the drivers of a chain took different kinds.
    static std::string kind_of(const model::Latch& latch);

    const std::map<std::string, uint64_t>& kinds() const { return kinds_; }
    const std::vector<Run>& runs() const { return runs_; }
    uint64_t frames() const { return frames_; }
    uint64_t protocol_faults() const { return protocol_faults_; }
    const core::RunInfo& info() const { return info_; }
    uint64_t end_cycle() const { return end_; }

    // The whole report; `emu` adds the core's fault, interrupts and stack peak.
    void print(std::ostream& out, const core::Emulator& emu, const std::string& stopped_by) const;

private:
    core::RunInfo info_;
    std::map<std::string, uint64_t> kinds_;
    std::vector<Run> runs_;
    bool running_ = false;
    uint64_t frames_ = 0, protocol_faults_ = 0, end_ = 0;
    std::vector<std::string> fault_lines_;
};

}  // namespace sim::checks
