// The single-driver link on a one-driver board model: grayscale and control
// frames checked on the wire (the bits taken at rising clock edges), through
// the driver model's decoder, and against the bit-step and latch ordering.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "fxstrip/Varnel.h"
#include "model/host.h"
#include "tests/link/wire.h"

namespace {

// Fixture for one call on a one-driver board. The capture records line changes while the board
// logs register accesses and clock ticks, and the two helpers below compare these records after
// the call under test.
class SingleLink : public ::testing::Test {
protected:
    void SetUp() override {
        // Records and clock baseline are reset together, because wire::count() subtracts the
        // number of recorded accesses from the elapsed clock to get the nops.
        host_.board.clear_records();
        clock0_ = host_.board.clock.now();
    }
    // Begins a new measurement between two calls in one test. The link's list of latches is not
    // emptied by this, so a second frame is latch 1 and not latch 0.
    void restart() {
        host_.board.clear_records();
        clock0_ = host_.board.clock.now();
        capture_.restart();
    }

    // One call's frame on the wire: exactly 769 bits, one latch after the
    // last of them that starts with the clock just gone low, data steady
    // while the clock is low and through the latch, no fault seen by the
    // driver model, 2310 pin operations and 770 nops.
    void expect_one_clean_frame(const wire::Traffic& t) {
        EXPECT_EQ(t.bits.size(), 769u);
        // The lines below index latch_times[0], hence the fatal check. It leaves just this helper
        // and not the calling test, which is why callers assert the bit count again before they
        // index bits.
        ASSERT_EQ(t.latch_times.size(), 1u);
        EXPECT_EQ(t.latch_after_bits[0], 769u);
        EXPECT_GT(t.latch_times[0], t.edge_times.back());
        EXPECT_EQ(t.latch_falls, 1);
        EXPECT_EQ(t.latches_with_clock_high, 0);
        EXPECT_EQ(t.latches_not_after_clock_fall, 0);
        EXPECT_EQ(t.data_moves_while_clock_low, 0);
        EXPECT_EQ(t.data_moves_in_latch, 0);
        // Data is masked out here because it rests at the last bit sent, which depends on the
        // payload.
        EXPECT_EQ(t.rest & (wire::kClock | wire::kLatch), 0) << "clock and latch rest low";
        for (const auto& f : host_.board.link.faults()) ADD_FAILURE() << f.describe();
        const wire::Counts c = wire::count(host_.board, clock0_);
        // 769 bits at three operations each (data, clock low, clock high) make 2307, and the
        // closing clock low, latch high and latch low make 2310. With a read and a write per
        // operation that is 4620 accesses, so 770 nops mean 5390 clock ticks in all.
        EXPECT_EQ(c.pin_ops, 2310u);
        EXPECT_EQ(c.nops, 770u);
        EXPECT_EQ(c.foreign, 0u);
        EXPECT_EQ(c.unpaired, 0u);
    }

    // The driver model's bits agree with the wire.
    void expect_decoder_saw(const wire::Traffic& t) {
        ASSERT_FALSE(host_.board.link.latches().empty());
        // Looks at the newest latch, so it must run before another frame is sent.
        const auto& d = host_.board.link.latches().back().drivers.at(0);
        ASSERT_EQ(t.bits.size(), 769u);
        for (size_t p = 0; p < 769; ++p) {
            // The decoder indexes by frame bit number and the capture by wire position: position 0
            // is frame bit 768 and position 768 is frame bit 0. The fatal check stops at the first
            // mismatch instead of printing hundreds.
            ASSERT_EQ(d.bits[768 - p], t.bits[p]) << "wire position " << p;
        }
    }

    // Must be declared before capture_. The capture binds to this board's link when constructed
    // and clears the link's callback when destroyed, so the board has to be built first and
    // destroyed last.
    model::HostBoard host_{1};
    wire::Capture capture_{host_.board.link};
    uint64_t clock0_ = 0;
};

// Counts upwards in wire positions, unlike wire::field, which takes frame bit numbers. The caller
// must keep from + n within the vector, as v[i] is not bounds checked.
std::string bits_text(const std::vector<bool>& v, size_t from, size_t n) {
    std::string s;
    for (size_t i = from; i < from + n; ++i) s += v[i] ? '1' : '0';
    return s;
}

// ---- Grayscale frame ------------------------------------------------------

struct GsCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    int (*value)(int channel);
    const char* every_channel;  // literal 16 bits each channel must carry, or nullptr
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const GsCase& c, std::ostream* os) { *os << c.name; }

