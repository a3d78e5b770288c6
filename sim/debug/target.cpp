// Registers, target description and memory map of the emulated board (see target.h).
#include "sim/debug/target.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "sim/core/elf.h"

namespace sim::debug {

namespace {

// Holds the tables that describe the board's registers and memory and renders them as XML for the
// debugger. A register's place in kRegisters is its number, and target_xml opens a new feature
// element whenever the feature changes, so the registers of one feature must stay together. The
// address lookup and the memory map both read kAreas and therefore agree. Documents are built
// whole, and xfer_part cuts out the piece asked for.
constexpr const char* kCore = "org.gnu.gdb.arm.m-profile";
constexpr const char* kSystem = "org.gnu.gdb.arm.m-system";
constexpr const char* kFpu = "org.gnu.gdb.arm.vfp";

// LEDSIM_CORE(3) gives the name "r3" and the id UC_ARM_REG_R3, so name and id cannot drift apart.
#define LEDSIM_CORE(n) \
    RegisterInfo { "r" #n, 32, UC_ARM_REG_R##n, kCore, "uint32" }
#define LEDSIM_D(n) \
    RegisterInfo { "d" #n, 64, UC_ARM_REG_D##n, kFpu, "ieee_double" }
// The order is part of the protocol: r0 to r12 take 0 to 12, sp 13, lr 14 and pc 15, which must
// match kPcRegister. The system registers start at 17, d0 is 23 and fpscr 39. An entry inserted in
// between renumbers those after it.
constexpr std::array kRegisters = {
    LEDSIM_CORE(0),
    LEDSIM_CORE(1),
    LEDSIM_CORE(2),
    LEDSIM_CORE(3),
    LEDSIM_CORE(4),
    LEDSIM_CORE(5),
    LEDSIM_CORE(6),
    LEDSIM_CORE(7),
    LEDSIM_CORE(8),
    LEDSIM_CORE(9),
    LEDSIM_CORE(10),
    LEDSIM_CORE(11),
    LEDSIM_CORE(12),
    RegisterInfo{"sp", 32, UC_ARM_REG_SP, kCore, "data_ptr"},
    RegisterInfo{"lr", 32, UC_ARM_REG_LR, kCore, "int"},
    RegisterInfo{"pc", 32, UC_ARM_REG_PC, kCore, "code_ptr"},
    RegisterInfo{"xpsr", 32, UC_ARM_REG_XPSR, kCore, "int"},
    RegisterInfo{"msp", 32, UC_ARM_REG_MSP, kSystem, "data_ptr"},
    RegisterInfo{"psp", 32, UC_ARM_REG_PSP, kSystem, "data_ptr"},
    RegisterInfo{"primask", 32, UC_ARM_REG_PRIMASK, kSystem, "int"},
    RegisterInfo{"basepri", 32, UC_ARM_REG_BASEPRI, kSystem, "int"},
    RegisterInfo{"faultmask", 32, UC_ARM_REG_FAULTMASK, kSystem, "int"},
    RegisterInfo{"control", 32, UC_ARM_REG_CONTROL, kSystem, "int"},
    LEDSIM_D(0),
    LEDSIM_D(1),
    LEDSIM_D(2),
    LEDSIM_D(3),
    LEDSIM_D(4),
    LEDSIM_D(5),
    LEDSIM_D(6),
    LEDSIM_D(7),
    LEDSIM_D(8),
    LEDSIM_D(9),
    LEDSIM_D(10),
    LEDSIM_D(11),
    LEDSIM_D(12),
    LEDSIM_D(13),
    LEDSIM_D(14),
    LEDSIM_D(15),
    RegisterInfo{"fpscr", 32, UC_ARM_REG_FPSCR, kFpu, "int"},
};
#undef LEDSIM_CORE
#undef LEDSIM_D

std::string hex(uint32_t v) {
    // The longest result, "0xffffffff", needs 11 bytes with its terminator.
    std::array<char, 16> buf{};
    std::snprintf(buf.data(), buf.size(), "0x%x", v);
    return buf.data();
}

}  // namespace

std::span<const RegisterInfo> registers() { return kRegisters; }

std::string target_xml() {
    std::string x =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>arm</architecture>\n";
    const char* open = nullptr;
    for (size_t i = 0; i < kRegisters.size(); ++i) {
        const RegisterInfo& r = kRegisters[i];
        // Compares pointers, not text. That works because the entries take their feature from the
        // same three constants; a name spelled out in an entry could have another address and
        // split the feature.
        if (open != r.feature) {
            if (open != nullptr) x += "  </feature>\n";
            x += std::string("  <feature name=\"") + r.feature + "\">\n";
            open = r.feature;
        }
        x += std::string("    <reg name=\"") + r.name + "\" bitsize=\"" + std::to_string(r.bits) +
             "\" regnum=\"" + std::to_string(i) + "\" type=\"" + r.type + "\"";
        if (r.feature == kSystem) x += " group=\"system\"";
        if (r.feature == kFpu) x += " group=\"float\"";
        x += "/>\n";
    }
    // Closes the feature the loop left open, which relies on the table not being empty.
    x += "  </feature>\n</target>\n";
    return x;
}

namespace {

// Flash and RAM as the image fills them; the ROM service table; the
// peripheral ranges, so that their registers can be read and watched.
constexpr MemoryArea kAreas[] = {
    {"flash", "rx", core::kFlashBase, core::kFlashSize, false},
    {"rom", "rx", 0x02000000u, 0x3000u, false},
    {"ram", "rwx", core::kRamBase, core::kRamSize, false},
    {"ram", "rw", 0x40004000u, 0x1000u, true},
    {"ram", "rw", 0x40010000u, 0x1000u, true},
    {"ram", "rw", 0x40011000u, 0x1000u, true},
    {"ram", "rw", 0xE0000000u, 0x100000u, true},
};

}  // namespace

std::span<const MemoryArea> memory_areas() { return kAreas; }

const MemoryArea* area_at(uint32_t addr) {
    for (const MemoryArea& a : kAreas) {
        // The first test keeps the subtraction from wrapping below zero, and comparing the offset
        // avoids computing an end address that could overflow. For the range at 0xE0000000,
        // 0xE00FFFFF has offset 0xFFFFF and is inside; 0xE0100000 is not.
        if (addr >= a.start && addr - a.start < a.length) return &a;
    }
    return nullptr;
}

std::string memory_map_xml() {
    std::string x =
        "<?xml version=\"1.0\"?>\n"
        "<memory-map>\n";
    for (const MemoryArea& a : kAreas) {
        x += std::string("  <memory type=\"") + a.type + "\" start=\"" + hex(a.start) + "\" length=\"" +
             hex(a.length) + "\"";
        // Flash carries its erase block size as a child element, so it cannot use the self-closing
        // form of the other types.
        if (std::string_view(a.type) == "flash") {
            x += ">\n    <property name=\"blocksize\">0x1000</property>\n  </memory>\n";
        } else {
            x += "/>\n";
        }
    }
    x += "</memory-map>\n";
    return x;
}

std::string xfer_part(const std::string& doc, uint64_t offset, uint64_t length) {
    // A read at or past the end gets a bare "l", which ends the transfer.
    if (offset >= doc.size()) return "l";
    // Limiting by what remains avoids adding offset and length, which could wrap for a huge
    // length.
    const uint64_t n = std::min<uint64_t>(length, doc.size() - offset);
    // With a 10-byte document and length 4, offset 0 gives "m" and 4 bytes, offset 8 gives "l" and
    // the last 2. A part that ends exactly at the end is already marked "l".
    return (offset + n < doc.size() ? "m" : "l") + doc.substr(offset, n);
}

}  // namespace sim::debug
