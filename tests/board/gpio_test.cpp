// The five pin operations on the board model's port registers.
//
// Expected accesses are derived from the operations' rules alone: one lookup of
// the port's base, then per step one 16-bit read and one 16-bit write at
// base + offset, the mask applied unshifted (set: OR, clear: AND with
// mask ^ 0xFFFF). A plain byte image of the port range, seeded like the board,
// supplies the values the reads must return.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "board/gpio.h"
#include "model/host.h"

namespace {

constexpr uint32_t kPortsBase = 0x40004C00u;
constexpr uint32_t kPortsEnd = 0x40004D40u;

// Register offsets within a block.
constexpr uint32_t OUT = 0x02, DIR = 0x04, REN = 0x06, DS = 0x08, SEL0 = 0x0A, SEL1 = 0x0C;

// Base addresses of ports 0..11 (11 = port J) as the board lays them out.
constexpr std::array<uint32_t, 12> kBase = {0x00000000u, 0x40004C00u, 0x40004C01u, 0x40004C20u,
                                            0x40004C21u, 0x40004C40u, 0x40004C41u, 0x40004C60u,
                                            0x40004C61u, 0x40004C80u, 0x40004C81u, 0x40004D20u};

// A seed pattern with both levels in every pin position of the registers the
// operations touch, different from byte to byte.
uint8_t seed_byte(uint32_t addr) {
    const uint32_t i = addr - kPortsBase;
    return static_cast<uint8_t>((i * 37u + 0x5Au) ^ (i >> 3));
}

enum class Op { Output, Input, High, Low, Peripheral };

struct Step {
    uint32_t offset;
    bool set;  // false: clear
};

// The steps of each operation, in order.
std::vector<Step> steps_of(Op op, int mode) {
    switch (op) {
        case Op::Output: return {{SEL0, false}, {SEL1, false}, {DIR, true}};
        case Op::Input: return {{SEL0, false}, {SEL1, false}, {DIR, false}, {REN, false}};
        case Op::High: return {{OUT, true}};
        case Op::Low: return {{OUT, false}};
        case Op::Peripheral:
            switch (mode) {
                case 1: return {{DIR, true}, {SEL0, true}, {SEL1, false}};
                case 2: return {{DIR, true}, {SEL0, false}, {SEL1, true}};
                case 3: return {{DIR, true}, {SEL0, true}, {SEL1, true}};
                default: return {{DIR, true}};
            }
    }
    return {};
}

const char* name_of(Op op) {
    switch (op) {
        case Op::Output: return "setAsOutputPin";
        case Op::Input: return "setAsInputPin";
        case Op::High: return "setOutputHighOnPin";
        case Op::Low: return "setOutputLowOnPin";
        case Op::Peripheral: return "setAsPeripheralModuleFunctionOutputPin";
    }
    return "?";
}

void call(Op op, uint_fast8_t port, uint_fast16_t mask, uint_fast8_t mode) {
    switch (op) {
        case Op::Output: GPIO_setAsOutputPin(port, mask); break;
        case Op::Input: GPIO_setAsInputPin(port, mask); break;
        case Op::High: GPIO_setOutputHighOnPin(port, mask); break;
        case Op::Low: GPIO_setOutputLowOnPin(port, mask); break;
        case Op::Peripheral: GPIO_setAsPeripheralModuleFunctionOutputPin(port, mask, mode); break;
    }
}

// Byte image of the whole port range.
struct Image {
    std::array<uint8_t, kPortsEnd - kPortsBase> bytes{};
    uint8_t& at(uint32_t addr) { return bytes[addr - kPortsBase]; }
    uint16_t read16(uint32_t addr) { return static_cast<uint16_t>(at(addr) | (at(addr + 1) << 8)); }
    void write16(uint32_t addr, uint16_t v) {
        at(addr) = static_cast<uint8_t>(v);
        at(addr + 1) = static_cast<uint8_t>(v >> 8);
    }
};

class PinOps : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t a = kPortsBase; a < kPortsEnd; ++a) {
            host_.board.ports.write(a, 1, seed_byte(a));
            image_.at(a) = seed_byte(a);
        }
        host_.board.clear_records();
    }

    // Applies the operation's steps to the image; returns the accesses they make.
    std::vector<model::RegAccess> expect(Op op, int port, uint16_t mask, int mode) {
        std::vector<model::RegAccess> out;
        for (const Step& s : steps_of(op, mode)) {
            const uint32_t addr = kBase[static_cast<size_t>(port)] + s.offset;
            const uint16_t before = image_.read16(addr);
            const auto after = static_cast<uint16_t>(s.set ? (before | mask) : (before & (mask ^ 0xFFFFu)));
            out.push_back({0, addr, 2, model::Dir::Read, before});
            out.push_back({0, addr, 2, model::Dir::Write, after});
            image_.write16(addr, after);
        }
        return out;
    }

    // Every byte of the port range equals the image.
    void expect_registers_match() {
        for (uint32_t a = kPortsBase; a < kPortsEnd; ++a) {
            ASSERT_EQ(host_.board.ports.read(a, 1), image_.at(a)) << "byte at 0x" << std::hex << a;
        }
    }

    model::HostBoard host_;
    Image image_;
};

