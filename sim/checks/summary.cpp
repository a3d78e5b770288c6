#include "sim/checks/summary.h"

#include <cstdio>

#include "sim/core/emulator.h"
#include "sim/effects/effects.h"

namespace sim::checks {
namespace {

std::string ms(uint64_t cycles, double hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(cycles) * 1000.0 / hz);
    return buf;
}

constexpr size_t kFaultLinesShown = 10;

}  // namespace

std::string Summary::kind_of(const model::Latch& latch) {
    std::string kind;
    for (const auto& d : latch.drivers) {
        const std::string k = model::to_string(d.kind);
        if (kind.empty()) {
            kind = k;
        } else if (kind.find(k) == std::string::npos) {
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

void Summary::end(uint64_t cycle) {
    end_ = cycle;
    if (running_ && !runs_.empty()) runs_.back().end = cycle;
}

void Summary::print(std::ostream& out, const core::Emulator& emu, const std::string& stopped_by) const {
    const double hz = info_.clock_hz;
    out << "image: " << info_.image << " (" << info_.drivers << " driver"
        << (info_.drivers == 1 ? "" : "s") << ", clock " << hz / 1e6 << " MHz)\n";
    out << "run: " << end_ << " cycles (" << ms(end_, hz) << "), stopped by " << stopped_by
        << "\n";
    out << "frames: " << frames_;
    for (const auto& [kind, n] : kinds_) out << ", " << kind << " " << n;
    out << "\n";
    if (!runs_.empty()) {
        out << "effect runs:\n";
        for (const Run& r : runs_) {
            char line[160];
            std::snprintf(line, sizeof line, "  %2d %-42s %6llu frames %12llu cycles %14s%s\n",
                          r.effect, effects::routine(r.effect),
                          static_cast<unsigned long long>(r.frames),
                          static_cast<unsigned long long>(r.end - r.start),
                          ms(r.end - r.start, hz).c_str(), r.complete ? "" : "  (cut off)");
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
        const size_t shown = std::min<size_t>(latches.size(), 3);
        for (size_t i = latches.size() - shown; i < latches.size(); ++i) {
            out << "  frame " << latches[i].number() << " at cycle " << latches[i].time << ": "
                << kind_of(latches[i]) << "\n";
        }
    } else {
        out << "fault: none\n";
    }
    out << "stack peak: " << emu.stack_peak() << " of " << (core::kStackTop - core::kStackFloor)
        << " bytes (lowest SP 0x" << std::hex << emu.lowest_sp() << std::dec << ")\n";
}

}  // namespace sim::checks
