// The ROM services' button path: a press sets port 1 pin 1's flag; the
// interrupt is raised only while the flag, the pin's interrupt enable, vector
// 51 and the master enable are all on; slot 15 reports and slot 13 clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "model/rom.h"

namespace {

struct Call {
    uint32_t table, slot;
    std::array<uint32_t, 4> args;
};

const Call kPinEnable{9, 10, {1, 0x02, 0, 0}};
const Call kVector51{11, 6, {51, 0, 0, 0}};
const Call kMaster{11, 0, {0, 0, 0, 0}};
const Call kReport{9, 15, {1, 0, 0, 0}};

uint32_t call(model::RomServices& rom, const Call& c, uint64_t time = 0) {
    return rom.call(c.table, c.slot, c.args, time);
}

void enable_all(model::RomServices& rom) {
    call(rom, kPinEnable);
    call(rom, kVector51);
    call(rom, kMaster);
}

// A press made before the set-up stays pending; whichever enable comes last
// raises the interrupt, not one before it.
TEST(RomButton, EarlyPressIsRaisedByTheLastEnableInAnyOrder) {
    std::array<Call, 3> order = {kPinEnable, kVector51, kMaster};
    std::sort(order.begin(), order.end(),
              [](const Call& a, const Call& b) { return a.table * 100 + a.slot < b.table * 100 + b.slot; });
    int orders = 0;
    do {
        ++orders;
        model::RomServices rom;
        rom.press();
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_FALSE(rom.irq_line()) << "order " << orders << ", before enable " << i;
            EXPECT_TRUE(rom.flag_pending());
            call(rom, order[i]);
        }
        EXPECT_TRUE(rom.irq_line()) << "order " << orders;
    } while (std::next_permutation(order.begin(), order.end(), [](const Call& a, const Call& b) {
        return a.table * 100 + a.slot < b.table * 100 + b.slot;
    }));
    EXPECT_EQ(orders, 6);
}

// Enables of other pins, ports or vectors do not raise it.
TEST(RomButton, OtherEnablesDoNotRaiseIt) {
    const std::vector<std::vector<Call>> cases = {
        {{9, 10, {1, 0x01, 0, 0}}, kVector51, kMaster},  // another pin
        {{9, 10, {2, 0x02, 0, 0}}, kVector51, kMaster},  // another port
        {kPinEnable, {11, 6, {50, 0, 0, 0}}, kMaster},   // another vector
        {{9, 5, {1, 0x02, 0, 0}}, kVector51, kMaster},   // input set-up only
        {kPinEnable, kVector51},                         // no master enable
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        model::RomServices rom;
        rom.press();
        for (const Call& c : cases[i]) call(rom, c);
        EXPECT_FALSE(rom.irq_line()) << "case " << i;
    }
}

TEST(RomButton, PressWhileFlagIsSetCountsOnceUntilCleared) {
    model::RomServices rom;
    enable_all(rom);
    EXPECT_FALSE(rom.irq_line());
    EXPECT_EQ(call(rom, kReport), 0u);
    rom.press();
    rom.press();
    EXPECT_EQ(rom.presses(), 2u);
    EXPECT_EQ(rom.presses_merged(), 1u);
    EXPECT_TRUE(rom.irq_line());
    EXPECT_EQ(call(rom, kReport), 0x02u) << "slot 15 reports port 1's pending flags";

    call(rom, {9, 13, {1, 0x01, 0, 0}});  // another pin's flag: pin 1 stays pending
    EXPECT_TRUE(rom.irq_line());
    call(rom, {9, 13, {1, 0x02, 0, 0}});
    EXPECT_FALSE(rom.irq_line());
    EXPECT_FALSE(rom.flag_pending());
    EXPECT_EQ(call(rom, kReport), 0u);

    rom.press();  // a new contact after the acknowledge is a new press
    EXPECT_TRUE(rom.irq_line());
    EXPECT_EQ(rom.presses_merged(), 1u);
}

TEST(RomServices, RecordsEveryCallWithTimeArgumentsAndResult) {
    model::RomServices rom;
    rom.press();
    rom.call(25, 0, {0, 0, 0, 0}, 10);
    rom.call(5, 0, {2, 4, 0, 0}, 20);
    rom.call(9, 15, {1, 0, 0, 0}, 30);
    const std::vector<model::RomCall> want = {
        {10, 25, 0, {0, 0, 0, 0}, 0}, {20, 5, 0, {2, 4, 0, 0}, 0}, {30, 9, 15, {1, 0, 0, 0}, 0x02}};
    EXPECT_EQ(rom.calls(), want);
    EXPECT_TRUE(model::RomServices::known(9, 15));
    EXPECT_FALSE(model::RomServices::known(9, 14));
}

}  // namespace
