/*
 * Turns the bytes of an ELF32 executable into an Image: the chunks to load, a flash picture of
 * full size and a symbol map. load_file reads a file into memory and hands it to parse, which
 * checks the identification bytes, the header, the program headers and then any symbol tables,
 * throwing LoadError at the first defect, so a caller gets a finished Image or none. Reader
 * bounds-checks raw file ranges while libelf decodes the structures. symbol and flash_word answer
 * from the finished Image and need no file.
 */
#include "sim/core/elf.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace sim::core {
namespace {

// Entry sizes as ELF32 lays them out in the file. sizeof on the GElf_* structures would not serve
// here: those are libelf's wider, class-independent forms.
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
    // Keeps a view of the data and a reference to the name, so both must outlive the Reader.
    Reader(std::span<const uint8_t> data, const std::string& name) : d_(data), name_(name) {}
    uint64_t size() const { return d_.size(); }
    // Subtracts only once off is known to be within the file, so huge values cannot wrap. With 100
    // bytes, off 90 and len 20 fail because 20 > 10; off 100 with len 0 passes.
    bool has(uint64_t off, uint64_t len) const { return off <= d_.size() && len <= d_.size() - off; }
    uint8_t u8(uint64_t off) const {
        need(off, 1, "field");
        return d_[off];
    }
    uint16_t u16(uint64_t off) const {
        need(off, 2, "field");
        return static_cast<uint16_t>(d_[off] | (d_[off + 1] << 8));
    }
    uint32_t u32(uint64_t off) const {
        need(off, 4, "field");
        return static_cast<uint32_t>(d_[off]) | (static_cast<uint32_t>(d_[off + 1]) << 8) |
               (static_cast<uint32_t>(d_[off + 2]) << 16) | (static_cast<uint32_t>(d_[off + 3]) << 24);
    }
    // The span borrows the file's bytes; whoever keeps them must copy, as parse does for its
    // chunks.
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

// Compares without forming addr + len, which could wrap. For flash (base 0, size 0x40000), 4 bytes
// at 0x3FFFC fit since 0x3FFFC <= 0x40000 - 4; 5 bytes there do not.
bool inside(uint64_t addr, uint64_t len, uint64_t base, uint64_t size) {
    return addr >= base && len <= size && addr - base <= size - len;
}
struct ElfEnd {
    void operator()(Elf* e) const { elf_end(e); }
};

bool in_flash(uint64_t addr, uint64_t len) { return inside(addr, len, kFlashBase, kFlashSize); }
bool in_ram(uint64_t addr, uint64_t len) { return inside(addr, len, kRamBase, kRamSize); }

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// The file is read through libelf (elf_memory over a copy); each table's
// bounds and entry size are checked on the header's fields first, so that a
// defect gets its own message rather than libelf's.
Image Image::parse(std::span<const uint8_t> file, const std::string& name) {
    Reader r(file, name);
    // Each size test comes before the bytes it guards are read. The magic is split into two
    // literals because E is a hex digit and would otherwise be taken into the \x7f escape.
    if (file.size() < 4 || std::memcmp(file.data(),
                                       "\x7f"
                                       "ELF",
                                       4) != 0)
        r.fail("not an ELF file");
    if (file.size() < 6) r.fail("truncated ELF header");
    const uint8_t cls = file[4];
    if (cls == 2) r.fail("64-bit ELF; a 32-bit ARM image is expected");
    if (cls != 1) r.fail("unknown ELF class " + std::to_string(cls));
    if (file[5] != 1) r.fail("not a little-endian ELF");
    if (file.size() < kEhdrSize) r.fail("truncated ELF header");

    // libelf requires this call before it opens anything.
    elf_version(EV_CURRENT);
    // elf_memory wants writable memory and works on it in place. The copy is declared before the
    // handle, so it is destroyed after elf_end has run.
    std::vector<char> copy(file.begin(), file.end());
    const std::unique_ptr<Elf, ElfEnd> elf(elf_memory(copy.data(), copy.size()));
    // The gelf_* calls copy each structure out (the file's may lie unaligned).
    GElf_Ehdr ehdr;
    const GElf_Ehdr* eh = elf ? gelf_getehdr(elf.get(), &ehdr) : nullptr;
    if (eh == nullptr) r.fail(std::string("unreadable ELF header: ") + elf_errmsg(-1));
    if (eh->e_machine != kEM_ARM)
        r.fail("machine " + std::to_string(eh->e_machine) + " is not 32-bit ARM (" + std::to_string(kEM_ARM) +
               ")");
    if (eh->e_type != kET_EXEC) r.fail("ELF type " + std::to_string(eh->e_type) + " is not an executable");

    if (eh->e_phnum == 0) r.fail("no program headers");
    if (eh->e_phentsize != kPhdrSize) r.fail("program header size " + std::to_string(eh->e_phentsize));
    r.need(eh->e_phoff, uint64_t{eh->e_phnum} * kPhdrSize, "program header table");

    Image img;
    // Bytes that no segment covers keep this erased value.
    img.flash_.assign(kFlashSize, 0xFF);
    bool vectors = false;
    for (uint32_t i = 0; i < eh->e_phnum; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr)
            r.fail(std::string("unreadable program header: ") + elf_errmsg(-1));
        if (ph.p_type != kPT_LOAD) continue;
        // Narrowing loses nothing: the class check above admits only ELF32, whose fields are 32
        // bits wide.
        const auto paddr = static_cast<uint32_t>(ph.p_paddr);
        const auto filesz = static_cast<uint32_t>(ph.p_filesz), memsz = static_cast<uint32_t>(ph.p_memsz);
        const std::string seg = "segment " + std::to_string(i);
        if (filesz > memsz) r.fail(seg + ": file size exceeds memory size");
        // The run address is checked with the memory size, the load address further down with the
        // file size. The two may differ: initialised data can run at 0x20000000 in RAM while its
        // bytes are loaded into flash.
        if (memsz != 0 && !in_flash(ph.p_vaddr, memsz) && !in_ram(ph.p_vaddr, memsz))
            r.fail(seg + " at " + hex(ph.p_vaddr) + " (" + std::to_string(memsz) +
                   " bytes) lies outside flash and RAM");
        // A segment with no file bytes, such as zeroed data, has nothing to load and leaves no
        // chunk.
        if (filesz == 0) continue;
        if (!in_flash(paddr, filesz) && !in_ram(paddr, filesz))
            r.fail(seg + " loads at " + hex(paddr) + " (" + std::to_string(filesz) +
                   " bytes), outside flash and RAM");
        const auto bytes = r.bytes(ph.p_offset, filesz, (seg + " data").c_str());
        // Half-open ranges, with ends in 64 bits. Against a chunk at 0 to 0x100, a segment at
        // 0x100 only touches it and passes; 8 bytes at 0xFC give 0xFC < 0x100 and 0 < 0x104, an
        // overlap. Without overlaps, the order of the segments cannot change the result.
        for (const Chunk& c : img.chunks_) {
            const uint64_t a0 = paddr, a1 = uint64_t{paddr} + filesz;
            const uint64_t b0 = c.addr, b1 = uint64_t{c.addr} + c.bytes.size();
            if (a0 < b1 && b0 < a1) r.fail(seg + " at " + hex(paddr) + " overlaps another segment");
        }
        img.chunks_.push_back(Chunk{paddr, {bytes.begin(), bytes.end()}});
        if (in_flash(paddr, filesz)) {
            std::copy(bytes.begin(), bytes.end(), img.flash_.begin() + (paddr - kFlashBase));
            // Eight bytes hold the first two vectors, the initial stack pointer and the reset
            // handler. One segment must start exactly at the flash base and supply both.
            if (paddr == kFlashBase && filesz >= 8) vectors = true;
        }
    }
    if (img.chunks_.empty()) r.fail("no loadable segment");
    if (!vectors) r.fail("no vector table at address 0");

