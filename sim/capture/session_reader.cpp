// sigrok session files (.sr), as PulseView and sigrok-cli save them: a zip
// archive with a "metadata" text (the device's sample rate, its channels'
// names and the bytes per sample) and the logic samples in numbered chunks
// ("logic-1-1", "logic-1-2", ...; one "logic-1" in the first version of the
// format), each sample `unitsize` bytes, channel k in bit k. The chunks are
// read through libzip a piece at a time, so memory stays bounded.
#include <zip.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "sim/capture/reader.h"
#include "sim/capture/sampled.h"

namespace sim::capture {

// Stream extraction skips leading blanks and stops where the number ends, so a space before the
// unit is optional: "500 kHz" gives 500 and "kHz", hence 500000. Zero, negative and non-finite
// numbers are refused, since unit_seconds() divides by the rate.
std::optional<double> parse_rate(const std::string& text) {
    std::istringstream in(text);
    double v = 0;
    if (!(in >> v) || !std::isfinite(v) || v <= 0) return std::nullopt;
    std::string unit;
    in >> unit;
    // Units compare without regard to case. The cast to unsigned char is needed because
    // std::tolower is undefined for negative values other than EOF.
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (unit.empty() || unit == "hz") return v;
    if (unit == "khz") return v * 1e3;
    if (unit == "mhz") return v * 1e6;
    if (unit == "ghz") return v * 1e9;
    return std::nullopt;
}

namespace {

// The archive is opened read-only, so it is discarded: zip_discard releases it without trying to
// write anything back.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Stripping '\r' as well lets metadata with CRLF line ends parse like any other. A string of
// nothing but blanks gives "".
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Calls go in order: read_header() fills the signals, channel_, chunks_ and buf_, watch() then
// looks a signal up in channel_, and next() walks the chunks through fill().
class SessionCapture : public CaptureReader {
public:
    explicit SessionCapture(const std::string& path) : path_(path) {
        FileSource exists(path);  // a missing or unreadable file, said as for any capture
        int err = 0;
        zip_.reset(zip_open(path.c_str(), ZIP_RDONLY, &err));
        if (!zip_) {
            zip_error_t e;
            zip_error_init_with_code(&e, err);
            // The text is copied into a string first because zip_error_fini releases the storage
            // that zip_error_strerror points into.
            const std::string why = zip_error_strerror(&e);
            zip_error_fini(&e);
            throw CaptureError(path, 0, "not a sigrok session file (" + why + ")");
        }
    }

    const Header& read_header() override {
        const std::string meta = entry("metadata");
        // INI text: the first device's section.
        std::map<std::string, std::string> keys;
        std::string section;
        std::istringstream in(meta);
        for (std::string line; std::getline(in, line);) {
            line = trim(line);
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            if (line.front() == '[') {
                section = line;
                continue;
            }
            const size_t eq = line.find('=');
            // Only keys under [device 1] are kept. The split is at the first '=', so a value may
            // contain more of them, and a repeated key keeps its last value.
            if (section == "[device 1]" && eq != std::string::npos)
                keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
        }
        if (keys.empty()) fail("its metadata has no [device 1] section");
        const auto get = [&](const std::string& k) -> std::string {
            const auto it = keys.find(k);
            if (it == keys.end()) fail("its metadata has no '" + k + "'");
            return it->second;
        };
        capturefile_ = get("capturefile");
        const auto rate = parse_rate(get("samplerate"));
        if (!rate) fail("its metadata's samplerate '" + keys["samplerate"] + "' is not a rate");
        header_.sample_rate = *rate;
        // Change times are sample numbers, so one time unit lasts 1 / sample_rate seconds, about
        // 41.67 ns at 24 MHz.
        header_.per_sample = true;
        header_.timescale_given = true;
        const std::string probes = get("total probes");
        const int n = std::atoi(probes.c_str());
        // A sample is held in one uint64_t with a bit per channel, hence at most 64. Text that is
        // no number becomes 0 in atoi and is refused here too.
        if (n < 1 || n > 64) fail("its metadata's 'total probes' is " + probes + " (1 to 64 are read)");
        const std::string unitsize = keys.count("unitsize") ? keys["unitsize"] : "1";
        unitsize_ = static_cast<size_t>(std::atoi(unitsize.c_str()));
        // The bytes must cover every channel: 9 channels with a unitsize of 1 fail because 8 < 9,
        // while a unitsize of 2 passes.
        if (unitsize_ < 1 || unitsize_ > 8 || unitsize_ * 8 < static_cast<size_t>(n)) {
            fail("its metadata's unitsize is " + unitsize + " for " + probes + " channels");
        }
        // Probes count from 1 and bits from 0. With only probe1 and probe3 present, the signals
        // are numbered 0 and 1 and channel_ is {0, 2}, so a signal's index need not be its bit.
        for (int k = 1; k <= n; ++k) {
            const auto it = keys.find("probe" + std::to_string(k));
            if (it == keys.end()) continue;  // a channel that was not enabled
            Signal s;
            s.id = std::to_string(k - 1);
            s.name = it->second;
            header_.signals.push_back(s);
            channel_.push_back(static_cast<unsigned>(k - 1));
        }
        if (header_.signals.empty()) fail("its metadata names no logic channels");
        // The chunks, in order.
        if (zip_name_locate(zip_.get(), (capturefile_ + "-1").c_str(), 0) >= 0) {
            // Chunk numbers must run without a gap, as the first missing one ends the list. The
            // sizes added are uncompressed ones, the same measure that read_ counts.
            for (int k = 1;; ++k) {
                const std::string name = capturefile_ + "-" + std::to_string(k);
                zip_stat_t st;
                if (zip_stat(zip_.get(), name.c_str(), 0, &st) != 0) break;
                chunks_.push_back(name);
                total_ += st.size;
            }
        } else {
            zip_stat_t st;
            if (zip_stat(zip_.get(), capturefile_.c_str(), 0, &st) != 0)
                fail("it holds no samples ('" + capturefile_ + "')");
            chunks_.push_back(capturefile_);
            total_ = st.size;
        }
        // The 8 spare bytes hold the partial sample that fill() keeps in front, at most 7 bytes,
        // so a full read of kPiece still fits behind it.
        buf_.resize(kPiece + 8);
        return header_;
    }