std::string describe(const model::RegAccess& a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%u @0x%08X = 0x%04X", a.dir == model::Dir::Read ? "R" : "W",
                  a.width * 8u, a.addr, a.value);
    return buf;
}

// ---- Each operation's steps, in order, as register accesses ---------------

struct OpCase {
    Op op;
    int port;
    uint16_t mask;
    int mode;
};

void PrintTo(const OpCase& c, std::ostream* os) {
    *os << name_of(c.op) << "(port " << c.port << ", mask 0x" << std::hex << c.mask;
    if (c.op == Op::Peripheral) *os << ", mode " << std::dec << c.mode;
    *os << ")";
}

class PinOpSteps : public PinOps, public ::testing::WithParamInterface<OpCase> {};

TEST_P(PinOpSteps, MakeExactlyTheirReadModifyWritesInOrder) {
    const OpCase& c = GetParam();
    const auto want = expect(c.op, c.port, c.mask, c.mode);
    call(c.op, static_cast<uint_fast8_t>(c.port), c.mask, static_cast<uint_fast8_t>(c.mode));

    const auto& got = host_.board.accesses();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& g = got[i];
        EXPECT_TRUE(g.addr == want[i].addr && g.width == want[i].width && g.dir == want[i].dir &&
                    g.value == want[i].value)
            << "access " << i << ": got " << describe(g) << ", want " << describe(want[i]);
    }
    expect_registers_match();
}

