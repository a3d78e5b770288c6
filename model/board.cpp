// The board: one clock shared by the ports, the link observer, the ROM
// services and the system registers.
#include "model/board.h"

namespace model {

Board::Board(int drivers, uint64_t power_up_seed) : link(drivers), power_up_seed_(power_up_seed) {
    ports.reset(power_up_seed_);
    link.start_from(ports.port3_out());  // the lines as they power up: no edge
}

// Port addresses leave early because read_port makes its own record; falling through would need a
// second one here. On false nothing is recorded and `value` is untouched, which the host binding
// turns into BadAccess.
bool Board::read(uint32_t addr, unsigned width, uint32_t& value) {
    if (Ports::contains(addr, width)) {
        value = read_port(addr, width);
        return true;
    }
    if (!SystemRegs::contains(addr, width)) return false;
    value = sys.read(addr, width, clock.now());
    if (record_) record(addr, width, Dir::Read, value);
    return true;
}

bool Board::write(uint32_t addr, unsigned width, uint32_t value) {
    if (Ports::contains(addr, width)) {
        write_port(addr, width, value);
        return true;
    }
    if (!SystemRegs::contains(addr, width)) return false;
    sys.write(addr, width, value, clock.now());
    if (record_) record(addr, width, Dir::Write, value);
    return true;
}

uint32_t Board::rom_call(uint32_t table, uint32_t slot, const std::array<uint32_t, 4>& args) {
    return rom.call(table, slot, args, clock.now());
}

void Board::delay(uint32_t cycles) {
    // The pause is stored before the clock moves, so its time is the start of the delay, not the
    // end.
    pauses_.push_back(Pause{clock.now(), cycles, link.latch_count()});
    clock.advance(cycles);
}

void Board::system_reset() {
    // The old level has to be saved before ports.reset overwrites it. The observer hears of the
    // reset only if port 3's output really changed, and then as an ordinary line change at the
    // present cycle, so it can count as an edge.
    const uint8_t out = ports.port3_out();
    ports.reset(power_up_seed_);
    rom.reset();
    sys.reset();
    if (ports.port3_out() != out) link.on_out(ports.port3_out(), clock.now());
}

void Board::clear_records() {
    accesses_.clear();
    pauses_.clear();
}

}  // namespace model
