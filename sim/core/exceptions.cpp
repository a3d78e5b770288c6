// Interrupt entry and return as the core does them, and reset.
#include "sim/core/exceptions.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <vector>

#include "sim/core/core_internal.h"
#include "sim/core/emulator.h"

namespace sim::core {

using namespace detail;

// Word 0 of the vector table is the initial SP and word 4 the entry point. The entry is returned
// with the Thumb bit cleared; run() adds it again when it starts the engine.
uint32_t Exceptions::reset(uc_struct* uc, const Image& image) {
    started_ = true;
    const uint32_t sp = image.flash_word(0);
    // The reserve is 0x200 bytes, so 128 words are painted. A word that no longer holds the
    // pattern has been written since the last reset, as each reset paints again.
    std::vector<uint32_t> paint((kStackTop - kStackFloor) / 4, kStackPaint);
    check(uc_mem_write(uc, kStackFloor, paint.data(), paint.size() * 4), "paint stack");
    uint32_t lr = 0xFFFFFFFFu, zero = 0;
    check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "reset SP");
    check(uc_reg_write(uc, UC_ARM_REG_LR, &lr), "reset LR");
    uc_reg_write(uc, UC_ARM_REG_IPSR, &zero);
    // xPSR with the Thumb bit from the reset vector (an M-profile core runs
    // Thumb only); the masks and CONTROL at 0.
    const uint32_t xpsr = 1u << 24;
    uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
    for (const int r : {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL}) {
        uc_reg_write(uc, r, &zero);
    }
    in_handler_ = false;
    return image.flash_word(4) & ~1u;
}

// Writes the eight-word frame but leaves the SP register alone. The caller can thus check the new
// SP and raise a fault before enter() commits to the handler.
Exceptions::Frame Exceptions::stack(uc_struct* uc, uint32_t return_pc) const {
    uint32_t r[6] = {};
    int ids[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    void* ptrs[6] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5]};
    uc_reg_read_batch(uc, ids, ptrs, 6);
    uint32_t xpsr = 0, sp = 0;
    uc_reg_read(uc, UC_ARM_REG_XPSR, &xpsr);
    uc_reg_read(uc, UC_ARM_REG_SP, &sp);
    xpsr |= 1u << 24;  // Thumb
    // With SP at 0x2000FFF4 bit 2 is set: SP drops to 0x2000FFF0, bit 9 records the padding, and
    // the frame starts at 0x2000FFD0. With SP at 0x2000FFF8 no padding is needed and the frame
    // starts at 0x2000FFD8.
    if ((sp & 4u) != 0) {
        sp -= 4;
        xpsr |= 1u << 9;  // the frame was realigned to 8 bytes
    } else {
        xpsr &= ~(1u << 9);
    }
    sp -= 32;
    // The return address is stacked halfword-aligned, bit 0 clear; the
    // Thumb state is in the stacked xPSR.
    const uint32_t frame[8] = {r[0], r[1], r[2], r[3], r[4], r[5], return_pc & ~1u, xpsr};
    // The bound is tested first, so an SP that has run below SRAM writes nothing.
    const bool stacked = sp >= kRamBase && uc_mem_write(uc, sp, frame, sizeof frame) == UC_ERR_OK;
    return Frame{sp, stacked};
}

// Second half of the entry, after stack() has stored the frame at sp. The value put in LR is not a
// code address: when the handler branches to it, the engine raises the exception that
// Hooks::interrupt takes as the return.
uint32_t Exceptions::enter(uc_struct* uc, Clock& clock, const Image& image, uint32_t sp) {
    uint32_t lr = kExcReturnThread, ipsr = kButtonException;
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc, UC_ARM_REG_LR, &lr);
    uc_reg_write(uc, UC_ARM_REG_IPSR, &ipsr);
    in_handler_ = true;
    ++taken_;
    // The clock is told whether a return came just before this entry; the flag is then cleared so
    // that it counts for one entry only.
    clock.exception_entry(just_returned_);
    just_returned_ = false;
    return image.flash_word(4u * kButtonException) & ~1u;
}

