// The link lines of a run, kept compactly (line_log.h).
#include "python/line_log.h"

#include <algorithm>

#include "model/link.h"

namespace pyledsim {

namespace {

constexpr uint8_t kLatchBit = 4;  // of the three-bit form

// Bits 5 to 7 of the link lines become bits 0 to 2, which leaves a change's low three bits for the
// levels. Reader shifts left by the same 5 to hand out link line bits again, so the two shifts
// must stay equal.
uint8_t three_bits(uint8_t lines) {
    return static_cast<uint8_t>((lines & (model::kLineData | model::kLineClock | model::kLineLatch)) >> 5);
}

}  // namespace

LineLog::LineLog(std::optional<uint64_t> keep) : keep_(keep) { marks_.push_back({}); }

void LineLog::grow() {
    // Not zeroed: the room beyond what is written costs no memory until used.
    const size_t room = std::max<size_t>(2 * room_, 65536);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[room]);
    std::copy(bytes_.get(), bytes_.get() + used_, bigger.get());
    bytes_ = std::move(bigger);
    room_ = room;
}

void LineLog::lines(uint64_t cycle, uint8_t lines) {
    const uint8_t now = three_bits(lines);
    // The longest change takes 13 bytes: two for the escape, ten for a 64-bit varint and one for
    // the levels. With 24 free, the writes through p need no further check.
    if (used_ + 24 > room_) grow();
    uint8_t* p = bytes_.get() + used_;
    auto varint = [&p](uint64_t v) {
        while (v >= 0x80) {
            *p++ = static_cast<uint8_t>(v | 0x80);
            v >>= 7;
        }
        *p++ = static_cast<uint8_t>(v);
    };
    if (cycle >= cycle_) {
        // 15 cycles with the three lines high gives 15 << 3 | 7 = 127, one byte; 16 cycles gives
        // at least 128 and takes two.
        varint(((cycle - cycle_) << 3) | now);
    } else {
        *p++ = 0x80;
        *p++ = 0x00;
        varint(cycle);
        *p++ = now;
    }
    used_ = static_cast<size_t>(p - bytes_.get());
    const bool rising = (now & kLatchBit) != 0 && (lines_ & kLatchBit) == 0;
    cycle_ = cycle;
    lines_ = now;
    ++changes_;
    if (!rising) return;
    ++edges_;
    if (edges_ % kMarkEvery == 0) {
        // Pushed after used_, cycle_ and lines_ have moved past the edge, so a reader started from
        // this mark begins with the change that follows it.
        marks_.push_back({edges_, changes_, dropped_ + used_, cycle_, lines_});
        let_go();
    }
}

// Lets go of the marks (and the bytes before them) that no kept edge needs.
void LineLog::let_go() {
    if (!keep_) return;
    // With keep 100 and 256 edges seen, first is 156: the marks at 0 and 64 are gone afterwards,
    // and the one at 128 stays as the last at or before 156.
    const uint64_t first = edges_ > *keep_ ? edges_ - *keep_ : 0;
    while (marks_.size() > 1 && marks_[1].edges <= first) marks_.pop_front();
    front_ = static_cast<size_t>(marks_.front().offset - dropped_);
    // Compacted once the dead part outweighs the live one: each byte moves
    // at most once on average.
    if (front_ > 4096 && front_ > used_ - front_) {
        std::copy(bytes_.get() + front_, bytes_.get() + used_, bytes_.get());
        used_ -= front_;
        dropped_ += front_;
        front_ = 0;
    }
}

LineLog::Reader LineLog::from_edge(uint64_t edge) const {
    size_t m = 0;
    while (m + 1 < marks_.size() && marks_[m + 1].edges <= edge) ++m;
    const Mark& mark = marks_[m];
    Reader r;
    r.log_ = this;
    r.pos_ = static_cast<size_t>(mark.offset - dropped_);
    r.cycle_ = mark.cycle;
    r.lines_ = mark.lines;
    r.changes_ = mark.changes;
    uint64_t edges = mark.edges;
    uint64_t c = 0;
    uint8_t l = 0;
    // Edge 150 starts from the mark at 128 and reads past 22 more rising edges. The two latch
    // tests differ because l has link line bits and lines_before_ the three-bit form.
    while (edges < edge && r.next(c, l)) {
        if ((l & model::kLineLatch) != 0 && (r.lines_before_ & kLatchBit) == 0) ++edges;
    }
    r.start_cycle_ = r.cycle_;
    r.start_lines_ = static_cast<uint8_t>(r.lines_ << 5);
    return r;
}

bool LineLog::Reader::next(uint64_t& cycle, uint8_t& lines) {
    const uint8_t* b = log_->bytes_.get();
    const size_t end = log_->used_;
    if (pos_ >= end) return false;
    auto varint = [&] {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t byte = b[pos_++];
            v |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return v;
        }
    };
    lines_before_ = lines_;
    if (b[pos_] == 0x80 && pos_ + 1 < end && b[pos_ + 1] == 0x00) {
        pos_ += 2;
        cycle_ = varint();
        lines_ = b[pos_++];
    } else {
        const uint64_t v = varint();
        cycle_ += v >> 3;
        lines_ = static_cast<uint8_t>(v & 7);
    }
    ++changes_;
    cycle = cycle_;
    lines = static_cast<uint8_t>(lines_ << 5);
    return true;
}

}  // namespace pyledsim
