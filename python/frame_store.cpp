// The frame store of the Python module (frame_store.h).
#include "python/frame_store.h"

#include <algorithm>
#include <bitset>
#include <limits>
#include <string>

#include "sim/outputs/frame_log.h"

namespace pyledsim {

namespace {

// Keeps latched frames in parallel columns, one entry per frame and per driver, with frames that
// do not fit the narrow columns completed from a side table. A latch appends to the columns and,
// past the keep limit, drops the oldest frames with their rows and words. Frames, rows and words
// are numbered from the start of the run, and the numbers stay the same when older data goes; a
// lookup subtracts what has been dropped. The readers rebuild latches from the columns, and replay
// feeds them to a sink, merged with the recorded effects and faults.
constexpr uint32_t kWide = std::numeric_limits<uint32_t>::max();
// Marks a frame completed in wide_. An effect of -128 itself therefore cannot be stored narrow and
// goes to the side table as well.
constexpr int8_t kWideEffect = std::numeric_limits<int8_t>::min();
constexpr size_t kValues = 48;

// Strictly below kWide, since that value is the filler written to the columns of a wide frame.
bool fits_u32(uint64_t v) { return v < kWide; }

uint8_t kind_code(model::FrameKind k) { return static_cast<uint8_t>(k); }
model::FrameKind kind_of(uint8_t c) { return static_cast<model::FrameKind>(c); }

std::array<uint16_t, kValues> words_of_bits(const std::bitset<model::kFrameBits>& bits) {
    std::array<uint16_t, kValues> w{};
    for (size_t k = 0; k < kValues; ++k) {
        unsigned v = 0;
        // Bit 16 * k + j of the frame becomes bit j of word k, so bit 35 lands in word 2 as bit 3.
        // driver_at() undoes exactly this layout.
        for (size_t j = 0; j < 16; ++j) v |= (bits[16 * k + j] ? 1u : 0u) << j;
        w[k] = static_cast<uint16_t>(v);
    }
    return w;
}

}  // namespace

FrameStore::FrameStore(int drivers, double clock_hz, std::optional<uint64_t> keep)
    : drivers_(drivers),
      hz_(clock_hz),
      keep_(keep),
      gs_(std::make_shared<std::vector<uint16_t>>()),
      shown_(static_cast<size_t>(drivers)) {}

void FrameStore::begin(const sim::core::RunInfo& info) {
    // The kinds, rows and words already stored are laid out for the current chain length; changing
    // drivers_ after a latch would make every offset wrong.
    if (end_ != 0) return;  // a stream already under way keeps its chain
    drivers_ = info.drivers;
    hz_ = info.clock_hz;
    shown_.assign(static_cast<size_t>(drivers_), {});
}

// Must run before gs_ is changed in place: an insert may reallocate and an erase shifts the
// values, and either would pull the data from under an array that still points there.
void FrameStore::own_buffer() {
    if (!shared()) return;
    // An array holds the buffer: it keeps what it has, the store goes on
    // with a copy of the rows still kept.
    auto copy = std::make_shared<std::vector<uint16_t>>();
    const size_t per_row = static_cast<size_t>(drivers_) * kValues;
    copy->reserve(std::max<size_t>(gs_->capacity() - row_front_ * per_row, 4096));
    copy->assign(gs_->begin() + static_cast<std::ptrdiff_t>(row_front_ * per_row), gs_->end());
    // Row numbers in where_ stay valid because the base moves by the rows left out: with 300
    // skipped rows, row 300 was at position 300 and is at position 0 of the copy, with row0_ now
    // 300.
    row0_ += row_front_;
    row_front_ = 0;
    gs_ = std::move(copy);
}

// Adds one frame to all the columns, which must grow together because one slot index reads them
// all. The row and word positions are taken before the data is appended, and end_ moves last.
void FrameStore::latch(const model::Latch& latch, int effect) {
    const std::lock_guard<std::mutex> hold(mu_);
    const uint64_t n = end_;
    if (n == 0) base_index_ = latch.index;
    const auto chain = static_cast<size_t>(drivers_);
    bool gs = false, other = false;
    for (size_t d = 0; d < chain; ++d) {
        // A driver the latch does not name took nothing: an ignored frame of zeros.
        const model::FrameKind k =
            d < latch.drivers.size() ? latch.drivers[d].kind : model::FrameKind::Ignored;
        kinds_.push(kind_code(k));
        if (k == model::FrameKind::Grayscale) {
            // shown_ carries each driver's last grayscale values from frame to frame, so a row is
            // complete even when some drivers took another kind of frame in this latch.
            shown_[d] = latch.drivers[d].gs;
            gs = true;
        } else {
            other = true;
        }
    }
    const size_t per_row = chain * kValues;
    uint64_t row = 0;
    if (gs) {
        own_buffer();
        row = row0_ + gs_->size() / per_row;
        for (const Words& s : shown_) gs_->insert(gs_->end(), s.begin(), s.end());
    }
    const uint64_t first_words = words_dropped_ + words_.size();
    if (other) {
        for (size_t d = 0; d < chain; ++d) {
            if (d < latch.drivers.size()) {
                if (latch.drivers[d].kind != model::FrameKind::Grayscale) {
                    // One entry of words per driver without grayscale, in chain order; words_of()
                    // finds a driver's entry by counting those before it.
                    words_.push(words_of_bits(latch.drivers[d].bits));
                }
            } else {
                words_.push(Words{});
            }
        }
    }
    const uint64_t span = latch.time - latch.start_time;
    // A frame with both kinds of data needs two positions, a row and a first word, but where_
    // holds one. It is made wide so that the side table can keep the word position.
    const bool wide = (gs && other) || !fits_u32(span) || !fits_u32(latch.bits) || effect <= kWideEffect ||
                      effect > std::numeric_limits<int8_t>::max() || latch.index != base_index_ + n;
    if (wide) wide_[n] = {latch.index, latch.start_time, latch.bits, effect, first_words};
    cycle_.push(latch.time);
    span_.push(wide ? kWide : static_cast<uint32_t>(span));
    bits_.push(wide ? kWide : static_cast<uint32_t>(latch.bits));
    effect_.push(wide ? kWideEffect : static_cast<int8_t>(effect));
    where_.push(gs ? row : first_words);
    ++end_;
    // Checked after the append, so a store that keeps 100 frames holds 101 for a moment and then
    // lets one go.
    if (keep_ && end_ - first_ > *keep_) let_go();
}

// Lets go of the oldest frames beyond `keep`, their rows and words, and
// the events before them.
void FrameStore::let_go() {
    const auto chain = static_cast<size_t>(drivers_);
    const uint64_t until = end_ - *keep_;
    size_t rows = 0, words = 0;
    for (uint64_t n = first_; n < until; ++n) {
        const size_t i = static_cast<size_t>(n - first_);
        size_t others = 0;
        for (size_t d = 0; d < chain; ++d) {
            // The kinds tell how much each frame owns, so they are counted here before their
            // column is dropped below.
            if (kind_of(kinds_[i * chain + d]) != model::FrameKind::Grayscale) ++others;
        }
        // A frame has one row for the whole chain if at least one driver took grayscale, however
        // many did.
        if (others < chain) ++rows;
        words += others;
        wide_.erase(n);
    }
    const auto count = static_cast<size_t>(until - first_);
    cycle_.drop(count);
    span_.drop(count);
    bits_.drop(count);
    effect_.drop(count);
    kinds_.drop(count * chain);
    where_.drop(count);
    words_.drop(words);
    words_dropped_ += words;
    // Events counted at exactly first_ latches stay: they came after the last frame let go and
    // before the oldest one kept.
    first_ = until;
    // The rows let go are skipped, and moved out once they outnumber the
    // live ones (an array handed out keeps its own copy).
    row_front_ += rows;
    const size_t per_row = chain * kValues;
    // Erasing at the front moves all live rows, so it waits until at least as many are skipped:
    // with 1000 live rows it happens at 1000 skipped, about one row moved per row dropped. The
    // floor of 256 avoids frequent small moves.
    if (row_front_ >= 256 && row_front_ >= gs_->size() / per_row - row_front_) {
        if (shared()) {
            own_buffer();
        } else {
            gs_->erase(gs_->begin(), gs_->begin() + static_cast<std::ptrdiff_t>(row_front_ * per_row));
            row0_ += row_front_;
            row_front_ = 0;
        }
    }
    while (!events_.empty() && events_.front().latches < first_) events_.pop_front();
}

void FrameStore::add_event(const Event& e) {
    events_.push_back(e);
    // Old events otherwise go when frames do, so a run that reports faults without latching would
    // grow without bound. With 100 frames kept, the limit is 1400 events; without a keep limit
    // there is none.
    if (keep_ && events_.size() > 4 * *keep_ + 1000) events_.pop_front();
}

void FrameStore::effect(uint64_t cycle, int effect) {
    const std::lock_guard<std::mutex> hold(mu_);
    // The counts of latches and line changes so far place the event among the frames when it is
    // replayed. An effect has no cycle field of its own, so its cycle travels in fault.time.
    Event e{Event::Effect, effect, end_, lines_ ? lines_->changes() : 0, {}};
    e.fault.time = cycle;
    add_event(e);
}

void FrameStore::fault(const model::ProtocolFault& fault) {
    const std::lock_guard<std::mutex> hold(mu_);
    add_event({Event::Fault, 0, end_, lines_ ? lines_->changes() : 0, fault});
}

// Turns a frame's position in the run into its index in the columns: with frames 100 to 149 kept,
// 120 gives 20, while 99 and 150 throw FrameGone. The messages use the numbers users see, not
// these positions.
size_t FrameStore::slot(uint64_t n) const {
    if (n >= first_ && n < end_) return static_cast<size_t>(n - first_);
    const uint64_t f = first_frame_number() + base_index_;
    std::string kept = end_ == first_ ? "none"
                                      : "frames " + std::to_string(number(first_)) + " to " +
                                            std::to_string(number(end_ - 1));
    if (n >= end_) {
        throw FrameGone("frame " + std::to_string(f + n) + " has not been latched (kept: " + kept + ")");
    }
    throw FrameGone("frame " + std::to_string(f + n) + " is no longer kept: keep_frames=" +
                    std::to_string(keep_ ? *keep_ : 0) + " keeps the newest (now " + kept + ")");
}

// Takes a column index from slot(), not a frame's position in the run.
bool FrameStore::has_row(size_t i) const {
    const auto chain = static_cast<size_t>(drivers_);
    for (size_t d = 0; d < chain; ++d) {
        if (kind_of(kinds_[i * chain + d]) == model::FrameKind::Grayscale) return true;
    }
    return false;
}

FrameStore::Words FrameStore::words_of(uint64_t n, size_t driver) const {
    const size_t i = slot(n);
    const auto chain = static_cast<size_t>(drivers_);
    const model::FrameKind k = kind_of(kinds_[i * chain + driver]);
    if (k == model::FrameKind::Grayscale) {
        const uint64_t row = where_[i];
        // Counted in 16-bit values: with two drivers and row0_ 300, driver 1 of row 302 starts at
        // 2 * 96 + 48 = 240.
        const size_t offset = static_cast<size_t>(row - row0_) * chain * kValues + driver * kValues;
        Words w;
        std::copy(gs_->begin() + static_cast<std::ptrdiff_t>(offset),
                  gs_->begin() + static_cast<std::ptrdiff_t>(offset + kValues), w.begin());
        return w;
    }
    // In a mixed frame where_ is the row, so the first word comes from wide_, where latch() puts
    // every mixed frame.
    uint64_t w = has_row(i) ? wide_.at(n).words : where_[i];
    for (size_t d = 0; d < driver; ++d) {
        if (kind_of(kinds_[i * chain + d]) != model::FrameKind::Grayscale) ++w;
    }
    return words_[static_cast<size_t>(w - words_dropped_)];
}

model::DriverFrame FrameStore::driver_at(uint64_t n, size_t driver) const {
    const size_t i = slot(n);
    if (driver >= static_cast<size_t>(drivers_)) {
        throw FrameGone("driver " + std::to_string(driver) + " out of range");
    }
    const Words w = words_of(n, driver);
    std::bitset<model::kFrameBits> bits;
    for (size_t k = 0; k < kValues; ++k) {
        for (size_t j = 0; j < 16; ++j) bits[16 * k + j] = ((w[k] >> j) & 1u) != 0;
    }
    // The 48 words cover bits 0 to 767. The last bit is not stored but set from the kind column,
    // before decode_frame() rebuilds the fields from the bits.
    bits[768] = kind_of(kinds_[i * static_cast<size_t>(drivers_) + driver]) != model::FrameKind::Grayscale;
    return model::decode_frame(bits);
}

model::Latch FrameStore::at(uint64_t n) const {
    const size_t i = slot(n);
    model::Latch l{};
    l.time = cycle_[i];
    const auto w = wide_.find(n);
    // The side table goes first, as span_ and bits_ hold just the filler for a wide frame.
    // Otherwise the start is derived: a latch at cycle 1000 with span 200 started at 800.
    if (w != wide_.end()) {
        l.index = w->second.index;
        l.start_time = w->second.start_time;
        l.bits = w->second.bits;
    } else {
        l.index = base_index_ + n;
        l.start_time = l.time - span_[i];
        l.bits = bits_[i];
    }
    l.drivers.reserve(static_cast<size_t>(drivers_));
    for (size_t d = 0; d < static_cast<size_t>(drivers_); ++d) l.drivers.push_back(driver_at(n, d));
    return l;
}

uint64_t FrameStore::cycle_at(uint64_t n) const { return cycle_[slot(n)]; }

int FrameStore::effect_at(uint64_t n) const {
    const size_t i = slot(n);
    const int8_t e = effect_[i];
    if (e == kWideEffect) return wide_.at(n).effect;
    return e;
}

// Does not throw for a frame outside the kept range but counts on from the first index, which
// slot() relies on to word its errors.
uint64_t FrameStore::number(uint64_t n) const {
    if (n >= first_ && n < end_) {
        const auto w = wide_.find(n);
        if (w != wide_.end()) return first_frame_number() + w->second.index;
    }
    return first_frame_number() + base_index_ + n;
}

std::vector<uint64_t> FrameStore::cycles() const {
    std::vector<uint64_t> out(size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = cycle_[i];
    return out;
}

std::vector<model::ProtocolFault> FrameStore::protocol_faults() const {
    std::vector<model::ProtocolFault> out;
    for (const Event& e : events_) {
        if (e.kind == Event::Fault) out.push_back(e.fault);
    }
    return out;
}

// Hands out the buffer itself, without copying. While the caller holds it, the next grayscale
// latch moves the store to its own copy, so the rows returned do not change. The offset is in
// values, not rows.
FrameStore::Rows FrameStore::grayscale() const {
    const size_t per_row = static_cast<size_t>(drivers_) * kValues;
    Rows kept;
    kept.buffer = gs_;
    kept.offset = row_front_ * per_row;
    kept.rows = gs_->size() / per_row - row_front_;
    return kept;
}

// Runs parallel to grayscale(): entry i is the position in the run of the frame that made row i.
std::vector<uint64_t> FrameStore::row_frames() const {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < size(); ++i) {
        if (has_row(i)) out.push_back(first_ + i);
    }
    return out;
}

size_t FrameStore::bytes() const {
    const size_t per_row = static_cast<size_t>(drivers_) * kValues;
    // Skipped rows still in the buffer are left out, and the cost of a side table node is an
    // estimate.
    const size_t rows = gs_->size() / per_row - row_front_;
    return cycle_.bytes() + span_.bytes() + bits_.bytes() + effect_.bytes() + kinds_.bytes() +
           where_.bytes() + words_.bytes() + rows * per_row * sizeof(uint16_t) +
           wide_.size() * (sizeof(Wide) + sizeof(uint64_t) + 4 * sizeof(void*)) +
           events_.size() * sizeof(Event);
}

void FrameStore::emit(sim::core::FrameSink& sink, const Event& e) const {
    if (e.kind == Event::Effect) {
        sink.effect(e.fault.time, e.effect);
    } else {
        sink.fault(e.fault);
    }
}

void FrameStore::replay(sim::core::FrameSink& sink, const sim::core::RunInfo& info,
                        uint64_t end_cycle) const {
    sink.begin(info);
    auto e = events_.begin();
    for (uint64_t n = first_; n < end_; ++n) {
        // An event that counted n latches belongs before frame n: one with 3 follows frames 0, 1
        // and 2.
        for (; e != events_.end() && e->latches <= n; ++e) emit(sink, *e);
        sink.latch(at(n), effect_at(n));
    }
    for (; e != events_.end(); ++e) emit(sink, *e);
    sink.end(end_cycle);
}

void FrameStore::replay(sim::core::FrameSink& sink, const sim::core::RunInfo& info, uint64_t end_cycle,
                        const LineLog& lines) const {
    // Each latch came of a rising latch edge, right after the sinks saw
    // that change; an effect change or a fault came after the frames and
    // the line changes it counted.
    if (first_ < lines.kept_from()) {
        throw std::logic_error("the line log lets go of lines the frame store keeps");
    }
    sink.begin(info);
    LineLog::Reader r = lines.from_edge(first_);
    uint8_t before = r.start_lines();
    if (first_ > 0) {
        // Older frames let go: the trace starts as the latch line comes
        // down after the last of them, the levels as they are then (so
        // that a reader sees no latch, no clock edge of its own there).
        uint64_t cycle = r.start_cycle();
        uint8_t now = before;
        while ((before & model::kLineLatch) != 0 && r.next(cycle, now)) before = now;
        if ((before & model::kLineLatch) == 0) sink.lines(cycle, before);
    }
    // Rising latch edges since reset, including those of frames let go, so that frame n is due
    // once the count reaches n + 1.
    uint64_t edges = first_;
    auto put = [&]() {
        uint64_t cycle = 0;
        uint8_t now = 0;
        if (!r.next(cycle, now)) return false;
        sink.lines(cycle, now);
        // Only the step from low to high counts; a change on another line while latch stays high
        // is not a new frame.
        if ((now & model::kLineLatch) != 0 && (before & model::kLineLatch) == 0) ++edges;
        before = now;
        return true;
    };
    auto e = events_.begin();
    auto events_until = [&](uint64_t latches) {
        for (; e != events_.end() && e->latches <= latches; ++e) {
            // Line changes the event had already seen go out first. An event with 2 latches and 57
            // changes follows frame 1 and change 57, and precedes the edge of frame 2.
            while (r.changes() < e->lines && put()) {}
            emit(sink, *e);
        }
    };
    for (uint64_t n = first_; n < end_; ++n) {
        events_until(n);
        while (edges < n + 1 && put()) {}
        sink.latch(at(n), effect_at(n));
    }
    // Takes all the events left, each still after its own line changes; the changes that follow
    // the last event come next.
    events_until(UINT64_MAX);
    while (put()) {}
    sink.end(end_cycle);
}

// Reads the number that the frame log gives to index 0, so frame numbers here and in the log agree
// without a second constant.
uint64_t first_frame_number() {
    model::Latch first{};
    first.index = 0;
    first.drivers.resize(1);
    return sim::outputs::frame_records(first, 0, 3e6).at(0).frame;
}

}  // namespace pyledsim
