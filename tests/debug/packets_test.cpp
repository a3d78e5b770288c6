// The packet handler in process, packet by packet, against the remote
// protocol's rules: what each packet answers, what it changes in the core,
// and the malformed forms it refuses. No socket: the replies come back as
// payloads (framing is the byte layer's, tested in rsp_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/debug/packets.h"
#include "sim/debug/rsp.h"

namespace {

using sim::debug::PacketHandler;
using sim::debug::SessionEnd;

sim::core::Image load(const std::string& path) { return sim::core::Image::load_file(path); }
std::string firmware(const std::string& name) { return std::string(SIM_FIRMWARE_DIR) + "/" + name + ".elf"; }
std::string fixture(const std::string& name) { return std::string(SIM_FIXTURE_DIR) + "/" + name + ".elf"; }

std::string hex_text(const std::string& s) { return sim::debug::to_hex(s); }

// A little-endian 32-bit value from the first eight hex digits of a reply.
uint32_t le32(const std::string& hex) {
    const auto bytes = sim::debug::from_hex(hex.substr(0, 8));
    if (!bytes) return 0xDEADBEEFu;
    return static_cast<uint32_t>((*bytes)[0]) | static_cast<uint32_t>((*bytes)[1]) << 8 |
           static_cast<uint32_t>((*bytes)[2]) << 16 | static_cast<uint32_t>((*bytes)[3]) << 24;
}

std::string addr_hex(uint32_t a) { return sim::debug::hex_number(a); }

std::string debug_fixture(const std::string& name) {
    return std::string(SIM_DEBUG_FIXTURE_DIR) + "/" + name + ".elf";
}

// An emulator with a handler attached, and the notes the handler made.
// The cycles these cases count are instructions: one cycle each.
sim::core::Options one_cycle() {
    sim::core::Options o;
    o.timing.model = sim::core::Timing::One;
    return o;
}

struct Target {
    explicit Target(const std::string& path, sim::debug::StopBound bound = {})
        : image(load(path)),
          emu(image, one_cycle()),
          handler(
              emu, 3e6, [this](const std::string& l) { notes += l + "\n"; }, {}, std::move(bound)) {}

    // The console text that came before the reply, and the reply.
    std::pair<std::string, std::string> say(const std::string& packet) {
        const auto out = handler.handle(packet);
        std::string text;
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            const auto bytes = sim::debug::from_hex(out[i].substr(1));
            if (out[i][0] == 'O' && bytes) text.append(bytes->begin(), bytes->end());
        }
        return {text, out.empty() ? "<none>" : out.back()};
    }
    uint32_t word(uint32_t addr) { return le32(ask("m" + addr_hex(addr) + ",4")); }

    // The reply to one packet (the last payload), "<none>" when there is none.
    std::string ask(const std::string& packet) {
        const auto out = handler.handle(packet);
        return out.empty() ? "<none>" : out.back();
    }
    // The console text of a monitor command.
    std::string monitor(const std::string& cmd) {
        const auto out = handler.handle("qRcmd," + hex_text(cmd));
        std::string text;
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            EXPECT_EQ(out[i][0], 'O');
            const auto bytes = sim::debug::from_hex(out[i].substr(1));
            if (bytes) text.append(bytes->begin(), bytes->end());
        }
        EXPECT_EQ(out.empty() ? "" : out.back(), "OK");
        return text;
    }
    uint32_t pc() { return le32(ask("pf")); }
    uint32_t symbol(const std::string& name) const { return image.symbol(name)->address(); }
    // A function whose (mangled) name holds `part`.
    uint32_t function_like(const std::string& part) const {
        for (const auto& [name, sym] : image.symbols()) {
            if (sym.is_function() && name.find(part) != std::string::npos) return sym.address();
        }
        ADD_FAILURE() << "no function like " << part;
        return 0;
    }

    sim::core::Image image;
    sim::core::Emulator emu;
    std::string notes;
    PacketHandler handler;
};

TEST(Packets, AtAttachTheCoreIsHaltedAtTheResetVector) {
    Target t(firmware("fxstrip"));
    EXPECT_EQ(t.ask("?"), "T05");
    // SP from word 0 of the vector table, PC from word 1 (Thumb bit cleared).
    const uint32_t sp0 = le32(t.ask("m0,4"));
    const uint32_t reset = le32(t.ask("m4,4"));
    EXPECT_EQ(sp0, 0x20010000u);
    EXPECT_EQ(reset & 1u, 1u);
    EXPECT_EQ(t.pc(), reset & ~1u);
    EXPECT_EQ(t.pc(), t.symbol("Reset_Handler"));
    EXPECT_EQ(le32(t.ask("pd")), sp0);
    EXPECT_EQ(t.emu.cycles(), 0u);
}

