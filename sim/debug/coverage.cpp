// Coverage of an emulated run from the image's DWARF (see coverage.h).
#include "sim/debug/coverage.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_map>

namespace sim::debug {

namespace {

// Thumb-2: a halfword whose top five bits are 0b11101, 0b11110 or 0b11111
// starts a 32-bit instruction.
bool wide(uint16_t hw) { return (hw >> 11) >= 0x1D; }

// Both flags stay false for plain instructions, returns and unconditional jumps. The target is
// filled in for conditional branches alone, as calls need no edge counts.
struct Branch {
    bool conditional = false, call = false;
    uint32_t target = 0;
};

// What a branch instruction at `pc` does (hw2: its second halfword if wide).
Branch classify(uint32_t pc, uint16_t hw, uint16_t hw2) {
    Branch b;
    if (!wide(hw)) {
        // Conditions 0xE and 0xF of this encoding are UDF and SVC, hence the bound. The offset
        // counts halfwords from pc + 4: 0xD0FE at 0x100 gives -2 * 2 = -4, so the target is 0x100,
        // a branch to itself.
        if ((hw & 0xF000) == 0xD000 && ((hw >> 8) & 0xF) < 0xE) {  // B<cond> T1
            const auto imm = static_cast<int32_t>(static_cast<int8_t>(hw & 0xFF)) * 2;
            b.conditional = true;
            b.target = static_cast<uint32_t>(static_cast<int64_t>(pc) + 4 + imm);
        } else if ((hw & 0xF500) == 0xB100) {  // CBZ, CBNZ
            // The offset is unsigned, so these branches go forward only: bit 9 moves to bit 6,
            // bits 3 to 7 move to bits 1 to 5. 0xB108 gives 2 and the target pc + 6; the largest
            // offset is 126.
            const uint32_t imm = ((hw >> 9) & 1u) << 6 | ((hw >> 3) & 0x1Fu) << 1;
            b.conditional = true;
            b.target = pc + 4 + imm;
        } else if ((hw & 0xFF87) == 0x4780) {  // BLX Rm
            b.call = true;
        }
        return b;
    }
    // BL has bits 15, 14 and 12 of its second halfword set, while bits 13 and 11 belong to the
    // offset and are masked out. The conditional form below has bits 14 and 12 clear.
    if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) {  // BL
        b.call = true;
    } else if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000 && ((hw >> 6) & 0xF) < 0xE) {
        // B<cond>.W T3: imm32 = SignExtend(S:J2:J1:imm6:imm11:'0')
        const uint32_t s = (hw >> 10) & 1u, j1 = (hw2 >> 13) & 1u, j2 = (hw2 >> 11) & 1u;
        uint32_t imm = s << 20 | j2 << 19 | j1 << 18 | (hw & 0x3Fu) << 12 | (hw2 & 0x7FFu) << 1;
        // Bit 20 is the sign. Filling the bits above it lets the unsigned sum wrap to a lower
        // address: an offset of -4 becomes 0xFFFFFFFC, and pc + 4 plus that is pc again.
        if (s != 0) imm |= 0xFFE00000u;
        b.conditional = true;
        b.target = pc + 4 + imm;
    }
    return b;
}

struct FdCloser {
    // The descriptor sits on the heap so that a unique_ptr can own it. A failed open leaves -1
    // there: nothing to close, but the int still has to be freed.
    void operator()(const int* fd) const {
        if (*fd >= 0) ::close(*fd);
        delete fd;
    }
};
struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
};
struct DwarfCloser {
    void operator()(Dwarf* d) const { dwarf_end(d); }
};

std::string normal(const char* path) { return std::filesystem::path(path).lexically_normal().string(); }

std::string die_name(Dwarf_Die* die) {
    Dwarf_Attribute attr;
    // The linkage name comes first because it tells overloads apart; the plain name serves
    // functions without one. The integrating lookup also follows a definition back to its
    // declaration or abstract origin, where the name often stands.
    for (const int at : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name, DW_AT_name}) {
        if (dwarf_attr_integrate(die, at, &attr) != nullptr) {
            if (const char* s = dwarf_formstring(&attr)) return s;
        }
    }
    return {};
}

