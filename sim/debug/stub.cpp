// The GDB remote stub's transport (see stub.h): the listener, the session
// loop over the connection, the reader that watches it while the core runs.
#include "sim/debug/stub.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/debug/rsp.h"

namespace sim::debug {

namespace {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Leaves the source at -1, so a descriptor is owned by one object and closed once.
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // May be repeated: after the first close the value is -1 and nothing more is closed.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string peer_name(const sockaddr_in& a) {
    std::array<char, INET_ADDRSTRLEN> ip{};
    inet_ntop(AF_INET, &a.sin_addr, ip.data(), ip.size());
    return std::string(ip.data()) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

struct GdbStub::Impl {
    Impl(core::Emulator& e, double hz, std::ostream& l) : emu(e), clock_hz(hz), log(l) {}

    // --- the listener ---------------------------------------------------------

    uint16_t listen(uint16_t port, const std::string& host) {
        // A dotted address is used as written. Other text goes to the resolver, and the first IPv4
        // address it returns is the one bound.
        in_addr where{};
        if (::inet_pton(AF_INET, host.c_str(), &where) != 1) {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
                throw StubError("gdb: cannot listen on " + host + ": no IPv4 address of that name");
            where = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
            ::freeaddrinfo(found);
        }
        listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener.valid())
            throw StubError(std::string("gdb: cannot open a socket: ") + std::strerror(errno));
        // Lets a restarted run bind the same port while old connections on it still sit in
        // TIME_WAIT.
        const int one = 1;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr = where;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            throw StubError("gdb: cannot listen on " + host + ":" + std::to_string(port) + ": " +
                            std::strerror(errno));
        }
        // The backlog lets a further connection complete while a session is on, so that refuse()
        // can pick it up and answer it.
        if (::listen(listener.get(), 2) != 0) {
            throw StubError(std::string("gdb: cannot listen: ") + std::strerror(errno));
        }
        // With port 0 the kernel chooses the port at bind; reading the address back puts the real
        // number in a.sin_port for the return value.
        socklen_t len = sizeof a;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
        // run_watching() writes to this to get its reader out of a poll that has no timeout.
        wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        return ntohs(a.sin_port);
    }

