// Shards of a soak: the seed rule, the JSON report and the merge.
#include "sim/soak/shard.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "sim/core/decimal.h"

namespace sim::soak {

using nlohmann::json;

namespace {

// read_report compares this text and the version for equality, and its error messages spell both
// out again, so a change here must be made there too.
constexpr const char* kFormat = "ledsim-soak report";
constexpr int kVersion = 1;

// Takes one to six decimal digits and nothing else: no sign, no space. The length limit keeps the
// value at or below 999999, so stoul can neither overflow nor find text it cannot convert. `whole`
// is only for the message, which shows the argument as the user typed it.
unsigned parse_count(const std::string& text, const std::string& whole) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("'" + whole + "': expected K/N, e.g. 1/3");
    }
    return static_cast<unsigned>(std::stoul(text));
}

// Pads to 16 digits, so the text is 18 characters and 255 gives 0x00000000000000ff. read_params
// insists on exactly this length and on lower-case digits when it reads power_up back.
std::string hex64(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// The keys must match those in read_params, which refuses a report lacking one it asks for.
json params_json(const RunParams& p) {
    return json{{"image", {{"path", p.image_path}, {"bytes", p.image_bytes}, {"fnv1a64", p.image_digest}}},
                {"duration", p.duration},
                {"cycles", p.cycles},
                {"presses", p.presses},
                {"time_model",
                 {{"model", sim::core::to_string(p.timing.model)},
                  {"flash_wait", p.timing.flash_wait},
                  {"bus_wait", p.timing.bus_wait}}},
                {"power_up", hex64(p.power_up)},
                {"clock_hz", p.clock_hz},
                {"seed", p.seed},
                {"jobs", p.jobs},
                {"shard", {{"index", p.shard.index}, {"count", p.shard.count}}}};
}

json seed_json(const SeedRecord& s) {
    // Made an array explicitly because a default json value is null: a seed without errors would
    // then be written as null, and read_seed would refuse the report.
    json first = json::array();
    for (const ErrorRecord& e : s.first_errors)
        first.push_back({{"cycle", e.cycle}, {"kind", e.kind}, {"what", e.what}});
    return json{{"seed", s.seed},
                {"cycles", s.cycles},
                {"presses", s.presses},
                {"presses_counted", s.presses_counted},
                {"frames_checked", s.frames_checked},
                {"errors", {{"count", s.errors}, {"first", first}}},
                {"faults", {{"count", s.faults}, {"core", s.core_fault}}},
                {"stack_peak", s.stack_peak},
                {"interrupted", s.interrupted},
                {"passed", s.passed},
                {"wall_seconds", s.wall_seconds}};
}

// Reading: every field present with its type, or the file is refused.
struct Reader {
    // A reference, so the path has to outlive the reader.
    const std::string& path;
    // Being noreturn, it lets the checks below go straight on to use the value after a failed test
    // has thrown.
    [[noreturn]] void bad(const std::string& why) const {
        throw std::runtime_error(path + ": not a ledsim-soak report: " + why);
    }
    const json& at(const json& j, const char* key) const {
        if (!j.is_object() || !j.contains(key)) bad(std::string("no \"") + key + "\"");
        return j.at(key);
    }
    // The parser stores a whole number as unsigned only if it has no minus sign and fits 64 bits,
    // so -1, 5.0 and anything too large are refused here instead of being converted.
    uint64_t u64(const json& j, const char* key) const {
        const json& v = at(j, key);
        if (!v.is_number_unsigned()) bad(std::string("\"") + key + "\" is not a count");
        return v.get<uint64_t>();
    }
    unsigned u32(const json& j, const char* key) const {
        const uint64_t v = u64(j, key);
        // Tested before the cast, which would otherwise turn 4294967296 into 0.
        if (v > 0xffffffffu) bad(std::string("\"") + key + "\" out of range");
        return static_cast<unsigned>(v);
    }
    double num(const json& j, const char* key) const {
        const json& v = at(j, key);
        // Whole numbers pass too, so 3000000 and 3000000.0 read the same.
        if (!v.is_number()) bad(std::string("\"") + key + "\" is not a number");
        return v.get<double>();
    }
    std::string str(const json& j, const char* key) const {
        const json& v = at(j, key);
        if (!v.is_string()) bad(std::string("\"") + key + "\" is not a string");
        return v.get<std::string>();
    }
    bool flag(const json& j, const char* key) const {
        const json& v = at(j, key);
        if (!v.is_boolean()) bad(std::string("\"") + key + "\" is not true or false");
        return v.get<bool>();
    }
};

RunParams read_params(const Reader& rd, const json& j) {
    RunParams p;
    const json& image = rd.at(j, "image");
    p.image_path = rd.str(image, "path");
    p.image_bytes = rd.u64(image, "bytes");
    p.image_digest = rd.str(image, "fnv1a64");
    p.duration = rd.str(j, "duration");
    p.cycles = rd.u64(j, "cycles");
    p.presses = rd.u64(j, "presses");
    const json& tm = rd.at(j, "time_model");
    const std::string model = rd.str(tm, "model");
    // Both names are checked first, since the line below takes anything but "one" as core.
    if (model != "core" && model != "one") rd.bad("unknown time model '" + model + "'");
    p.timing.model = model == "one" ? sim::core::Timing::One : sim::core::Timing::Core;
    p.timing.flash_wait = rd.u32(tm, "flash_wait");
    p.timing.bus_wait = rd.u32(tm, "bus_wait");
    const std::string power_up = rd.str(j, "power_up");
    // After this test stoull cannot throw: there are exactly 16 hex digits, which always fit 64
    // bits.
    if (power_up.size() != 18 || power_up.compare(0, 2, "0x") != 0 ||
        power_up.find_first_not_of("0123456789abcdef", 2) != std::string::npos) {
        rd.bad("\"power_up\" is not 0x and 16 hex digits");
    }
    p.power_up = std::stoull(power_up.substr(2), nullptr, 16);
    p.clock_hz = rd.num(j, "clock_hz");
    p.seed = rd.u64(j, "seed");
    p.jobs = rd.u32(j, "jobs");
    const json& shard = rd.at(j, "shard");
    p.shard.index = rd.u32(shard, "index");
    p.shard.count = rd.u32(shard, "count");
    // shard_seeds relies on these limits: a count of 0 would never advance its loop, and an index
    // of 0 would wrap round in its index - 1. A count above the number of jobs is allowed and
    // leaves some shards without seeds.
    if (p.jobs == 0 || p.shard.count == 0 || p.shard.index == 0 || p.shard.index > p.shard.count) {
        rd.bad("shard " + std::to_string(p.shard.index) + "/" + std::to_string(p.shard.count) + " of " +
               std::to_string(p.jobs) + " seeds");
    }
    return p;
}

// The counterpart of seed_json, key for key. The verdict is taken as written, because the record
// does not hold all that SoakResult::passed() looks at, such as the schedule.
SeedRecord read_seed(const Reader& rd, const json& j) {
    SeedRecord s;
    s.seed = rd.u64(j, "seed");
    s.cycles = rd.u64(j, "cycles");
    s.presses = rd.u64(j, "presses");
    s.presses_counted = rd.u64(j, "presses_counted");
    s.frames_checked = rd.u64(j, "frames_checked");
    const json& errors = rd.at(j, "errors");
    s.errors = rd.u64(errors, "count");
    const json& first = rd.at(errors, "first");
    if (!first.is_array()) rd.bad("\"first\" is not a list");
    for (const json& e : first)
        s.first_errors.push_back({rd.u64(e, "cycle"), rd.str(e, "kind"), rd.str(e, "what")});
    const json& faults = rd.at(j, "faults");
    s.faults = rd.u64(faults, "count");
    s.core_fault = rd.str(faults, "core");
    s.stack_peak = rd.u32(j, "stack_peak");
    s.interrupted = rd.flag(j, "interrupted");
    s.passed = rd.flag(j, "passed");
    s.wall_seconds = rd.num(j, "wall_seconds");
    return s;
}

// The first parameter in which two reports differ, as "NAME A, not B", or "".
std::string difference(const RunParams& a, const RunParams& b) {
    // Values are compared as the text that the message shows, so each formatter must give
    // different text for different values.
    auto u = [](uint64_t v) { return std::to_string(v); };
    auto model = [](const sim::core::TimingOptions& t) {
        return std::string(sim::core::to_string(t.model)) + " (flash wait " + std::to_string(t.flash_wait) +
               ", bus wait " + std::to_string(t.bus_wait) + ")";
    };
    auto clock = [](double hz) {
        char buf[40];
        // 17 significant digits tell any two doubles apart; std::to_string would stop at six
        // decimals and could hide a small difference.
        std::snprintf(buf, sizeof buf, "%.17g Hz", hz);
        return std::string(buf);
    };
    struct Field {
        const char* name;
        std::string a, b;
    };
    // The image counts by digest and size, not by path, so shards may have read it from different
    // places. The duration counts by cycles, not by its text. The shard index is left out because
    // it has to differ between the reports of one soak.
    const Field fields[] = {
        {"image", a.image_digest + " (" + u(a.image_bytes) + " bytes)",
         b.image_digest + " (" + u(b.image_bytes) + " bytes)"},
        {"duration", u(a.cycles) + " cycles", u(b.cycles) + " cycles"},
        {"presses", u(a.presses), u(b.presses)},
        {"time model", model(a.timing), model(b.timing)},
        {"power-up seed", hex64(a.power_up), hex64(b.power_up)},
        {"clock", clock(a.clock_hz), clock(b.clock_hz)},
        {"seed", u(a.seed), u(b.seed)},
        {"jobs", u(a.jobs), u(b.jobs)},
        {"shard count", u(a.shard.count), u(b.shard.count)},
    };
    for (const Field& f : fields) {
        // `b` is the report being checked and `a` the one it is held against: with 10000 presses
        // in a and 5000 in b this gives "presses 5000, not 10000".
        if (f.a != f.b) return std::string(f.name) + " " + f.b + ", not " + f.a;
    }
    return "";
}

}  // namespace

