// The browser view of a capture as it decodes; see capture_view.h.
#include "sim/serve/capture_view.h"

namespace sim::serve {

CaptureView::CaptureView(const std::string& at, double clock_hz, std::ostream& out, std::ostream& err)
    : listen_(parse_listen(at)), clock_hz_(clock_hz) {
    if (!is_loopback(listen_.host)) {
        err << "ledsim: warning: " << listen_.host
            << " is not a loopback address: anyone who reaches this machine there can watch the "
               "capture\n";
    }
    server_ = std::make_unique<Server>(hub_, listen_);
    out << "ledsim: the board is at " << server_->url() << " (Ctrl-C stops)\n" << std::flush;
    publish(0, nullptr);
    server_->start();
    answering_ = std::thread([this] { answer(); });
}

CaptureView::~CaptureView() { shut_down(); }

void CaptureView::start(int drivers, bool driver_scaling) {
    view_ = std::make_unique<ViewSink>(drivers, driver_scaling);
}

void CaptureView::latch(const model::Latch& latch, int effect) {
    if (view_) view_->latch(latch, effect);
}

void CaptureView::effect(uint64_t cycle, int effect) {
    if (view_) view_->effect(cycle, effect);
}

// Between reads: a new snapshot when a frame latched or some time has passed.
void CaptureView::reached(uint64_t cycle, uint64_t frames, const std::string& first_fault) {
    const auto now = std::chrono::steady_clock::now();
    if (frames == frames_ && now - published_ < std::chrono::milliseconds(50)) return;
    frames_ = frames;
    publish(cycle, &first_fault);
}

void CaptureView::stop() { shut_down(); }

void CaptureView::shut_down() {
    if (!server_) return;
    hub_.close();
    if (answering_.joinable()) answering_.join();
    server_->stop();
    server_.reset();
}

// The page's commands, answered at once on a thread of their own: the
// decoding thread may sit in a read of a slow stream for any time, and the
// page's requests wait only so long. The answer is the newest snapshot,
// which the decoding thread keeps current. The thread sleeps until a
// command comes or the hub closes.
void CaptureView::answer() {
    while (!hub_.closed()) {
        hub_.wait_for_work(Hub::Clock::now() + std::chrono::hours(1));
        auto commands = hub_.take_commands();
        if (!commands.empty()) hub_.applied(commands.back().first);
    }
}

void CaptureView::publish(uint64_t cycle, const std::string* fault) {
    Snapshot s;
    s.cycle = cycle;
    s.clock_hz = clock_hz_;
    s.run = run_id_;
    if (view_) view_->fill(s);
    if (fault) s.fault = *fault;
    hub_.publish(s);
    published_ = std::chrono::steady_clock::now();
}

}  // namespace sim::serve
