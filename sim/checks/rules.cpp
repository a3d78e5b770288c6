/*
 * Computes the expected light output as plain data: each effect becomes a Cycle of 48-channel
 * frames with the pauses between them. effect_cycle() picks a builder, and the builders fill
 * frames through all_leds() or set_led(), with grey() turning levels into channel values. A pause
 * names the frame it follows by its index in the frame list, so frames and pauses have to be kept
 * in step.
 */
#include "sim/checks/rules.h"

#include <cmath>
#include <stdexcept>

namespace sim::checks::rules {
namespace {

Frame all_leds(uint16_t r, uint16_t g, uint16_t b) {
    Frame f{};
    for (int n = 0; n < 16; ++n) {
        f[3 * n] = r;
        f[3 * n + 1] = g;
        f[3 * n + 2] = b;
    }
    return f;
}

void set_led(Frame& f, int led, uint16_t r, uint16_t g, uint16_t b) {
    f[3 * led] = r;
    f[3 * led + 1] = g;
    f[3 * led + 2] = b;
}

// Single-colour breathing: levels 0..239 up, 239..0 down; lit channels carry
// grey(level). Red alone holds 25,000,000 cycles between the two peak frames.
Cycle breathing(bool r, bool g, bool b, bool hold) {
    Cycle c;
    auto frame = [&](int level) {
        const uint16_t v = grey(level);
        return all_leds(r ? v : 0, g ? v : 0, b ? v : 0);
    };
    // 240 frames up and 240 down give 480. Level 239 is sent twice, as frames 239 and 240, so a
    // hold after index 239 falls between them.
    for (int i = 0; i < 240; ++i) c.frames.push_back(frame(i));
    if (hold) c.pauses.push_back({239, 25'000'000});
    for (int i = 239; i >= 0; --i) c.frames.push_back(frame(i));
    return c;
}

// Colour-changing breathing over a blue base of grey(200): green 0..255..0,
// hold 250,000, red 0..255..0, hold 250,000.
Cycle colour_changing() {
    Cycle c;
    const uint16_t blue = grey(200);
    // Each ramp has 256 frames, so the green half is frames 0 to 511 and the red half 512 to 1023.
    // The two pauses use those last indices and must change with the length of a ramp.
    for (int i = 0; i <= 255; ++i) c.frames.push_back(all_leds(0, grey(i), blue));
    for (int i = 255; i >= 0; --i) c.frames.push_back(all_leds(0, grey(i), blue));
    c.pauses.push_back({511, 250'000});
    for (int i = 0; i <= 255; ++i) c.frames.push_back(all_leds(grey(i), 0, blue));
    for (int i = 255; i >= 0; --i) c.frames.push_back(all_leds(grey(i), 0, blue));
    c.pauses.push_back({1023, 250'000});
    return c;
}

struct Rgb {
    uint16_t r, g, b;
};

// Chase: offset k of step i is LED (i + k) mod 16; a pause after every frame.
Cycle chase(const std::array<Rgb, 16>& pattern, uint32_t pause) {
    Cycle c;
    for (int i = 0; i < 16; ++i) {
        Frame f{};
        // The wrap gives each offset an LED of its own: in step 3 offset 14 lands on LED 1.
        for (int k = 0; k < 16; ++k) set_led(f, (i + k) % 16, pattern[k].r, pattern[k].g, pattern[k].b);
        c.frames.push_back(f);
        c.pauses.push_back({i, pause});
    }
    return c;
}

std::array<Rgb, 16> single_colour_pattern(int colour) {
    std::array<Rgb, 16> p{};
    const uint16_t head[3] = {5000, 10000, 30000};
    // Two identical heads half a ring apart. The pattern moves to higher LED numbers, so offset 2,
    // the brightest, is in front.
    for (int group : {0, 8}) {
        for (int j = 0; j < 3; ++j) {
            Rgb v{0, 0, 0};
            (colour == 0 ? v.r : colour == 1 ? v.g : v.b) = head[j];
            p[group + j] = v;
        }
    }
    return p;
}

std::array<Rgb, 16> custom_pattern() {
    std::array<Rgb, 16> p{};
    for (auto& v : p) v = {0, 0, 20000};
    p[0] = {10340, 10340, 0};
    p[1] = {11300, 11300, 0};
    p[2] = {13380, 13380, 0};
    p[8] = {10340, 5120, 2560};
    p[9] = {20480, 10240, 5120};
    p[10] = {40950, 20480, 10240};
    return p;
}

// Fading red chase: offsets 0..5 and 8..13 carry multipliers 6, 8, .. 16;
// red = grey(m * i); forward i = 0..15, backward 15..0; 750,000 after each.
Cycle fading_chase() {
    // The largest level is 16 * 15 = 240, within the 0 to 255 of grey(). At i = 5, offset 2 puts
    // grey(50) on LED 7.
    constexpr int mult[16] = {6, 8, 10, 12, 14, 16, 0, 0, 6, 8, 10, 12, 14, 16, 0, 0};
    Cycle c;
    auto step = [&](int i) {
        Frame f{};
        for (int k = 0; k < 16; ++k) set_led(f, (i + k) % 16, mult[k] ? grey(mult[k] * i) : 0, 0, 0);
        c.frames.push_back(f);
        // The index comes from the list and not from i, because the backward pass reuses i: its
        // first step, i = 15, is frame 16.
        c.pauses.push_back({static_cast<int>(c.frames.size()) - 1, 750'000});
    };
    for (int i = 0; i < 16; ++i) step(i);
    for (int i = 15; i >= 0; --i) step(i);
    return c;
}

}  // namespace

uint16_t grey(int level) {
    // Level 0 gives 0 and 255 gives 65535; a level above 255 would no longer fit 16 bits.
    return static_cast<uint16_t>(std::lround(65535.0 * std::pow(level / 255.0, 2.8)));
}

std::string effect_name(int effect) {
    if (effect < 1 || effect > kEffects) throw std::out_of_range("effect number");
    return effects::kRoutines[static_cast<size_t>(effect)];
}

// Selector value 0 has no cycle and throws like any number outside 1 to 13, though advance() can
// return it.
Cycle effect_cycle(int effect) {
    switch (effect) {
        case 1: return breathing(true, false, false, true);
        case 2: return breathing(false, true, false, false);
        case 3: return breathing(false, false, true, false);
        case 4: return breathing(true, true, false, false);
        case 5: return breathing(true, false, true, false);
        case 6: return breathing(false, true, true, false);
        case 7: return breathing(true, true, true, false);
        case 8: return chase(single_colour_pattern(0), 1'000'000);
        case 9: return chase(single_colour_pattern(1), 1'000'000);
        case 10: return chase(single_colour_pattern(2), 1'000'000);
        case 11: return fading_chase();
        case 12: return chase(custom_pattern(), 1'250'000);
        case 13: return colour_changing();
        default: throw std::out_of_range("effect number");
    }
}

// Fourteen states, 0 to 13: one press from 13 gives 0, three from 12 give 1.
int advance(int from, int presses) { return (from + presses) % 14; }

model::ControlFields control_settings(uint8_t bc) {
    model::ControlFields c;
    c.LSDVLT = true;
    c.ESPWM = false;
    c.RFRESH = true;
    c.TMGRST = true;
    c.DSPRPT = true;
    c.BC.fill(bc);
    c.MC.fill(3);
    c.DC.fill(127);
    c.write_code = kWriteCode;
    return c;
}

}  // namespace sim::checks::rules