TEST(Packets, RegistersReadWholeAndOneByOneAgree) {
    Target t(firmware("fxstrip"));
    const std::string all = t.ask("g");
    // r0..r15 first, 8 hex digits each; PC is number 15.
    ASSERT_GE(all.size(), 16u * 8);
    EXPECT_EQ(le32(all.substr(15 * 8)), t.pc());
    EXPECT_EQ(t.ask("P0=78563412"), "OK");
    EXPECT_EQ(t.ask("p0"), "78563412");
    EXPECT_EQ(t.ask("g").substr(0, 8), "78563412");
    // A whole write sets every register it covers.
    std::string g = t.ask("g");
    g.replace(8, 8, "efbeadde");
    EXPECT_EQ(t.ask("G" + g), "OK");
    EXPECT_EQ(t.ask("p1"), "efbeadde");
}

TEST(Packets, MalformedPacketsAreRefused) {
    Target t(firmware("fxstrip"));
    const struct {
        const char* packet;
        const char* reply;
    } cases[] = {
        {"m", "E01"},                 // no range
        {"m20000000", "E01"},         // no length
        {"mzz,4", "E01"},             // not hex
        {"m100000000,4", "E01"},      // past 32 bits
        {"M20000000,4:0011", "E01"},  // fewer bytes than said
        {"M20000000,2:00zz", "E01"},  // not hex
        {"M20000000,2", "E01"},       // no data
        {"p999", "E01"},              // no such register
        {"P0=12", "E01"},             // too short for the register
        {"P0", "E01"},                // no value
        {"Z0", "E01"},                // no address
        {"Z2,20000000,0", "E01"},     // watch of no bytes
        {"Z9,20000000,4", ""},        // a kind this stub has not: empty, as the protocol asks
        {"vCont;x", "E01"},
        {"vCont", ""},
        {"qXfer:features:read:target.xml:zz", "E01"},
    };
    for (const auto& c : cases) EXPECT_EQ(t.ask(c.packet), c.reply) << c.packet;
    // None of them ran the core.
    EXPECT_EQ(t.emu.cycles(), 0u);
}

TEST(Packets, MemoryWritesReachRamAndNeverFlash) {
    Target t(firmware("fxstrip"));
    EXPECT_EQ(t.ask("M20000100,4:01020304"), "OK");
    EXPECT_EQ(t.ask("m20000100,4"), "01020304");
    // Binary form, with an escaped '}' (0x7d sent as '}' 0x5d).
    EXPECT_EQ(t.ask(std::string("X20000104,2:}") + char(0x5d) + "A"), "OK");
    EXPECT_EQ(t.ask("m20000104,2"), "7d41");
    const std::string word0 = t.ask("m0,4");
    EXPECT_EQ(t.ask("M0,4:00000000"), "E01");
    EXPECT_EQ(t.ask("m0,4"), word0);
}

TEST(Packets, ReadsStopAtTheEndOfWhatIsMapped) {
    Target t(firmware("fxstrip"));
    // RAM ends at 0x20010000: a read across the end gives what is there.
    EXPECT_EQ(t.ask("m2000fffe,4").size(), 4u);
    EXPECT_EQ(t.ask("m30000000,4"), "E01");
}

TEST(Packets, StepRunsOneInstruction) {
    Target t(fixture("count"));
    const uint32_t start = t.pc();
    EXPECT_EQ(t.ask("s"), "T05");
    EXPECT_EQ(t.emu.cycles(), 1u);
    // ldr r0, =... is a 16-bit literal load.
    EXPECT_EQ(t.pc(), start + 2);
    EXPECT_EQ(t.ask("vCont;s:1"), "T05");
    EXPECT_EQ(t.emu.cycles(), 2u);
    EXPECT_EQ(t.ask("?"), "T05");
}

TEST(Packets, BreakpointStopsBeforeItsInstruction) {
    Target t(fixture("count"));
    const uint32_t start = t.pc();
    // The store after the counting loop: the 19th instruction, so 18 have run.
    const uint32_t store = start + 5 * 2 + 2 * 4 + 2 + 2 * 2;
    EXPECT_EQ(t.ask("Z1," + addr_hex(store) + ",2"), "OK");
    EXPECT_EQ(t.ask("c"), "T05hwbreak:;");
    EXPECT_EQ(t.pc(), store);
    EXPECT_EQ(t.emu.cycles(), 18u);
    EXPECT_EQ(t.ask("z1," + addr_hex(store) + ",2"), "OK");
    EXPECT_EQ(t.ask("Z0," + addr_hex(store + 2) + ",2"), "OK");
    EXPECT_EQ(t.ask("vCont;c"), "T05swbreak:;");
    EXPECT_EQ(t.pc(), store + 2);
    EXPECT_EQ(t.emu.cycles(), 19u);
}

