// The results for machines; see results.h.
#include "sim/checks/results.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/core/emulator.h"
#include "sim/effects/effects.h"
#include "sim/outputs/atomic_file.h"
#include "sim/outputs/canvas.h"
#include "sim/outputs/error.h"

namespace sim::checks {

namespace {

// Both text results, the JSON summary and the JUnit XML, are built whole in memory and then pass
// through here. With an item size of 1, fwrite returns a byte count, so anything short of
// text.size() is a failed write, and the throw leaves before commit() is reached. An empty text
// compares 0 with 0 and is committed.
void write_whole(const std::string& path, const std::string& text) {
    outputs::AtomicFile f(path);
    if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size())
        throw outputs::OutputError("cannot write '" + path + "'");
    f.commit();
}

nlohmann::json spread(const LinkReport::Spread& s) {
    return {{"min", s.min}, {"median", s.median}, {"max", s.max}, {"count", s.count}};
}

// Works in a single pass over the input, so the ampersands it inserts are not escaped again: "a<b"
// gives "a&lt;b". Both quote characters are replaced because the result also goes inside attribute
// values.
std::string xml(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters have no place in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
                    // The cast to unsigned char in the test matters: where char is signed, the
                    // bytes of a multi-byte UTF-8 character are negative and would be blanked here
                    // too. A carriage return does become a space.
                    out += ' ';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace

// Combines the summary's counts, the emulator's own state and the link report's figures, so all
// three must come from the same run. Call it after the sinks have been ended, because the end
// cycle and the frame rate depend on that.
std::string summary_json(const Summary& summary, const core::Emulator& emu, const LinkReport& link,
                         const RunEnd& end) {
    const core::RunInfo& info = summary.info();
    nlohmann::json j;
    j["image"] = info.image;
    j["drivers"] = info.drivers;
    j["clock_hz"] = info.clock_hz;
    j["timing"] = {{"model", core::to_string(end.timing.model)},
                   {"flash_wait", end.timing.flash_wait},
                   {"bus_wait", end.timing.bus_wait}};
    j["cycles"] = summary.end_cycle();
    // For example, 1,500,000 cycles at 3 MHz give 500 ms.
    j["ms"] = static_cast<double>(summary.end_cycle()) * 1000.0 / info.clock_hz;
    j["stopped"] = end.stopped;
    j["stop_reached"] = end.stop_reached;
    j["exit_status"] = end.exit_status;
    j["frames"] = summary.frames();
    // Made an object explicitly, so that a run without frames gives {} and not null; the arrays
    // below are made explicitly for the same reason.
    nlohmann::json kinds = nlohmann::json::object();
    for (const auto& [kind, n] : summary.kinds()) kinds[kind] = n;
    j["frame_kinds"] = kinds;
    nlohmann::json runs = nlohmann::json::array();
    for (const Summary::Group& g : summary.grouped_runs()) {
        runs.push_back({{"effect", g.effect},
                        {"routine", effects::routine(g.effect)},
                        {"runs", g.runs},
                        {"frames", g.frames},
                        {"cycles", g.cycles},
                        {"complete", g.complete}});
    }
    j["effect_runs"] = runs;
    j["button_interrupts"] = emu.interrupts_taken();
    j["protocol_faults"] = summary.protocol_faults();
    // Both branches are wrapped as json because the conditional needs one common type. A run
    // without a fault has the key with the value null.
    j["fault"] = emu.faulted() ? nlohmann::json(emu.fault().describe()) : nlohmann::json(nullptr);
    j["stack_peak"] = emu.stack_peak();
    nlohmann::json l;
    l["expected_bits"] = link.expected_bits();
    l["latches"] = link.latches();
    l["bad_latches"] = link.bad_latches();
    // The full count, which can exceed the list of faults the report keeps, as that stops at
    // kFaultsListed.
    l["protocol_faults"] = link.fault_count();
    l["frames_per_second"] = link.frames_per_second();
    l["frame_time_cycles"] = spread(link.frame_time());
    l["short_gaps_cycles"] = spread(link.short_gaps());
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& g : link.groups())
        groups.push_back({{"first", g.first}, {"last", g.last}, {"bits", g.bits}, {"kind", g.kind}});
    l["latch_groups"] = groups;
    nlohmann::json pauses = nlohmann::json::array();
    for (const auto& p : link.pauses())
        pauses.push_back({{"after_frame", p.after_frame}, {"cycles", p.cycles}, {"effect", p.effect}});
    l["pauses"] = pauses;
    l["timing_violated"] = link.timing_violated();
    // The key is left out when no minimum bounds the clock, so a consumer must test for its
    // presence.
    if (const auto hz = link.highest_clock()) l["highest_clock_hz"] = *hz;
    j["link"] = l;
    // Keys come out in alphabetical order, not in the order assigned above. dump() throws if a
    // string is not valid UTF-8.
    return j.dump(2);
}

void write_summary_json(const std::string& path, const std::string& json) { write_whole(path, json + "\n"); }

std::string junit_xml(const std::vector<SuiteResult>& suites) {
    std::ostringstream o;
    // The root element carries the totals in its opening tag, so they are summed before anything
    // is written. Six steps run, the last one failing, with four left over give tests 10, failures
    // 1, skipped 4.
    size_t tests = 0, failures = 0, skipped = 0;
    for (const auto& s : suites) {
        tests += s.steps.size() + s.skipped;
        skipped += s.skipped;
        for (const auto& st : s.steps) failures += st.failure.empty() ? 0 : 1;
    }
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o << "<testsuites name=\"ledsim\" tests=\"" << tests << "\" failures=\"" << failures << "\" skipped=\""
      << skipped << "\">\n";
    for (const auto& s : suites) {
        double seconds = 0;
        size_t failed = 0;
        for (const auto& st : s.steps) {
            seconds += st.seconds;
            failed += st.failure.empty() ? 0 : 1;
        }
        o << "  <testsuite name=\"" << xml(s.name) << "\" tests=\"" << s.steps.size() + s.skipped
          << "\" failures=\"" << failed << "\" skipped=\"" << s.skipped << "\" time=\"" << seconds << "\">\n";
        for (const auto& st : s.steps) {
            // The line number in the name keeps two steps with the same text apart.
            o << "    <testcase classname=\"" << xml(s.name) << "\" name=\""
              << xml(std::to_string(st.line) + ": " + st.text) << "\" file=\"" << xml(s.name) << "\" line=\""
              << st.line << "\" time=\"" << st.seconds << "\"";
            // A step that held closes its element at once; the rest of the loop body is for
            // failures.
            if (st.failure.empty()) {
                o << "/>\n";
                continue;
            }
            o << ">\n      <failure message=\"" << xml(st.failure) << "\">" << xml(st.failure);
            if (!st.picture.empty()) o << "\nthe lamps: " << xml(st.picture);
            o << "</failure>\n";
            if (!st.picture.empty())
                o << "      <system-out>[[ATTACHMENT|" << xml(st.picture) << "]]</system-out>\n";
            o << "    </testcase>\n";
        }
        o << "  </testsuite>\n";
    }
    o << "</testsuites>\n";
    return o.str();
}

void write_junit(const std::string& path, const std::vector<SuiteResult>& suites) {
    write_whole(path, junit_xml(suites));
}

void LampsNow::write(const std::string& path, uint64_t cycle) const {
    outputs::AtomicFile f(path);
    const outputs::LampLayout layout{display_.drivers()};
    const outputs::Canvas img =
        outputs::render_lamps(layout, display_.colours(false),
                              outputs::caption(effect_, info_.effect_titles, cycle, info_.clock_hz));
    // An encoder failure throws before commit(), as in write_whole().
    if (!outputs::write_png(f.get(), img))
        throw outputs::OutputError("cannot write '" + path + "': PNG encoder failed");
    f.commit();
}

}  // namespace sim::checks