Exceptions::Return Exceptions::leave(uc_struct* uc, Clock& clock) {
    uint32_t sp = 0;
    uc_reg_read(uc, UC_ARM_REG_SP, &sp);
    uint32_t frame[8] = {};
    // Nothing has been changed yet at this point, so a failed read leaves the registers and the
    // handler state as they were.
    if (uc_mem_read(uc, sp, frame, sizeof frame) != UC_ERR_OK) return Return{sp, false, 0};
    int ids[5] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12};
    void* ptrs[5] = {&frame[0], &frame[1], &frame[2], &frame[3], &frame[4]};
    uc_reg_write_batch(uc, ids, ptrs, 5);
    uc_reg_write(uc, UC_ARM_REG_LR, &frame[5]);
    const uint32_t xpsr = frame[7];
    // Undoes the realignment of stack(): a frame at 0x2000FFD0 with bit 9 set gives 0x2000FFF4
    // again, without it 0x2000FFF0.
    sp += 32 + (((xpsr >> 9) & 1u) != 0 ? 4u : 0u);
    // Bits 0 to 8 hold the exception number, and zero there means thread mode. The condition flags
    // and the Thumb bit are kept.
    uint32_t flags = xpsr & ~0x1FFu & ~(1u << 9);  // thread mode
    uc_reg_write(uc, UC_ARM_REG_XPSR, &flags);
    uint32_t zero = 0;
    uc_reg_write(uc, UC_ARM_REG_IPSR, &zero);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    in_handler_ = false;
    clock.exception_return();
    just_returned_ = true;
    line_check_ = true;  // a press during the handler is still pending
    return Return{sp, true, frame[6] & ~1u};
}

// --- the Emulator's side: the engine's exception hook, and the faults ---------

void Emulator::Hooks::interrupt(uc_engine* uc, uint32_t intno, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    // The same exit code outside a handler has no frame to return to and is a fault like any other
    // exception. The unstacking itself waits until run() has the engine stopped.
    if (static_cast<int>(intno) == kQemuExceptionExit && e.exceptions_.in_handler()) {
        e.exceptions_.request_return();
    } else {
        e.set_fault(FaultKind::CpuException, e.block_addr_, "core exception " + std::to_string(intno));
        e.stopping_ = true;
    }
    uc_emu_stop(uc);
}

void Emulator::reset_cpu() {
    resume_ = exceptions_.reset(uc_, image_);
    calls_.abandon(clock_.now());  // a call open at the reset never returns
}

void Emulator::enter_interrupt(uint32_t return_pc) {
    const Exceptions::Frame frame = exceptions_.stack(uc_, return_pc);
    if (!frame.stacked) {
        set_fault(FaultKind::StackOverflow, frame.sp, "exception frame outside RAM");
        return;
    }
    // Recorded before the check, so the lowest SP includes a frame that overflows. A frame
    // starting exactly at kStackFloor is still accepted.
    sampled_sp_ = std::min(sampled_sp_, frame.sp);
    if (frame.sp < kStackFloor) {
        set_fault(FaultKind::StackOverflow, frame.sp, "SP " + hex32(frame.sp) + " on interrupt entry");
        return;
    }
    resume_ = exceptions_.enter(uc_, clock_, image_, frame.sp);
}

void Emulator::exit_interrupt() {
    const Exceptions::Return r = exceptions_.leave(uc_, clock_);
    if (!r.unstacked) {
        set_fault(FaultKind::StackOverflow, r.sp, "exception frame outside RAM on return");
        return;
    }
    resume_ = r.resume;
    // Sends the next block down the slow path, so the line check that leave() asked for need not
    // wait for the next scheduled event.
    attention_ = true;
}

}  // namespace sim::core
