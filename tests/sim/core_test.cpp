// The emulator core on tiny fixture images (tests/sim/fixtures): faults, the
// button interrupt's entry and return, ROM stubs, the instruction clock and
// the exactness of idle skipping; and the press listener on the real fxstrip.elf.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/debug/packets.h"
#include "sim/debug/rsp.h"

namespace {

sim::core::Image fixture(const std::string& name) {
    return sim::core::Image::load_file(std::string(SIM_FIXTURE_DIR) + "/" + name + ".elf");
}

constexpr uint64_t kLimit = 200'000;

struct FaultCase {
    int number;  // the fixture's CASE
    const char* name;
    sim::core::FaultKind kind;
    uint32_t address;  // expected fault address, 0 = not checked
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, StopTheRunWithTheCause) {
    const FaultCase& c = GetParam();
    const sim::core::Image img = fixture("fault_" + std::to_string(c.number));
    sim::core::Emulator emu(img);
    const sim::core::StopReason why = emu.run_until_cycle(kLimit);
    if (c.kind == sim::core::FaultKind::None) {
        EXPECT_EQ(why, sim::core::StopReason::Cycle);
        EXPECT_FALSE(emu.faulted()) << emu.fault().describe();
        EXPECT_GE(emu.cycles(), kLimit);
        return;
    }
    EXPECT_EQ(why, sim::core::StopReason::Fault);
    ASSERT_TRUE(emu.faulted());
    EXPECT_EQ(emu.fault().kind, c.kind) << emu.fault().describe();
    if (c.address != 0) {
        EXPECT_EQ(emu.fault().address, c.address) << emu.fault().describe();
    }
    EXPECT_LT(emu.cycles(), 100u);  // stopped at once, not at the limit
    EXPECT_FALSE(emu.recent_blocks().empty());
    // A faulted emulator stays stopped.
    EXPECT_EQ(emu.run_until_cycle(kLimit), sim::core::StopReason::Fault);
}

const FaultCase kFaultCases[] = {
    {0, "Clean", sim::core::FaultKind::None, 0},
    {1, "DefaultHandler", sim::core::FaultKind::DefaultHandler, 0},
    {2, "UnmappedRead", sim::core::FaultKind::UnmappedAccess, 0x30000000},
    {3, "UnknownRegister", sim::core::FaultKind::UnknownRegister, 0x40004800},
    {4, "ExecuteRam", sim::core::FaultKind::OutsideCode, 0x20000100},
    {5, "StackOverflow", sim::core::FaultKind::StackOverflow, 0x2000FBFC},
    {6, "UnknownService", sim::core::FaultKind::UnknownService, 0},
    {7, "WriteToFlash", sim::core::FaultKind::WriteToFlash, 0x100},
    {8, "UndefinedInstruction", sim::core::FaultKind::CpuException, 0},
    {9, "JumpToUnmapped", sim::core::FaultKind::OutsideCode, 0x30000000},
    {10, "WrongWidth", sim::core::FaultKind::UnknownRegister, 0x4000480C},
    {12, "ExecuteVectorTable", sim::core::FaultKind::OutsideCode, 0x40},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, Faults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Core, UnknownServiceNamesTableAndSlot) {
    sim::core::Emulator emu(fixture("fault_6"));
    emu.run_until_cycle(kLimit);
    EXPECT_NE(emu.fault().detail.find("table 7 slot 3"), std::string::npos) << emu.fault().describe();
}

TEST(Core, WatchdogWriteWithoutTheKeyResetsTheSystem) {
    sim::core::Emulator emu(fixture("fault_11"));
    EXPECT_EQ(emu.run_until_cycle(kLimit), sim::core::StopReason::Cycle);
    EXPECT_FALSE(emu.faulted()) << emu.fault().describe();
    EXPECT_EQ(emu.system_resets(), 1u);
    EXPECT_EQ(emu.board().sys.resets(), 1u);
    EXPECT_EQ(emu.read_u32("marker"), 1u);  // RAM kept; the second pass went idle
}

// --- the button interrupt ---------------------------------------------------

class Interrupt : public ::testing::TestWithParam<const char*> {
protected:
    sim::core::Image img = fixture(GetParam());
    uint32_t count(const sim::core::Emulator& e) const { return e.read_u32("irq_count"); }
};

TEST_P(Interrupt, EachPressRunsTheHandlerOnceAndResumesTheMainLoop) {
    sim::core::Emulator emu(img);
    const uint64_t presses[] = {5'000, 20'000, 35'000, 50'000, 65'000};
    for (uint64_t p : presses) emu.press_at_cycle(p);
    EXPECT_EQ(emu.run_until_cycle(100'000), sim::core::StopReason::Cycle);
    // The main loop checks r0-r3, r12, the flags and SP after every block:
    // a register the return failed to restore ends in Default_Handler.
    EXPECT_FALSE(emu.faulted()) << emu.fault().describe();
    EXPECT_EQ(emu.interrupts_taken(), 5u);
    EXPECT_EQ(count(emu), 5u);
    EXPECT_EQ(emu.read_u32("irq_status"), model::kButtonPin);
    EXPECT_FALSE(emu.in_handler());
    EXPECT_GT(emu.read_u32("loop_passes"), 1000u);  // the main loop kept running
    // The ROM saw the set-up, then per press: status (result = the pin), clear.
    const auto& calls = emu.board().rom.calls();
    ASSERT_EQ(calls.size(), 3u + 2u * 5u);
    EXPECT_EQ(calls[0].table, 9u);
    EXPECT_EQ(calls[0].slot, 10u);
    EXPECT_EQ(calls[0].args[0], 1u);
    EXPECT_EQ(calls[0].args[1], 2u);
    EXPECT_EQ(calls[1].table, 11u);
    EXPECT_EQ(calls[1].slot, 6u);
    EXPECT_EQ(calls[1].args[0], 51u);
    EXPECT_EQ(calls[2].table, 11u);
    EXPECT_EQ(calls[2].slot, 0u);
    for (size_t i = 0; i < 5; ++i) {
        const auto& status = calls[3 + 2 * i];
        const auto& clear = calls[4 + 2 * i];
        EXPECT_EQ(status.slot, 15u);
        EXPECT_EQ(status.result, model::kButtonPin);
        EXPECT_GE(status.time, presses[i]);
        EXPECT_LT(status.time, presses[i] + 100);  // taken at the next block
        EXPECT_EQ(clear.slot, 13u);
        EXPECT_EQ(clear.args[1], model::kButtonPin);
    }
    // The exception frame (32 bytes, and 4 more to realign SP = 4 mod 8 to
    // 8 bytes) lies below the main loop's SP, then the handler's five
    // registers: aligned 0x20010000 - 32 - 20, realigned 0x2000FFFC - 4 - 32 - 20.
    const bool realigned = std::string(GetParam()) == "irq_realigned";
    EXPECT_EQ(emu.lowest_sp(), realigned ? 0x2000FFC4u : 0x2000FFCCu);
}

TEST_P(Interrupt, PressBeforeTheEnablesStaysPending) {
    sim::core::Emulator emu(img);
    emu.press_at_cycle(0);
    emu.run_until_cycle(50'000);
    ASSERT_FALSE(emu.faulted()) << emu.fault().describe();
    ASSERT_EQ(emu.interrupts_taken(), 1u);
    const auto& calls = emu.board().rom.calls();
    ASSERT_GE(calls.size(), 4u);
    // Taken only after the master enable (third call).
    EXPECT_EQ(calls[2].slot, 0u);
    EXPECT_EQ(calls[3].slot, 15u);
    EXPECT_GT(calls[3].time, calls[2].time);
}

TEST_P(Interrupt, PressDuringTheHandlerIsTakenAfterItReturns) {
    sim::core::Emulator emu(img);
    // The handler clears the flag, then spins 200 passes (about 400 cycles).
    // A press 150 cycles after the first sets the flag anew while it runs.
    emu.press_at_cycle(10'000);
    emu.press_at_cycle(10'150);
    emu.run_until_cycle(30'000);
    ASSERT_FALSE(emu.faulted()) << emu.fault().describe();
    EXPECT_EQ(emu.interrupts_taken(), 2u);
    EXPECT_EQ(count(emu), 2u);
    const auto& calls = emu.board().rom.calls();
    ASSERT_EQ(calls.size(), 7u);
    // The second entry follows the first handler's return: its status call
    // comes after the first handler's spin.
    EXPECT_GT(calls[5].time, calls[4].time + 350);
}

TEST_P(Interrupt, PressesWhileTheFlagIsSetCountOnce) {
    sim::core::Emulator emu(img);
    emu.press_at_cycle(0);  // pending until the enables...
    emu.press_at_cycle(1);  // ...and this one lands on the set flag
    emu.press_at_cycle(2);
    emu.run_until_cycle(20'000);
    ASSERT_FALSE(emu.faulted()) << emu.fault().describe();
    EXPECT_EQ(emu.interrupts_taken(), 1u);
    EXPECT_EQ(emu.board().rom.presses(), 3u);
    EXPECT_EQ(emu.board().rom.presses_merged(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Interrupt, ::testing::Values("irq_aligned", "irq_realigned"));

// --- the press listener -------------------------------------------------------

// Every contact the button makes reaches the listener once, as the board takes
// it: a press now at the current cycle, a press at a cycle at the first block
// boundary at or after it, a press after latch n at that latch's time with n
// as its frame (and at once, as a press now, when latch n has passed).
struct PressAsk {
    enum Kind : uint8_t { Now, AtCycle, AfterLatch } kind;
    uint64_t at;  // AtCycle: cycles after the ask; AfterLatch: the latch number
};
struct ListenerCase {
    const char* name;
    uint64_t latches_first;  // the run goes this far before the presses are asked
    std::vector<PressAsk> asks;
    uint64_t latches_last;  // then this far
};
void PrintTo(const ListenerCase& c, std::ostream* os) { *os << c.name; }

// The cycle at which each block starts.
class BlockStarts : public sim::core::ExecutionObserver {
public:
    explicit BlockStarts(const sim::core::Emulator& emu) : emu_(emu) {}
    void block(uint32_t /*addr*/, uint32_t /*size*/) override { starts.push_back(emu_.cycles()); }
    std::vector<uint64_t> starts;

private:
    const sim::core::Emulator& emu_;
};

class PressListener : public ::testing::TestWithParam<ListenerCase> {};

TEST_P(PressListener, HearsEveryContactWithItsCycleAndFrame) {
    const ListenerCase& c = GetParam();
    static const sim::core::Image img =
        sim::core::Image::load_file(std::string(SIM_FIRMWARE_DIR) + "/fxstrip.elf");
    sim::core::Emulator emu(img);
    BlockStarts blocks(emu);
    emu.observe(&blocks);
    struct Heard {
        uint64_t cycle, frame, presses;  // presses: the board's count as the listener hears it
    };
    std::vector<Heard> heard;
    emu.on_press([&](uint64_t cycle, uint64_t frame) {
        heard.push_back({cycle, frame, emu.board().rom.presses()});
    });
    if (c.latches_first != 0) {
        ASSERT_EQ(emu.run_until_latches(c.latches_first), sim::core::StopReason::Latches);
    }
    ASSERT_TRUE(heard.empty());

    // What each ask must bring: from its cycle on, the first block boundary
    // (a press now and one after a latch: exactly that cycle), and the frame.
    struct Want {
        uint64_t cycle;
        bool boundary;  // at the first block boundary at or after `cycle`
        uint64_t frame;
        size_t latch;  // 1 + the latch whose time it is, once the run has made it; 0 none
    };
    std::vector<Want> wants;
    for (const PressAsk& a : c.asks) {
        const uint64_t now = emu.cycles();
        const size_t before = heard.size();
        if (a.kind == PressAsk::AfterLatch && a.at > emu.latches()) {
            emu.press_after_latch(a.at);
            wants.push_back({0, false, a.at, static_cast<size_t>(a.at)});
        } else if (a.kind == PressAsk::AtCycle) {
            emu.press_at_cycle(now + a.at);
            wants.push_back({now + a.at, true, 0, 0});
        } else {
            if (a.kind == PressAsk::Now) {
                emu.press_now();
            } else {
                emu.press_after_latch(a.at);  // a latch that has passed: a press now
            }
            ASSERT_EQ(heard.size(), before + 1) << "heard as it is asked";
            wants.push_back({now, false, 0, 0});
            continue;
        }
        EXPECT_EQ(heard.size(), before) << "heard only when it is taken";
    }
    ASSERT_EQ(emu.run_until_latches(c.latches_last), sim::core::StopReason::Latches)
        << emu.fault().describe();
    const auto& latches = emu.board().link.latches();
    for (Want& w : wants) {
        if (w.latch == 0) continue;
        ASSERT_LE(w.latch, latches.size());
        w.cycle = latches[w.latch - 1].time;
    }
    std::stable_sort(wants.begin(), wants.end(),
                     [](const Want& a, const Want& b) { return a.cycle < b.cycle; });

    ASSERT_EQ(heard.size(), wants.size());
    for (size_t i = 0; i < wants.size(); ++i) {
        const Want& w = wants[i];
        EXPECT_EQ(heard[i].frame, w.frame) << "contact " << i;
        EXPECT_EQ(heard[i].presses, i + 1) << "the board has taken it when the listener hears it";
        if (!w.boundary) {
            EXPECT_EQ(heard[i].cycle, w.cycle) << "contact " << i;
            continue;
        }
        // No block began between the asked cycle and the contact.
        EXPECT_GE(heard[i].cycle, w.cycle) << "contact " << i;
        const auto first = std::lower_bound(blocks.starts.begin(), blocks.starts.end(), w.cycle);
        ASSERT_NE(first, blocks.starts.end());
        EXPECT_LE(heard[i].cycle, *first) << "contact " << i;
    }
    EXPECT_EQ(emu.board().rom.presses(), wants.size());
}

const ListenerCase kListenerCases[] = {
    {"NowAtReset", 0, {{PressAsk::Now, 0}}, 2},
    {"AtCyclesAskedOutOfOrder", 0, {{PressAsk::AtCycle, 9'000}, {PressAsk::AtCycle, 5'000}}, 2},
    {"AfterLatchesAskedOutOfOrder", 0, {{PressAsk::AfterLatch, 3}, {PressAsk::AfterLatch, 1}}, 3},
    {"SharedPoints",
     0,
     {{PressAsk::AtCycle, 5'000},
      {PressAsk::AtCycle, 5'000},
      {PressAsk::AfterLatch, 2},
      {PressAsk::AfterLatch, 2}},
     2},
    {"AfterPastLatchesIsNow", 2, {{PressAsk::AfterLatch, 1}, {PressAsk::AfterLatch, 2}}, 3},
    {"EveryKindMidRun", 2, {{PressAsk::AfterLatch, 4}, {PressAsk::Now, 0}, {PressAsk::AtCycle, 2'000}}, 4},
};

INSTANTIATE_TEST_SUITE_P(Fxstrip, PressListener, ::testing::ValuesIn(kListenerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the clock ----------------------------------------------------------------

TEST(Clock, OneInstructionIsOneCycle) {
    sim::core::Options opts;
    opts.record_accesses = true;
    opts.timing.model = sim::core::Timing::One;
    sim::core::Emulator emu(fixture("count"), opts);
    emu.run_until_cycle(10'000);
    ASSERT_FALSE(emu.faulted()) << emu.fault().describe();
    std::vector<model::RegAccess> writes;
    std::vector<model::RegAccess> counter_reads;
    for (const auto& a : emu.board().accesses()) {
        if (a.dir == model::Dir::Write && a.addr == 0x40004C22u) writes.push_back(a);
        if (a.dir == model::Dir::Read && a.addr == 0xE0001004u) counter_reads.push_back(a);
    }
    ASSERT_EQ(writes.size(), 2u);
    // Each store at its own instruction's cycle (see count.S).
    EXPECT_EQ(writes[0].time, 18u);
    EXPECT_EQ(writes[1].time, 1028u);
    // The counter reads what the clock says.
    ASSERT_GE(counter_reads.size(), 2u);
    for (const auto& r : counter_reads) EXPECT_EQ(r.value, static_cast<uint32_t>(r.time));
    EXPECT_EQ(counter_reads.front().time, 22u);
    EXPECT_EQ(counter_reads.back().time, 1023u);
    EXPECT_EQ(emu.inexact_stamps(), 0u);
}

// Every form of load and store in one block, RAM and stack accesses of the
// same widths in between, and an IT pair on one address (see stamps.S).
TEST(Clock, EveryAccessAtItsOwnInstruction) {
    sim::core::Options opts;
    opts.record_accesses = true;
    opts.timing.model = sim::core::Timing::One;  // the stamps counted one cycle an instruction
    sim::core::Emulator emu(fixture("stamps"), opts);
    emu.run_until_cycle(100);
    ASSERT_FALSE(emu.faulted()) << emu.fault().describe();
    struct Seen {
        uint64_t time;
        uint32_t addr;
        model::Dir dir;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& a : emu.board().accesses()) seen.push_back({a.time, a.addr, a.dir});
    using model::Dir;
    const std::vector<Seen> expected = {
        {4, 0x40004C22u, Dir::Write},  {6, 0x40004C22u, Dir::Read},  {8, 0x40004C23u, Dir::Write},
        {10, 0x40004C22u, Dir::Write}, {11, 0x40004C23u, Dir::Read}, {12, 0x40004C22u, Dir::Write},
        {18, 0x40004C22u, Dir::Write}, {19, 0x40004C24u, Dir::Read}, {22, 0x40004C22u, Dir::Write},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(emu.inexact_stamps(), 0u);
}

TEST(Clock, IdleSkippingChangesNoOutcome) {
    auto run = [](bool skip) {
        sim::core::Options opts;
        opts.record_accesses = true;
        opts.idle_skip = skip;
        sim::core::Emulator emu(fixture("count"), opts);
        emu.run_until_cycle(50'000);
        std::vector<uint64_t> times;
        for (const auto& a : emu.board().accesses()) {
            if (a.dir == model::Dir::Write) times.push_back(a.time);
        }
        return std::make_pair(times, emu.cycles_skipped());
    };
    const auto [with, skipped] = run(true);
    const auto [without, none] = run(false);
    EXPECT_EQ(with, without);
    EXPECT_GT(skipped, 900u);  // the wait and the idle loop were skipped
    EXPECT_EQ(none, 0u);
}

TEST(Clock, IdleSkippingStopsWhereEveryPassStops) {
    // count.S's wait: passes start at cycles 23, 27, 31, ...; a stop cycle on
    // a pass boundary (523) and the three after it end each run at the same
    // cycle whether the passes are skipped or executed.
    for (uint64_t until = 523; until <= 526; ++until) {
        auto run = [until](bool skip) {
            sim::core::Options opts;
            opts.idle_skip = skip;
            sim::core::Emulator emu(fixture("count"), opts);
            emu.run_until_cycle(until);
            return std::make_tuple(emu.cycles(), emu.read_memory(0x20000000u, 0x10000), emu.cycles_skipped());
        };
        const auto [at_skipped, ram_skipped, skipped] = run(true);
        const auto [at_executed, ram_executed, none] = run(false);
        EXPECT_EQ(at_skipped, at_executed) << "until " << until;
        EXPECT_EQ(ram_skipped, ram_executed) << "until " << until;
        EXPECT_GT(skipped, 0u);
        EXPECT_EQ(none, 0u);
    }
}

// --- debugging ------------------------------------------------------------------

// A port attached in place of another takes over at once: only it is asked,
// its watchpoint on the first port write halts before that store (count.S:
// the 19th instruction, cycle 18), the store does not reach the board, and
// once detached the run goes on from the store as if it had never stopped.
TEST(Debugging, APortAttachedInPlaceOfAnotherTakesOver) {
    struct Port : sim::core::DebugPort {
        bool watch_port3 = false;
        size_t asked = 0;
        bool before(uint32_t /*pc*/) override {
            ++asked;
            return false;
        }
        bool access(uint32_t /*pc*/, uint32_t addr, unsigned /*size*/, bool write) override {
            ++asked;
            return watch_port3 && write && addr == 0x40004C22u;
        }
    };
    Port first, second;
    second.watch_port3 = true;
    sim::core::Options opts;
    opts.record_accesses = true;
    opts.timing = {sim::core::Timing::One, 0, 0, {}};
    sim::core::Emulator emu(fixture("count"), opts);
    auto port_writes = [&] {
        std::vector<uint64_t> times;
        for (const auto& a : emu.board().accesses()) {
            if (a.dir == model::Dir::Write && a.addr == 0x40004C22u) times.push_back(a.time);
        }
        return times;
    };
    emu.attach(&first);
    emu.attach(&second);
    ASSERT_EQ(emu.run_until_cycle(10'000), sim::core::StopReason::Halted);
    EXPECT_EQ(first.asked, 0u);
    EXPECT_GT(second.asked, 18u);  // every instruction up to the store
    EXPECT_EQ(emu.cycles(), 18u);
    EXPECT_TRUE(port_writes().empty());
    emu.attach(nullptr);
    ASSERT_EQ(emu.run_until_cycle(2'000), sim::core::StopReason::Cycle);
    EXPECT_EQ(port_writes(), (std::vector<uint64_t>{18, 1028}));
    EXPECT_FALSE(emu.faulted()) << emu.fault().describe();
}

// --- the time models -----------------------------------------------------

// One sequence of timing.S: the cycles from the first write to the second,
// counted from the processor's instruction timing table at zero wait states
// (the first write's 1 cycle included: a store with an immediate offset is
// one cycle; the figures were 1 higher while it was counted as two), and
// under one cycle per instruction.
struct TimingCase {
    int number;
    const char* name;
    uint64_t core;  // the table's count
    uint64_t one;   // instructions
    // Where the processor's technical reference manual gives the count.
    const char* section;
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

const TimingCase kTimingCases[] = {
    {1, "NopIsOne", 1 + 3, 1 + 3, "Instruction set summary: NOP"},
    {2, "DataProcessingAndMultiplyAreOne", 1 + 1 + 1, 1 + 2, "Instruction set summary: ADD, MUL"},
    {3, "LoadIsTwo", 1 + 2, 1 + 1, "Load/store timings"},
    {4, "NeighbouringLoadsPipeline", 1 + 2 + 1, 1 + 2, "Load/store timings: neighbouring loads"},
    {5, "LoadFeedingTheNextAddressDoesNotPipeline", 1 + 2 + 2, 1 + 2,
     "Load/store timings: a load's result as the next address"},
    {6, "AddressFromTheInstructionBeforeStalls", 1 + 1 + 3, 1 + 2,
     "Load/store timings: the address from the ALU"},
    {7, "StoreWithAnImmediateOffsetIsOne", 1 + 1 + 1, 1 + 2,
     "Load/store timings: STR Rx,[Ry,#imm] is always one cycle"},
    {8, "StoreAfterALoadIsOne", 1 + 2 + 1, 1 + 2, "Load/store timings: a store after a load"},
    {9, "PushAndPopAreOnePlusN", 1 + 4 + 4, 1 + 2, "Instruction set summary: PUSH, POP (1 + N)"},
    {10, "LoadDoubleIsOnePlusTwo", 1 + 3, 1 + 1, "Instruction set summary: LDRD (1 + 2)"},
    {11, "ItFoldsOntoA16BitInstruction", 1 + 1 + 0 + 1, 1 + 3, "Instruction set summary: IT (folded)"},
    {12, "ItAfterA32BitInstructionIsOne", 1 + 1 + 1 + 1, 1 + 3, "Instruction set summary: IT"},
    {13, "BranchIsOnePlusRefill", 1 + 2, 1 + 1, "Instruction set summary: B (1 + P)"},
    {14, "ConditionalBranchNotTakenIsOne", 1 + 1 + 1 + 1 + 1, 1 + 4,
     "Instruction set summary: conditional branch not taken"},
    {15, "ConditionalBranchTakenIsOnePlusRefill", 1 + 1 + 2, 1 + 2,
     "Instruction set summary: conditional branch taken (1 + P)"},
    {16, "CallAndReturnThroughARegister", 1 + 2 + 3, 1 + 2, "Instruction set summary: BL, BX (1 + P)"},
    {17, "PopOfThePcRefillsFromALoad", 1 + 2 + 2 + 5, 1 + 3,
     "Instruction set summary: POP with PC (1 + N + P)"},
    {18, "LoadMultipleIsOnePlusN", 1 + 4, 1 + 1, "Instruction set summary: LDM (1 + N)"},
    {19, "DivideOfASmallerDividendIsTwo", 1 + 1 + 1 + 2, 1 + 3, "Instruction set summary: UDIV (2 to 12)"},
    {20, "DivideOfAWideQuotientIsTwelve", 1 + 1 + 1 + 12, 1 + 3, "Instruction set summary: UDIV (2 to 12)"},
    {21, "StoreMultipleIsOnePlusN", 1 + 4, 1 + 1, "Instruction set summary: STM (1 + N)"},
    {22, "FloatingAddIsOne", 1 + 1, 1 + 1, "FPU instruction set: VADD.F32"},
    {23, "FloatingMultiplyAccumulateIsThree", 1 + 3, 1 + 1, "FPU instruction set: VMLA.F32"},
    {24, "FloatingDivideIsFourteen", 1 + 14, 1 + 1, "FPU instruction set: VDIV.F32"},
    {25, "FloatingSquareRootIsFourteen", 1 + 14, 1 + 1, "FPU instruction set: VSQRT.F32"},
    {26, "FloatingLoadIsTwo", 1 + 2, 1 + 1, "FPU instruction set: VLDR"},
    {27, "FloatingPushIsOnePlusN", 1 + 5, 1 + 1, "FPU instruction set: VPUSH (1 + N)"},
    {28, "MultiplyAccumulateAndLongMultiplyAreOne", 1 + 1 + 1, 1 + 2, "Instruction set summary: MLA, UMULL"},
    {29, "ALoadWithABaseUpdateDoesNotPipeline", 1 + 2 + 2, 1 + 2,
     "Load/store timings: any load with a base update is not normally pipelined"},
    {30, "ABaseUpdateLoadBeforeAnInstructionWritingNoRegisterIsOne", 1 + 1 + 1, 1 + 2,
     "Load/store timings: the load is reduced to one cycle (CMP, TST, NOP next)"},
    {31, "NothingPipelinesAfterAStoreWithARegisterOffset", 1 + 2 + 2, 1 + 2,
     "Load/store timings: other instructions cannot be pipelined after STR with register offset"},
    // Four words: LDR with a base update 2, STR with a base update 2, CMP 1,
    // BNE taken 1 + P 1 + 1 (its target a 32-bit instruction 2 past a word),
    // the last word 6, its BNE not taken 1.
    {32, "TheCopyLoopIsEightAWord", 1 + 3 * 8 + 6, 1 + 4 * 4,
     "Load/store timings: base update; branch refill to an unaligned 32-bit target (measured on silicon)"},
    {33, "ABranchToAnUnaligned32BitTargetRefillsOneMore", 1 + 3 + 1, 1 + 2,
     "Instruction set summary: B (1 + P), one more to an unaligned 32-bit target (measured on silicon)"},
    {34, "PopAfterAnSpWriteStalls", 1 + 1 + 3 + 1, 1 + 2,
     "Load/store timings: an address from the preceding data-processing instruction (SP, POP)"},
};

// The cycle of each write to port 3's output.
std::vector<uint64_t> port_writes(const std::string& name, const sim::core::TimingOptions& t) {
    sim::core::Options opts;
    opts.record_accesses = true;
    opts.timing = t;
    sim::core::Emulator emu(fixture(name), opts);
    emu.run_until_cycle(500);
    EXPECT_FALSE(emu.faulted()) << emu.fault().describe();
    std::vector<uint64_t> times;
    for (const auto& a : emu.board().accesses()) {
        if (a.dir == model::Dir::Write && a.addr == 0x40004C22u) times.push_back(a.time);
    }
    return times;
}

uint64_t between_writes(const std::string& name, const sim::core::TimingOptions& t) {
    const auto times = port_writes(name, t);
    EXPECT_EQ(times.size(), 2u) << name;
    return times.size() == 2 ? times[1] - times[0] : 0;
}

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, EachClassTakesTheCyclesOfTheTable) {
    const TimingCase& c = GetParam();
    const std::string name = "timing_" + std::to_string(c.number);
    EXPECT_EQ(between_writes(name, {sim::core::Timing::Core, 0, 0, {}}), c.core) << c.section;
    EXPECT_EQ(between_writes(name, {sim::core::Timing::One, 0, 0, {}}), c.one);
}

// The same cycles with a debugger: stepped one instruction at a time
// through the stub's packet handler, and run with a breakpoint on an
// instruction in the sequence's middle (continued from it as gdb does:
// removed, stepped over, the run goes on). The rules between neighbours
// follow the previous instruction whatever ended its block.
std::vector<uint64_t> write_times(const sim::core::Emulator& emu) {
    std::vector<uint64_t> times;
    for (const auto& a : emu.board().accesses()) {
        if (a.dir == model::Dir::Write && a.addr == 0x40004C22u) times.push_back(a.time);
    }
    return times;
}

struct Debugged {
    explicit Debugged(const std::string& name, const sim::core::TimingOptions& t)
        : image(fixture(name)),
          emu(image, options(t)),
          handler(
              emu, 3e6, [](const std::string&) {}, {}, bound()) {}
    static sim::core::Options options(const sim::core::TimingOptions& t) {
        sim::core::Options o;
        o.record_accesses = true;
        o.timing = t;
        return o;
    }
    static sim::debug::StopBound bound() {
        sim::debug::StopBound b;
        b.cycle = 500;
        b.option = "--until-cycle 500";
        return b;
    }
    std::string ask(const std::string& packet) {
        const auto out = handler.handle(packet);
        return out.empty() ? "<none>" : out.back();
    }
    sim::core::Image image;
    sim::core::Emulator emu;
    sim::debug::PacketHandler handler;
};

TEST_P(Timing, StepsAndBreakpointsDoNotChangeTheCycles) {
    const TimingCase& c = GetParam();
    const std::string name = "timing_" + std::to_string(c.number);
    for (const auto model : {sim::core::Timing::Core, sim::core::Timing::One}) {
        const sim::core::TimingOptions t{model, 0, 0, {}};
        const std::vector<uint64_t> through = port_writes(name, t);
        ASSERT_EQ(through.size(), 2u);
        // Stepped: every instruction its own block.
        Debugged stepped(name, t);
        std::vector<uint32_t> inside;  // the instructions between the writes
        for (int i = 0; i < 400 && write_times(stepped.emu).size() < 2; ++i) {
            ASSERT_EQ(stepped.ask("s"), "T05") << i;
            if (write_times(stepped.emu).size() == 1) inside.push_back(stepped.emu.pc());
        }
        EXPECT_EQ(write_times(stepped.emu), through) << c.name << " stepped, " << to_string(model);
        ASSERT_GE(inside.size(), 2u);
        // A breakpoint in the middle.
        const uint32_t mid = inside[(inside.size() - 1) / 2];
        Debugged broken(name, t);
        const std::string where = sim::debug::hex_number(mid) + ",2";
        ASSERT_EQ(broken.ask("Z0," + where), "OK");
        ASSERT_EQ(broken.ask("c"), "T05swbreak:;");
        ASSERT_EQ(broken.emu.pc(), mid);
        ASSERT_EQ(broken.ask("z0," + where), "OK");
        ASSERT_EQ(broken.ask("s"), "T05");
        broken.ask("c");
        EXPECT_EQ(write_times(broken.emu), through)
            << c.name << " with a breakpoint at " << std::hex << mid << ", " << to_string(model);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Timing, ::testing::ValuesIn(kTimingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Exception entry, return and tail-chaining (exc.S), from the manual's
// exception handling: entry 12 cycles (stacking and the vector fetch, in
// place of the refill of the branch it interrupts), return 10 (in place of
// the refill of the returning BX), a tail-chained entry 6 (for the return
// and the next entry together). The main loop's pass is STRH 1 + B 1 + P 1
// (a store with an immediate offset is one cycle; it was 4 while it counted two).
// The port writes of exc.S with two presses, the run stopped and resumed
// every `slice` cycles (0: not at all).
std::vector<uint64_t> exception_writes(uint64_t slice) {
    sim::core::Options opts;
    opts.record_accesses = true;
    opts.timing.model = sim::core::Timing::Core;
    sim::core::Emulator emu(fixture("exc"), opts);
    // The second press comes while the first handler spins, after it has
    // cleared the flag: it is taken as the handler returns, tail-chained.
    emu.press_at_cycle(5'000);
    emu.press_at_cycle(5'150);
    for (uint64_t c = slice; slice != 0 && c < 8'000; c += slice) emu.run_until_cycle(c);
    emu.run_until_cycle(8'000);
    EXPECT_FALSE(emu.faulted()) << emu.fault().describe();
    EXPECT_EQ(emu.interrupts_taken(), 2u);
    std::vector<uint64_t> w;
    for (const auto& a : emu.board().accesses()) {
        if (a.dir == model::Dir::Write && a.addr == 0x40004C22u) w.push_back(a.time);
    }
    return w;
}

TEST(TimingExceptions, EntryReturnAndTailChainingTakeTheTablesCycles) {
    const std::vector<uint64_t> w = exception_writes(0);
    // The main loop's writes every 4 cycles, then the first handler's two
    // writes, the second handler's two, and the main loop again.
    size_t i = 1;
    while (i < w.size() && w[i] - w[i - 1] == 3) ++i;
    ASSERT_GE(w.size(), i + 5) << "writes: " << w.size();
    const uint64_t main_last = w[i - 1], first_in = w[i], first_out = w[i + 1], second_in = w[i + 2],
                   second_out = w[i + 3], back = w[i + 4];
    EXPECT_EQ(first_in - main_last, 1u + 1u + 12u);           // STRH, B, then the entry
    EXPECT_EQ(second_in - first_out, 1u + 1u + 6u);           // STRH, BX, then the tail-chained entry
    EXPECT_EQ(back - second_out, 1u + 1u + 10u);              // STRH, BX, then the return
    EXPECT_EQ(second_out - second_in, first_out - first_in);  // the same handler
    EXPECT_EQ(back + 3, w[i + 5]);
}

// A run stopped and resumed at any point keeps the same time: the entry
// still takes the place of the refill paid just before the stop.
TEST(TimingExceptions, StopsDoNotMoveTheTime) {
    const std::vector<uint64_t> whole = exception_writes(0);
    for (const uint64_t slice : {1u, 3u, 7u}) EXPECT_EQ(exception_writes(slice), whole) << "slice " << slice;
}

// The wait states on timing_1's two port writes with three nops between
// them ([strh, nop] [nop, nop] [strh] in words of code).
struct WaitCase {
    const char* name;
    sim::core::Timing model;
    uint32_t flash_wait, bus_wait;
    uint64_t between;  // cycles from the first write to the second
};

const WaitCase kWaitCases[] = {
    // The first write waits 2 more; the three nops do not touch the bus.
    // (The store itself is one cycle: STR Rx,[Ry,#imm], Load/store timings.)
    {"APeripheralAccessWaitsTheBusWaitStates", sim::core::Timing::Core, 0, 2, 1u + 2u + 3u},
    // The first write starts a word: two words are fetched before the
    // second write starts.
    {"EachWordOfCodeFetchedWaitsTheFlashWaitStates", sim::core::Timing::Core, 3, 0, 1u + 3u + 3u + 3u},
    {"OneCyclePerInstructionIgnoresTheWaitStates", sim::core::Timing::One, 3, 2, 4u},
};

class TimingWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(TimingWaits, BetweenTwoPortWrites) {
    const WaitCase& c = GetParam();
    EXPECT_EQ(between_writes("timing_1", {c.model, c.flash_wait, c.bus_wait, {}}), c.between);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimingWaits, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The test-only skew (for captures of a core that does not keep the table):
// it changes its own class and nothing else. Case 7 is the first write's
// store and two more stores.
TEST(TimingSkew, ChangesEveryInstructionOfItsClassOnly) {
    using sim::core::CostClass;
    EXPECT_EQ(between_writes("timing_7", {sim::core::Timing::Core, 0, 0, {CostClass::Store, 1}}),
              2u + 2u + 2u);
    EXPECT_EQ(between_writes("timing_7", {sim::core::Timing::Core, 0, 0, {CostClass::Load, 1}}),
              1u + 1u + 1u);
    EXPECT_EQ(between_writes("timing_7", {sim::core::Timing::One, 0, 0, {CostClass::Store, 1}}), 3u);
    EXPECT_EQ(sim::core::parse_skew("store:+1").cls, CostClass::Store);
    EXPECT_EQ(sim::core::parse_skew("alu:-1").cycles, -1);
    for (const char* bad : {"store", "fpu:1", "load:x", "load:1x", "load:16"}) {
        EXPECT_THROW(sim::core::parse_skew(bad), std::invalid_argument) << bad;
    }
}

// The busy wait counts model cycles: the second write still follows the
// start read of the cycle counter by the wait's 1000 cycles plus the passes'
// granularity, under both models (count.S).
TEST(TimingBusyWait, TheCycleCounterCountsModelCycles) {
    for (const auto model : {sim::core::Timing::One, sim::core::Timing::Core}) {
        sim::core::Options opts;
        opts.record_accesses = true;
        opts.timing = {model, 0, 0, {}};
        for (const bool skip : {true, false}) {
            opts.idle_skip = skip;
            sim::core::Emulator emu(fixture("count"), opts);
            emu.run_until_cycle(5'000);
            std::vector<uint64_t> reads, writes;
            for (const auto& a : emu.board().accesses()) {
                if (a.addr == 0xE0001004u) reads.push_back(a.time);
                if (a.addr == 0x40004C22u && a.dir == model::Dir::Write) writes.push_back(a.time);
            }
            ASSERT_GE(reads.size(), 2u);
            ASSERT_EQ(writes.size(), 2u);
            // The pass that ends the wait reads the counter at least 1001 cycles after the start read.
            EXPECT_GT(reads.back() - reads.front(), 1000u) << sim::core::to_string(model) << skip;
            const uint64_t pass = model == sim::core::Timing::One ? 4 : 6;  // ldr 2, subs 1, cmp 1, bcc 1 + 1
            EXPECT_LE(reads.back() - reads.front(), 1000u + pass) << sim::core::to_string(model) << skip;
        }
    }
}

}  // namespace
