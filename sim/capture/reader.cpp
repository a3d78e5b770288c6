// Opening a capture by its kind, and the value change dump behind the common
// reader interface.
#include "sim/capture/reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace sim::capture {

namespace {

// Standard input as a source: a stream of unknown length (a live capture),
// ended by its writer or by the cancel token.
class StdinSource : public Source {
public:
    explicit StdinSource(const core::Cancel* cancel) : cancel_(cancel) {}
    size_t read(char* buf, size_t n) override {
        for (;;) {
            // Checked before each read: a signal that interrupts the read comes back as EINTR and
            // loops to here, where a requested cancel ends the stream with 0, just as a real end
            // does.
            if (cancel_ != nullptr && cancel_->requested()) return 0;
            const ssize_t r = ::read(STDIN_FILENO, buf, n);
            if (r >= 0) return static_cast<size_t>(r);
            if (errno != EINTR)
                throw CaptureError("-", 0, std::string("read error: ") + std::strerror(errno));
        }
    }
    bool live() const override { return true; }

private:
    const core::Cancel* cancel_;
};

class VcdCapture : public CaptureReader {
public:
    VcdCapture(const std::string& path, const core::Cancel* cancel)
        : source_(path == "-" ? std::unique_ptr<Source>(new StdinSource(cancel))
                              : std::make_unique<FileSource>(path)),
          reader_(*source_, path == "-" ? "standard input" : path) {}
    const Header& read_header() override { return reader_.read_header(); }
    void watch(size_t signal, uint8_t slot) override { reader_.watch(signal, slot); }
    bool next(std::vector<Change>& out, size_t max) override { return reader_.next(out, max); }
    uint64_t time() const override { return reader_.time(); }
    uint64_t bytes_read() const override { return reader_.bytes_read(); }
    uint64_t size() const override { return source_->size(); }
    const char* kind() const override { return "value change dump"; }
    bool live() const override { return source_->live(); }

private:
    // Declared before reader_, which is built from *source_: members are constructed in this order
    // and destroyed in reverse.
    std::unique_ptr<Source> source_;
    VcdReader reader_;
};

// Only `s` is lowered, so `suffix` must be given in lower case: CAPTURE.CSV then matches .csv.
bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

std::unique_ptr<CaptureReader> open_capture(const std::string& path, const core::Cancel* cancel) {
    // Standard input is not probed, as the bytes taken for a look could not be read again.
    if (path == "-") return std::make_unique<VcdCapture>(path, cancel);
    std::string head;
    {
        FileSource probe(path);  // names the file in its error when it cannot be opened
        char buf[512];
        size_t n = 0;
        // A read may return less than was asked for, so it is repeated until the buffer is full or
        // the file ends.
        while (n < sizeof buf) {
            const size_t r = probe.read(buf + n, sizeof buf - n);
            if (r == 0) break;
            n += r;
        }
        head.assign(buf, n);
    }
    if (head.rfind("PK\x03\x04", 0) == 0) return open_session(path);
    // sigrok-cli puts "META samplerate: N" above a file it converts.
    size_t i = 0;
    // After a newline that is the last byte, i equals head.size(), which compare still accepts. A
    // META line not ended within the probe stops the loop.
    while (head.compare(i, 5, "META ") == 0 && head.find('\n', i) != std::string::npos)
        i = head.find('\n', i) + 1;
    i = head.find_first_not_of(" \t\r\n", i);
    if (i != std::string::npos) {
        const char c = head[i];
        const bool row =
            (c == '0' || c == '1') && i + 1 < head.size() && (head[i + 1] == ',' || head[i + 1] == '\n');
        // A leading $ keeps a dump a dump even when it is named .csv; 0,1,1 is a row under any
        // name, 10 is not.
        if (c == ';' || row || (c != '$' && ends_with(path, ".csv"))) return open_csv(path);
    } else if (ends_with(path, ".csv")) {
        // Nothing but white space was left in the probe, so only the name can decide.
        return open_csv(path);
    }
    return std::make_unique<VcdCapture>(path, cancel);
}

}  // namespace sim::capture
