// The stub with LLDB: each case starts ledsim --gdb 0 and feeds an LLDB
// session its commands through a pipe. LLDB reading commands so runs them
// without waiting for a stop, so a case waits where it must for LLDB's own
// output (the stop it finds on connecting, a breakpoint's stop line, the
// resumption before an interrupt) before it writes the next commands. Then
// it checks what LLDB printed (in order), what ledsim printed and its exit
// status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using debug_test::Child;
using debug_test::Ledsim;

std::string fxstrip() { return std::string(SIM_FIRMWARE_DIR) + "/fxstrip.elf"; }

// A bound against a hang only: LLDB prints what is awaited long before.
constexpr double kHangGuardSeconds = 60;

struct LldbCase {
    const char* name;
    std::vector<std::string> ledsim_args;
    // Commands, and "await REGEX": wait until LLDB has printed a match of
    // REGEX (after what the previous wait matched) before the next command.
    std::vector<std::string> commands;
    std::vector<std::string> lldb_expect;  // regexes, in this order
    std::vector<std::string> out_expect;   // regexes in ledsim's standard output
    int status;
};
void PrintTo(const LldbCase& c, std::ostream* os) { *os << c.name; }

class Lldb : public ::testing::TestWithParam<LldbCase> {};

TEST_P(Lldb, SessionPrintsWhatTheFirmwareDoes) {
    const LldbCase& c = GetParam();
    Ledsim sim(fxstrip(), c.ledsim_args, std::string("lldb-") + c.name);
    ASSERT_FALSE(sim.port.empty()) << sim.child.err();
    Child lldb({"lldb", "-x", "--no-use-colors", fxstrip()}, std::string("lldb-") + c.name + "-client", true,
               true);
    ASSERT_TRUE(lldb.started());
    auto context = [&] {
        return "--- lldb:\n" + lldb.out() + "--- ledsim stdout:\n" + sim.child.out() +
               "--- ledsim stderr:\n" + sim.child.err();
    };
    ASSERT_TRUE(lldb.write_input("gdb-remote 127.0.0.1:" + sim.port + "\n"));
    size_t waited = 0;
    for (const auto& cmd : c.commands) {
        if (cmd.starts_with("await ")) {
            const std::string re = cmd.substr(6);
            const auto m = lldb.wait_for_match(re, waited, kHangGuardSeconds);
            ASSERT_TRUE(m) << "lldb never printed /" << re << "/ (after what came before)\n" << context();
            waited = m->second;
        } else {
            ASSERT_TRUE(lldb.write_input(cmd + "\n")) << "lldb took no more commands at " << cmd << "\n"
                                                      << context();
        }
    }
    lldb.write_input("quit\n");
    lldb.close_input();
    const int lldb_status = lldb.wait(90);
    const std::string out = lldb.out();
    const int status = sim.child.wait(120);
    EXPECT_EQ(lldb_status, 0) << context();
    size_t from = 0;
    for (const std::string& re : c.lldb_expect) {
        const auto m = debug_test::search(out, re, from);
        ASSERT_TRUE(m) << "lldb did not print /" << re << "/ (after what came before)\n" << context();
        from = m->second;
    }
    for (const std::string& re : c.out_expect) {
        EXPECT_TRUE(debug_test::search(sim.child.out(), re)) << "ledsim did not print /" << re << "/\n"
                                                             << context();
    }
    EXPECT_EQ(status, c.status) << context();
    EXPECT_EQ(sim.child.err().find("unknown packet"), std::string::npos) << context();
}

// Each case begins by awaiting the stop LLDB finds on connecting: a command
// read before the connection is set up would come first (and a continue
// read so early is refused with "Process must be launched").
const char* kConnected = "await stop reason = signal SIGTRAP";

const LldbCase kCases[] = {
    {"ConnectBreakStepDetach",
     {"--until-frames", "5"},
     {kConnected, "breakpoint set -n SendControlData", "process continue",
      R"(await stop reason = breakpoint 1\.1)", "thread step-inst",
      "await stop reason = instruction step into", "register read pc", "process plugin packet monitor cycles",
      "process detach"},
     {R"(stop reason = signal SIGTRAP)", R"(Breakpoint 1: where = fxstrip\.elf`::SendControlData)",
      R"(stop reason = breakpoint 1\.1)", R"(SendControlData)", R"(stop reason = instruction step into)",
      R"(pc = 0x[0-9a-f]+ +fxstrip\.elf`::SendControlData)", R"(cycle [1-9]\d*, )", R"(Process 1 detached)"},
     {R"(frames: 2, control 2)", R"(fault: none)"},
     3},  // idle fxstrip sends its 2 control frames only: the 5 frames never come
    // The old and the new value of a watched write: the hit stops before it.
    {"WatchShowsOldAndNewValues",
     {"--until-ms", "60000"},
     {kConnected, "breakpoint set -n SendControlData", "process continue",
      R"(await stop reason = breakpoint 1\.1)", "breakpoint delete --force",
      "process plugin packet monitor press", "watchpoint set variable key_flag", "process continue",
      "await stop reason = watchpoint 1", "frame variable key_flag", "process kill"},
     {R"(stop reason = breakpoint 1\.1)", R"(button pressed at cycle \d+)", R"(Watchpoint created)",
      R"(Watchpoint 1 hit:\s+old value: '\\0'\s+new value: '\\x01')", R"(PORT1_IRQHandler)",
      R"(key_flag = '\\x01')"},
     {R"(stopped by the debugger \(kill\))"},
     0},
    {"InterruptWhileRunning",
     {"--until-ms", "600000"},
     {kConnected, "process continue", "await Process 1 resuming", "process interrupt",
      "await stop reason = signal SIGINT", "register read pc", "process plugin packet monitor cycles",
      "process detach"},
     {R"(Process 1 resuming)", R"(stop reason = signal SIGINT)", R"(pc = 0x)", R"(cycle [1-9]\d+, )",
      R"(Process 1 detached)"},
     {R"(fault: none)"},
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, Lldb, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
