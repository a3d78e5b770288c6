// System registers: recorded writes, key checks, the cycle counter.
#include "model/sysregs.h"

#include <algorithm>
#include <iterator>

namespace model {
namespace {

// The model's power-on contents of the registers SystemInit modifies, chosen
// so that every bit SystemInit must change starts the other way.
constexpr uint32_t kPowerOnCsCtl1 = 0x00070033u;
constexpr uint32_t kPowerOnRdctl = 0x00000030u;

struct Reg {
    uint32_t addr;
    unsigned width;
};

// An access must match both address and width to count as a system register: WDT_CTL is taken at 2
// bytes only, the others at 4. A register added here also needs its case in value(), seed() and
// write().
constexpr Reg kRegs[] = {
    {reg::CPACR, 4},
    {reg::DEMCR, 4},
    {reg::DWT_CTRL, 4},
    {reg::DWT_CYCCNT, 4},
    {reg::WDT_CTL, 2},
    {reg::SRAM_BANKEN, 4},
    {reg::CS_KEY, 4},
    {reg::CS_CTL0, 4},
    {reg::CS_CTL1, 4},
    {reg::FLCTL_BANK0_RDCTL, 4},
    {reg::FLCTL_BANK1_RDCTL, 4},
};

}  // namespace

SystemRegs::SystemRegs() { reset(); }

bool SystemRegs::contains(uint32_t addr, unsigned width) {
    return std::any_of(std::begin(kRegs), std::end(kRegs),
                       [&](const Reg& r) { return r.addr == addr && r.width == width; });
}

// Leaves the write log, the counters and reset_requested_ alone, so a watchdog reset can still be
// seen after it.
void SystemRegs::reset() {
    cpacr_ = 0;
    demcr_ = 0;
    dwt_ctrl_ = 0;
    sram_banken_ = 0x00000001u;
    wdt_ctl_ = 0;  // running
    cs_ctl0_ = 0;
    cs_ctl1_ = kPowerOnCsCtl1;
    flctl0_ = kPowerOnRdctl;
    flctl1_ = kPowerOnRdctl;
    cs_locked_ = true;
}

uint32_t SystemRegs::value(uint32_t addr) const {
    switch (addr) {
        case reg::CPACR: return cpacr_;
        case reg::DEMCR: return demcr_;
        case reg::DWT_CTRL: return dwt_ctrl_;
        case reg::WDT_CTL: return wdt_ctl_;
        case reg::SRAM_BANKEN: return sram_banken_;
        // Reports the lock state, not a key: 1 while locked. DWT_CYCCNT falls to the default and
        // gives 0, since no clock is passed in here.
        case reg::CS_KEY: return cs_locked_ ? 1u : 0u;
        case reg::CS_CTL0: return cs_ctl0_;
        case reg::CS_CTL1: return cs_ctl1_;
        case reg::FLCTL_BANK0_RDCTL: return flctl0_;
        case reg::FLCTL_BANK1_RDCTL: return flctl1_;
        default: return 0;
    }
}

void SystemRegs::seed(uint32_t addr, uint32_t value) {
    switch (addr) {
        case reg::CPACR: cpacr_ = value; break;
        case reg::DEMCR: demcr_ = value; break;
        case reg::DWT_CTRL: dwt_ctrl_ = value; break;
        case reg::SRAM_BANKEN: sram_banken_ = value; break;
        // Keeps the low byte only and checks no key, so seeding never triggers a reset.
        case reg::WDT_CTL: wdt_ctl_ = static_cast<uint16_t>(value & 0x00FFu); break;
        case reg::CS_CTL0: cs_ctl0_ = value; break;
        case reg::CS_CTL1: cs_ctl1_ = value; break;
        case reg::FLCTL_BANK0_RDCTL: flctl0_ = value; break;
        case reg::FLCTL_BANK1_RDCTL: flctl1_ = value; break;
        default: break;
    }
}

uint32_t SystemRegs::read(uint32_t addr, unsigned /*width*/, uint64_t cycles) const {
    if (addr == reg::DWT_CYCCNT) {
        // At cycle 0x100000005 the firmware reads 5.
        return static_cast<uint32_t>(cycles);  // wraps like the 32-bit counter
    }
    if (addr == reg::CS_KEY) {
        return 0;  // the key cannot be read back
    }
    if (addr == reg::WDT_CTL) {
        return wdt_ctl_ & 0x00FFu;  // the key byte reads as 0
    }
    return value(addr);
}

void SystemRegs::write(uint32_t addr, unsigned width, uint32_t value, uint64_t time) {
    // Logged before any decision, so ignored writes and those that reset the system appear in
    // writes() too.
    writes_.push_back(RegAccess{time, addr, static_cast<uint8_t>(width), Dir::Write, value});
    const bool cs_reg = addr == reg::CS_CTL0 || addr == reg::CS_CTL1;
    // Only the two control registers are gated; CS_KEY itself stays writable, or the lock could
    // never be opened.
    if (cs_reg && cs_locked_) {
        ++ignored_;
        return;
    }
    switch (addr) {
        case reg::CPACR: cpacr_ = value; break;
        case reg::DEMCR: demcr_ = value; break;
        case reg::DWT_CTRL: dwt_ctrl_ = value; break;
        case reg::DWT_CYCCNT: break;  // the count is the clock's
        case reg::SRAM_BANKEN: sram_banken_ = value; break;
        // Only the low 16 bits count, so 0x0001695A unlocks as well; any other value locks again.
        case reg::CS_KEY: cs_locked_ = (value & 0xFFFFu) != kClockSystemKey; break;
        case reg::CS_CTL0: cs_ctl0_ = value; break;
        case reg::CS_CTL1: cs_ctl1_ = value; break;
        case reg::FLCTL_BANK0_RDCTL: flctl0_ = value; break;
        case reg::FLCTL_BANK1_RDCTL: flctl1_ = value; break;
        case reg::WDT_CTL:
            // 0x5A80 carries the key and stores 0x80, which holds the watchdog; 0x0080 has key
            // byte 0 and resets.
            if (((value >> 8) & 0xFFu) != kWatchdogKey) {
                // A write without the key resets the system, as on the chip.
                ++resets_;
                // Stays set until clear_reset(); reset() does not touch it, so the order of these
                // two lines is free.
                reset_requested_ = true;
                reset();
            } else {
                wdt_ctl_ = static_cast<uint16_t>(value & 0x00FFu);
            }
            break;
        default: break;
    }
}

}  // namespace model
