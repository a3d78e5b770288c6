// The remote serial protocol's packets for the emulated board, with no socket
// in sight: one packet in, the payloads to send back out. Each packet kind
// has a small handler of its own, found through a table by the packet's
// leading letters. The transport (stub.h) frames and sends what comes out,
// and runs the core on a continue while it watches the connection.
//
// The handler is the core's DebugPort while it lives: breakpoints, steps and
// watchpoints are its decisions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/emulator.h"
#include "sim/core/observer.h"

namespace sim::debug {

enum class SessionEnd : uint8_t {
    Detached,      // the debugger detached: the run goes on
    Disconnected,  // the connection was lost: the run goes on, as after a detach
    Killed,        // the debugger killed the target: the run ends here
};

// Watchpoint kinds, numbered as the Z2, Z3 and Z4 packets number them.
enum class WatchKind : uint8_t { Write = 2, Read = 3, Access = 4 };

// The run's stop option while a debugger is attached: a continue that
// reaches it stops as at a breakpoint, and says so on the console.
struct StopBound {
    uint64_t cycle = UINT64_MAX;    // absolute cycle
    uint64_t latches = UINT64_MAX;  // absolute latch count
    // A frame count also ends after this many cycles without a new latch.
    uint64_t silence = UINT64_MAX;
    std::string option;  // how the user gave it, e.g. "--until-frames 10"
};

// How a continue ended: the core's stop reason, and whether the debugger
// asked for the stop (Ctrl-C).
struct RunOutcome {
    core::StopReason reason = core::StopReason::Halted;
    bool interrupted = false;
};

class PacketHandler final : public core::DebugPort {
public:
    // One line per event worth telling (without a prefix).
    using Note = std::function<void(const std::string&)>;
    // Runs the core after a continue until it stops. The default runs it
    // with nothing to interrupt it but breakpoints, watchpoints and faults.
    using Runner = std::function<RunOutcome(core::Emulator&, const core::Until&)>;

    // Takes the core out of reset and attaches to it; detaches when destroyed.
    PacketHandler(core::Emulator& emu, double clock_hz, Note note, Runner runner = {}, StopBound bound = {});
    ~PacketHandler() override;
    PacketHandler(const PacketHandler&) = delete;
    PacketHandler& operator=(const PacketHandler&) = delete;

    // The payloads to send for one packet, in order (console output first,
    // the reply last); none for a packet that gets no reply.
    std::vector<std::string> handle(std::string_view packet);

    // Set once the debugger detached or killed the target.
    std::optional<SessionEnd> ended() const { return ended_; }
    // The debugger asked for no acknowledgements.
    bool no_ack() const { return no_ack_; }

    // DebugPort: asked by the core.
    bool before(uint32_t pc) override;
    bool access(uint32_t pc, uint32_t addr, unsigned size, bool write) override;

private:
    // A packet's reply; nothing when the packet gets none.
    using Reply = std::optional<std::string>;
    using Handler = Reply (PacketHandler::*)(std::string_view args);
    struct Entry {
        std::string_view prefix;
        bool exact;  // the whole packet, not only its start
        Handler handler;
    };
    static const Entry kTable[];

    enum class Mode : uint8_t { Continue, Step };
    enum class Why : uint8_t { None, SwBreak, HwBreak, Watch, Step };
    struct Breakpoint {
        uint32_t addr;
        bool hardware;
    };
    struct Watchpoint {
        uint32_t addr, len;
        WatchKind kind;
    };

    // The handlers, by packet.
    Reply stop_status(std::string_view);
    Reply read_registers(std::string_view);
    Reply write_registers(std::string_view hex);
    Reply read_register(std::string_view args);
    Reply write_register(std::string_view args);
    Reply read_memory(std::string_view args);
    Reply write_memory_hex(std::string_view args);
    Reply write_memory_binary(std::string_view args);
    Reply insert_point(std::string_view args);
    Reply remove_point(std::string_view args);
    Reply continue_at(std::string_view addr);
    Reply step_at(std::string_view addr);
    Reply continue_with_signal(std::string_view args);
    Reply step_with_signal(std::string_view args);
    Reply resume_actions(std::string_view args);
    Reply one_thread(std::string_view);
    Reply detach(std::string_view);
    Reply kill(std::string_view);
    Reply kill_reply(std::string_view);
    Reply supported(std::string_view);
    Reply start_no_ack(std::string_view);
    Reply target_description(std::string_view range);
    Reply memory_map(std::string_view range);
    Reply monitor(std::string_view hex);
    Reply flash_erase(std::string_view);
    Reply flash_write(std::string_view args);
    Reply flash_done(std::string_view);
    Reply attached(std::string_view);
    Reply current_thread(std::string_view);
    Reply first_thread(std::string_view);
    Reply more_threads(std::string_view);
    Reply offsets(std::string_view);
    Reply symbols(std::string_view);
    Reply not_offered(std::string_view);
    Reply host_info(std::string_view);
    Reply process_info(std::string_view);
    Reply watchpoint_info(std::string_view);
    Reply memory_region(std::string_view addr);
    Reply read_memory_binary(std::string_view args);

    Reply write_memory(std::string_view args, const std::vector<uint8_t>& bytes);
    Reply set_point(std::string_view args, bool insert);
    Reply resume(Mode mode, std::string_view addr);
    RunOutcome run_to_bound();
    std::optional<std::vector<uint8_t>> read_bytes(std::string_view args);
    std::string stop_reply(RunOutcome outcome);
    std::string run_monitor(const std::string& cmd);
    std::string time_at(uint64_t cycle) const;
    void unknown(std::string_view packet);

    core::Emulator& emu_;
    double clock_hz_;
    Note note_;
    uint64_t loaded_bytes_ = 0;  // a load's bytes found in place so far
    Runner runner_;
    StopBound bound_;
    std::vector<std::string> console_;  // console output of the packet being handled
    std::vector<Breakpoint> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    std::string last_stop_;
    uint64_t executed_ = 0;  // instructions asked about since the resume
    uint32_t resumed_at_ = 0, watch_addr_ = 0, last_pc_ = 0;
    WatchKind watch_kind_ = WatchKind::Access;
    // Where the last stop was a watch hit: a resume from there, with no step
    // in between, makes that instruction's access past it once. (A
    // breakpoint at the resume address always stops.)
    std::optional<uint32_t> watch_stop_at_;
    bool skip_watch_ = false;
    Mode mode_ = Mode::Continue;
    Why why_ = Why::None;
    std::optional<SessionEnd> ended_;
    bool no_ack_ = false;
};

// The text of `monitor frames`: the latch count and each driver's last frame.
std::string frames_text(const core::Emulator& emu);

}  // namespace sim::debug
