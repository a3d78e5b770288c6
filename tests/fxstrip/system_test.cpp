// SystemInit on the board model: its nine steps as register accesses, in
// order, with address, width and value; read-modify-write steps keep every
// bit they do not name.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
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

TEST(SystemInit, NineStepsInOrderWithTheirAddressesWidthsAndValues) {
    model::HostBoard host;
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
    // system locked again with its writes taken while it was open.
    EXPECT_TRUE(host.board.sys.watchdog_held());
    EXPECT_EQ(host.board.sys.resets(), 0u);
    EXPECT_TRUE(host.board.sys.clock_system_locked());
    EXPECT_EQ(host.board.sys.ignored_writes(), 0u);
    EXPECT_EQ(host.board.sys.value(0x40010404u), 0x00010000u);
    EXPECT_EQ(host.board.sys.value(0x40010408u) & 0x00070007u, 0x00000003u);
    EXPECT_EQ(host.board.sys.value(0x40011010u) & 0x30u, 0u);
    EXPECT_EQ(host.board.sys.value(0x40011014u) & 0x30u, 0u);
}

}  // namespace
