// Captures of the link lines as ledsim --decode reads them: a value change
// dump (.vcd, from a file or a stream on standard input), a sigrok session
// file (.sr, as PulseView and sigrok-cli save them) or sigrok's CSV. Each is
// read in bounded pieces and handed out as the same batches of changes,
// stamped in the file's time unit (one sample for a session or CSV file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/capture/vcd_reader.h"
#include "sim/core/cancel.h"

namespace sim::capture {

class CaptureReader {
public:
    virtual ~CaptureReader() = default;
    // Reads the file's description of its lines. Throws CaptureError.
    virtual const Header& read_header() = 0;
    // Reports changes of header().signals[signal] under `slot`.
    virtual void watch(size_t signal, uint8_t slot) = 0;
    // As VcdReader::next: the next changes, false once the file has ended.
    virtual bool next(std::vector<Change>& out, size_t max) = 0;
    virtual uint64_t time() const = 0;           // latest time read
    virtual uint64_t bytes_read() const = 0;     // for progress
    virtual uint64_t size() const = 0;           // total for progress (0: unknown)
    virtual const char* kind() const = 0;        // "value change dump", ...
    virtual bool live() const { return false; }  // a stream on standard input
};

// Opens `path` by its content: a zip archive is a session file; text that
// begins with ';' (sigrok's CSV comments) or with a row of 0s and 1s, or any
// text in a file named .csv, is CSV; anything else is read as a value change
// dump, whose reader names the kinds taken (kCaptureKindsText) when it is
// not one. "-" reads a value change dump from standard input.
// A live stream's reading ends as if the stream had when `cancel` is
// requested (the read in progress returns when the signal interrupts it).
std::unique_ptr<CaptureReader> open_capture(const std::string& path, const core::Cancel* cancel = nullptr);

// Readers of each kind (open_capture picks one).
std::unique_ptr<CaptureReader> open_session(const std::string& path);
std::unique_ptr<CaptureReader> open_csv(const std::string& path);

}  // namespace sim::capture
