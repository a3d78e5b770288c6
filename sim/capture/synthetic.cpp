// The benchmark's synthetic capture and the timed read of it.
#include "sim/capture/synthetic.h"

#include <unistd.h>

#include <sys/wait.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "sim/capture/decoder.h"
#include "sim/capture/vcd_reader.h"

namespace sim::capture {

namespace {

// Buffered writes of the body; the buffer is flushed whenever it fills.
class Writer {
public:
    explicit Writer(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path) {
        if (f_ == nullptr) throw std::runtime_error(path + ": cannot be written");
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Closes the file when an exception skips close(); what is still in buf_ is then dropped, so a
    // complete file needs close().
    ~Writer() {
        if (f_ != nullptr) std::fclose(f_);
    }
    void put(const char* s, size_t n) {
        // One flush has to make enough room, so a single piece may be no longer than the buffer (1
        // MiB).
        if (used_ + n > buf_.size()) flush();
        std::copy(s, s + n, buf_.data() + used_);
        used_ += n;
        written_ += n;
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    void stamp(uint64_t t) {
        // Room for the # and the 20 digits of the largest uint64_t.
        char b[24];
        b[0] = '#';
        char* e = std::to_chars(b + 1, b + sizeof b, t).ptr;
        put(b, static_cast<size_t>(e - b));
    }
    void change(char v, char id) {
        const char b[3] = {' ', v, id};
        put(b, 3);
    }
    void flush() {
        if (used_ != 0 && std::fwrite(buf_.data(), 1, used_, f_) != used_) {
            throw std::runtime_error(path_ + ": write error");
        }
        used_ = 0;
    }
    void close() {
        flush();
        // The C library may write its own last bytes only here, so the result counts as a write
        // error too. f_ is cleared either way, or the destructor would close it twice.
        if (std::fclose(f_) != 0) {
            f_ = nullptr;
            throw std::runtime_error(path_ + ": write error");
        }
        f_ = nullptr;
    }
    uint64_t written() const { return written_; }

private:
    std::FILE* f_;
    std::string path_;
    std::array<char, 1 << 20> buf_{};
    size_t used_ = 0;
    uint64_t written_ = 0;
};

}  // namespace

Synthetic write_synthetic_capture(const std::string& path, uint64_t bytes) {
    Writer w(path);
    w.put(
        "$date synthetic $end\n$version ledsim capture benchmark $end\n"
        "$comment\n  Acquisition with 3/8 channels at 24 MHz\n$end\n"
        "$timescale 1 ns $end\n$scope module probe $end\n"
        "$var wire 1 ! data $end\n$var wire 1 \" sclk $end\n$var wire 1 # latch $end\n"
        "$upscope $end\n$enddefinitions $end\n#0 0! 0\" 0#\n");
    Synthetic s;
    // The lines rest low for 100 samples first. A bit takes at most 9, so the first change lies
    // well beyond kActiveStartBits bit times and the start does not look active.
    uint64_t sample = 100;
    char data = '0';
    // One sample is 41.667 ns; times are written in whole ns as sigrok does.
    const auto ns = [](uint64_t n) { return n * 125 / 3; };
    // One change on its own line at the current sample, then `gap` samples on.
    const auto change = [&](char value, char id, uint64_t gap) {
        w.put("\n", 1);
        // The division cuts off the fraction: sample 100 is stamped 4166 and sample 101 is 4208,
        // so one sample shows as 41 or 42 ns.
        w.stamp(ns(sample));
        w.change(value, id);
        sample += gap;
    };
    std::array<uint16_t, 48> gs{};
    // Tested between frames only, so the file ends with a whole frame and may run past `bytes` by
    // part of one.
    while (w.written() < bytes) {
        // Values differ by channel and frame and wrap at 16 bits: frame 1, channel 2 gives 977 +
        // 2722 = 3699.
        for (size_t i = 0; i < gs.size(); ++i) gs[i] = static_cast<uint16_t>(s.frames * 977 + i * 1361);
        // 769 rising clock edges per latch, a whole frame for one driver. After the select bit, k
        // = 767 sends bit 15 of channel 47, and k = 0 ends with bit 0 of channel 0.
        for (int k = 768; k >= 0; --k) {
            // The select bit 0, then bit k mod 16 of channel k div 16.
            const bool one = k < 768 && ((gs[static_cast<size_t>(k / 16)] >> (k % 16)) & 1u) != 0;
            const char level = one ? '1' : '0';
            // Data is written only when it differs, 2 samples before the clock falls and 5 before
            // it rises. A bit thus lasts 9 samples with a data change and 7 without.
            if (level != data) {
                change(level, '!', 2);
                data = level;
                ++s.changes;
            }
            change('0', '"', 3);
            change('1', '"', 4);
            // Counts records written, not edges: the first bit of a frame writes 0 to a clock that
            // is already low.
            s.changes += 2;
        }
        // The latch: the clock low, the latch pulse, a pause before the next frame.
        change('0', '"', 3);
        change('1', '#', 3);
        change('0', '#', 200);
        s.changes += 3;
        ++s.frames;
    }
    w.put("\n", 1);
    w.close();
    s.bytes = w.written();
    return s;
}

ReadFigures time_reader(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    FileSource source(path);
    VcdReader reader(source, path);
    const std::array<size_t, 3> lines = find_lines(reader.read_header(), "", path);
    for (uint8_t k = 0; k < 3; ++k) reader.watch(lines[k], k);
    std::vector<Change> batch;
    ReadFigures f;
    while (reader.next(batch)) f.changes += batch.size();
    // The call that returns false skips the loop body, so its batch is added here.
    f.changes += batch.size();
    f.bytes = reader.bytes_read();
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return f;
}

DecodeFigures time_decode(const std::string& ledsim, const std::string& path, int runs) {
    DecodeFigures f;
    for (int run = 0; run < runs; ++run) {
        const ReadFigures read = time_reader(path);
        // The shortest run is kept, as other load on the machine can only lengthen one; the first
        // run sets the starting value.
        if (run == 0 || read.seconds < f.read_seconds) f.read_seconds = read.seconds;
        f.read_bytes = read.bytes;

        std::fflush(stdout);  // the child must not repeat what is buffered
        // The time taken includes starting the process and its exit, not just the decoding.
        const auto t1 = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) {
            // Only the child's output is discarded. It leaves by _exit on failure, so none of the
            // parent's exit handlers run in it, and the parent sees status 127 and throws.
            if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
            execl(ledsim.c_str(), ledsim.c_str(), "--decode", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        // wait4 gives the resource use of this one child, so the peak memory is that run's own.
        if (wait4(child, &status, 0, &usage) < 0) throw std::runtime_error("wait failed");
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        // A child ended by a signal has no exit status and is reported as -1.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("ledsim --decode exited with status " +
                                     std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        }
        if (run == 0 || s < f.decode_seconds) f.decode_seconds = s;
        f.peak_mb = std::max(f.peak_mb, static_cast<double>(usage.ru_maxrss) / 1024.0);  // kB
    }
    return f;
}

}  // namespace sim::capture
