#include "tools/ledsim/signals.h"

#include <signal.h>

#include <csignal>

#include "sim/session/session.h"

namespace ledsim {
namespace {

// The one token a signal requests: the handler can reach nothing else.
sim::core::Cancel* g_token = nullptr;
// Exit status after Ctrl-C (or SIGTERM), as shells report the signal: 128 + its number.
volatile std::sig_atomic_t g_signal = SIGINT;

extern "C" void on_stop_signal(int sig) {
    g_signal = sig;
    if (g_token != nullptr) g_token->request();
}

}  // namespace

StopSignals::StopSignals(sim::core::Cancel& token, bool interrupt_reads) {
    g_token = &token;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = interrupt_reads ? 0 : SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

StopSignals::StopSignals(sim::session::Session& session, bool interrupt_reads)
    : StopSignals(session.cancel(), interrupt_reads) {}

StopSignals::~StopSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_token = nullptr;
}

int stop_signal() { return static_cast<int>(g_signal); }

}  // namespace ledsim
