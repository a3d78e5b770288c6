// Port register blocks: one byte array over the whole port range.
#include "model/ports.h"

namespace model {
namespace {
// Maps a port number and register offset to a bus address, on which power-up, register reads and
// test writes all rest.
constexpr uint32_t kPortJBase = 0x40004D20u;
}  // namespace

uint32_t Ports::byte_addr(int port, uint32_t offset) {
    if (port == 11) {
        return kPortJBase + offset;
    }
    // Two ports share a 0x20 block: port 3 at offset 0x02 gives 0x40004C22, port 4 gives
    // 0x40004C23.
    const uint32_t block = kBase + 0x20u * static_cast<uint32_t>((port - 1) / 2);
    return block + (port % 2 == 0 ? 1u : 0u) + offset;
}

void Ports::reset(uint64_t power_up_seed) {
    bytes_.fill(0);
    constexpr uint32_t kOut = 0x02;
    for (int port = 1; port <= 11; ++port)
        bytes_[byte_addr(port, kOut) - kBase] = power_up_out(port, power_up_seed);
}

uint8_t Ports::reg(int port, uint32_t offset) const { return bytes_[byte_addr(port, offset) - kBase]; }

void Ports::set_reg(int port, uint32_t offset, uint8_t value) { write(byte_addr(port, offset), 1, value); }

}  // namespace model