Shard parse_shard(const std::string& text) {
    // Splits at the first slash. In "1/2/3" the second part is "2/3", which parse_count refuses
    // for its slash, and "/3" fails on the empty first part.
    const size_t slash = text.find('/');
    if (slash == std::string::npos) throw std::invalid_argument("'" + text + "': expected K/N, e.g. 1/3");
    Shard s;
    s.index = parse_count(text.substr(0, slash), text);
    s.count = parse_count(text.substr(slash + 1), text);
    // N is tested before K so that the range named in K's message is never "1 to 0".
    if (s.count == 0) throw std::invalid_argument("'" + text + "': N must be at least 1");
    if (s.index == 0 || s.index > s.count) {
        throw std::invalid_argument("'" + text + "': K must be 1 to " + std::to_string(s.count));
    }
    return s;
}

// Deals the seeds out in turn. For first 10, 7 jobs and 3 shards, shard 1 gets 10, 13, 16, shard 2
// gets 11, 14 and shard 3 gets 12, 15. Each seed belongs to exactly one shard, which the merge
// depends on. A shard whose index is above jobs gets an empty list.
std::vector<uint64_t> shard_seeds(uint64_t first, unsigned jobs, Shard s) {
    std::vector<uint64_t> seeds;
    for (unsigned i = s.index - 1; i < jobs; i += s.count) seeds.push_back(first + i);
    return seeds;
}