std::vector<OpCase> op_cases() {
    std::vector<OpCase> cases;
    // Odd, even and J ports, several masks, every operation; the peripheral
    // function with every mode including the two out of range.
    const struct {
        int port;
        uint16_t mask;
    } pins[] = {{1, 0x01},  {2, 0x07},  {3, 0xE0},   {4, 0x0C}, {5, 0x04},
                {10, 0x81}, {11, 0x3C}, {1, 0x0100}, {3, 0}};
    for (const auto& p : pins) {
        for (Op op : {Op::Output, Op::Input, Op::High, Op::Low}) {
            cases.push_back({op, p.port, p.mask, 0});
        }
        for (int mode = 0; mode <= 4; ++mode) {
            cases.push_back({Op::Peripheral, p.port, p.mask, mode});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllOperations, PinOpSteps, ::testing::ValuesIn(op_cases()));

// ---- What changes, register by register -----------------------------------

// One register byte of a port after the call. Every byte not listed must keep
// its seeded value.
struct RegAfter {
    int port;
    uint32_t offset;
    uint8_t value;
};

struct EffectCase {
    const char* name;
    Op op;
    int port;
    uint16_t mask;
    int mode;
    // Seeds for single registers (port, offset, value), applied before the call.
    std::vector<RegAfter> seed;
    std::vector<RegAfter> after;
};

void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

uint32_t reg_addr(int port, uint32_t offset) {
    if (port == 11) return 0x40004D20u + offset;
    return 0x40004C00u + 0x20u * static_cast<uint32_t>((port - 1) / 2) + (port % 2 == 0 ? 1u : 0u) + offset;
}

class PinOpEffects : public ::testing::TestWithParam<EffectCase> {};

TEST_P(PinOpEffects, ChangeOnlyTheSelectedPinsOfTheSelectedPort) {
    const EffectCase& c = GetParam();
    model::HostBoard host;
    std::array<uint8_t, kPortsEnd - kPortsBase> want{};
    for (uint32_t a = kPortsBase; a < kPortsEnd; ++a) {
        want[a - kPortsBase] = 0x5A;  // 0101 1010 in every byte
        host.board.ports.write(a, 1, 0x5A);
    }
    for (const RegAfter& s : c.seed) {
        host.board.ports.write(reg_addr(s.port, s.offset), 1, s.value);
        want[reg_addr(s.port, s.offset) - kPortsBase] = s.value;
    }
    for (const RegAfter& r : c.after) {
        want[reg_addr(r.port, r.offset) - kPortsBase] = r.value;
    }
    call(c.op, static_cast<uint_fast8_t>(c.port), c.mask, static_cast<uint_fast8_t>(c.mode));
    for (uint32_t a = kPortsBase; a < kPortsEnd; ++a) {
        EXPECT_EQ(host.board.ports.read(a, 1), want[a - kPortsBase]) << "byte at 0x" << std::hex << a;
    }
}

// Every register byte starts as 0x5A (pins 1, 3, 4, 6 set); values below are
// worked out by hand from that.
const EffectCase kEffectCases[] = {
    {"Port2Mask07AsOutputLeavesPort1Alone",
     Op::Output,
     2,
     0x07,
     0,
     {},
     {{2, SEL0, 0x58}, {2, SEL1, 0x58}, {2, DIR, 0x5F}}},
    {"Port2Mask07AsInputLeavesPort1Alone",
     Op::Input,
     2,
     0x07,
     0,
     {},
     {{2, SEL0, 0x58}, {2, SEL1, 0x58}, {2, DIR, 0x58}, {2, REN, 0x58}}},
    {"Port2Mask07LowLeavesPort1Alone", Op::Low, 2, 0x07, 0, {}, {{2, OUT, 0x58}}},
    {"Port1Mask0100ActsOnPort2Pin0", Op::High, 1, 0x0100, 0, {}, {{2, OUT, 0x5B}}},
    {"Port1Mask0200ClearsPort2Pin1", Op::Low, 1, 0x0200, 0, {}, {{2, OUT, 0x58}}},
    {"Port1Mask01High", Op::High, 1, 0x01, 0, {}, {{1, OUT, 0x5B}}},
    {"PortJIsItsBlocksLowByte", Op::High, 11, 0x05, 0, {}, {{11, OUT, 0x5F}}},
    {"PortJAsOutput", Op::Output, 11, 0x0F, 0, {}, {{11, SEL0, 0x50}, {11, SEL1, 0x50}, {11, DIR, 0x5F}}},
    {"Port4EvenPortHigh", Op::High, 4, 0x0C, 0, {}, {{4, OUT, 0x5E}}},
    {"Port10EvenPortLow", Op::Low, 10, 0xFF, 0, {}, {{10, OUT, 0x00}}},
    // The link lines: one pin each, nothing else on port 3 or 4.
    {"Port3DataHigh", Op::High, 3, 0x20, 0, {}, {{3, OUT, 0x7A}}},
    {"Port3ClockLow", Op::Low, 3, 0x40, 0, {}, {{3, OUT, 0x1A}}},
    {"Port3LatchHigh", Op::High, 3, 0x80, 0, {}, {{3, OUT, 0xDA}}},
    // The latch is left as it was: pins whose latch holds 1 keep it.
    {"AsOutputLeavesTheOutputLatch",
     Op::Output,
     3,
     0xE0,
     0,
     {{3, OUT, 0xFF}},
     {{3, SEL0, 0x1A}, {3, SEL1, 0x1A}, {3, DIR, 0xFA}}},
    {"AsInputLeavesTheOutputLatchAndClearsRen",
     Op::Input,
     5,
     0x04,
     0,
     {{5, OUT, 0xFF}, {5, REN, 0xFF}},
     {{5, SEL0, 0x5A}, {5, SEL1, 0x5A}, {5, DIR, 0x5A}, {5, REN, 0xFB}}},
    {"AsInputClearsRenOfSelectedPinsOnly",
     Op::Input,
     5,
     0x14,
     0,
     {{5, REN, 0x1F}},
     {{5, SEL0, 0x4A}, {5, SEL1, 0x4A}, {5, DIR, 0x4A}, {5, REN, 0x0B}}},
    // Pins 2 and 3 in the second function (SEL1 = 1, SEL0 = 0) moved to the first.
    {"Mode1FromSecondFunction",
     Op::Peripheral,
     4,
     0x0C,
     1,
     {{4, SEL0, 0x00}, {4, SEL1, 0x0C}},
     {{4, DIR, 0x5E}, {4, SEL0, 0x0C}, {4, SEL1, 0x00}}},
    {"Mode2", Op::Peripheral, 4, 0x0C, 2, {}, {{4, DIR, 0x5E}, {4, SEL0, 0x52}, {4, SEL1, 0x5E}}},
    {"Mode3", Op::Peripheral, 4, 0x0C, 3, {}, {{4, DIR, 0x5E}, {4, SEL0, 0x5E}, {4, SEL1, 0x5E}}},
    {"Mode0OnlyDirection", Op::Peripheral, 4, 0x0C, 0, {}, {{4, DIR, 0x5E}}},
    {"Mode4OnlyDirection", Op::Peripheral, 4, 0x0C, 4, {}, {{4, DIR, 0x5E}}},
    // Mask 0 changes nothing anywhere.
    {"Mask0AsOutput", Op::Output, 2, 0, 0, {}, {}},
    {"Mask0AsInput", Op::Input, 1, 0, 0, {}, {}},
    {"Mask0High", Op::High, 3, 0, 0, {}, {}},
    {"Mask0Low", Op::Low, 4, 0, 0, {}, {}},
    {"Mask0Mode1", Op::Peripheral, 11, 0, 1, {}, {}},
    {"Mask0Mode2", Op::Peripheral, 6, 0, 2, {}, {}},
    {"Mask0Mode3", Op::Peripheral, 7, 0, 3, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PinOpEffects, ::testing::ValuesIn(kEffectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Driving one pin to a level --------------------------------------------

// output_level<mask>(port, level) makes exactly the read-modify-write that
// setOutputHighOnPin (level true) or setOutputLowOnPin (false) makes.
struct LevelCase {
    const char* name;
    int port;
    uint16_t mask;
    void (*drive)(uint_fast8_t, bool);
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class OutputLevel : public PinOps, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(OutputLevel, MakesTheStepOfHighOrLow) {
    const LevelCase& c = GetParam();
    // Both levels twice, so that each is also applied to a pin already there.
    for (const bool level : {true, true, false, false, true}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        host_.board.clear_records();
        const auto want = expect(level ? Op::High : Op::Low, c.port, c.mask, 0);
        c.drive(static_cast<uint_fast8_t>(c.port), level);
        const auto& got = host_.board.accesses();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_TRUE(got[i].addr == want[i].addr && got[i].width == want[i].width &&
                        got[i].dir == want[i].dir && got[i].value == want[i].value)
                << "access " << i << ": got " << describe(got[i]) << ", want " << describe(want[i]);
        }
        expect_registers_match();
    }
}

const LevelCase kLevelCases[] = {
    {"Port3Data", 3, 0x20, board::gpio::output_level<0x20>},
    {"Port3Clock", 3, 0x40, board::gpio::output_level<0x40>},
    {"Port3Latch", 3, 0x80, board::gpio::output_level<0x80>},
    {"Port4EvenPortPin3", 4, 0x08, board::gpio::output_level<0x08>},
    {"PortJPin1", 11, 0x02, board::gpio::output_level<0x02>},
    {"Port1MaskActsOnPort2Pin6", 1, 0x4000, board::gpio::output_level<0x4000>},
};

INSTANTIATE_TEST_SUITE_P(Cases, OutputLevel, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The base table -------------------------------------------------------

TEST(PortToBase, HoldsTheTwelveBlockAddresses) {
    const uint32_t want[12] = {0x00000000u, 0x40004C00u, 0x40004C01u, 0x40004C20u, 0x40004C21u, 0x40004C40u,
                               0x40004C41u, 0x40004C60u, 0x40004C61u, 0x40004C80u, 0x40004C81u, 0x40004D20u};
    ASSERT_EQ(sizeof GPIO_PORT_TO_BASE / sizeof GPIO_PORT_TO_BASE[0], 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(GPIO_PORT_TO_BASE[i], want[i]) << "index " << i;
    }
}

}  // namespace
