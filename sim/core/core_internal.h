// What the emulated core's files share: the memory map's constants, the
// block tags, the Unicorn callbacks and small helpers. Not for use outside sim/core/.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "sim/core/emulator.h"
#include "sim/core/hex.h"
#include "sim/core/rom_layout.h"

namespace sim::core::detail {

// The ROM: the pointer table, one slot array per table, one stub per service.
inline constexpr uint32_t kRomBase = rom_layout::kBase;
inline constexpr uint32_t kRomSize = rom_layout::kSize;
inline constexpr uint32_t kRomSlots = rom_layout::kSlots;
inline constexpr uint32_t kStubs = rom_layout::kStubs;
inline constexpr uint32_t kStubsEnd = rom_layout::kStubsEnd;

constexpr uint32_t kExcReturnThread = 0xFFFFFFF9u;
constexpr uint32_t kButtonException = 16u + 35u;  // vector-table index 51
constexpr uint32_t kNeverAddress = 0xFFFFFFFCu;
constexpr uint32_t kStackPaint = 0xC5C5C5C5u;
constexpr int kQemuExceptionExit = 8;

// Peripheral ranges bound to the board model.
// The port blocks have a page of their own (the engine maps 1 KB pages), so
// that their accesses take a short path of their own.
struct Region {
    uint32_t base, size;
    bool ports;
};
constexpr Region kRegions[] = {
    {0x40004000u, 0xC00u, false},     // watchdog
    {0x40004C00u, 0x400u, true},      // the port blocks
    {0x40010000u, 0x1000u, false},    // clock system
    {0x40011000u, 0x1000u, false},    // flash controller
    {0xE0000000u, 0x100000u, false},  // private peripheral bus: DWT, SCS, system control
};

// What the block hook does at a block besides counting it.
constexpr uint8_t kTagNone = 0;
constexpr uint8_t kTagDefault = 20;
constexpr uint8_t kTagMain = 21;
constexpr uint8_t kTagSelfLoop = 22;
constexpr uint8_t kTagSpin = 23;     // busy wait on the cycle counter
constexpr uint8_t kTagCall = 24;     // entry of a followed function (Emulator::follow_calls)
constexpr uint8_t kTagVectors = 25;  // execution inside the vector table
constexpr uint32_t kVectorTableBytes = 57 * 4;

constexpr uint32_t kCycleCounter = 0xE0001004u;

inline void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
    }
}

}  // namespace sim::core::detail

namespace sim::core {

// C callbacks of Unicorn.
struct Emulator::Hooks {
    static void block(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    static void interrupt(uc_engine* uc, uint32_t intno, void* user);
    static bool bad_memory(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                           void* user);
    struct RegionUser {
        Emulator* emu;
        uint32_t base;
    };
    static uint64_t mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
    // The port page: reads served straight from the registers unless
    // accesses are recorded (a read changes nothing the board does, so it
    // needs no time then); writes stamped and handed to the board.
    static uint64_t port_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void port_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
    // Only while a DebugPort is attached.
    static void code(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    static void data(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
};

}  // namespace sim::core
