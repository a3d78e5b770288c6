// The stub against a raw client that misbehaves: bad checksums, unknown and
// oversized packets, a second client while one is attached, a client that
// goes away mid-run. ledsim must not crash; each gets a line of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "harness.h"

namespace {

using debug_test::Ledsim;

std::string fxstrip() { return std::string(SIM_FIRMWARE_DIR) + "/fxstrip.elf"; }

class Client {
public:
    explicit Client(const std::string& port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(const std::string& bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // What arrives within `ms` milliseconds of quiet, until `until` has come.
    std::string receive(const std::string& until, int ms = 5000) const {
        std::string got;
        pollfd p{fd_, POLLIN, 0};
        while (got.find(until) == std::string::npos && ::poll(&p, 1, ms) > 0) {
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // True when the peer has closed the connection (within `ms`).
    bool closed_by_peer(int ms = 5000) const {
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, ms) > 0) {
            char buf[256];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Checksums by hand: "?" = 0x3f, "g" = 0x67, "qFooBar" = 0x2aa -> aa, "E01" = 0xa6.

TEST(Stub, BadChecksumIsNakedAndTheResendAnswered) {
    Ledsim sim(fxstrip(), {"--until-ms", "1"}, "badsum");
    ASSERT_FALSE(sim.port.empty()) << sim.child.err();
    Client c(sim.port);
    ASSERT_TRUE(c.connected());
    c.send("$?#00");
    EXPECT_EQ(c.receive("-"), "-");
    c.send("$?#3f");
    EXPECT_EQ(c.receive("#"), "+$T05#b9");
    // A NAK of the reply brings the same reply again.
    c.send("-");
    EXPECT_EQ(c.receive("#"), "$T05#b9");
    c.send("+$D#44");
    EXPECT_EQ(c.receive("#"), "+$OK#9a");
    EXPECT_EQ(sim.child.wait(), 0);
    EXPECT_NE(sim.child.err().find("gdb: bad checksum on a packet; asked for it again (NAK)\n"),
              std::string::npos)
        << sim.child.err();
}

TEST(Stub, UnknownPacketGetsTheEmptyReply) {
    Ledsim sim(fxstrip(), {"--until-ms", "1"}, "unknown");
    ASSERT_FALSE(sim.port.empty()) << sim.child.err();
    Client c(sim.port);
    c.send("$qFooBar#aa");
    EXPECT_EQ(c.receive("#00"), "+$#00");
    c.send("+$D#44");
    EXPECT_EQ(c.receive("#"), "+$OK#9a");
    EXPECT_EQ(sim.child.wait(), 0);
    EXPECT_NE(sim.child.err().find("gdb: unknown packet 'qFooBar' (empty reply)\n"), std::string::npos)
        << sim.child.err();
}

TEST(Stub, OversizedPacketIsDroppedWithAnError) {
    Ledsim sim(fxstrip(), {"--until-ms", "1"}, "oversized");
    ASSERT_FALSE(sim.port.empty()) << sim.child.err();
    Client c(sim.port);
    c.send("$M20000000,4000:" + std::string(40000, '0') + "#00");
    EXPECT_EQ(c.receive("#a6"), "+$E01#a6");
    // The stub still answers.
    c.send("$?#3f");
    EXPECT_EQ(c.receive("#"), "+$T05#b9");
    c.send("+$D#44");
    c.receive("#");
    EXPECT_EQ(sim.child.wait(), 0);
    EXPECT_NE(sim.child.err().find("gdb: dropped a packet longer than 16384 bytes\n"), std::string::npos)
        << sim.child.err();
}

TEST(Stub, SecondClientIsRefusedWhileOneIsAttached) {
    Ledsim sim(fxstrip(), {"--until-ms", "60000"}, "second");
    ASSERT_FALSE(sim.port.empty()) << sim.child.err();
    Client first(sim.port);
    first.send("$?#3f");
    ASSERT_EQ(first.receive("#"), "+$T05#b9");
    {
        Client second(sim.port);
        EXPECT_TRUE(second.closed_by_peer());
    }
    // And refused while the core runs, too.
    first.send("$c#63");
    {
        Client third(sim.port);
        EXPECT_TRUE(third.closed_by_peer());
    }
    first.send("\x03");
    EXPECT_EQ(first.receive("#"), "+$T02#b6");
    first.send("+$D#44");
    first.receive("#");
    EXPECT_EQ(sim.child.wait(), 0);
    const std::string err = sim.child.err();
    size_t refused = 0;
    for (size_t at = 0;
         (at = err.find("gdb: refused a second debugger from 127.0.0.1:", at)) != std::string::npos; ++at) {
        ++refused;
    }
    EXPECT_EQ(refused, 2u) << err;
}

TEST(Stub, ClientGoneMidRunAndTheRunGoesOn) {
    Ledsim sim(fxstrip(), {"--until-frames", "4", "--press", "10ms"}, "gone");
    ASSERT_FALSE(sim.port.empty()) << sim.child.err();
    {
        Client c(sim.port);
        c.send("$c#63");
        EXPECT_EQ(c.receive("+"), "+");
    }
    EXPECT_EQ(sim.child.wait(), 0) << sim.child.err();
    EXPECT_NE(sim.child.err().find("gdb: the debugger went away; the run goes on as after a detach\n"),
              std::string::npos)
        << sim.child.err();
    EXPECT_NE(sim.child.out().find("stopped after 4 frames"), std::string::npos) << sim.child.out();
    // The core ran on while the client was going: at least the four frames.
    EXPECT_TRUE(debug_test::search(sim.child.out(), R"(frames: ([4-9]|[1-9][0-9]+), control 2, grayscale)"))
        << sim.child.out();
}

TEST(Stub, PortInUseIsOneErrorLine) {
    Ledsim first(fxstrip(), {"--until-ms", "1"}, "inuse1");
    ASSERT_FALSE(first.port.empty());
    debug_test::Child second({SIM_LEDSIM, fxstrip(), "--gdb", first.port}, "inuse2");
    EXPECT_EQ(second.wait(), 2);
    EXPECT_NE(second.err().find("ledsim: error: gdb: cannot listen on 127.0.0.1:" + first.port),
              std::string::npos)
        << second.err();
    Client c(first.port);
    c.send("$D#44");
    c.receive("#");
    EXPECT_EQ(first.child.wait(), 0);
}

TEST(Stub, NoAckModeSendsNothingForABadChecksum) {
    Ledsim sim(fxstrip(), {"--until-ms", "1"}, "noack");
    ASSERT_FALSE(sim.port.empty()) << sim.child.err();
    Client c(sim.port);
    // "QStartNoAckMode" sums to 0xb0; its own ack still comes, as the protocol has it.
    c.send("$QStartNoAckMode#b0");
    EXPECT_EQ(c.receive("#"), "+$OK#9a");
    c.send("+$?#00");
    // Nothing at all comes back for the bad packet: no NAK, no reply.
    EXPECT_EQ(c.receive("#", 500), "");
    c.send("$?#3f");
    EXPECT_EQ(c.receive("#"), "$T05#b9");
    c.send("$D#44");
    EXPECT_EQ(c.receive("#"), "$OK#9a");
    EXPECT_EQ(sim.child.wait(), 0);
    EXPECT_NE(sim.child.err().find("gdb: bad checksum on a packet; dropped (no-ack mode)\n"),
              std::string::npos)
        << sim.child.err();
}

}  // namespace
