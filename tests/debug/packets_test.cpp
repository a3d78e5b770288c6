// The packet handler in process, packet by packet, against the remote
// protocol's rules: what each packet answers, what it changes in the core,
// and the malformed forms it refuses. No socket: the replies come back as
// payloads (framing is the byte layer's, tested in rsp_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/debug/packets.h"
#include "sim/debug/rsp.h"

namespace {

using sim::debug::PacketHandler;
using sim::debug::SessionEnd;

sim::Image load(const std::string& path) { return sim::Image::load_file(path); }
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

// An emulator with a handler attached, and the notes the handler made.
struct Target {
    explicit Target(const std::string& path, sim::Options opts = {})
        : image(load(path)), emu(image, opts), handler(emu, 3e6, [this](const std::string& l) { notes += l + "\n"; }) {}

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

    sim::Image image;
    sim::Emulator emu;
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
        {"m", "E01"},              // no range
        {"m20000000", "E01"},      // no length
        {"mzz,4", "E01"},          // not hex
        {"m100000000,4", "E01"},   // past 32 bits
        {"M20000000,4:0011", "E01"},  // fewer bytes than said
        {"M20000000,2:00zz", "E01"},  // not hex
        {"M20000000,2", "E01"},    // no data
        {"p999", "E01"},           // no such register
        {"P0=12", "E01"},          // too short for the register
        {"P0", "E01"},             // no value
        {"Z0", "E01"},             // no address
        {"Z2,20000000,0", "E01"},  // watch of no bytes
        {"Z9,20000000,4", ""},     // a kind this stub has not: empty, as the protocol asks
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

}  // namespace
