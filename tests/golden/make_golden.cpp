// Writes the golden frame logs from the rules of the effects and of the two
// applications, never from a run of the firmware:
//   fxstrip-effect-NN.jsonl  the two control frames of fxstrip's set-up, then
//                            one complete cycle of effect NN (01..13), as a
//                            run shows it when NN presses land during set-up
//   quadchain.jsonl          quadchain's two chained control frames and its
//                            chained grayscale frame, four drivers each
// Records are in the frame-log format; their times are 0 because the rules
// fix no times (the comparison does not look at them).
//
//   make_golden DIR           write the logs into DIR
//   make_golden --check DIR   exit 1 unless DIR holds exactly these logs
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/outputs/frame_log.h"
#include "sim/checks/rules.h"

namespace rules = sim::checks::rules;

namespace {

using sim::outputs::FrameRecord;

// A control record: function bits 1, 0, 1, 1, 1 (both images), brightness
// `bc` in all three groups, maximum current 3, dot correction 127.
FrameRecord control(uint64_t frame, int driver, uint8_t bc) {
    FrameRecord r;
    r.frame = frame;
    r.driver = driver;
    r.kind = model::FrameKind::Control;
    r.ctl = rules::control_settings(bc);
    return r;
}

FrameRecord grayscale(uint64_t frame, int driver, const rules::Frame& gs, int effect) {
    FrameRecord r;
    r.frame = frame;
    r.driver = driver;
    r.kind = model::FrameKind::Grayscale;
    r.gs = gs;
    r.effect = effect;
    return r;
}

std::string text(const std::vector<FrameRecord>& records) {
    std::string out;
    for (const FrameRecord& r : records) out += sim::outputs::jsonl_line(r) + "\n";
    return out;
}

std::map<std::string, std::string> golden_logs() {
    std::map<std::string, std::string> logs;
    for (int k = 1; k <= rules::kEffects; ++k) {
        std::vector<FrameRecord> recs{control(1, 1, rules::kFxstripBrightness),
                                      control(2, 1, rules::kFxstripBrightness)};
        uint64_t n = 3;  // frames count from 1: the set-up's two control frames are 1 and 2
        for (const rules::Frame& f : rules::effect_cycle(k).frames) recs.push_back(grayscale(n++, 1, f, k));
        char name[32];
        std::snprintf(name, sizeof name, "fxstrip-effect-%02d.jsonl", k);
        logs[name] = text(recs);
    }
    // quadchain: brightness 15, 31, 47, 63 on drivers 1 to 4; the pattern has
    // LED 0 red on driver 1, green on driver 2, blue on driver 3, and every
    // other LED of the four drivers white at full scale.
    std::vector<FrameRecord> q;
    for (uint64_t frame : {1u, 2u})
        for (int d = 1; d <= 4; ++d) q.push_back(control(frame, d, rules::quadchain_brightness(d)));
    for (int d = 1; d <= 4; ++d) {
        rules::Frame f;
        f.fill(65535);
        if (d <= 3) {
            for (int ch = 0; ch < 3; ++ch) f[static_cast<size_t>(ch)] = ch == d - 1 ? 65535 : 0;
        }
        q.push_back(grayscale(3, d, f, 0));
    }
    logs["quadchain.jsonl"] = text(q);
    return logs;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Writes the golden frame logs (one cycle of each of fxstrip's 13 effects after its set-up,\n"
        "and quadchain's three frames) from the rules, or checks a directory against them.",
        "make_golden"};
    std::string dir;
    bool check = false;
    app.add_option("DIR", dir, "Directory of the golden logs")->required();
    app.add_flag("--check", check,
                 "Compare DIR with a fresh generation instead of writing (exit 1 on a difference)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "make_golden: error: " << e.what() << "\n";
        return 2;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::cerr << "make_golden: error: '" << dir << "' is not a directory\n";
        return 2;
    }
    const auto logs = golden_logs();
    if (check) {
        int bad = 0;
        for (const auto& [name, want] : logs) {
            std::ifstream in(fs::path(dir) / name, std::ios::binary);
            std::ostringstream have;
            if (in) have << in.rdbuf();
            if (!in || have.str() != want) {
                std::cerr << "make_golden: " << (fs::path(dir) / name).string()
                          << (in ? " differs from the rules" : " is missing") << "\n";
                ++bad;
            }
        }
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string n = entry.path().filename().string();
            if (entry.path().extension() == ".jsonl" && logs.count(n) == 0) {
                std::cerr << "make_golden: " << entry.path().string()
                          << " is not a golden log of the rules\n";
                ++bad;
            }
        }
        if (bad != 0) {
            std::cerr << "make_golden: regenerate with: make_golden " << dir << "\n";
            return 1;
        }
        std::cout << "make_golden: " << logs.size() << " golden logs in " << dir << " match the rules\n";
        return 0;
    }
    for (const auto& [name, body] : logs) {
        const fs::path p = fs::path(dir) / name;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << body;
        if (!out.flush()) {
            std::cerr << "make_golden: error: cannot write '" << p.string() << "'\n";
            return 2;
        }
    }
    std::cout << "make_golden: wrote " << logs.size() << " golden logs to " << dir << "\n";
    return 0;
}