// Source paths as file ids, in the order they are first met.
class FileIds {
public:
    explicit FileIds(std::vector<std::string>& paths) : paths_(paths) {}
    uint32_t operator()(const char* path) {
        // An id is the path's index in paths_, taken before the path is appended. Paths are
        // normalised first, so that a/../b.c and b.c share one id and their counts meet in one
        // file.
        auto [it, fresh] = ids_.try_emplace(normal(path), static_cast<uint32_t>(paths_.size()));
        if (fresh) paths_.push_back(it->first);
        return it->second;
    }

private:
    std::vector<std::string>& paths_;
    std::unordered_map<std::string, uint32_t> ids_;
};

struct FoundFunction {
    std::string name;
    uint32_t file, line, entry;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // [low, high) of its code
};

// Subprograms with code under `parent`, at any depth of namespaces and
// classes; each entry address once.
void find_functions(Dwarf_Die* parent, FileIds& file_id, std::set<uint32_t>& seen,
                    std::vector<FoundFunction>& out) {
    // Walks the siblings under the parent and recurses into scopes that can hold functions. A
    // `continue` in this do-while still evaluates the condition at the bottom, which moves on to
    // the next sibling.
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0) return;
    do {
        const int tag = dwarf_tag(&child);
        if (tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type ||
            tag == DW_TAG_lexical_block) {
            find_functions(&child, file_id, seen, out);
            continue;
        }
        if (tag != DW_TAG_subprogram) continue;
        Dwarf_Addr entry = 0;
        if (dwarf_entrypc(&child, &entry) != 0 || entry == 0) continue;  // none, or discarded
        const auto at = static_cast<uint32_t>(entry & ~Dwarf_Addr{1});
        // The set is shared by all compile units, so a function described in several of them is
        // kept from the first one met.
        if (!seen.insert(at).second) continue;
        FoundFunction fn;
        fn.name = die_name(&child);
        fn.entry = at;
        int line = 0;
        const char* file = dwarf_decl_file(&child);
        fn.line = dwarf_decl_line(&child, &line) == 0 ? static_cast<uint32_t>(line) : 0;
        // UINT32_MAX can't be an index into paths_; files() leaves out functions that carry it,
        // while entries() still finds them by name.
        fn.file = file != nullptr ? file_id(file) : UINT32_MAX;
        Dwarf_Addr base = 0, lo = 0, hi = 0;
        // dwarf_ranges returns the offset to pass in next time, 0 at the end and a negative value
        // on error, so both end the loop. The base has to survive from one call to the next.
        for (ptrdiff_t off = 0; (off = dwarf_ranges(&child, off, &base, &lo, &hi)) > 0;) {
            fn.ranges.emplace_back(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
        }
        if (!fn.name.empty()) out.push_back(std::move(fn));
    } while (dwarf_siblingof(&child, &child) == 0);
}

// The line table of one compile unit: `add(begin, end, file, line)` per range.
template <class Add>
void read_line_table(Dwarf_Die* cu, FileIds& file_id, Add&& add) {
    Dwarf_Lines* lines = nullptr;
    size_t n = 0;
    if (dwarf_getsrclines(cu, &lines, &n) != 0) return;
    // A sequence that starts at address 0 belongs to code the linker
    // discarded (unused sections): it is not in the image.
    bool discarded = false, starts = true;
    for (size_t i = 0; i + 1 < n; ++i) {
        Dwarf_Line* l = dwarf_onesrcline(lines, i);
        Dwarf_Line* l2 = dwarf_onesrcline(lines, i + 1);
        bool end = false;
        dwarf_lineendsequence(l, &end);
        Dwarf_Addr a = 0, b = 0;
        dwarf_lineaddr(l, &a);
        if (starts) discarded = a == 0;
        // The row after an end marker opens a new sequence, and its address settles whether that
        // whole sequence is dropped. This must be noted before the skip below, or a discarded
        // sequence would hide its own end.
        starts = end;
        if (end || discarded) continue;
        int line = 0;
        dwarf_lineaddr(l2, &b);
        dwarf_lineno(l, &line);
        const char* src = dwarf_linesrc(l, nullptr, nullptr);
        if (line <= 0 || src == nullptr || b <= a) continue;
        add(static_cast<uint32_t>(a), static_cast<uint32_t>(b), file_id(src), static_cast<uint32_t>(line));
    }
}

