// A minimal reader of little-endian 32-bit ELF files, enough for the image
// tests: section headers, the symbol table, and the bytes a section holds for
// an address. Every read is bounds-checked; a malformed file throws.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace elf32 {

// The raw values come from the ELF format and cover just what the image tests compare. The split
// that matters is PROGBITS, whose bytes are in the file, against NOBITS, which has an address and
// a size but no bytes to read.
inline constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_NOBITS = 8;
inline constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
inline constexpr uint8_t STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2;
inline constexpr uint8_t STT_OBJECT = 1, STT_FUNC = 2;
// A symbol whose shndx is this value is referenced by the file but not defined in it.
inline constexpr uint16_t SHN_UNDEF = 0;

// The constructor fills this by position, so the member order must match its push_back list.
struct Section {
    std::string name;
    uint32_t type, flags, addr, offset, size, link, entsize;
};

// value is a run-time address in a linked image, but an offset within the symbol's section in a
// relocatable object.
struct Symbol {
    std::string name;
    uint32_t value, size;
    uint8_t bind, type;
    uint16_t shndx;
};

// The constructor reads and parses everything; afterwards the object does not change. Lookups
// return copies, while sections() and symbols() return references that live as long as the File.
class File {
public:
    explicit File(const std::string& path) : path_(path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + path);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // An ELF32 header is 52 bytes long; byte 4 is 1 for 32-bit and byte 5 is 1 for
        // little-endian. The magic is split into two literals because E is a hex digit and would
        // otherwise be taken into the \x7f escape.
        if (bytes_.size() < 52 ||
            std::memcmp(bytes_.data(),
                        "\x7f"
                        "ELF",
                        4) != 0 ||
            bytes_[4] != 1 || bytes_[5] != 1) {
            throw std::runtime_error(path + ": not a little-endian 32-bit ELF file");
        }
        type_ = u16(16);
        machine_ = u16(18);
        const uint32_t shoff = u32(32);
        const uint16_t shentsize = u16(46), shnum = u16(48), shstrndx = u16(50);
        for (uint32_t i = 0; i < shnum; ++i) {
            const uint32_t h = shoff + i * shentsize;
            // The name table's position is not known yet, so the name field holds the name's
            // offset as decimal text until the second pass below replaces it.
            sections_.push_back({std::to_string(u32(h)), u32(h + 4), u32(h + 8), u32(h + 12), u32(h + 16),
                                 u32(h + 20), u32(h + 24), u32(h + 36)});
        }
        if (shstrndx >= sections_.size()) throw std::runtime_error(path + ": no section names");
        const Section names = sections_[shstrndx];
        for (Section& s : sections_) s.name = str(names.offset + std::stoul(s.name));
        for (const Section& s : sections_) {
            // link is the index of the string table that holds the symbols' names, and 16 is the
            // size of an ELF32 symbol record. A table that fails either test is skipped without an
            // error.
            if (s.type != SHT_SYMTAB || s.link >= sections_.size() || s.entsize != 16) continue;
            const Section& strtab = sections_[s.link];
            for (uint32_t off = s.offset; off + 16 <= s.offset + s.size; off += 16) {
                // The info byte packs two values: 0x12 gives bind 1 (global) and type 2
                // (function).
                const uint8_t info = u8(off + 12);
                symbols_.push_back({str(strtab.offset + u32(off)), u32(off + 4), u32(off + 8),
                                    static_cast<uint8_t>(info >> 4), static_cast<uint8_t>(info & 0xF),
                                    u16(off + 14)});
            }
        }
    }

    uint16_t type() const { return type_; }        // 1 relocatable, 2 executable
    uint16_t machine() const { return machine_; }  // 40: ARM
    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }

    // Returns the first match in table order, whether or not it is defined here. ELF puts local
    // symbols first, so a local hides a global of the same name.
    std::optional<Symbol> symbol(const std::string& name) const {
        for (const Symbol& s : symbols_) {
            if (s.name == name) return s;
        }
        return std::nullopt;
    }

    // The allocated section that holds `addr` (its run-time address).
    std::optional<Section> section_at(uint32_t addr) const {
        for (const Section& s : sections_) {
            // Subtracting after the lower-bound test avoids the overflow that s.addr + s.size
            // could have at the top of the address space. The end is exclusive: 0x40 bytes at
            // 0x20000000 include 0x2000003F but not 0x20000040.
            if ((s.flags & SHF_ALLOC) != 0 && s.size != 0 && addr >= s.addr && addr - s.addr < s.size) {
                return s;
            }
        }
        return std::nullopt;
    }

    // The word the image holds for `addr`: code, constants, or a global's
    // initial value. Throws for addresses without contents in the file.
    uint32_t word(uint32_t addr) const {
        const auto s = section_at(addr);
        // All four bytes must lie in the one section, so a word that straddles its end is refused,
        // as is one in a zero-filled section.
        if (!s || s->type != SHT_PROGBITS || addr + 4 > s->addr + s->size) {
            throw std::runtime_error(path_ + ": no contents for address " + std::to_string(addr));
        }
        return u32(s->offset + (addr - s->addr));
    }
    uint8_t byte(uint32_t addr) const {
        const auto s = section_at(addr);
        if (!s || s->type != SHT_PROGBITS) {
            throw std::runtime_error(path_ + ": no contents for address " + std::to_string(addr));
        }
        return u8(s->offset + (addr - s->addr));
    }

private:
    // The sum is taken in 64 bits, so a 32-bit offset near the maximum cannot wrap round and pass.
    void need(uint64_t off, uint64_t n) const {
        if (off + n > bytes_.size()) throw std::runtime_error(path_ + ": truncated");
    }
    uint8_t u8(uint64_t off) const {
        need(off, 1);
        // char may be signed; without the cast a byte such as 0xFF would widen to -1 and spoil the
        // values built from it.
        return static_cast<uint8_t>(bytes_[off]);
    }
    uint16_t u16(uint64_t off) const { return static_cast<uint16_t>(u8(off) | (u8(off + 1) << 8)); }
    uint32_t u32(uint64_t off) const {
        return static_cast<uint32_t>(u16(off)) | (static_cast<uint32_t>(u16(off + 2)) << 16);
    }
    std::string str(uint64_t off) const {
        std::string s;
        // A string with no terminator ends in the truncation error, because u8 checks each step
        // against the file size.
        for (char c = static_cast<char>(u8(off)); c != '\0'; c = static_cast<char>(u8(++off))) {
            s.push_back(c);
        }
        return s;
    }

    std::string path_;
    std::vector<char> bytes_;
    uint16_t type_ = 0, machine_ = 0;
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_;
};

}  // namespace elf32