void identify_image(RunParams& p) {
    std::ifstream in(p.image_path, std::ios::binary);
    if (!in) throw std::runtime_error(p.image_path + ": cannot read the image");
    // The 64-bit FNV-1a hash: XOR the byte in, then multiply, wrapping modulo 2^64. Swapping the
    // two steps would give another digest, and reports written before would no longer merge with
    // new ones.
    uint64_t h = 0xcbf29ce484222325ull;
    uint64_t n = 0;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it, ++n) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
        // change the upper bits of the hash as well.
        h ^= static_cast<unsigned char>(*it);
        h *= 0x100000001b3ull;
    }
    p.image_bytes = n;
    p.image_digest = hex64(h);
}

SeedRecord record_of(uint64_t seed, const SoakResult& r) {
    SeedRecord s;
    s.seed = seed;
    s.cycles = r.cycles;
    s.presses = r.presses_delivered;
    s.presses_counted = r.totals.interrupts;
    s.frames_checked = r.totals.frames_checked;
    s.errors = r.totals.error_count();
    // Only the first kFirstErrors are kept, while s.errors above counts them all, so the count may
    // be larger than the list.
    for (size_t i = 0; i < r.errors.size() && i < SeedRecord::kFirstErrors; ++i) {
        s.first_errors.push_back({r.errors[i].cycle, to_string(r.errors[i].kind), r.errors[i].what});
    }
    s.faults = r.faults();
    s.core_fault = r.core_fault;
    s.stack_peak = r.stack_peak;
    s.interrupted = r.interrupted;
    // The verdict is settled here, while the full result is at hand; the merge only carries it
    // along.
    s.passed = r.passed();
    s.wall_seconds = r.wall_seconds;
    return s;
}

