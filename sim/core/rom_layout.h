// The emulated ROM: the pointer table at 0x02000800 gives one slot array per
// table, each slot points at a two-byte `bx lr` stub; executing a stub is
// the service call the core hooks. Shared by the core and the benchmark's
// yardstick, which must run the same image against the same ROM.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::core::rom_layout {

inline constexpr uint32_t kBase = 0x02000000u;
inline constexpr uint32_t kSize = 0x3000u;
inline constexpr uint32_t kTable = 0x02000800u;  // pointer table of the ROM services
inline constexpr uint32_t kTables = 32;
inline constexpr uint32_t kSlots = 32;
inline constexpr uint32_t kSlotArrays = 0x02000900u;
inline constexpr uint32_t kStubs = 0x02001A00u;
inline constexpr uint32_t kStubsEnd = kStubs + 2u * kTables * kSlots;
inline constexpr uint16_t kThumbBxLr = 0x4770u;

// The ROM's bytes from kBase: pointer table, slot arrays, stubs.
inline std::vector<uint8_t> content() {
    std::vector<uint8_t> rom(kSize, 0);
    auto put32 = [&](uint32_t addr, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i) rom[addr - kBase + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    for (uint32_t t = 0; t < kTables; ++t) {
        const uint32_t slots = kSlotArrays + 4u * kSlots * t;
        put32(kTable + 4u * t, slots);
        for (uint32_t s = 0; s < kSlots; ++s) {
            const uint32_t stub = kStubs + 2u * (kSlots * t + s);
            put32(slots + 4u * s, stub | 1u);
            rom[stub - kBase] = kThumbBxLr & 0xFF;
            rom[stub - kBase + 1] = kThumbBxLr >> 8;
        }
    }
    return rom;
}

}  // namespace sim::core::rom_layout