    void watch(size_t signal, uint8_t slot) override { changes_.watch(channel_.at(signal), slot); }

    // Returns true when the batch is nearly full and false at the end of the samples, when `out`
    // may still hold the last changes. One sample can change up to 64 lines, so that much room is
    // kept free, and `max` has to exceed 64 for a call to read anything.
    bool next(std::vector<Change>& out, size_t max) override {
        out.clear();
        while (out.size() + 64 < max) {
            // Less than one whole sample is left. A refill may bring too few bytes to complete it,
            // so the test runs again after each one.
            if (pos_ + unitsize_ > have_) {
                if (!fill()) return false;
                continue;
            }
            const unsigned char* p = reinterpret_cast<const unsigned char*>(buf_.data());
            // The end of the last whole sample: with pos_ 1, have_ 10 and unitsize_ 4, 9 % 4 = 1
            // byte is left over, end is 9, and samples start at 1 and 5.
            const size_t end = have_ - (have_ - pos_) % unitsize_;
            if (unitsize_ == 1) {
                for (; pos_ < end && out.size() + 64 < max; ++pos_) changes_.sample(sample_++, p[pos_], out);
            } else {
                for (; pos_ < end && out.size() + 64 < max; pos_ += unitsize_) {
                    uint64_t v = 0;
                    // The lowest byte comes first: bytes 0x01 0x02 make 0x0201, so channel 9 is
                    // bit 1 of the second byte.
                    for (size_t b = 0; b < unitsize_; ++b) v |= uint64_t{p[pos_ + b]} << (8 * b);
                    changes_.sample(sample_++, v, out);
                }
            }
        }
        return true;
    }

    // The end of the last sample read, as a value change dump of the file ends.
    uint64_t time() const override { return sample_; }
    uint64_t bytes_read() const override { return read_; }
    uint64_t size() const override { return total_; }
    const char* kind() const override { return "sigrok session"; }

private:
    static constexpr size_t kPiece = 1 << 20;

    [[noreturn]] void fail(const std::string& message) const { throw CaptureError(path_, 0, message); }

    std::string entry(const std::string& name) {
        zip_stat_t st;
        if (zip_stat(zip_.get(), name.c_str(), 0, &st) != 0)
            fail("not a sigrok session file (no '" + name + "' in it)");
        // The size is checked before the allocation below, so an archive cannot make this reserve
        // more than 1 MiB.
        if (st.size > (1u << 20)) fail("its '" + name + "' is too large to be a session's metadata");
        std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen(zip_.get(), name.c_str(), 0));
        if (!f) fail("cannot read its '" + name + "'");
        std::string text(st.size, '\0');
        if (zip_fread(f.get(), text.data(), st.size) != static_cast<zip_int64_t>(st.size))
            fail("cannot read its '" + name + "'");
        return text;
    }

    // More samples into buf_ (keeping a partial sample); false at the end.
    bool fill() {
        const size_t keep = have_ - pos_;
        std::memmove(buf_.data(), buf_.data() + pos_, keep);
        have_ = keep;
        pos_ = 0;
        // Each pass opens the next chunk, leaves one that has ended, or returns with new bytes.
        // The kept bytes stay in front throughout, so a sample split between two chunks is joined,
        // and an empty chunk is passed over.
        for (;;) {
            if (!file_) {
                if (next_chunk_ >= chunks_.size()) return false;
                file_.reset(zip_fopen(zip_.get(), chunks_[next_chunk_].c_str(), 0));
                if (!file_) fail("cannot read its '" + chunks_[next_chunk_] + "'");
                ++next_chunk_;
            }
            const zip_int64_t r = zip_fread(file_.get(), buf_.data() + have_, kPiece);
            // next_chunk_ was advanced when the chunk was opened, so the one being read is the one
            // before it.
            if (r < 0) fail("read error in '" + chunks_[next_chunk_ - 1] + "' (a damaged archive)");
            if (r == 0) {
                file_.reset();
                continue;
            }
            have_ += static_cast<size_t>(r);
            read_ += static_cast<uint64_t>(r);
            return true;
        }
    }

    std::string path_;
    // Members are destroyed in reverse order, so file_, declared after zip_, is closed before the
    // archive it belongs to. Keep this order.
    std::unique_ptr<zip_t, ZipCloser> zip_;
    std::unique_ptr<zip_file_t, FileCloser> file_;
    Header header_;
    std::string capturefile_;
    std::vector<std::string> chunks_;
    size_t next_chunk_ = 0;
    std::vector<unsigned> channel_;  // by header signal: its bit in a sample
    size_t unitsize_ = 1;
    std::vector<char> buf_;
    size_t pos_ = 0, have_ = 0;
    // sample_ counts the samples decoded so far, which makes it the stamp of the next one.
    uint64_t total_ = 0, read_ = 0, sample_ = 0;
    SampleChanges changes_;
};

}  // namespace

std::unique_ptr<CaptureReader> open_session(const std::string& path) {
    return std::make_unique<SessionCapture>(path);
}

}  // namespace sim::capture
