// The stub with the real debugger: each case starts ledsim --gdb 0, runs a
// gdb-multiarch script in batch mode against the image and checks what gdb
// printed (in order), what ledsim printed after the session, and its exit
// status. Source paths are matched by file name only.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using debug_test::Child;
using debug_test::Ledsim;

std::string image_path(const std::string& name) {
    if (name.starts_with("fixture:")) return std::string(SIM_FIXTURE_DIR) + "/" + name.substr(8) + ".elf";
    return std::string(SIM_FIRMWARE_DIR) + "/" + name + ".elf";
}

// The line of LED.cpp where breath_step sends its frame (found in the source,
// so that the case does not depend on the line numbers).
int send_line_in_breath_step() {
    std::ifstream in(std::string(SIM_SOURCE_DIR) + "/fxstrip/LED.cpp");
    std::string line;
    bool inside = false;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.find("void breath_step(") != std::string::npos) inside = true;
        if (inside && line.find("SendGSData(GSdata);") != std::string::npos) return n;
    }
    return 0;
}

struct GdbCase {
    const char* name;
    const char* image;
    std::vector<std::string> ledsim_args;
    std::string script;
    std::vector<std::string> gdb_expect;   // regexes, in this order
    std::vector<std::string> out_expect;   // regexes in ledsim's standard output
    int status;                            // ledsim's exit status
    const char* interrupt_when = nullptr;  // gdb gets a SIGINT (Ctrl-C) once it has printed this
    int absent_after = -1;                 // between this expectation and the next one,
    std::string absent = {};               // gdb must not print this
};
void PrintTo(const GdbCase& c, std::ostream* os) { *os << c.name; }

struct Session {
    std::string gdb, out, err;
    int status = -1, gdb_status = -1;
};

Session run_session(const GdbCase& c) {
    Session s;
    Ledsim sim(image_path(c.image), c.ledsim_args, c.name);
    if (sim.port.empty()) {
        s.err = sim.child.err();
        return s;
    }
    std::string script = c.script;
    for (size_t at; (at = script.find("%SEND_LINE%")) != std::string::npos;) {
        script.replace(at, 11, std::to_string(send_line_in_breath_step()));
    }
    const auto path = sim.child.dir() / "session.gdb";
    std::ofstream(path) << script;
    Child gdb({"gdb-multiarch", "-q", "-batch", "-nx", "-ex", "set pagination off", "-ex", "set confirm off",
               "-ex", "target remote 127.0.0.1:" + sim.port, "-x", path.string(), image_path(c.image)},
              std::string(c.name) + "-gdb", true);
    if (c.interrupt_when != nullptr) {
        // Ctrl-C once gdb says so (its own resume event in the case's
        // script), not after a while.
        if (gdb.wait_for_output(c.interrupt_when)) kill(gdb.pid(), SIGINT);
    }
    s.gdb_status = gdb.wait(90);
    s.gdb = gdb.out();
    s.status = sim.child.wait(120);
    s.out = sim.child.out();
    s.err = sim.child.err();
    return s;
}

class Gdb : public ::testing::TestWithParam<GdbCase> {};

TEST_P(Gdb, SessionPrintsWhatTheFirmwareDoes) {
    const GdbCase& c = GetParam();
    const Session s = run_session(c);
    ASSERT_FALSE(s.gdb.empty()) << "ledsim did not announce its port:\n" << s.err;
    const std::string context =
        "--- gdb:\n" + s.gdb + "--- ledsim stdout:\n" + s.out + "--- ledsim stderr:\n" + s.err;
    size_t from = 0;
    for (size_t i = 0; i < c.gdb_expect.size(); ++i) {
        const std::string& re = c.gdb_expect[i];
        const auto m = debug_test::search(s.gdb, re, from);
        ASSERT_TRUE(m) << "gdb did not print /" << re << "/ (after what came before)\n" << context;
        if (!c.absent.empty() && static_cast<int>(i) == c.absent_after + 1) {
            const std::string between = s.gdb.substr(from, m->first - from);
            EXPECT_FALSE(debug_test::search(between, c.absent))
                << "gdb printed /" << c.absent << "/ before /" << re << "/\n"
                << context;
        }
        from = m->second;
    }
    for (const std::string& re : c.out_expect) {
        EXPECT_TRUE(debug_test::search(s.out, re)) << "ledsim did not print /" << re << "/\n" << context;
    }
    EXPECT_EQ(s.status, c.status) << context;
    EXPECT_EQ(s.err.find("unknown packet"), std::string::npos) << context;
}