// The ARM mapping symbols: where data ($d) and code ($t) begin among the
// code, sorted by address; true for data.
std::vector<std::pair<uint32_t, bool>> mapping_symbols(Elf* elf) {
    std::vector<std::pair<uint32_t, bool>> marks;
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
        GElf_Shdr sh;
        if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (data == nullptr || sh.sh_entsize == 0) continue;
        for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
            const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
            if (name == nullptr || name[0] != '$' || (name[1] != 'd' && name[1] != 't')) continue;
            // Accepts $d and suffixed forms such as $d.7, but not an ordinary symbol that merely
            // begins with those characters.
            if (name[2] != '\0' && name[2] != '.') continue;
            marks.emplace_back(static_cast<uint32_t>(sym.st_value), name[1] == 'd');
        }
    }
    // For equal addresses the pair order puts code before data, so the code mark spans nothing and
    // the data mark decides what follows.
    std::sort(marks.begin(), marks.end());
    return marks;
}

}  // namespace

Coverage::Coverage(const std::string& elf_path, const core::Image& image) {
    elf_version(EV_CURRENT);
    const std::unique_ptr<int, FdCloser> fd(new int(::open(elf_path.c_str(), O_RDONLY)));
    if (*fd < 0) throw CoverageError(elf_path + ": cannot open file");
    // The handles depend on each other, descriptor then ELF then DWARF; destruction in reverse
    // order of declaration releases them safely, also when a later step throws.
    const std::unique_ptr<Elf, ElfCloser> elf(elf_begin(*fd, ELF_C_READ, nullptr));
    if (!elf) throw CoverageError(elf_path + ": " + elf_errmsg(-1));
    const std::unique_ptr<Dwarf, DwarfCloser> dw(dwarf_begin_elf(elf.get(), DWARF_C_READ, nullptr));
    if (!dw) throw CoverageError(elf_path + ": no DWARF debugging information (build with -g)");

    FileIds file_id(paths_);
    std::vector<FoundFunction> fns;
    std::set<uint32_t> seen_entries;
    Dwarf_Off off = 0, next = 0;
    size_t header = 0;
    while (dwarf_nextcu(dw.get(), off, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        // A unit's top entry lies right behind its header, hence the offset plus the header size.
        if (dwarf_offdie(dw.get(), off + header, &cu) != nullptr) {
            read_line_table(&cu, file_id, [this](uint32_t begin, uint32_t end, uint32_t file, uint32_t line) {
                rows_.push_back(Row{begin, end, file, line});
            });
            find_functions(&cu, file_id, seen_entries, fns);
        }
        off = next;
    }
    if (rows_.empty()) throw CoverageError(elf_path + ": no DWARF line table (build with -g)");
    std::sort(rows_.begin(), rows_.end(), [](const Row& x, const Row& y) { return x.begin < y.begin; });

    // Code ends with the last line-table range; the data among the code
    // (literal pools) is named by the mapping symbols.
    uint32_t limit = 0;
    for (const Row& r : rows_) limit = std::max(limit, r.end);
    // The per-address tables below are sized by this limit, so line ranges above flash must not
    // stretch it. Blocks that run at or beyond it are not counted.
    limit = std::min<uint32_t>(limit, core::kFlashBase + core::kFlashSize);
    code_.assign(image.flash().begin(), image.flash().begin() + limit);
    const auto marks = mapping_symbols(elf.get());
    data_.assign(limit / 2 + 1, 0);
    for (size_t i = 0; i < marks.size(); ++i) {
        if (!marks[i].second) continue;
        // A data mark holds until the next mark of either kind, and the last one until the end of
        // the code.
        const uint32_t end = i + 1 < marks.size() ? marks[i + 1].first : limit;
        for (uint32_t a = marks[i].first; a < std::min(end, limit); a += 2) data_[a >> 1] = 1;
    }

    limit_ = limit;
    owner_.assign(limit / 2 + 1, 0);
    entry_of_.assign(limit / 2 + 1, 0);
    slots_.assign(limit / 2 + 1, Slot{});
    taken_.assign(limit / 2 + 1, 0);
    not_taken_.assign(limit / 2 + 1, 0);
    std::sort(fns.begin(), fns.end(),
              [](const FoundFunction& x, const FoundFunction& y) { return x.entry < y.entry; });
    for (FoundFunction& fn : fns) {
        // Ids are index + 1 in 16 bits with 0 for none, so the number of functions is capped to
        // keep them from wrapping.
        if (fn.entry >= limit || functions_.size() >= UINT16_MAX - 1) continue;
        functions_.push_back(Function{std::move(fn.name), fn.file, fn.line, fn.entry});
        const auto id = static_cast<uint16_t>(functions_.size());
        entry_of_[fn.entry >> 1] = id;
        for (auto [lo, hi] : fn.ranges) {
            for (uint32_t a = lo & ~1u; a < std::min(hi, limit); a += 2) owner_[a >> 1] = id;
        }
    }
    entries_.assign(functions_.size(), 0);
}

uint16_t Coverage::halfword(uint32_t addr) const {
    // Past the end this yields 0, which reads as a 16-bit instruction that is no branch, so the
    // walks over code still advance and end.
    return addr + 1 < code_.size() ? static_cast<uint16_t>(code_[addr] | code_[addr + 1] << 8) : uint16_t{0};
}

Coverage::Slot Coverage::decode(uint32_t addr, uint32_t size) const {
    Slot s;
    s.size = size;
    uint32_t last = addr;
    // Thumb-2 can't be decoded backwards, so the last instruction is found by walking from the
    // start. For six bytes at 0x200, a wide instruction and then 0xD0FC at 0x204, the result is
    // target 0x200, fall 0x206 and branch 0x205.
    for (uint32_t a = addr; a < addr + size;) {
        last = a;
        a += wide(halfword(a)) ? 4 : 2;
    }
    const uint16_t hw = halfword(last);
    const Branch b = classify(last, hw, wide(hw) ? halfword(last + 2) : uint16_t{0});
    s.call = b.call;
    if (b.conditional) {
        s.branch = last + 1;
        s.target = b.target;
        s.fall = last + (wide(hw) ? 4 : 2);
    }
    return s;
}

void Coverage::block(uint32_t addr, uint32_t size) {
    const Prev prev = prev_;
    // Code outside the tables leaves a null slot behind, so the next block gets no branch edge,
    // but does count as an entry if a function starts there.
    if (addr >= limit_) {
        prev_ = Prev{addr, nullptr};
        return;
    }
    Slot& s = slots_[addr >> 1];
    const Slot* here = &s;
    if (s.size == size) {
        ++s.count;
    } else if (s.size == 0) {
        // Size 0 means this start is new, so decoding is paid once and later runs only raise the
        // count. The decoded slot comes with a zero count, hence the assignment after it.
        s = decode(addr, size);
        s.count = 1;
    } else {
        ++odd_blocks_[{addr, size}];
        odd_ = decode(addr, size);
        here = &odd_;
    }
    if (prev.slot != nullptr && prev.slot->branch != 0) {
        const uint32_t at = (prev.slot->branch - 1) >> 1;
        // Which way a branch went is inferred from where the next block starts. If target and
        // fall-through coincide it counts as taken; any other address counts as neither.
        if (addr == prev.slot->target) {
            ++taken_[at];
        } else if (addr == prev.slot->fall) {
            ++not_taken_[at];
        }
    }
    if (const uint16_t f = entry_of_[addr >> 1]; f != 0) {
        // Reaching a function's first address is an entry after a call, from another function (a
        // tail call) or from outside the tables. A loop that jumps back to the first instruction
        // from within the function is not.
        if (prev.slot == nullptr || prev.slot->call || prev.addr >= limit_ || owner_[prev.addr >> 1] != f) {
            ++entries_[f - 1];
        }
    }
    prev_ = Prev{addr, here};
}

void Coverage::exception_entry() {
    // The interrupted block is set aside with its branch still undecided. The empty Prev makes the
    // handler's first block count as an entry and keeps it from being taken for a branch edge.
    saved_.push_back(prev_);
    prev_ = Prev{};
}

void Coverage::exception_return() {
    if (saved_.empty()) {
        prev_ = Prev{};
        return;
    }
    // With the old block restored, the next one settles the branch that the interrupt had
    // separated from its outcome.
    prev_ = saved_.back();
    saved_.pop_back();
}

void Coverage::count_instructions(std::vector<uint64_t>& per) const {
    per.assign(limit_ / 2 + 1, 0);
    auto add = [&](uint32_t addr, uint32_t size, uint64_t count) {
        // Credits the block's count to the first halfword of its instructions; the second half of
        // a wide one stays 0. Overlapping blocks add up.
        for (uint32_t a = addr; a < addr + size && a < limit_;) {
            per[a >> 1] += count;
            a += wide(halfword(a)) ? 4 : 2;
        }
    };
    for (uint32_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].count != 0) add(2 * i, slots_[i].size, slots_[i].count);
    }
    for (const auto& [key, count] : odd_blocks_) add(key.first, key.second, count);
}

