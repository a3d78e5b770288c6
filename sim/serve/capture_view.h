// The board in a browser while a capture decodes: the view server's page,
// fed by the decoder's frames instead of a run. Presses and pauses from the
// page are taken and answered but cannot reach a recorded board. Handed to
// the decode as its view (capture::DecodeView).
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "sim/capture/decode.h"
#include "sim/serve/hub.h"
#include "sim/serve/listen.h"
#include "sim/serve/server.h"
#include "sim/serve/view.h"

namespace sim::serve {

class CaptureView : public capture::DecodeView {
public:
    // Listens at `at` ([HOST:]PORT) at once (a live stream's header may come
    // late), warning on `err` when the host is not a loopback address and
    // printing the page's address on `out`. Throws ListenError.
    CaptureView(const std::string& at, double clock_hz, std::ostream& out, std::ostream& err);
    ~CaptureView() override;
    CaptureView(const CaptureView&) = delete;
    CaptureView& operator=(const CaptureView&) = delete;

    void start(int drivers, bool driver_scaling) override;
    void reached(uint64_t cycle, uint64_t frames, const std::string& first_fault) override;
    void stop() override;
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override;

private:
    void answer();
    void shut_down();  // stop(), also for the destructor
    void publish(uint64_t cycle, const std::string* fault);

    Listen listen_;
    double clock_hz_;
    std::string run_id_ = new_run_id();
    Hub hub_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<ViewSink> view_;
    std::thread answering_;
    uint64_t frames_ = 0;
    std::chrono::steady_clock::time_point published_{};
};

}  // namespace sim::serve
