// A synthetic capture for the capture benchmark: single-driver grayscale
// frames with changing values, sampled at 24 MHz and written as sigrok's VCD
// writer writes them (each time stamp with its changes on one line), streamed
// to the file so that a capture of any size costs no memory to make.
#pragma once

#include <cstdint>
#include <string>

namespace sim::capture {

struct Synthetic {
    uint64_t bytes = 0, frames = 0, changes = 0;
};

// Writes frames until the file holds at least `bytes` bytes. Throws
// std::runtime_error when the file cannot be written.
Synthetic write_synthetic_capture(const std::string& path, uint64_t bytes);

struct ReadFigures {
    double seconds = 0;
    uint64_t bytes = 0, changes = 0;
};

// Reads `path` with the VCD reader alone, watching the three link lines.
ReadFigures time_reader(const std::string& path);

// The reader alone and `ledsim --decode` (a child process, its output
// dropped) on the same capture, by turns, the best of `runs` each: on a
// shared machine a run's speed changes with what else runs beside it.
struct DecodeFigures {
    double read_seconds = 0, decode_seconds = 0;
    uint64_t read_bytes = 0;
    double peak_mb = 0;  // the decoder's peak resident memory
};
// Throws std::runtime_error when the child cannot run or fails.
DecodeFigures time_decode(const std::string& ledsim, const std::string& path, int runs);

}  // namespace sim::capture
