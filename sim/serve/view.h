// What the browser view shows of a run at one moment, and the JSON the page
// and scripts read (GET /api/state, each event of /api/events):
//
//   {"cycle":29797,"ms":9.932,"frames":2,"effect":1,"effect_name":"breath_fresh_Red",
//    "key_flag":1,"presses":1,"paused":false,"speed":1.0,"streams":1,"fault":null,
//    "ended":null,"seq":214,"run":"3f09c1d2a4b5e687","image":"fxstrip.elf",
//    "image_error":null,
//    "drivers":[{"driver":1,"leds":[{"gs":[0,0,0],"rgb":"#000000"}, ... 16 LEDs]}]}
//
// key_flag is null for an image without one; presses counts the contacts
// the board has taken; speed is always written with a fraction ("1.0");
// fault is the emulator's stop report once the core has faulted; ended is
// null while the run goes on and then why it stopped ("cycle limit", "frame
// count", "fault", "interrupted"). seq numbers the snapshots of one server:
// a later one has a higher number, so that a reader that gets two by
// different ways (an answer, the stream) knows which is newer. run names
// this run and no other: a page that sees it change (ledsim started again,
// or a new image under --watch) shows a new run from reset. image is the
// image's file name (null for a capture); image_error is null, or why a
// replaced image could not be run (--watch: the run before goes on).
// Colours follow the outputs' colour rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/stream.h"
#include "sim/outputs/colour.h"
#include "sim/outputs/display.h"

namespace sim::serve {

struct Snapshot {
    uint64_t cycle = 0, frames = 0;
    double clock_hz = 3e6;
    int effect = 0;               // 0 idle, 1..13 an effect routine
    std::optional<int> key_flag;  // the image's selector, when it has one
    uint64_t presses = 0;         // contacts the board has taken
    bool paused = false;
    double speed = 1;
    int streams = 0;                           // event streams open now
    std::string fault;                         // empty while the core has not faulted
    std::string ended;                         // empty while the run goes on
    uint64_t seq = 0;                          // the hub's number of it (Hub::latest())
    std::string run;                           // this run's id (new_run_id())
    std::string image;                         // the image's file name; empty for a capture
    std::string image_error;                   // empty unless a replaced image could not be run
    std::vector<std::array<uint16_t, 48>> gs;  // per driver, the latched on-times
    std::vector<outputs::Rgb> colours;         // [driver * 16 + led]
};

std::string to_json(const Snapshot& s);

// An id for a new run: 16 hex digits from the system's random source, so
// that a run of another ledsim on the same address has another.
std::string new_run_id();

// "#rrggbb".
std::string hex_colour(outputs::Rgb c);

// The frame stream's side of the view: what every driver shows, frames so far
// and the running effect.
class ViewSink : public core::FrameSink {
public:
    ViewSink(int drivers, bool driver_scaling) : display_(drivers), scaling_(driver_scaling) {}
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override;

    // Fills the LEDs, frame count and effect of `s`.
    void fill(Snapshot& s) const;

private:
    outputs::Display display_;
    bool scaling_;
    uint64_t frames_ = 0;
    int effect_ = 0;
};

}  // namespace sim::serve
