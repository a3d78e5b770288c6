// The streaming VCD reader: a tokenizer over a fixed buffer, the header's
// declarations, and the body's time stamps and value changes.
#include "sim/capture/vcd_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace sim::capture {

namespace {

std::string where(const std::string& file, int line) {
    return line > 0 ? file + ":" + std::to_string(line) : file;
}

// A token as it may be quoted in a message: printable, and short.
std::string quote(std::string_view t) {
    // Bytes outside printable ASCII become '?', and anything past 24 bytes is cut to "...", so
    // damaged input cannot garble or flood a message.
    std::string s;
    for (char c : t.substr(0, 24)) {
        const auto u = static_cast<unsigned char>(c);
        s += (u >= 0x20 && u < 0x7f) ? c : '?';
    }
    if (t.size() > 24) s += "...";
    return "'" + s + "'";
}

// '\n' is left out on purpose: token() handles it apart to count lines, and buffer_blank() tests
// for it separately.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
// Bytes from 0x80 up count as part of a word, so names in UTF-8 stay whole.
bool is_token_char(unsigned char c) { return c > 0x20 && c != 0x7f; }

// "$end" is not in the list: callers compare with it first and use this test to notice that it is
// missing.
bool is_keyword(std::string_view t) {
    static constexpr std::string_view kKeywords[] = {"$date",     "$version", "$comment", "$timescale",
                                                     "$scope",    "$upscope", "$var",     "$enddefinitions",
                                                     "$dumpvars", "$dumpall", "$dumpon",  "$dumpoff"};
    return std::find(std::begin(kKeywords), std::end(kKeywords), t) != std::end(kKeywords);
}

// 0 means "not a level", and the vector check in next() relies on it, so no kValue constant may be
// 0.
char value_of(char c) {
    switch (c) {
        case '0': return kValue0;
        case '1': return kValue1;
        case 'x':
        case 'X': return kValueX;
        case 'z':
        case 'Z': return kValueZ;
        default: return 0;
    }
}

constexpr size_t kMaxSignals = 65536;
constexpr size_t kMaxFreeText = 4096;  // characters of a comment kept

// "at 24 MHz" / "at 12.048192 MHz" / "at 4MHz" in a comment's words.
std::optional<double> rate_in(const std::vector<std::string>& words) {
    // Each "at" is tried in turn. "at 4MHz" splits into "4" and "MHz", while "at 24 MHz" takes its
    // unit from the following word. An "at" without a number and a known unit is passed over and
    // the search goes on.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "at") continue;
        std::string num = words[i + 1], unit;
        size_t n = 0;
        while (n < num.size() && ((num[n] >= '0' && num[n] <= '9') || num[n] == '.')) ++n;
        unit = num.substr(n);
        num.resize(n);
        if (unit.empty() && i + 2 < words.size()) unit = words[i + 2];
        double scale = 0;
        if (unit == "Hz") scale = 1;
        if (unit == "kHz") scale = 1e3;
        if (unit == "MHz") scale = 1e6;
        if (unit == "GHz") scale = 1e9;
        if (scale == 0 || num.empty()) continue;
        double v = 0;
        const auto r = std::from_chars(num.data(), num.data() + num.size(), v);
        // The number must be used up entirely: "1.2.3" parses as 1.2 with ".3" left over and is
        // refused.
        if (r.ec == std::errc() && r.ptr == num.data() + num.size() && v > 0) return v * scale;
    }
    return std::nullopt;
}

}  // namespace

CaptureError::CaptureError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(where(file, line) + ": " + message) {}