std::vector<FileCoverage> Coverage::files() const {
    std::vector<uint64_t> per;
    count_instructions(per);
    std::vector<std::map<uint32_t, uint64_t>> lines(paths_.size());
    std::vector<std::vector<BranchCount>> branches(paths_.size());
    for (const Row& r : rows_) {
        uint64_t most = 0;
        uint32_t in_line = 0;
        for (uint32_t a = r.begin; a < r.end && a < limit_;) {
            // Literal pool bytes would otherwise be decoded as instructions and could show up as
            // branches.
            if (data_[a >> 1] != 0) {
                a += 2;
                continue;
            }
            most = std::max(most, per[a >> 1]);
            const uint16_t hw = halfword(a);
            const Branch b = classify(a, hw, wide(hw) ? halfword(a + 2) : uint16_t{0});
            if (b.conditional) {
                branches[r.file].push_back(
                    BranchCount{r.line, in_line++, per[a >> 1] != 0, taken_[a >> 1], not_taken_[a >> 1]});
            }
            a += wide(hw) ? 4 : 2;
        }
        uint64_t& c = lines[r.file][r.line];
        // A line takes the highest count among its instructions, not the sum: a loop line whose
        // setup ran once and whose body ran 10 times reports 10.
        c = std::max(c, most);
    }
    std::vector<FileCoverage> out(paths_.size());
    for (size_t f = 0; f < paths_.size(); ++f) {
        out[f].path = paths_[f];
        for (const auto& [line, count] : lines[f]) out[f].lines.push_back(LineCount{line, count});
        out[f].branches = std::move(branches[f]);
    }
    // Blocks of branches are numbered per line across the line's ranges.
    for (FileCoverage& fc : out) {
        std::stable_sort(fc.branches.begin(), fc.branches.end(),
                         [](const BranchCount& x, const BranchCount& y) { return x.line < y.line; });
        uint32_t line = 0, n = 0;
        for (BranchCount& b : fc.branches) {
            if (b.line != line) n = 0;
            line = b.line;
            b.block = n++;
        }
    }
    for (size_t i = 0; i < functions_.size(); ++i) {
        const Function& fn = functions_[i];
        if (fn.file >= out.size()) continue;
        out[fn.file].functions.push_back(FunctionCount{fn.name, fn.line, entries_[i]});
    }
    // Removing and sorting come last, because file ids index this vector until the functions have
    // been handed out.
    std::erase_if(out, [](const FileCoverage& fc) { return fc.lines.empty() && fc.functions.empty(); });
    std::sort(out.begin(), out.end(),
              [](const FileCoverage& x, const FileCoverage& y) { return x.path < y.path; });
    return out;
}

