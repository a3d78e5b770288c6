// A streaming reader of value change dumps (VCD) as logic-analyser software
// and simulators write them. The header is read whole (scopes, signals, the
// time scale, comments); the body is read in fixed-size chunks and handed out
// as batches of changes of the signals the caller watches, so memory stays
// bounded whatever the file's size. Anything malformed is a CaptureError
// naming the file and the line.
#pragma once

#include <array>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim::capture {

// The kinds of capture ledsim --decode takes, for messages.
inline constexpr const char* kCaptureKindsText =
    "a value change dump (.vcd), a sigrok session (.sr) or sigrok CSV (.csv)";

// A capture that cannot be read. what() is the one line for the user:
// "FILE:LINE: MESSAGE" (or "FILE: MESSAGE" when no line applies).
class CaptureError : public std::runtime_error {
public:
    CaptureError(const std::string& file, int line, const std::string& message);
};

// Where the bytes come from.
class Source {
public:
    virtual ~Source() = default;
    // Up to `n` bytes into `buf`; 0 at the end. Throws CaptureError on a read error.
    virtual size_t read(char* buf, size_t n) = 0;
    // The total size when known (for progress), else 0.
    virtual uint64_t size() const { return 0; }
    // A live stream (a pipe): a reader hands out what has arrived rather
    // than wait for a whole batch.
    virtual bool live() const { return false; }
};

class FileSource : public Source {
public:
    explicit FileSource(const std::string& path);  // throws CaptureError
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    size_t read(char* buf, size_t n) override;
    uint64_t size() const override { return size_; }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

class MemorySource : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    size_t read(char* buf, size_t n) override;
    uint64_t size() const override { return bytes_.size(); }

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

struct Signal {
    std::string id;     // identifier code, as written
    std::string scope;  // enclosing scopes joined with '.', "" at the top
    std::string name;   // reference name without a bit index
    std::string index;  // "[0]" when the declaration has one, else ""
    unsigned width = 1;
    int line = 0;  // of its $var
    std::string path() const { return scope.empty() ? name : scope + "." + name; }
};

struct Header {
    int multiplier = 1;  // 1, 10 or 100
    int exponent = -9;   // 0 (s), -3, -6, -9, -12, -15 (fs)
    bool timescale_given = false;
    std::vector<Signal> signals;
    // The sample rate a logic analyser's writer states in a comment
    // ("... at 24 MHz"), when there is one.
    std::optional<double> sample_rate;
    // The time unit is one sample at sample_rate (session and CSV files).
    bool per_sample = false;
    int end_line = 0;  // line of $enddefinitions
    double unit_seconds() const;
    std::string timescale() const;  // "1 ns" ("1 sample" when per_sample)
};

enum : char { kValue0 = '0', kValue1 = '1', kValueX = 'x', kValueZ = 'z' };

struct Change {
    uint64_t time;  // in the header's time unit
    uint8_t slot;   // as given to watch()
    char value;     // '0', '1', 'x' or 'z'
};

class VcdReader {
public:
    static constexpr size_t kChunk = 1 << 20;  // bytes read at a time
    static constexpr size_t kMaxToken = kChunk / 2;

    VcdReader(Source& source, std::string name);

    // Reads everything up to $enddefinitions. Throws CaptureError.
    const Header& read_header();
    const Header& header() const { return header_; }

    // Reports changes of header().signals[signal] under `slot` (0..254).
    void watch(size_t signal, uint8_t slot);

    // Clears `out` and fills it with the next changes of watched signals, at
    // most `max` (from a live source, those that have arrived once there are
    // any). Returns false once the file is read to its end (`out` may still
    // hold the last changes). Throws CaptureError.
    bool next(std::vector<Change>& out, size_t max = 65536);

    uint64_t time() const { return time_; }      // latest time stamp read
    bool any_time() const { return any_time_; }  // a time stamp was read
    int line() const { return line_; }
    uint64_t bytes_read() const { return consumed_; }
    const std::string& name() const { return name_; }

private:
    // Next whitespace-separated token; empty at the end of the file.
    std::string_view token();
    bool fill();
    bool buffer_blank() const;  // nothing but white space is left in the buffer
    void skip_line();
    [[noreturn]] void fail(const std::string& message, int line = -1) const;
    std::string declaration_text(const char* keyword, int start_line, bool free_text);
    void parse_timescale(const std::string& text, int line);
    void parse_var(int line);
    int lookup(std::string_view id) const;  // -2 undeclared, -1 not watched, else slot
    void change(std::vector<Change>& out, char value, std::string_view id);

    Source& source_;
    std::string name_;
    std::unique_ptr<char[]> buf_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    uint64_t consumed_ = 0;
    int line_ = 1;
    int last_line_ = 1;  // of the last word read
    Header header_;
    std::vector<std::string> scopes_;
    std::vector<std::string> comments_;
    // Identifier lookup: one-character codes by byte, longer ones by name.
    std::array<int16_t, 128> short_ids_{};
    struct IdHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, int, IdHash, std::equal_to<>> long_ids_;
    uint64_t time_ = 0;
    bool any_time_ = false;
    int section_line_ = 0;  // line of an open $dumpvars/$dumpon/... (0: none)
    bool done_ = false;
};

}  // namespace sim::capture
