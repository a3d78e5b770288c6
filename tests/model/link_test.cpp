// The link observer and driver chain of the model, fed straight through its
// line input with compact waveforms and frames built from the layouts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "model/link.h"
#include "tests/link/wire.h"

namespace {

// The waveform code and the random streams below both build port bytes from these three masks, so
// they change one line and leave the other bits of the byte alone.
constexpr uint8_t D = model::kLineData, C = model::kLineClock, H = model::kLineLatch;

// Drives an observer from a waveform:
//   '0' '1'  a bit step: data to the level, clock low, clock high
//   'L'      the latch sequence: clock low, latch high, latch low
//   'D' 'd'  data high / low     'C' 'c'  clock high / low     'H' 'h'  latch high / low
//   {n}      repeats the token before it n times in all; blanks are ignored.
class Driver {
public:
    // Keeps a reference, so the observer must outlive the driver. Level and time live here and
    // carry on over several run and bits calls, which lets a test mix waveform text with built
    // frames.
    explicit Driver(model::LinkObserver& link) : link_(link) {}

    // Each token is played as soon as it is read, so a repeat only plays the n - 1 that are left:
    // "0{769}" sends one bit, then 768 more. Since blanks do not touch the remembered token, a
    // brace may also stand apart from it.
    void run(const std::string& wave) {
        char last = 0;
        for (size_t i = 0; i < wave.size(); ++i) {
            const char ch = wave[i];
            if (ch == ' ') continue;
            if (ch == '{') {
                const size_t close = wave.find('}', i);
                const int n = std::stoi(wave.substr(i + 1, close - i - 1));
                for (int k = 1; k < n; ++k) token(last);
                i = close;
                continue;
            }
            token(ch);
            last = ch;
        }
    }
    // Sends the vector front to back as bit steps and adds no latch; the caller follows with
    // run("L") to end the frame.
    void bits(const std::vector<bool>& b) {
        for (bool v : b) token(v ? '1' : '0');
    }

private:
    // Time goes up by one on every call, even when the level stays the same, so no two calls share
    // a time.
    void put(uint8_t v) { link_.on_out(out_ = v, ++time_); }
    void set(uint8_t m, bool on) { put(on ? (out_ | m) : (out_ & static_cast<uint8_t>(~m))); }
    void token(char ch) {
        switch (ch) {
            case '0':
            // Data is set before the clock falls, while the clock is still high from the previous
            // bit or at rest after a latch. Setting it after the fall would report
            // DataChangedWhileClockLow in the middle of a frame. The step ends with the clock
            // high, so the rising edge that counts the bit is its last change.
            case '1':
                set(D, ch == '1');
                set(C, false);
                set(C, true);
                break;
            // The clock must come down first: a bit step leaves it high, and raising the latch
            // then is the LatchWhileClockHigh fault.
            case 'L':
                set(C, false);
                set(H, true);
                set(H, false);
                break;
            case 'D': set(D, true); break;
            case 'd': set(D, false); break;
            case 'C': set(C, true); break;
            case 'c': set(C, false); break;
            case 'H': set(H, true); break;
            case 'h': set(H, false); break;
            // FAIL returns from this function only, so the test is marked failed while run goes on
            // with the next token.
            default: FAIL() << "bad waveform token " << ch;
        }
    }

