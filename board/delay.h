// Cycle delay: busy-waits exactly `cycles` processor cycles (to within the
// helper's own few cycles of overhead). Every pause of the effects uses it.
#pragma once

#include <cstdint>

namespace board {

void delay_cycles(uint32_t cycles);

}  // namespace board
