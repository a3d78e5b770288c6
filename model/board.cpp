// The board: one clock shared by the ports, the link observer, the ROM
// services and the system registers.
#include "model/board.h"

namespace model {

Board::Board(int drivers) : link(drivers) {
    ports.on_port3_out = [this](uint8_t out) { link.on_out(out, clock.now()); };
}

bool Board::read(uint32_t addr, unsigned width, uint32_t& value) {
    if (Ports::contains(addr, width)) {
        value = ports.read(addr, width);
    } else if (SystemRegs::contains(addr, width)) {
        value = sys.read(addr, width, clock.now());
    } else {
        return false;
    }
    if (record_) {
        accesses_.push_back(RegAccess{clock.now(), addr, static_cast<uint8_t>(width), Dir::Read, value});
    }
    return true;
}

bool Board::write(uint32_t addr, unsigned width, uint32_t value) {
    if (Ports::contains(addr, width)) {
        ports.write(addr, width, value);
    } else if (SystemRegs::contains(addr, width)) {
        sys.write(addr, width, value, clock.now());
    } else {
        return false;
    }
    if (record_) {
        accesses_.push_back(RegAccess{clock.now(), addr, static_cast<uint8_t>(width), Dir::Write, value});
    }
    return true;
}

uint32_t Board::rom_call(uint32_t table, uint32_t slot, const std::array<uint32_t, 4>& args) {
    return rom.call(table, slot, args, clock.now());
}

void Board::delay(uint32_t cycles) {
    pauses_.push_back(Pause{clock.now(), cycles, link.latch_count()});
    clock.advance(cycles);
}

void Board::clear_records() {
    accesses_.clear();
    pauses_.clear();
}

}  // namespace model
