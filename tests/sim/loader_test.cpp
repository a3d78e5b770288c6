// The ELF loader on hand-made images: a valid one, and one defect per row.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/core/elf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits, low byte first: 2000 is 0x07D0 and becomes D0 07. Nothing checks the
// range, so at + 1 must lie inside b.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first as well: 0x20010000 becomes 00 00 01 20. All four bytes from at must already
// exist in b.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Layout of the image the builder writes:
//   0x000 ELF header, 0x034 two program headers (flash code, RAM data),
//   0x100 flash bytes (vector table + code, 64 bytes), 0x140 RAM bytes (16),
//   0x150 string table, 0x180 symbol table (3 entries), 0x200 section headers
//   (null, .symtab, .strtab).
constexpr size_t kPh = 0x34, kFlashData = 0x100, kRamData = 0x140, kStr = 0x150, kSym = 0x180, kSh = 0x200;

Bytes valid_image() {
    // 0x200 + 3 * 40 gives 632 bytes, all zero, so the null symbol, the null section header and
    // any field not set below need no code. The last section header ends exactly at the end of the
    // file, which EveryTruncationIsRejectedCleanly depends on.
    Bytes b(kSh + 3 * 40, 0);
    std::memcpy(b.data(),
                "\x7f"
                "ELF",
                4);
    b[4] = 1;  // 32-bit
    b[5] = 1;  // little-endian
    b[6] = 1;
    put16(b, 16, 2);   // executable
    put16(b, 18, 40);  // ARM
    put32(b, 20, 1);
    // Entry point. The odd value is address 0x40 with bit 0 set to mark Thumb code.
    put32(b, 24, 0x41);
    put32(b, 28, kPh);
    put32(b, 32, kSh);
    // Sizes and counts the loader checks: a 52-byte ELF header, 2 program headers of 32 bytes, 3
    // section headers of 40. The program headers thus end at 0x34 + 64 = 0x74, well before the
    // flash bytes at 0x100.
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 44, 2);
    put16(b, 46, 40);
    put16(b, 48, 3);
    // Flash segment at 0, 64 bytes.
    put32(b, kPh + 0, 1);
    // Fields of a program header, from its start: type at 0, file offset at 4, run address at 8,
    // load address at 12, size in the file at 16, size in memory at 20. The defect rows below use
    // the same offsets, with 32 added for the second header.
    put32(b, kPh + 4, kFlashData);
    put32(b, kPh + 8, 0);
    put32(b, kPh + 12, 0);
    put32(b, kPh + 16, 64);
    put32(b, kPh + 20, 64);
    // Data segment: runs at 0x20000000, loaded right after the code in flash.
    put32(b, kPh + 32, 1);
    put32(b, kPh + 36, kRamData);
    put32(b, kPh + 40, 0x20000000);
    put32(b, kPh + 44, 0x40);
    put32(b, kPh + 48, 16);
    // Twice the 16 bytes held in the file; the other 16 are memory without initial values, as for
    // zeroed variables.
    put32(b, kPh + 52, 32);
    put32(b, kFlashData, 0x20010000);  // initial SP
    put32(b, kFlashData + 4, 0x41);    // reset entry
    // A different value in each byte, 0xA0 to 0xAF, so that a shifted or shortened copy shows up
    // in ValidImage.
    for (size_t i = 0; i < 16; ++i) b[kRamData + i] = static_cast<uint8_t>(0xA0 + i);
    // Strings: "\0main\0key_flag\0"
    const char strs[] = "\0main\0key_flag\0";
    // sizeof counts the literal's hidden terminator too: 15 characters plus 1 is 16 bytes. "main"
    // starts at offset 1 and "key_flag" at 6, the name offsets used by the symbols below.
    std::memcpy(b.data() + kStr, strs, sizeof strs);
    // Symbols: null, main (FUNC global, Thumb address), key_flag (OBJECT global).
    put32(b, kSym + 16 + 0, 1);
    put32(b, kSym + 16 + 4, 0x41);
    put32(b, kSym + 16 + 8, 8);
    // The info byte holds the binding in its upper four bits and the type in its lower four: 1 is
    // global, 2 a function. key_flag's 0x11 is a global object.
    b[kSym + 16 + 12] = 0x12;
    put32(b, kSym + 32 + 0, 6);
    put32(b, kSym + 32 + 4, 0x20000004);
    put32(b, kSym + 32 + 8, 1);
    b[kSym + 32 + 12] = 0x11;
    // Section headers: [1] .symtab linked to [2] .strtab.
    put32(b, kSh + 40 + 4, 2);
    put32(b, kSh + 40 + 16, kSym);
    // 3 entries of 16 bytes, the null symbol included. The entry size itself is set at + 36.
    put32(b, kSh + 40 + 20, 48);
    // Index of the section that holds the symbols' names. StringTableMissing sets it to 9, where
    // just 3 sections exist.
    put32(b, kSh + 40 + 24, 2);
    put32(b, kSh + 40 + 36, 16);
    put32(b, kSh + 80 + 4, 3);
    put32(b, kSh + 80 + 16, kStr);
    put32(b, kSh + 80 + 20, sizeof strs);
    return b;
}