// nlohmann's json keeps an object's keys sorted, so they appear in the text alphabetically and not
// in the order written here.
std::string to_json(const ShardReport& r) {
    json seeds = json::array();
    for (const SeedRecord& s : r.seeds) seeds.push_back(seed_json(s));
    const json j{{"format", kFormat},
                 {"version", kVersion},
                 {"params", params_json(r.params)},
                 {"seeds", seeds},
                 {"wall_seconds", r.wall_seconds}};
    return j.dump(2) + "\n";
}

// Writes a temporary file beside the target and renames it at the end, so a failed write leaves an
// earlier report at `path` as it was. Being in the same directory also spares the rename from
// crossing file systems, where it would fail.
void write_report(const std::string& path, const ShardReport& r) {
    const std::string text = to_json(r);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error(path + ": cannot write the report");
        out << text;
        // Closed by hand because buffered text may reach the disk only now; a full disk can show
        // up here and not at the << above.
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            throw std::runtime_error(path + ": cannot write the report");
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw std::runtime_error(path + ": cannot write the report");
    }
}

// Tries the temporary name that write_report uses, so a report already at `path` is not touched.
bool can_write(const std::string& path) {
    const std::string tmp = path + ".tmp";
    // The stream is a temporary that closes at the end of this statement, before the file is
    // removed.
    const bool ok = static_cast<bool>(std::ofstream(tmp, std::ios::binary | std::ios::app));
    if (ok) std::remove(tmp.c_str());
    return ok;
}

