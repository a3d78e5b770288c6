// Interrupt entry and return as the core does them, and reset.
#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <vector>

#include "sim/core/core_internal.h"

namespace sim::core {

using namespace detail;

void Emulator::Hooks::interrupt(uc_engine* uc, uint32_t intno, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    if (static_cast<int>(intno) == kQemuExceptionExit && e.in_handler_) {
        e.exc_return_ = true;
    } else {
        e.set_fault(FaultKind::CpuException, e.block_addr_, "core exception " + std::to_string(intno));
        e.stopping_ = true;
    }
    uc_emu_stop(uc);
}

void Emulator::reset_cpu() {
    started_ = true;
    const uint32_t sp = image_.flash_word(0);
    resume_ = image_.flash_word(4) & ~1u;
    std::vector<uint32_t> paint((kStackTop - kStackFloor) / 4, kStackPaint);
    check(uc_mem_write(uc_, kStackFloor, paint.data(), paint.size() * 4), "paint stack");
    uint32_t lr = 0xFFFFFFFFu, zero = 0;
    check(uc_reg_write(uc_, UC_ARM_REG_SP, &sp), "reset SP");
    check(uc_reg_write(uc_, UC_ARM_REG_LR, &lr), "reset LR");
    uc_reg_write(uc_, UC_ARM_REG_IPSR, &zero);
    // xPSR with the Thumb bit from the reset vector (an M-profile core runs
    // Thumb only); the masks and CONTROL at 0.
    const uint32_t xpsr = 1u << 24;
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
    for (const int r : {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL}) {
        uc_reg_write(uc_, r, &zero);
    }
    in_handler_ = false;
    // A call open at the reset never returns.
    for (FollowedCall& c : calls_) {
        if (c.ret == kNoCall) continue;
        c.ret = kNoCall;
        c.watch->abandoned(clock_.now());
    }
    open_calls_ = 0;
}

void Emulator::enter_interrupt(uint32_t return_pc) {
    uint32_t r[6] = {};
    int ids[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    void* ptrs[6] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[5]};
    uc_reg_read_batch(uc_, ids, ptrs, 6);
    uint32_t xpsr = 0, sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    xpsr |= 1u << 24;  // Thumb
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
    if (sp < kRamBase || uc_mem_write(uc_, sp, frame, sizeof frame) != UC_ERR_OK) {
        set_fault(FaultKind::StackOverflow, sp, "exception frame outside RAM");
        return;
    }
    sampled_sp_ = std::min(sampled_sp_, sp);
    if (sp < kStackFloor) {
        set_fault(FaultKind::StackOverflow, sp, "SP " + hex32(sp) + " on interrupt entry");
        return;
    }
    uint32_t lr = kExcReturnThread, ipsr = kButtonException;
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
    in_handler_ = true;
    ++irqs_;
    clock_.exception_entry(just_returned_);
    just_returned_ = false;
    resume_ = image_.flash_word(4u * kButtonException) & ~1u;
}

void Emulator::exit_interrupt() {
    uint32_t sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    uint32_t frame[8] = {};
    if (uc_mem_read(uc_, sp, frame, sizeof frame) != UC_ERR_OK) {
        set_fault(FaultKind::StackOverflow, sp, "exception frame outside RAM on return");
        return;
    }
    int ids[5] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12};
    void* ptrs[5] = {&frame[0], &frame[1], &frame[2], &frame[3], &frame[4]};
    uc_reg_write_batch(uc_, ids, ptrs, 5);
    uc_reg_write(uc_, UC_ARM_REG_LR, &frame[5]);
    const uint32_t xpsr = frame[7];
    sp += 32 + (((xpsr >> 9) & 1u) != 0 ? 4u : 0u);
    uint32_t flags = xpsr & ~0x1FFu & ~(1u << 9);  // thread mode
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &flags);
    uint32_t zero = 0;
    uc_reg_write(uc_, UC_ARM_REG_IPSR, &zero);
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    resume_ = frame[6] & ~1u;
    in_handler_ = false;
    clock_.exception_return();
    just_returned_ = true;
    irq_check_ = true;  // a press during the handler is still pending
    attention_ = true;
}

}  // namespace sim::core
