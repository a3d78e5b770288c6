// What the browser view shows, as JSON; see view.h.
#include "sim/serve/view.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "sim/core/emulator.h"
#include "sim/effects/effects.h"

namespace sim::serve {

// Collects what the LEDs show and writes it out for the page. ViewSink takes latches and effect
// changes as the emulator runs and keeps the display, frame count and current effect; fill copies
// these into a Snapshot, whose other fields are set elsewhere, and to_json turns the whole
// Snapshot into text, with hex_colour writing the colours.
std::string hex_colour(outputs::Rgb c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

std::string to_json(const Snapshot& s) {
    nlohmann::ordered_json j;
    j["cycle"] = s.cycle;
    // 29797 cycles at 3 MHz give 9.932 ms.
    j["ms"] = static_cast<double>(s.cycle) * 1000.0 / s.clock_hz;
    j["frames"] = s.frames;
    j["effect"] = s.effect;
    const char* routine = effects::routine(s.effect);
    j["effect_name"] = *routine != '\0' ? routine : "idle";
    if (s.key_flag) {
        j["key_flag"] = *s.key_flag;
    } else {
        j["key_flag"] = nullptr;
    }
    j["presses"] = s.presses;
    j["paused"] = s.paused;
    j["speed"] = s.speed;
    j["streams"] = s.streams;
    if (s.fault.empty()) {
        j["fault"] = nullptr;
    } else {
        j["fault"] = s.fault;
    }
    if (s.ended.empty()) {
        j["ended"] = nullptr;
    } else {
        j["ended"] = s.ended;
    }
    j["seq"] = s.seq;
    j["run"] = s.run;
    if (s.image.empty()) {
        j["image"] = nullptr;
    } else {
        j["image"] = s.image;
    }
    if (s.image_error.empty()) {
        j["image_error"] = nullptr;
    } else {
        j["image_error"] = s.image_error;
    }
    // Made an array explicitly, so a snapshot without drivers gives [] and not null.
    auto drivers = nlohmann::ordered_json::array();
    for (size_t d = 0; d < s.gs.size(); ++d) {
        auto leds = nlohmann::ordered_json::array();
        for (size_t led = 0; led < static_cast<size_t>(outputs::kLedsPerDriver); ++led) {
            nlohmann::ordered_json l;
            // Three on-times per LED lie side by side: LED 2 has entries 6 to 8. The colours are
            // one flat list over all drivers, so LED 2 of the second driver is entry 18.
            l["gs"] = {s.gs[d][3 * led], s.gs[d][3 * led + 1], s.gs[d][3 * led + 2]};
            l["rgb"] = hex_colour(s.colours.at(d * outputs::kLedsPerDriver + led));
            leds.push_back(std::move(l));
        }
        nlohmann::ordered_json dj;
        dj["driver"] = d + 1;
        dj["leds"] = std::move(leds);
        drivers.push_back(std::move(dj));
    }
    j["drivers"] = std::move(drivers);
    return j.dump();
}

std::string new_run_id() {
    std::random_device random;
    // Two 32-bit draws fill the upper and lower half; zero padding below keeps the id at 16 digits
    // even when the top ones are 0.
    const uint64_t id = (static_cast<uint64_t>(random()) << 32) ^ random();
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(id));
    return buf;
}

void ViewSink::latch(const model::Latch& latch, int effect) {
    display_.apply(latch);
    ++frames_;
    effect_ = effect;
}

// An effect can change between latches; it is noted at once, without counting a frame.
void ViewSink::effect(uint64_t /*cycle*/, int effect) { effect_ = effect; }

void ViewSink::fill(Snapshot& s) const {
    s.frames = frames_;
    s.effect = effect_;
    // Cleared first, so filling the same snapshot twice does not append the drivers again.
    s.gs.clear();
    for (int d = 0; d < display_.drivers(); ++d) s.gs.push_back(display_.driver(d).gs);
    s.colours = display_.colours(scaling_);
}

}  // namespace sim::serve
