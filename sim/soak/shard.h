// A soak spread over machines: the seeds S..S+J-1 split into N shards, each
// shard's results written as a JSON report, and the reports merged into the
// verdict one run over all the seeds would have given.
//
// The shard rule: seed S + i (i from 0 to J - 1) belongs to shard K of N
// (K from 1) when i % N == K - 1. The shards' sizes then differ by at most
// one, and each shard's share follows from K, N, S and J alone.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/timing.h"
#include "sim/soak/run.h"

namespace sim::soak {

struct Shard {
    unsigned index = 1;  // K, from 1
    unsigned count = 1;  // N
};

// "K/N" with 1 <= K <= N; throws std::invalid_argument naming the text and
// what is wrong with it.
Shard parse_shard(const std::string& text);

// Shard `s`'s seeds of first..first+jobs-1, in increasing order.
std::vector<uint64_t> shard_seeds(uint64_t first, unsigned jobs, Shard s);

// What makes two soaks the same soak; every field but the image's path and
// the shard's index must agree for reports to merge.
struct RunParams {
    std::string image_path;  // as given (may differ from machine to machine)
    uint64_t image_bytes = 0;
    std::string image_digest;  // FNV-1a 64 of the file's bytes, "0x" and 16 hex digits
    std::string duration;      // as given, "20s"
    uint64_t cycles = 0;       // the duration in cycles at clock_hz
    uint64_t presses = 0;
    sim::core::TimingOptions timing{};
    uint64_t power_up = 0;
    double clock_hz = 3e6;
    uint64_t seed = 1;  // the first seed of the whole set
    unsigned jobs = 1;  // seeds in the whole set
    Shard shard;
};

// The image's size and digest, read from its file.
void identify_image(RunParams& p);

struct ErrorRecord {
    uint64_t cycle = 0;
    std::string kind;
    std::string what;
};

// One seed's result as a report keeps it.
struct SeedRecord {
    uint64_t seed = 0;
    uint64_t cycles = 0;
    uint64_t presses = 0;          // delivered
    uint64_t presses_counted = 0;  // interrupts the checker counted
    uint64_t frames_checked = 0;
    uint64_t errors = 0;
    std::vector<ErrorRecord> first_errors;  // at most kFirstErrors
    uint64_t faults = 0;
    std::string core_fault;  // empty: none
    uint32_t stack_peak = 0;
    bool interrupted = false;
    bool passed = false;
    double wall_seconds = 0;

    static constexpr size_t kFirstErrors = 5;
};

SeedRecord record_of(uint64_t seed, const SoakResult& r);

struct ShardReport {
    RunParams params;
    std::vector<SeedRecord> seeds;  // in increasing order
    double wall_seconds = 0;        // of the whole shard
};

// The report as JSON text (one object, ending in a newline), and back. Both
// throw std::runtime_error: writing on a file that cannot be written,
// reading on anything that is not such a report ("FILE: ..." in the message).
std::string to_json(const ShardReport& r);
void write_report(const std::string& path, const ShardReport& r);
ShardReport read_report(const std::string& path);
// Whether write_report could write `path` (its directory takes a new file).
bool can_write(const std::string& path);

// Reports that cannot be merged: parameters that differ, seeds in two
// reports, a report whose seeds are not its shard's share.
struct MergeRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Merged {
    ShardReport all;                // shard 1 of 1 when nothing is missing
    unsigned shards = 1;            // the count the reports were run with
    std::vector<unsigned> missing;  // shard indices no report gave
    std::vector<uint64_t> missing_seeds;
};

// Merges reports read from `paths` (the same order); throws MergeRefused,
// or std::runtime_error for a file that is not a report.
Merged merge_reports(const std::vector<std::string>& paths);

}  // namespace sim::soak
