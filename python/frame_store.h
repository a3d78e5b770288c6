// The frame store of the Python module: every frame of a run (or a
// capture) kept for Python, with the events between them. Nothing here
// knows Python; module.cpp binds it.
//
// The frames are kept as the latches themselves plus one contiguous buffer
// of grayscale channels (rows of drivers x 48), so that the whole run can be
// handed to NumPy as one array without an object per frame. An array handed
// out shares the buffer; the next latch after that copies it first, so an
// array never changes under its holder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/link.h"
#include "python/line_log.h"
#include "sim/core/stream.h"

namespace pyledsim {

// Every frame of a run (or a capture), in order, with the events between them.
class FrameStore : public sim::core::FrameSink {
public:
    FrameStore(int drivers, double clock_hz);

    // A capture's decoder tells the chain length here.
    void begin(const sim::core::RunInfo& info) override;
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override;
    void fault(const model::ProtocolFault& fault) override;

    // Held by every reader (Python may read the frames from one thread while
    // another runs the board); the run takes it for each event it stores.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mu_); }

    int drivers() const { return drivers_; }
    double clock_hz() const { return hz_; }
    size_t size() const { return latches_.size(); }
    const model::Latch& at(size_t i) const { return latches_.at(i); }
    int effect_at(size_t i) const { return effects_.at(i); }
    const std::vector<model::ProtocolFault>& protocol_faults() const { return faults_; }
    bool from_capture = false;  // a recording: no effects, no emulator behind it
    uint64_t end_cycle = 0;     // a capture's length, at the clock

    // (Callers of the accessors hold lock().)
    // The grayscale rows: one per latch in which a driver took a grayscale
    // frame, each what every driver shows after it (drivers x 48 values).
    // The buffer is shared with the caller; row_latch(r) is the row's latch.
    std::shared_ptr<const std::vector<uint16_t>> grayscale() const;
    size_t rows() const { return rows_.size(); }
    const std::vector<size_t>& row_latches() const { return rows_; }

    // Feeds the stored stream to `sink`: begin, every latch, effect change and
    // protocol fault in the order they came, then end at `end_cycle` (the
    // caller holds lock()).
    void replay(sim::core::FrameSink& sink, const sim::core::RunInfo& info, uint64_t end_cycle) const;
    // The same with every line change of `lines` in its place among them
    // (for the VCD trace); `lines` is the log counted by count_lines().
    void replay(sim::core::FrameSink& sink, const sim::core::RunInfo& info, uint64_t end_cycle,
                const LineLog& lines) const;
    // Each effect change and fault stored from now on notes how many line
    // changes `log` had seen before it, so that a replay puts it among them.
    void count_lines(const LineLog* log) { lines_ = log; }

private:
    struct Event {
        enum Kind : uint8_t { Latch, Effect, Fault } kind;
        size_t index;  // into latches_ or faults_; Effect: the effect number
        uint64_t cycle;
        uint64_t lines = 0;  // line changes before it (with count_lines())
    };
    mutable std::mutex mu_;
    int drivers_;
    double hz_;
    std::vector<model::Latch> latches_;
    std::vector<int> effects_;
    std::vector<model::ProtocolFault> faults_;
    std::vector<Event> events_;
    std::vector<std::array<uint16_t, 48>> shown_;
    mutable std::shared_ptr<std::vector<uint16_t>> gs_;
    mutable bool shared_ = false;  // gs_ was handed out: copy before the next append
    std::vector<size_t> rows_;
    const LineLog* lines_ = nullptr;
};

// The number the frame log gives the latch of index 0 (the frame numbers of
// the Python API are the frame log's).
uint64_t first_frame_number();

}  // namespace pyledsim