TEST(Loader, ValidImage) {
    const Bytes file = valid_image();
    const sim::core::Image img = sim::core::Image::parse(file, "t.elf");
    ASSERT_EQ(img.chunks().size(), 2u);
    EXPECT_EQ(img.flash_word(0), 0x20010000u);
    EXPECT_EQ(img.flash_word(4), 0x41u);
    // The data's initial values sit in flash at their load address.
    EXPECT_EQ(img.flash()[0x40], 0xA0);
    // 0x4F is the last of the 16 loaded bytes: 0x40 + 15.
    EXPECT_EQ(img.flash()[0x4F], 0xAF);
    EXPECT_EQ(img.flash()[0x50], 0xFF);  // erased beyond
    // ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(img.symbol("main"));
    EXPECT_EQ(img.symbol("main")->address(), 0x40u);  // Thumb bit dropped
    EXPECT_EQ(img.symbol("key_flag")->address(), 0x20000004u);
    EXPECT_FALSE(img.has_symbol("GSdata"));
}

TEST(Loader, ImageWithoutSectionsRunsWithoutSymbols) {
    Bytes file = valid_image();
    // The section header offset still points at valid headers; the count of 0 alone has to make
    // the loader skip them. Segments are described by the program headers, so flash is filled as
    // before.
    put16(file, 48, 0);  // no section headers
    const sim::core::Image img = sim::core::Image::parse(file);
    EXPECT_TRUE(img.symbols().empty());
    EXPECT_EQ(img.flash_word(0), 0x20010000u);
}