// Values outside 16 bits pin down that just the low 16 bits are sent: 65536 is 0x10000 and goes
// out as zeros, -1 as sixteen ones, and 0xA5A50F0F as 0x0F0F.
const GsCase kGsCases[] = {
    {"AllZero", [](int) { return 0; }, "0000000000000000"},
    {"FullScale", [](int) { return 65535; }, "1111111111111111"},
    {"Value65536", [](int) { return 65536; }, "0000000000000000"},
    {"Value0x1FFFF", [](int) { return 0x1FFFF; }, "1111111111111111"},
    {"MinusOne", [](int) { return -1; }, "1111111111111111"},
    {"Bit15First", [](int) { return 0x8001; }, "1000000000000001"},
    {"Value0x1234", [](int) { return 0x1234; }, "0001001000110100"},
    {"HighBitsIgnored", [](int) { return static_cast<int>(0xA5A50F0Fu); }, "0000111100001111"},
    {"RandomIsh", [](int c) { return static_cast<int>(wire::mix(static_cast<uint32_t>(c) + 7u)); }, nullptr},
    {"OnlyChannel0Is1", [](int c) { return c == 0 ? 1 : 0; }, nullptr},
    {"ChannelNumbers", [](int c) { return c; }, nullptr},
};

class GrayscaleFrame : public SingleLink, public ::testing::WithParamInterface<GsCase> {};

