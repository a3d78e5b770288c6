// The capture's side of the calibration: each link line's changes, in ns,
// read with the capture readers (a value change dump, a sigrok session or
// sigrok CSV).
#include <algorithm>
#include <numeric>

#include "sim/calibrate/calibrate.h"
#include "sim/capture/decoder.h"
#include "sim/capture/reader.h"
#include "sim/capture/vcd_reader.h"

namespace sim::calibrate {

// Turns a recorded capture into three lists of edge times in nanoseconds, one per link line, plus
// the capture's length and time resolution. Changes are pulled from the reader in batches,
// filtered by a small level tracker per line, and scaled to nanoseconds once the reader is
// exhausted. Reader errors and invalid arguments leave as CalibrationError, as does a capture
// without a latch edge.
CaptureEdges read_capture(const std::string& path, const std::string& map) {
    CaptureEdges out;
    out.file = path;
    try {
        if (path == "-") throw CalibrationError("--calibrate reads a capture file, not a stream ('-')");
        const auto reader = capture::open_capture(path);
        const capture::Header& header = reader->read_header();
        const auto lines = capture::find_lines(header, map, path);
        // The slot given here comes back as c.slot and indexes level, times and out.edges alike.
        for (uint8_t slot = 0; slot < 3; ++slot) reader->watch(lines[slot], slot);
        out.unit_ns = header.unit_seconds() * 1e9;
        // Levels: -1 not yet seen low (the line's changes do not count yet), 0, 1.
        std::array<int, 3> level{-1, -1, -1};
        std::array<std::vector<uint64_t>, 3> times;
        uint64_t grid = 0, last_time = 0;
        bool any = false;
        std::vector<capture::Change> batch;
        bool more = true;
        while (more) {
            more = reader->next(batch, 65536);
            for (const capture::Change& c : batch) {
                // This runs before the value filter, so unknown levels and uncounted changes also
                // shape the grid. Times 100, 140, 200 give gcd(0, 40) = 40, then gcd(40, 60) = 20.
                if (any && c.time != last_time) grid = std::gcd(grid, c.time - last_time);
                last_time = c.time;
                any = true;
                if (c.value != capture::kValue0 && c.value != capture::kValue1) continue;
                const int v = c.value == capture::kValue1 ? 1 : 0;
                int& l = level[c.slot];
                // Values 1, 0, 1 record only the last: the 0 arms the line. Each list therefore
                // starts with a rise and alternates.
                if (l < 0) {
                    if (v == 0) l = 0;
                    continue;
                }
                if (v == l) continue;
                l = v;
                times[c.slot].push_back(c.time);
            }
        }
        const uint64_t end = std::max(reader->time(), last_time);
        out.end_ns = static_cast<double>(end) * out.unit_ns;
        for (size_t k = 0; k < 3; ++k) {
            out.edges[k].reserve(times[k].size());
            for (uint64_t t : times[k]) out.edges[k].push_back(static_cast<double>(t) * out.unit_ns);
        }
        if (header.sample_rate && *header.sample_rate > 0) {
            out.resolution_ns = 1e9 / *header.sample_rate;
            out.rate_stated = true;
        } else {
            // With fewer than two distinct times grid is still 0, so one unit stands in.
            out.resolution_ns = static_cast<double>(std::max<uint64_t>(grid, 1)) * out.unit_ns;
        }
        out.resolution_ns = std::max(out.resolution_ns, out.unit_ns);
    } catch (const capture::CaptureError& e) {
        throw CalibrationError(e.what());
    } catch (const std::invalid_argument& e) {
        throw CalibrationError(e.what());
    }
    const auto& latch = out.edges[capture::kSlotLatch];
    // Even indices are the rises, because recording starts from a low level.
    for (size_t i = 0; i < latch.size(); i += 2) out.latch_rises.push_back(latch[i]);
    if (out.latch_rises.empty()) throw CalibrationError(path + ": the capture shows no latch of the link");
    return out;
}

}  // namespace sim::calibrate
