// The frame log: one record per latch and driver.
//
// JSON Lines (.jsonl, .json), one object per line, keys in this order:
//   frame (from 1: frame N is the N-th latch of the run), driver (1-based), cycle, ms, kind ("grayscale",
//   "control", "ignored"), effect, then for a grayscale frame "gs" (48 values, channel 0 first), for a
//   control frame "LSDVLT", "ESPWM", "RFRESH", "TMGRST", "DSPRPT" (0 or 1), "BC" [3], "MC" [3], "DC" [48],
//   "write_code".
// CSV (.csv): a header line, then the same fields, one column per value
//   (gs0..gs47, BC0..BC2, MC0..MC2, DC0..DC47); columns a record's kind does
//   not have are empty.
// "ms" is the cycle at the run's clock, written so that it reads back exactly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/link.h"

namespace sim::outputs {

struct FrameRecord {
    uint64_t frame = 0;  // latch index
    int driver = 1;      // 1 = nearest the controller
    uint64_t cycle = 0;  // latch time
    double ms = 0;
    model::FrameKind kind = model::FrameKind::Ignored;
    int effect = 0;
    std::array<uint16_t, 48> gs{};  // grayscale records only, else 0
    model::ControlFields ctl;       // control records only, else zero
    bool operator==(const FrameRecord&) const = default;
};

// The records of one latch, driver 1 first.
std::vector<FrameRecord> frame_records(const model::Latch& latch, int effect, double clock_hz);

const char* kind_name(model::FrameKind kind);

// One record as a line of the log, without the line end.
std::string jsonl_line(const FrameRecord& record);
std::string csv_header();
std::string csv_line(const FrameRecord& record);

// Writes `records` as a frame log (format by extension, as the sink writes
// it), atomically. Throws OutputError on an unknown extension or a write error.
void write_frame_log(const std::string& path, const std::vector<FrameRecord>& records);

// Reads a log written by the frame log (.jsonl/.json or .csv by extension).
// Throws OutputError naming the file and line on anything malformed.
std::vector<FrameRecord> read_frame_log(const std::string& path);

}  // namespace sim::outputs