ShardReport read_report(const std::string& path) {
    const Reader rd{path};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot read the report");
    json j;
    try {
        j = json::parse(in);
    } catch (const json::exception&) {
        rd.bad("not JSON");
    }
    if (!j.is_object() || !j.contains("format") || j.at("format") != kFormat)
        rd.bad("no \"format\": \"ledsim-soak report\"");
    // Checked before the other fields, so a report of another version is refused for its version
    // and not for some key it lacks.
    if (rd.u64(j, "version") != kVersion) rd.bad("version " + rd.at(j, "version").dump() + ", not 1");
    ShardReport r;
    r.params = read_params(rd, rd.at(j, "params"));
    const json& seeds = rd.at(j, "seeds");
    if (!seeds.is_array()) rd.bad("\"seeds\" is not a list");
    for (const json& s : seeds) r.seeds.push_back(read_seed(rd, s));
    r.wall_seconds = rd.num(j, "wall_seconds");
    // The seeds are exactly the shard's share.
    std::vector<uint64_t> got;
    for (const SeedRecord& s : r.seeds) got.push_back(s.seed);
    const std::vector<uint64_t> share = shard_seeds(r.params.seed, r.params.jobs, r.params.shard);
    // Order counts as well as content: shard 2 of 3 with first seed 10 and 7 jobs must list 11,
    // then 14. A missing, repeated or foreign seed is refused, so the merge need not look at
    // single seeds.
    if (got != share) {
        rd.bad("its seeds are not shard " + std::to_string(r.params.shard.index) + " of " +
               std::to_string(r.params.shard.count) + "'s share");
    }
    return r;
}

// Reads every report before comparing any, so one unreadable file stops the whole merge. Reports
// that do not belong together are refused, but an absent shard is not an error: it is listed in
// the result.
Merged merge_reports(const std::vector<std::string>& paths) {
    if (paths.empty()) throw MergeRefused("no reports to merge");
    std::vector<ShardReport> reports;
    reports.reserve(paths.size());
    for (const std::string& p : paths) reports.push_back(read_report(p));
    // Stays valid because `reports` does not grow after this point.
    const RunParams& first = reports.front().params;
    std::map<unsigned, size_t> by_shard;  // shard index -> its report
    for (size_t i = 0; i < reports.size(); ++i) {
        const RunParams& p = reports[i].params;
        if (i > 0) {
            const std::string d = difference(first, p);
            if (!d.empty())
                throw MergeRefused(paths[i] + ": parameters differ from " + paths[0] + "'s: " + d);
        }
        // Comparing indexes is enough to find overlaps: the parameters are equal by now and each
        // report holds exactly its shard's share, so two reports have seeds in common only if
        // their index is the same.
        const auto [it, fresh] = by_shard.emplace(p.shard.index, i);
        if (!fresh) {
            const uint64_t seed = reports[i].seeds.empty() ? p.seed : reports[i].seeds.front().seed;
            throw MergeRefused(paths[i] + ": seeds overlap with " + paths[it->second] + "'s (shard " +
                               std::to_string(p.shard.index) + " of " + std::to_string(p.shard.count) +
                               " twice, seed " + std::to_string(seed) + " in both)");
        }
    }

    Merged m;
    m.all.params = first;
    // The merged report stands for the whole set of seeds, even when some shards are missing.
    m.all.params.shard = {1, 1};
    m.shards = first.shard.count;
    for (unsigned k = 1; k <= first.shard.count; ++k) {
        const auto it = by_shard.find(k);
        if (it == by_shard.end()) {
            m.missing.push_back(k);
            // The absent seeds follow from the shared parameters alone. With first seed 10, 7 jobs
            // and shard 2 of 3 absent, missing becomes {2} and missing_seeds {11, 14}.
            for (uint64_t s : shard_seeds(first.seed, first.jobs, {k, first.shard.count}))
                m.missing_seeds.push_back(s);
            continue;
        }
        const ShardReport& r = reports[it->second];
        m.all.seeds.insert(m.all.seeds.end(), r.seeds.begin(), r.seeds.end());
        // The shards ran at once, each on a machine of its own.
        m.all.wall_seconds = std::max(m.all.wall_seconds, r.wall_seconds);
    }
    // Shards hold interleaved seeds, so joining them gives, say, 10, 13, 16, 12, 15; sorting
    // restores the order of a single run.
    std::sort(m.all.seeds.begin(), m.all.seeds.end(),
              [](const SeedRecord& a, const SeedRecord& b) { return a.seed < b.seed; });
    std::sort(m.missing_seeds.begin(), m.missing_seeds.end());
    return m;
}

}  // namespace sim::soak