TEST(Packets, WriteWatchOnThePortStopsBeforeTheStore) {
    Target t(fixture("count"));
    EXPECT_EQ(t.ask("Z2,40004c22,2"), "OK");
    EXPECT_EQ(t.ask("c"), "T05watch:40004c22;");
    // The store has not happened: the port output still reads 0.
    EXPECT_EQ(t.ask("m40004c22,2"), "0000");
    EXPECT_EQ(t.emu.cycles(), 18u);
}

TEST(Packets, MonitorCommandsAnswerOnTheConsole) {
    Target t(fixture("count"));
    EXPECT_EQ(t.monitor("cycles"), "cycle 0, 0.000 ms at 3 MHz\n");
    t.ask("s");
    EXPECT_EQ(t.monitor("cycles"), "cycle 1, 0.000 ms at 3 MHz\n");
    EXPECT_NE(t.monitor("help").find("  reset "), std::string::npos);
    EXPECT_EQ(t.monitor("fault"), "fault: none\n");
    EXPECT_EQ(t.monitor("frames").substr(0, 11), "latches: 0\n");
    EXPECT_EQ(t.monitor("bogus"), "unknown monitor command 'bogus' (monitor help lists them)\n");
    EXPECT_EQ(t.ask("qRcmd,zz"), "E01");
}

TEST(Packets, MonitorFramesNumbersTheNewestFrameAsTheFrameLogDoes) {
    // Frames count from 1: after fxstrip's two set-up frames the newest is frame 2.
    Target t(firmware("fxstrip"));
    sim::core::Until u;
    u.latches = 2;
    t.emu.run(u);
    ASSERT_EQ(t.emu.board().link.latch_count(), 2u);
    const std::string text = t.monitor("frames");
    const std::string head = "latches: 2\nnewest frame: 2 at cycle " +
                             std::to_string(t.emu.board().link.latches().back().time) + "\n";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
}

TEST(Packets, QueriesOfAOneThreadTarget) {
    Target t(firmware("fxstrip"));
    EXPECT_NE(t.ask("qSupported:multiprocess+;swbreak+").find("PacketSize=4000;"), std::string::npos);
    EXPECT_EQ(t.ask("vCont?"), "vCont;c;C;s;S");
    EXPECT_EQ(t.ask("qC"), "QC1");
    EXPECT_EQ(t.ask("qfThreadInfo"), "m1");
    EXPECT_EQ(t.ask("qsThreadInfo"), "l");
    EXPECT_EQ(t.ask("Hg0"), "OK");
    EXPECT_EQ(t.ask("qAttached"), "1");
    const std::string part = t.ask("qXfer:features:read:target.xml:0,20");
    EXPECT_EQ(part.substr(0, 6), "m<?xml");
    EXPECT_EQ(t.ask("qXfer:memory-map:read::0,fffff").substr(0, 1), "l");
    EXPECT_FALSE(t.handler.no_ack());
    EXPECT_EQ(t.ask("QStartNoAckMode"), "OK");
    EXPECT_TRUE(t.handler.no_ack());
    EXPECT_EQ(t.notes, "");
}

TEST(Packets, UnknownPacketsGetTheEmptyReplyAndANote) {
    Target t(firmware("fxstrip"));
    EXPECT_EQ(t.ask("qFooBar"), "");
    EXPECT_EQ(t.notes, "unknown packet 'qFooBar' (empty reply)\n");
    t.notes.clear();
    EXPECT_EQ(t.ask("vMustReplyEmpty"), "");
    EXPECT_EQ(t.notes, "");
}

TEST(Packets, DetachAndKillEndTheSession) {
    {
        Target t(firmware("fxstrip"));
        EXPECT_FALSE(t.handler.ended());
        EXPECT_EQ(t.ask("D"), "OK");
        EXPECT_EQ(t.handler.ended(), SessionEnd::Detached);
    }
    {
        Target t(firmware("fxstrip"));
        EXPECT_EQ(t.ask("k"), "<none>");  // k has no reply
        EXPECT_EQ(t.handler.ended(), SessionEnd::Killed);
    }
    {
        Target t(firmware("fxstrip"));
        EXPECT_EQ(t.ask("vKill;1"), "OK");
        EXPECT_EQ(t.handler.ended(), SessionEnd::Killed);
    }
}