uint64_t Coverage::entries(const std::string& function) const {
    // The name is the one die_name chose, so a C++ function is looked up by its linkage name where
    // it has one.
    for (size_t i = 0; i < functions_.size(); ++i) {
        if (functions_[i].name == function) return entries_[i];
    }
    return 0;
}

void Coverage::write_lcov(std::ostream& out, const std::string& test_name) const {
    out << "TN:" << test_name << "\n";
    for (const FileCoverage& fc : files()) {
        out << "SF:" << fc.path << "\n";
        size_t hit = 0;
        for (const FunctionCount& f : fc.functions) out << "FN:" << f.line << "," << f.name << "\n";
        for (const FunctionCount& f : fc.functions) {
            out << "FNDA:" << f.entries << "," << f.name << "\n";
            if (f.entries != 0) ++hit;
        }
        out << "FNF:" << fc.functions.size() << "\nFNH:" << hit << "\n";
        hit = 0;
        for (const BranchCount& b : fc.branches) {
            for (int which = 0; which < 2; ++which) {
                out << "BRDA:" << b.line << "," << b.block << "," << which << ",";
                const uint64_t n = which == 0 ? b.taken : b.not_taken;
                if (b.executed) {
                    out << n << "\n";
                } else {
                    out << "-\n";
                }
                if (n != 0) ++hit;
            }
        }
        out << "BRF:" << 2 * fc.branches.size() << "\nBRH:" << hit << "\n";
        hit = 0;
        for (const LineCount& l : fc.lines) {
            out << "DA:" << l.line << "," << l.count << "\n";
            if (l.count != 0) ++hit;
        }
        out << "LF:" << fc.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
    }
}

}  // namespace sim::debug
