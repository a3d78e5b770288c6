// The protocol's byte layer: packets, acknowledgements and interrupts out of
// a byte stream split anywhere, checksums, the size limit, and the encoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/debug/rsp.h"
#include "sim/debug/target.h"

namespace {

using sim::debug::RspDecoder;
using sim::debug::RspEvent;
using K = RspEvent::Kind;

// Table-driven checks of the byte layer, plus direct checks of the encoding helpers, the document
// slicer and the register table. Each DecodeCase pairs raw input bytes with the events they must
// yield, in order. The Decode suite passes both through decode(), which feeds a fresh RspDecoder
// in chunks and reduces its events to comparable pairs. The remaining tests call free functions
// and share no state.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<K, std::string>> events;
};
// gtest finds this overload by argument-dependent lookup, so a failure shows the case name instead
// of a dump of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// The default limit of 64 is what the AtTheLimit (64 bytes) and Oversized (65 bytes) cases are
// built around, so change them together. A chunk of 0 would never advance the loop.
std::vector<std::pair<K, std::string>> decode(const std::string& bytes, size_t chunk, size_t max = 64) {
    RspDecoder d(max);
    std::vector<RspEvent> out;
    // One decoder and one output vector serve all chunks, so a packet cut between two feeds must
    // be completed from state the decoder keeps.
    for (size_t at = 0; at < bytes.size(); at += chunk)
        d.feed(std::string_view(bytes).substr(at, chunk), out);
    std::vector<std::pair<K, std::string>> got;
    for (auto& e : out) got.emplace_back(e.kind, e.data);
    return got;
}

TEST_P(Decode, WholeAndSplitAtEveryByte) {
    const DecodeCase& c = GetParam();
    // The chunk exceeds the input, so everything arrives in one feed; the + 1 also keeps it
    // nonzero for an empty input.
    EXPECT_EQ(decode(c.bytes, c.bytes.size() + 1), c.events);
    EXPECT_EQ(decode(c.bytes, 1), c.events);
}

// Checksums are the byte sums modulo 256 worked out by hand:
// "g" = 0x67; "m0,4" = 6d+30+2c+34 = 0xfd; "qC" = 71+43 = 0xb4.
const DecodeCase kDecodeCases[] = {
    {"Packet", "$g#67", {{K::Packet, "g"}}},
    {"UpperCaseChecksum", "$m0,4#FD", {{K::Packet, "m0,4"}}},
    {"EmptyPacket", "$#00", {{K::Packet, ""}}},
    {"BadChecksum", "$g#68", {{K::BadChecksum, "g"}}},
    {"ChecksumNotHex", "$g#6z", {{K::BadChecksum, "g"}}},
    {"AckNakInterrupt", "+-\x03", {{K::Ack, ""}, {K::Nak, ""}, {K::Interrupt, ""}}},
    {"InterruptBetweenPackets", "$g#67\x03$qC#b4", {{K::Packet, "g"}, {K::Interrupt, ""}, {K::Packet, "qC"}}},
    {"NoiseIgnored", "xyz$g#67", {{K::Packet, "g"}}},
    {"StartInsidePacketRestarts", "$m0$g#67", {{K::Packet, "g"}}},
    {"InterruptByteInsidePacketIsData", std::string("$\x03#03"), {{K::Packet, "\x03"}}},
    {"Oversized", "$" + std::string(65, 'a') + "#00$g#67", {{K::Oversized, ""}, {K::Packet, "g"}}},
    {"AtTheLimit", "$" + std::string(64, 'a') + "#40", {{K::Packet, std::string(64, 'a')}}},
};
// gtest accepts only letters, digits and underscores in these names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, Decode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Encode, FramesWithChecksumAndEscapes) {
    EXPECT_EQ(sim::debug::frame_packet("OK"), "$OK#9a");
    EXPECT_EQ(sim::debug::frame_packet(""), "$#00");
    // '#' is sent as '}' then '#' ^ 0x20 = 0x03; the checksum covers what is sent.
    EXPECT_EQ(sim::debug::frame_packet("a#"), "$a}\x03#e1");
    // Undoing the escape is the same XOR: 0x03 ^ 0x20 = '#', and ']' (0x5d) ^ 0x20 = 0x7d, a
    // literal '}'.
    EXPECT_EQ(sim::debug::unescape_binary("a}\x03}]"), "a#}");
}

TEST(Encode, HexBothWays) {
    // The explicit length is needed because the first byte is NUL, which would otherwise end the
    // string at once.
    EXPECT_EQ(sim::debug::to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
    // Lowest byte first: 00, 00, 01, 20.
    EXPECT_EQ(sim::debug::le_hex(0x20010000u, 4), "00000120");
    EXPECT_EQ(*sim::debug::from_hex("00ff10"), (std::vector<uint8_t>{0x00, 0xff, 0x10}));
    EXPECT_FALSE(sim::debug::from_hex("0"));
    EXPECT_FALSE(sim::debug::from_hex("0g"));
    EXPECT_EQ(*sim::debug::parse_hex("E000ED88"), 0xE000ED88u);
    EXPECT_FALSE(sim::debug::parse_hex(""));
    // Seventeen digits starting with 1 need 65 bits, one more than a 64-bit value holds.
    EXPECT_FALSE(sim::debug::parse_hex("12345678901234567"));
}

TEST(Target, DocumentsInParts) {
    const std::string doc = "0123456789";
    EXPECT_EQ(sim::debug::xfer_part(doc, 0, 4), "m0123");
    // Only two characters remain from offset 8, so the part is cut short and marked 'l' for last,
    // where 'm' means more follows.
    EXPECT_EQ(sim::debug::xfer_part(doc, 8, 4), "l89");
    EXPECT_EQ(sim::debug::xfer_part(doc, 10, 4), "l");
    // An offset beyond the end answers like one exactly at it, whereas a bare substr would throw.
    EXPECT_EQ(sim::debug::xfer_part(doc, 99, 4), "l");
}

TEST(Target, RegisterOrderOfTheGPacket) {
    const auto regs = sim::debug::registers();
    // r0-r12, sp, lr, pc, xpsr; six system registers; d0-d15 and fpscr.
    ASSERT_EQ(regs.size(), 17u + 6u + 17u);
    EXPECT_STREQ(regs[13].name, "sp");
    EXPECT_STREQ(regs[sim::debug::kPcRegister].name, "pc");
    EXPECT_STREQ(regs[16].name, "xpsr");
    // The system registers follow the 17 core ones, at 17 to 22, which puts d0 at 23 and fpscr at
    // 39.
    EXPECT_STREQ(regs[17].name, "msp");
    EXPECT_STREQ(regs[22].name, "control");
    EXPECT_STREQ(regs[23].name, "d0");
    EXPECT_EQ(regs[23].bits, 64u);
    EXPECT_STREQ(regs.back().name, "fpscr");
}

}  // namespace
