// The meeting point of the run and the server's threads: readers get the
// newest snapshot (older ones merge away), a command's request returns once
// the run has applied it, and closing wakes everyone who waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "sim/serve/hub.h"

namespace {

using namespace std::chrono_literals;
using sim::serve::Command;
using sim::serve::Hub;

// A bound against a hang only; every wait below ends on its condition.
constexpr auto kHangGuard = 60s;

// Waits until `n` threads wait in the hub (a hang guard bounds it).
bool until_waiting(const Hub& hub, int n) {
    const auto guard = Hub::Clock::now() + kHangGuard;
    while (hub.waiting() != n) {
        if (Hub::Clock::now() > guard) return false;
        std::this_thread::yield();
    }
    return true;
}

// Sets the cycle alone, which is enough to tell one snapshot from another in the JSON.
sim::serve::Snapshot at(uint64_t cycle) {
    sim::serve::Snapshot s;
    s.cycle = cycle;
    return s;
}

TEST(Hub, ReadersSeeOnlyTheNewestSnapshot) {
    Hub hub;
    // Version 0 means that nothing has been published yet.
    EXPECT_EQ(hub.latest().first, 0u);
    for (uint64_t c = 1; c <= 100; ++c) hub.publish(at(c * 1000));
    const auto [version, json] = hub.latest();
    EXPECT_EQ(version, 100u);
    // The comma closes the number, so a longer one starting with the same digits cannot match.
    EXPECT_NE(json.find("\"cycle\":100000,"), std::string::npos) << json;
    EXPECT_EQ(hub.wait_newer(99, Hub::Clock::now() + 1s), 100u) << "no wait for what is there";
}

TEST(Hub, ACommandReturnsOnceApplied) {
    Hub hub;
    auto request = std::async(std::launch::async, [&] { return hub.command({Command::Kind::Speed, 4}, 5s); });
    std::deque<std::pair<uint64_t, Command>> taken;
    while (taken.empty()) {
        hub.wait_for_work(Hub::Clock::now() + 10ms);
        taken = hub.take_commands();
    }
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front().second.kind, Command::Kind::Speed);
    EXPECT_EQ(taken.front().second.speed, 4);
    ASSERT_TRUE(until_waiting(hub, 1));
    EXPECT_EQ(request.wait_for(0s), std::future_status::timeout) << "not before it is applied";
    hub.applied(taken.front().first);
    EXPECT_TRUE(request.get());
}

TEST(Hub, ACommandNobodyAppliesTimesOut) {
    Hub hub;
    EXPECT_FALSE(hub.command({Command::Kind::Press, 0}, 20ms));
}

TEST(Hub, ClosingWakesWaitersAndRefusesCommands) {
    Hub hub;
    // Deadlines beyond the hang guard: a waiter that returns within it was
    // woken (and one that was not still ends, at its deadline).
    const auto never = Hub::Clock::now() + 2 * kHangGuard;
    auto reader = std::async(std::launch::async, [&] { return hub.wait_newer(0, never); });
    auto sleeper = std::async(std::launch::async, [&] { hub.sleep_until(never); });
    auto request = std::async(std::launch::async, [&] {
        return hub.command({Command::Kind::Pause, 0}, 2 * kHangGuard);
    });
    ASSERT_TRUE(until_waiting(hub, 3)) << "the three never waited";
    hub.close();
    ASSERT_EQ(reader.wait_for(kHangGuard), std::future_status::ready) << "the reader was not woken";
    ASSERT_EQ(sleeper.wait_for(kHangGuard), std::future_status::ready) << "the sleeper was not woken";
    ASSERT_EQ(request.wait_for(kHangGuard), std::future_status::ready) << "the request was not woken";
    EXPECT_EQ(reader.get(), 0u);
    sleeper.get();
    EXPECT_FALSE(request.get());
    EXPECT_EQ(hub.waiting(), 0);
    EXPECT_FALSE(hub.command({Command::Kind::Press, 0}, 1s));
}

// A refused stream must not be counted: after the third attempt the JSON still says 2, and closing
// one makes room for exactly one more.
TEST(Hub, StreamsAreCountedUpToTheLimit) {
    Hub hub;
    EXPECT_TRUE(hub.open_stream(2));
    EXPECT_TRUE(hub.open_stream(2));
    EXPECT_FALSE(hub.open_stream(2));
    EXPECT_NE(hub.latest().second.find("\"streams\":2"), std::string::npos);
    hub.close_stream();
    EXPECT_EQ(hub.streams(), 1);
    EXPECT_TRUE(hub.open_stream(2));
}

// A run that has ended (its end still shown, under --watch) takes no
// command: refused at once, those waiting woken; the next run takes them.
TEST(Hub, NoRunNoCommands) {
    Hub hub;
    auto waiting = std::async(std::launch::async, [&] {
        return hub.command({Command::Kind::Press, 0}, 10s);
    });
    while (hub.take_commands().empty()) hub.wait_for_work(Hub::Clock::now() + 10ms);  // queued, not applied
    const auto t0 = Hub::Clock::now();
    hub.set_running(false);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(hub.command({Command::Kind::Pause, 0}, 10s));
    EXPECT_LT(Hub::Clock::now() - t0, 2s);
    EXPECT_TRUE(hub.take_commands().empty());

    hub.set_running(true);
    auto next = std::async(std::launch::async, [&] { return hub.command({Command::Kind::Resume, 0}, 10s); });
    std::deque<std::pair<uint64_t, Command>> taken;
    while (taken.empty()) {
        hub.wait_for_work(Hub::Clock::now() + 10ms);
        taken = hub.take_commands();
    }
    EXPECT_EQ(taken.front().second.kind, Command::Kind::Resume);
    hub.applied(taken.front().first);
    EXPECT_TRUE(next.get());
}

// A reader that gets snapshots two ways (a command's answer, the stream)
// tells the newer by its number.
TEST(Hub, EachSnapshotCarriesItsNumber) {
    Hub hub;
    hub.publish(at(1000));
    hub.publish(at(2000));
    const auto [version, json] = hub.latest();
    EXPECT_EQ(version, 2u);
    EXPECT_NE(json.find("\"seq\":2,"), std::string::npos) << json;
    hub.publish(at(2000));  // the same cycle (paused), a newer snapshot
    EXPECT_NE(hub.latest().second.find("\"seq\":3,"), std::string::npos);
}

TEST(Hub, AnImageErrorGoesWithEverySnapshotUntilCleared) {
    Hub hub;
    hub.publish(at(1000));
    EXPECT_NE(hub.latest().second.find("\"image_error\":null"), std::string::npos);
    const uint64_t before = hub.latest().first;
    hub.set_image_error("the replaced image cannot be run: x.elf: not an ELF file");
    const auto [version, json] = hub.latest();
    EXPECT_GT(version, before) << "readers see it as news";
    EXPECT_NE(json.find("\"image_error\":\"the replaced image cannot be run: x.elf: not an ELF file\""),
              std::string::npos)
        << json;
    hub.publish(at(2000));
    EXPECT_NE(hub.latest().second.find("not an ELF file"), std::string::npos)
        << "kept with the next snapshot";
    hub.set_image_error("");
    EXPECT_NE(hub.latest().second.find("\"image_error\":null"), std::string::npos);
}

}  // namespace
