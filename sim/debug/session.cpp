// ledsim's debugging options (see session.h).
#include "sim/debug/session.h"

#include <filesystem>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "sim/debug/stub.h"
#include "sim/outputs/atomic_file.h"
#include "sim/outputs/error.h"

namespace sim::debug {

// Without a coverage path the constructor returns early and leaves `coverage_` and `tracefile_`
// null; the two are otherwise set together, so `attach` and `finish` test `coverage_` alone.
DebugSession::DebugSession(const Options& opts, const std::string& image_path, const core::Image& image,
                           double clock_hz)
    : opts_(opts), clock_hz_(clock_hz) {
    // A test name is letters, digits and underscores.
    for (const char c : std::filesystem::path(image_path).stem().string()) {
        // The cast matters because `isalnum` is undefined for a negative `char`, as a UTF-8 byte
        // can be. "blink-2.elf" gives "blink_2".
        test_name_.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    }
    if (opts_.coverage.empty()) return;
    coverage_ = std::make_unique<Coverage>(image_path, image);
    // Made now, so that a path that cannot take it is refused before the run;
    // it appears only once complete (a run that fails to finish leaves none).
    try {
        tracefile_ = std::make_unique<outputs::AtomicFile>(opts_.coverage);
    } catch (const outputs::OutputError&) {
        throw std::runtime_error(opts_.coverage + ": cannot write the coverage tracefile");
    }
}

DebugSession::~DebugSession() = default;

// The emulator gets a plain pointer and the session keeps ownership, so the session must live as
// long as the core may still report to it.
void DebugSession::attach(core::Emulator& emu) {
    if (coverage_) emu.observe(coverage_.get());
}

// Returns whether the run should go on: true with no port given, after a detach or after a lost
// connection, and false only after a kill.
bool DebugSession::debug(core::Emulator& emu, std::ostream& log, const StopBound& bound) {
    if (!opts_.gdb_port) return true;
    GdbStub stub(emu, clock_hz_, log);
    const bool loopback = opts_.gdb_host.rfind("127.", 0) == 0 || opts_.gdb_host == "localhost";
    if (!loopback) {
        log << "ledsim: warning: " << opts_.gdb_host
            << " is not a loopback address: anyone who reaches this machine there can debug the core,"
               " read and write its memory\n";
    }
    const uint16_t port = stub.listen(static_cast<uint16_t>(*opts_.gdb_port), opts_.gdb_host);
    // `endl` flushes, so the port is visible before `serve` takes over.
    log << "gdb: listening on " << opts_.gdb_host << ":" << port << std::endl;
    return stub.serve(bound) != SessionEnd::Killed;
}

// The report is built in memory and committed only after a full write; a short write throws into
// the same handler as a failed commit.
void DebugSession::finish(std::ostream& out) {
    if (!coverage_) return;
    std::ostringstream text;
    coverage_->write_lcov(text, test_name_);
    const std::string t = text.str();
    try {
        if (std::fwrite(t.data(), 1, t.size(), tracefile_->get()) != t.size())
            throw outputs::OutputError("short write");
        tracefile_->commit();
    } catch (const outputs::OutputError&) {
        throw std::runtime_error(opts_.coverage + ": cannot write the coverage tracefile");
    }
    size_t lines = 0, lines_hit = 0, fns = 0, fns_hit = 0, br = 0, br_hit = 0;
    const auto files = coverage_->files();
    for (const FileCoverage& fc : files) {
        for (const LineCount& l : fc.lines) {
            ++lines;
            if (l.count != 0) ++lines_hit;
        }
        for (const FunctionCount& f : fc.functions) {
            ++fns;
            if (f.entries != 0) ++fns_hit;
        }
        for (const BranchCount& b : fc.branches) {
            // Each branch counts as two outcomes: taken 5 times and never not taken adds 2 to `br`
            // but 1 to `br_hit`.
            br += 2;
            br_hit += (b.taken != 0 ? 1 : 0) + (b.not_taken != 0 ? 1 : 0);
        }
    }
    out << "coverage: " << opts_.coverage << " (" << files.size() << " source files; lines " << lines_hit
        << " of " << lines << ", functions " << fns_hit << " of " << fns << ", branches " << br_hit << " of "
        << br << ")\n";
}

}  // namespace sim::debug