    // Symbols (optional: an image without them runs, but cannot be inspected).
    const uint32_t shnum = eh->e_shnum;
    const auto shoff = static_cast<uint32_t>(eh->e_shoff);
    if (shnum != 0 && shoff != 0) {
        if (eh->e_shentsize != kShdrSize) r.fail("section header size " + std::to_string(eh->e_shentsize));
        r.need(shoff, uint64_t{shnum} * kShdrSize, "section header table");
        // A failed elf_getscn yields null, which gelf_getshdr passes on as null, so one test
        // covers both calls.
        auto section = [&](uint32_t index) {
            GElf_Shdr sh;
            if (gelf_getshdr(elf_getscn(elf.get(), index), &sh) == nullptr)
                r.fail(std::string("unreadable section header: ") + elf_errmsg(-1));
            return sh;
        };
        for (uint32_t i = 0; i < shnum; ++i) {
            const GElf_Shdr sh = section(i);
            if (sh.sh_type != kSHT_SYMTAB) continue;
            const auto off = static_cast<uint32_t>(sh.sh_offset), size = static_cast<uint32_t>(sh.sh_size);
            if (sh.sh_entsize != kSymSize || size % kSymSize != 0) r.fail("malformed symbol table");
            if (sh.sh_link >= shnum) r.fail("symbol table names a missing string table");
            const GElf_Shdr st = section(sh.sh_link);
            if (st.sh_type != kSHT_STRTAB) r.fail("symbol table names a missing string table");
            // Taken from the raw file so that the name checks below know the table's exact extent.
            const auto strtab = r.bytes(st.sh_offset, st.sh_size, "string table");
            r.need(off, size, "symbol table");
            Elf_Data* data = elf_getdata(elf_getscn(elf.get(), i), nullptr);
            // The loop below counts entries from the header's size, so libelf's data must have the
            // same length.
            if (data == nullptr || data->d_size != size)
                r.fail(std::string("unreadable symbol table: ") + elf_errmsg(-1));
            for (uint32_t k = 0; k < size / kSymSize; ++k) {
                GElf_Sym sym;
                if (gelf_getsym(data, static_cast<int>(k), &sym) == nullptr)
                    r.fail(std::string("unreadable symbol: ") + elf_errmsg(-1));
                const uint32_t nm = sym.st_name;
                const auto stype = static_cast<uint8_t>(GELF_ST_TYPE(sym.st_info));
                const auto bind = static_cast<uint8_t>(GELF_ST_BIND(sym.st_info));
                if (nm == 0 || stype == kSTT_SECTION || stype == kSTT_FILE) continue;
                // Leaves at least one byte for memchr to search: in a 10-byte table, a name at 7
                // has 3 bytes in which to end.
                if (nm >= strtab.size()) r.fail("symbol name outside the string table");
                const auto* begin = reinterpret_cast<const char*>(strtab.data()) + nm;
                const void* nul = std::memchr(begin, 0, strtab.size() - nm);
                if (nul == nullptr) r.fail("unterminated symbol name");
                std::string key(begin, static_cast<const char*>(nul));
                if (key.empty() || key[0] == '$') continue;  // mapping symbols
                const Symbol entry{static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size),
                                   stype};
                // The first entry of a name stays unless a later one is not local. A local after a
                // global changes nothing, of two locals the first stays, and of two non-locals the
                // last one wins.
                auto [it, fresh] = img.symbols_.try_emplace(key, entry);
                if (!fresh && bind != kSTB_LOCAL) it->second = entry;  // globals win
            }
        }
    }
    return img;
}

Image Image::load_file(const std::string& path) {
    // With an error code these queries do not throw filesystem_error; a failed query returns false
    // and ends as a LoadError like the rest.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw LoadError(path + ": no such file");
    if (!std::filesystem::is_regular_file(path, ec)) throw LoadError(path + ": not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadError(path + ": cannot open file");
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    // tellg reports failure as -1, which must be caught before the cast to unsigned below.
    if (end < 0) throw LoadError(path + ": cannot read file");
    if (static_cast<uint64_t>(end) > 64u * 1024u * 1024u) throw LoadError(path + ": file too large");
    in.seekg(0);
    std::vector<uint8_t> data(static_cast<size_t>(end));
    // An empty file skips the read and is rejected by parse as not an ELF file.
    if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), end))
        throw LoadError(path + ": cannot read file");
    return parse(data, path);
}

std::optional<Symbol> Image::symbol(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

// Little-endian, at any alignment. A word not wholly inside flash gives 0, which a caller cannot
// tell from a stored zero.
uint32_t Image::flash_word(uint32_t addr) const {
    if (!in_flash(addr, 4)) return 0;
    const uint8_t* p = flash_.data() + (addr - kFlashBase);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace sim::core
