/*
 * Turns the output options into the sinks that a run is fed to. make_sinks() first checks the
 * numbers, then the extensions, then that each path is unique and writable, and only after that
 * constructs sinks, so a bad option is reported before any output file is opened. Failures leave
 * as OutputError. live_view() later finds the terminal view in the finished list, for a caller
 * that has to reach it as a LiveSink.
 */
#include "sim/outputs/outputs.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

#include "sim/outputs/atomic_file.h"
#include "sim/outputs/sinks.h"

namespace sim::outputs {

namespace {

// The extension in lower case with its dot, or "" if there is none: "Run.GIF" gives ".gif". A dot
// before the last slash belongs to a directory, so "a.b/log" gives "". The unsigned char cast is
// needed because tolower() is undefined for negative values.
std::string extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

void need_extension(const std::string& option, const std::string& path,
                    std::initializer_list<std::string_view> allowed) {
    const std::string ext = extension(path);
    for (std::string_view a : allowed)
        if (ext == a) return;
    std::string list;
    for (std::string_view a : allowed) list += (list.empty() ? "" : " or ") + std::string(a);
    throw OutputError(option + " '" + path + "': unknown extension '" + ext + "' (use " + list + ")");
}

}  // namespace

std::vector<std::unique_ptr<sim::core::FrameSink>> make_sinks(const Options& opts,
                                                              const sim::core::RunInfo& info) {
    // Everything is checked before the first file is made.
    if (!std::isfinite(opts.speed) || opts.speed <= 0 || opts.speed > 1e6)
        throw OutputError("--speed must be a number above 0 and at most 1000000");
    // Has to come before the slice check, which multiplies by the clock.
    if (!std::isfinite(info.clock_hz) || info.clock_hz <= 0)
        throw OutputError("the clock must be above 0 Hz");
    // 0 passes and means automatic. At 3 MHz, 0.001 ms is 3 cycles and passes, while 0.0001 ms is
    // 0.3 of a cycle and is refused.
    if (!std::isfinite(opts.timeline_slice_ms) || opts.timeline_slice_ms < 0 ||
        (opts.timeline_slice_ms > 0 && opts.timeline_slice_ms * info.clock_hz / 1000.0 < 1))
        throw OutputError("--timeline-slice must be a time in ms of at least one cycle");
    // The lamp pictures give every frame its own colour table of 256 entries.
    if (info.drivers < 1 || info.drivers > 8) throw OutputError("the outputs show chains of 1 to 8 drivers");
    if (!opts.gif.empty()) need_extension("--gif", opts.gif, {".gif"});
    if (!opts.timeline.empty()) need_extension("--timeline", opts.timeline, {".png"});
    if (!opts.vcd.empty()) need_extension("--vcd", opts.vcd, {".vcd"});
    if (!opts.frames.empty()) need_extension("--frames", opts.frames, {".jsonl", ".json", ".csv"});
    if (!opts.snapshot.empty()) need_extension("--snapshot", opts.snapshot, {".png"});
    // With the extensions already checked, only the timeline and the snapshot can share a name, as
    // both take .png. Two sinks on one path would replace each other's file.
    std::set<std::string> seen;
    for (const std::string* p : {&opts.gif, &opts.timeline, &opts.vcd, &opts.frames, &opts.snapshot}) {
        if (p->empty()) continue;
        if (!seen.insert(*p).second) throw OutputError("'" + *p + "' is named for two outputs");
        check_writable(*p);
    }

    // A sink that fails to open throws; the ones made before it are destroyed
    // with the vector and remove their temporary files.
    std::vector<std::unique_ptr<sim::core::FrameSink>> sinks;
    if (!opts.gif.empty())
        sinks.push_back(std::make_unique<GifSink>(opts.gif, info, opts.speed, opts.driver_scaling));
    if (!opts.timeline.empty())
        sinks.push_back(std::make_unique<TimelineSink>(
            opts.timeline, info, opts.timeline_slice_ms * info.clock_hz / 1000.0, opts.driver_scaling));
    if (!opts.vcd.empty())
        sinks.push_back(std::make_unique<VcdSink>(opts.vcd, info, opts.vcd_markers, opts.vcd_frames));
    if (!opts.frames.empty())
        sinks.push_back(std::make_unique<FrameLogSink>(
            opts.frames, info,
            extension(opts.frames) == ".csv" ? FrameLogSink::Format::Csv : FrameLogSink::Format::JsonLines));
    if (!opts.snapshot.empty())
        sinks.push_back(std::make_unique<SnapshotSink>(opts.snapshot, info, opts.driver_scaling));
    // Whether standard output is a terminal chooses between the paced picture and plain text
    // lines.
    if (opts.live)
        sinks.push_back(
            std::make_unique<LiveSink>(info, opts.speed, opts.driver_scaling, stdout, ::isatty(1) == 1));
    return sinks;
}

// The pointer is borrowed: the sink still belongs to the vector and lives only as long as its
// entry there.
LiveSink* live_view(const std::vector<std::unique_ptr<sim::core::FrameSink>>& sinks) {
    for (const auto& s : sinks) {
        if (auto* live = dynamic_cast<LiveSink*>(s.get())) return live;
    }
    return nullptr;
}

}  // namespace sim::outputs