// --- the instruction the core resumes at ----------------------------------------
// count.S: the first store to port 3's output is the 19th instruction
// (offset 24, cycle 18), the busy wait's pass starts at offset 36 (its
// first pass at cycle 23, then every 4 cycles), the second store is at
// offset 46 (cycle 1028), the idle loop `b .` at offset 50 (cycle 1030).
constexpr uint32_t kFirstStore = 24, kPass = 36, kSecondStore = 46, kIdle = 50;

TEST(ResumeAddress, AWatchSeesTheAccessOfTheInstructionResumedAt) {
    Target t(fixture("count"));
    const uint32_t store = t.pc() + kFirstStore;
    ASSERT_EQ(t.ask("Z1," + addr_hex(store) + ",2"), "OK");
    ASSERT_EQ(t.ask("c"), "T05hwbreak:;");
    ASSERT_EQ(t.ask("z1," + addr_hex(store) + ",2"), "OK");
    ASSERT_EQ(t.ask("Z2,40004c22,2"), "OK");
    // Resumed at the store itself: its write is a hit at once.
    EXPECT_EQ(t.ask("c"), "T05watch:40004c22;");
    EXPECT_EQ(t.pc(), store);
    EXPECT_EQ(t.emu.cycles(), 18u);
}

TEST(ResumeAddress, AContinueFromAWatchStopMakesThatAccessAndWatchesOn) {
    Target t(fixture("count"));
    const uint32_t start = t.pc();
    ASSERT_EQ(t.ask("Z2,40004c22,2"), "OK");
    ASSERT_EQ(t.ask("c"), "T05watch:40004c22;");
    EXPECT_EQ(t.pc(), start + kFirstStore);
    // Straight from the watch stop: the store is made, the next one hits.
    EXPECT_EQ(t.ask("c"), "T05watch:40004c22;");
    EXPECT_EQ(t.pc(), start + kSecondStore);
    EXPECT_EQ(t.emu.cycles(), 1028u);
}

TEST(ResumeAddress, TwoLoadsInARowAreTwoHits) {
    // As gdb does it after a hit: the watch out, one step, the watch in, on.
    Target t(debug_fixture("stores"));
    const uint32_t pair = t.symbol("pair"), loads = t.symbol("load_twice");
    ASSERT_EQ(t.ask("Z3," + addr_hex(pair) + ",4"), "OK");
    EXPECT_EQ(t.ask("c"), "T05rwatch:" + addr_hex(pair) + ";");
    EXPECT_EQ(t.pc(), loads);
    ASSERT_EQ(t.ask("z3," + addr_hex(pair) + ",4"), "OK");
    ASSERT_EQ(t.ask("s"), "T05");
    ASSERT_EQ(t.ask("Z3," + addr_hex(pair) + ",4"), "OK");
    EXPECT_EQ(t.ask("c"), "T05rwatch:" + addr_hex(pair + 2) + ";");
    EXPECT_EQ(t.pc(), loads + 2);
}

TEST(ResumeAddress, AStepOverAWatchedPushIsAWatchHitThatWroteNothing) {
    Target t(debug_fixture("stores"));
    const uint32_t push = t.symbol("store_three");
    ASSERT_EQ(t.ask("Z1," + addr_hex(push) + ",2"), "OK");
    ASSERT_EQ(t.ask("c"), "T05hwbreak:;");
    ASSERT_EQ(t.ask("z1," + addr_hex(push) + ",2"), "OK");
    const uint32_t sp = le32(t.ask("pd"));
    const std::string slots = t.ask("m" + addr_hex(sp - 12) + ",c");
    // The middle one of the three slots.
    ASSERT_EQ(t.ask("Z2," + addr_hex(sp - 8) + ",4"), "OK");
    EXPECT_EQ(t.ask("s"), "T05watch:" + addr_hex(sp - 8) + ";");
    EXPECT_EQ(t.pc(), push);
    EXPECT_EQ(le32(t.ask("pd")), sp);
    EXPECT_EQ(t.ask("m" + addr_hex(sp - 12) + ",c"), slots);
}

