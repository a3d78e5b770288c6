// The stub with LLDB: each case starts ledsim --gdb 0 and feeds an LLDB
// session its commands through a pipe, with pauses where the case has them
// (LLDB reading commands so runs them without waiting for a stop: a pause
// lets a continue reach its stop, or lets the core run until an
// interrupt), then checks what
// LLDB printed (in order), what ledsim printed and its exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using debug_test::Child;
using debug_test::Ledsim;

std::string fxstrip() { return std::string(SIM_FIRMWARE_DIR) + "/fxstrip.elf"; }

struct LldbCase {
    const char* name;
    std::vector<std::string> ledsim_args;
    std::vector<std::string> commands;     // "pause" waits 2 s before the next one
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
    // The commands in parts, a pause between two parts.
    std::string script = "{ ";
    std::vector<std::string> part = {"gdb-remote 127.0.0.1:" + sim.port};
    int parts = 0;
    auto flush = [&] {
        const auto path = sim.child.dir() / ("part" + std::to_string(parts++));
        std::ofstream f(path);
        for (const auto& l : part) f << l << "\n";
        script += "cat '" + path.string() + "'; ";
        part.clear();
    };
    for (const auto& cmd : c.commands) {
        if (cmd == "pause") {
            flush();
            script += "sleep 2; ";
        } else {
            part.push_back(cmd);
        }
    }
    part.emplace_back("quit");
    flush();
    script += "} | lldb -x --no-use-colors '" + fxstrip() + "'";
    Child lldb({"sh", "-c", script}, std::string("lldb-") + c.name + "-client", true);
    const int lldb_status = lldb.wait(90);
    const std::string out = lldb.out();
    const int status = sim.child.wait(120);
    const std::string context = "--- lldb:\n" + out + "--- ledsim stdout:\n" + sim.child.out() +
                                "--- ledsim stderr:\n" + sim.child.err();
    EXPECT_EQ(lldb_status, 0) << context;
    size_t from = 0;
    for (const std::string& re : c.lldb_expect) {
        const auto m = debug_test::search(out, re, from);
        ASSERT_TRUE(m) << "lldb did not print /" << re << "/ (after what came before)\n" << context;
        from = m->second;
    }
    for (const std::string& re : c.out_expect) {
        EXPECT_TRUE(debug_test::search(sim.child.out(), re)) << "ledsim did not print /" << re << "/\n"
                                                             << context;
    }
    EXPECT_EQ(status, c.status) << context;
    EXPECT_EQ(sim.child.err().find("unknown packet"), std::string::npos) << context;
}

// Each case begins with a pause: LLDB prints the stop it finds on connecting
// when the connection is set up, and on a loaded machine that comes after the
// output of the commands read meanwhile (and a continue read so early is
// refused with "Process must be launched").
const LldbCase kCases[] = {
    {"ConnectBreakStepDetach",
     {"--until-frames", "5"},
     {"pause", "breakpoint set -n SendControlData", "process continue", "pause", "thread step-inst", "pause",
      "register read pc", "process plugin packet monitor cycles", "process detach"},
     {R"(stop reason = signal SIGTRAP)", R"(Breakpoint 1: where = fxstrip\.elf`::SendControlData)",
      R"(stop reason = breakpoint 1\.1)", R"(SendControlData)", R"(stop reason = instruction step into)",
      R"(pc = 0x[0-9a-f]+ +fxstrip\.elf`::SendControlData)", R"(cycle [1-9]\d*, )", R"(Process 1 detached)"},
     {R"(frames: 2, control 2)", R"(fault: none)"},
     3},  // idle fxstrip sends its 2 control frames only: the 5 frames never come
    // The old and the new value of a watched write: the hit stops before it.
    {"WatchShowsOldAndNewValues",
     {"--until-ms", "60000"},
     {"pause", "breakpoint set -n SendControlData", "process continue", "pause", "breakpoint delete --force",
      "process plugin packet monitor press", "watchpoint set variable key_flag", "process continue", "pause",
      "frame variable key_flag", "process kill"},
     {R"(stop reason = breakpoint 1\.1)", R"(button pressed at cycle \d+)", R"(Watchpoint created)",
      R"(Watchpoint 1 hit:\s+old value: '\\0'\s+new value: '\\x01')", R"(PORT1_IRQHandler)",
      R"(key_flag = '\\x01')"},
     {R"(stopped by the debugger \(kill\))"},
     0},
    {"InterruptWhileRunning",
     {"--until-ms", "600000"},
     {"pause", "process continue", "pause", "process interrupt", "pause", "register read pc",
      "process plugin packet monitor cycles", "process detach"},
     {R"(Process 1 resuming)", R"(stop reason = signal SIGINT)", R"(pc = 0x)", R"(cycle [1-9]\d+, )",
      R"(Process 1 detached)"},
     {R"(fault: none)"},
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, Lldb, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
