/*
 * Applies each latch to a display model and draws nothing until end(), which renders the last
 * state with its caption, then commits the PNG or, if encoding fails, discards the file and
 * throws.
 */
#include "sim/outputs/error.h"
#include "sim/outputs/sinks.h"

namespace sim::outputs {

SnapshotSink::SnapshotSink(const std::string& path, const core::RunInfo& info, bool driver_scaling)
    : file_(path), info_(info), scaling_(driver_scaling), display_(info.drivers) {}

void SnapshotSink::latch(const model::Latch& latch, int effect) {
    display_.apply(latch);
    effect_ = effect;
}

void SnapshotSink::end(uint64_t cycle) {
    // A repeated end() leaves the finished file alone.
    if (file_.committed()) return;
    const LampLayout layout{display_.drivers()};
    const Canvas img = render_lamps(layout, display_.colours(scaling_),
                                    caption(effect_, info_.effect_titles, cycle, info_.clock_hz));
    if (!write_png(file_.get(), img)) {
        file_.discard();
        throw OutputError("cannot write '" + file_.path() + "': PNG encoder failed");
    }
    file_.commit();
}

}  // namespace sim::outputs