TEST(ResumeAddress, AHaltedTwoWordStoreLeavesBothWordsAsBefore) {
    for (const uint32_t watched : {0u, 4u}) {
        Target t(debug_fixture("stores"));
        const uint32_t pair = t.symbol("pair");
        ASSERT_EQ(t.ask("Z2," + addr_hex(pair + watched) + ",4"), "OK");
        EXPECT_EQ(t.ask("c"), "T05watch:" + addr_hex(pair + watched) + ";") << watched;
        EXPECT_EQ(t.pc(), t.symbol("store_pair"));
        EXPECT_EQ(t.ask("m" + addr_hex(pair) + ",8"), "0000000000000000") << "watching word " << watched / 4;
        // Stepped with the watch out, the store writes both.
        ASSERT_EQ(t.ask("z2," + addr_hex(pair + watched) + ",4"), "OK");
        ASSERT_EQ(t.ask("s"), "T05");
        EXPECT_EQ(t.ask("m" + addr_hex(pair) + ",8"), "1111111122222222");
    }
}

TEST(ResumeAddress, ABreakpointAtTheResumeAddressHitsAtOnce) {
    Target t(fixture("count"));
    const uint32_t start = t.pc();
    ASSERT_EQ(t.ask("Z0," + addr_hex(start) + ",2"), "OK");
    EXPECT_EQ(t.ask("c"), "T05swbreak:;");
    EXPECT_EQ(t.pc(), start);
    EXPECT_EQ(t.emu.cycles(), 0u);
    // Continued with it still inserted, it hits again at once: the stub
    // never skips a breakpoint at the resume address (gdb removes its own
    // and steps over them before a plain continue).
    EXPECT_EQ(t.ask("c"), "T05swbreak:;");
    EXPECT_EQ(t.pc(), start);
    EXPECT_EQ(t.emu.cycles(), 0u);
    EXPECT_EQ(t.ask("c" + addr_hex(start)), "T05swbreak:;");
    EXPECT_EQ(t.emu.cycles(), 0u);
    // Removed, it is stepped over as gdb does, and the run goes on to the next one.
    ASSERT_EQ(t.ask("z0," + addr_hex(start) + ",2"), "OK");
    ASSERT_EQ(t.ask("s"), "T05");
    ASSERT_EQ(t.ask("Z0," + addr_hex(start) + ",2"), "OK");
    ASSERT_EQ(t.ask("Z1," + addr_hex(start + kFirstStore) + ",2"), "OK");
    EXPECT_EQ(t.ask("c"), "T05hwbreak:;");
    EXPECT_EQ(t.emu.cycles(), 18u);
}

TEST(ResumeAddress, AJumpOntoABreakpointStopsThereAtOnce) {
    Target t(fixture("count"));
    const uint32_t store = t.pc() + kFirstStore;
    ASSERT_EQ(t.ask("Z0," + addr_hex(store) + ",2"), "OK");
    EXPECT_EQ(t.ask("c" + addr_hex(store)), "T05swbreak:;");
    EXPECT_EQ(t.pc(), store);
    EXPECT_EQ(t.emu.cycles(), 0u);
}

TEST(ResumeAddress, ResetThenContinueStopsAtABreakpointOnTheResetHandler) {
    Target t(fixture("count"));
    const uint32_t start = t.pc();
    ASSERT_EQ(t.ask("Z0," + addr_hex(start) + ",2"), "OK");
    ASSERT_EQ(t.ask("Z1," + addr_hex(start + kSecondStore) + ",2"), "OK");
    ASSERT_EQ(t.ask("c"), "T05swbreak:;");
    ASSERT_EQ(t.ask("z0," + addr_hex(start) + ",2"), "OK");  // stepped over, as gdb does
    ASSERT_EQ(t.ask("s"), "T05");
    ASSERT_EQ(t.ask("Z0," + addr_hex(start) + ",2"), "OK");
    ASSERT_EQ(t.ask("c"), "T05hwbreak:;");
    EXPECT_EQ(t.monitor("reset").substr(0, 15), "core reset: pc ");
    EXPECT_EQ(t.pc(), start);
    const uint64_t at_reset = t.emu.cycles();
    EXPECT_EQ(t.ask("c"), "T05swbreak:;");
    EXPECT_EQ(t.pc(), start);
    EXPECT_EQ(t.emu.cycles(), at_reset);
}

// --- a reset is a system reset ---------------------------------------------------

