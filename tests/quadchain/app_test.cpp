// The quadchain application on a board model with four chained drivers:
// set-up, exactly three frames (two identical chained control frames, then
// the chained grayscale frame with the test pattern), nothing afterwards,
// and main returns 0. It runs with the ports' output registers powering up
// all 0 and all 1 (the hardware leaves them undefined): the set-up drives
// the three link lines low whatever they held.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "model/host.h"
#include "tests/fxstrip/pin_steps.h"
#include "tests/support/power_up.h"
#include "sim/checks/rules.h"

int quadchain_main();

namespace rules = sim::checks::rules;

namespace {

constexpr int kDrivers = 4;

// The pattern: LED 0 red on driver 1, green on driver 2, blue on driver 3;
// every other channel of the four drivers full scale.
std::array<uint16_t, 48> pattern(int driver) {
    std::array<uint16_t, 48> gs{};
    gs.fill(65535);
    if (driver <= 3) {
        for (int k = 0; k < 3; ++k) gs[static_cast<size_t>(k)] = (k == driver - 1) ? 65535 : 0;
    }
    return gs;
}

class Quadchain : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Quadchain, ConfiguresFourDriversShowsThePatternAndReturnsZero) {
    model::HostBoard host(kDrivers, GetParam());
    pinsteps::Expected pins(host.board.ports);
    pins.as_output(3, 0xE0);
    pins.low(3, 0xE0);
    pins.as_input(5, 0x04);
    pins.peripheral_output(4, 0x0C, 1);

    EXPECT_EQ(quadchain_main(), 0);

    // Steps 1 and 2: the only ROM calls, before any register access.
    const auto& rom = host.board.rom.calls();
    ASSERT_EQ(rom.size(), 2u);
    EXPECT_EQ(rom[0].table, 25u);
    EXPECT_EQ(rom[0].slot, 0u);
    EXPECT_EQ(rom[0].args, (std::array<uint32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(rom[1].table, 5u);
    EXPECT_EQ(rom[1].slot, 0u);
    EXPECT_EQ(rom[1].args, (std::array<uint32_t, 4>{2, 4, 0, 0}));

    // Steps 3 to 6, then nothing but the link on port 3's output register.
    const auto& acc = host.board.accesses();
    const auto& want = pins.accesses();
    ASSERT_GT(acc.size(), want.size());
    EXPECT_GT(acc.front().time, rom.back().time);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(pinsteps::same_access(acc[i], want[i])) << "access " << i;
    }
    for (size_t i = want.size(); i < acc.size(); ++i) {
        ASSERT_EQ(acc[i].addr, pinsteps::kBase[3] + pinsteps::OUT) << "access " << i;
    }

    const auto& link = host.board.link;
    for (const auto& f : link.faults()) ADD_FAILURE() << f.describe();
    ASSERT_EQ(link.latches().size(), 3u);

    constexpr std::array<uint8_t, kDrivers> kBrightness = {15, 31, 47, 63};
    std::array<uint8_t, 48> dc{};
    dc.fill(127);
    for (size_t l = 0; l < 2; ++l) {
        const auto& latch = link.latches()[l];
        EXPECT_EQ(latch.bits, 4u * 769u);
        ASSERT_EQ(latch.drivers.size(), static_cast<size_t>(kDrivers));
        for (int d = 0; d < kDrivers; ++d) {
            const auto& f = latch.drivers[static_cast<size_t>(d)];
            ASSERT_EQ(f.kind, model::FrameKind::Control) << "latch " << l << " driver " << d + 1;
            const uint8_t bc = kBrightness[static_cast<size_t>(d)];
            EXPECT_EQ(f.ctl.BC, (std::array<uint8_t, 3>{bc, bc, bc})) << "driver " << d + 1;
            EXPECT_EQ(f.ctl.MC, (std::array<uint8_t, 3>{3, 3, 3})) << "driver " << d + 1;
            EXPECT_EQ(f.ctl.DC, dc) << "driver " << d + 1;
            EXPECT_EQ(f.ctl.write_code, rules::kWriteCode);
            EXPECT_TRUE(f.ctl.LSDVLT);
            EXPECT_FALSE(f.ctl.ESPWM);
            EXPECT_TRUE(f.ctl.RFRESH);
            EXPECT_TRUE(f.ctl.TMGRST);
            EXPECT_TRUE(f.ctl.DSPRPT);
        }
    }
    for (int d = 0; d < kDrivers; ++d) {
        EXPECT_EQ(link.latches()[1].drivers[static_cast<size_t>(d)].bits,
                  link.latches()[0].drivers[static_cast<size_t>(d)].bits)
            << "the two control frames differ for driver " << d + 1;
    }
    const auto& gs = link.latches()[2];
    EXPECT_EQ(gs.bits, 4u * 769u);
    for (int d = 0; d < kDrivers; ++d) {
        const auto& f = gs.drivers[static_cast<size_t>(d)];
        ASSERT_EQ(f.kind, model::FrameKind::Grayscale) << "driver " << d + 1;
        EXPECT_EQ(f.gs, pattern(d + 1)) << "driver " << d + 1;
    }

    // Nothing after the grayscale frame's latch: no bit shifted since, lines
    // at rest with data at bit 0 of driver 1's channel 0 (65535: high).
    EXPECT_EQ(link.bits_since_latch(), 0u);
    EXPECT_EQ(link.lines(), model::kLineData);
    EXPECT_EQ(link.latch_count(), 3u);
}

INSTANTIATE_TEST_SUITE_P(PowerUp, Quadchain, ::testing::ValuesIn(testsupport::kPowerUps),
                         [](const auto& info) { return testsupport::power_up_name(info.param); });

}  // namespace
