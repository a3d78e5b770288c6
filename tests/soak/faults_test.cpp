// Model faults as the hardware has them: a watchdog write with a wrong key
// resets the system (the core takes the reset vector again), and clock-system
// writes while its key is locked are ignored. Shown with tiny hand-assembled
// images that do exactly one such thing, and shown never to happen with the
// two real images.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "model/sysregs.h"
#include "sim/core/emulator.h"
#include "tests/soak/images.h"

namespace {

constexpr uint32_t kCode = 0x100;           // program start (after a short vector table)
constexpr uint32_t kCounter = 0x20000000u;  // incremented on every pass through reset

struct Store {
    uint32_t addr;
    uint32_t value;
    unsigned width;  // 2 or 4
};

// Thumb code: counter += 1; then each store; then `b .`. Literals follow the code.
std::vector<uint8_t> program(const std::vector<Store>& stores) {
    std::vector<uint16_t> code;
    std::vector<uint32_t> pool;
    std::vector<std::pair<size_t, size_t>> loads;  // (instruction index, literal index)
    auto ldr = [&](unsigned rt, uint32_t literal) {
        loads.emplace_back(code.size(), pool.size());
        pool.push_back(literal);
        code.push_back(static_cast<uint16_t>(0x4800u | (rt << 8)));  // ldr rt, [pc, #imm]
    };
    ldr(2, kCounter);
    code.push_back(0x6813);  // ldr r3, [r2]
    code.push_back(0x3301);  // adds r3, #1
    code.push_back(0x6013);  // str r3, [r2]
    for (const Store& s : stores) {
        ldr(0, s.addr);
        ldr(1, s.value);
        code.push_back(s.width == 2 ? 0x8001 : 0x6001);  // strh / str r1, [r0]
    }
    code.push_back(0xE7FE);                            // b .
    if (code.size() % 2 != 0) code.push_back(0xBF00);  // nop: the pool is word aligned
    const uint32_t pool_addr = kCode + 2u * static_cast<uint32_t>(code.size());
    for (const auto& [insn, lit] : loads) {
        const uint32_t pc = (kCode + 2u * static_cast<uint32_t>(insn) + 4u) & ~3u;
        code[insn] =
            static_cast<uint16_t>(code[insn] | ((pool_addr + 4u * static_cast<uint32_t>(lit) - pc) / 4u));
    }
    std::vector<uint8_t> flash(kCode, 0);
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(flash, 0, 0x20010000u);  // initial SP
    put32(flash, 4, kCode | 1u);   // reset vector
    for (uint16_t h : code) {
        flash.push_back(static_cast<uint8_t>(h));
        flash.push_back(static_cast<uint8_t>(h >> 8));
    }
    for (uint32_t v : pool) {
        flash.resize(flash.size() + 4);
        put32(flash, flash.size() - 4, v);
    }
    return flash;
}

// A 32-bit ARM executable ELF with one loadable segment at address 0.
sim::core::Image elf_of(const std::vector<uint8_t>& flash) {
    constexpr uint32_t kData = 0x100;
    std::vector<uint8_t> f(kData, 0);
    auto p16 = [&](size_t at, uint16_t v) {
        f[at] = static_cast<uint8_t>(v);
        f[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto p32 = [&](size_t at, uint32_t v) {
        p16(at, static_cast<uint16_t>(v));
        p16(at + 2, static_cast<uint16_t>(v >> 16));
    };
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), f.begin());
    p16(16, 2);           // executable
    p16(18, 40);          // ARM
    p32(20, 1);           // version
    p32(24, kCode | 1u);  // entry
    p32(28, 52);          // program headers
    p16(40, 52);
    p16(42, 32);
    p16(44, 1);
    p16(46, 40);
    const size_t ph = 52;
    p32(ph + 0, 1);  // PT_LOAD
    p32(ph + 4, kData);
    p32(ph + 8, 0);
    p32(ph + 12, 0);
    p32(ph + 16, static_cast<uint32_t>(flash.size()));
    p32(ph + 20, static_cast<uint32_t>(flash.size()));
    p32(ph + 24, 5);  // read, execute
    f.insert(f.end(), flash.begin(), flash.end());
    return sim::core::Image::parse(f, "test program");
}

uint32_t counter(const sim::core::Emulator& e) {
    const auto b = e.read_memory(kCounter, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

struct WatchdogCase {
    const char* name;
    uint16_t write;
    bool resets;
    bool held;  // after the run, when it does not reset
};

void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << c.name; }

class Watchdog : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(Watchdog, WrongKeyResetsTheSystem) {
    const WatchdogCase& tc = GetParam();
    sim::core::Emulator e(elf_of(program({{model::reg::WDT_CTL, tc.write, 2}})));
    e.run_until_cycle(20'000);
    ASSERT_FALSE(e.faulted()) << e.fault().describe();
    if (tc.resets) {
        // Every pass writes the wrong key again: reset after reset, and each
        // time the core starts over at the reset vector.
        EXPECT_GE(e.system_resets(), 2u);
        // (The run may stop between a reset and that pass's increment.)
        EXPECT_GE(counter(e), e.system_resets());
        EXPECT_LE(counter(e), e.system_resets() + 1u);
        EXPECT_EQ(e.board().sys.resets(), e.system_resets());
        EXPECT_FALSE(e.board().sys.watchdog_held());
    } else {
        EXPECT_EQ(e.system_resets(), 0u);
        EXPECT_EQ(counter(e), 1u);
        EXPECT_EQ(e.board().sys.watchdog_held(), tc.held);
    }
}

INSTANTIATE_TEST_SUITE_P(Model, Watchdog,
                         ::testing::Values(WatchdogCase{"RightKeyStops", 0x5A80, false, true},
                                           WatchdogCase{"RightKeyWithoutHold", 0x5A00, false, false},
                                           WatchdogCase{"WrongKey", 0x1280, true, false},
                                           WatchdogCase{"SwappedKey", 0xA580, true, false},
                                           WatchdogCase{"NoKey", 0x0080, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClockCase {
    const char* name;
    std::vector<Store> stores;
    uint32_t ctl0;     // CS_CTL0 afterwards (power-on value 0)
    uint32_t ignored;  // writes dropped
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockSystem : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockSystem, WritesWhileLockedAreIgnored) {
    const ClockCase& tc = GetParam();
    sim::core::Emulator e(elf_of(program(tc.stores)));
    e.run_until_cycle(20'000);
    ASSERT_FALSE(e.faulted()) << e.fault().describe();
    EXPECT_EQ(e.board().sys.value(model::reg::CS_CTL0), tc.ctl0);
    EXPECT_EQ(e.board().sys.ignored_writes(), tc.ignored);
    EXPECT_EQ(e.system_resets(), 0u);
}

constexpr uint32_t kKey = model::reg::CS_KEY, kCtl0 = model::reg::CS_CTL0;

INSTANTIATE_TEST_SUITE_P(
    Model, ClockSystem,
    ::testing::Values(
        ClockCase{"LockedAfterReset", {{kCtl0, 0x00010000u, 4}}, 0, 1},
        ClockCase{"Unlocked", {{kKey, 0x695Au, 4}, {kCtl0, 0x00010000u, 4}}, 0x00010000u, 0},
        ClockCase{"WrongKey", {{kKey, 0x695Bu, 4}, {kCtl0, 0x00010000u, 4}}, 0, 1},
        ClockCase{"LockedAgain",
                  {{kKey, 0x695Au, 4}, {kCtl0, 0x00010000u, 4}, {kKey, 0, 4}, {kCtl0, 0x00030000u, 4}},
                  0x00010000u,
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither real image trips either fault: no reset, no ignored write, the
// watchdog held and the clock system locked again with its settings in force.
struct ImageCase {
    const char* name;
    const sim::core::Image& (*image)();
    int drivers;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class RealImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(RealImage, NeverTripsTheModelFaults) {
    const ImageCase& tc = GetParam();
    sim::core::Options opts;
    opts.drivers = tc.drivers;
    opts.keep_latches = 4;
    sim::core::Emulator e(tc.image(), opts);
    // Presses too: the handler path must not touch them either (quadchain
    // enables no interrupt, so its presses stay pending).
    for (uint64_t t = 1'000'000; t < 30'000'000; t += 2'345'678) e.press_at_cycle(t);
    e.run_until_cycle(30'000'000);
    ASSERT_FALSE(e.faulted()) << e.fault().describe();
    EXPECT_EQ(e.system_resets(), 0u);
    EXPECT_EQ(e.board().sys.resets(), 0u);
    EXPECT_EQ(e.board().sys.ignored_writes(), 0u);
    EXPECT_TRUE(e.board().sys.watchdog_held());
    EXPECT_TRUE(e.board().sys.clock_system_locked());
    EXPECT_EQ(e.board().sys.value(model::reg::CS_CTL0), 0x00010000u);
    EXPECT_EQ(e.board().sys.value(model::reg::CS_CTL1) & 0x00070007u, 0x00000003u);
    EXPECT_GE(e.latches(), 2u);  // and it did run: its control frames went out
}

INSTANTIATE_TEST_SUITE_P(Images, RealImage,
                         ::testing::Values(ImageCase{"fxstrip", &soak_test::fxstrip, 1},
                                           ImageCase{"quadchain", &soak_test::quadchain, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