TEST(SystemReset, PortsAndInterruptStateAsAtPowerUp) {
    Target t(firmware("fxstrip"));
    // Past the set-up of the pins and of the button's interrupt.
    const uint32_t control = t.function_like("SendControlData");
    ASSERT_EQ(t.ask("Z0," + addr_hex(control) + ",2"), "OK");
    ASSERT_EQ(t.ask("c"), "T05swbreak:;");
    ASSERT_EQ(t.ask("z0," + addr_hex(control) + ",2"), "OK");
    const std::string zeros(2 * 0x140, '0');
    ASSERT_NE(t.ask("m40004c00,140"), zeros);  // the link's pins are outputs now
    t.monitor("reset");
    EXPECT_EQ(t.ask("m40004c00,140"), zeros);
    // A press right after the reset waits for the firmware's own enables:
    // nothing is taken before SystemInit.
    const uint64_t taken = t.emu.interrupts_taken();
    t.monitor("press");
    const uint32_t init = t.function_like("SystemInit");
    ASSERT_EQ(t.ask("Z0," + addr_hex(init) + ",2"), "OK");
    EXPECT_EQ(t.ask("c"), "T05swbreak:;");
    EXPECT_EQ(t.pc(), init);
    EXPECT_EQ(t.emu.interrupts_taken(), taken);
    EXPECT_TRUE(t.emu.board().rom.flag_pending());
    EXPECT_NE(t.monitor("help").find("system reset"), std::string::npos);
}

// --- idle loops under a debugger ---------------------------------------------------

TEST(Idle, ABreakpointInABusyWaitHitsEveryPass) {
    Target t(fixture("count"));
    const uint32_t pass = t.pc() + kPass;
    ASSERT_EQ(t.ask("Z1," + addr_hex(pass) + ",2"), "OK");
    for (uint64_t k = 0; k < 6; ++k) {
        if (k > 0) {  // continued as gdb does: its own breakpoint removed and stepped over
            ASSERT_EQ(t.ask("z1," + addr_hex(pass) + ",2"), "OK");
            ASSERT_EQ(t.ask("s"), "T05");
            ASSERT_EQ(t.ask("Z1," + addr_hex(pass) + ",2"), "OK");
        }
        EXPECT_EQ(t.ask("c"), "T05hwbreak:;");
        EXPECT_EQ(t.emu.cycles(), 23 + 4 * k);
    }
    ASSERT_EQ(t.ask("z1," + addr_hex(pass) + ",2"), "OK");
    for (uint64_t k = 1; k <= 8; ++k) {
        ASSERT_EQ(t.ask("s"), "T05");
        EXPECT_EQ(t.emu.cycles(), 43 + k) << "step " << k;
    }
    EXPECT_EQ(t.emu.cycles_skipped(), 0u);
}

TEST(Idle, AStepOnAnIdleLoopIsOneCycle) {
    Target t(fixture("count"));
    const uint32_t idle = t.pc() + kIdle;
    ASSERT_EQ(t.ask("Z1," + addr_hex(idle) + ",2"), "OK");
    ASSERT_EQ(t.ask("c"), "T05hwbreak:;");
    EXPECT_EQ(t.emu.cycles(), 1030u);  // the store at 1028, its branch at 1029
    ASSERT_EQ(t.ask("z1," + addr_hex(idle) + ",2"), "OK");
    for (uint64_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(t.ask("s"), "T05");
        EXPECT_EQ(t.emu.cycles(), 1030 + k);
        EXPECT_EQ(t.pc(), idle);
    }
    EXPECT_EQ(t.emu.cycles_skipped(), 0u);
}

// --- the run's stop option while attached ------------------------------------------

TEST(StopOption, AContinueStopsAtTheRunsStopOption) {
    sim::debug::StopBound bound;
    bound.cycle = 500;
    bound.option = "--until-cycle 500";
    Target t(fixture("count"), bound);
    const auto [text, reply] = t.say("c");
    EXPECT_EQ(reply, "T05");
    // At the first block boundary from the cycle on, as a run without a debugger stops.
    const uint64_t at = t.emu.cycles();
    EXPECT_GE(at, 500u);
    EXPECT_LT(at, 510u);
    EXPECT_EQ(text, "stopped by cycle limit (--until-cycle 500) at cycle " + std::to_string(at) +
                        "; the run ends there after a detach\n");
    EXPECT_EQ(t.ask("?"), "T05");
    // Once reached, a continue stops at once again; a step still steps.
    EXPECT_EQ(t.say("c").second, "T05");
    EXPECT_EQ(t.emu.cycles(), at);
    EXPECT_EQ(t.ask("s"), "T05");
    EXPECT_EQ(t.emu.cycles(), at + 1);
}

