/*
 * Turns each latch into one record per driver and stores the records as JSON lines or CSV. A live
 * run goes through FrameLogSink, which writes as latches arrive and commits at the end;
 * read_frame_log and write_frame_log handle whole files and pick the format by extension.
 * csv_header, csv_line and from_csv share one column order and must change together. The parsing
 * helpers throw plain standard exceptions, to which read_frame_log adds the path and line number.
 */
#include "sim/outputs/frame_log.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/outputs/error.h"
#include "sim/outputs/sinks.h"

namespace sim::outputs {

namespace {

using json = nlohmann::ordered_json;

// Paired by index with both function_bits() overloads, so the three must keep the same order. The
// names serve as JSON keys and as CSV column titles.
constexpr const char* kFunctionBits[] = {"LSDVLT", "ESPWM", "RFRESH", "TMGRST", "DSPRPT"};

// Pointers into c, so that the parsers can set the flags in a loop; they are valid only as long as
// c is.
std::array<bool*, 5> function_bits(model::ControlFields& c) {
    return {&c.LSDVLT, &c.ESPWM, &c.RFRESH, &c.TMGRST, &c.DSPRPT};
}
std::array<bool, 5> function_bits(const model::ControlFields& c) {
    return {c.LSDVLT, c.ESPWM, c.RFRESH, c.TMGRST, c.DSPRPT};
}

// to_chars() without a precision writes the fewest digits that read back as the same double,
// whatever the locale, so "ms" survives a round trip and never gets a decimal comma.
std::string shortest(double v) {
    char buf[40];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The inverse of kind_name(); a name added there must be added here, or written logs could not be
// read back.
model::FrameKind kind_from(const std::string& s) {
    if (s == "grayscale") return model::FrameKind::Grayscale;
    if (s == "control") return model::FrameKind::Control;
    if (s == "ignored") return model::FrameKind::Ignored;
    throw std::invalid_argument("unknown kind '" + s + "'");
}

// A whole number in the range of T (nlohmann's get<T>() would wrap).
template <typename T>
T whole(const json& v, const std::string& key) {
    // A value written as 5.0 is a floating-point number to the parser and is refused too.
    if (!v.is_number_integer()) throw std::invalid_argument("'" + key + "' must be a whole number");
    // The parser stores non-negative integers as unsigned, so the full uint64_t range can be
    // checked here. For a uint8_t, 300 is above 255 and throws instead of becoming 44.
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            throw std::invalid_argument("'" + key + "' out of range: " + std::to_string(u));
        return static_cast<T>(u);
    }
    const auto i = v.get<int64_t>();
    // Reached by negative numbers: for an unsigned T the minimum is 0, so -1 is refused. The test
    // for i > 0 comes before the cast, which would turn a negative number into a huge one.
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        throw std::invalid_argument("'" + key + "' out of range: " + std::to_string(i));
    return static_cast<T>(i);
}

template <typename T>
T field(const json& j, const char* key) {
    // Needed before j[key], since reading a missing key of a const object is undefined.
    if (!j.contains(key)) throw std::invalid_argument(std::string("missing '") + key + "'");
    return whole<T>(j[key], key);
}

template <size_t N, typename T>
void read_array(const json& j, const char* key, std::array<T, N>& out) {
    if (!j.contains(key)) throw std::invalid_argument(std::string("missing '") + key + "'");
    const json& a = j[key];
    // The length must match exactly, so a short array cannot leave old values in the rest of
    // `out`.
    if (!a.is_array() || a.size() != N)
        throw std::invalid_argument(std::string("'") + key + "' needs " + std::to_string(N) + " values");
    // The element's index goes into the key, so that an error names it, as in 'gs[5]'.
    for (size_t i = 0; i < N; ++i) out[i] = whole<T>(a[i], std::string(key) + "[" + std::to_string(i) + "]");
}

// Reads the common fields, then only the data belonging to the kind; the rest of the record keeps
// its defaults, and keys not asked for are ignored.
FrameRecord from_json(const json& j) {
    if (!j.is_object()) throw std::invalid_argument("a record must be a JSON object");
    FrameRecord r;
    r.frame = field<uint64_t>(j, "frame");
    r.driver = field<int>(j, "driver");
    r.cycle = field<uint64_t>(j, "cycle");
    if (!j.contains("ms") || !j["ms"].is_number()) throw std::invalid_argument("'ms' must be a number");
    r.ms = j["ms"].get<double>();
    if (!j.contains("kind") || !j["kind"].is_string()) throw std::invalid_argument("'kind' must be a string");
    r.kind = kind_from(j["kind"].get<std::string>());
    r.effect = field<int>(j, "effect");
    if (r.kind == model::FrameKind::Grayscale) read_array(j, "gs", r.gs);
    if (r.kind == model::FrameKind::Control) {
        auto bits = function_bits(r.ctl);
        // Any nonzero number counts as set.
        for (size_t i = 0; i < 5; ++i) *bits[i] = field<int>(j, kFunctionBits[i]) != 0;
        read_array(j, "BC", r.ctl.BC);
        read_array(j, "MC", r.ctl.MC);
        read_array(j, "DC", r.ctl.DC);
        r.ctl.write_code = field<uint8_t>(j, "write_code");
    }
    return r;
}

// Splits at every comma, without quoting; the cells written by csv_line() contain no commas.
std::vector<std::string> split_csv(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) out.push_back(cell);
    // getline() yields no cell after a final comma. Rows of other kinds than control end in an
    // empty write_code, and without this they would be one column short.
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

template <typename T>
T number(const std::string& s) {
    T v{};
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole cell must be used up: "12x", an empty cell, a leading space and 256 for a uint8_t
    // all fail.
    if (ec != std::errc() || p != s.data() + s.size()) throw std::invalid_argument("bad number '" + s + "'");
    return v;
}

FrameRecord from_csv(const std::vector<std::string>& c, size_t columns) {
    // Checked first, since the cells below are read by index without a bounds check.
    if (c.size() != columns)
        throw std::invalid_argument("expected " + std::to_string(columns) + " columns, got " +
                                    std::to_string(c.size()));
    FrameRecord r;
    size_t i = 0;
    r.frame = number<uint64_t>(c[i++]);
    r.driver = number<int>(c[i++]);
    r.cycle = number<uint64_t>(c[i++]);
    r.ms = number<double>(c[i++]);
    r.kind = kind_from(c[i++]);
    r.effect = number<int>(c[i++]);
    const bool gs = r.kind == model::FrameKind::Grayscale, ctl = r.kind == model::FrameKind::Control;
    for (auto& v : r.gs) {
        // Cells that do not belong to the kind are blank and must not be parsed, but i moves past
        // them all the same, so that each later column is found at its fixed place.
        if (gs) v = number<uint16_t>(c[i]);
        ++i;
    }
    auto bits = function_bits(r.ctl);
    for (bool* b : bits) {
        if (ctl) *b = number<int>(c[i]) != 0;
        ++i;
    }
    for (auto* arr : {&r.ctl.BC, &r.ctl.MC})
        for (auto& v : *arr) {
            if (ctl) v = number<uint8_t>(c[i]);
            ++i;
        }
    for (auto& v : r.ctl.DC) {
        if (ctl) v = number<uint8_t>(c[i]);
        ++i;
    }
    // The last column, index 113, after 6 common fields, 48 gs, 5 flags, 3 BC, 3 MC and 48 DC.
    if (ctl) r.ctl.write_code = number<uint8_t>(c[i]);
    return r;
}

// Only `s` is lowered, so the suffix must be given in lower case: "RUN.CSV" matches ".csv".
bool has_suffix(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

}  // namespace

const char* kind_name(model::FrameKind kind) {
    switch (kind) {
        case model::FrameKind::Grayscale: return "grayscale";
        case model::FrameKind::Control: return "control";
        case model::FrameKind::Ignored: break;
    }
    return "ignored";
}

// One record per driver, all sharing the latch's number and time. Drivers count from 1 in the log,
// so index 0 becomes driver 1.
std::vector<FrameRecord> frame_records(const model::Latch& latch, int effect, double clock_hz) {
    std::vector<FrameRecord> out;
    out.reserve(latch.drivers.size());
    for (size_t d = 0; d < latch.drivers.size(); ++d) {
        const model::DriverFrame& f = latch.drivers[d];
        FrameRecord r;
        r.frame = latch.number();
        r.driver = static_cast<int>(d) + 1;
        r.cycle = latch.time;
        // Cycles to milliseconds: 3000000 cycles at 2 MHz are 1500 ms.
        r.ms = static_cast<double>(latch.time) * 1000.0 / clock_hz;
        r.kind = f.kind;
        r.effect = effect;
        if (f.kind == model::FrameKind::Grayscale) r.gs = f.gs;
        if (f.kind == model::FrameKind::Control) r.ctl = f.ctl;
        out.push_back(r);
    }
    return out;
}

// The ordered JSON type keeps the keys as inserted here, and dump() without an indent puts the
// record on a single line, as the reader needs.
std::string jsonl_line(const FrameRecord& r) {
    json j;
    j["frame"] = r.frame;
    j["driver"] = r.driver;
    j["cycle"] = r.cycle;
    j["ms"] = r.ms;
    j["kind"] = kind_name(r.kind);
    j["effect"] = r.effect;
    if (r.kind == model::FrameKind::Grayscale) j["gs"] = r.gs;
    if (r.kind == model::FrameKind::Control) {
        const auto bits = function_bits(r.ctl);
        for (size_t i = 0; i < 5; ++i) j[kFunctionBits[i]] = bits[i] ? 1 : 0;
        j["BC"] = r.ctl.BC;
        j["MC"] = r.ctl.MC;
        j["DC"] = r.ctl.DC;
        j["write_code"] = r.ctl.write_code;
    }
    return j.dump();
}

std::string csv_header() {
    std::string h = "frame,driver,cycle,ms,kind,effect";
    for (int i = 0; i < 48; ++i) h += ",gs" + std::to_string(i);
    for (const char* b : kFunctionBits) h += std::string(",") + b;
    for (const char* name : {"BC", "MC"})
        for (int i = 0; i < 3; ++i) h += "," + std::string(name) + std::to_string(i);
    for (int i = 0; i < 48; ++i) h += ",DC" + std::to_string(i);
    return h + ",write_code";
}

// Data of another kind is written as bare commas, so that every row has as many columns as the
// header; a control row has 48 empty gs cells.
std::string csv_line(const FrameRecord& r) {
    std::string s = std::to_string(r.frame) + "," + std::to_string(r.driver) + "," + std::to_string(r.cycle) +
                    "," + shortest(r.ms) + "," + kind_name(r.kind) + "," + std::to_string(r.effect);
    const bool gs = r.kind == model::FrameKind::Grayscale, ctl = r.kind == model::FrameKind::Control;
    for (uint16_t v : r.gs) s += gs ? "," + std::to_string(v) : ",";
    for (bool b : function_bits(r.ctl)) s += ctl ? (b ? ",1" : ",0") : ",";
    for (const auto* arr : {&r.ctl.BC, &r.ctl.MC})
        for (uint8_t v : *arr) s += ctl ? "," + std::to_string(v) : ",";
    for (uint8_t v : r.ctl.DC) s += ctl ? "," + std::to_string(v) : ",";
    s += ctl ? "," + std::to_string(r.ctl.write_code) : ",";
    return s;
}

std::vector<FrameRecord> read_frame_log(const std::string& path) {
    const bool csv = has_suffix(path, ".csv");
    if (!csv && !has_suffix(path, ".jsonl") && !has_suffix(path, ".json"))
        throw OutputError("frame log '" + path + "': unknown extension (use .jsonl, .json or .csv)");
    std::ifstream in(path);
    if (!in) throw OutputError("cannot read frame log '" + path + "'");
    std::vector<FrameRecord> out;
    std::string line;
    size_t number_of_line = 0;
    // Taken from the header itself, so the expected count follows any change to the columns.
    const size_t columns = split_csv(csv_header()).size();
    while (std::getline(in, line)) {
        ++number_of_line;
        // Accepts files with CRLF line ends; getline() removes only the newline.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are skipped but counted, so the line numbers in errors stay right.
        if (line.empty()) continue;
        try {
            if (csv) {
                if (number_of_line == 1) {
                    // The header must match exactly, as from_csv() goes by position and not by
                    // column name.
                    if (line != csv_header()) throw std::invalid_argument("not a frame log header");
                    continue;
                }
                out.push_back(from_csv(split_csv(line), columns));
            } else {
                out.push_back(from_json(json::parse(line)));
            }
        } catch (const std::exception& e) {
            throw OutputError(path + ":" + std::to_string(number_of_line) + ": " + e.what());
        }
    }
    return out;
}

void write_frame_log(const std::string& path, const std::vector<FrameRecord>& records) {
    const bool csv = has_suffix(path, ".csv");
    if (!csv && !has_suffix(path, ".jsonl") && !has_suffix(path, ".json"))
        throw OutputError("frame log '" + path + "': unknown extension (use .jsonl, .json or .csv)");
    AtomicFile file(path);
    std::string s = csv ? csv_header() + "\n" : std::string();
    for (const FrameRecord& r : records) {
        s += csv ? csv_line(r) : jsonl_line(r);
        s += '\n';
    }
    // A failed write is not tested here: it sets the stream's error flag, which commit() checks
    // before it renames.
    std::fwrite(s.data(), 1, s.size(), file.get());
    file.commit();
}

// file_ is created first, so a path that cannot be written throws on construction, before any
// latch arrives. The format comes from the caller, not from the extension.
FrameLogSink::FrameLogSink(const std::string& path, const core::RunInfo& info, Format format)
    : file_(path), info_(info), format_(format) {
    if (format_ == Format::Csv) {
        const std::string h = csv_header() + "\n";
        std::fwrite(h.data(), 1, h.size(), file_.get());
    }
}

void FrameLogSink::latch(const model::Latch& latch, int effect) {
    for (const FrameRecord& r : frame_records(latch, effect, info_.clock_hz)) {
        std::string s = format_ == Format::Csv ? csv_line(r) : jsonl_line(r);
        s += '\n';
        std::fwrite(s.data(), 1, s.size(), file_.get());
    }
}

void FrameLogSink::end(uint64_t) {
    // The log appears under its name only now; a sink destroyed before end() leaves no log behind.
    if (!file_.committed()) file_.commit();
}

}  // namespace sim::outputs
