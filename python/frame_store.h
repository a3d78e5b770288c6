// The frame store of the Python module: the frames of a run (or a capture)
// kept for Python, with the effect changes and protocol faults between
// them. Nothing here knows Python; module.cpp binds it.
//
// Kept compactly, column by column, so that NumPy can take a column as it
// is and a frame costs at most 128 bytes per driver:
//
//   per frame      the latch's cycle (8 bytes), the frame's length from its
//                  first clock edge and the clock edges since the previous
//                  latch (4 bytes each), the effect (1), each driver's kind
//                  (1 per driver), and where its data is (8);
//   grayscale      one row per frame in which a driver took grayscale: what
//                  every driver shows after it, 48 uint16 values a driver
//                  (96 bytes), rows back to back, so that the whole store is
//                  one (rows, drivers, 48) array without a copy;
//   other frames   a control or ignored frame's bits 0..767 as 48 16-bit
//                  words (96 bytes), bit 16k + j as bit j of word k, the
//                  way a grayscale frame's values lie in its bits: the
//                  control fields are decoded from them again when read.
//
// A grayscale frame's bits are its values and its select bit is 0; the
// others' select bit is 1: so every frame is given back exactly, bits
// included, by the driver's own decoding (model::decode_frame). A value that
// does not fit its column (a frame of more than 2^32 - 2 cycles, an effect
// beyond int8, a latch numbered out of turn) and the extra words of a frame
// in which some drivers took grayscale and others did not are kept beside
// the columns, for those frames only.
//
// Bounded: with `keep` only the newest `keep` frames are kept, and of the
// effect changes and faults those since the latch before the first kept
// frame (at most 4 x keep + 1000 of them, the newest). Positions count
// frames since the start, kept or not, so a frame keeps its position and
// number as older ones go.
//
// An array handed out shares the grayscale buffer; the next change to it
// (a row added, old rows let go) copies it first, so an array never
// changes under its holder.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "model/link.h"
#include "python/line_log.h"
#include "sim/core/stream.h"

namespace pyledsim {

// A frame asked for that is no longer kept, or was never latched.
struct FrameGone : std::out_of_range {
    using std::out_of_range::out_of_range;
};

class FrameStore : public sim::core::FrameSink {
public:
    // `keep`: the newest frames kept (nullopt: every one).
    FrameStore(int drivers, double clock_hz, std::optional<uint64_t> keep = std::nullopt);

    // A capture's decoder tells the chain length here.
    void begin(const sim::core::RunInfo& info) override;
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override;
    void fault(const model::ProtocolFault& fault) override;

    // Held by every reader (Python may read the frames from one thread while
    // another runs the board); the run takes it for each event it stores.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mu_); }

    // (Callers of everything below hold lock().)
    int drivers() const { return drivers_; }
    double clock_hz() const { return hz_; }
    std::optional<uint64_t> keep() const { return keep_; }
    bool from_capture = false;  // a recording: no effects, no emulator behind it
    uint64_t end_cycle = 0;     // a capture's length, at the clock

    // Frames by position since the start: [first(), stored()) are kept.
    uint64_t first() const { return first_; }
    uint64_t stored() const { return end_; }  // frames stored since the start, kept or not
    size_t size() const { return static_cast<size_t>(end_ - first_); }
    // The frame at position n, rebuilt; FrameGone when it is not kept.
    model::Latch at(uint64_t n) const;
    model::DriverFrame driver_at(uint64_t n, size_t driver) const;
    uint64_t cycle_at(uint64_t n) const;
    int effect_at(uint64_t n) const;
    // The frame log's number of the frame at position n (kept or not).
    uint64_t number(uint64_t n) const;
    // The latch cycle of every frame kept, in order.
    std::vector<uint64_t> cycles() const;
    std::vector<model::ProtocolFault> protocol_faults() const;

    // The grayscale rows kept, one per frame in which a driver took a
    // grayscale frame: what every driver shows after it (drivers x 48
    // values). `buffer` is shared with the caller; the rows start at
    // `offset` values into it.
    struct Rows {
        std::shared_ptr<const std::vector<uint16_t>> buffer;
        size_t offset = 0;
        size_t rows = 0;
    };
    Rows grayscale() const;
    // The position since the start of each row's frame.
    std::vector<uint64_t> row_frames() const;

