// Coverage of the firmware source by an emulated run: which lines ran how
// often, how often each function was entered, and which way each conditional
// branch went. Addresses map to source lines through the image's DWARF line
// table and functions through its DWARF subprograms, both read with libdw.
// The result is an lcov tracefile (genhtml, lcov -a and lcov --list read it).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/elf.h"
#include "sim/core/observer.h"

namespace sim::debug {

struct CoverageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LineCount {
    uint32_t line = 0;
    uint64_t count = 0;
};
struct FunctionCount {
    std::string name;
    uint32_t line = 0;
    uint64_t entries = 0;
};
struct BranchCount {
    uint32_t line = 0;
    uint32_t block = 0;  // the branch instruction's number within its line
    bool executed = false;
    uint64_t taken = 0, not_taken = 0;
};
struct FileCoverage {
    std::string path;
    std::vector<LineCount> lines;  // by line number
    std::vector<FunctionCount> functions;
    std::vector<BranchCount> branches;
};

class Coverage : public core::ExecutionObserver {
public:
    // Reads the line table and the functions of the ELF file at `elf_path`;
    // `image` is the same file as loaded (its flash holds the instructions).
    // Throws CoverageError when the file has no line table.
    Coverage(const std::string& elf_path, const core::Image& image);

    void block(uint32_t addr, uint32_t size) override;
    void exception_entry() override;
    void exception_return() override;

    // The counts so far, one entry per source file, by path.
    std::vector<FileCoverage> files() const;
    // Entries of a function by name (0 when never entered or unknown).
    uint64_t entries(const std::string& function) const;
    // The tracefile: TN, then per file SF, FN/FNDA, BRDA, DA and the totals.
    void write_lcov(std::ostream& out, const std::string& test_name) const;

private:
    struct Row {  // one line-table range [begin, end)
        uint32_t begin, end;
        uint32_t file, line;
    };
    struct Function {
        std::string name;
        uint32_t file, line;
        uint32_t entry;
    };
    struct Slot {  // a block start seen at this address
        uint32_t size = 0;
        uint64_t count = 0;
        uint32_t target = 0, fall = 0;  // of a conditional branch that ends it
        uint32_t branch = 0;            // that branch's address + 1 (0: none)
        bool call = false;              // ends in a call
    };
    struct Prev {
        uint32_t addr = 0;
        const Slot* slot = nullptr;
    };

    Slot decode(uint32_t addr, uint32_t size) const;
    uint16_t halfword(uint32_t addr) const;
    void count_instructions(std::vector<uint64_t>& per_halfword) const;

    std::vector<std::string> paths_;
    std::vector<Row> rows_;  // sorted by begin
    std::vector<Function> functions_;
    std::vector<uint16_t> owner_;     // by address / 2: function index + 1 (0 none)
    std::vector<uint16_t> entry_of_;  // by address / 2: function starting here, index + 1
    std::vector<Slot> slots_;         // by address / 2
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> odd_blocks_;  // a second size at a start
    std::vector<uint64_t> entries_;
    std::vector<uint64_t> taken_, not_taken_;  // by branch address / 2
    std::vector<Prev> saved_;                  // across interrupts
    std::vector<uint8_t> code_;                // flash bytes up to the end of the code
    std::vector<uint8_t> data_;                // by address / 2: data among the code
    Slot odd_;
    Prev prev_;
    uint32_t limit_ = 0;  // end of the code
};

}  // namespace sim::debug
