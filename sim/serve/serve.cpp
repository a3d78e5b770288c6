// ledsim's --serve; see serve.h.
#include "sim/serve/serve.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "sim/serve/hub.h"
#include "sim/serve/server.h"

namespace sim::serve {

namespace {

// Keeps the browser view up over one run or, with a watch, over a chain of them. Run::open ties a
// session to the view that listens to its frames; serve binds the server, then loops: run_paced
// drives the current run, look puts a newly loaded image into next, and a fresh Run built from it
// takes the old one's place. The hub and server outlive the single runs, so pages stay connected
// across a replacement.
std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

Run Run::open(const session::Spec& spec, bool driver_scaling) {
    Run r;
    r.session = std::make_unique<session::Session>(spec);
    r.view = std::make_unique<ViewSink>(r.session->info().drivers, driver_scaling);
    r.session->add_sink(*r.view);
    return r;
}

Run Run::open(const session::Spec& spec, core::Image image, bool driver_scaling) {
    Run r;
    r.session = std::make_unique<session::Session>(spec, std::move(image));
    r.view = std::make_unique<ViewSink>(r.session->info().drivers, driver_scaling);
    r.session->add_sink(*r.view);
    return r;
}

core::StopReason serve(Run& run, const ServeOptions& opts, const core::Cancel& stop, std::ostream& out,
                       std::ostream& err) {
    if (!is_loopback(opts.listen.host)) {
        err << "ledsim: warning: " << opts.listen.host
            << " is not a loopback address: anyone who reaches this machine there can watch the run"
               " and press the button\n"
            << std::flush;
    }
    Hub hub;
    // Binding comes before the address is printed: with port 0 the real port is known only then.
    Server server(hub, opts.listen);
    out << "ledsim: the board is at " << server.url() << " (Ctrl-C stops)\n" << std::flush;
    server.start();

    PaceOptions pace;
    pace.clock_hz = opts.clock_hz;
    pace.speed = opts.speed;
    pace.limits = opts.limits;
    pace.stop = &stop;
    pace.run_id = new_run_id();
    pace.image = file_name(run.session->spec().image_path);

    ImageWatch* const watch = opts.spec != nullptr ? opts.watch : nullptr;
    std::optional<core::Image> next;  // a new version of the image, loaded
    auto cannot_run = [&](const std::string& why) {
        const std::string line = "the replaced image cannot be run: " + why + "; the run before goes on";
        err << "ledsim: warning: " << line << "\n" << std::flush;
        hub.set_image_error(line);
    };
    // Called by run_paced between steps and by the waiting loop below once a run has ended. A
    // failed load leaves next empty, so the current run goes on.
    auto look = [&] {
        ImageWatch::Found found = watch->poll(ImageWatch::Clock::now());
        if (found.image) {
            next = std::move(found.image);
        } else if (!found.error.empty()) {
            cannot_run(found.error);
        }
        return next.has_value();
    };
    if (watch != nullptr) pace.replace = look;

    Paced paced;
    bool over = false;  // the run has ended by itself; its end stays on the page
    for (;;) {
        if (!over) {
            paced = run_paced(*run.session, *run.view, hub, pace);
            // Carried into the next run, so a page that paused or changed the speed finds it so
            // after a replacement.
            pace.speed = paced.speed;
            pace.paused = paced.paused;
            if (watch == nullptr || paced.reason == core::StopReason::Interrupted) break;
            over = !paced.replaced;
            if (over) hub.set_running(false);
        }
        // Skipped when run_paced returned because of a replacement, since next is then already
        // filled. After a run that ended by itself, this waits for an image or the stop token.
        while (!next && !stop.requested()) {
            hub.wait_for_work(watch->next_poll());
            look();
        }
        if (!next) break;  // stopped while the ended run was shown
        // Built before the old run is touched: if opening throws, run is still whole and, unless
        // it was over, run_paced picks it up again at the cycle it had reached.
        Run fresh;
        try {
            fresh = Run::open(*opts.spec, std::move(*next), opts.driver_scaling);
        } catch (const std::exception& e) {
            // An optional that was moved from still has a value; without the reset the same image
            // would be taken for a new one on the next pass.
            next.reset();
            cannot_run(e.what());
            continue;
        }
        next.reset();
        // The run replaced is finished as any run is: outputs, summary.
        session::Outcome outcome;
        outcome.stop = run.session->spec().stop;
        outcome.reason = paced.reason;
        // A run cut short is reported as interrupted by the new image; one that was already over
        // keeps its own reason.
        if (!over) {
            outcome.reason = core::StopReason::Interrupted;
            outcome.by = "a new image (--watch)";
        }
        run.session->finish(outcome, out, err);
        // The old session is destroyed here, so its outputs must have been finished above.
        run = std::move(fresh);
        out << "ledsim: " << watch->path() << " was replaced: a new run from reset\n" << std::flush;
        pace.run_id = new_run_id();
        pace.image = file_name(run.session->spec().image_path);
        hub.set_image_error("");
        if (over) {
            over = false;
            hub.set_running(true);
        }
    }
    // Closing the hub first wakes the requests and streams waiting in it, so that stop can join
    // their threads.
    hub.close();
    server.stop();
    return paced.reason;
}

}  // namespace sim::serve