FileSource::FileSource(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw CaptureError(path, 0, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        // The descriptor is closed by hand because a constructor that throws never gets its
        // destructor run.
        if (S_ISDIR(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            throw CaptureError(path, 0, "is a directory");
        }
        // st_size means a length only for a regular file; for a pipe or a device size_ keeps its
        // initial value.
        if (S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

// May return fewer bytes than asked for; 0 means the end of the file. A read interrupted by a
// signal is simply repeated.
size_t FileSource::read(char* buf, size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd_, buf, n);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno != EINTR) throw CaptureError(path_, 0, std::string("read error: ") + std::strerror(errno));
    }
}

// Copies what is left, at most `n` bytes, and returns 0 once all is consumed, which fill() takes
// as the end.
size_t MemorySource::read(char* buf, size_t n) {
    const size_t k = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
}

// With samples as the unit, the rate decides; otherwise the declared scale does: "10 ns" is 10 *
// 10^-9 s.
double Header::unit_seconds() const {
    if (per_sample && sample_rate && *sample_rate > 0) return 1.0 / *sample_rate;
    return multiplier * std::pow(10.0, exponent);
}

std::string Header::timescale() const {
    if (per_sample) return "1 sample";
    static constexpr const char* kUnits[] = {"s", "ms", "us", "ns", "ps", "fs"};
    // The exponent must be a multiple of 3 from 0 down to -15, as parse_timescale() sets it; -9
    // picks index 3, "ns".
    return std::to_string(multiplier) + " " + kUnits[-exponent / 3];
}

VcdReader::VcdReader(Source& source, std::string name)
    // Not zeroed: only bytes read into it are looked at.
    : source_(source), name_(std::move(name)), buf_(new char[kChunk]) {}

// A negative `line` stands for the current line, and 0 leaves the line number out of the message.
void VcdReader::fail(const std::string& message, int line) const {
    throw CaptureError(name_, line < 0 ? line_ : line, message);
}

// Moves the unread bytes to the front and reads behind them, which invalidates earlier views from
// token(). The buffer must never be full here, since a read of zero bytes would pass for the end
// of the input; the kMaxToken limit in token() has to prevent that.
bool VcdReader::fill() {
    if (eof_) return false;
    const size_t keep = end_ - begin_;
    if (begin_ != 0 && keep != 0) std::memmove(buf_.get(), buf_.get() + begin_, keep);
    begin_ = 0;
    end_ = keep;
    const size_t got = source_.read(buf_.get() + end_, kChunk - end_);
    if (got == 0) {
        eof_ = true;
        return false;
    }
    end_ += got;
    consumed_ += got;
    return true;
}

// Returns the next word, or an empty view at the end of the input. The view points into buf_ and
// holds only until the next call. The newline after a word is left unread, so line_ is still that
// word's line when the caller reports an error.
std::string_view VcdReader::token() {
    for (;;) {
        const char* b = buf_.get();
        while (begin_ < end_) {
            const auto c = static_cast<unsigned char>(b[begin_]);
            if (c == '\n') {
                ++line_;
            } else if (!is_space(c)) {
                if (c < 0x20 || c == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "0x%02x", c);
                    fail(std::string("binary data (byte ") + hex + "): not a value change dump" +
                         (line_ == 1 ? std::string("; --decode takes ") + kCaptureKindsText : ""));
                }
                break;
            }
            ++begin_;
        }
        if (begin_ == end_) {
            if (!fill()) return {};
            continue;
        }
        size_t p = begin_;
        while (p < end_ && is_token_char(static_cast<unsigned char>(b[p]))) ++p;
        // A word that touches the end of the buffer may go on in bytes not read yet, so more is
        // loaded and the word is scanned again from its start.
        if (p == end_ && !eof_) {
            if (p - begin_ >= kMaxToken)
                fail("a word of more than " + std::to_string(kMaxToken) + " bytes: not a value change dump");
            if (fill()) continue;
            // fill() moves the word to the front even when it finds no more input, so the old `p`
            // no longer fits and is replaced by the new end.
            p = end_;  // the file ends inside this token: it is the last one
        }
        const std::string_view t(buf_.get() + begin_, p - begin_);
        begin_ = p;
        last_line_ = line_;
        return t;
    }
}

// The words of a declaration up to its $end. `free_text` ($date, $version,
// $comment) takes any word but a keyword, which shows that the $end is missing.
std::string VcdReader::declaration_text(const char* keyword, int start_line, bool free_text) {
    std::string text;
    for (;;) {
        const std::string_view t = token();
        if (t.empty()) fail(std::string("truncated: ") + keyword + " without $end", start_line);
        if (t == "$end") break;
        if (is_keyword(t) || (!free_text && t[0] == '$')) {
            fail(std::string(keyword) + " without $end (found " + quote(t) + " on line " +
                     std::to_string(line_) + ")",
                 start_line);
        }
        // Only the kept text is limited; the words are still read up to $end. The limit is tested
        // before appending, so the last word may pass it.
        if (text.size() < kMaxFreeText) {
            if (!text.empty()) text += ' ';
            text.append(t);
        }
    }
    return text;
}

