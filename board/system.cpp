// System bring-up: nine register accesses in a fixed order, all unconditional,
// none waiting on a status bit.
#include "board/system.h"

#include <cstdint>

#include "board/hw.h"

namespace {

// Coprocessor access control: full access to coprocessors 10 and 11 (the FPU).
constexpr uint32_t kCPACR = 0xE000ED88u;
constexpr uint32_t kCPACR_CP10_CP11_FULL = 0x00F00000u;

// Watchdog control: write key in the upper byte, hold bit stops the watchdog.
constexpr uint32_t kWDT_CTL = 0x4000480Cu;
constexpr uint16_t kWDT_KEY = 0x5A;
constexpr uint16_t kWDT_HOLD = 0x80;
constexpr uint16_t kWDT_STOP = static_cast<uint16_t>((kWDT_KEY << 8) | kWDT_HOLD);  // 0x5A80

// SRAM bank enable of the device's system-control block.
constexpr uint32_t kSRAM_BANKEN = 0xE0043014u;
constexpr uint32_t kSRAM_BANKEN_VALUE = 0x00000080u;

// Clock system: key register (unlock key, 0 locks again) and two controls.
constexpr uint32_t kCS_KEY = 0x40010400u;
constexpr uint32_t kCS_UNLOCK = 0x0000695Au;
constexpr uint32_t kCS_LOCK = 0u;
constexpr uint32_t kCS_CTL0 = 0x40010404u;
constexpr uint32_t kCS_CTL0_VALUE = 0x00010000u;
constexpr uint32_t kCS_CTL1 = 0x40010408u;
constexpr uint32_t kCS_CTL1_CLEAR = 0x00070007u;  // bits 18..16 and 2..0
constexpr uint32_t kCS_CTL1_SET = 0x00000003u;    // bits 2..0 become 3

// Flash controller read controls of banks 0 and 1: bits 4 and 5 cleared.
constexpr uint32_t kFLCTL_BANK0_RDCTL = 0x40011010u;
constexpr uint32_t kFLCTL_BANK1_RDCTL = 0x40011014u;
constexpr uint32_t kFLCTL_RDCTL_CLEAR = 0x00000030u;

}  // namespace

extern "C" void SystemInit(void) {
    using board::read32;
    using board::write16;
    using board::write32;
    write32(kCPACR, read32(kCPACR) | kCPACR_CP10_CP11_FULL);
    write16(kWDT_CTL, kWDT_STOP);
    write32(kSRAM_BANKEN, kSRAM_BANKEN_VALUE);
    write32(kCS_KEY, kCS_UNLOCK);
    write32(kCS_CTL0, kCS_CTL0_VALUE);
    write32(kCS_CTL1, (read32(kCS_CTL1) & ~kCS_CTL1_CLEAR) | kCS_CTL1_SET);
    write32(kCS_KEY, kCS_LOCK);
    write32(kFLCTL_BANK0_RDCTL, read32(kFLCTL_BANK0_RDCTL) & ~kFLCTL_RDCTL_CLEAR);
    write32(kFLCTL_BANK1_RDCTL, read32(kFLCTL_BANK1_RDCTL) & ~kFLCTL_RDCTL_CLEAR);
}
