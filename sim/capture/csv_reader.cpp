// sigrok's CSV, as PulseView and sigrok-cli save it: comment lines beginning
// with ';' (among them "; Channels (3/3): data, sclk, latch" and
// "; Samplerate: 24 MHz"; sigrok-cli's conversions put "META samplerate: N"
// above them instead), an optional row of labels, then one row per sample
// with a 0 or 1 per channel (a column labelled as time is skipped). Read a
// piece at a time, so memory stays bounded.
#include <cctype>
#include <memory>
#include <sstream>

#include "sim/capture/reader.h"
#include "sim/capture/sampled.h"

namespace sim::capture {

namespace {

// Reads a sampled CSV capture and delivers it as level changes, one row being one sample. Lines
// come from a refillable buffer through a peek and consume pair: peek shows the current line
// without moving, consume steps past it. The header pass uses this to stop at the first data row
// and leave it for the sample loop. Rows are then packed into a 64-bit word, one bit per signal,
// and handed to the change detector with the sample's index as the time.
std::string trim(std::string_view s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos) return "";
    return std::string(s.substr(a, s.find_last_not_of(" \t\r") - a + 1));
}

// Empty fields are kept, so positions stay true to the columns: "a,,b" gives three fields, a
// trailing comma adds an empty last one, and an empty line gives one empty field.
std::vector<std::string> split(std::string_view line, char sep) {
    std::vector<std::string> out;
    size_t p = 0;
    for (;;) {
        const size_t q = line.find(sep, p);
        out.push_back(trim(line.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p)));
        if (q == std::string_view::npos) return out;
        p = q + 1;
    }
}

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char may hold
    // for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// read_header must come before next, as it fixes the column layout that the rows are checked
// against. Signals are numbered without the time columns, and watch takes those numbers.
class CsvCapture : public CaptureReader {
public:
    explicit CsvCapture(const std::string& path) : path_(path), source_(path) {}

    const Header& read_header() override {
        std::vector<std::string> names, labels;
        std::string_view line;
        while (peek(line)) {
            const std::string t = trim(line);
            if (t.empty()) {
                consume();
                continue;
            }
            if (t[0] == ';') {
                const std::string c = trim(std::string_view(t).substr(1));
                if (c.rfind("Channels", 0) == 0 && c.find(':') != std::string::npos) {
                    names = split(std::string_view(c).substr(c.find(':') + 1), ',');
                } else if (lower(c).rfind("samplerate:", 0) == 0) {
                    // 11 is the length of "samplerate:". Lowering keeps the length, so the offset
                    // also fits the original text.
                    rate(c.substr(11));
                }
                consume();
                continue;
            }
            if (t.rfind("META ", 0) == 0) {
                const std::string m = trim(std::string_view(t).substr(5));
                if (lower(m).rfind("samplerate:", 0) == 0) rate(m.substr(11));
                consume();
                continue;
            }
            // Only one label row is accepted. A second line that starts with a non-digit ends the
            // header and is treated as a data row.
            if (!std::isdigit(static_cast<unsigned char>(t[0])) && labels.empty()) {
                labels = split(t, ',');
                consume();
                continue;
            }
            break;
        }
        std::vector<std::string> first;
        // The row is only peeked at, so next() still reads it as sample 0.
        if (peek(line)) first = split(trim(line), ',');
        // The label row decides the width, then the first data row; the channel comment counts
        // only when both are absent.
        const size_t columns = !labels.empty() ? labels.size() : !first.empty() ? first.size() : names.size();
        if (columns == 0) fail(line_, "no samples: not a CSV capture");
        // Labels name the channels unless they only say "logic"; a time column is skipped.
        size_t channel = 0;
        for (size_t c = 0; c < columns; ++c) {
            const std::string label = c < labels.size() ? labels[c] : "";
            // Skipping here makes signal and column numbers differ: labels "Time, D0, D1" give
            // column_ = {1, 2}, so signal 0 is read from column 1.
            if (lower(label).rfind("time", 0) == 0) continue;
            Signal s;
            s.id = std::to_string(c);
            s.name = !label.empty() && lower(label) != "logic"           ? label
                     : channel < names.size() && !names[channel].empty() ? names[channel]
                                                                         : "D" + std::to_string(channel);
            s.line = line_;
            header_.signals.push_back(s);
            column_.push_back(c);
            ++channel;
        }
        columns_ = columns;
        if (!header_.sample_rate) {
            fail(line_, "no sample rate (a '; Samplerate: 24 MHz' comment or a 'META samplerate: N' line)");
        }
        // next() keeps one bit per signal in a uint64_t.
        if (header_.signals.size() > 64) fail(line_, "more than 64 channels");
        header_.per_sample = true;
        header_.timescale_given = true;
        header_.end_line = line_;
        return header_;
    }

