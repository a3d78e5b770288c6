// A Cortex-M4 that runs a firmware image against the board model.
//
// Unicorn executes the Thumb-2 code, apart from the simple blocks the core
// runs itself (fast_blocks.h); everything around it is ours: flash from the
// image's loadable segments, SRAM, the peripheral ranges bound to
// model::Board, the ROM service table with hooked stubs, interrupt entry and
// return, the time, and fault detection. The frame stream goes to
// FrameSinks; the core knows none of the outputs.
//
// Time: two models (timing.h). `core`, the default everywhere, charges the
// processor's instruction timings with the branch refill, exception entry
// and return and the wait states of the flash and the peripheral bus. `one`
// counts one cycle per executed instruction. The count advances block by block; every access
// the board sees (port and system registers, the cycle counter, ROM service
// calls) is stamped with its own instruction's first cycle: the block's
// start count plus that instruction's offset in the block under the model,
// the instruction found among the block's loads and stores decoded once
// (memops.h).
//
// The Emulator keeps the engine, the memory map (memory_map.cpp), the run
// loop (emulator.cpp), the block hook with its slow path and idle skips
// (block_hook.cpp), the blocks it runs itself (fast_run.cpp) and the faults
// (faults.cpp). The rest of its state is in parts it holds by value, each a
// small class in a header of its own, defined in one file:
//   Clock         clock.cpp        the cycle count, the refill, waits and skips
//   BlockCache    block_cache.cpp  each translated block decoded once, its tag
//   Stamps        stamps.cpp       each access's own cycle
//   Exceptions    exceptions.cpp   reset, interrupt entry and return, the handler
//   Presses       presses.cpp      the press schedules and the press listener
//   CallFollower  calls.cpp        the followed functions and their open calls
//   DebugHooks    debugging.cpp    the DebugPort, watchpoints, the observer
// The parts' inline functions are the per-block and per-access paths.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/board.h"
#include "sim/core/block_cache.h"
#include "sim/core/calls.h"
#include "sim/core/cancel.h"
#include "sim/core/clock.h"
#include "sim/core/debug_hooks.h"
#include "sim/core/elf.h"
#include "sim/core/exceptions.h"
#include "sim/core/fast_blocks.h"
#include "sim/core/memops.h"
#include "sim/core/rom_layout.h"
#include "sim/core/observer.h"
#include "sim/core/presses.h"
#include "sim/core/stamps.h"
#include "sim/core/stream.h"
#include "sim/core/timing.h"

struct uc_struct;  // Unicorn's engine