// Cases that continue for longer than a millisecond of emulated time run to
// a stop option beyond the session (a continue stops at it, see StopOption).
// After a press the red breathing starts: break in the set-up first, so that
// the press comes after the interrupt set-up (an earlier one is cleared by it).
const char* kPressAfterSetUp =
    "break SendControlData\n"
    "continue\n"
    "delete\n"
    "monitor press\n";

const GdbCase kCases[] = {
    {"ResetState",
     "fxstrip",
     {"--until-ms", "1"},
     "print $pc == Reset_Handler\n"
     "info registers sp\n"
     "info registers msp psp primask basepri faultmask control\n"
     "info registers fpscr\n"
     "print $s0\n"
     "info mem\n"
     "x/2xw 0\n"
     "print *(unsigned*)4 == ((unsigned)Reset_Handler | 1)\n"
     "monitor cycles\n",
     {R"(Reset_Handler \(\) at .*startup\.cpp:\d+)", R"(= true)", R"(sp\s+0x20010000)", R"(msp\s+0x20010000)",
      R"(psp\s+0x0)", R"(primask\s+0x0)", R"(basepri\s+0x0)", R"(faultmask\s+0x0)", R"(control\s+0x0)",
      R"(fpscr\s+0x0)", R"(= 0\n)", R"(0x00000000 0x00040000 flash blocksize 0x1000)",
      R"(0x20000000 0x20010000 rw)", R"(0x40004000 0x40005000 rw)",
      R"(0x0 <interruptVectors>:\s+0x20010000\s+0x)", R"(= true)", R"(cycle 0, 0\.000 ms at 3 MHz)"},
     {R"(fault: none)"},
     0},
    {"ReadAndWrite",
     "fxstrip",
     {"--until-ms", "1"},
     "set var key_flag = 5\n"
     "print key_flag\n"
     "set $r0 = 0x1234\n"
     "print/x $r0\n"
     "set $s1 = 1.5\n"
     "print $s1\n"
     "print/x *(unsigned short*)0x40004C22\n"
     "set var key_flag = 0\n",
     {R"(= 5 '\\005')", R"(= 0x1234)", R"(= 1\.5)", R"(= 0x0)"},
     {R"(fault: none)"},
     0},
    {"StepiCountsCycles",
     "fxstrip",
     {"--until-ms", "1", "--timing", "one"},
     "stepi\n"
     "stepi\n"
     "stepi\n"
     "monitor cycles\n"
     "print $pc > Reset_Handler\n",
     {R"(cycle 3, 0\.001 ms)", R"(= true)"},
     {},
     0},
    // Under the core's timings (the default): PUSH {r3, lr} 1 + 2, BL 1 + 1
    // (the refill), then SystemInit's MOV.W 1.
    {"StepiCountsTheCoresCycles",
     "fxstrip",
     {"--until-ms", "1"},
     "stepi\n"
     "stepi\n"
     "stepi\n"
     "monitor cycles\n",
     {R"(cycle 6, 0\.002 ms)"},
     {},
     0},
    {"BreakpointsAndPress",
     "fxstrip",
     {"--until-ms", "60000"},
     std::string(kPressAfterSetUp) + "hbreak SendGSData\n"
                                     "info breakpoints\n"
                                     "continue\n"
                                     "print GSdata[0]@3\n"
                                     "monitor frames\n"
                                     "delete\n"
                                     "break SendGSData\n"
                                     "continue\n"
                                     "monitor frames\n",
     {R"(Breakpoint 1, SendControlData \(LSDVLT=1)", R"(button pressed at cycle \d+)",
      R"(hw breakpoint\s+keep y\s+0x[0-9a-f]+ in SendGSData)",
      R"(Breakpoint 2, SendGSData \(temp=0x[0-9a-f]+ <GSdata>\))", R"(= \{0, 0, 0\})", R"(latches: 2\n)",
      R"(SendGSData \(temp=)", R"(latches: 3\n)"},
     {R"(button interrupts: 1)"},
     0},
    {"WatchKeyFlag",
     "fxstrip",
     {"--until-ms", "2"},  // the start-up copy loops now take the manual's 8 and 6 cycles a word
     std::string(kPressAfterSetUp) + "watch key_flag\n"
                                     "continue\n"
                                     "print key_flag\n"
                                     "bt\n",
     {R"(Hardware watchpoint 2: key_flag)", R"(Old value = 0 '\\000')", R"(New value = 1 '\\001')",
      R"(PORT1_IRQHandler \(\) at .*main\.cpp:\d+)", R"(= 1 '\\001')", R"(#0  PORT1_IRQHandler)",
      R"(<signal handler called>)"},
     {},
     0},
    {"StepThroughLedSet",
     "fxstrip",
     {"--until-ms", "60000"},
     std::string(kPressAfterSetUp) + "break LED_Set\n"
                                     "continue\n"
                                     "step\n"
                                     "step\n",
     {R"(Breakpoint 2(\.\d+)?, LED_Set \(.*\) at .*LED\.cpp:5[234]\n)",
      R"(breath_step \(.*\) at .*LED\.cpp:\d+\n\d+\t)", R"(LED_Set \(.*\) at .*LED\.cpp:5[234]\n)"},
     {},
     0},
    // `next` runs a call to its end without stopping in it: from main, after
    // the first control frame, over the second.
    {"NextStepsOverCalls",
     "fxstrip",
     {"--until-ms", "60000"},
     "break SendControlData\n"
     "continue\n"
     "delete\n"
     "finish\n"
     "monitor frames\n"
     "next\n"
     "next\n"
     "next\n"
     "monitor frames\n",
     {R"(Breakpoint 1, SendControlData)", R"(main \(\) at .*main\.cpp:\d+)", R"(latches: 1\n)",
      R"(latches: 2\n)"},
     {},
     0,
     nullptr,
     2,
     R"(Varnel\.cpp)"},
    {"WatchPortOutputInPinOperation",
     "quadchain",
     {"--until-ms", "1"},
     "watch *(unsigned char*)0x40004C22\n"
     "continue\n"
     "bt 8\n",
     {R"(Hardware watchpoint 1: \*\(unsigned char\*\)0x40004C22)", R"(Old value = 0 '\\000')",
      R"(New value = 32 ' ')", R"(in GPIO_setOutputHighOnPin \(selectedPort=3, .*\) at .*gpio\.cpp:\d+)",
      R"(#0  .*GPIO_setOutputHighOnPin)", R"(#[1-7] .*SendControlData)"},
     {},
     0},
    {"ReadWatchOnPeripheral",
     "fxstrip",
     {"--until-ms", "2"},  // the start-up copy loops now take the manual's 8 and 6 cycles a word
     "rwatch *(unsigned char*)0x40004C22\n"
     "continue\n"
     "bt 2\n",
     {R"(Hardware read watchpoint 1: \*\(unsigned char\*\)0x40004C22)", R"(Value = 0 '\\000')",
      R"(#1  .*GPIO_setOutputLowOnPin \(selectedPort=3, selectedPins=224\) at .*gpio\.cpp:\d+)"},
     {},
     0},
    // The set-up's two control frames first, then the idle loop: the
    // Ctrl-C comes once gdb has resumed the core for the last time (gdb's
    // resume event prints the line the test waits for).
    {"CtrlCWhileIdle",
     "fxstrip",
     {"--until-ms", "60000"},
     "break SendControlData\n"
     "continue\n"
     "continue\n"
     "delete\n"
     "finish\n"
     "python gdb.events.cont.connect(lambda event: print('core resumed', flush=True))\n"
     "continue\n"
     "print key_flag\n"
     "monitor cycles\n"
     "bt 1\n",
     {R"(Breakpoint 1, SendControlData)", R"(Breakpoint 1, SendControlData)",
      R"(in main \(\) at .*main\.cpp)", R"(core resumed)", R"(Program received signal SIGINT, Interrupt\.)",
      R"(= 0 '\\000')", R"(cycle [1-9]\d+, )", R"(#0  .*main \(\) at .*main\.cpp:\d+)"},
     {R"(frames: 2, control 2\n)"},
     0,
     "core resumed"},
    {"MemoryFaultIsSigsegv",
     "fixture:fault_2",
     {"--until-ms", "1"},
     "continue\n"
     "x/i $pc\n"
     "monitor fault\n",
     {R"(Program received signal SIGSEGV, Segmentation fault\.)", R"(ldr\s+r1, \[r0)",
      R"(fault: access to unmapped memory at pc 0x[0-9a-f]+, cycle \d+, address 0x30000000)"},
     {R"(fault: access to unmapped memory)"},
     1},
    {"UndefinedInstructionIsSigill",
     "fixture:fault_8",
     {"--until-ms", "1"},
     "continue\n"
     "x/i $pc\n"
     "monitor fault\n",
     {R"(Program received signal SIGILL, Illegal instruction\.)", R"(udf)", R"(fault: processor exception)"},
     {R"(fault: processor exception)"},
     1},
    {"DefaultHandlerIsSigill",
     "fixture:fault_1",
     {"--until-ms", "1"},
     "continue\n"
     "monitor fault\n"
     "monitor reset\n"
     "maintenance flush register-cache\n"
     "print $pc == Reset_Handler\n"
     "monitor fault\n"
     "kill\n",
     {R"(Program received signal SIGILL)", R"(Default_Handler)", R"(fault: Default_Handler reached)",
      R"(core reset: pc 0x[0-9a-f]+, sp 0x20010000)", R"(= (1|true)\n)", R"(fault: none)"},
     {R"(stopped by the debugger \(kill\))"},
     0},
    {"DetachThenSummary",
     "fxstrip",
     {"--until-frames", "5"},
     std::string(kPressAfterSetUp) + "break SendGSData\n"
                                     "continue\n"
                                     "detach\n",
     {R"(SendGSData)", R"(\[Inferior 1 \(Remote target\) detached\])"},
     {R"(run: \d+ cycles \([0-9.]+ ms\), stopped after 5 frames)", R"(frames: 5, control 2, grayscale 3)",
      R"(button interrupts: 1)", R"(fault: none)"},
     0},
    // Every access of key_flag in the button handler: its read, its write,
    // and the read-back right after the write (the instruction gdb resumes at).
    {"AccessWatchSeesEveryAccess",
     "fxstrip",
     {"--until-ms", "60000"},
     std::string(kPressAfterSetUp) + "awatch key_flag\n"
                                     "continue\n"
                                     "continue\n"
                                     "continue\n"
                                     "monitor cycles\n",
     {R"(Hardware access \(read/write\) watchpoint 2: key_flag)", R"(Value = 0 '\\000')",
      R"(Old value = 0 '\\000'\nNew value = 1 '\\001')", R"(Value = 1 '\\001')",
      R"(PORT1_IRQHandler \(\) at .*main\.cpp:\d+)", R"(cycle \d+, )"},
     {},
     0},
    // gdb's jump onto a breakpoint stops there before anything runs.
    {"JumpOntoABreakpoint",
     "fxstrip",
     {"--until-ms", "1"},
     "break SendControlData\n"
     "jump SendControlData\n"
     "monitor cycles\n"
     "kill\n",
     {R"(Breakpoint 1, SendControlData)", R"(cycle 0, 0\.000 ms)"},
     {R"(stopped by the debugger \(kill\))"},
     0},
    // gdb resumes with its breakpoints inserted when given an address: a
    // jump onto the breakpoint where the core stands stops there at once.
    {"JumpOntoTheBreakpointAtThePc",
     "fxstrip",
     {"--until-ms", "2"},
     "break SendControlData\n"
     "continue\n"
     "set $before = *(unsigned*)0xE0001004\n"
     "print $before != 0\n"
     "jump *$pc\n"
     "print *(unsigned*)0xE0001004 - $before\n"
     "print $pc == SendControlData\n"
     "kill\n",
     // the cycle counter (running since the set-up's first delay) the same
     // before and after the jump: nothing ran
     {R"(Breakpoint 1, SendControlData)", R"(= true)", R"(Breakpoint 1, SendControlData)", R"(= 0\n)",
      R"(= true)"},
     {R"(stopped by the debugger \(kill\))"},
     0,
     nullptr,
     1,
     "stopped by"},
    // The re-run idiom: a breakpoint on the reset handler, a reset, continue.
    {"ResetThenContinueStopsInTheResetHandler",
     "fxstrip",
     {"--until-ms", "60000"},
     "break SendControlData\n"
     "continue\n"
     "break Reset_Handler\n"
     "monitor reset\n"
     "maintenance flush register-cache\n"
     "continue\n"
     "print $pc == Reset_Handler\n",
     {R"(Breakpoint 1, SendControlData)", R"(core reset: pc 0x)", R"(Breakpoint 2, Reset_Handler)",
      R"(= true)"},
     {},
     0},
    // The run's stop option reached while attached: a stop with its reason.
    {"StopOptionStopsAContinue",
     "fxstrip",
     {"--until-cycle", "5000"},
     "continue\n"
     "monitor cycles\n"
     "continue\n"
     "monitor cycles\n",
     {R"(stopped by cycle limit \(--until-cycle 5000\) at cycle 50\d\d)", R"(SIGTRAP)", R"(cycle 50\d\d, )",
      R"(stopped by cycle limit)", R"(cycle 50\d\d, )"},
     {R"(run: 50\d\d cycles)"},
     0},
    {"MonitorHelp",
     "fxstrip",
     {"--until-ms", "1"},
     "monitor help\n"
     "monitor nothing\n",
     {R"(  press )", R"(  cycles )", R"(  frames )", R"(  fault )", R"(  reset )", R"(  help )",
      R"(unknown monitor command 'nothing')"},
     {},
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, Gdb, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
