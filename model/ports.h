// The port register blocks with their byte lanes as the hardware lays them out:
// pairs of ports share 16-bit registers (odd port low byte, even port high
// byte), port J has a block of its own. Storage is one byte array over the
// whole port range, so an access at block base + 1 covers the even port's byte
// and the next register's odd byte, exactly as on the chip.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace model {

// Power-up seeds of the registers the hardware leaves undefined (Ports::reset).
inline constexpr uint64_t kPowerUpZero = 0;
inline constexpr uint64_t kPowerUpOnes = ~uint64_t{0};

class Ports {
public:
    static constexpr uint32_t kBase = 0x40004C00u;
    static constexpr uint32_t kEnd = 0x40004D40u;  // one past port J's block
    static bool contains(uint32_t addr, unsigned width) { return addr >= kBase && addr + width <= kEnd; }

    static constexpr uint32_t kPort3Out = 0x40004C22u;  // port 3's output byte, the link's lines

    // Little-endian access of 1, 2 or 4 bytes; the caller checks contains().
    // A write returns whether it changed port 3's output byte (the board
    // hands that to the link observer).
    uint32_t read(uint32_t addr, unsigned width) const {
        const uint8_t* at = &bytes_[addr - kBase];
        switch (width) {
            case 1: return *at;
            case 2: {
                uint16_t v;
                std::memcpy(&v, at, 2);
                return v;
            }
            default: {
                uint32_t v;
                std::memcpy(&v, at, 4);
                return v;
            }
        }
    }
    bool write(uint32_t addr, unsigned width, uint32_t value) {
        const uint32_t lane = kPort3Out - addr;  // port 3's output byte within the write, if it is
        const bool changed = kPort3Out >= addr && lane < width &&
                             static_cast<uint8_t>(value >> (8 * lane)) != bytes_[kPort3Out - kBase];
        uint8_t* at = &bytes_[addr - kBase];
        switch (width) {
            case 1: *at = static_cast<uint8_t>(value); break;
            case 2: {
                const auto v = static_cast<uint16_t>(value);
                std::memcpy(at, &v, 2);
                break;
            }
            default: std::memcpy(at, &value, 4); break;
        }
        return changed;
    }
    uint8_t port3_out() const { return bytes_[kPort3Out - kBase]; }
    // Every register as at power-up: inputs without pull resistors in the
    // general-purpose function (0). The output registers, which the hardware
    // leaves undefined at power-up, take their bytes from the seed: port n's
    // (port J is 11) is byte (n - 1) % 8 of it, the lowest byte first. Seed 0
    // leaves them all 0, kPowerUpOnes all 1.
    void reset(uint64_t power_up_seed = 0);
    static uint8_t power_up_out(int port, uint64_t power_up_seed) {
        return static_cast<uint8_t>(power_up_seed >> (8 * ((port - 1) % 8)));
    }

    // Test face: port n's own 8-bit register at `offset` (0x00 IN .. 0x0C
    // SEL1); set_reg is a plain write that no observer hears of.
    static uint32_t byte_addr(int port, uint32_t offset);
    uint8_t reg(int port, uint32_t offset) const;
    void set_reg(int port, uint32_t offset, uint8_t value);

private:
    static_assert(std::endian::native == std::endian::little,
                  "the registers are stored as the bus sees them");
    std::array<uint8_t, kEnd - kBase> bytes_{};
};

}  // namespace model