void VcdReader::parse_timescale(const std::string& text, int line) {
    // Dropping the spaces makes "10 us" and "10us" the same: the number is "10", the unit has
    // index 2, and the exponent becomes -6.
    std::string s;
    for (char c : text)
        if (c != ' ') s += c;
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    const std::string num = s.substr(0, n), unit = s.substr(n);
    static constexpr const char* kUnits[] = {"s", "ms", "us", "ns", "ps", "fs"};
    int e = -1;
    for (int i = 0; i < 6; ++i)
        if (unit == kUnits[i]) e = i;
    if ((num != "1" && num != "10" && num != "100") || e < 0) {
        fail("bad $timescale " + quote(text) + ": expected 1, 10 or 100 and s, ms, us, ns, ps or fs", line);
    }
    header_.multiplier = num == "1" ? 1 : num == "10" ? 10 : 100;
    header_.exponent = -3 * e;
    header_.timescale_given = true;
}

void VcdReader::parse_var(int line) {
    std::vector<std::string> words;
    for (;;) {
        const std::string_view t = token();
        if (t.empty()) fail("truncated: $var without $end", line);
        if (t == "$end") break;
        // An identifier code may begin with '$'; a keyword shows the $end is missing.
        if (is_keyword(t)) {
            fail("$var without $end (found " + quote(t) + " on line " + std::to_string(line_) + ")", line);
        }
        // Further words are read but not stored, so a long declaration costs no memory.
        if (words.size() < 8) words.emplace_back(t);
    }
    if (words.size() < 4) fail("$var needs a type, a width, an identifier and a name", line);
    Signal s;
    unsigned width = 0;
    const auto r = std::from_chars(words[1].data(), words[1].data() + words[1].size(), width);
    if (r.ec != std::errc() || r.ptr != words[1].data() + words[1].size() || width == 0) {
        fail("$var width " + quote(words[1]) + " is not a positive number", line);
    }
    s.width = width;
    s.id = words[2];
    s.name = words[3];
    // "data[3]" becomes the name "data" with the index "[3]", the same as "data [3]" written as
    // two words. A name that begins with '[' is left whole.
    if (const size_t b = s.name.find('['); b != std::string::npos && b > 0 && s.name.back() == ']') {
        s.index = s.name.substr(b);
        s.name.resize(b);
    } else if (words.size() > 4 && words[4].front() == '[') {
        s.index = words[4];
    }
    // Open scopes are joined from the outside in: "top" and "probe" give "top.probe".
    for (const auto& sc : scopes_) s.scope += (s.scope.empty() ? "" : ".") + sc;
    s.line = line;
    if (header_.signals.size() >= kMaxSignals)
        fail("more than " + std::to_string(kMaxSignals) + " signals", line);
    // The id tables hold 0 for an unknown identifier, 1 for a declared one and 2 + slot for a
    // watched one; lookup() subtracts 2 from that. Identifiers of one ASCII character go into an
    // array, the others into a map.
    const int declared = 1;
    if (s.id.size() == 1 && static_cast<unsigned char>(s.id[0]) < 128) {
        short_ids_[static_cast<unsigned char>(s.id[0])] = declared;
    } else {
        long_ids_.emplace(s.id, declared);
    }
    header_.signals.push_back(std::move(s));
}

// Works on raw bytes, not words, so whatever the line holds is passed over. If the input ends
// first, the next token() returns empty.
void VcdReader::skip_line() {
    for (;;) {
        const char* b = buf_.get();
        while (begin_ < end_) {
            if (b[begin_++] == '\n') {
                ++line_;
                return;
            }
        }
        if (!fill()) return;
    }
}

