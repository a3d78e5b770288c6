// Services of the on-chip ROM, called by table and slot number, never by name.
// Target: the word at kRomTableBase + 4*table is the address of the service
// table, the word at that address + 4*slot the entry that is called.
// Host: the board model's substitute services, keyed by the same numbers.
// Unused arguments are passed as 0.
#pragma once

#include <cstdint>

namespace board {

inline constexpr uint32_t kRomTableBase = 0x02000800u;

uint32_t rom_call(uint32_t table, uint32_t slot, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                  uint32_t a3 = 0);

}  // namespace board