struct BadCase {
    const char* name;
    // Damages a fresh valid image in place and may also resize it. One defect per row keeps an
    // earlier check from hiding the one being tested.
    std::function<void(Bytes&)> spoil;
    const char* message;  // part of the error
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class LoaderRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(LoaderRejects, WithOneMessage) {
    Bytes file = valid_image();
    GetParam().spoil(file);
    // Caught by hand rather than with EXPECT_THROW, because the text of the error is examined. A
    // different exception type is not caught here and fails the test.
    try {
        sim::core::Image::parse(file, "bad.elf");
        FAIL() << "accepted";
    } catch (const sim::core::LoadError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
        // The message has to start with the name handed to parse, so the user can tell which file
        // was refused.
        EXPECT_EQ(what.rfind("bad.elf: ", 0), 0u) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

// Several rows sit on a boundary. FileSizeOverMemorySize asks for 65 bytes where memory has 64. In
// SegmentSizeWraps, 0x20000000 + 0xFFFFFFF0 wraps to 0x1FFFFFF0 in 32 bits, so an end address
// computed that way would look small. TruncatedFile keeps 266 bytes: the program headers survive,
// but the flash segment's data is cut.
const BadCase kBadCases[] = {
    {"Empty", [](Bytes& b) { b.clear(); }, "not an ELF"},
    {"NotElf", [](Bytes& b) { b[1] = 'X'; }, "not an ELF"},
    {"TruncatedHeader", [](Bytes& b) { b.resize(30); }, "truncated ELF header"},
    {"Class64", [](Bytes& b) { b[4] = 2; }, "64-bit"},
    {"ClassUnknown", [](Bytes& b) { b[4] = 7; }, "unknown ELF class"},
    {"BigEndian", [](Bytes& b) { b[5] = 2; }, "little-endian"},
    {"MachineX86", [](Bytes& b) { put16(b, 18, 3); }, "not 32-bit ARM"},
    {"Relocatable", [](Bytes& b) { put16(b, 16, 1); }, "not an executable"},
    {"NoProgramHeaders", [](Bytes& b) { put16(b, 44, 0); }, "no program headers"},
    {"ProgramHeaderSize", [](Bytes& b) { put16(b, 42, 56); }, "program header size"},
    {"ProgramHeadersBeyondEnd", [](Bytes& b) { put32(b, 28, 0xFFFFFFF0u); }, "beyond the end"},
    {"TruncatedFile", [](Bytes& b) { b.resize(kFlashData + 10); }, "beyond the end"},
    {"SegmentDataBeyondEnd", [](Bytes& b) { put32(b, kPh + 4, 0xFFFFFFF0u); }, "beyond the end"},
    {"SegmentOutsideMemory", [](Bytes& b) { put32(b, kPh + 8, 0x08000000u); }, "outside flash and RAM"},
    {"SegmentAcrossFlashEnd",
     [](Bytes& b) {
         // Run and load address move together. From 0x3FFF0 the 32 bytes of memory reach 0x40010,
         // while the 16 bytes in the file end at 0x40000.
         put32(b, kPh + 32 + 8, 0x3FFF0u);
         put32(b, kPh + 32 + 12, 0x3FFF0u);
     },
     "outside flash and RAM"},
    {"SegmentAcrossRamEnd", [](Bytes& b) { put32(b, kPh + 32 + 8, 0x2000FFF0u); }, "outside flash and RAM"},
    {"SegmentSizeWraps", [](Bytes& b) { put32(b, kPh + 32 + 20, 0xFFFFFFF0u); }, "outside flash and RAM"},
    {"FileSizeOverMemorySize", [](Bytes& b) { put32(b, kPh + 16, 65); }, "exceeds memory size"},
    {"OverlappingSegments", [](Bytes& b) { put32(b, kPh + 32 + 12, 0x20u); }, "overlaps"},
    {"NoLoadableSegment",
     [](Bytes& b) {
         // Both headers lose type 1, the loadable one; changing a single header would leave a
         // segment to load.
         put32(b, kPh, 6);
         put32(b, kPh + 32, 6);
     },
     "no loadable segment"},
    {"NoVectorTable",
     [](Bytes& b) {
         // The code moves to 0x1000 and the data still loads at 0x40, so no segment covers address
         // 0, where the vector table is read.
         put32(b, kPh + 12, 0x1000);
         put32(b, kPh + 8, 0x1000);
     },
     "no vector table"},
    {"SectionHeaderSize", [](Bytes& b) { put16(b, 46, 64); }, "section header size"},
    {"SectionHeadersBeyondEnd", [](Bytes& b) { put16(b, 48, 2000); }, "beyond the end"},
    {"SymbolEntrySize", [](Bytes& b) { put32(b, kSh + 40 + 36, 20); }, "malformed symbol table"},
    {"SymbolTableBeyondEnd", [](Bytes& b) { put32(b, kSh + 40 + 20, 0x7FFFFFF0u); }, "beyond the end"},
    {"StringTableMissing", [](Bytes& b) { put32(b, kSh + 40 + 24, 9); }, "missing string table"},
    {"StringTableBeyondEnd", [](Bytes& b) { put32(b, kSh + 80 + 16, 0xFFFFFF00u); }, "beyond the end"},
    {"SymbolNameOutside", [](Bytes& b) { put32(b, kSym + 16, 500); }, "outside the string table"},
    {"SymbolNameUnterminated",
     [](Bytes& b) {
         // With 8 bytes the string table ends after "ke". The name at offset 6 starts inside it
         // but has no terminator before the end, unlike SymbolNameOutside, whose offset of 500 is
         // beyond the table.
         put32(b, kSh + 80 + 20, 8);
         put32(b, kSym + 32, 6);
     },
     "unterminated"},
};

INSTANTIATE_TEST_SUITE_P(Defects, LoaderRejects, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, FileErrors) {
    EXPECT_THROW(sim::core::Image::load_file("/nonexistent/image.elf"), sim::core::LoadError);
    // A directory exists, so this takes another path than the missing file, yet it must end in the
    // same exception type.
    EXPECT_THROW(sim::core::Image::load_file("/tmp"), sim::core::LoadError);
    const auto path = std::filesystem::temp_directory_path() / "sim_loader_test.elf";
    {
        const Bytes file = valid_image();
        // The temporary stream is closed at the end of this statement, so load_file below reads a
        // complete file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    EXPECT_EQ(sim::core::Image::load_file(path.string()).flash_word(0), 0x20010000u);
    std::filesystem::remove(path);
}

TEST(Loader, EveryTruncationIsRejectedCleanly) {
    // Cutting the file anywhere before the section headers' end loses part of
    // a structure that the loader reads: it must say so, never read past.
    const Bytes whole = valid_image();
    // Covers 0 to 631 bytes, from an empty file to one that lacks just the last byte of the
    // .strtab header. Each length gets its own vector, so the bytes after the cut are not there to
    // be read by mistake.
    for (size_t n = 0; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(sim::core::Image::parse(cut), sim::core::LoadError) << "length " << n;
    }
}

TEST(Loader, RealImages) {
    for (const char* name : {"fxstrip.elf", "quadchain.elf"}) {
        const std::string path = std::string(SIM_FIRMWARE_DIR) + "/" + name;
        const sim::core::Image img = sim::core::Image::load_file(path);
        EXPECT_EQ(img.flash_word(0), 0x20010000u) << name;
        // Stops the test if the symbol is absent, since the address is taken from it on the next
        // line.
        ASSERT_TRUE(img.symbol("Reset_Handler")) << name;
        // The vector table's entry has the Thumb bit set and the symbol's address has it dropped,
        // so bit 0 is masked before comparing: 0x41 would become 0x40.
        EXPECT_EQ(img.flash_word(4) & ~1u, img.symbol("Reset_Handler")->address()) << name;
        EXPECT_TRUE(img.has_symbol("Default_Handler")) << name;
    }
    // The two images differ in these names: key_flag is looked up in fxstrip and GSdata4 in
    // quadchain, whose driver count the ledsim summary takes from that symbol.
    EXPECT_TRUE(
        sim::core::Image::load_file(std::string(SIM_FIRMWARE_DIR) + "/fxstrip.elf").has_symbol("key_flag"));
    EXPECT_TRUE(
        sim::core::Image::load_file(std::string(SIM_FIRMWARE_DIR) + "/quadchain.elf").has_symbol("GSdata4"));
}

}  // namespace
