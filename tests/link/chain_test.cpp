// The four-driver link on a board model with four chained drivers: one chain
// frame of four 769-bit sections, driver 4's first, under a single latch.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "model/host.h"
#include "quadchain/Varnel.h"
#include "tests/link/wire.h"

namespace {

// A section is one select bit and 768 data bits (48 channels of 16), so the chain has 3076 bits
// and its sections start at 0, 769, 1538 and 2307.
constexpr size_t kChainBits = 4 * 769;

using Buffer = std::array<int, 48>;

// Seeds are spaced by 100 and a buffer uses 48 inputs, so two seeds never feed the same input to
// the mixer: seed 1 covers 100..147, seed 2 covers 200..247.
Buffer buffer(uint32_t seed) {
    Buffer b{};
    for (size_t i = 0; i < 48; ++i)
        b[i] = static_cast<int>(wire::mix(seed * 100u + static_cast<uint32_t>(i)));
    return b;
}

// The function values are masked to 0, 1, 0x80 or 0x81. 0x80 matters because it must count as on
// although its low bit is clear. The other bytes keep all eight bits, so excess high bits in them
// must be dropped by the sender.
wire::Settings settings(uint32_t seed) {
    wire::Settings s;
    for (size_t i = 0; i < 5; ++i)
        s.fn[i] = static_cast<unsigned char>(wire::mix(seed + static_cast<uint32_t>(i)) & 0x81u);
    for (size_t i = 0; i < 3; ++i)
        s.bc[i] = static_cast<unsigned char>(wire::mix(seed * 7u + static_cast<uint32_t>(i)));
    for (size_t i = 0; i < 3; ++i)
        s.mc[i] = static_cast<unsigned char>(wire::mix(seed * 11u + static_cast<uint32_t>(i)));
    for (size_t i = 0; i < 48; ++i)
        s.dc[i] = static_cast<unsigned char>(wire::mix(seed * 13u + static_cast<uint32_t>(i)));
    return s;
}

// Index 0 is driver 1.
using Buffers = std::array<Buffer, 4>;
using SettingsSet = std::array<wire::Settings, 4>;

void send(Buffers& g) { SendGSData(g[0].data(), g[1].data(), g[2].data(), g[3].data()); }

// Eight arguments per driver, driver 1 first. This is the reverse of the order on the wire, which
// chain() below builds.
void send(SettingsSet& s) {
    auto& a = s[0];
    auto& b = s[1];
    auto& c = s[2];
    auto& d = s[3];
    SendControlData(a.fn[0], a.fn[1], a.fn[2], a.fn[3], a.fn[4], a.bc.data(), a.mc.data(), a.dc.data(),
                    b.fn[0], b.fn[1], b.fn[2], b.fn[3], b.fn[4], b.bc.data(), b.mc.data(), b.dc.data(),
                    c.fn[0], c.fn[1], c.fn[2], c.fn[3], c.fn[4], c.bc.data(), c.mc.data(), c.dc.data(),
                    d.fn[0], d.fn[1], d.fn[2], d.fn[3], d.fn[4], d.bc.data(), d.mc.data(), d.dc.data());
}

// The chain frame the rules expect: driver 4's section first.
template <class F>
std::vector<bool> chain(F section_of_driver) {
    std::vector<bool> all;
    // A driver's section starts at (4 - driver) * 769: driver 4 at 0, driver 2 at 1538, driver 1
    // at 2307.
    for (int driver = 4; driver >= 1; --driver) {
        const wire::Frame f = section_of_driver(driver);
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

std::vector<bool> expected(const Buffers& g) {
    return chain([&](int d) { return wire::grayscale(g[static_cast<size_t>(d - 1)].data()); });
}
std::vector<bool> expected(const SettingsSet& s) {
    return chain([&](int d) { return wire::control(s[static_cast<size_t>(d - 1)]); });
}

class ChainLink : public ::testing::Test {
public:  // the frame runners of the table below take the fixture
    void SetUp() override { restart(); }
    // Must run before each send that is checked. The frame check expects exactly one latch and
    // counts operations from clock0_, so records left from an earlier frame would fail it.
    void restart() {
        host_.board.clear_records();
        clock0_ = host_.board.clock.now();
        capture_.restart();
    }

    // One chain frame: 3076 bits, a single latch after the last of them that
    // starts with the clock just gone low, no latch between sections, no
    // fault, 9231 pin operations and 3077 nops.
    wire::Traffic expect_one_clean_chain_frame() {
        const wire::Traffic t = capture_.analyse();
        EXPECT_EQ(t.bits.size(), kChainBits);
        EXPECT_EQ(t.latch_times.size(), 1u);
        // The guard keeps the indexing below off empty vectors when the latch is missing; the size
        // check above has already recorded that failure.
        if (t.latch_times.size() == 1 && !t.edge_times.empty()) {
            EXPECT_EQ(t.latch_after_bits[0], kChainBits);
            EXPECT_GT(t.latch_times[0], t.edge_times.back());
        }
        EXPECT_EQ(t.latch_falls, 1);
        // These zero counts fix the order of the edges: data moves only while the clock is high
        // and the latch is low, and the latch rises straight after a clock fall with the clock
        // still low.
        EXPECT_EQ(t.latches_with_clock_high, 0);
        EXPECT_EQ(t.latches_not_after_clock_fall, 0);
        EXPECT_EQ(t.data_moves_while_clock_low, 0);
        EXPECT_EQ(t.data_moves_in_latch, 0);
        // After the frame both lines are low, so the next frame starts from a known state.
        EXPECT_EQ(t.rest & (wire::kClock | wire::kLatch), 0);
        for (const auto& f : host_.board.link.faults()) ADD_FAILURE() << f.describe();
        const wire::Counts c = wire::count(host_.board, clock0_);
        // 9231 is three operations for each of the 3076 bits plus three more; 3077 is one nop per
        // bit plus one.
        EXPECT_EQ(c.pin_ops, 9231u);
        EXPECT_EQ(c.nops, 3077u);
        EXPECT_EQ(c.foreign, 0u);
        EXPECT_EQ(c.unpaired, 0u);
        return t;
    }

    // Needs at least one latch on record, because back() on an empty list is undefined.
    const model::Latch& last_latch() { return host_.board.link.latches().back(); }

    // Declared before capture_, which is built from this board's link; members are initialised in
    // declaration order.
    model::HostBoard host_{4};
    wire::Capture capture_{host_.board.link};
    uint64_t clock0_ = 0;
};

TEST_F(ChainLink, GrayscaleChainFrameSendsDriver4First) {
    Buffers g = {buffer(1), buffer(2), buffer(3), buffer(4)};
    // Forces ones at both ends of the data, so that a frame shifted or cut by a bit cannot pass by
    // the luck of the mixed values.
    g[3][47] |= 0x8000;  // wire position 1: bit 15 of GSdata4[47]
    g[0][0] |= 1;        // wire position 3075: bit 0 of GSdata1[0]
    // The sender takes pointers to mutable data, so the expected frame is built from this copy and
    // not from buffers it could have altered.
    const Buffers before = g;
    send(g);
    const wire::Traffic t = expect_one_clean_chain_frame();
    ASSERT_EQ(t.bits.size(), kChainBits);
    EXPECT_EQ(t.bits, expected(before));
    // The first bit of each section selects its kind: 0 for grayscale here, 1 for control in the
    // next test.
    for (size_t p : {0u, 769u, 1538u, 2307u}) EXPECT_FALSE(t.bits[p]) << "select bit at " << p;
    EXPECT_TRUE(t.bits[1]);
    EXPECT_TRUE(t.bits[3075]);
    EXPECT_NE(t.rest & wire::kData, 0) << "data rests at bit 0 of GSdata1[0]";
    EXPECT_EQ(g, before) << "buffers unchanged";

    const auto& l = last_latch();
    ASSERT_EQ(l.drivers.size(), 4u);
    for (size_t d = 0; d < 4; ++d) {
        ASSERT_EQ(l.drivers[d].kind, model::FrameKind::Grayscale) << "driver " << d + 1;
        for (size_t i = 0; i < 48; ++i) {
            // The buffers hold ints, but a channel is 16 bits wide, so only the low half of each
            // value is expected at the driver.
            EXPECT_EQ(l.drivers[d].gs[i], static_cast<uint16_t>(before[d][i] & 0xFFFF))
                << "driver " << d + 1 << " channel " << i;
        }
    }
}

TEST_F(ChainLink, ControlChainFrameSendsDriver4First) {
    // quadchain's brightness: 15, 31, 47, 63 in all three elements of drivers 1..4.
    SettingsSet s = {settings(1), settings(2), settings(3), settings(4)};
    const unsigned char bc[] = {15, 31, 47, 63};
    for (size_t d = 0; d < 4; ++d) s[d].bc.fill(bc[d]);
    s[0].dc[0] = 0x7E;  // DC_data1[0] bit 0 is 0: the data line rests low
    const SettingsSet before = s;
    send(s);
    const wire::Traffic t = expect_one_clean_chain_frame();
    ASSERT_EQ(t.bits.size(), kChainBits);
    EXPECT_EQ(t.bits, expected(before));
    // Field positions are register bit numbers counted down from 768 at the section's start, so
    // bit 767 is the next bit on the wire. The 389 ones fill bits 759 down to 371.
    for (size_t start : {0u, 769u, 1538u, 2307u}) {
        EXPECT_TRUE(t.bits[start]) << "select bit at " << start;
        EXPECT_EQ(wire::field(t.bits, 767, 8, start), "10010110") << "write code at " << start + 1;
        EXPECT_EQ(wire::field(t.bits, 759, 389, start), std::string(389, '1'));
    }
    // Brightness takes three 7-bit groups: 63 is 0111111 and 15 is 0001111, each sent three times.
    // Finding 63 in the first section and 15 in the last shows the driver order without relying on
    // the expected-frame helper.
    EXPECT_EQ(wire::field(t.bits, 365, 21, 0), "011111101111110111111") << "first section: 63";
    EXPECT_EQ(wire::field(t.bits, 365, 21, 2307), "000111100011110001111") << "last section: 15";
    EXPECT_EQ(t.rest & wire::kData, 0);
    // Only the arrays are compared, since the function values are passed by value and the sender
    // cannot change them.
    for (size_t d = 0; d < 4; ++d) {
        EXPECT_EQ(s[d].bc, before[d].bc);
        EXPECT_EQ(s[d].mc, before[d].mc);
        EXPECT_EQ(s[d].dc, before[d].dc);
    }

    const auto& l = last_latch();
    ASSERT_EQ(l.drivers.size(), 4u);
    for (size_t d = 0; d < 4; ++d) {
        const auto& f = l.drivers[d];
        ASSERT_EQ(f.kind, model::FrameKind::Control) << "driver " << d + 1;
        // Any nonzero argument turns a function bit on, so 0x80 is expected as 1.
        EXPECT_EQ(f.ctl.LSDVLT, before[d].fn[0] != 0);
        EXPECT_EQ(f.ctl.ESPWM, before[d].fn[1] != 0);
        EXPECT_EQ(f.ctl.RFRESH, before[d].fn[2] != 0);
        EXPECT_EQ(f.ctl.TMGRST, before[d].fn[3] != 0);
        EXPECT_EQ(f.ctl.DSPRPT, before[d].fn[4] != 0);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(f.ctl.BC[i], bc[d]);
            // Maximum current keeps its low 3 bits and dot correction its low 7, so 0xFF arrives
            // as 7 and 0x7F.
            EXPECT_EQ(f.ctl.MC[i], before[d].mc[i] & 7);
        }
        for (size_t i = 0; i < 48; ++i) EXPECT_EQ(f.ctl.DC[i], before[d].dc[i] & 0x7F);
    }
}

// Changing only driver 2's arguments changes only wire positions 1538..2306.
TEST_F(ChainLink, Driver2ArgumentsReachOnlyTheThirdSection) {
    struct Kind {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; they get the
        // fixture as an argument instead.
        std::vector<bool> (*run)(ChainLink&, bool changed);
    };
    const Kind kinds[] = {
        {"grayscale",
         [](ChainLink& t, bool changed) {
             Buffers g = {buffer(5), buffer(6), buffer(7), buffer(8)};
             if (changed) {
                 // Inverting each value flips all 16 bits that are sent, so every data bit of the
                 // section differs between the two runs.
                 for (auto& v : g[1]) v = ~v;
             }
             t.restart();
             send(g);
             return t.expect_one_clean_chain_frame().bits;
         }},
        {"control",
         [](ChainLink& t, bool changed) {
             SettingsSet s = {settings(5), settings(6), settings(7), settings(8)};
             if (changed) {
                 // Inversion would not do here: ~1 is 0xFE, still nonzero and so still on. The
                 // value is swapped between zero and one instead.
                 for (auto& v : s[1].fn) v = v == 0 ? 1 : 0;
                 for (auto& v : s[1].bc) v = static_cast<unsigned char>(~v);
                 for (auto& v : s[1].mc) v = static_cast<unsigned char>(~v);
                 for (auto& v : s[1].dc) v = static_cast<unsigned char>(~v);
             }
             t.restart();
             send(s);
             return t.expect_one_clean_chain_frame().bits;
         }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::vector<bool> a = k.run(*this, false);
        const std::vector<bool> b = k.run(*this, true);
        // Both lengths are checked fatally because the loop below indexes the two frames up to
        // kChainBits.
        ASSERT_EQ(a.size(), kChainBits);
        ASSERT_EQ(b.size(), kChainBits);
        size_t changed = 0;
        for (size_t p = 0; p < kChainBits; ++p) {
            if (a[p] != b[p]) {
                ++changed;
                EXPECT_TRUE(p >= 1538 && p <= 2306) << "wire position " << p << " changed";
            }
        }
        // Without this, a sender that ignored driver 2's arguments would pass, as no position
        // would differ at all.
        EXPECT_GT(changed, 0u);
    }
}

// With equal inputs the four sections must match bit for bit, so the place in the chain may not
// affect how a section is encoded, for example through state carried over from the one before.
TEST_F(ChainLink, IdenticalInputsGiveIdenticalSections) {
    Buffers g;
    g.fill(buffer(9));
    send(g);
    const wire::Traffic gt = expect_one_clean_chain_frame();
    SettingsSet s;
    s.fill(settings(9));
    restart();
    send(s);
    const wire::Traffic ct = expect_one_clean_chain_frame();
    ASSERT_EQ(gt.bits.size(), kChainBits);
    ASSERT_EQ(ct.bits.size(), kChainBits);
    const wire::Frame gs = wire::grayscale(g[0].data());
    const wire::Frame cs = wire::control(s[0]);
    for (size_t sec = 0; sec < 4; ++sec) {
        // The range is half open: section 2 runs from 1538 up to but not including 2307. Signed
        // because iterator offsets are.
        const auto from = static_cast<std::ptrdiff_t>(sec * 769);
        EXPECT_EQ(std::vector<bool>(gt.bits.begin() + from, gt.bits.begin() + from + 769), gs)
            << "grayscale section " << sec;
        EXPECT_EQ(std::vector<bool>(ct.bits.begin() + from, ct.bits.begin() + from + 769), cs)
            << "control section " << sec;
    }
}

}  // namespace
