// The port register blocks with their byte lanes as the hardware lays them out:
// pairs of ports share 16-bit registers (odd port low byte, even port high
// byte), port J has a block of its own. Storage is one byte array over the
// whole port range, so an access at block base + 1 covers the even port's byte
// and the next register's odd byte, exactly as on the chip.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace model {

class Ports {
public:
    static constexpr uint32_t kBase = 0x40004C00u;
    static constexpr uint32_t kEnd = 0x40004D40u;  // one past port J's block
    static bool contains(uint32_t addr, unsigned width) {
        return addr >= kBase && addr + width <= kEnd;
    }

    // Little-endian access of 1, 2 or 4 bytes; the caller checks contains().
    uint32_t read(uint32_t addr, unsigned width) const;
    void write(uint32_t addr, unsigned width, uint32_t value);

    // Test face: port n's own 8-bit register at `offset` (0x00 IN .. 0x0C SEL1).
    static uint32_t byte_addr(int port, uint32_t offset);
    uint8_t reg(int port, uint32_t offset) const;
    void set_reg(int port, uint32_t offset, uint8_t value);

    // Called after every write that changes port 3's output byte.
    std::function<void(uint8_t out)> on_port3_out;

private:
    std::array<uint8_t, kEnd - kBase> bytes_{};
};

}  // namespace model
