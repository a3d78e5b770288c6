// Target binding of the ROM service call.
#include "board/rom.h"

#include "board/hw.h"

namespace board {

uint32_t rom_call(uint32_t table, uint32_t slot, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    using Service = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);
    const uint32_t service_table = read32(kRomTableBase + 4u * table);
    const uint32_t entry = read32(service_table + 4u * slot);
    // The entry is an address read from the ROM's table.
    return reinterpret_cast<Service>(entry)(a0, a1, a2, a3);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace board
