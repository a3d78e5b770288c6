// System registers of the model: the watchdog's key, the clock system's lock
// and the cycle counter.
#include <gtest/gtest.h>

#include <cstdint>

#include "model/board.h"
#include "model/sysregs.h"

namespace {

using model::SystemRegs;
namespace reg = model::reg;

// A 16-bit value written to the watchdog control register, and whether it must cause a reset or
// leave the watchdog held.
struct WatchdogCase {
    uint16_t value;
    bool resets;
    bool held;
};

TEST(Watchdog, AWriteWithoutTheKeyResetsTheSystem) {
    const WatchdogCase cases[] = {
        {0x5A80, false, true},   // key and hold: stopped
        {0x5A00, false, false},  // key, running
        {0x0080, true, false},   // no key
        {0x5B80, true, false},   // wrong key
        {0xA580, true, false},   // key bytes swapped
        {0x805A, true, false},
    };
    for (const auto& c : cases) {
        // Fresh registers for each value keep a reset from one case out of the next one's count.
        SystemRegs s;
        s.write(reg::CS_KEY, 4, 0x695A, 1);  // unlocked, to see the reset relock it
        s.write(reg::WDT_CTL, 2, c.value, 2);
        EXPECT_EQ(s.resets(), c.resets ? 1u : 0u) << std::hex << c.value;
        EXPECT_EQ(s.reset_requested(), c.resets) << std::hex << c.value;
        // 0x0080 carries the same low byte as the first case but lacks the key, so it must reset
        // and not hold.
        EXPECT_EQ(s.watchdog_held(), c.held) << std::hex << c.value;
        EXPECT_EQ(s.clock_system_locked(), c.resets) << "a reset relocks the clock system";
    }
}

TEST(ClockSystem, WritesAreIgnoredWhileLocked) {
    SystemRegs s;
    // Read from the model first, so the test assumes no particular reset value for CS_CTL1.
    const uint32_t ctl1 = s.value(reg::CS_CTL1);
    EXPECT_TRUE(s.clock_system_locked());
    s.write(reg::CS_CTL0, 4, 0x00030000u, 1);
    s.write(reg::CS_CTL1, 4, 0x12345678u, 2);
    EXPECT_EQ(s.value(reg::CS_CTL0), 0u);
    EXPECT_EQ(s.value(reg::CS_CTL1), ctl1);
    EXPECT_EQ(s.ignored_writes(), 2u);

    s.write(reg::CS_KEY, 4, 0x0000695Au, 3);
    EXPECT_FALSE(s.clock_system_locked());
    s.write(reg::CS_CTL0, 4, 0x00030000u, 4);
    EXPECT_EQ(s.value(reg::CS_CTL0), 0x00030000u);

    s.write(reg::CS_KEY, 4, 0, 5);  // any other value locks again
    EXPECT_TRUE(s.clock_system_locked());
    s.write(reg::CS_CTL1, 4, 0x12345678u, 6);
    EXPECT_EQ(s.value(reg::CS_CTL1), ctl1);
    // Of the six writes, the two to the key register and the one made while unlocked are not
    // counted as ignored, which leaves three.
    EXPECT_EQ(s.ignored_writes(), 3u);
    EXPECT_EQ(s.writes().size(), 6u) << "every write is recorded, ignored or not";
}

TEST(CycleCounter, ReadsTheClock) {
    // The clock has 64 bits and the register 32, so the counter wraps: 0xFFFFFFFF still reads in
    // full, while 0x100000007 reads as 7.
    const uint64_t cases[] = {0, 1, 123456789, 0xFFFFFFFFull, 0x100000007ull};
    for (uint64_t t : cases) {
        model::Board b;
        b.clock.set(t);
        uint32_t v = 0;
        ASSERT_TRUE(b.read(reg::DWT_CYCCNT, 4, v));
        EXPECT_EQ(v, static_cast<uint32_t>(t)) << "clock " << t;
    }
}

}  // namespace
