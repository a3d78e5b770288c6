// System registers the firmware writes before main and the core's cycle
// counter: coprocessor access, watchdog, SRAM bank enable, clock-system key and
// controls, flash read controls, DEMCR and the DWT. Every write is recorded in
// order. As on the hardware, a watchdog write with a wrong key resets the
// system, and clock-system writes are ignored while the key is locked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/access.h"

namespace model {

namespace reg {
inline constexpr uint32_t CPACR = 0xE000ED88u;
inline constexpr uint32_t DEMCR = 0xE000EDFCu;
inline constexpr uint32_t DWT_CTRL = 0xE0001000u;
inline constexpr uint32_t DWT_CYCCNT = 0xE0001004u;
inline constexpr uint32_t WDT_CTL = 0x4000480Cu;
inline constexpr uint32_t SRAM_BANKEN = 0xE0043014u;
inline constexpr uint32_t CS_KEY = 0x40010400u;
inline constexpr uint32_t CS_CTL0 = 0x40010404u;
inline constexpr uint32_t CS_CTL1 = 0x40010408u;
inline constexpr uint32_t FLCTL_BANK0_RDCTL = 0x40011010u;
inline constexpr uint32_t FLCTL_BANK1_RDCTL = 0x40011014u;
}  // namespace reg

inline constexpr uint16_t kWatchdogKey = 0x5A;       // upper byte of WDT_CTL writes
inline constexpr uint16_t kWatchdogHold = 0x80;      // stops the watchdog
inline constexpr uint32_t kClockSystemKey = 0x695A;  // unlocks the clock system

class SystemRegs {
public:
    SystemRegs();
    // Is this a system register of the given access width?
    static bool contains(uint32_t addr, unsigned width);

    // `cycles` is the current clock, returned by DWT_CYCCNT reads.
    uint32_t read(uint32_t addr, unsigned width, uint64_t cycles) const;
    void write(uint32_t addr, unsigned width, uint32_t value, uint64_t time);

    const std::vector<RegAccess>& writes() const { return writes_; }
    bool reset_requested() const { return reset_requested_; }
    void clear_reset() { reset_requested_ = false; }
    uint32_t resets() const { return resets_; }
    bool clock_system_locked() const { return cs_locked_; }
    bool watchdog_held() const { return (wdt_ctl_ & kWatchdogHold) != 0; }
    uint32_t ignored_writes() const { return ignored_; }  // clock-system writes while locked
    uint32_t value(uint32_t addr) const;                  // test face: current content
    // Test face: a register's content as some earlier state left it, set
    // without a recorded write and regardless of the clock system's lock
    // (CPACR, DEMCR, DWT_CTRL, SRAM_BANKEN, WDT_CTL, CS_CTL0, CS_CTL1 and
    // the flash read controls; other addresses are ignored).
    void seed(uint32_t addr, uint32_t value);

    void reset();  // power-on values (used for a watchdog reset too)

private:
    uint32_t cpacr_ = 0, demcr_ = 0, dwt_ctrl_ = 0, sram_banken_ = 0;
    uint16_t wdt_ctl_ = 0;
    uint32_t cs_ctl0_ = 0, cs_ctl1_ = 0, flctl0_ = 0, flctl1_ = 0;
    bool cs_locked_ = true, reset_requested_ = false;
    uint32_t resets_ = 0, ignored_ = 0;
    std::vector<RegAccess> writes_;
};

}  // namespace model
