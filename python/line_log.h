// Every change of the three link lines, kept for the VCD trace of a run
// that has already happened. One varint per change: the cycles since the
// previous change shifted left by three, or'ed with the three levels (data
// bit 0, sclk bit 1, latch bit 2). A change within 15 cycles of the last
// one, which is every bit step's, takes one byte. The bytes [0x80 0x00]
// (a varint no encoder writes) start a change at an absolute cycle: a
// varint of the cycle, then the levels in one byte, for a change that came
// earlier than the one before it.
//
// Bounded: with `keep` latches the log keeps the changes since the rising
// latch edge `keep` edges before the newest one (from somewhat earlier:
// whole blocks of kMarkEvery edges are let go at once).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "sim/core/stream.h"

namespace pyledsim {

class LineLog : public sim::core::FrameSink {
public:
    static constexpr uint64_t kMarkEvery = 64;  // rising latch edges between two places to start from

    explicit LineLog(std::optional<uint64_t> keep = std::nullopt);

    bool wants_lines() const override { return true; }
    void lines(uint64_t cycle, uint8_t lines) override;

    uint64_t changes() const { return changes_; }    // since the start, kept or not
    uint64_t latch_edges() const { return edges_; }  // rising latch edges since the start
    size_t bytes() const { return used_ - front_; }  // the changes kept

    // The changes after the `edge`-th rising latch edge (0: from the
    // start), in order. `edge` must be one of the kept ones (kept_from()
    // and later); the reader starts where that edge left the lines.
    class Reader {
    public:
        // The next change: false at the end of the log.
        bool next(uint64_t& cycle, uint8_t& lines);
        uint64_t start_cycle() const { return start_cycle_; }  // the edge's own change (0 from the start)
        uint8_t start_lines() const { return start_lines_; }   // the levels it left (link line bits)
        uint64_t changes() const { return changes_; }          // changes before the next one, since the start

    private:
        friend class LineLog;
        const LineLog* log_ = nullptr;
        size_t pos_ = 0;  // into log_->bytes_
        uint64_t cycle_ = 0, changes_ = 0;
        uint8_t lines_ = 0;         // three-bit form
        uint8_t lines_before_ = 0;  // before the change read last
        uint64_t start_cycle_ = 0;
        uint8_t start_lines_ = 0;
    };
    Reader from_edge(uint64_t edge) const;
    // The earliest edge a reader may start from.
    uint64_t kept_from() const { return marks_.front().edges; }

private:
    struct Mark {  // a place to start reading from: right after a rising latch edge
        uint64_t edges = 0, changes = 0;
        uint64_t offset = 0;  // into the log since the start (bytes let go included)
        uint64_t cycle = 0;
        uint8_t lines = 0;  // three-bit form
    };
    void grow();
    void let_go();

    std::optional<uint64_t> keep_;
    std::unique_ptr<uint8_t[]> bytes_;  // [0, used_) written, up to room_ room to grow
    size_t used_ = 0, room_ = 0;
    size_t front_ = 0;      // bytes_[0, front_) are let go, not yet compacted
    uint64_t dropped_ = 0;  // bytes compacted away since the start
    std::deque<Mark> marks_;
    uint64_t cycle_ = 0, changes_ = 0, edges_ = 0;
    uint8_t lines_ = 0;  // three-bit form
};

}  // namespace pyledsim
