// The register accesses that the pin operations must make, written from their
// rules: each step one 16-bit read-modify-write at GPIO base + offset with the
// mask unshifted (an even port's access starts one byte above its block base,
// so its high byte is the odd partner's byte of the next register). A small
// register file, seeded with the board's contents, supplies the values read.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/access.h"
#include "model/ports.h"

namespace pinsteps {

inline constexpr std::array<uint32_t, 12> kBase = {0x00000000u, 0x40004C00u, 0x40004C01u, 0x40004C20u,
                                                   0x40004C21u, 0x40004C40u, 0x40004C41u, 0x40004C60u,
                                                   0x40004C61u, 0x40004C80u, 0x40004C81u, 0x40004D20u};
inline constexpr uint32_t OUT = 0x02, DIR = 0x04, REN = 0x06, SEL0 = 0x0A, SEL1 = 0x0C;

class Expected {
public:
    explicit Expected(const model::Ports& seed) : regs_(seed) {}

    void set(int port, uint32_t offset, uint16_t mask) { rmw(port, offset, mask, true); }
    void clear(int port, uint32_t offset, uint16_t mask) { rmw(port, offset, mask, false); }

    void as_output(int port, uint16_t mask) {
        clear(port, SEL0, mask);
        clear(port, SEL1, mask);
        set(port, DIR, mask);
    }
    void as_input(int port, uint16_t mask) {
        clear(port, SEL0, mask);
        clear(port, SEL1, mask);
        clear(port, DIR, mask);
        clear(port, REN, mask);
    }
    void high(int port, uint16_t mask) { set(port, OUT, mask); }
    void low(int port, uint16_t mask) { clear(port, OUT, mask); }
    void peripheral_output(int port, uint16_t mask, int mode) {
        set(port, DIR, mask);
        if (mode == 1 || mode == 3) set(port, SEL0, mask);
        if (mode == 2) clear(port, SEL0, mask);
        if (mode == 1) clear(port, SEL1, mask);
        if (mode == 2 || mode == 3) set(port, SEL1, mask);
    }

    const std::vector<model::RegAccess>& accesses() const { return accesses_; }

private:
    void rmw(int port, uint32_t offset, uint16_t mask, bool set_bits) {
        const uint32_t addr = kBase[static_cast<size_t>(port)] + offset;
        const auto before = static_cast<uint16_t>(regs_.read(addr, 2));
        const auto after = static_cast<uint16_t>(set_bits ? (before | mask) : (before & (mask ^ 0xFFFFu)));
        accesses_.push_back({0, addr, 2, model::Dir::Read, before});
        accesses_.push_back({0, addr, 2, model::Dir::Write, after});
        regs_.write(addr, 2, after);
    }

    model::Ports regs_;
    std::vector<model::RegAccess> accesses_;
};

// Recorded accesses compared without their times.
inline bool same_access(const model::RegAccess& a, const model::RegAccess& b) {
    return a.addr == b.addr && a.width == b.width && a.dir == b.dir && a.value == b.value;
}

}  // namespace pinsteps
