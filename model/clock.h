// The board's clock: processor cycles since reset, shared by every part of the
// model. The host binding advances it; the emulator sets it from its
// instruction count before each access.
#pragma once

#include <cstdint>

namespace model {

class Clock {
public:
    uint64_t now() const { return cycles_; }
    void advance(uint64_t n) { cycles_ += n; }
    void set(uint64_t cycles) { cycles_ = cycles; }

private:
    uint64_t cycles_ = 0;
};

}  // namespace model