    // Bytes the kept frames take (what is in use, not the room to grow).
    size_t bytes() const;

    // Feeds the stored stream to `sink`: begin, every latch, effect change and
    // protocol fault in the order they came, then end at `end_cycle`.
    void replay(sim::core::FrameSink& sink, const sim::core::RunInfo& info, uint64_t end_cycle) const;
    // The same with every line change of `lines` in its place among them
    // (for the VCD trace); `lines` is the log counted by count_lines(), kept
    // at least as far back as these frames. With older frames let go, the
    // lines start as the latch line comes down after the last of them.
    void replay(sim::core::FrameSink& sink, const sim::core::RunInfo& info, uint64_t end_cycle,
                const LineLog& lines) const;
    // Each effect change and fault stored from now on notes how many line
    // changes `log` had seen before it, so that a replay puts it among them.
    void count_lines(const LineLog* log) { lines_ = log; }

private:
    using Words = std::array<uint16_t, 48>;  // bits 0..767 of one driver's frame

    // A vector that lets go of its oldest entries: they are skipped, and
    // moved out once they outnumber the live ones.
    template <typename T>
    class Column {
    public:
        void push(const T& v) { v_.push_back(v); }
        const T& operator[](size_t i) const { return v_[front_ + i]; }  // i from the oldest kept
        size_t size() const { return v_.size() - front_; }
        void drop(size_t n) {
            front_ += n;
            if (front_ >= 1024 && front_ >= v_.size() - front_) {
                v_.erase(v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(front_));
                front_ = 0;
            }
        }
        size_t bytes() const { return size() * sizeof(T); }

    private:
        std::vector<T> v_;
        size_t front_ = 0;
    };

    // A frame's values that do not fit the columns (see above).
    struct Wide {
        uint64_t index = 0, start_time = 0, bits = 0;
        int effect = 0;
        uint64_t words = 0;  // the first of its other drivers' words, when it also has a row
    };
    struct Event {
        enum Kind : uint8_t { Effect, Fault } kind;
        int effect = 0;
        uint64_t latches = 0;          // frames stored before it
        uint64_t lines = 0;            // line changes before it (with count_lines())
        model::ProtocolFault fault{};  // Fault; Effect: fault.time is the cycle
    };

    size_t slot(uint64_t n) const;  // index into the columns, FrameGone when not kept
    bool has_row(size_t i) const;
    Words words_of(uint64_t n, size_t driver) const;
    void let_go();
    void add_event(const Event& e);
    void emit(sim::core::FrameSink& sink, const Event& e) const;
    // Before the buffer changes: a copy of the rows kept when it is shared.
    void own_buffer();

    mutable std::mutex mu_;
    int drivers_;
    double hz_;
    std::optional<uint64_t> keep_;
    uint64_t first_ = 0, end_ = 0;
    uint64_t base_index_ = 0;  // the first latch's own index

    Column<uint64_t> cycle_;
    Column<uint32_t> span_;          // latch time - start time, or kWide
    Column<uint32_t> bits_;          // clock edges since the previous latch, or kWide
    Column<int8_t> effect_;          // or kWideEffect
    Column<uint8_t> kinds_;          // drivers_ per frame: model::FrameKind
    Column<uint64_t> where_;         // its row when it has one, else the first of its words
    std::map<uint64_t, Wide> wide_;  // by position
    Column<Words> words_;            // the other frames' bits
    uint64_t words_dropped_ = 0;     // words let go since the start

    // Rows: row0_ + k is the row at buffer offset k * drivers * 48; the
    // first row_front_ of the buffer are let go.
    std::shared_ptr<std::vector<uint16_t>> gs_;
    // An array holds the buffer (one is handed out only under the lock, so
    // a count of one stays one while the store holds the lock).
    bool shared() const { return gs_.use_count() > 1; }
    uint64_t row0_ = 0;
    size_t row_front_ = 0;
    std::vector<Words> shown_;  // what each driver shows now

    std::deque<Event> events_;
    const LineLog* lines_ = nullptr;
};

// The number the frame log gives the latch of index 0 (the frame numbers of
// the Python API are the frame log's).
uint64_t first_frame_number();

}  // namespace pyledsim
