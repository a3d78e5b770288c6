// The LED frame of the single driver: the gamma table, LED_Set and the
// buffer's start-up contents, seen through the grayscale frame it sends.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "fxstrip/LED.h"
#include "fxstrip/Varnel.h"
#include "model/host.h"
#include "sim/checks/rules.h"
#include "tests/support/gamma_entries.h"

namespace rules = sim::checks::rules;

namespace {

// GSdata as the start-up left it, taken before any test can call LED_Set.
const std::array<int, 48> kGsAtStartUp = [] {
    std::array<int, 48> a{};
    for (size_t i = 0; i < 48; ++i) a[i] = GSdata[i];
    return a;
}();

TEST(Gamma, EveryEntryIsTheRuleInDoublePrecision) {
    for (int k = 0; k < 256; ++k) {
        // The table is held to the shared rule and, on the next line, to the formula worked out
        // here, so an error common to table and rule still shows. Level 0 gives 0 and level 255
        // gives 65535.
        EXPECT_EQ(Grey[k], rules::grey(k)) << "level " << k;
        EXPECT_EQ(Grey[k], static_cast<int>(std::lround(65535.0 * std::pow(k / 255.0, 2.8))))
            << "level " << k;
    }
}

TEST(Gamma, TellingEntries) {
    for (const auto& e : testsupport::kGammaEntries) EXPECT_EQ(Grey[e.level], e.value) << "level " << e.level;
}

TEST(LedFrame, GSdataIsAllZeroBeforeAnyLedSet) {
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(kGsAtStartUp[i], 0) << "channel " << i;
}

class LedSet : public ::testing::TestWithParam<int> {};

TEST_P(LedSet, TouchesExactlyItsThreeEntries) {
    const int n = GetParam();
    // Every entry starts with its own value, so a stray write shows up. For n = 7 only entries 21,
    // 22 and 23 may change; 70000 and -5 must come back unclamped, as the buffer holds plain ints.
    for (int i = 0; i < 48; ++i) GSdata[i] = 1000 + i;
    LED_Set(n, 70000, -5, 0x1234);
    for (int i = 0; i < 48; ++i) {
        const int want = i == 3 * n ? 70000 : i == 3 * n + 1 ? -5 : i == 3 * n + 2 ? 0x1234 : 1000 + i;
        EXPECT_EQ(GSdata[i], want) << "entry " << i;
    }
}

// LEDs 0 and 15 are the ends of the buffer: entries 0 to 2 and 45 to 47.
INSTANTIATE_TEST_SUITE_P(Leds, LedSet, ::testing::Values(0, 1, 7, 14, 15));

TEST(LedFrame, SecondLedSetOfTheSameLedIsWhatIsSent) {
    model::HostBoard host(1);
    // GSdata is global and keeps what earlier tests wrote, so it is cleared for the zeros expected
    // below.
    for (int i = 0; i < 48; ++i) GSdata[i] = 0;
    LED_Set(15, 1, 2, 3);
    LED_Set(15, 40000, 50000, 60000);
    LED_Set(0, 7, 8, 9);
    SendGSData(GSdata);
    // Stops here unless exactly one latch came, since the next line indexes it.
    ASSERT_EQ(host.board.link.latches().size(), 1u);
    const auto& d = host.board.link.latches()[0].drivers[0];
    ASSERT_EQ(d.kind, model::FrameKind::Grayscale);
    std::array<uint16_t, 48> want{};
    want[0] = 7, want[1] = 8, want[2] = 9;
    want[45] = 40000, want[46] = 50000, want[47] = 60000;
    EXPECT_EQ(d.gs, want);
}

}  // namespace
