// The emulator's public face: construction (hooks, the symbols the core
// acts on, the link observer bound to the sinks), the run loop, the
// stream's effect and reads of the emulated memory by symbol.
#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "sim/core/core_internal.h"

namespace sim::core {

using namespace detail;

namespace {

// One cycle per instruction knows no wait states.
Options with_time_model(Options opts) {
    // Only the model's own choice survives here: wait states and any other timing settings the
    // caller passed with it are replaced.
    if (opts.timing.model == Timing::One)
        opts.timing = {Timing::One, 0, 0, {}};  // no wait states: one cycle each
    return opts;
}

}  // namespace

// clock_, cache_ and stamps_ are built from opts_, not opts, so they see the timing that
// with_time_model() settled. This relies on opts_ being declared before them. In the body, uc_ is
// null until map_memory() has run, so everything that takes the engine comes after it.
Emulator::Emulator(const Image& image, const Options& opts)
    : image_(image),
      opts_(with_time_model(opts)),
      board_(std::make_unique<model::Board>(opts.drivers, opts.power_up_seed)),
      clock_(opts_.timing),
      cache_(image_, opts_.timing, opts_.fast_blocks),
      stamps_(opts_.exact_stamps, cache_) {
    board_->set_recording(opts.record_accesses);
    board_->rom.set_recording(true);
    board_->link.keep_latches(opts.keep_latches);

    map_memory();
    stamps_.bind(uc_);
    if (opts_.timing.model == Timing::Core) clock_.hook_divides(uc_, image_.flash(), cache_.code_end());

    uc_hook h = 0;
    // A begin address above the end address (1, 0) is Unicorn's way to hook every address.
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::block), this, 1, 0),
          "block hook");
    hooks_.push_back(h);
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::interrupt), this, 1, 0),
          "interrupt hook");
    hooks_.push_back(h);
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Hooks::bad_memory), this, 1, 0),
          "memory hook");
    hooks_.push_back(h);

    // Sinks see the link through the model's observer. Its timing is measured
    // only when a link report asks for it (checks::RunChecks), and line changes
    // reach only the sinks that want them.
    board_->link.measure_timing(false);
    board_->link.on_latch = [this](const model::Latch& l) {
        for (FrameSink* s : sinks_) s->latch(l, effect_);
        // The index counts from 0 and the limits from 1: the first latch has index 0 and gives n =
        // 1, which is what press_after_latch(1) waits for. The loop makes one contact for each
        // press due at this point.
        const uint64_t n = l.index + 1;
        while (presses_.take_after(n)) contact(l.time, n);
        if (n >= until_.latches) {
            // The engine is not stopped inside the callback; the flags send the next block down
            // the slow path, which ends the run there.
            stop_latch_ = true;
            attention_ = true;
        }
    };
    board_->link.on_fault = [this](const model::ProtocolFault& f) {
        for (FrameSink* s : sinks_) s->fault(f);
    };
}

void Emulator::add_sink(FrameSink& sink) {
    sinks_.push_back(&sink);
    if (!sink.wants_lines()) return;
    line_sinks_.push_back(&sink);
    // Only the first such sink installs the callback. Later ones just join line_sinks_, which the
    // callback walks anew at each change; without any, the link has no line callback to call.
    if (line_sinks_.size() == 1) {
        board_->link.on_lines = [this](uint64_t time, uint8_t lines) {
            for (FrameSink* s : line_sinks_) s->lines(time, lines);
        };
    }
}

Emulator::~Emulator() {
    // The engine is closed in the body, before members such as ram_, which is mapped into it, are
    // destroyed.
    attach(nullptr);
    if (uc_ != nullptr) uc_close(uc_);
}

uint64_t Emulator::latches() const { return board_->link.latch_count(); }