    model::LinkObserver& link_;
    uint8_t out_ = 0;
    uint64_t time_ = 0;
};

// The part of an observer's fault that the cases compare. The fault's time is left out, so the
// expected lists do not depend on how many steps a waveform takes.
struct Fault {
    model::ProtocolFaultKind kind;
    uint64_t detail;
    bool operator==(const Fault&) const = default;
};

// One waveform with the chain length it is played into, the number of latches it must produce and
// its faults in the order they are reported.
struct WaveCase {
    const char* name;
    int drivers;
    const char* wave;
    size_t latches;
    std::vector<Fault> faults;
};
// GoogleTest calls this to print the parameter, so a failure shows the case name instead of raw
// bytes.
void PrintTo(const WaveCase& c, std::ostream* os) { *os << c.name; }

using K = model::ProtocolFaultKind;

// A frame is 769 bits per driver, so four drivers need 4 * 769 = 3076. The detail of each fault is
// the number of bits clocked in since the last latch. In DataMovesWhileClockLowMidFrame, 100 bits
// precede the stray change, the "C" after it clocks in bit 101, and 668 more make 769, so no
// BitCount fault joins the first.
const WaveCase kWaveCases[] = {
    {"CleanGrayscaleFrame", 1, "0{769} L", 1, {}},
    {"CleanChainFrame", 4, "1{3076} L", 1, {}},
    {"FirstBitMovesDataFromRest", 1, "D d D 1{769} L", 1, {}},
    {"DataMovesAtRestBetweenFrames", 1, "1{769} L d D d 0{769} L", 2, {}},
    {"DataMovesWhileClockLowMidFrame", 1, "1{100} c d C 0{668} L", 1, {{K::DataChangedWhileClockLow, 100}}},
    {"DataMovesWhileClockHighIsFine", 1, "1{100} d D d 0{669} L", 1, {}},
    {"LatchWhileClockHigh", 1, "0{769} H h", 1, {{K::LatchWhileClockHigh, 769}}},
    {"TooFewBits", 1, "0{768} L", 1, {{K::BitCount, 768}}},
    {"TooManyBits", 1, "0{770} L", 1, {{K::BitCount, 770}}},
    {"LatchWhileClockHighAndShort", 1, "0{10} H h", 1, {{K::LatchWhileClockHigh, 10}, {K::BitCount, 10}}},
    {"SingleFrameOnAChain", 4, "0{769} L", 1, {{K::BitCount, 769}}},
    {"ChainFrameOnOneDriver", 1, "0{3076} L", 1, {{K::BitCount, 3076}}},
    {"CountRestartsAtEachLatch", 1, "0{769} L 0{769} L 0{769} L", 3, {}},
};

class Waveforms : public ::testing::TestWithParam<WaveCase> {};

TEST_P(Waveforms, ReportExactlyTheseFaults) {
    const WaveCase& c = GetParam();
    model::LinkObserver link(c.drivers);
    Driver(link).run(c.wave);
    EXPECT_EQ(link.latches().size(), c.latches);
    std::vector<Fault> got;
    for (const auto& f : link.faults()) got.push_back({f.kind, f.detail});
    // Comparing whole vectors also catches extra, missing or reordered faults.
    EXPECT_EQ(got, c.faults);
}

INSTANTIATE_TEST_SUITE_P(Cases, Waveforms, ::testing::ValuesIn(kWaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The five flags are in the order LSDVLT, ESPWM, RFRESH, TMGRST, DSPRPT, as the decode test checks
// them. The other values differ within each array, so an entry decoded into the wrong place shows
// up.
wire::Settings some_settings() {
    wire::Settings s;
    s.fn = {1, 0, 1, 1, 0};
    s.bc = {5, 64, 127};
    s.mc = {1, 4, 7};
    for (size_t i = 0; i < 48; ++i) s.dc[i] = static_cast<unsigned char>(i + 60);
    return s;
}

// Both frames have the right length, so the wrong code alone decides that the first is ignored. It
// is still latched and its code can be read, but it must not reach the shown state, and it counts
// as no protocol fault.
TEST(DriverModel, DecodesAControlFrameAndIgnoresOneWithAWrongCode) {
    const wire::Settings s = some_settings();
    model::LinkObserver link(1);
    Driver drv(link);
    drv.bits(wire::control(s, 0x69));
    drv.run("L");
    ASSERT_EQ(link.latches().size(), 1u);
    EXPECT_EQ(link.latches()[0].drivers[0].kind, model::FrameKind::Ignored);
    EXPECT_EQ(link.latches()[0].drivers[0].ctl.write_code, 0x69);
    EXPECT_FALSE(link.shown()[0].has_ctl);

    drv.bits(wire::control(s));
    drv.run("L");
    ASSERT_EQ(link.latches().size(), 2u);
    const auto& f = link.latches()[1].drivers[0];
    ASSERT_EQ(f.kind, model::FrameKind::Control);
    EXPECT_TRUE(f.ctl.LSDVLT);
    EXPECT_FALSE(f.ctl.ESPWM);
    EXPECT_TRUE(f.ctl.RFRESH);
    EXPECT_TRUE(f.ctl.TMGRST);
    EXPECT_FALSE(f.ctl.DSPRPT);
    EXPECT_EQ(f.ctl.BC, (std::array<uint8_t, 3>{5, 64, 127}));
    EXPECT_EQ(f.ctl.MC, (std::array<uint8_t, 3>{1, 4, 7}));
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(f.ctl.DC[i], static_cast<int>(i) + 60);
    EXPECT_TRUE(link.shown()[0].has_ctl);
    EXPECT_TRUE(link.faults().empty());
}

// Steps of 3 from the base give 1000 to 1141, 2000 to 2141 and 3000 to 3141 for the bases used
// below. The ranges do not overlap, so a single value tells both its section and its index.
std::array<int, 48> values(int base) {
    std::array<int, 48> v{};
    for (size_t i = 0; i < 48; ++i) v[i] = base + static_cast<int>(i) * 3;
    return v;
}

TEST(DriverModel, ChainShiftsSectionsOnToTheNextDriver) {
    model::LinkObserver link(4);
    Driver drv(link);
    const auto a = values(1000), b = values(2000), e = values(3000);
    // Sent first, so it ends up in driver 4: control; driver 3: grayscale a;
    // driver 2: a control section with a wrong code; driver 1: grayscale b.
    drv.bits(wire::control(some_settings()));
    drv.bits(wire::grayscale(a.data()));
    drv.bits(wire::control(some_settings(), 0x00));
    drv.bits(wire::grayscale(b.data()));
    drv.run("L");
    ASSERT_EQ(link.latches().size(), 1u);
    const auto& l = link.latches()[0];
    ASSERT_EQ(l.drivers.size(), 4u);
    // Index 0 is the driver nearest the input, which holds the section sent last.
    EXPECT_EQ(l.drivers[0].kind, model::FrameKind::Grayscale);
    EXPECT_EQ(l.drivers[0].gs[47], b[47]);
    EXPECT_EQ(l.drivers[0].gs[0], b[0]);
    EXPECT_EQ(l.drivers[1].kind, model::FrameKind::Ignored);
    EXPECT_EQ(l.drivers[2].kind, model::FrameKind::Grayscale);
    EXPECT_EQ(l.drivers[2].gs[47], a[47]);
    EXPECT_EQ(l.drivers[3].kind, model::FrameKind::Control);
    EXPECT_TRUE(link.faults().empty());
    // Driver 2 latched an ignored section, so it has neither grayscale nor control data to show.
    EXPECT_FALSE(link.shown()[1].has_gs || link.shown()[1].has_ctl);
    EXPECT_TRUE(link.shown()[3].has_ctl);

    // One more section pushes every section one driver on; the oldest leaves.
    drv.bits(wire::grayscale(e.data()));
    // A latch does not empty the shift registers, so 769 new bits move the old sections on by
    // exactly one driver. The frame is too short for four drivers, which gives the BitCount fault
    // with detail 769, yet it is latched and decoded all the same.
    drv.run("L");
    ASSERT_EQ(link.latches().size(), 2u);
    const auto& m = link.latches()[1];
    EXPECT_EQ(m.drivers[0].gs[5], e[5]);
    EXPECT_EQ(m.drivers[1].gs[5], b[5]);
    EXPECT_EQ(m.drivers[2].kind, model::FrameKind::Ignored);
    EXPECT_EQ(m.drivers[3].gs[5], a[5]);
    ASSERT_EQ(link.faults().size(), 1u);
    EXPECT_EQ(link.faults()[0].kind, model::ProtocolFaultKind::BitCount);
    EXPECT_EQ(link.faults()[0].detail, 769u);
}

// The observer takes an inline path for the common edges when nothing
// listens to the lines and timing is off, and its full path otherwise. Both
// must see the same chain: the same latches, frames, faults and counts, over
// streams of frames with stray edges, wrong lengths and latches at any point.
TEST(LinkObserverPaths, InlineAndFullPathAgreeOnEveryStream) {
    for (int drivers : {1, 4}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            // Only quick meets both conditions for the inline path; full keeps timing on and gets
            // a listener.
            model::LinkObserver quick(drivers), full(drivers);
            quick.measure_timing(false);
            uint64_t heard = 0;
            full.on_lines = [&](uint64_t, uint8_t) { ++heard; };
            std::mt19937 rng(seed);
            uint8_t out = 0x1F;  // the other pins of the port move too
            uint64_t time = 0;
            auto put = [&](uint8_t v) {
                out = v;
                ++time;
                quick.on_out(out, time);
                full.on_out(out, time);
            };
            auto flip = [&](uint8_t m) { put(static_cast<uint8_t>(out ^ m)); };
            const size_t frame = static_cast<size_t>(model::kFrameBits) * static_cast<size_t>(drivers);
            for (int f = 0; f < 12; ++f) {
                // The length runs from 3 bits short to 4 bits over, so both directions of a wrong
                // count occur beside correct frames.
                const size_t bits = frame + (rng() % 4 == 0 ? rng() % 5 : 0) - (rng() % 5 == 0 ? 3 : 0);
                for (size_t b = 0; b < bits; ++b) {
                    const bool bit = (rng() & 1u) != 0;
                    put(static_cast<uint8_t>(bit ? out | D : out & ~D));
                    put(static_cast<uint8_t>(out & ~C));
                    // The flipped level stays until the clock rises, so this also changes the bit
                    // that is shifted in.
                    if (rng() % 200 == 0) flip(D);  // data moves while the clock is low
                    if (rng() % 300 == 0) flip(static_cast<uint8_t>(0x01));  // another pin
                    put(static_cast<uint8_t>(out | C));
                }
                if (rng() % 6 != 0) put(static_cast<uint8_t>(out & ~C));  // else: latch with the clock high
                put(static_cast<uint8_t>(out | H));
                put(static_cast<uint8_t>(out & ~H));
            }
            SCOPED_TRACE("drivers " + std::to_string(drivers) + " seed " + std::to_string(seed));
            EXPECT_EQ(heard, full.line_changes());
            EXPECT_EQ(quick.line_changes(), full.line_changes());
            EXPECT_EQ(quick.rising_edges(), full.rising_edges());
            EXPECT_EQ(quick.bits_since_latch(), full.bits_since_latch());
            EXPECT_EQ(quick.last_change_time(), full.last_change_time());
            EXPECT_EQ(quick.lines(), full.lines());
            // One latch pulse ends each of the 12 frames, whatever its length. The assertions stop
            // the test here if a count is off, before the loop indexes both lists.
            ASSERT_EQ(quick.latches().size(), 12u);
            ASSERT_EQ(full.latches().size(), 12u);
            for (size_t i = 0; i < 12; ++i) {
                const model::Latch &a = quick.latches()[i], &b = full.latches()[i];
                EXPECT_EQ(a.time, b.time);
                EXPECT_EQ(a.start_time, b.start_time);
                EXPECT_EQ(a.bits, b.bits);
                // Raw section bits are compared, so a difference shows even where decoding would
                // ignore the frame.
                for (size_t d = 0; d < a.drivers.size(); ++d) {
                    EXPECT_EQ(a.drivers[d].bits, b.drivers[d].bits) << "latch " << i << " driver " << d;
                }
            }
            ASSERT_EQ(quick.faults().size(), full.faults().size());
            // Without this, two empty fault lists would agree and the comparison below would prove
            // nothing.
            EXPECT_FALSE(full.faults().empty());  // the streams do break the rules
            for (size_t i = 0; i < full.faults().size(); ++i) {
                EXPECT_EQ(quick.faults()[i].time, full.faults()[i].time);
                EXPECT_EQ(quick.faults()[i].kind, full.faults()[i].kind);
                EXPECT_EQ(quick.faults()[i].detail, full.faults()[i].detail);
            }
            // Confirms that the two observers really ran with different timing settings.
            EXPECT_EQ(quick.timing().spread(model::Timing::High).count, 0u);  // switched off
            EXPECT_GT(full.timing().spread(model::Timing::High).count, 0u);
        }
    }
}

}  // namespace