TEST(StopOption, AFrameCountStopsAtItsFrameOrGivesUpInSilence) {
    {
        sim::debug::StopBound bound;
        bound.latches = 1;
        bound.silence = 60 * 3'000'000ull;
        bound.option = "--until-frames 1";
        Target t(firmware("fxstrip"), bound);
        const auto [text, reply] = t.say("c");
        EXPECT_EQ(reply, "T05");
        EXPECT_EQ(t.emu.latches(), 1u);
        EXPECT_EQ(text.substr(0, 42), "stopped by frame count (--until-frames 1) ");
    }
    {
        // Without a press the image sends its two control frames only.
        sim::debug::StopBound bound;
        bound.latches = 10;
        bound.silence = 1'000'000;
        bound.option = "--until-frames 10";
        Target t(firmware("fxstrip"), bound);
        const auto [text, reply] = t.say("c");
        EXPECT_EQ(reply, "T05");
        EXPECT_EQ(t.emu.latches(), 2u);
        EXPECT_GE(t.emu.cycles(), 1'000'000u);
        EXPECT_LT(t.emu.cycles(), 2'000'010u);  // a block boundary past the second window
        EXPECT_EQ(text.substr(0, 50), "stopped by no frame for too long (--until-frames 1");
    }
}

// --- registers as the debugger reads them -----------------------------------------

TEST(Registers, TheCycleCounterReadsTheCurrentCycle) {
    Target t(fixture("count"));
    for (int i = 0; i < 102; ++i) ASSERT_EQ(t.ask("s"), "T05");
    ASSERT_EQ(t.emu.cycles(), 102u);
    EXPECT_EQ(t.word(0xE0001004u), 102u);
}

TEST(Registers, XpsrAtResetHoldsTheThumbBit) {
    Target t(firmware("fxstrip"));
    const uint32_t xpsr = le32(t.ask("p10"));
    EXPECT_EQ(xpsr & (1u << 24), 1u << 24);  // EPSR.T from bit 0 of the reset vector
    EXPECT_EQ(xpsr & 0x1FFu, 0u);            // thread mode: no exception number
}

TEST(Registers, AWholeWriteRejectedHalfWayWritesNothing) {
    Target t(firmware("fxstrip"));
    const std::string r0 = t.ask("p0");
    std::string g = t.ask("g");
    g.replace(0, 8, "01020304");
    g.replace(8 * 5, 8, "zzzzzzzz");
    EXPECT_EQ(t.ask("G" + g), "E01");
    EXPECT_EQ(t.ask("p0"), r0);
}

TEST(Packets, ALoneTrailingEscapeIsMalformed) {
    Target t(firmware("fxstrip"));
    const std::string before = t.ask("m20000100,2");
    EXPECT_EQ(t.ask("X20000100,2:A}"), "E01");
    EXPECT_EQ(t.ask("X20000100,1:}"), "E01");
    EXPECT_EQ(t.ask("m20000100,2"), before);
}

// --- the exception frame -----------------------------------------------------------

// irq.S: the main loop holds 0x11111111..0x44444444 in r0-r3 and 0x55555555
// in r12, makes no call, and runs with SP 8-aligned (or 4 mod 8, realigned).
class ExceptionEntry : public ::testing::TestWithParam<const char*> {};

TEST_P(ExceptionEntry, TheFrameHoldsWhatTheArchitectureStacks) {
    const bool realigned = std::string(GetParam()) == "irq_realigned";
    Target t(fixture(GetParam()));
    const uint32_t loop = t.symbol("main_loop"), bad = t.symbol("bad"),
                   handler = t.symbol("PORT1_IRQHandler");
    ASSERT_EQ(t.ask("Z1," + addr_hex(loop) + ",2"), "OK");
    ASSERT_EQ(t.ask("c"), "T05hwbreak:;");
    ASSERT_EQ(t.ask("z1," + addr_hex(loop) + ",2"), "OK");
    const uint32_t sp = le32(t.ask("pd")), lr = le32(t.ask("pe"));
    t.monitor("press");
    ASSERT_EQ(t.ask("Z1," + addr_hex(handler) + ",2"), "OK");
    ASSERT_EQ(t.ask("c"), "T05hwbreak:;");
    const uint32_t frame = le32(t.ask("pd"));
    EXPECT_EQ(frame, sp - 32 - (realigned ? 4 : 0));
    const uint32_t expected[6] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u, 0x55555555u, lr};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(t.word(frame + 4 * i), expected[i]) << "stacked word " << i;
    const uint32_t ret = t.word(frame + 24), xpsr = t.word(frame + 28);
    EXPECT_EQ(ret & 1u, 0u) << "return address " << std::hex << ret;
    EXPECT_GE(ret, loop);
    EXPECT_LT(ret, bad);
    EXPECT_EQ(xpsr & (1u << 24), 1u << 24);            // Thumb
    EXPECT_EQ(xpsr & 0x1FFu, 0u);                      // interrupted in thread mode
    EXPECT_EQ((xpsr >> 9) & 1u, realigned ? 1u : 0u);  // the realignment
    // In the handler: EXC_RETURN to thread mode on the main stack, and the
    // exception number (the handler's vector table entry, 51) in IPSR.
    EXPECT_EQ(le32(t.ask("pe")), 0xFFFFFFF9u);
    EXPECT_EQ(le32(t.ask("p10")) & 0x1FFu, 51u);
    // The handler returns to the stacked address.
    ASSERT_EQ(t.ask("z1," + addr_hex(handler) + ",2"), "OK");
    ASSERT_EQ(t.ask("Z1," + addr_hex(ret) + ",2"), "OK");
    EXPECT_EQ(t.ask("c"), "T05hwbreak:;");
    EXPECT_EQ(t.pc(), ret);
    EXPECT_EQ(le32(t.ask("pd")), sp);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExceptionEntry, ::testing::Values("irq_aligned", "irq_realigned"));

