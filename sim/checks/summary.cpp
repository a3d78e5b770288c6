/*
 * Collects what the run reports through the sink callbacks and turns it into text at the end.
 * While an effect is running, its open run is the last element of runs_, and running_ says whether
 * that element still takes frames; latch, effect and end share this state. begin must come before
 * print, which divides by the clock, and end supplies the total cycle count and closes the length
 * of a run still open. print itself changes nothing and takes core state straight from the
 * emulator.
 */
#include "sim/checks/summary.h"

#include <cstdio>

#include "sim/core/emulator.h"
#include "sim/effects/effects.h"

namespace sim::checks {
namespace {

// hz is cycles per second, so 16000 cycles at 16e6 give "1.000 ms".
std::string ms(uint64_t cycles, double hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(cycles) * 1000.0 / hz);
    return buf;
}

// Limits only the stored texts; protocol_faults_ goes on counting, so 13 faults print as 10 lines
// and "... 3 more".
constexpr size_t kFaultLinesShown = 10;

}  // namespace

std::string Summary::kind_of(const model::Latch& latch) {
    std::string kind;
    for (const auto& d : latch.drivers) {
        const std::string k = model::to_string(d.kind);
        if (kind.empty()) {
            kind = k;
        } else if (kind.find(k) == std::string::npos) {
            // Kinds stand in the order the drivers first show them, each once: control, ignored,
            // control gives "control+ignored".
            kind += "+" + k;
        }
    }
    return kind.empty() ? "none" : kind;
}

void Summary::latch(const model::Latch& latch, int /*effect*/) {
    ++frames_;
    ++kinds_[kind_of(latch)];
    if (running_ && !runs_.empty()) ++runs_.back().frames;
}

// Effect 0 means the routine returned. A nonzero effect arriving during a run closes that run as
// incomplete: 3 at cycle 100, then 4 at 500, leaves a 400-cycle run of 3 that was cut off.
void Summary::effect(uint64_t cycle, int effect) {
    if (running_ && !runs_.empty()) {
        runs_.back().end = cycle;
        runs_.back().complete = effect == 0;
    }
    running_ = effect != 0;
    if (running_) runs_.push_back(Run{effect, cycle, cycle, 0, false});
}

void Summary::fault(const model::ProtocolFault& fault) {
    ++protocol_faults_;
    if (fault_lines_.size() < kFaultLinesShown) fault_lines_.push_back(fault.describe());
}

std::vector<Summary::Group> Summary::grouped_runs() const {
    std::vector<Group> groups;
    for (const Run& r : runs_) {
        // Only the latest group can grow, so complete runs 3, 3, 4, 3 give three groups, not two.
        if (!groups.empty() && groups.back().effect == r.effect && groups.back().complete && r.complete) {
            Group& g = groups.back();
            ++g.runs;
            g.frames += r.frames;
            g.cycles += r.end - r.start;
        } else {
            groups.push_back({r.effect, 1, r.frames, r.end - r.start, r.complete});
        }
    }
    return groups;
}

void Summary::end(uint64_t cycle) {
    end_ = cycle;
    // complete stays false here, which is what makes print mark the run as cut off.
    if (running_ && !runs_.empty()) runs_.back().end = cycle;
}

void Summary::print(std::ostream& out, const core::Emulator& emu, const std::string& stopped_by) const {
    const double hz = info_.clock_hz;
    out << "image: " << info_.image << " (" << info_.drivers << " driver" << (info_.drivers == 1 ? "" : "s")
        << ", clock " << hz / 1e6 << " MHz)\n";
    // "at 20000 ms", "after 482 frames" stand as given; anything else is what stopped it.
    const bool where = stopped_by.rfind("at ", 0) == 0 || stopped_by.rfind("after ", 0) == 0 ||
                       stopped_by.rfind("by ", 0) == 0;
    out << "run: " << end_ << " cycles (" << ms(end_, hz) << "), stopped " << (where ? "" : "by ")
        << stopped_by << "\n";
    out << "frames: " << frames_;
    for (const auto& [kind, n] : kinds_) out << ", " << kind << " " << n;
    out << "\n";
    if (!runs_.empty()) {
        out << "effect runs:\n";
        for (const Group& g : grouped_runs()) {
            std::string name = effects::routine(g.effect);
            int pad = 42;
            if (g.runs > 1) {
                name += " \u00d7 " + std::to_string(g.runs);
                pad += 1;  // the sign is two bytes and one column
            }
            char line[200];
            std::snprintf(line, sizeof line, "  %2d %-*s %6llu %-6s %12llu cycles %14s%s\n", g.effect, pad,
                          name.c_str(), static_cast<unsigned long long>(g.frames),
                          g.frames == 1 ? "frame" : "frames", static_cast<unsigned long long>(g.cycles),
                          ms(g.cycles, hz).c_str(), g.complete ? "" : "  (cut off)");
            out << line;
        }
    }
    out << "button interrupts: " << emu.interrupts_taken() << "\n";
    out << "protocol faults: " << protocol_faults_ << "\n";
    for (const auto& l : fault_lines_) out << "  " << l << "\n";
    if (protocol_faults_ > fault_lines_.size()) {
        out << "  ... " << protocol_faults_ - fault_lines_.size() << " more\n";
    }
    if (emu.faulted()) {
        out << "fault: " << emu.fault().describe() << "\n";
        out << "  last blocks:";
        char buf[16];
        for (uint32_t a : emu.recent_blocks()) {
            std::snprintf(buf, sizeof buf, " %08x", a);
            out << buf;
        }
        out << "\n";
        const auto& latches = emu.board().link.latches();
        // With fewer than three latches all are shown, and the start index below cannot wrap under
        // zero.
        const size_t shown = std::min<size_t>(latches.size(), 3);
        for (size_t i = latches.size() - shown; i < latches.size(); ++i) {
            out << "  frame " << latches[i].number() << " at cycle " << latches[i].time << ": "
                << kind_of(latches[i]) << "\n";
        }
    } else {
        out << "fault: none\n";
    }
    // The stream keeps its number base, so it is set back to decimal for whatever the caller
    // writes next.
    out << "stack peak: " << emu.stack_peak() << " of " << (core::kStackTop - core::kStackFloor)
        << " bytes (lowest SP 0x" << std::hex << emu.lowest_sp() << std::dec << ")\n";
}

}  // namespace sim::checks
