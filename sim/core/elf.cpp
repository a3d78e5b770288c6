#include "sim/core/elf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim {
namespace {

constexpr uint32_t kEhdrSize = 52;
constexpr uint32_t kPhdrSize = 32;
constexpr uint32_t kShdrSize = 40;
constexpr uint32_t kSymSize = 16;
constexpr uint16_t kEM_ARM = 40;
constexpr uint16_t kET_EXEC = 2;
constexpr uint32_t kPT_LOAD = 1;
constexpr uint32_t kSHT_SYMTAB = 2;
constexpr uint32_t kSHT_STRTAB = 3;
constexpr uint8_t kSTT_SECTION = 3;
constexpr uint8_t kSTT_FILE = 4;
constexpr uint8_t kSTB_LOCAL = 0;

// Bounds-checked little-endian reader over the whole file.
class Reader {
public:
    Reader(std::span<const uint8_t> data, const std::string& name) : d_(data), name_(name) {}
    uint64_t size() const { return d_.size(); }
    bool has(uint64_t off, uint64_t len) const { return off <= d_.size() && len <= d_.size() - off; }
    uint8_t u8(uint64_t off) const { need(off, 1, "field"); return d_[off]; }
    uint16_t u16(uint64_t off) const {
        need(off, 2, "field");
        return static_cast<uint16_t>(d_[off] | (d_[off + 1] << 8));
    }
    uint32_t u32(uint64_t off) const {
        need(off, 4, "field");
        return static_cast<uint32_t>(d_[off]) | (static_cast<uint32_t>(d_[off + 1]) << 8) |
               (static_cast<uint32_t>(d_[off + 2]) << 16) |
               (static_cast<uint32_t>(d_[off + 3]) << 24);
    }
    std::span<const uint8_t> bytes(uint64_t off, uint64_t len, const char* what) const {
        need(off, len, what);
        return d_.subspan(off, len);
    }
    [[noreturn]] void fail(const std::string& msg) const { throw LoadError(name_ + ": " + msg); }
    void need(uint64_t off, uint64_t len, const char* what) const {
        if (!has(off, len)) fail(std::string(what) + " lies beyond the end of the file");
    }

private:
    std::span<const uint8_t> d_;
    const std::string& name_;
};

bool inside(uint64_t addr, uint64_t len, uint64_t base, uint64_t size) {
    return addr >= base && len <= size && addr - base <= size - len;
}
bool in_flash(uint64_t addr, uint64_t len) { return inside(addr, len, kFlashBase, kFlashSize); }
bool in_ram(uint64_t addr, uint64_t len) { return inside(addr, len, kRamBase, kRamSize); }

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

Image Image::parse(std::span<const uint8_t> file, const std::string& name) {
    Reader r(file, name);
    if (file.size() < 4 || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0)
        r.fail("not an ELF file");
    if (file.size() < 6) r.fail("truncated ELF header");
    const uint8_t cls = file[4];
    if (cls == 2) r.fail("64-bit ELF; a 32-bit ARM image is expected");
    if (cls != 1) r.fail("unknown ELF class " + std::to_string(cls));
    if (file[5] != 1) r.fail("not a little-endian ELF");
    if (file.size() < kEhdrSize) r.fail("truncated ELF header");
    const uint16_t type = r.u16(16);
    const uint16_t machine = r.u16(18);
    if (machine != kEM_ARM)
        r.fail("machine " + std::to_string(machine) + " is not 32-bit ARM (" +
               std::to_string(kEM_ARM) + ")");
    if (type != kET_EXEC) r.fail("ELF type " + std::to_string(type) + " is not an executable");

    const uint32_t phoff = r.u32(28);
    const uint32_t shoff = r.u32(32);
    const uint16_t phentsize = r.u16(42);
    const uint16_t phnum = r.u16(44);
    const uint16_t shentsize = r.u16(46);
    const uint16_t shnum = r.u16(48);

    if (phnum == 0) r.fail("no program headers");
    if (phentsize != kPhdrSize) r.fail("program header size " + std::to_string(phentsize));
    r.need(phoff, uint64_t{phnum} * kPhdrSize, "program header table");

    Image img;
    img.flash_.assign(kFlashSize, 0xFF);
    bool vectors = false;
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint64_t ph = uint64_t{phoff} + uint64_t{i} * kPhdrSize;
        if (r.u32(ph) != kPT_LOAD) continue;
        const uint32_t offset = r.u32(ph + 4);
        const uint32_t vaddr = r.u32(ph + 8);
        const uint32_t paddr = r.u32(ph + 12);
        const uint32_t filesz = r.u32(ph + 16);
        const uint32_t memsz = r.u32(ph + 20);
        const std::string seg = "segment " + std::to_string(i);
        if (filesz > memsz) r.fail(seg + ": file size exceeds memory size");
        if (memsz != 0 && !in_flash(vaddr, memsz) && !in_ram(vaddr, memsz))
            r.fail(seg + " at " + hex(vaddr) + " (" + std::to_string(memsz) +
                   " bytes) lies outside flash and RAM");
        if (filesz == 0) continue;
        if (!in_flash(paddr, filesz) && !in_ram(paddr, filesz))
            r.fail(seg + " loads at " + hex(paddr) + " (" + std::to_string(filesz) +
                   " bytes), outside flash and RAM");
        const auto bytes = r.bytes(offset, filesz, (seg + " data").c_str());
        for (const Chunk& c : img.chunks_) {
            const uint64_t a0 = paddr, a1 = uint64_t{paddr} + filesz;
            const uint64_t b0 = c.addr, b1 = uint64_t{c.addr} + c.bytes.size();
            if (a0 < b1 && b0 < a1) r.fail(seg + " at " + hex(paddr) + " overlaps another segment");
        }
        img.chunks_.push_back(Chunk{paddr, {bytes.begin(), bytes.end()}});
        if (in_flash(paddr, filesz)) {
            std::copy(bytes.begin(), bytes.end(), img.flash_.begin() + (paddr - kFlashBase));
            if (paddr == kFlashBase && filesz >= 8) vectors = true;
        }
    }
    if (img.chunks_.empty()) r.fail("no loadable segment");
    if (!vectors) r.fail("no vector table at address 0");

