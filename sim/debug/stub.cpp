// The GDB remote stub (see stub.h): sockets, the session loop, the packets.
#include "sim/debug/stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/debug/rsp.h"
#include "sim/debug/target.h"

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

std::string hex32(uint32_t v) {
    std::array<char, 16> buf{};
    std::snprintf(buf.data(), buf.size(), "0x%08x", v);
    return buf.data();
}

// Signals as the remote protocol numbers them.
constexpr int kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigSegv = 11;

int fault_signal(FaultKind kind) {
    switch (kind) {
        case FaultKind::UnmappedAccess:
        case FaultKind::UnknownRegister:
        case FaultKind::WriteToFlash:
        case FaultKind::OutsideCode:
        case FaultKind::StackOverflow:
            return kSigSegv;
        default:
            return kSigIll;
    }
}

std::string stop_packet(int signal, const std::string& extra = "") {
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "T%02x", signal);
    return buf.data() + extra;
}

// "addr,len" (and what follows a ':' when `rest` is given).
bool parse_range(std::string_view s, uint64_t& addr, uint64_t& len, std::string_view* rest = nullptr) {
    const size_t comma = s.find(',');
    if (comma == std::string_view::npos) return false;
    size_t end = s.size();
    if (rest != nullptr) {
        end = s.find(':', comma);
        if (end == std::string_view::npos) return false;
        *rest = s.substr(end + 1);
    }
    const auto a = parse_hex(s.substr(0, comma));
    const auto l = parse_hex(s.substr(comma + 1, end - comma - 1));
    if (!a || !l) return false;
    addr = *a;
    len = *l;
    return true;
}

// Most bytes one m/M/X packet moves (the reply is hex: twice as long).
constexpr uint64_t kMaxTransfer = kMaxPacket / 2 - 16;

}  // namespace

struct GdbStub::Impl final : DebugPort {
    Impl(Emulator& e, double hz, std::ostream& l) : emu(e), clock_hz(hz), log(l) {}

    // --- what the core asks -------------------------------------------------

    bool before(uint32_t pc) override {
        ++executed;
        last_pc = pc;
        if (mode == Mode::Step) {
            if (executed > 1) {
                why = Why::Step;
                return true;
            }
            return false;
        }
        // The instruction the core resumes at runs: the debugger has stepped
        // over a breakpoint there already, or just placed one.
        if (executed == 1 && pc == resumed_at) return false;
        for (const Breakpoint& b : breakpoints) {
            if (b.addr == pc) {
                why = b.hardware ? Why::HwBreak : Why::SwBreak;
                return true;
            }
        }
        return false;
    }

    bool access(uint32_t pc, uint32_t addr, unsigned size, bool write) override {
        if (executed <= 1 && pc == resumed_at) return false;  // stepping off a watch hit
        for (const Watchpoint& w : watchpoints) {
            const bool kind = w.type == 4 || (w.type == 2 && write) || (w.type == 3 && !write);
            if (!kind || addr >= w.addr + w.len || w.addr >= addr + size) continue;
            why = Why::Watch;
            watch_type = w.type;
            watch_addr = std::max(addr, w.addr);
            return true;
        }
        return false;
    }

    // --- sockets ------------------------------------------------------------