    void watch(size_t signal, uint8_t slot) override { changes_.watch(static_cast<unsigned>(signal), slot); }

    bool next(std::vector<Change>& out, size_t max) override {
        out.clear();
        std::string_view line;
        // Stops while there is still room for 64 changes, one for each possible signal, so a row
        // is not split between batches. max must exceed 64, or the call returns true without
        // reading a row.
        while (out.size() + 64 < max) {
            if (!peek(line)) return false;
            const std::string_view t = line;
            uint64_t bits = 0;
            size_t c = 0, p = 0, s = 0;
            bool blank = true;
            for (;;) {
                const size_t q = t.find(',', p);
                const std::string_view f =
                    t.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p);
                // column_ is ascending, so one cursor is enough. With column_ = {1, 2}, the row
                // "0.5,1,0" skips column 0, sets bit 0 from column 1 and leaves bit 1 clear: bits
                // = 1.
                if (s < column_.size() && column_[s] == c) {
                    const std::string v = trim(f);
                    if (v == "1") {
                        bits |= uint64_t{1} << s;
                    } else if (v != "0") {
                        fail(line_, "'" + v + "' in column " + std::to_string(c + 1) + " is not 0 or 1");
                    }
                    ++s;
                }
                if (!trim(f).empty()) blank = false;
                ++c;
                if (q == std::string_view::npos) break;
                p = q + 1;
            }
            if (blank) {
                consume();
                continue;
            }
            if (c != columns_) {
                fail(line_, std::to_string(c) + " columns, the rows before have " + std::to_string(columns_));
            }
            // Time is the count of accepted rows; the values in a time column are not used.
            changes_.sample(sample_++, bits, out);
            consume();
        }
        return true;
    }

    // The end of the last sample read, as a value change dump of the file ends.
    uint64_t time() const override { return sample_; }
    // Counts lines consumed, not bytes buffered ahead, so progress follows the decoding.
    uint64_t bytes_read() const override { return consumed_; }
    uint64_t size() const override { return source_.size(); }
    const char* kind() const override { return "sigrok CSV"; }

private:
    static constexpr size_t kPiece = 1 << 20;

    [[noreturn]] void fail(int line, const std::string& message) const {
        throw CaptureError(path_, line, message);
    }

    void rate(const std::string& text) {
        const auto r = parse_rate(trim(text));
        if (!r) fail(line_, "'" + trim(text) + "' is not a sample rate");
        header_.sample_rate = *r;
    }

    // The next line (without its newline) in `line`; false at the end.
    bool peek(std::string_view& line) {
        for (;;) {
            const size_t nl = buf_.find('\n', pos_);
            if (nl != std::string::npos) {
                line = std::string_view(buf_).substr(pos_, nl - pos_);
                // The newline is counted here so that consume() steps over it; a last line without
                // one has only its own length.
                len_ = nl - pos_ + 1;
                return true;
            }
            if (eof_) {
                // A file that ends in a newline stops here, without an extra empty line.
                if (pos_ >= buf_.size()) return false;
                line = std::string_view(buf_).substr(pos_);
                len_ = buf_.size() - pos_;
                return true;
            }
            // Dropping what was consumed leaves just the unfinished line, and the limit below caps
            // that, so the buffer stays within about two pieces.
            buf_.erase(0, pos_);
            pos_ = 0;
            if (buf_.size() > kPiece) fail(line_, "a line of more than 1 MB: not a CSV capture");
            const size_t old = buf_.size();
            buf_.resize(old + kPiece);
            const size_t r = source_.read(buf_.data() + old, kPiece);
            buf_.resize(old + r);
            // Only a read of zero bytes means the end; a short read just goes round again.
            if (r == 0) eof_ = true;
        }
    }
    // Must follow a successful peek(), which sets len_; line_ advances on each call and feeds the
    // error messages.
    void consume() {
        pos_ += len_;
        consumed_ += len_;
        len_ = 0;
        ++line_;
    }

    std::string path_;
    FileSource source_;
    std::string buf_;
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    int line_ = 1;
    uint64_t consumed_ = 0, sample_ = 0;
    Header header_;
    std::vector<size_t> column_;  // by signal: its column
    size_t columns_ = 0;
    SampleChanges changes_;
};

}  // namespace

std::unique_ptr<CaptureReader> open_csv(const std::string& path) {
    return std::make_unique<CsvCapture>(path);
}

}  // namespace sim::capture
