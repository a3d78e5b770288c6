#include "tools/ledsim/signals.h"

#include <signal.h>

#include <csignal>

#include "sim/capture/reader.h"
#include "sim/outputs/outputs.h"
#include "sim/serve/serve.h"

namespace ledsim {
namespace {

sim::core::Emulator* g_emulator = nullptr;
// Exit status after Ctrl-C (or SIGTERM), as shells report the signal: 128 + its number.
volatile std::sig_atomic_t g_signal = SIGINT;

extern "C" void on_stop_signal(int sig) {
    g_signal = sig;
    if (g_emulator != nullptr) g_emulator->request_stop();
    sim::outputs::interrupt_pacing();  // the live view stops waiting at once
    sim::capture::interrupt();         // a live capture ends as if its stream had
    sim::serve::interrupt();           // and so does the browser view's run
}

}  // namespace

StopSignals::StopSignals(sim::core::Emulator* emu, bool interrupt_reads) {
    g_emulator = emu;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = interrupt_reads ? 0 : SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

StopSignals::~StopSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_emulator = nullptr;
}

int stop_signal() { return static_cast<int>(g_signal); }

}  // namespace ledsim
