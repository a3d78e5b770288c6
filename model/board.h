// One model of the board: clock, port registers with the link observer on
// port 3, ROM services with the button, and the system registers. Two faces:
// the firmware-facing access functions (used by the host binding and by the
// emulator's memory regions) and a test-facing API (press the button, read
// lines, decoded frames, recorded accesses, ROM calls and pauses).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/access.h"
#include "model/clock.h"
#include "model/link.h"
#include "model/ports.h"
#include "model/rom.h"
#include "model/sysregs.h"

namespace model {

// A cycle delay made by the firmware (host build): when, how long, and how
// many latches had happened before it started.
struct Pause {
    uint64_t time;
    uint64_t cycles;
    uint64_t latches_before;
    bool operator==(const Pause&) const = default;
};

class Board {
public:
    // `power_up_seed` fills the registers the hardware leaves undefined at
    // power-up, the ports' output registers (Ports::reset); the default 0
    // leaves them 0. Every other register starts at its reset value.
    explicit Board(int drivers = 1, uint64_t power_up_seed = kPowerUpZero);

    Clock clock;
    Ports ports;
    LinkObserver link;
    RomServices rom;
    SystemRegs sys;

    // Firmware face. Returns false for an address the board does not have.
    bool read(uint32_t addr, unsigned width, uint32_t& value);
    bool write(uint32_t addr, unsigned width, uint32_t value);
    // The same for an address known to be a port register (Ports::contains),
    // the emulator's path for port accesses.
    uint32_t read_port(uint32_t addr, unsigned width) {
        const uint32_t value = ports.read(addr, width);
        if (record_) record(addr, width, Dir::Read, value);
        return value;
    }
    void write_port(uint32_t addr, unsigned width, uint32_t value) {
        if (ports.write(addr, width, value)) link.on_out(ports.port3_out(), clock.now());
        if (record_) record(addr, width, Dir::Write, value);
    }
    uint32_t rom_call(uint32_t table, uint32_t slot, const std::array<uint32_t, 4>& args);
    void delay(uint32_t cycles);  // host binding's cycle delay: advance and record
    // A system reset: ports (from the power-up seed), interrupt state and
    // system registers as at power-up (the link's lines follow port 3's
    // output). The clock, the frames seen and the records stay.
    void system_reset();
    uint64_t power_up_seed() const { return power_up_seed_; }

    // Recorded register accesses (ports and system registers), in order.
    void set_recording(bool on) { record_ = on; }
    bool recording() const { return record_; }
    const std::vector<RegAccess>& accesses() const { return accesses_; }
    const std::vector<Pause>& pauses() const { return pauses_; }
    void clear_records();

private:
    void record(uint32_t addr, unsigned width, Dir dir, uint32_t value) {
        accesses_.push_back(RegAccess{clock.now(), addr, static_cast<uint8_t>(width), dir, value});
    }
    uint64_t power_up_seed_;
    bool record_ = true;
    std::vector<RegAccess> accesses_;
    std::vector<Pause> pauses_;
};

}  // namespace model