// --- after a fault -------------------------------------------------------------------

TEST(Fault, TheStopSaysTheCoreStaysStoppedUntilAReset) {
    Target t(fixture("fault_2"));
    const auto [text, reply] = t.say("c");
    EXPECT_EQ(reply, "T0b");
    EXPECT_NE(text.find("the core faulted: access to unmapped memory"), std::string::npos) << text;
    EXPECT_NE(text.find("until `monitor reset`"), std::string::npos) << text;
    const uint32_t at = t.pc();
    EXPECT_EQ(t.say("c").second, "T0b");
    EXPECT_EQ(t.pc(), at);
    EXPECT_NE(t.monitor("fault").find("until `monitor reset`"), std::string::npos);
    t.monitor("reset");
    EXPECT_EQ(t.monitor("fault"), "fault: none\n");
    EXPECT_EQ(t.say("c").second, "T0b");  // and runs into it again
}

// --- LLDB's queries ------------------------------------------------------------------

TEST(Lldb, HostInfoSaysWatchesStopBeforeTheAccess) {
    Target t(firmware("fxstrip"));
    const std::string info = t.ask("qHostInfo");
    EXPECT_NE(info.find("watchpoint_exceptions_received:before;"), std::string::npos) << info;
    EXPECT_NE(info.find("endian:little;"), std::string::npos) << info;
    EXPECT_NE(info.find("ptrsize:4;"), std::string::npos) << info;
    const std::string num = t.ask("qWatchpointSupportInfo:");
    ASSERT_EQ(num.substr(0, 4), "num:");
    const int n = std::stoi(num.substr(4));
    EXPECT_GT(n, 0);
    // As many as it says, and not one more.
    for (int i = 0; i < n; ++i) EXPECT_EQ(t.ask("Z2," + addr_hex(0x20000000u + 4 * i) + ",4"), "OK");
    EXPECT_EQ(t.ask("Z2," + addr_hex(0x20000000u + 4 * n) + ",4"), "E01");
    EXPECT_EQ(t.notes, "");
}

TEST(Lldb, MemoryRegionsAsTheMemoryMapGivesThem) {
    Target t(firmware("fxstrip"));
    const struct {
        const char* addr;
        const char* reply;
    } cases[] = {
        {"0", "start:0;size:40000;permissions:rx;"},
        {"1234", "start:0;size:40000;permissions:rx;"},
        {"20000100", "start:20000000;size:10000;permissions:rwx;"},
        {"40004c22", "start:40004000;size:1000;permissions:rw;"},
        {"e0001004", "start:e0000000;size:100000;permissions:rw;"},
        // Outside every area: the gap up to the next one, no permissions.
        {"30000000", "start:30000000;size:10004000;"},
        {"f0000000", "start:f0000000;size:10000000;"},
        {"zz", "E01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.ask(std::string("qMemoryRegionInfo:") + c.addr), c.reply) << c.addr;
}

TEST(Lldb, APeripheralBlockReadsWholeAndBinary) {
    Target t(firmware("fxstrip"));
    // 512 bytes from the port block's start: past its last register, in the
    // peripheral range the map declares.
    const std::string hex = t.ask("m40004c00,200");
    EXPECT_EQ(hex.size(), 2u * 0x200);
    ASSERT_EQ(t.ask("M20000100,4:00237d2a"), "OK");
    EXPECT_EQ(t.ask("x20000100,4"), std::string("\x00\x23\x7d\x2a", 4));
    EXPECT_EQ(t.ask("x0,0"), "OK");  // the probe for binary reads
    EXPECT_EQ(t.ask("x30000000,4"), "E01");
}

}  // namespace
