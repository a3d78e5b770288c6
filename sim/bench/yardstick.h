// The yardstick of the benchmark: the same firmware run on Unicorn with the
// bare minimum around it, the engine's own floor on this machine. Memory is
// plain memory (the ports, the system registers and the ROM table with one
// `bx lr` per service need no model for the instruction stream to be the
// same), and the only hooks are the block hook that counts instructions and
// enters the button interrupt at the given cycles, the exception return, and
// one read callback for the cycle counter's page, which the busy waits read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/elf.h"

namespace sim::bench {

struct YardstickRun {
    uint64_t cycles = 0;          // instructions executed
    uint64_t interrupts = 0;      // button interrupts entered
    double seconds = 0;           // wall time of the emulation
    std::vector<int32_t> gsdata;  // the image's GSdata at the end (empty: no such symbol)
    uint8_t key_flag = 0;
    std::string problem;  // empty: ran to the end
};

// Runs `image` from reset to `end_cycle`, entering the button interrupt at
// the first block boundary at or after each cycle of `presses` (ascending).
YardstickRun run_yardstick(const sim::core::Image& image, const std::vector<uint64_t>& presses,
                           uint64_t end_cycle);

}  // namespace sim::bench
