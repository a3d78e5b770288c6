// SystemInit on the board model: its nine steps as register accesses, in
// order, with address, width and value; read-modify-write steps keep every
// bit they do not name, whatever the registers held before.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

#include "board/system.h"
#include "model/host.h"

namespace {

using model::Dir;

// One expected access. A write of a read-modify-write step is
// (value just read AND keep) OR set; a plain write has keep 0.
struct Step {
    int step;
    Dir dir;
    uint32_t addr;
    uint8_t width;
    uint32_t keep;
    uint32_t set;
};

constexpr uint32_t kAll = 0xFFFFFFFFu;

const Step kSteps[] = {
    {1, Dir::Read, 0xE000ED88u, 4, 0, 0},
    {1, Dir::Write, 0xE000ED88u, 4, kAll, 0x00F00000u},
    {2, Dir::Write, 0x4000480Cu, 2, 0, 0x5A80u},
    {3, Dir::Write, 0xE0043014u, 4, 0, 0x00000080u},
    {4, Dir::Write, 0x40010400u, 4, 0, 0x0000695Au},
    {5, Dir::Write, 0x40010404u, 4, 0, 0x00010000u},
    {6, Dir::Read, 0x40010408u, 4, 0, 0},
    {6, Dir::Write, 0x40010408u, 4, ~0x00070007u, 0x00000003u},
    {7, Dir::Write, 0x40010400u, 4, 0, 0},
    {8, Dir::Read, 0x40011010u, 4, 0, 0},
    {8, Dir::Write, 0x40011010u, 4, ~0x00000030u, 0},
    {9, Dir::Read, 0x40011014u, 4, 0, 0},
    {9, Dir::Write, 0x40011014u, 4, ~0x00000030u, 0},
};

// What the registers that SystemInit reads back hold before it runs. The
// model's power-on values leave every bit a step keeps at 0 (CPACR) or only
// the bits a step changes set (the flash read controls): a step that wrote
// a constant would pass there, so the other rows set the bits that must be
// kept.
struct Before {
    const char* name;
    bool seeded;  // false: the model's power-on values as they are
    uint32_t cpacr, cs_ctl1, rdctl0, rdctl1;
};

void PrintTo(const Before& b, std::ostream* os) { *os << b.name; }

const Before kBefore[] = {
    {"PowerOn", false, 0, 0, 0, 0},
    // Every bit but those the steps set or clear.
    {"KeptBitsSet", true, 0xFF0FFFFFu, 0xFFF8FFF8u, 0xFFFFFFCFu, 0xFFFFFFCFu},
    {"EveryBitSet", true, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    // Other coprocessors' fields and bits between, differing per register.
    {"Mixed", true, 0x0000A5C3u, 0x00A50000u, 0x000A5A31u, 0x00015A02u},
};

class SystemInitFrom : public ::testing::TestWithParam<Before> {};

TEST_P(SystemInitFrom, NineStepsInOrderWithTheirAddressesWidthsAndValues) {
    const Before& b = GetParam();
    model::HostBoard host;
    auto& sys = host.board.sys;
    if (b.seeded) {
        sys.seed(0xE000ED88u, b.cpacr);
        sys.seed(0x40010408u, b.cs_ctl1);
        sys.seed(0x40011010u, b.rdctl0);
        sys.seed(0x40011014u, b.rdctl1);
    }
    const uint32_t cpacr = sys.value(0xE000ED88u), ctl1 = sys.value(0x40010408u);
    const uint32_t rd0 = sys.value(0x40011010u), rd1 = sys.value(0x40011014u);
    SystemInit();
    const auto& acc = host.board.accesses();
    ASSERT_EQ(acc.size(), std::size(kSteps));
    uint32_t last_read = 0;
    for (size_t i = 0; i < acc.size(); ++i) {
        const Step& s = kSteps[i];
        EXPECT_EQ(acc[i].dir, s.dir) << "step " << s.step;
        EXPECT_EQ(acc[i].addr, s.addr) << "step " << s.step << std::hex << " at 0x" << acc[i].addr;
        EXPECT_EQ(acc[i].width, s.width) << "step " << s.step;
        if (s.dir == Dir::Read) {
            last_read = acc[i].value;
        } else {
            EXPECT_EQ(acc[i].value, (last_read & s.keep) | s.set)
                << "step " << s.step << std::hex << ": wrote 0x" << acc[i].value;
            last_read = 0;
        }
    }
    // The board it leaves: watchdog held (no reset from a wrong key), clock
    // system locked again with its writes taken while it was open, and each
    // read-modify-write register its old content with only the step's bits
    // changed.
    EXPECT_TRUE(sys.watchdog_held());
    EXPECT_EQ(sys.resets(), 0u);
    EXPECT_TRUE(sys.clock_system_locked());
    EXPECT_EQ(sys.ignored_writes(), 0u);
    EXPECT_EQ(sys.value(0x40010404u), 0x00010000u);
    EXPECT_EQ(sys.value(0xE000ED88u), cpacr | 0x00F00000u) << std::hex << "CPACR from 0x" << cpacr;
    EXPECT_EQ(sys.value(0x40010408u), (ctl1 & ~0x00070007u) | 0x00000003u)
        << std::hex << "CTL1 from 0x" << ctl1;
    EXPECT_EQ(sys.value(0x40011010u), rd0 & ~0x30u) << std::hex << "BANK0_RDCTL from 0x" << rd0;
    EXPECT_EQ(sys.value(0x40011014u), rd1 & ~0x30u) << std::hex << "BANK1_RDCTL from 0x" << rd1;
}

INSTANTIATE_TEST_SUITE_P(Registers, SystemInitFrom, ::testing::ValuesIn(kBefore),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