// Limits are absolute, so a second call with a cycle already reached returns at once without
// executing anything. A fault is sticky and wins over both limits; if both are already met, Cycle
// is reported.
StopReason Emulator::run(const Until& until) {
    until_ = until;
    if (faulted()) return StopReason::Fault;
    if (!exceptions_.out_of_reset()) reset_cpu();
    if (clock_.now() >= until_.cycle) return StopReason::Cycle;
    if (latches() >= until_.latches) return StopReason::Latches;
    stop_latch_ = false;
    stop_effect_ = false;
    attention_ = true;
    schedule_next_event();
    // Each pass is one stretch of engine execution. Hooks only record why they stopped it; the
    // work that rewrites registers is done here, between stretches, and the next one starts at
    // resume_.
    for (;;) {
        stopping_ = false;
        exceptions_.clear_stops();
        // Bit 0 selects Thumb state, as resume_ is kept with it clear. The two zeros mean no time
        // limit and no instruction limit.
        const uc_err err = uc_emu_start(uc_, resume_ | 1u, kNeverAddress, 0, 0);
        if (err != UC_ERR_OK) {
            // A fault already recorded by a hook names the cause more closely than the engine's
            // error code, so it is kept.
            if (!faulted()) {
                set_fault(err == UC_ERR_INSN_INVALID ? FaultKind::CpuException : FaultKind::UnmappedAccess,
                          block_addr_, uc_strerror(err));
            }
            return StopReason::Fault;
        }
        if (faulted()) return StopReason::Fault;
        if (exceptions_.return_due()) {
            exit_interrupt();
            if (debug_.observer() != nullptr) debug_.observer()->exception_return();
            continue;
        }
        if (exceptions_.entry_due()) {
            enter_interrupt(resume_);
            if (faulted()) return StopReason::Fault;
            if (debug_.observer() != nullptr) debug_.observer()->exception_entry();
            continue;
        }
        if (exceptions_.take_reset()) {
            // The request is cleared before the restart so that it is served once. The cycle count
            // is not reset here, so absolute limits keep their meaning.
            board_->sys.clear_reset();
            board_->system_reset();  // the ports and interrupt state too
            reset_cpu();
            continue;
        }
        if (stopping_) {
            if (debug_.port() != nullptr) settle_halt();
            return reason_;
        }
        set_fault(FaultKind::OutsideCode, block_addr_, "the core stopped on its own");
        return StopReason::Fault;
    }
}

void Emulator::set_effect(uint64_t cycle, int effect) {
    // The new value is not compared with the old one: setting the same effect again also ends such
    // a run.
    if (until_.effect_change) {
        stop_effect_ = true;
        attention_ = true;
    }
    effect_ = effect;
    for (FrameSink* s : sinks_) s->effect(cycle, effect);
}

std::vector<uint8_t> Emulator::read_symbol(const std::string& name, size_t bytes) const {
    auto s = image_.symbol(name);
    if (!s) throw std::out_of_range("emulator: no symbol " + name);
    // address() drops the Thumb bit of a function symbol: 0x1235 is read from 0x1234.
    return read_memory(s->address(), bytes);
}

uint8_t Emulator::read_u8(const std::string& name) const { return read_symbol(name, 1)[0]; }

uint32_t Emulator::read_u32(const std::string& name) const {
    return static_cast<uint32_t>(read_i32s(name, 1)[0]);
}

std::vector<int32_t> Emulator::read_i32s(const std::string& name, size_t count) const {
    const auto raw = read_symbol(name, 4 * count);
    std::vector<int32_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        // Words are little-endian in memory: bytes 78 56 34 12 give 0x12345678, and four FF bytes
        // give -1. Widening to unsigned first keeps the shift by 24 out of the sign bit of int.
        const uint32_t v = static_cast<uint32_t>(raw[4 * i]) | (static_cast<uint32_t>(raw[4 * i + 1]) << 8) |
                           (static_cast<uint32_t>(raw[4 * i + 2]) << 16) |
                           (static_cast<uint32_t>(raw[4 * i + 3]) << 24);
        out[i] = static_cast<int32_t>(v);
    }
    return out;
}

uint32_t Emulator::reg(int uc_reg) const {
    uint32_t v = 0;
    uc_reg_read(uc_, uc_reg, &v);
    return v;
}

}  // namespace sim::core