namespace sim::core {

inline constexpr uint32_t kRomTable = rom_layout::kTable;  // pointer table of the ROM services
inline constexpr uint32_t kStackFloor = 0x2000FE00u;       // lowest address of the stack reserve
inline constexpr uint32_t kStackTop = 0x20010000u;
enum class FaultKind : uint8_t {
    None,
    DefaultHandler,   // Default_Handler was reached
    UnmappedAccess,   // read, write or fetch where the board has nothing
    UnknownRegister,  // inside a peripheral range, but not a register the board has
    WriteToFlash,
    OutsideCode,     // execution outside flash and the ROM stubs
    UnknownService,  // a ROM table and slot the platform does not provide
    StackOverflow,   // SP below the stack reserve
    CpuException,    // an exception of the core itself (undefined instruction, ...)
};
const char* to_string(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::None;
    uint32_t pc = 0;       // start of the block that faulted
    uint32_t address = 0;  // the access's address, or the offending SP / target
    uint64_t cycle = 0;
    std::string detail;
    std::string describe() const;
};

enum class StopReason : uint8_t {
    Cycle,        // the cycle limit was reached
    Latches,      // the latch count was reached
    Condition,    // the caller's condition became true
    Fault,        // see fault()
    Interrupted,  // request_stop()
    Halted,       // the attached DebugPort asked for a halt
};
const char* to_string(StopReason reason);

// What ends a call of run(): whichever comes first.
struct Until {
    uint64_t cycle = UINT64_MAX;    // absolute cycle
    uint64_t latches = UINT64_MAX;  // absolute latch count of the run
    bool effect_change = false;     // the running effect changed (set_effect)
    // Checked before every block while set: keep it cheap, use it for short spans.
    std::function<bool()> condition;
};

struct Options {
    int drivers = 1;
    bool record_accesses = false;  // model::Board's register access log (costly on long runs)
    size_t keep_latches = 0;       // model::LinkObserver::keep_latches (0 keeps every latch)
    // Skip the iterations of a busy wait on the cycle counter that cannot end
    // it, and of `b .`: the count and every outcome stay exactly as executed.
    bool idle_skip = true;
    // Stamp each access with its own instruction's cycle; off, every access
    // of a block gets the count at the block's end (for measuring what
    // exactness costs).
    bool exact_stamps = true;
    // Run blocks made only of simple instructions (the link's bit steps) in
    // the core itself instead of the engine (fast_blocks.h): the outcome and
    // every access with its cycle stay the same, the bit steps run faster.
    // Off while a debugger is attached, a stop condition is set, or
    // exact_stamps is off.
    bool fast_blocks = true;
    // The time model (timing.h): one cycle per instruction, or the core's
    // instruction timings with the flash's and the peripheral bus's wait states.
    TimingOptions timing = {};
    // What the registers the hardware leaves undefined at power-up hold: the
    // ports' output registers, port n's (port J is 11) byte (n - 1) % 8 of the
    // seed, lowest byte first (model::Ports::reset). The default 0 leaves
    // them 0, as every earlier run (and the golden logs) had them;
    // model::kPowerUpOnes sets every bit. Every other register keeps its
    // architectural reset value. A system reset starts from the seed again.
    uint64_t power_up_seed = model::kPowerUpZero;
};

class Emulator {
public:
    explicit Emulator(const Image& image, const Options& opts = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Run from where the last call stopped (the first call starts at reset).
    StopReason run(const Until& until);
    StopReason run_until_cycle(uint64_t cycle) {
        Until u;
        u.cycle = cycle;
        return run(u);
    }
    StopReason run_until_latches(uint64_t n) {
        Until u;
        u.latches = n;
        return run(u);
    }

    // Button presses: at an absolute cycle, or right after the n-th latch of
    // the run (1 = after the first latch). Several may share a point.
    void press_at_cycle(uint64_t cycle);
    void press_after_latch(uint64_t n);
    void press_now();
    // Told of every contact the button makes, as it makes it: the cycle, and
    // for a press after a latch that latch's number (0 for the others). The
    // one place that sees a press whoever asked for it (a recording, a count).
    using PressListener = std::function<void(uint64_t cycle, uint64_t after_frame)>;
    void on_press(PressListener listener) { presses_.listen(std::move(listener)); }

    // Safe from a signal handler or another thread: stops at the next block.
    void request_stop() { stop_->request(); }
    // Stop whenever `token` is requested instead (it must outlive the
    // emulator's runs): one token stops the emulator and everything around it.
    void watch(Cancel& token) { stop_ = &token; }

    // Frame stream. Sinks are not owned; each sees every event from now on.
    void add_sink(FrameSink& sink);

    model::Board& board() { return *board_; }
    const model::Board& board() const { return *board_; }
    const Image& image() const { return image_; }
    uint64_t cycles() const { return clock_.now(); }
    uint64_t latches() const;
    const Fault& fault() const { return fault_; }
    bool faulted() const { return fault_.kind != FaultKind::None; }
    uint32_t lowest_sp() const;  // lowest stack address reached (written or held in SP)
    uint32_t stack_peak() const { return kStackTop - lowest_sp(); }  // bytes
    uint64_t interrupts_taken() const { return exceptions_.taken(); }
    bool in_handler() const { return exceptions_.in_handler(); }
    // The running effect as the frame stream carries it (0 none). What
    // follows an image's effect routines (through follow_calls) sets it: the
    // sinks hear of the change, and a run with Until::effect_change stops
    // before the next block.
    int effect() const { return effect_; }
    void set_effect(uint64_t cycle, int effect);
    uint64_t blocks_executed() const { return blocks_; }
    uint64_t cycles_skipped() const { return clock_.skipped(); }
    // Passes of blocks the core ran itself instead of the engine (Options::fast_blocks).
    uint64_t fast_passes() const { return fast_passes_; }
    // Accesses whose instruction could not be placed in the running block and
    // were stamped with the block's last cycle instead (0 in a sound run).
    uint64_t inexact_stamps() const { return stamps_.inexact(); }
    uint32_t system_resets() const { return exceptions_.resets(); }

    // Follow the calls of a function (by symbol, or its entry address): the
    // watch hears of every entry and return (observer.h). Not owned; it must
    // outlive the emulator's runs. Returns false when the image has no such
    // symbol.
    bool follow_calls(const std::string& function, CallWatch& watch);
    void follow_calls(uint32_t entry, CallWatch& watch);

    // main's return, and every block address executed after it (at most 16 kept).
    bool main_returned() const { return main_returned_; }
    uint64_t main_return_cycle() const { return main_return_cycle_; }
    const std::vector<uint32_t>& blocks_after_main() const { return after_main_; }

    // Memory by symbol name (throws std::out_of_range for an unknown symbol).
    std::vector<uint8_t> read_symbol(const std::string& name, size_t bytes) const;
    uint8_t read_u8(const std::string& name) const;
    uint32_t read_u32(const std::string& name) const;
    std::vector<int32_t> read_i32s(const std::string& name, size_t count) const;
    std::vector<uint8_t> read_memory(uint32_t addr, size_t bytes) const;
    uint32_t reg(int uc_reg) const;  // a Unicorn ARM register id

    // The last block addresses executed, oldest first (for fault reports).
    std::vector<uint32_t> recent_blocks() const;

    // Debugging and coverage (see observer.h; debugging.cpp). Neither is
    // owned; nullptr detaches. While a port is attached every instruction is
    // checked, so a run is slower; without one nothing changes.
    void attach(DebugPort* port);
    void observe(ExecutionObserver* observer) { debug_.observe(observer); }
    // Takes the core out of reset without running it (the first run() would).
    void power_on();
    // A system reset: the core restarts from the reset vector, the fault is cleared.
    void restart();
    // Where the core resumes, and the registers and memory as a debugger sees
    // them (peripheral registers go to the board). False: no such register or
    // nothing at that address.
    uint32_t pc() const { return resume_; }
    void set_pc(uint32_t pc);
    bool read_register(int uc_reg, uint64_t& value) const;
    bool write_register(int uc_reg, uint64_t value);
    bool peek(uint32_t addr, uint8_t* out, size_t n) const;
    bool poke(uint32_t addr, const uint8_t* in, size_t n);
    // Clears a request_stop() that has not been taken yet.
    void clear_stop() { stop_->clear(); }

    // Hooks (public only for the C callbacks).
    struct Hooks;

private:
    friend struct Hooks;

    // The memory map, the ROM stubs (memory_map.cpp).
    void map_memory();
    void rom_stub(uint32_t addr);
    // Faults and the stack watch (faults.cpp).
    void set_fault(FaultKind kind, uint32_t address, std::string detail);
    void mmio_error(uint32_t addr, unsigned size, const char* what);
    void check_sp();
    // Between blocks (block_hook.cpp).
    bool slow_block(uint32_t addr);  // returns true to stop before the block
    void schedule_next_event();
    void block_tags(uint32_t addr, uint8_t tag);
    void skip_spin(uint32_t addr);
    // Idle iterations may be skipped: not in a handler, not under a stop
    // condition, and never while a debugger is attached (it sees every pass).
    bool idle_skipping() const {
        return opts_.idle_skip && debug_.port() == nullptr && !exceptions_.in_handler() && !until_.condition;
    }
    // A block starts: the observer, the recent blocks, the count.
    void enter_block(uint32_t addr, uint32_t size) {
        if (debug_.observer() != nullptr) debug_.observer()->block(addr, size);
        block_addr_ = addr;
        recent_[recent_pos_++ & (recent_.size() - 1)] = addr;
        ++blocks_;
    }
    bool run_fast(uint32_t addr, const BlockInfo& b);  // false: the engine runs it (fast_run.cpp)
    // Reset, interrupt entry and return (exceptions.cpp).
    void reset_cpu();
    void enter_interrupt(uint32_t return_pc);
    void exit_interrupt();
    void contact(uint64_t cycle, uint64_t after_frame);  // the button makes contact now (presses.cpp)
    // LR at a function's first instruction: where its caller resumes (calls.cpp).
    uint32_t return_address() const;
    // Halts (debugging.cpp).
    bool debug_halt(uint32_t addr);  // block start: the port halts before it
    void halt_here(uint32_t pc);     // mid-block: stop before the instruction at pc
    void settle_halt();              // after the stop: undo an instruction that hit a watchpoint
    uint32_t instructions_before(uint32_t pc) const;  // within the current block

    // The image, the options, the board and the engine; the parts are built from them.
    Image image_;
    Options opts_;
    std::unique_ptr<model::Board> board_;
    ::uc_struct* uc_ = nullptr;
    std::vector<size_t> hooks_;           // uc_hook handles
    std::shared_ptr<void> region_users_;  // user data of the MMIO callbacks
    std::vector<uint8_t> ram_;            // SRAM, mapped into the engine

    Clock clock_;
    BlockCache cache_;
    Stamps stamps_;
    Exceptions exceptions_;
    Presses presses_;
    CallFollower calls_;
    DebugHooks debug_;

    // The run: what ends it, the stream, the trail of blocks, main's return.
    Until until_;
    Fault fault_;
    std::vector<FrameSink*> sinks_;
    std::vector<FrameSink*> line_sinks_;  // those of sinks_ that want every line change
    std::array<uint32_t, 16> recent_{};   // the last block addresses, a ring
    size_t recent_pos_ = 0;
    std::vector<uint32_t> after_main_;
    uint64_t blocks_ = 0;
    uint64_t next_event_ = 0;  // a block at or after this count takes the slow path
    uint64_t fast_passes_ = 0;
    uint64_t main_return_cycle_ = 0;
    uint32_t resume_ = 0;
    uint32_t sampled_sp_ = kStackTop;
    uint32_t main_return_ = UINT32_MAX;
    uint32_t block_addr_ = 0;  // block running now
    int effect_ = 0;

    Cancel own_stop_;
    Cancel* stop_ = &own_stop_;  // the token watched
    StopReason reason_ = StopReason::Cycle;
    bool attention_ = false;  // a flag below may be set: take the slow path
    bool stop_latch_ = false, mmio_fault_ = false;
    bool stop_effect_ = false, check_sp_ = false;
    bool stopping_ = false;
    bool main_returned_ = false;
};

}  // namespace sim::core