const Header& VcdReader::read_header() {
    bool first = true;
    for (;;) {
        std::string_view t = token();
        // sigrok-cli 0.7 puts a line "META samplerate: N" before the header
        // of the VCD it writes from an input file.
        while (first && t == "META") {
            skip_line();
            t = token();
        }
        // Kept because a declaration may span several lines, and messages should name the one
        // where it starts.
        const int at = line_;
        if (t.empty()) {
            if (first) fail("empty file: not a value change dump");
            fail("truncated: the header ends before $enddefinitions", last_line_);
        }
        if (t[0] != '$') {
            if (first) {
                fail("not a value change dump: it begins with " + quote(t) +
                     ", not a $ keyword; --decode takes " + kCaptureKindsText);
            }
            fail("unexpected " + quote(t) + " in the header");
        }
        first = false;
        // A copy is needed: reading the declaration calls token() again, after which `t` may point
        // at other bytes.
        const std::string kw(t);
        if (kw == "$enddefinitions") {
            declaration_text("$enddefinitions", at, false);
            header_.end_line = at;
            break;
        }
        if (kw == "$var") {
            parse_var(at);
        } else if (kw == "$scope") {
            const std::string text = declaration_text("$scope", at, false);
            const size_t sp = text.find(' ');
            // The first word is the kind of scope and is dropped, so "module probe" gives "probe".
            // A scope of a single word keeps it.
            scopes_.push_back(sp == std::string::npos ? text : text.substr(sp + 1));
        } else if (kw == "$upscope") {
            declaration_text("$upscope", at, false);
            if (scopes_.empty()) fail("$upscope without a $scope", at);
            scopes_.pop_back();
        } else if (kw == "$timescale") {
            parse_timescale(declaration_text("$timescale", at, false), at);
        } else if (kw == "$comment" || kw == "$date" || kw == "$version") {
            const std::string text = declaration_text(kw.c_str(), at, true);
            // The first comment that yields a rate wins; later ones are not searched.
            if (kw == "$comment" && !header_.sample_rate) {
                std::vector<std::string> words;
                size_t p = 0;
                while (p < text.size()) {
                    const size_t q = std::min(text.find(' ', p), text.size());
                    words.push_back(text.substr(p, q - p));
                    p = q + 1;
                }
                header_.sample_rate = rate_in(words);
            }
        } else if (kw == "$end" || kw == "$dumpvars" || kw == "$dumpall" || kw == "$dumpon" ||
                   kw == "$dumpoff") {
            fail("unexpected " + quote(t) + " before $enddefinitions");
        } else {
            // Another tool's declaration ($attrbegin, $timezero, ...): skipped.
            declaration_text(kw.c_str(), at, true);
        }
    }
    if (header_.signals.empty()) fail("the header declares no signals", header_.end_line);
    return header_;
}

// Replaces the "declared" mark that parse_var() left, so it has to come after read_header().
// Signals that share an identifier share the slot, and watching the identifier again replaces the
// earlier slot.
void VcdReader::watch(size_t signal, uint8_t slot) {
    const std::string& id = header_.signals.at(signal).id;
    const int v = 2 + slot;
    if (id.size() == 1 && static_cast<unsigned char>(id[0]) < 128) {
        short_ids_[static_cast<unsigned char>(id[0])] = static_cast<int16_t>(v);
    } else {
        long_ids_[id] = v;
    }
}

// Gives the slot for a watched identifier, -1 for one declared but not watched, and -2 for one
// never declared.
int VcdReader::lookup(std::string_view id) const {
    int v = 0;
    if (id.size() == 1 && static_cast<unsigned char>(id[0]) < 128) {
        v = short_ids_[static_cast<unsigned char>(id[0])];
    } else {
        const auto it = long_ids_.find(id);
        if (it != long_ids_.end()) v = it->second;
    }
    return v - 2;
}

// Changes of unwatched signals are dropped without notice; an undeclared identifier stops the
// read.
void VcdReader::change(std::vector<Change>& out, char value, std::string_view id) {
    const int slot = lookup(id);
    if (slot >= 0) {
        out.push_back(Change{time_, static_cast<uint8_t>(slot), value});
    } else if (slot == -2) {
        fail("a change of " + quote(id) + ", an identifier the header does not declare");
    }
}

