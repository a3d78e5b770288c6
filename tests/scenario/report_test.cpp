// The link report's statistics and the golden-frame comparison, on latches
// built here: what each must say follows from the latches' times and bits.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/checks/compare.h"
#include "sim/checks/link_report.h"
#include "sim/outputs/error.h"

namespace {

// Builds a latch whose drivers all share one kind and whose channel data is left for the caller to
// fill. The defaults describe a chain of one driver carrying grayscale.
model::Latch latch(uint64_t index, uint64_t start, uint64_t time, uint64_t bits, int drivers = 1,
                   model::FrameKind kind = model::FrameKind::Grayscale) {
    // The initializer takes time before start, the reverse of the parameters. Both are uint64_t,
    // so swapping them would compile and silently turn every frame time and gap wrong.
    model::Latch l{index, time, start, bits, {}};
    l.drivers.resize(static_cast<size_t>(drivers));
    for (auto& d : l.drivers) d.kind = kind;
    return l;
}

// Consecutive latches that agree in kind and bit count share a group. Frames 1 and 2 merge, frame
// 3 starts a new group by its kind, and frame 4 stands alone.
TEST(LinkReport, BitsPerLatchAgainstTheChain) {
    sim::checks::LinkReport r;
    r.begin({"x", 4, 3e6});
    // Each driver takes 769 bits, so a chain of 4 expects 4 * 769 = 3076.
    EXPECT_EQ(r.expected_bits(), 3076u);
    r.latch(latch(0, 100, 1100, 3076, 4, model::FrameKind::Control), 0);
    r.latch(latch(1, 1200, 2200, 3076, 4, model::FrameKind::Control), 0);
    r.latch(latch(2, 2300, 3300, 3076, 4), 0);
    r.latch(latch(3, 3400, 4400, 3075, 4, model::FrameKind::Ignored), 0);  // one bit short
    r.end(6000);
    // An assertion that stops the test, because the lines below index the groups.
    ASSERT_EQ(r.groups().size(), 3u);
    // Frame numbers count from 1: latch index 0 is frame 1.
    EXPECT_EQ(r.groups()[0].first, 1u);
    EXPECT_EQ(r.groups()[0].last, 2u);
    EXPECT_EQ(r.groups()[0].kind, "control");
    EXPECT_EQ(r.groups()[1].first, 3u);
    EXPECT_EQ(r.groups()[1].last, 3u);
    EXPECT_EQ(r.groups()[2].bits, 3075u);
    EXPECT_EQ(r.bad_latches(), 1u);
    std::ostringstream out;
    r.print(out);
    EXPECT_NE(out.str().find("frames 1-2: control, 3076 bits (ok)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("frame 4: ignored, 3075 bits (WRONG)"), std::string::npos) << out.str();
}

// A frame time is a latch's time minus its own start, and a gap is the next start minus the
// previous time: 1500 - 1000 = 500, then 254500 - 4500 = 250000. The gap of 250000 is listed as a
// pause, while 500 and 700 go to the short gaps.
TEST(LinkReport, FrameTimesPausesAndRate) {
    // Frame times 1000, 3000, 2000, 5000 cycles; gaps 500, 250000, 700.
    sim::checks::LinkReport r(10'000);
    // At 1e6 cycles per second a cycle lasts one microsecond, so the printed cycles and
    // microseconds carry the same number.
    r.begin({"x", 1, 1e6});
    r.latch(latch(0, 0, 1000, 769), 0);
    r.latch(latch(1, 1500, 4500, 769), 1);
    r.latch(latch(2, 254'500, 256'500, 769), 2);
    r.latch(latch(3, 257'200, 262'200, 769), 2);
    // The rate is taken over the whole run up to this cycle, not up to the last latch: 400000
    // cycles are 0.4 s, whereas ending at 262200 would give about 15 frames per second.
    r.end(400'000);
    const auto ft = r.frame_time();
    EXPECT_EQ(ft.count, 4u);
    EXPECT_EQ(ft.min, 1000u);
    // Sorted, the times are 1000, 2000, 3000, 5000. Averaging the middle pair would give 2500,
    // which no frame took.
    EXPECT_EQ(ft.median, 2000u);  // the lower of the two middle values
    EXPECT_EQ(ft.max, 5000u);
    ASSERT_EQ(r.pauses().size(), 1u);
    EXPECT_EQ(r.pauses()[0].after_frame, 2u);  // the second frame
    EXPECT_EQ(r.pauses()[0].cycles, 250'000u);
    EXPECT_EQ(r.pauses()[0].effect, 1);  // the effect of the frame it follows
    const auto g = r.short_gaps();
    EXPECT_EQ(g.count, 2u);
    EXPECT_EQ(g.min, 500u);
    EXPECT_EQ(g.max, 700u);
    EXPECT_DOUBLE_EQ(r.frames_per_second(), 10.0);  // 4 frames in 0.4 s
    std::ostringstream out;
    r.print(out);
    EXPECT_NE(out.str().find("after frame 2: 250000 cycles (250000.0 us), effect 1"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("min 1000 cycles (1000.0 us), median 2000 cycles"), std::string::npos)
        << out.str();
}

// Merging is a matter of printing and needs neighbouring pauses of equal length. The last pause is
// again 30000 cycles but stays on its own line, since the one of 40000 lies between.
TEST(LinkReport, EqualPausesAfterConsecutiveFramesShareALine) {
    sim::checks::LinkReport r(10'000);
    r.begin({"x", 1, 3e6});
    uint64_t t = 0;
    const uint64_t gaps[] = {30'000, 30'000, 30'000, 40'000, 30'000};
    for (uint64_t i = 0; i < 6; ++i) {
        r.latch(latch(i, t, t + 1000, 769), 8);
        // Six latches have five gaps between them, so the guard keeps the last pass from reading
        // beyond the array.
        t += 1000 + (i < 5 ? gaps[i] : 0);
    }
    // The list itself keeps one entry per pause; only the printed text joins them.
    ASSERT_EQ(r.pauses().size(), 5u);
    std::ostringstream out;
    r.print(out);
    // At 3e6 cycles per second, 30000 cycles are 10000 us. The newline in the expected text pins
    // the end of the line, so nothing may follow the effect.
    EXPECT_NE(out.str().find("after frames 1-3: 3 pauses of 30000 cycles (10000.0 us), effect 8\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("after frame 4: 40000 cycles"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("after frame 5: 30000 cycles"), std::string::npos) << out.str();
}

// Faults are kept apart from latches: two are reported here without any latch, and the report must
// still print with no frames to measure.
TEST(LinkReport, ProtocolFaultsAreListed) {
    sim::checks::LinkReport r;
    r.begin({"x", 1, 3e6});
    r.fault({500, model::ProtocolFaultKind::LatchWhileClockHigh, 12});
    r.fault({900, model::ProtocolFaultKind::BitCount, 768});
    r.end(1000);
    ASSERT_EQ(r.faults().size(), 2u);
    std::ostringstream out;
    r.print(out);
    EXPECT_NE(out.str().find("protocol faults: 2"), std::string::npos);
    EXPECT_EQ(r.latches(), 0u);
}

// Golden comparison.
sim::outputs::FrameRecord gs_record(uint64_t frame, int driver, uint16_t fill, int effect) {
    sim::outputs::FrameRecord r;
    r.frame = frame;
    r.driver = driver;
    r.kind = model::FrameKind::Grayscale;
    // Every channel gets the same value, so a test can alter a single one and know that it is the
    // only difference.
    r.gs.fill(fill);
    r.effect = effect;
    return r;
}

// Latch indexes count from 0 and golden frames from 1, so index n is compared with the record of
// frame n + 1. Start and end coincide, as the comparison tests need no frame duration.
model::Latch gs_latch(uint64_t index, uint16_t fill, uint64_t time = 0) {
    model::Latch l = latch(index, time, time, 769);
    l.drivers[0].gs.fill(fill);
    return l;
}

TEST(GoldenCompare, IdenticalRunMatches) {
    // Frame 2 is given first, with a different fill from frame 1, so pairing records by their
    // position in the list would make this test fail.
    sim::checks::Comparison c({gs_record(2, 1, 7, 2), gs_record(1, 1, 5, 2)}, 3e6);  // any order
    EXPECT_EQ(c.frames_expected(), 2u);
    c.latch(gs_latch(0, 5), 2);
    c.latch(gs_latch(1, 7), 2);
    c.latch(gs_latch(2, 9), 2);  // beyond the golden log: not compared
    const auto r = c.result();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.frames_compared, 2u);
}

// Only the first difference is kept in detail, while later ones just add to the count. Data,
// effect and absence each make a frame differ.
TEST(GoldenCompare, FirstDifferenceAndCount) {
    std::vector<sim::outputs::FrameRecord> golden;
    for (uint64_t f = 1; f <= 5; ++f) golden.push_back(gs_record(f, 1, 100, 3));  // frames count from 1
    sim::checks::Comparison c(golden, 3e6);
    c.latch(gs_latch(0, 100, 3000), 3);
    auto l1 = gs_latch(1, 100, 6000);
    // Channels run three to an LED from 0, so channel 4 is 1 * 3 + 1, the second colour of LED 1.
    l1.drivers[0].gs[4] = 99;  // green of LED 1
    c.latch(l1, 3);
    c.latch(gs_latch(2, 100, 9000), 4);  // the wrong effect ran
    c.latch(gs_latch(3, 100, 12000), 3);
    // frame 5 never comes
    const auto r = c.result();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.frames_differing, 3u);  // 2, 3 and the missing 5
    ASSERT_TRUE(r.first.has_value());
    EXPECT_EQ(r.first->frame, 2u);  // the second latch
    EXPECT_EQ(r.first->cycle, 6000u);
    EXPECT_EQ(r.first->field, "channel 4 (green of LED 1)");
    EXPECT_EQ(r.first->expected, "100");
    EXPECT_EQ(r.first->actual, "99");
    std::ostringstream out;
    // Printing also returns the verdict, false when anything differs. The time shown is 6000 / 3e6
    // s = 2.000 ms.
    EXPECT_FALSE(c.print(out, "g.jsonl"));
    EXPECT_NE(out.str().find("3 of 5 frames differ"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("frame 2 at cycle 6000 (2.000 ms), driver 1, channel 4 (green of LED 1): "
                             "expected 100, actual 99"),
              std::string::npos)
        << out.str();
}

TEST(GoldenCompare, KindControlFieldsAndChainLength) {
    sim::outputs::FrameRecord ctl;
    ctl.frame = 1;
    ctl.kind = model::FrameKind::Control;
    ctl.ctl.BC = {15, 15, 15};
    ctl.ctl.write_code = 0x96;
    // Copied after the shared fields are set, so the two records differ only in driver number and
    // brightness.
    sim::outputs::FrameRecord ctl2 = ctl;
    ctl2.driver = 2;
    ctl2.ctl.BC = {31, 31, 31};
    {
        sim::checks::Comparison c({ctl, ctl2}, 3e6);
        model::Latch l = latch(0, 0, 10, 1538, 2, model::FrameKind::Control);
        l.drivers[0].ctl = ctl.ctl;
        l.drivers[1].ctl = ctl.ctl;  // driver 2 got driver 1's brightness
        c.latch(l, 0);
        const auto r = c.result();
        ASSERT_TRUE(r.first.has_value());
        // Driver 1 agrees with its record, so the first difference found is on driver 2.
        EXPECT_EQ(r.first->driver, 2);
        EXPECT_EQ(r.first->field, "BC[0]");
        EXPECT_EQ(r.first->expected, "31");
        EXPECT_EQ(r.first->actual, "15");
    }
    {
        sim::checks::Comparison c({ctl, ctl2}, 3e6);
        c.latch(gs_latch(0, 0), 0);  // one driver, grayscale
        const auto r = c.result();
        ASSERT_TRUE(r.first.has_value());
        // This latch also lacks driver 2, yet the kind of driver 1 is what gets reported first.
        EXPECT_EQ(r.first->field, "kind");
        EXPECT_EQ(r.first->expected, "control");
        EXPECT_EQ(r.first->actual, "grayscale");
    }
    {
        model::Latch l = latch(0, 0, 10, 769, 1, model::FrameKind::Control);
        l.drivers[0].ctl = ctl.ctl;
        // Driver 1 matches in kind and control fields, which leaves the absent second driver as
        // the difference.
        const auto d = sim::checks::differ({ctl, ctl2}, sim::outputs::frame_records(l, 0, 3e6));
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->driver, 2);
        EXPECT_EQ(d->actual, "none");
    }
}

// The constructor checks the log, so a bad one is refused before any latch is compared.
TEST(GoldenCompare, RefusesAGoldenLogWithAGap) {
    // Frames count from 1: a log holds frames 1..N, each driver once.
    struct Case {
        std::vector<uint64_t> frames;
        const char* message;
    };
    const Case cases[] = {
        {{1, 3}, "frame 2 is missing"},
        {{1, 1}, "frame 1 has driver 1 out of order or twice"},
        {{2, 3}, "frame 1 is missing"},
        {{0, 1}, "frames count from 1"},
    };
    for (const Case& c : cases) {
        std::vector<sim::outputs::FrameRecord> golden;
        for (uint64_t f : c.frames) golden.push_back(gs_record(f, 1, 0, 0));
        try {
            sim::checks::Comparison cmp(golden, 3e6);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const sim::outputs::OutputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Order alone is no reason to refuse: frames 2 and 1 together are complete.
    EXPECT_EQ(sim::checks::Comparison({gs_record(2, 1, 0, 0), gs_record(1, 1, 0, 0)}, 3e6).frames_expected(),
              2u);
}

}  // namespace
