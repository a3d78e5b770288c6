// Substitute ROM services and the button's interrupt path.
#include "model/rom.h"

#include <algorithm>
#include <iterator>

namespace model {
namespace {

struct Service {
    uint32_t table, slot;
};

// Every service the firmware calls; the emulator builds its stub table from it.
constexpr Service kServices[] = {
    {25, 0},                             // platform set-up, no result
    {5, 0},                              // clock/power set-up, no result
    {9, 5},  {9, 10}, {9, 13}, {9, 15},  // port interrupt services
    {11, 0}, {11, 6},                    // interrupt controller
    {20, 5},                             // platform set-up, no result
};

}  // namespace

bool RomServices::known(uint32_t table, uint32_t slot) {
    return std::any_of(std::begin(kServices), std::end(kServices),
                       [&](const Service& s) { return s.table == table && s.slot == slot; });
}

uint32_t RomServices::call(uint32_t table, uint32_t slot, const std::array<uint32_t, 4>& args,
                           uint64_t time) {
    uint32_t result = 0;
    const uint32_t port = args[0];
    const auto mask = static_cast<uint8_t>(args[1]);
    const bool port_ok = port < flags_.size();
    if (table == 9 && port_ok) {
        switch (slot) {
            case 5: inputs_[port] |= mask; break;
            case 10: enables_[port] |= mask; break;
            case 13: flags_[port] &= static_cast<uint8_t>(~mask); break;
            case 15: result = flags_[port]; break;
            default: break;
        }
    } else if (table == 11 && slot == 6 && args[0] < vector_enabled_.size()) {
        vector_enabled_[args[0]] = true;
    } else if (table == 11 && slot == 0) {
        master_ = true;
    }
    if (record_) {
        calls_.push_back(RomCall{time, table, slot, args, result});
    }
    return result;
}

void RomServices::reset() {
    flags_.fill(0);
    enables_.fill(0);
    inputs_.fill(0);
    vector_enabled_.fill(false);
    master_ = false;
}

void RomServices::press() {
    ++presses_;
    if ((flags_[kButtonPort] & kButtonPin) != 0) {
        ++merged_;  // the flag is still set: the hardware sees one press
        return;
    }
    flags_[kButtonPort] |= kButtonPin;
}

bool RomServices::irq_line() const {
    return (flags_[kButtonPort] & enables_[kButtonPort] & kButtonPin) != 0 &&
           vector_enabled_[kButtonVector] && master_;
}

}  // namespace model