TEST_P(GrayscaleFrame, FollowsTheFrameRuleOnTheWire) {
    const GsCase& c = GetParam();
    std::array<int, 48> buf{};
    for (int i = 0; i < 48; ++i) buf[static_cast<size_t>(i)] = c.value(i);
    // SendGSData gets a pointer to writable memory, so expectations are built from this copy and a
    // changed buffer cannot hide itself.
    const std::array<int, 48> before = buf;

    SendGSData(buf.data());

    const wire::Traffic t = capture_.analyse();
    expect_one_clean_frame(t);
    ASSERT_EQ(t.bits.size(), 769u);
    EXPECT_EQ(t.bits, wire::grayscale(before.data()));
    EXPECT_FALSE(t.bits[0]) << "select bit";
    if (c.every_channel != nullptr) {
        for (size_t j = 0; j < 48; ++j) {
            // Position 0 holds the select bit, so field j starts at 1 + 16j. Field 0 covers
            // positions 1 to 16, which are frame bits 767 to 752, the value of channel 47.
            EXPECT_EQ(bits_text(t.bits, 1 + 16 * j, 16), c.every_channel) << "channel " << 47 - j;
        }
    }
    // The clock fall and latch pulse after the last bit do not move data, so the line keeps bit 0
    // of channel 0: high for 0x8001, low for 0x1234.
    EXPECT_EQ((t.rest & wire::kData) != 0, (before[0] & 1) != 0) << "data rests at frame bit 0";
    EXPECT_EQ(buf, before) << "buffer unchanged";

    expect_decoder_saw(t);
    const auto& d = host_.board.link.latches().back().drivers.at(0);
    ASSERT_EQ(d.kind, model::FrameKind::Grayscale);
    for (size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(d.gs[i], static_cast<uint16_t>(before[i] & 0xFFFF)) << "channel " << i;
    }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GrayscaleFrame, ::testing::ValuesIn(kGsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleLink, GrayscaleChannel47GoesFirstAndChannel0Last) {
    std::array<int, 48> buf{};
    // Each channel carries its own number, so a decoded field tells directly which channel was
    // sent there.
    for (int i = 0; i < 48; ++i) buf[static_cast<size_t>(i)] = i;
    SendGSData(buf.data());
    const wire::Traffic t = capture_.analyse();
    ASSERT_EQ(t.bits.size(), 769u);
    for (size_t j = 0; j < 48; ++j) {
        unsigned v = 0;
        // The most significant bit arrives first, so shifting left rebuilds the value:
        // 0000000000101111 gives 47 for field 0.
        for (size_t b = 0; b < 16; ++b) v = (v << 1) | (t.bits[1 + 16 * j + b] ? 1u : 0u);
        EXPECT_EQ(v, 47 - j) << "field " << j << " on the wire";
    }
}

TEST_F(SingleLink, GrayscaleSingleOneInChannel0Is768ZerosThenOneAndLeavesDataHigh) {
    std::array<int, 48> buf{};
    buf[0] = 1;
    SendGSData(buf.data());
    const wire::Traffic t = capture_.analyse();
    ASSERT_EQ(t.bits.size(), 769u);
    // The 768 zeros are the select bit plus 767 value bits, which leaves position 768 for bit 0 of
    // channel 0.
    EXPECT_EQ(bits_text(t.bits, 0, 768), std::string(768, '0'));
    EXPECT_TRUE(t.bits[768]);
    EXPECT_EQ(t.rest, wire::kData) << "data high, clock and latch low";
}

TEST_F(SingleLink, GrayscaleTwoCallsSendIdenticalFrames) {
    std::array<int, 48> buf{};
    for (int i = 0; i < 48; ++i)
        buf[static_cast<size_t>(i)] = static_cast<int>(wire::mix(99u + static_cast<uint32_t>(i)));
    buf[0] |= 1;  // the first call leaves the data line high, the select bit pulls it low
    SendGSData(buf.data());
    const wire::Traffic first = capture_.analyse();
    // Without this the second capture would hold both frames, 1538 bits and two latches, and the
    // operation counts would double.
    restart();
    SendGSData(buf.data());
    const wire::Traffic second = capture_.analyse();
    expect_one_clean_frame(second);
    EXPECT_EQ(first.bits, second.bits);
    EXPECT_EQ(host_.board.link.latches().size(), 2u);
    EXPECT_EQ(host_.board.link.latches()[0].drivers[0].gs, host_.board.link.latches()[1].drivers[0].gs);
}

// The link moves only its three lines: the other pins of port 3 and port 4,
// which shares the register, keep their levels, and directions are untouched.
TEST_F(SingleLink, FramesLeaveEveryOtherPinAlone) {
    auto& ports = host_.board.ports;
    ports.set_reg(3, 0x02, 0x1F);  // port 3 pins 0..4 high, link lines low
    // Port 3's output is accessed 16 bits wide, and port 4 is the other half. All ones here would
    // expose a write that fails to carry port 4's half over from the read.
    ports.set_reg(4, 0x02, 0xFF);
    // 0xE0 is the data, clock and latch lines together, 0x20 + 0x40 + 0x80.
    ports.set_reg(3, 0x04, 0xE0);
    ports.set_reg(4, 0x04, 0x0C);
    // Moves the capture's starting levels and the clock baseline past the port setup above, so
    // that just the two sends are counted.
    restart();
    std::array<int, 48> buf{};
    buf.fill(-1);
    SendGSData(buf.data());
    unsigned char bc[3] = {0xFF, 0xFF, 0xFF}, mc[3] = {0xFF, 0xFF, 0xFF}, dc[48];
    // All-ones payloads in both frames drive the data line high most of the time, next to
    // neighbouring pins that are also high.
    for (auto& v : dc) v = 0xFF;
    SendControlData(1, 1, 1, 1, 1, bc, mc, dc);
    EXPECT_EQ(ports.reg(3, 0x02) & 0x1F, 0x1F);
    EXPECT_EQ(ports.reg(4, 0x02), 0xFF);
    EXPECT_EQ(ports.reg(3, 0x04), 0xE0);
    EXPECT_EQ(ports.reg(4, 0x04), 0x0C);
    EXPECT_EQ(wire::count(host_.board, clock0_).foreign, 0u) << "only port 3's output register";
    EXPECT_EQ(host_.board.link.latches().size(), 2u);
    EXPECT_TRUE(host_.board.link.faults().empty());
}

// ---- Control frame --------------------------------------------------------

// A literal stretch of frame bits: hi down to hi - bits.size() + 1.
struct Stretch {
    int hi;
    std::string bits;
};

struct CtlCase {
    std::string name;
    wire::Settings s;
    // May cover just part of the frame, since the test compares all 769 bits with wire::control as
    // well.
    std::vector<Stretch> literal;
};
void PrintTo(const CtlCase& c, std::ostream* os) { *os << c.name; }

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// Gives each group one value throughout. Cases then overwrite single elements, so that an
// unexpected one in the frame can be traced to a field.
wire::Settings uniform(unsigned char fn, unsigned char bc, unsigned char mc, unsigned char dc) {
    wire::Settings s;
    s.fn.fill(fn);
    s.bc.fill(bc);
    s.mc.fill(mc);
    s.dc.fill(dc);
    return s;
}

// Builds the cases with their expected stretches in frame bit numbers. Below the fill, the
// function bits start at 370, brightness at 365, maximum current at 344 and dot correction at 335,
// each running downwards.
std::vector<CtlCase> ctl_cases() {
    std::vector<CtlCase> v;
    // All zero: select 1, code 1001 0110, 389 ones, then 371 zeros.
    v.push_back({"AllZero",
                 uniform(0, 0, 0, 0),
                 {{768, "110010110"}, {759, std::string(389, '1')}, {370, std::string(371, '0')}}});
    // fxstrip's start-up arguments.
    {
        wire::Settings s = uniform(0, 1, 3, 127);
        // Replaces the uniform function values; read from left to right they are frame bits 370 to
        // 366, hence the literal 10111.
        s.fn = {1, 0, 1, 1, 1};
        v.push_back({"FxstripStartUp",
                     s,
                     {{768, "110010110"},
                      {370, "10111"},
                      {365, repeat("0000001", 3)},
                      {344, repeat("011", 3)},
                      {335, std::string(336, '1')}}});
    }
    // Function bits: 2, 0x80, 0xFF count as 1; 0 as 0, each at its own position.
    const char* fn_names[] = {"LSDVLT", "ESPWM", "RFRESH", "TMGRST", "DSPRPT"};
    for (int j = 0; j < 5; ++j) {
        for (unsigned char val : {static_cast<unsigned char>(2), static_cast<unsigned char>(0x80),
                                  static_cast<unsigned char>(0xFF), static_cast<unsigned char>(1)}) {
            wire::Settings s = uniform(0, 0, 0, 0);
            s.fn[static_cast<size_t>(j)] = val;
            std::string lit(5, '0');
            // Index j counts from the left, and the leftmost character is frame bit 370. For j = 2
            // the literal is 00100, which puts the one at bit 368.
            lit[static_cast<size_t>(j)] = '1';
            v.push_back({std::string(fn_names[j]) + "_" + std::to_string(val),
                         s,
                         {{370, lit}, {365, std::string(366, '0')}}});
        }
        // The reverse case: the other four are 0xFF, so the zero must come from argument j alone
        // and must not disturb its neighbours.
        wire::Settings s = uniform(0xFF, 0, 0, 0);
        s.fn[static_cast<size_t>(j)] = 0;
        std::string lit(5, '1');
        lit[static_cast<size_t>(j)] = '0';
        v.push_back({std::string(fn_names[j]) + "_0", s, {{370, lit}}});
    }
    // Brightness: 7 bits per element, bit 7 dropped.
    const std::pair<unsigned char, const char*> bc[] = {
        {0x80, "0000000"}, {127, "1111111"}, {0xFF, "1111111"}, {65, "1000001"}};
    // 65 is 0x41 and gives 1000001. 0x80 has bit 7 alone set, so the field must be all zeros.
    for (const auto& [val, lit] : bc) {
        v.push_back({"BC_" + std::to_string(val),
                     uniform(0, val, 0, 0),
                     {{365, repeat(lit, 3)}, {344, std::string(345, '0')}}});
    }
    // Maximum current: 3 bits per element, bits 7..3 dropped.
    const std::pair<unsigned char, const char*> mc[] = {{0xF8, "000"}, {7, "111"}, {11, "011"}};
    // 11 is 1011 in binary and keeps 011. The zeros expected above matter for 0xF8: an unmasked
    // bit 3 of MC[2] would land on frame bit 345, which belongs to BC[0].
    for (const auto& [val, lit] : mc) {
        v.push_back({"MC_" + std::to_string(val),
                     uniform(0, 0, val, 0),
                     {{365, std::string(21, '0')}, {344, repeat(lit, 3)}, {335, std::string(336, '0')}}});
    }
    // Dot correction: 7 bits per element, bit 7 dropped.
    const std::pair<unsigned char, const char*> dc[] = {{0x80, "0000000"}, {127, "1111111"}};
    // The nine zeros at 344 guard the border: an unmasked bit 7 of DC[47] would land on frame bit
    // 336, which is bit 0 of MC[0].
    for (const auto& [val, lit] : dc) {
        v.push_back({"DC_" + std::to_string(val),
                     uniform(0, 0, 0, val),
                     {{344, std::string(9, '0')}, {335, repeat(lit, 48)}}});
    }
    // Element order: highest element first, each field at its place.
    {
        wire::Settings s = uniform(0, 0, 0, 0);
        // A different single bit in each element tells order and position apart: BC[2] = 0x40 must
        // come first as 1000000 at 365, and BC[0] = 1 last as 0000001 at 351.
        s.bc = {0x01, 0x02, 0x40};
        s.mc = {1, 2, 4};
        v.push_back({"ElementOrderBrightnessAndCurrent",
                     s,
                     {{365, "1000000"},
                      {358, "0000010"},
                      {351, "0000001"},
                      {344, "100"},
                      {341, "010"},
                      {338, "001"}}});
    }
    {
        wire::Settings s = uniform(0, 0, 0, 0);
        // Each element holds its index, so DC[47] reads 0101111 at 335 and DC[1] reads 0000001 at
        // 13.
        for (int i = 0; i < 48; ++i) s.dc[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
        v.push_back({"ElementOrderDotCorrection",
                     s,
                     {{335, "0101111"}, {328, "0101110"}, {13, "0000001"}, {6, "0000000"}}});
    }
    // DC[47] bit 6 follows MC[0] bit 0 directly.
    {
        wire::Settings s = uniform(0, 0, 0, 0);
        s.mc[0] = 1;
        s.dc[47] = 0x40;
        // MC[0] bit 0 is frame bit 336 and DC[47] bit 6 is 7 * 47 + 6 = 335, so the two ones must
        // be adjacent, with zeros on both sides.
        v.push_back({"Dc47Bit6RightAfterMc0Bit0",
                     s,
                     {{370, std::string(34, '0')}, {336, "11"}, {334, std::string(335, '0')}}});
    }
    // DC[0] bit 0 is the last bit of the frame.
    {
        wire::Settings s = uniform(0, 0, 0, 0);
        s.dc[0] = 1;
        // The stretch begins at bit 7, which is bit 0 of DC[1], so it also shows that the one has
        // not slipped into the next element.
        v.push_back({"Dc0Bit0IsLast", s, {{7, "00000001"}}});
    }
    {
        wire::Settings s;
        // Masking with 3 keeps the function values between 0 and 3, while the other fields use
        // whole bytes, so bits that must be dropped can be set too.
        for (size_t i = 0; i < 5; ++i)
            s.fn[i] = static_cast<unsigned char>(wire::mix(static_cast<uint32_t>(i)) & 3u);
        for (size_t i = 0; i < 3; ++i)
            s.bc[i] = static_cast<unsigned char>(wire::mix(10u + static_cast<uint32_t>(i)));
        for (size_t i = 0; i < 3; ++i)
            s.mc[i] = static_cast<unsigned char>(wire::mix(20u + static_cast<uint32_t>(i)));
        for (size_t i = 0; i < 48; ++i)
            s.dc[i] = static_cast<unsigned char>(wire::mix(30u + static_cast<uint32_t>(i)));
        v.push_back({"RandomIsh", s, {{768, "110010110"}}});
    }
    return v;
}

class ControlFrame : public SingleLink, public ::testing::WithParamInterface<CtlCase> {};

TEST_P(ControlFrame, FollowsTheLayoutOnTheWireAndIsAccepted) {
    const CtlCase& c = GetParam();
    // The sender takes writable pointers, so it works on a copy and c.s stays intact for the
    // expected frame and the unchanged-argument checks below.
    wire::Settings arg = c.s;
    SendControlData(arg.fn[0], arg.fn[1], arg.fn[2], arg.fn[3], arg.fn[4], arg.bc.data(), arg.mc.data(),
                    arg.dc.data());

    const wire::Traffic t = capture_.analyse();
    expect_one_clean_frame(t);
    ASSERT_EQ(t.bits.size(), 769u);
    EXPECT_EQ(t.bits, wire::control(c.s));
    EXPECT_EQ(wire::field(t.bits, 768, 9), "110010110") << "select bit 1, write code 0x96";
    for (const Stretch& l : c.literal) {
        // The literal's length sets the width: hi = 370 with five characters compares frame bits
        // 370 to 366.
        EXPECT_EQ(wire::field(t.bits, l.hi, static_cast<int>(l.bits.size())), l.bits)
            << "frame bits " << l.hi << " down to " << l.hi - static_cast<int>(l.bits.size()) + 1;
    }
    EXPECT_EQ((t.rest & wire::kData) != 0, (c.s.dc[0] & 1) != 0) << "data rests at DC_data[0] bit 0";
    EXPECT_EQ(arg.bc, c.s.bc);
    EXPECT_EQ(arg.mc, c.s.mc);
    EXPECT_EQ(arg.dc, c.s.dc);

    expect_decoder_saw(t);
    const auto& d = host_.board.link.latches().back().drivers.at(0);
    ASSERT_EQ(d.kind, model::FrameKind::Control) << "the driver accepts the write code";
    EXPECT_EQ(d.ctl.write_code, wire::kWriteCode);
    // The flags are compared as zero or nonzero, so an argument of 0x80 must decode as set
    // although its lowest bit is 0.
    EXPECT_EQ(d.ctl.LSDVLT, c.s.fn[0] != 0);
    EXPECT_EQ(d.ctl.ESPWM, c.s.fn[1] != 0);
    EXPECT_EQ(d.ctl.RFRESH, c.s.fn[2] != 0);
    EXPECT_EQ(d.ctl.TMGRST, c.s.fn[3] != 0);
    EXPECT_EQ(d.ctl.DSPRPT, c.s.fn[4] != 0);
    for (size_t i = 0; i < 3; ++i) {
        // The decoder must return the masked values: a brightness of 0xFF reads back as 127 and a
        // current of 11 as 3.
        EXPECT_EQ(d.ctl.BC[i], c.s.bc[i] & 0x7F) << "BC " << i;
        EXPECT_EQ(d.ctl.MC[i], c.s.mc[i] & 0x07) << "MC " << i;
    }
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(d.ctl.DC[i], c.s.dc[i] & 0x7F) << "DC " << i;
    // The accepted settings must also have reached the driver's shown state, not just the latch
    // record.
    EXPECT_TRUE(host_.board.link.shown().at(0).has_ctl);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlFrame, ::testing::ValuesIn(ctl_cases()),
                         [](const auto& info) { return info.param.name; });

// Drives the link lines of an observer directly with the bit step and latch
// sequence: a frame the firmware could not be made to send.
void drive(model::LinkObserver& link, const std::vector<bool>& bits) {
    uint8_t out = 0;
    uint64_t time = 0;
    // Updates the remembered level and advances the time, so each step reaches the observer with a
    // later time stamp.
    auto put = [&](uint8_t v) { link.on_out(out = v, ++time); };
    for (bool b : bits) {
        // Data is set while the clock is still high from the previous bit, so it is steady before
        // the rising edge that takes it. The 0xFF mask brings the promoted int back into byte
        // range.
        put(b ? (out | wire::kData) : (out & ~wire::kData & 0xFF));
        put(out & ~wire::kClock & 0xFF);
        put(out | wire::kClock);
    }
    // The latch may rise only straight after the clock has fallen, so the clock goes low first.
    put(out & ~wire::kClock & 0xFF);
    put(out | wire::kLatch);
    put(out & ~wire::kLatch & 0xFF);
}

TEST(ControlWriteCode, TheDriverModelTakesOnlyTheRightCode) {
    wire::Settings s = uniform(1, 5, 3, 127);
    // Besides the right code: 0x97 and 0x16 each differ from 0x96 in one bit, at either end, 0x69
    // is its complement, and 0x00 and 0xFF are the extremes.
    const struct {
        uint8_t code;
        model::FrameKind kind;
    } cases[] = {{0x96, model::FrameKind::Control}, {0x97, model::FrameKind::Ignored},
                 {0x16, model::FrameKind::Ignored}, {0x69, model::FrameKind::Ignored},
                 {0x00, model::FrameKind::Ignored}, {0xFF, model::FrameKind::Ignored}};
    for (const auto& c : cases) {
        // A new observer for each code keeps an earlier accepted frame from leaving has_ctl set.
        model::LinkObserver link(1);
        drive(link, wire::control(s, c.code));
        ASSERT_EQ(link.latches().size(), 1u);
        // The cast to int prints the code as a number, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(link.latches()[0].drivers[0].kind, c.kind) << "code 0x" << std::hex << int{c.code};
        EXPECT_EQ(link.shown()[0].has_ctl, c.kind == model::FrameKind::Control);
        // A wrong code still produces a latch and counts as an ignored frame, not as a fault on
        // the link.
        EXPECT_TRUE(link.faults().empty());
    }
}

}  // namespace
