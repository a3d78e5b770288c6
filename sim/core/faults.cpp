// Faults: their descriptions, how the core records one, the stack watch and
// the trail of recent blocks that a fault report shows.
#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/core/core_internal.h"

namespace sim::core {

using namespace detail;

const char* to_string(FaultKind kind) {
    switch (kind) {
        case FaultKind::None: return "none";
        case FaultKind::DefaultHandler: return "Default_Handler reached";
        case FaultKind::UnmappedAccess: return "access to unmapped memory";
        case FaultKind::UnknownRegister: return "access to an unknown peripheral register";
        case FaultKind::WriteToFlash: return "write to flash";
        case FaultKind::OutsideCode: return "execution outside flash and the ROM stubs";
        case FaultKind::UnknownService: return "call of an unknown ROM service";
        case FaultKind::StackOverflow: return "stack below its reserve";
        case FaultKind::CpuException: return "processor exception";
    }
    return "?";
}

const char* to_string(StopReason reason) {
    switch (reason) {
        case StopReason::Cycle: return "cycle limit";
        case StopReason::Latches: return "frame count";
        case StopReason::Condition: return "condition";
        case StopReason::Fault: return "fault";
        case StopReason::Interrupted: return "interrupted";
        case StopReason::Halted: return "debugger halt";
    }
    return "?";
}

// The address is left out for DefaultHandler alone; the detail follows a colon only when there is
// one.
std::string Fault::describe() const {
    std::string s = to_string(kind);
    s += " at pc " + hex32(pc) + ", cycle " + std::to_string(cycle);
    if (kind != FaultKind::DefaultHandler) s += ", address " + hex32(address);
    if (!detail.empty()) s += ": " + detail;
    return s;
}

// Keeps the first fault: while one stands, later calls change nothing, so the report shows the
// earliest cause. It only records; stopping the engine is left to the caller, as check_sp() does.
void Emulator::set_fault(FaultKind kind, uint32_t address, std::string detail) {
    if (faulted()) return;
    // The pc is the start of the current block, not the exact instruction.
    fault_ = Fault{kind, block_addr_, address, clock_.now(), std::move(detail)};
    reason_ = StopReason::Fault;
}

void Emulator::mmio_error(uint32_t addr, unsigned size, const char* what) {
    if (!faulted()) {
        set_fault(FaultKind::UnknownRegister, addr, std::to_string(size) + "-byte " + what);
        fault_.pc = block_addr_;
    }
    // Raised even when an earlier fault was kept; attention_ also ends the pass loop in
    // run_fast().
    mmio_fault_ = true;
    attention_ = true;
}

void Emulator::check_sp() {
    uint32_t sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    // Only a new low is compared with the floor, and an SP exactly at kStackFloor still passes.
    if (sp < sampled_sp_) {
        sampled_sp_ = sp;
        if (sp < kStackFloor && !faulted()) {
            set_fault(FaultKind::StackOverflow, sp, "SP " + hex32(sp));
            stopping_ = true;
            uc_emu_stop(uc_);
        }
    }
}

// Joins two sources: the SP samples, which can miss a dip between checks, and the reserve's paint,
// which shows how deep the stack was written.
uint32_t Emulator::lowest_sp() const {
    uint32_t lowest = sampled_sp_;
    std::vector<uint32_t> words((kStackTop - kStackFloor) / 4);
    // Before reset nothing is painted, so the scan would mean nothing; then, or if the read fails,
    // the sampled value stands.
    if (exceptions_.out_of_reset() &&
        uc_mem_read(uc_, kStackFloor, words.data(), words.size() * 4) == UC_ERR_OK) {
        for (size_t i = 0; i < words.size(); ++i) {
            // Scanning up from the floor, the first word without paint is the deepest one written:
            // at i = 3 that is kStackFloor + 12.
            if (words[i] != kStackPaint) {
                lowest = std::min(lowest, kStackFloor + static_cast<uint32_t>(4 * i));
                break;
            }
        }
    }
    return lowest;
}

// Oldest block first. recent_pos_ runs on without wrapping and the mask picks the slot, so the
// ring's size must be a power of two. With 8 slots and recent_pos_ at 10, i goes from 2 to 9,
// reading slots 2 to 7, then 0 and 1.
std::vector<uint32_t> Emulator::recent_blocks() const {
    std::vector<uint32_t> out;
    const size_t n = std::min(recent_pos_, recent_.size());
    for (size_t i = recent_pos_ - n; i < recent_pos_; ++i) {
        out.push_back(recent_[i & (recent_.size() - 1)]);
    }
    return out;
}

}  // namespace sim::core