    // Symbols (optional: an image without them runs, but cannot be inspected).
    if (shnum != 0 && shoff != 0) {
        if (shentsize != kShdrSize) r.fail("section header size " + std::to_string(shentsize));
        r.need(shoff, uint64_t{shnum} * kShdrSize, "section header table");
        for (uint32_t i = 0; i < shnum; ++i) {
            const uint64_t sh = uint64_t{shoff} + uint64_t{i} * kShdrSize;
            if (r.u32(sh + 4) != kSHT_SYMTAB) continue;
            const uint32_t off = r.u32(sh + 16), size = r.u32(sh + 20);
            const uint32_t link = r.u32(sh + 24), entsize = r.u32(sh + 36);
            if (entsize != kSymSize || size % kSymSize != 0) r.fail("malformed symbol table");
            if (link >= shnum) r.fail("symbol table names a missing string table");
            const uint64_t st = uint64_t{shoff} + uint64_t{link} * kShdrSize;
            if (r.u32(st + 4) != kSHT_STRTAB) r.fail("symbol table names a missing string table");
            const auto strtab = r.bytes(r.u32(st + 16), r.u32(st + 20), "string table");
            const auto syms = r.bytes(off, size, "symbol table");
            for (uint64_t s = 0; s < size; s += kSymSize) {
                const uint64_t at = off + s;
                const uint32_t nm = r.u32(at);
                const uint8_t info = r.u8(at + 12);
                const uint8_t stype = info & 0xF, bind = info >> 4;
                if (nm == 0 || stype == kSTT_SECTION || stype == kSTT_FILE) continue;
                if (nm >= strtab.size()) r.fail("symbol name outside the string table");
                const auto* begin = reinterpret_cast<const char*>(strtab.data()) + nm;
                const void* nul = std::memchr(begin, 0, strtab.size() - nm);
                if (nul == nullptr) r.fail("unterminated symbol name");
                std::string key(begin, static_cast<const char*>(nul));
                if (key.empty() || key[0] == '$') continue;  // mapping symbols
                Symbol sym{r.u32(at + 4), r.u32(at + 8), stype};
                auto [it, fresh] = img.symbols_.try_emplace(key, sym);
                if (!fresh && bind != kSTB_LOCAL) it->second = sym;  // globals win
            }
            (void)syms;
        }
    }
    return img;
}

Image Image::load_file(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw LoadError(path + ": no such file");
    if (!std::filesystem::is_regular_file(path, ec)) throw LoadError(path + ": not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(path + ": cannot open file");
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (end < 0) throw LoadError(path + ": cannot read file");
    if (static_cast<uint64_t>(end) > 64u * 1024u * 1024u) throw LoadError(path + ": file too large");
    in.seekg(0);
    std::vector<uint8_t> data(static_cast<size_t>(end));
    if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), end))
        throw LoadError(path + ": cannot read file");
    return parse(data, path);
}

std::optional<Symbol> Image::symbol(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

uint32_t Image::flash_word(uint32_t addr) const {
    if (!in_flash(addr, 4)) return 0;
    const uint8_t* p = flash_.data() + (addr - kFlashBase);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace sim