bool VcdReader::buffer_blank() const {
    for (size_t i = begin_; i < end_; ++i)
        if (buf_[i] != '\n' && !is_space(static_cast<unsigned char>(buf_[i]))) return false;
    return true;
}

// Returns true while there may be more to read. At the end it returns false with the last changes
// still in `out`, so the caller must use them; calls after that give false and an empty `out`.
bool VcdReader::next(std::vector<Change>& out, size_t max) {
    out.clear();
    if (done_) return false;
    const bool live = source_.live();
    while (out.size() < max) {
        // On a live source token() could block waiting for input, so changes already gathered are
        // handed over once only blanks remain in the buffer. An open dump section is not split
        // this way.
        if (live && !out.empty() && section_line_ == 0 && buffer_blank()) return true;
        const std::string_view t = token();
        if (t.empty()) {
            if (section_line_ != 0)
                fail("truncated: a $dumpvars or $dumpon section without $end", section_line_);
            done_ = true;
            return false;
        }
        const char c = t[0];
        switch (c) {
            case '#': {
                uint64_t v = 0;
                const auto r = std::from_chars(t.data() + 1, t.data() + t.size(), v);
                // The whole word must be a number that fits 64 bits: a bare "#", "#12a" and an
                // overflowing stamp are all refused.
                if (t.size() < 2 || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
                    fail("bad time stamp " + quote(t));
                }
                // A repeated stamp is accepted; only a smaller one is an error.
                if (any_time_ && v < time_) {
                    fail("time goes backwards: #" + std::to_string(v) + " after #" + std::to_string(time_));
                }
                time_ = v;
                any_time_ = true;
                break;
            }
            case '0':
            case '1':
            case 'x':
            case 'X':
            case 'z':
            case 'Z':
                if (t.size() < 2) fail("value change " + quote(t) + " without an identifier");
                // The identifier follows the level directly: "1!" sets the signal "!" to kValue1.
                change(out, value_of(c), t.substr(1));
                break;
            case 'b':
            case 'B':
            case 'r':
            case 'R': {
                const bool real = c == 'r' || c == 'R';
                char v = 0;
                if (!real) {
                    for (char d : t.substr(1))
                        if (value_of(d) == 0) fail("bad vector value " + quote(t));
                    if (t.size() < 2) fail("bad vector value " + quote(t));
                    // A vector is reduced to its last digit, the lowest bit, so "b0110" counts as
                    // 0. This has to happen before the identifier is read, since that token() call
                    // may move the bytes behind `t`.
                    v = value_of(t.back());
                } else if (t.size() < 2) {
                    fail("bad real value " + quote(t));
                }
                const int at = line_;
                const std::string_view id = token();
                if (id.empty()) fail("truncated: a value without an identifier", at);
                if (real) {
                    // Real values are skipped for signals nobody watches, but a watched one has no
                    // level to report and stops the read.
                    if (lookup(id) >= 0)
                        fail("signal " + quote(id) + " carries real values, not logic levels");
                    if (lookup(id) == -2)
                        fail("a change of " + quote(id) + ", an identifier the header does not declare");
                } else {
                    change(out, v, id);
                }
                break;
            }
            case '$':
                if (t == "$dumpvars" || t == "$dumpall" || t == "$dumpon" || t == "$dumpoff") {
                    if (section_line_ != 0)
                        fail("a section opened on line " + std::to_string(section_line_) + " without $end");
                    // The line number doubles as the "section open" flag, as lines count from 1.
                    // Changes inside a section are handled like those outside it.
                    section_line_ = line_;
                } else if (t == "$end") {
                    if (section_line_ == 0) fail("$end without a section to end");
                    section_line_ = 0;
                } else if (t == "$comment") {
                    // This consumes the comment's own $end, which would otherwise be taken for the
                    // end of a section.
                    declaration_text("$comment", line_, true);
                } else {
                    fail("unexpected " + quote(t) + " after $enddefinitions");
                }
                break;
            default: fail("unexpected " + quote(t) + " (not a time stamp, a value change or a keyword)");
        }
    }
    return true;
}

}  // namespace sim::capture
