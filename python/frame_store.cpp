// The frame store of the Python module (frame_store.h).
#include "python/frame_store.h"

#include <algorithm>

#include "sim/outputs/frame_log.h"

namespace pyledsim {

FrameStore::FrameStore(int drivers, double clock_hz)
    : drivers_(drivers),
      hz_(clock_hz),
      shown_(static_cast<size_t>(drivers)),
      gs_(std::make_shared<std::vector<uint16_t>>()) {}

void FrameStore::begin(const sim::core::RunInfo& info) {
    if (!latches_.empty()) return;  // a stream already under way keeps its chain
    drivers_ = info.drivers;
    hz_ = info.clock_hz;
    shown_.assign(static_cast<size_t>(drivers_), {});
}

void FrameStore::latch(const model::Latch& latch, int effect) {
    const std::lock_guard<std::mutex> hold(mu_);
    events_.push_back({Event::Latch, latches_.size(), latch.time});
    bool any_grayscale = false;
    for (size_t d = 0; d < latch.drivers.size() && d < shown_.size(); ++d) {
        if (latch.drivers[d].kind == model::FrameKind::Grayscale) {
            shown_[d] = latch.drivers[d].gs;
            any_grayscale = true;
        }
    }
    if (any_grayscale) {
        if (shared_) {  // an array holds the buffer: it keeps what it has
            auto copy = std::make_shared<std::vector<uint16_t>>();
            copy->reserve(std::max<size_t>(gs_->capacity(), 4096));
            copy->assign(gs_->begin(), gs_->end());
            gs_ = std::move(copy);
            shared_ = false;
        }
        for (const auto& s : shown_) gs_->insert(gs_->end(), s.begin(), s.end());
        rows_.push_back(latches_.size());
    }
    latches_.push_back(latch);
    effects_.push_back(effect);
}

void FrameStore::effect(uint64_t cycle, int effect) {
    const std::lock_guard<std::mutex> hold(mu_);
    events_.push_back({Event::Effect, static_cast<size_t>(effect), cycle, lines_ ? lines_->changes() : 0});
}

void FrameStore::fault(const model::ProtocolFault& fault) {
    const std::lock_guard<std::mutex> hold(mu_);
    events_.push_back({Event::Fault, faults_.size(), fault.time, lines_ ? lines_->changes() : 0});
    faults_.push_back(fault);
}

std::shared_ptr<const std::vector<uint16_t>> FrameStore::grayscale() const {
    shared_ = true;
    return gs_;
}

void FrameStore::replay(sim::core::FrameSink& sink, const sim::core::RunInfo& info,
                        uint64_t end_cycle) const {
    sink.begin(info);
    for (const Event& e : events_) {
        switch (e.kind) {
            case Event::Latch: sink.latch(latches_[e.index], effects_[e.index]); break;
            case Event::Effect: sink.effect(e.cycle, static_cast<int>(e.index)); break;
            case Event::Fault: sink.fault(faults_[e.index]); break;
        }
    }
    sink.end(end_cycle);
}

void FrameStore::replay(sim::core::FrameSink& sink, const sim::core::RunInfo& info, uint64_t end_cycle,
                        const LineLog& lines) const {
    // Each latch came of a rising latch edge, right after the sinks saw
    // that change; an effect change or a fault came after the changes it
    // counted.
    sink.begin(info);
    LineLog::Reader r = lines.from_edge(0);
    uint64_t edges = 0;
    uint8_t before = 0;
    auto put = [&]() {
        uint64_t cycle = 0;
        uint8_t now = 0;
        if (!r.next(cycle, now)) return false;
        sink.lines(cycle, now);
        if ((now & model::kLineLatch) != 0 && (before & model::kLineLatch) == 0) ++edges;
        before = now;
        return true;
    };
    for (const Event& e : events_) {
        switch (e.kind) {
            case Event::Latch:
                while (edges < e.index + 1 && put()) {
                }
                sink.latch(latches_[e.index], effects_[e.index]);
                break;
            case Event::Effect:
                while (r.changes() < e.lines && put()) {
                }
                sink.effect(e.cycle, static_cast<int>(e.index));
                break;
            case Event::Fault:
                while (r.changes() < e.lines && put()) {
                }
                sink.fault(faults_[e.index]);
                break;
        }
    }
    while (put()) {
    }
    sink.end(end_cycle);
}

uint64_t first_frame_number() {
    model::Latch first{};
    first.index = 0;
    first.drivers.resize(1);
    return sim::outputs::frame_records(first, 0, 3e6).at(0).frame;
}

}  // namespace pyledsim
