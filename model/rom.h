// Substitute services of the on-chip ROM, keyed by table and slot, and the
// button / interrupt path the firmware relies on:
//   table 9 slot 5  (port, mask)  pin becomes an input with pull resistor
//   table 9 slot 10 (port, mask)  pin interrupt enable on
//   table 9 slot 13 (port, mask)  clears the pins' interrupt flags
//   table 9 slot 15 (port)        returns the port's pending interrupt flags
//   table 11 slot 6 (index)       interrupt controller: enable vector index
//   table 11 slot 0 ()            master interrupt enable
// Every other service (tables 5, 20, 25) is recorded and returns 0.
// A press sets port 1 pin 1's flag (a press while it is set changes nothing);
// the interrupt is raised only while the flag, the pin's enable, vector 51 and
// the master enable are all on. Until then it stays pending.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

inline constexpr uint32_t kButtonPort = 1;
inline constexpr uint32_t kButtonPin = 0x02;
inline constexpr uint32_t kButtonVector = 51;

struct RomCall {
    uint64_t time;
    uint32_t table, slot;
    std::array<uint32_t, 4> args;  // unused arguments are 0
    uint32_t result;
    bool operator==(const RomCall&) const = default;
};

class RomServices {
public:
    // Is there a service at this table and slot? (The emulator's stub table.)
    static bool known(uint32_t table, uint32_t slot);

    uint32_t call(uint32_t table, uint32_t slot, const std::array<uint32_t, 4>& args, uint64_t time);

    // A system reset: flags, pin and vector enables and the master enable
    // as at power-up. The contacts made and the calls recorded stay.
    void reset();
    void press();           // the button makes contact once
    bool irq_line() const;  // interrupt 51 is raised now
    bool flag_pending() const { return (flags_[kButtonPort] & kButtonPin) != 0; }
    uint64_t presses() const { return presses_; }        // contacts made
    uint64_t presses_merged() const { return merged_; }  // contacts while the flag was set

    const std::vector<RomCall>& calls() const { return calls_; }
    void set_recording(bool on) { record_ = on; }

private:
    std::array<uint8_t, 12> flags_{};    // per port: pending interrupt flags
    std::array<uint8_t, 12> enables_{};  // per port: pin interrupt enables
    std::array<uint8_t, 12> inputs_{};   // per port: pins made button inputs
    std::array<bool, 64> vector_enabled_{};
    bool master_ = false;
    bool record_ = true;
    uint64_t presses_ = 0, merged_ = 0;
    std::vector<RomCall> calls_;
};

}  // namespace model