    // Accepts a connection that waits on the listener and closes it again:
    // one debugger at a time.
    void refuse() {
        // Called when poll reports the listener readable: by receive() while the core is halted,
        // by the reader thread while it runs. The attached client is not touched.
        sockaddr_in a{};
        socklen_t len = sizeof a;
        Fd other(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC));
        if (!other.valid()) return;
        note("refused a second debugger from " + peer_name(a) + " (one is attached)");
        // The newcomer gets one framed error reply, then its connection closes as `other` goes out
        // of scope.
        const std::string refusal = frame_packet("E01");
        (void)::send(other.get(), refusal.data(), refusal.size(), MSG_NOSIGNAL);
    }

    // The reader thread writes here too when it refuses a connection during a run, so the lock
    // keeps each line whole.
    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        log << "gdb: " << line << std::endl;
    }

    // --- the connection -------------------------------------------------------

    bool send_raw(std::string_view bytes) {
        // send may take only part of the bytes, so the loop drops what went out and sends the
        // rest. MSG_NOSIGNAL makes a closed connection an error return here instead of a SIGPIPE
        // that would end the process.
        while (!bytes.empty()) {
            const ssize_t n = ::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                gone = true;
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // One packet, kept for a resend on a NAK.
    void reply(const std::string& payload) {
        // Only packets sent through here can be repeated on a NAK; those passed straight to
        // send_raw() are not kept.
        last_reply = frame_packet(payload);
        send_raw(last_reply);
    }

    // Reads what the debugger sent into the decoder; false when it is gone.
    bool receive(int timeout_ms) {
        // True means the connection still stands, not that an event was decoded: a timeout, a
        // signal or a refused newcomer also returns true with `events` unchanged.
        std::array<pollfd, 2> fds{{{client.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}}};
        const int r = ::poll(fds.data(), fds.size(), timeout_ms);
        if (r < 0) return errno == EINTR;
        if ((fds[1].revents & POLLIN) != 0) refuse();
        // A hangup or socket error goes on to recv as well, which then reports the end and sets
        // `gone`.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
        std::array<char, 4096> buf{};
        const ssize_t n = ::recv(client.get(), buf.data(), buf.size(), 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) return true;
            gone = true;
            return false;
        }
        // TCP keeps no packet borders: one read may hold part of a packet or several, so the
        // decoder lives across reads.
        decoder.feed(std::string_view(buf.data(), static_cast<size_t>(n)), events);
        return true;
    }

    // --- the session ------------------------------------------------------------

    SessionEnd serve(const StopBound& bound) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        for (;;) {
            client = Fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC));
            if (client.valid()) break;
            if (errno != EINTR) throw StubError(std::string("gdb: accept failed: ") + std::strerror(errno));
        }
        // Packets are small and each waits for an answer, so they are sent at once rather than
        // held back to be merged.
        const int one = 1;
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        note("debugger attached from " + peer_name(a));
        gone = false;
        PacketHandler handler(
            emu, clock_hz, [this](const std::string& line) { note(line); },
            [this](core::Emulator& e, const core::Until& until) { return run_watching(e, until); }, bound);
        while (!handler.ended()) {
            // run_watching() may already have queued events that arrived during a run. Those are
            // handled before blocking on the socket, where the debugger might send nothing more
            // until it is answered.
            if (events.empty() && !receive(-1)) break;
            // Handling an event can run the core, and that appends to `events`. Swapping the queue
            // out first keeps this loop's iterators valid and the newer events behind the older
            // ones.
            std::vector<RspEvent> batch;
            batch.swap(events);
            for (const RspEvent& ev : batch) {
                handle_event(handler, ev);
                if (handler.ended() || gone) break;
            }
            if (gone) break;
        }
        if (gone && !handler.ended()) note("the debugger went away; the run goes on as after a detach");
        client.reset();
        events.clear();
        // A session the handler ended returns the handler's own result; a lost connection returns
        // Disconnected.
        return handler.ended().value_or(SessionEnd::Disconnected);
    }

    void handle_event(PacketHandler& handler, const RspEvent& ev) {
        using K = RspEvent::Kind;
        switch (ev.kind) {
            case K::Ack:
            case K::Interrupt:  // the core is halted already
                return;
            case K::Nak:
                // The stored reply is already framed, so it goes out again byte for byte.
                if (!last_reply.empty()) send_raw(last_reply);
                return;
            case K::BadChecksum:
                if (handler.no_ack()) {  // nothing is sent back without acknowledgements
                    note("bad checksum on a packet; dropped (no-ack mode)");
                    return;
                }
                note("bad checksum on a packet; asked for it again (NAK)");
                send_raw("-");
                return;
            case K::Oversized:
                note("dropped a packet longer than " + std::to_string(kMaxPacket) + " bytes");
                // The packet is acknowledged although dropped, since a NAK would only bring the
                // same oversized packet again; the error reply answers it instead.
                if (!handler.no_ack()) send_raw("+");
                reply("E01");
                return;
            case K::Packet: {
                // The acknowledgement goes out before handling because a continue can keep
                // handle() busy for a long time. The mode is also read before the packet can
                // change it.
                if (!handler.no_ack()) send_raw("+");
                const std::vector<std::string> out = handler.handle(ev.data);
                if (gone) return;  // went away while the core ran
                // Console output as it comes; the reply last, kept for a NAK.
                for (size_t i = 0; i + 1 < out.size(); ++i) send_raw(frame_packet(out[i]));
                if (!out.empty()) reply(out.back());
                return;
            }
        }
    }

    // Runs the core on a continue while a reader waits on the connection,
    // for Ctrl-C, a second debugger or the end of the connection.
    RunOutcome run_watching(core::Emulator& e, const core::Until& until) {
        // The reader captures these locals by reference, so it must be joined before this function
        // returns. `pending` has no lock: only the reader touches it until the join, only this
        // thread after.
        std::atomic<bool> done{false};
        std::atomic<bool> ctrl_c{false};
        std::string pending;
        std::thread reader([&] {
            std::array<pollfd, 3> fds{
                {{client.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}}};
            while (!done.load()) {
                for (pollfd& f : fds) f.revents = 0;
                if (::poll(fds.data(), fds.size(), -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                // Checked first, so that once the run is over the reader leaves any unread bytes
                // in the socket for receive().
                if ((fds[2].revents & POLLIN) != 0) break;
                if ((fds[1].revents & POLLIN) != 0) refuse();
                if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                std::array<char, 1024> buf{};
                const ssize_t n = ::recv(client.get(), buf.data(), buf.size(), 0);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    gone = true;
                    // Ends e.run() on the other thread; without it the core would run on with
                    // nobody attached.
                    e.request_stop();
                    break;
                }
                const std::string_view got(buf.data(), static_cast<size_t>(n));
                // Ctrl-C comes as a bare 0x03 byte outside any packet, so the raw bytes are
                // searched before decoding.
                if (got.find('\x03') != std::string_view::npos) {
                    ctrl_c = true;
                    e.request_stop();
                }
                pending.append(got);
            }
        });
        RunOutcome outcome;
        outcome.reason = e.run(until);  // or breakpoints, watches, faults, Ctrl-C
        // The flag is set before the wakeup is written, so a reader that is between polls sees one
        // or the other. The eventfd stays readable until it is read, so a write made before the
        // poll is not lost.
        done = true;
        const uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
        reader.join();
        // Resets the counter. Left readable, it would make the next run's reader quit at once and
        // miss Ctrl-C.
        uint64_t drained = 0;
        (void)!::read(wake.get(), &drained, sizeof drained);
        outcome.interrupted = ctrl_c.load();
        // Packets that came while running (0x03 is taken out: handled).
        std::erase(pending, '\x03');
        // Decoded here after the join, so the decoder and `events` are used by the session thread
        // alone.
        decoder.feed(pending, events);
        return outcome;
    }

    core::Emulator& emu;
    double clock_hz;
    std::ostream& log;
    std::mutex log_mutex;
    // `listener` and `wake` last from listen() on across sessions; `client` is replaced by each
    // serve().
    Fd listener, client, wake;
    RspDecoder decoder;
    std::vector<RspEvent> events;
    std::string last_reply;
    // Atomic because the reader thread sets it during a run while the session thread reads it
    // afterwards.
    std::atomic<bool> gone{false};
};

GdbStub::GdbStub(core::Emulator& emu, double clock_hz, std::ostream& log)
    : impl_(std::make_unique<Impl>(emu, clock_hz, log)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
GdbStub::~GdbStub() = default;
uint16_t GdbStub::listen(uint16_t port, const std::string& host) { return impl_->listen(port, host); }
SessionEnd GdbStub::serve(const StopBound& bound) { return impl_->serve(bound); }

}  // namespace sim::debug
