// Port registers of the model: byte lanes as the chip lays them out, and the
// link observer fed from port 3's output byte only.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/board.h"
#include "model/ports.h"

namespace {

constexpr uint32_t IN = 0x00, OUT = 0x02, DIR = 0x04, REN = 0x06, SEL0 = 0x0A, SEL1 = 0x0C;

struct Lane {
    int port;
    uint32_t offset;
    uint8_t value;
};

struct LaneCase {
    const char* name;
    uint32_t addr;            // 16-bit write of 0xBBAA here
    std::vector<Lane> after;  // every other port register stays 0
};

const LaneCase kLaneCases[] = {
    {"OddPortLowByteEvenPortHighByte", 0x40004C02u, {{1, OUT, 0xAA}, {2, OUT, 0xBB}}},
    {"EvenPortAtBasePlusOneCoversNextOddByte", 0x40004C03u, {{2, OUT, 0xAA}, {1, DIR, 0xBB}}},
    {"Port2DirCoversPort1Ren", 0x40004C05u, {{2, DIR, 0xAA}, {1, REN, 0xBB}}},
    {"Port4Sel0CoversPort3Sel1", 0x40004C2Bu, {{4, SEL0, 0xAA}, {3, SEL1, 0xBB}}},
    {"Port10Out", 0x40004C83u, {{10, OUT, 0xAA}, {9, DIR, 0xBB}}},
    {"PortJIsItsBlocksLowByte", 0x40004D22u, {{11, OUT, 0xAA}}},
    {"Port5Sel1", 0x40004C4Cu, {{5, SEL1, 0xAA}, {6, SEL1, 0xBB}}},
};

class PortLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(PortLanes, SixteenBitWriteLandsInTheseBytes) {
    const LaneCase& c = GetParam();
    model::Ports p;
    p.write(c.addr, 2, 0xBBAA);
    EXPECT_EQ(p.read(c.addr, 2), 0xBBAAu);
    for (int port = 1; port <= 11; ++port) {
        for (uint32_t off : {IN, OUT, DIR, REN, SEL0, SEL1}) {
            uint8_t want = 0;
            for (const Lane& l : c.after) {
                if (l.port == port && l.offset == off) want = l.value;
            }
            EXPECT_EQ(p.reg(port, off), want) << "port " << port << " offset " << off;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PortLanes, ::testing::ValuesIn(kLaneCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ports, TestFaceAddressesEachPortsOwnByte) {
    const struct {
        int port;
        uint32_t offset, addr;
    } cases[] = {{1, OUT, 0x40004C02u},  {2, OUT, 0x40004C03u}, {3, OUT, 0x40004C22u},
                 {4, SEL0, 0x40004C2Bu}, {9, DIR, 0x40004C84u}, {10, SEL1, 0x40004C8Du},
                 {11, OUT, 0x40004D22u}, {11, IN, 0x40004D20u}};
    for (const auto& c : cases) {
        EXPECT_EQ(model::Ports::byte_addr(c.port, c.offset), c.addr) << "port " << c.port;
    }
}

TEST(Ports, WriteReportsEveryChangeOfPort3OutAndNothingElse) {
    model::Ports p;
    std::vector<uint8_t> seen;
    auto write = [&](uint32_t addr, unsigned width, uint32_t value) {
        if (p.write(addr, width, value)) seen.push_back(p.port3_out());
    };
    write(0x40004C22u, 2, 0x0020);  // port 3 OUT 0x20, port 4 OUT 0
    write(0x40004C22u, 2, 0x0720);  // only port 4 changes
    write(0x40004C23u, 2, 0x0000);  // port 4 OUT and port 3 DIR
    write(0x40004C21u, 2, 0x6000);  // port 4 IN and port 3 OUT
    write(0x40004C24u, 2, 0xFFFF);  // port 3 DIR, port 4 DIR
    write(0x40004C22u, 1, 0x60);    // same value again
    write(0x40004C02u, 2, 0xFFFF);  // ports 1 and 2
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x20, 0x60}));
}

// The output registers hold no defined value after power-up on the chip: the
// model takes them from the seed, byte (n - 1) % 8 for port n (J is 11),
// and leaves every other register 0.
TEST(Ports, PowerUpSeedFillsTheOutputRegistersOnly) {
    struct Case {
        uint64_t seed;
        uint8_t out[11];  // ports 1 .. 10, J
    };
    const Case cases[] = {
        {model::kPowerUpZero, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {model::kPowerUpOnes, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x0123456789ABCDEFull, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB}},
    };
    for (const Case& c : cases) {
        model::Ports p;
        p.write(0x40004C04u, 2, 0xFFFF);  // something an earlier state left
        p.reset(c.seed);
        for (int port = 1; port <= 11; ++port) {
            for (uint32_t off : {IN, OUT, DIR, REN, SEL0, SEL1}) {
                const uint8_t want = off == OUT ? c.out[port - 1] : 0;
                EXPECT_EQ(p.reg(port, off), want)
                    << std::hex << "seed 0x" << c.seed << std::dec << " port " << port << " offset " << off;
            }
        }
    }
}

// A board powers up with the link's lines where port 3's output register
// puts them, without an edge; a system reset starts from the seed again.
TEST(Ports, BoardPowersUpWithTheLinesOfTheSeedAndNoEdge) {
    model::Board b(1, model::kPowerUpOnes);
    EXPECT_EQ(b.ports.port3_out(), 0xFF);
    EXPECT_EQ(b.link.lines(), model::kLineData | model::kLineClock | model::kLineLatch);
    EXPECT_EQ(b.link.line_changes(), 0u);
    EXPECT_EQ(b.link.rising_edges(), 0u);
    EXPECT_EQ(b.link.latch_count(), 0u);
    b.write(0x40004C22u, 2, 0x0000);  // port 3 out low: one change, falling edges only
    EXPECT_EQ(b.link.line_changes(), 1u);
    EXPECT_EQ(b.link.rising_edges(), 0u);
    b.system_reset();
    EXPECT_EQ(b.ports.port3_out(), 0xFF);
    EXPECT_EQ(b.ports.reg(1, OUT), 0xFF);
    EXPECT_EQ(b.ports.reg(3, DIR), 0);
    EXPECT_EQ(model::Board().ports.port3_out(), 0) << "the default seed";
}

}  // namespace