    uint16_t listen(uint16_t port) {
        listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener.valid()) throw StubError(std::string("gdb: cannot open a socket: ") + std::strerror(errno));
        const int one = 1;
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            throw StubError("gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                            std::strerror(errno));
        }
        if (::listen(listener.get(), 2) != 0) {
            throw StubError(std::string("gdb: cannot listen: ") + std::strerror(errno));
        }
        socklen_t len = sizeof a;
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
        wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        return ntohs(a.sin_port);
    }

    // Accepts a connection that waits on the listener and closes it again:
    // one debugger at a time.
    void refuse() {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        Fd other(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC));
        if (!other.valid()) return;
        note("refused a second debugger from " + peer_name(a) + " (one is attached)");
        const std::string refusal = frame_packet("E01");
        (void)::send(other.get(), refusal.data(), refusal.size(), MSG_NOSIGNAL);
    }

    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        log << "gdb: " << line << std::endl;
    }

    bool send_raw(std::string_view bytes) {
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

    void reply(const std::string& payload) {
        last_reply = frame_packet(payload);
        send_raw(last_reply);
    }

    // Reads what the debugger sent into the decoder; false when it is gone.
    bool receive(int timeout_ms) {
        std::array<pollfd, 2> fds{{{client.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}}};
        const int r = ::poll(fds.data(), fds.size(), timeout_ms);
        if (r < 0) return errno == EINTR;
        if ((fds[1].revents & POLLIN) != 0) refuse();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
        std::array<char, 4096> buf{};
        const ssize_t n = ::recv(client.get(), buf.data(), buf.size(), 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) return true;
            gone = true;
            return false;
        }
        decoder.feed(std::string_view(buf.data(), static_cast<size_t>(n)), events);
        return true;
    }

    // --- the session ----------------------------------------------------------

    SessionEnd serve() {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        for (;;) {
            client = Fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC));
            if (client.valid()) break;
            if (errno != EINTR) throw StubError(std::string("gdb: accept failed: ") + std::strerror(errno));
        }
        const int one = 1;
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        note("debugger attached from " + peer_name(a));
        emu.power_on();
        emu.attach(this);
        last_stop = stop_packet(kSigTrap);
        SessionEnd end = SessionEnd::Disconnected;
        while (!finished) {
            if (events.empty() && !receive(-1)) break;
            std::vector<RspEvent> batch;
            batch.swap(events);
            for (const RspEvent& ev : batch) {
                handle_event(ev);
                if (finished || gone) break;
            }
            if (gone) break;
        }
        if (finished) end = ending;
        if (gone && !finished) note("the debugger went away; the run goes on as after a detach");
        emu.attach(nullptr);
        client.reset();
        return end;
    }

    void handle_event(const RspEvent& ev) {
        using K = RspEvent::Kind;
        switch (ev.kind) {
            case K::Ack:
            case K::Interrupt:  // the core is halted already
                return;
            case K::Nak:
                if (!last_reply.empty()) send_raw(last_reply);
                return;
            case K::BadChecksum:
                note("bad checksum on a packet; asked for it again (NAK)");
                send_raw("-");
                return;
            case K::Oversized:
                note("dropped a packet longer than " + std::to_string(kMaxPacket) + " bytes");
                if (!no_ack) send_raw("+");
                reply("E01");
                return;
            case K::Packet:
                if (!no_ack) send_raw("+");
                handle_packet(ev.data);
                return;
        }
    }

    void handle_packet(const std::string& p) {
        const std::string_view v(p);
        if (v.empty()) return reply("");
        switch (v[0]) {
            case '?': return reply(last_stop);
            case 'g': return reply(read_all_registers());
            case 'G': return reply(write_all_registers(v.substr(1)));
            case 'p': return reply(read_one_register(v.substr(1)));
            case 'P': return reply(write_one_register(v.substr(1)));
            case 'm': return reply(read_memory(v.substr(1)));
            case 'M': return reply(write_memory(v.substr(1), false));
            case 'X': return reply(write_memory(v.substr(1), true));
            case 'Z': return reply(insert_point(v.substr(1), true));
            case 'z': return reply(insert_point(v.substr(1), false));
            case 'c': return resume(Mode::Continue, v.substr(1));
            case 's': return resume(Mode::Step, v.substr(1));
            case 'C': return resume(Mode::Continue, after_signal(v.substr(1)));
            case 'S': return resume(Mode::Step, after_signal(v.substr(1)));
            case 'H':  // the thread for later packets, and whether it is alive: one thread
            case 'T':
                return reply("OK");
            case 'D':
                reply("OK");
                note("debugger detached; the run goes on");
                return finish(SessionEnd::Detached);
            case 'k':
                note("killed by the debugger; the run ends here");
                return finish(SessionEnd::Killed);
            default: break;
        }
        if (v.starts_with("vCont")) return vcont(v);
        if (v.starts_with("vKill")) {
            reply("OK");
            note("killed by the debugger; the run ends here");
            return finish(SessionEnd::Killed);
        }
        if (v.starts_with("qSupported")) {
            return reply("PacketSize=" + le_free_hex(kMaxPacket) +
                         ";qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+"
                         ";QStartNoAckMode+;vContSupported+");
        }
        if (v == "QStartNoAckMode") {
            reply("OK");
            no_ack = true;
            return;
        }
        if (v.starts_with("qXfer:features:read:target.xml:")) {
            return reply(xfer(target_xml(), v.substr(std::strlen("qXfer:features:read:target.xml:"))));
        }
        if (v.starts_with("qXfer:memory-map:read::")) {
            return reply(xfer(memory_map_xml(), v.substr(std::strlen("qXfer:memory-map:read::"))));
        }
        if (v.starts_with("qRcmd,")) return monitor(v.substr(6));
        if (v == "qAttached" || v.starts_with("qAttached:")) return reply("1");
        if (v == "qC") return reply("QC1");
        if (v == "qfThreadInfo") return reply("m1");
        if (v == "qsThreadInfo") return reply("l");
        if (v == "qOffsets") return reply("Text=0;Data=0;Bss=0");
        if (v.starts_with("qSymbol")) return reply("OK");
        // Probes a debugger makes of every stub; the empty reply is the answer.
        static constexpr std::array<std::string_view, 7> kQuiet = {
            "vMustReplyEmpty", "qTStatus", "qTfV", "qTfP", "qL", "qGetTIBAddr", "vFile:"};
        const bool quiet = std::any_of(kQuiet.begin(), kQuiet.end(),
                                       [&](std::string_view q) { return v.starts_with(q); });
        if (!quiet) {
            std::string shown(v.substr(0, 40));
            for (char& c : shown) {
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
            }
            note("unknown packet '" + shown + (v.size() > 40 ? "...'" : "'") + " (empty reply)");
        }
        reply("");
    }

    static std::string le_free_hex(uint64_t v) {
        std::array<char, 24> buf{};
        std::snprintf(buf.data(), buf.size(), "%llx", static_cast<unsigned long long>(v));
        return buf.data();
    }

    static std::string xfer(const std::string& doc, std::string_view range) {
        uint64_t off = 0, len = 0;
        if (!parse_range(range, off, len)) return "E01";
        return xfer_part(doc, off, len);
    }

    static std::string_view after_signal(std::string_view s) {
        const size_t semi = s.find(';');
        return semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
    }

    // --- registers ------------------------------------------------------------

    std::string read_all_registers() const {
        std::string out;
        for (const RegisterInfo& r : registers()) {
            uint64_t v = 0;
            if (!emu.read_register(r.uc_id, v)) v = 0;
            out += le_hex(v, r.bits / 8);
        }
        return out;
    }

    std::string write_all_registers(std::string_view hex) {
        size_t at = 0;
        for (const RegisterInfo& r : registers()) {
            const size_t n = r.bits / 4;
            if (at + n > hex.size()) break;
            const auto bytes = from_hex(hex.substr(at, n));
            if (!bytes) return "E01";
            uint64_t v = 0;
            for (size_t i = 0; i < bytes->size(); ++i) v |= uint64_t{(*bytes)[i]} << (8 * i);
            emu.write_register(r.uc_id, v);
            at += n;
        }
        return "OK";
    }

    std::string read_one_register(std::string_view s) const {
        const auto n = parse_hex(s);
        if (!n || *n >= registers().size()) return "E01";
        const RegisterInfo& r = registers()[*n];
        uint64_t v = 0;
        if (!emu.read_register(r.uc_id, v)) return "E01";
        return le_hex(v, r.bits / 8);
    }

    std::string write_one_register(std::string_view s) {
        const size_t eq = s.find('=');
        if (eq == std::string_view::npos) return "E01";
        const auto n = parse_hex(s.substr(0, eq));
        if (!n || *n >= registers().size()) return "E01";
        const RegisterInfo& r = registers()[*n];
        const auto bytes = from_hex(s.substr(eq + 1));
        if (!bytes || bytes->size() != r.bits / 8) return "E01";
        uint64_t v = 0;
        for (size_t i = 0; i < bytes->size(); ++i) v |= uint64_t{(*bytes)[i]} << (8 * i);
        return emu.write_register(r.uc_id, v) ? "OK" : "E01";
    }

    // --- memory ---------------------------------------------------------------

    std::string read_memory(std::string_view s) const {
        uint64_t addr = 0, len = 0;
        if (!parse_range(s, addr, len) || addr > UINT32_MAX) return "E01";
        len = std::min(len, kMaxTransfer);
        std::vector<uint8_t> bytes(len);
        // As much as can be read from the start (gdb asks again for the rest).
        if (!emu.peek(static_cast<uint32_t>(addr), bytes.data(), len)) {
            size_t got = 0;
            while (got < len && emu.peek(static_cast<uint32_t>(addr + got), &bytes[got], 1)) ++got;
            if (got == 0) return "E01";
            len = got;
        }
        return to_hex(bytes.data(), len);
    }

    std::string write_memory(std::string_view s, bool binary) {
        uint64_t addr = 0, len = 0;
        std::string_view rest;
        if (!parse_range(s, addr, len, &rest) || addr > UINT32_MAX) return "E01";
        std::vector<uint8_t> bytes;
        if (binary) {
            const std::string raw = unescape_binary(rest);
            bytes.assign(raw.begin(), raw.end());
        } else {
            auto decoded = from_hex(rest);
            if (!decoded) return "E01";
            bytes = std::move(*decoded);
        }
        if (bytes.size() != len) return "E01";
        return emu.poke(static_cast<uint32_t>(addr), bytes.data(), bytes.size()) ? "OK" : "E01";
    }

    // --- breakpoints and watchpoints -----------------------------------------------

    std::string insert_point(std::string_view s, bool insert) {
        if (s.size() < 3 || s[1] != ',') return "E01";
        const int type = s[0] - '0';
        uint64_t addr = 0, kind = 0;
        std::string_view cond = s.substr(2);
        if (const size_t semi = cond.find(';'); semi != std::string_view::npos) cond = cond.substr(0, semi);
        if (!parse_range(cond, addr, kind) || addr > UINT32_MAX) return "E01";
        const auto a = static_cast<uint32_t>(addr);
        if (type == 0 || type == 1) {
            auto same = [&](const Breakpoint& b) { return b.addr == (a & ~1u) && b.hardware == (type == 1); };
            std::erase_if(breakpoints, same);
            if (insert) breakpoints.push_back(Breakpoint{a & ~1u, type == 1});
            return "OK";
        }
        if (type >= 2 && type <= 4) {
            if (kind == 0 || kind > 0x10000) return "E01";
            const auto len = static_cast<uint32_t>(kind);
            auto same = [&](const Watchpoint& w) { return w.addr == a && w.len == len && w.type == type; };
            std::erase_if(watchpoints, same);
            if (insert) watchpoints.push_back(Watchpoint{a, len, type});
            return "OK";
        }
        return "";  // not a kind this stub has
    }

    // --- running --------------------------------------------------------------

    enum class Mode : uint8_t { Continue, Step };
    enum class Why : uint8_t { None, SwBreak, HwBreak, Watch, Step };

    void vcont(std::string_view v) {
        if (v == "vCont?") return reply("vCont;c;C;s;S");
        if (!v.starts_with("vCont;")) return reply("");
        // One thread: the first action names what the core does.
        std::string_view action = v.substr(6);
        action = action.substr(0, action.find(';'));
        action = action.substr(0, action.find(':'));
        if (action.empty()) return reply("E01");
        switch (action[0]) {
            case 'c':
            case 'C':
                return resume(Mode::Continue, {});
            case 's':
            case 'S':
                return resume(Mode::Step, {});
            default:
                return reply("E01");
        }
    }

    void resume(Mode m, std::string_view addr) {
        if (!addr.empty()) {
            if (const auto a = parse_hex(addr)) emu.set_pc(static_cast<uint32_t>(*a));
        }
        mode = m;
        why = Why::None;
        executed = 0;
        resumed_at = emu.pc();
        emu.clear_stop();
        StopReason reason = StopReason::Halted;
        Until until;  // no end of its own: breakpoints, steps, watches, faults, Ctrl-C
        bool interrupted = false;
        if (m == Mode::Step) {
            reason = emu.run(until);
        } else {
            // A reader waits on the connection meanwhile, for Ctrl-C, a
            // second debugger or the end of the connection.
            std::atomic<bool> done{false};
            std::atomic<bool> ctrl_c{false};
            std::string pending;
            std::thread reader([&] {
                std::array<pollfd, 3> fds{{{client.get(), POLLIN, 0},
                                           {listener.get(), POLLIN, 0},
                                           {wake.get(), POLLIN, 0}}};
                while (!done.load()) {
                    for (pollfd& f : fds) f.revents = 0;
                    if (::poll(fds.data(), fds.size(), -1) < 0) {
                        if (errno == EINTR) continue;
                        break;
                    }
                    if ((fds[2].revents & POLLIN) != 0) break;
                    if ((fds[1].revents & POLLIN) != 0) refuse();
                    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                    std::array<char, 1024> buf{};
                    const ssize_t n = ::recv(client.get(), buf.data(), buf.size(), 0);
                    if (n <= 0) {
                        if (n < 0 && errno == EINTR) continue;
                        gone = true;
                        emu.request_stop();
                        break;
                    }
                    const std::string_view got(buf.data(), static_cast<size_t>(n));
                    if (got.find('\x03') != std::string_view::npos) {
                        ctrl_c = true;
                        emu.request_stop();
                    }
                    pending.append(got);
                }
            });
            reason = emu.run(until);
            done = true;
            const uint64_t one = 1;
            (void)!::write(wake.get(), &one, sizeof one);
            reader.join();
            uint64_t drained = 0;
            (void)!::read(wake.get(), &drained, sizeof drained);
            interrupted = ctrl_c.load();
            // Packets that came while running (0x03 is taken out: handled).
            std::erase(pending, '\x03');
            decoder.feed(pending, events);
        }
        emu.clear_stop();
        if (gone) return;
        report(reason, interrupted);
    }

    void report(StopReason reason, bool interrupted) {
        std::string stop;
        if (reason == StopReason::Fault || emu.faulted()) {
            const Fault& f = emu.fault();
            // The instruction that faulted: the last one the core was about to run.
            if (executed != 0) emu.set_pc(last_pc);
            stop = stop_packet(fault_signal(f.kind));
            note("the core faulted: " + f.describe());
        } else if (reason == StopReason::Halted) {
            switch (why) {
                case Why::SwBreak: stop = stop_packet(kSigTrap, "swbreak:;"); break;
                case Why::HwBreak: stop = stop_packet(kSigTrap, "hwbreak:;"); break;
                case Why::Watch: {
                    const char* name = watch_type == 2 ? "watch" : watch_type == 3 ? "rwatch" : "awatch";
                    stop = stop_packet(kSigTrap, std::string(name) + ":" + le_free_hex(watch_addr) + ";");
                    break;
                }
                default: stop = stop_packet(kSigTrap); break;
            }
        } else if (reason == StopReason::Interrupted || interrupted) {
            stop = stop_packet(kSigInt);
        } else {
            stop = stop_packet(kSigTrap);
        }
        last_stop = stop;
        reply(stop);
    }

    // --- monitor commands ----------------------------------------------------------

    void console(const std::string& text) { reply("O" + to_hex(text)); }

    void monitor(std::string_view hex) {
        const auto bytes = from_hex(hex);
        if (!bytes) return reply("E01");
        std::string cmd(bytes->begin(), bytes->end());
        while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n')) cmd.pop_back();
        while (!cmd.empty() && cmd.front() == ' ') cmd.erase(cmd.begin());
        const std::string out = run_monitor(cmd);
        if (out.empty()) return reply("E01");
        // Console output in parts that fit a packet, then the end of the command.
        constexpr size_t kPart = kMaxPacket / 2 - 8;
        for (size_t at = 0; at < out.size(); at += kPart) {
            send_raw(frame_packet("O" + to_hex(out.substr(at, kPart))));
        }
        reply("OK");
    }

    std::string time_at(uint64_t cycle) const {
        std::array<char, 64> buf{};
        std::snprintf(buf.data(), buf.size(), "%.3f ms", static_cast<double>(cycle) * 1000.0 / clock_hz);
        return buf.data();
    }

    std::string run_monitor(const std::string& cmd) {
        if (cmd == "help" || cmd.empty()) {
            return "monitor commands:\n"
                   "  press   a button contact now (the interrupt is taken when the core runs)\n"
                   "  cycles  the cycle count and the time at the clock\n"
                   "  frames  the latch count and each driver's last frame\n"
                   "  fault   the last fault of the core, described\n"
                   "  reset   restart the core from the reset vector\n"
                   "  help    this list\n";
        }
        if (cmd == "press") {
            emu.press_now();
            return "button pressed at cycle " + std::to_string(emu.cycles()) + " (" +
                   time_at(emu.cycles()) + ")\n";
        }
        if (cmd == "cycles") {
            std::array<char, 32> mhz{};
            std::snprintf(mhz.data(), mhz.size(), "%g MHz", clock_hz / 1e6);
            return "cycle " + std::to_string(emu.cycles()) + ", " + time_at(emu.cycles()) + " at " +
                   mhz.data() + "\n";
        }
        if (cmd == "frames") return frames();
        if (cmd == "fault") {
            return emu.faulted() ? "fault: " + emu.fault().describe() + "\n" : "fault: none\n";
        }
        if (cmd == "reset") {
            emu.restart();
            last_stop = stop_packet(kSigTrap);
            return "core reset: pc " + hex32(emu.pc()) + ", sp " + hex32(emu.reg(UC_ARM_REG_SP)) + "\n";
        }
        return "unknown monitor command '" + cmd + "' (monitor help lists them)\n";
    }

    std::string frames() const {
        const auto& link = emu.board().link;
        std::string out = "latches: " + std::to_string(link.latch_count()) + "\n";
        const auto& shown = link.shown();
        for (size_t d = 0; d < shown.size(); ++d) {
            out += "driver " + std::to_string(d + 1) + " grayscale (channel 0 first):\n";
            for (size_t row = 0; row < 3; ++row) {
                out += " ";
                for (size_t i = 16 * row; i < 16 * row + 16; ++i) out += " " + std::to_string(shown[d].gs[i]);
                out += "\n";
            }
        }
        return out;
    }

    void finish(SessionEnd e) {
        finished = true;
        ending = e;
    }

    struct Breakpoint {
        uint32_t addr;
        bool hardware;
    };
    struct Watchpoint {
        uint32_t addr, len;
        int type;  // 2 write, 3 read, 4 access
    };

    Emulator& emu;
    double clock_hz;
    std::ostream& log;
    std::mutex log_mutex;
    Fd listener, client, wake;
    RspDecoder decoder;
    std::vector<RspEvent> events;
    std::vector<Breakpoint> breakpoints;
    std::vector<Watchpoint> watchpoints;
    std::string last_reply, last_stop;
    uint64_t executed = 0;
    uint32_t resumed_at = 0, watch_addr = 0, last_pc = 0;
    int watch_type = 0;
    Mode mode = Mode::Continue;
    Why why = Why::None;
    SessionEnd ending = SessionEnd::Detached;
    std::atomic<bool> gone{false};
    bool finished = false, no_ack = false;
};

GdbStub::GdbStub(Emulator& emu, double clock_hz, std::ostream& log)
    : impl_(std::make_unique<Impl>(emu, clock_hz, log)) {}
GdbStub::~GdbStub() = default;
uint16_t GdbStub::listen(uint16_t port) { return impl_->listen(port); }
SessionEnd GdbStub::serve() { return impl_->serve(); }

}  // namespace sim::debug
