// The packet handlers (see packets.h), one per packet kind, and the table
// that finds them.
#include "sim/debug/packets.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "sim/core/hex.h"
#include "sim/debug/rsp.h"
#include "sim/debug/target.h"

namespace sim::debug {

namespace {

// Signals as the remote protocol numbers them.
constexpr int kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigSegv = 11;

// What a faulted core does next, told with the fault.
constexpr const char* kAfterFault = "the core stays stopped at the fault until `monitor reset`";

// Watchpoints at once, as qWatchpointSupportInfo announces them.
constexpr size_t kMaxWatchpoints = 16;

// Most bytes one m/M/X packet moves (the reply is hex: twice as long).
constexpr uint64_t kMaxTransfer = kMaxPacket / 2 - 16;

// Faults over an address or the stack are told as a segmentation fault; whatever else stops the
// core goes out as an illegal instruction, including kinds added later.
int fault_signal(core::FaultKind kind) {
    switch (kind) {
        case core::FaultKind::UnmappedAccess:
        case core::FaultKind::UnknownRegister:
        case core::FaultKind::WriteToFlash:
        case core::FaultKind::OutsideCode:
        case core::FaultKind::StackOverflow: return kSigSegv;
        default: return kSigIll;
    }
}

// Builds the T reply: signal 5 with "swbreak:;" gives "T05swbreak:;". The extra part has to bring
// its own closing semicolon, as the pairs are simply appended.
std::string stop_packet(int signal, const std::string& extra = "") {
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "T%02x", signal);
    return buf.data() + extra;
}

// "addr,len" (and what follows a ':' when `rest` is given).
bool parse_range(std::string_view s, uint64_t& addr, uint64_t& len, std::string_view* rest = nullptr) {
    // With `rest` the colon is required and ends the length; without it the text up to the end
    // must be hex. "20000000,4:01020304" gives the address, length 4 and the data. The two numbers
    // are stored only once both have parsed.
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

// A little-endian register value from its bytes.
uint64_t le_value(const std::vector<uint8_t>& bytes) {
    // The first byte is the lowest: 78 56 34 12 becomes 0x12345678. The shift is defined for at
    // most 8 bytes, so callers must not pass a wider register.
    uint64_t v = 0;
    for (size_t i = 0; i < bytes.size(); ++i) v |= uint64_t{bytes[i]} << (8 * i);
    return v;
}

std::string xfer(const std::string& doc, std::string_view range) {
    uint64_t off = 0, len = 0;
    if (!parse_range(range, off, len)) return "E01";
    return xfer_part(doc, off, len);
}

// What follows the signal number of C and S: ";addr" or nothing.
std::string_view after_signal(std::string_view s) {
    // "05;8000" gives "8000" and "05" gives an empty view, which resume() takes as going on from
    // the current pc. The signal number itself is dropped.
    const size_t semi = s.find(';');
    return semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
}

const char* watch_name(WatchKind kind) {
    switch (kind) {
        case WatchKind::Write: return "watch";
        case WatchKind::Read: return "rwatch";
        case WatchKind::Access: break;
    }
    return "awatch";
}

}  // namespace

// First match wins: exact names before the prefixes they start with.
const PacketHandler::Entry PacketHandler::kTable[] = {
    {"?", true, &PacketHandler::stop_status},
    {"g", true, &PacketHandler::read_registers},
    {"G", false, &PacketHandler::write_registers},
    {"p", false, &PacketHandler::read_register},
    {"P", false, &PacketHandler::write_register},
    {"m", false, &PacketHandler::read_memory},
    {"M", false, &PacketHandler::write_memory_hex},
    {"X", false, &PacketHandler::write_memory_binary},
    {"Z", false, &PacketHandler::insert_point},
    {"z", false, &PacketHandler::remove_point},
    {"c", false, &PacketHandler::continue_at},
    {"s", false, &PacketHandler::step_at},
    {"C", false, &PacketHandler::continue_with_signal},
    {"S", false, &PacketHandler::step_with_signal},
    {"H", false, &PacketHandler::one_thread},
    {"T", false, &PacketHandler::one_thread},
    {"D", false, &PacketHandler::detach},
    {"k", false, &PacketHandler::kill},
    {"vCont", false, &PacketHandler::resume_actions},
    {"vKill", false, &PacketHandler::kill_reply},
    {"qSupported", false, &PacketHandler::supported},
    {"QStartNoAckMode", true, &PacketHandler::start_no_ack},
    {"qXfer:features:read:target.xml:", false, &PacketHandler::target_description},
    {"qXfer:memory-map:read::", false, &PacketHandler::memory_map},
    {"qRcmd,", false, &PacketHandler::monitor},
    // gdb's load: the image comes from the ELF at start (see flash_write).
    {"vFlashErase:", false, &PacketHandler::flash_erase},
    {"vFlashWrite:", false, &PacketHandler::flash_write},
    {"vFlashDone", true, &PacketHandler::flash_done},
    {"qAttached", true, &PacketHandler::attached},
    {"qAttached:", false, &PacketHandler::attached},
    {"qC", true, &PacketHandler::current_thread},
    {"qfThreadInfo", true, &PacketHandler::first_thread},
    {"qsThreadInfo", true, &PacketHandler::more_threads},
    {"qOffsets", true, &PacketHandler::offsets},
    {"qSymbol", false, &PacketHandler::symbols},
    // LLDB's queries.
    {"qHostInfo", true, &PacketHandler::host_info},
    {"qProcessInfo", true, &PacketHandler::process_info},
    {"qWatchpointSupportInfo", false, &PacketHandler::watchpoint_info},
    {"qMemoryRegionInfo:", false, &PacketHandler::memory_region},
    {"x", false, &PacketHandler::read_memory_binary},
    // Probes a debugger makes of every stub; the empty reply is the answer.
    {"vMustReplyEmpty", false, &PacketHandler::not_offered},
    {"qTStatus", false, &PacketHandler::not_offered},
    {"qTfV", false, &PacketHandler::not_offered},
    {"qTfP", false, &PacketHandler::not_offered},
    {"qL", false, &PacketHandler::not_offered},
    {"qGetTIBAddr", false, &PacketHandler::not_offered},
    {"vFile:", false, &PacketHandler::not_offered},
    {"QThreadSuffixSupported", true, &PacketHandler::not_offered},
    {"QListThreadsInStopReply", true, &PacketHandler::not_offered},
    {"qVAttachOrWaitSupported", true, &PacketHandler::not_offered},
    {"QEnableErrorStrings", true, &PacketHandler::not_offered},
    {"qStructuredDataPlugins", true, &PacketHandler::not_offered},
    {"jThreadsInfo", true, &PacketHandler::not_offered},
    {"jThreadExtendedInfo", false, &PacketHandler::not_offered},
};

PacketHandler::PacketHandler(core::Emulator& emu, double clock_hz, Note note, Runner runner, StopBound bound)
    : emu_(emu),
      clock_hz_(clock_hz),
      note_(std::move(note)),
      runner_(std::move(runner)),
      bound_(std::move(bound)) {
    // Without a runner from the caller the emulator is run directly, and such a run never reports
    // itself as interrupted.
    if (!runner_)
        runner_ = [](core::Emulator& e, const core::Until& u) { return RunOutcome{e.run(u), false}; };
    emu_.power_on();
    // From here the emulator calls before() and access() on this object during runs, so the
    // destructor has to take the pointer back. The initial stop below lets "?" be answered before
    // anything has run.
    emu_.attach(this);
    last_stop_ = stop_packet(kSigTrap);
}

PacketHandler::~PacketHandler() { emu_.attach(nullptr); }

// Returns the packets to send in order: console output first, then the reply, because the debugger
// treats the reply as the end of the command. The reply starts out as an empty string, the
// protocol's answer for a packet that isn't supported.
std::vector<std::string> PacketHandler::handle(std::string_view packet) {
    console_.clear();
    Reply reply = std::string();
    if (!packet.empty()) {
        const Entry* found = nullptr;
        for (const Entry& e : kTable) {
            // Exact entries must match the whole packet: "qC" answers the thread query, while a
            // longer "qCRC:" request is not mistaken for it. Handlers receive only what follows
            // the prefix.
            if (e.exact ? packet == e.prefix : packet.starts_with(e.prefix)) {
                found = &e;
                break;
            }
        }
        if (found != nullptr) {
            reply = (this->*found->handler)(packet.substr(found->prefix.size()));
        } else {
            unknown(packet);
        }
    }
    // A moved-from vector has no promised content, so it is cleared before the next packet can
    // append to it.
    std::vector<std::string> out = std::move(console_);
    console_.clear();
    // An absent reply sends nothing at all, which differs from an empty one; kill() relies on
    // this.
    if (reply) out.push_back(std::move(*reply));
    return out;
}

void PacketHandler::unknown(std::string_view packet) {
    // Only the first 40 bytes are shown, with a dot for unprintable ones, since a packet may carry
    // binary data. The casts matter where char is signed: bytes from 0x80 up would compare as
    // negative.
    std::string shown(packet.substr(0, 40));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
    }
    note_("unknown packet '" + shown + (packet.size() > 40 ? "...'" : "'") + " (empty reply)");
}

// --- what the core asks ------------------------------------------------------

bool PacketHandler::before(uint32_t pc) {
    ++executed_;
    last_pc_ = pc;
    if (mode_ == Mode::Step) {
        if (executed_ > 1) {
            why_ = Why::Step;
            return true;
        }
        return false;
    }
    // A breakpoint at the resume address stops there too, before its
    // instruction runs: gdb steps over its own breakpoints with them
    // removed before a plain continue, and means a stop when it resumes at
    // an address (`jump`, `c ADDR`) with them inserted.
    for (const Breakpoint& b : breakpoints_) {
        if (b.addr == pc) {
            why_ = b.hardware ? Why::HwBreak : Why::SwBreak;
            return true;
        }
    }
    return false;
}

bool PacketHandler::access(uint32_t pc, uint32_t addr, unsigned size, bool write) {
    // Resumed from this watch hit's own stop: its access is made now.
    if (executed_ <= 1 && skip_watch_ && pc == resumed_at_) return false;
    for (const Watchpoint& w : watchpoints_) {
        const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write && write) ||
                          (w.kind == WatchKind::Read && !write);
        // Skips a watch of the wrong kind or without overlap; touching one watched byte is enough.
        // A 4-byte write at 0x2000000E reaches 0x20000011 and so hits a watch on 0x20000010.
        if (!kind || addr >= w.addr + w.len || w.addr >= addr + size) continue;
        why_ = Why::Watch;
        watch_kind_ = w.kind;
        // Reports the first byte inside both ranges, so that the debugger can match it to its
        // watchpoint: in a write that starts below the watch this is the watch's own address, not
        // the access's.
        watch_addr_ = std::max(addr, w.addr);
        return true;
    }
    return false;
}

// --- status, threads, features ---------------------------------------------------

PacketHandler::Reply PacketHandler::stop_status(std::string_view) { return last_stop_; }

// The thread for later packets (H), and whether it is alive (T): one thread.
PacketHandler::Reply PacketHandler::one_thread(std::string_view) { return "OK"; }
// "1" says the stub was attached to something already running, so a debugger that quits detaches
// instead of killing it.
PacketHandler::Reply PacketHandler::attached(std::string_view) { return "1"; }
PacketHandler::Reply PacketHandler::current_thread(std::string_view) { return "QC1"; }
// The thread list comes in two parts: "m1" names the one thread, and the "l" that answers the
// follow-up query ends the list.
PacketHandler::Reply PacketHandler::first_thread(std::string_view) { return "m1"; }
PacketHandler::Reply PacketHandler::more_threads(std::string_view) { return "l"; }
// Zero offsets tell the debugger that the image runs at the addresses it was linked for.
PacketHandler::Reply PacketHandler::offsets(std::string_view) { return "Text=0;Data=0;Bss=0"; }
PacketHandler::Reply PacketHandler::symbols(std::string_view) { return "OK"; }
// The same empty reply as for an unmatched packet, but a table entry keeps handle() from calling
// unknown() and filling the log with expected probes.
PacketHandler::Reply PacketHandler::not_offered(std::string_view) { return ""; }

// A little-endian 32-bit core whose watches stop before the access (LLDB
// then reads the old value and steps to see the new one). No triple: LLDB
// takes the architecture from the image.
PacketHandler::Reply PacketHandler::host_info(std::string_view) {
    return "endian:little;ptrsize:4;watchpoint_exceptions_received:before;";
}

PacketHandler::Reply PacketHandler::process_info(std::string_view) {
    return "pid:1;endian:little;ptrsize:4;";
}

PacketHandler::Reply PacketHandler::watchpoint_info(std::string_view) {
    return "num:" + std::to_string(kMaxWatchpoints) + ";";
}

// The area holding the address with its permissions; outside every area,
// the gap up to the next one, with none.
PacketHandler::Reply PacketHandler::memory_region(std::string_view addr) {
    const auto a = parse_hex(addr);
    // The address must fit 32 bits before it is narrowed, or a larger one would wrap and describe
    // some other region.
    if (!a || *a > UINT32_MAX) return "E01";
    const auto at = static_cast<uint32_t>(*a);
    if (const MemoryArea* area = area_at(at)) {
        return "start:" + hex_number(area->start) + ";size:" + hex_number(area->length) +
               ";permissions:" + area->permissions + ";";
    }
    // The end of the address space is 2^32, which needs 64 bits. With no area above 0xF0000000 the
    // gap reported from there is 0x10000000 long.
    uint64_t next = uint64_t{1} << 32;
    for (const MemoryArea& m : memory_areas()) {
        if (m.start > at) next = std::min<uint64_t>(next, m.start);
    }
    return "start:" + hex_number(at) + ";size:" + hex_number(next - at) + ";";
}

PacketHandler::Reply PacketHandler::supported(std::string_view) {
    // Announcing swbreak and hwbreak is what entitles stop_reply() to name those reasons in a T
    // packet, so the two have to change together.
    return "PacketSize=" + hex_number(kMaxPacket) +
           ";qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+"
           ";QStartNoAckMode+;vContSupported+";
}

PacketHandler::Reply PacketHandler::start_no_ack(std::string_view) {
    no_ack_ = true;
    return "OK";
}

PacketHandler::Reply PacketHandler::target_description(std::string_view range) {
    return xfer(target_xml(), range);
}

PacketHandler::Reply PacketHandler::memory_map(std::string_view range) {
    return xfer(memory_map_xml(), range);
}

// --- the end of the session --------------------------------------------------------

PacketHandler::Reply PacketHandler::detach(std::string_view) {
    note_("debugger detached; the run goes on");
    ended_ = SessionEnd::Detached;
    return "OK";
}

PacketHandler::Reply PacketHandler::kill(std::string_view) {
    note_("killed by the debugger; the run ends here");
    ended_ = SessionEnd::Killed;
    // The protocol has no answer to "k", so handle() must send nothing.
    return std::nullopt;
}

PacketHandler::Reply PacketHandler::kill_reply(std::string_view args) {
    // vKill does expect an answer, so the absent reply of kill() is replaced by OK; the note and
    // the session's end are the same.
    kill(args);
    return "OK";
}

// --- registers ---------------------------------------------------------------------

PacketHandler::Reply PacketHandler::read_registers(std::string_view) {
    std::string out;
    for (const RegisterInfo& r : registers()) {
        uint64_t v = 0;
        // A register that can't be read goes out as zeros. Leaving it out would shift the
        // registers behind it, as the packet identifies them by position alone.
        if (!emu_.read_register(r.uc_id, v)) v = 0;
        out += le_hex(v, r.bits / 8);
    }
    return out;
}

// Every register the packet covers is checked before any is written.
PacketHandler::Reply PacketHandler::write_registers(std::string_view hex) {
    std::vector<std::pair<int, uint64_t>> values;
    size_t at = 0;
    for (const RegisterInfo& r : registers()) {
        const size_t n = r.bits / 4;
        // The packet may stop early at a register boundary, in which case the remaining registers
        // keep their values. A 32-bit register takes 8 digits and a 64-bit one 16.
        if (at + n > hex.size()) break;
        const auto bytes = from_hex(hex.substr(at, n));
        if (!bytes) return "E01";
        values.emplace_back(r.uc_id, le_value(*bytes));
        at += n;
    }
    if (at != hex.size()) return "E01";  // a register cut short, or more than there are
    for (const auto& [id, v] : values) emu_.write_register(id, v);
    return "OK";
}

PacketHandler::Reply PacketHandler::read_register(std::string_view args) {
    const auto n = parse_hex(args);
    // The number is hex and indexes the same table that orders the "g" packet, so p10 asks for
    // entry 16.
    if (!n || *n >= registers().size()) return "E01";
    const RegisterInfo& r = registers()[*n];
    uint64_t v = 0;
    if (!emu_.read_register(r.uc_id, v)) return "E01";
    return le_hex(v, r.bits / 8);
}

PacketHandler::Reply PacketHandler::write_register(std::string_view args) {
    const size_t eq = args.find('=');
    if (eq == std::string_view::npos) return "E01";
    const auto n = parse_hex(args.substr(0, eq));
    if (!n || *n >= registers().size()) return "E01";
    const RegisterInfo& r = registers()[*n];
    const auto bytes = from_hex(args.substr(eq + 1));
    // The value must have the register's exact width, neither padded nor cut short.
    if (!bytes || bytes->size() != r.bits / 8) return "E01";
    return emu_.write_register(r.uc_id, le_value(*bytes)) ? "OK" : "E01";
}

// --- memory ------------------------------------------------------------------------

// "addr,len": as much as can be read from the start (the debugger asks
// again for the rest). In a peripheral range every byte reads, 0 where the
// board has no register, so that a cached read of a whole block succeeds.
std::optional<std::vector<uint8_t>> PacketHandler::read_bytes(std::string_view args) {
    uint64_t addr = 0, len = 0;
    if (!parse_range(args, addr, len) || addr > UINT32_MAX) return std::nullopt;
    // Limits the reply to what fits a packet once written as hex, and also bounds the allocation
    // below, since the length comes from the debugger.
    len = std::min(len, kMaxTransfer);
    std::vector<uint8_t> bytes(len);
    // The common case is one peek of the whole range. If that fails, the bytes are tried one by
    // one to find how far the range can be read.
    if (emu_.peek(static_cast<uint32_t>(addr), bytes.data(), len)) return bytes;
    size_t got = 0;
    // The sum is 64 bits wide, so a range that runs past 0xFFFFFFFF ends there and doesn't wrap to
    // address 0.
    for (; got < len && addr + got <= UINT32_MAX; ++got) {
        const auto a = static_cast<uint32_t>(addr + got);
        if (emu_.peek(a, &bytes[got], 1)) continue;
        const MemoryArea* area = area_at(a);
        if (area == nullptr || !area->peripheral) break;
        bytes[got] = 0;
    }
    // A partly readable range returns its beginning; if even the first byte fails, the caller
    // reports an error.
    if (got == 0) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

PacketHandler::Reply PacketHandler::read_memory(std::string_view args) {
    const auto bytes = read_bytes(args);
    if (!bytes) return "E01";
    return to_hex(bytes->data(), bytes->size());
}

// LLDB's binary read: the bytes themselves (the framing escapes them);
// "x0,0" is its probe and answers OK.
PacketHandler::Reply PacketHandler::read_memory_binary(std::string_view args) {
    uint64_t addr = 0, len = 0;
    if (!parse_range(args, addr, len)) return "E01";
    if (len == 0) return "OK";
    const auto bytes = read_bytes(args);
    if (!bytes) return "E01";
    return std::string(bytes->begin(), bytes->end());
}

PacketHandler::Reply PacketHandler::write_memory_hex(std::string_view args) {
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos) return "E01";
    const auto bytes = from_hex(args.substr(colon + 1));
    if (!bytes) return "E01";
    // The arguments go on whole, because write_memory() parses the address and length itself and
    // needs the colon to find where the length ends.
    return write_memory(args, *bytes);
}

PacketHandler::Reply PacketHandler::write_memory_binary(std::string_view args) {
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos) return "E01";
    const std::string_view data = args.substr(colon + 1);
    // An escape must have its byte: a lone '}' at the end is malformed.
    size_t i = 0;
    while (i < data.size()) i += data[i] == '}' ? 2 : 1;
    // The walk counts an escape as two bytes, so a lone one at the end overshoots: for three bytes
    // that finish with '}' it arrives at 4. An escaped '}' is skipped with its pair and can't be
    // taken for a new escape.
    if (i > data.size()) return "E01";
    const std::string raw = unescape_binary(data);
    return write_memory(args, std::vector<uint8_t>(raw.begin(), raw.end()));
}

// "addr,len:data" with the data already decoded into `bytes`.
PacketHandler::Reply PacketHandler::write_memory(std::string_view args, const std::vector<uint8_t>& bytes) {
    uint64_t addr = 0, len = 0;
    std::string_view data;
    if (!parse_range(args, addr, len, &data) || addr > UINT32_MAX) return "E01";
    // The length counts decoded bytes, so it can be compared only after hex or escapes are
    // resolved. A mismatch writes nothing.
    if (bytes.size() != len) return "E01";
    return emu_.poke(static_cast<uint32_t>(addr), bytes.data(), bytes.size()) ? "OK" : "E01";
}

// --- breakpoints and watchpoints -----------------------------------------------------

PacketHandler::Reply PacketHandler::insert_point(std::string_view args) { return set_point(args, true); }
PacketHandler::Reply PacketHandler::remove_point(std::string_view args) { return set_point(args, false); }

// "type,addr,kind[;cond...]": 0 software and 1 hardware breakpoints, 2..4 watchpoints.
PacketHandler::Reply PacketHandler::set_point(std::string_view args, bool insert) {
    if (args.size() < 3 || args[1] != ',') return "E01";
    // A character that isn't a digit gives a number outside 0 to 4 and ends in the empty reply at
    // the bottom.
    const int type = args[0] - '0';
    uint64_t addr = 0, kind = 0;
    std::string_view range = args.substr(2);
    // Whatever follows the semicolon, such as conditions, is cut off and not evaluated, so the
    // point stops the core whenever it is reached.
    if (const size_t semi = range.find(';'); semi != std::string_view::npos) range = range.substr(0, semi);
    if (!parse_range(range, addr, kind) || addr > UINT32_MAX) return "E01";
    const auto a = static_cast<uint32_t>(addr);
    if (type == 0 || type == 1) {
        auto same = [&](const Breakpoint& b) { return b.addr == (a & ~1u) && b.hardware == (type == 1); };
        // Removing an equal entry first makes repeated packets harmless: inserting twice leaves
        // one breakpoint, and removing one that isn't there still answers OK. Bit 0 is cleared so
        // that the address compares equal to an instruction's.
        std::erase_if(breakpoints_, same);
        if (insert) breakpoints_.push_back(Breakpoint{a & ~1u, type == 1});
        return "OK";
    }
    if (type >= 2 && type <= 4) {
        if (kind == 0 || kind > 0x10000) return "E01";
        const auto len = static_cast<uint32_t>(kind);
        // The cast needs the enumerators of WatchKind to keep the protocol's numbers: 2 for write,
        // 3 for read, 4 for access.
        const auto wk = static_cast<WatchKind>(type);
        auto same = [&](const Watchpoint& w) { return w.addr == a && w.len == len && w.kind == wk; };
        std::erase_if(watchpoints_, same);
        // Checked after the removal, so that repeating a watchpoint already set succeeds even when
        // all 16 are in use.
        if (insert && watchpoints_.size() >= kMaxWatchpoints) return "E01";
        if (insert) watchpoints_.push_back(Watchpoint{a, len, wk});
        return "OK";
    }
    return "";  // not a kind this stub has
}

// --- running -------------------------------------------------------------------------

PacketHandler::Reply PacketHandler::continue_at(std::string_view addr) {
    return resume(Mode::Continue, addr);
}
PacketHandler::Reply PacketHandler::step_at(std::string_view addr) { return resume(Mode::Step, addr); }

PacketHandler::Reply PacketHandler::continue_with_signal(std::string_view args) {
    return resume(Mode::Continue, after_signal(args));
}

PacketHandler::Reply PacketHandler::step_with_signal(std::string_view args) {
    return resume(Mode::Step, after_signal(args));
}

// "vCont?" or "vCont;action[:thread]...": one thread, so the first action
// names what the core does.
PacketHandler::Reply PacketHandler::resume_actions(std::string_view args) {
    // The probe lists the actions the switch below takes; a debugger that misses one of them may
    // fall back to the older packets.
    if (args == "?") return "vCont;c;C;s;S";
    if (!args.starts_with(";")) return "";
    std::string_view action = args.substr(1);
    action = action.substr(0, action.find(';'));
    action = action.substr(0, action.find(':'));
    if (action.empty()) return "E01";
    // Only the first letter counts: "vCont;C05:1;c" is cut to "C05" and continues, with the signal
    // number ignored.
    switch (action[0]) {
        case 'c':
        case 'C': return resume(Mode::Continue, {});
        case 's':
        case 'S': return resume(Mode::Step, {});
        default: return "E01";
    }
}

PacketHandler::Reply PacketHandler::resume(Mode mode, std::string_view addr) {
    if (!addr.empty()) {
        if (const auto a = parse_hex(addr)) emu_.set_pc(static_cast<uint32_t>(*a));
    }
    mode_ = mode;
    why_ = Why::None;
    executed_ = 0;
    resumed_at_ = emu_.pc();
    skip_watch_ = watch_stop_at_ == resumed_at_;
    watch_stop_at_.reset();
    emu_.clear_stop();
    RunOutcome outcome;
    if (mode == Mode::Step) {
        outcome.reason = emu_.run(core::Until{});  // no end of its own: the step ends it
    } else {
        outcome = run_to_bound();
    }
    emu_.clear_stop();
    return stop_reply(outcome);
}

// A continue runs to the run's stop option at most; a frame count gives
// up after its silence as a run without a debugger does.
RunOutcome PacketHandler::run_to_bound() {
    for (;;) {
        core::Until until;
        until.cycle = bound_.cycle;
        until.latches = bound_.latches;
        // The silence limit counts from the start of this window, and whichever limit comes first
        // applies. UINT64_MAX stands for no silence limit and is kept out of the sum, which would
        // wrap.
        if (bound_.silence != UINT64_MAX) until.cycle = std::min(until.cycle, emu_.cycles() + bound_.silence);
        const uint64_t latches = emu_.latches();
        const RunOutcome outcome = runner_(emu_, until);
        // Despite its name this is true when the window ran out and a frame did come. With a
        // silence of 1000 from cycle 5000 and a frame at 5400, the run stops at 6000 and a second
        // window lasts until 7000. With no frame in that one, the run gives up there.
        const bool quiet_window = outcome.reason == core::StopReason::Cycle && !outcome.interrupted &&
                                  emu_.cycles() < bound_.cycle && emu_.latches() > latches;
        if (!quiet_window) return outcome;  // a frame came in the window: a new one from here
    }
}

std::string PacketHandler::stop_reply(RunOutcome outcome) {
    std::string stop;
    if (outcome.reason == core::StopReason::Fault || emu_.faulted()) {
        const core::Fault& f = emu_.fault();
        // The instruction that faulted: the last one the core was about to run.
        if (executed_ != 0) emu_.set_pc(last_pc_);
        stop = stop_packet(fault_signal(f.kind));
        note_("the core faulted: " + f.describe());
        console_.push_back("O" + to_hex("the core faulted: " + f.describe() + "\n" + kAfterFault + "\n"));
    } else if ((outcome.reason == core::StopReason::Cycle || outcome.reason == core::StopReason::Latches) &&
               !outcome.interrupted) {
        // The run's stop option: stopped as at a breakpoint, and told why.
        stop = stop_packet(kSigTrap);
        const bool gave_up = outcome.reason == core::StopReason::Cycle && emu_.cycles() < bound_.cycle;
        const std::string what = gave_up ? "no frame for too long" : to_string(outcome.reason);
        const std::string why = "stopped by " + what + " (" + bound_.option + ") at cycle " +
                                std::to_string(emu_.cycles()) + "; the run ends there after a detach\n";
        note_(why.substr(0, why.size() - 1));
        console_.push_back("O" + to_hex(why));
    } else if (outcome.reason == core::StopReason::Halted) {
        switch (why_) {
            case Why::SwBreak: stop = stop_packet(kSigTrap, "swbreak:;"); break;
            case Why::HwBreak: stop = stop_packet(kSigTrap, "hwbreak:;"); break;
            case Why::Watch:
                stop = stop_packet(
                    kSigTrap, std::string(watch_name(watch_kind_)) + ":" + hex_number(watch_addr_) + ";");
                break;
            default: stop = stop_packet(kSigTrap); break;
        }
    } else if (outcome.reason == core::StopReason::Interrupted || outcome.interrupted) {
        stop = stop_packet(kSigInt);
    } else {
        stop = stop_packet(kSigTrap);
    }
    watch_stop_at_.reset();
    if (outcome.reason == core::StopReason::Halted && !emu_.faulted() && why_ == Why::Watch) {
        watch_stop_at_ = emu_.pc();
    }
    last_stop_ = stop;
    return stop;
}

// --- load ------------------------------------------------------------------------------

// The image is loaded from its ELF when ledsim starts and flash is not
// written while it runs. gdb's load of the same image finds every byte in
// place and succeeds; a load of other bytes is refused, with the reason on
// ledsim's log (a flash packet's answer carries no text).
PacketHandler::Reply PacketHandler::flash_erase(std::string_view) { return "OK"; }

PacketHandler::Reply PacketHandler::flash_write(std::string_view args) {
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos) return "E01";
    const auto parsed = parse_hex(args.substr(0, colon));
    if (!parsed || *parsed > UINT32_MAX) return "E01";
    const uint64_t addr = *parsed;
    const std::string data = unescape_binary(args.substr(colon + 1));
    std::vector<uint8_t> held(data.size());
    if (!data.empty() && !emu_.peek(static_cast<uint32_t>(addr), held.data(), held.size())) return "E01";
    if (std::equal(held.begin(), held.end(), data.begin(),
                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); })) {
        loaded_bytes_ += data.size();
        return "OK";
    }
    note_("load: other bytes at " + core::hex32(static_cast<uint32_t>(addr)) +
          " than the image ledsim loaded from its ELF at start: the image is loaded from the ELF, "
          "not by the debugger (start ledsim with the new image)");
    return "E01";
}

PacketHandler::Reply PacketHandler::flash_done(std::string_view) {
    note_("load: the " + std::to_string(loaded_bytes_) +
          " bytes are the image ledsim loaded from its ELF at start; nothing to write");
    loaded_bytes_ = 0;
    return "OK";
}

// --- monitor commands -----------------------------------------------------------------

PacketHandler::Reply PacketHandler::monitor(std::string_view hex) {
    const auto bytes = from_hex(hex);
    if (!bytes) return "E01";
    std::string cmd(bytes->begin(), bytes->end());
    while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n')) cmd.pop_back();
    while (!cmd.empty() && cmd.front() == ' ') cmd.erase(cmd.begin());
    const std::string out = run_monitor(cmd);
    // Commands, even unknown ones, answer with some text, so an empty result is treated as a
    // failure.
    if (out.empty()) return "E01";
    // Console output in parts that fit a packet, then the end of the command.
    constexpr size_t kPart = kMaxPacket / 2 - 8;
    // Hex doubles the text, so a part with its leading O stays below kMaxPacket. The OK that
    // follows ends the command, and handle() places it behind these parts.
    for (size_t at = 0; at < out.size(); at += kPart) console_.push_back("O" + to_hex(out.substr(at, kPart)));
    return "OK";
}

std::string PacketHandler::time_at(uint64_t cycle) const {
    std::array<char, 64> buf{};
    // Cycles over clock gives seconds, times 1000 for milliseconds: 48000 cycles at 48 MHz print
    // as 1.000 ms.
    std::snprintf(buf.data(), buf.size(), "%.3f ms", static_cast<double>(cycle) * 1000.0 / clock_hz_);
    return buf.data();
}

std::string PacketHandler::run_monitor(const std::string& cmd) {
    if (cmd == "help" || cmd.empty()) {
        return "monitor commands:\n"
               "  press   a button contact now (the interrupt is taken when the core runs)\n"
               "  cycles  the cycle count and the time at the clock\n"
               "  frames  the latch count, the newest frame's number and each driver's last frame\n"
               "  fault   the last fault of the core, described\n"
               "  reset   a system reset: the core from the reset vector, the ports, the\n"
               "          interrupt enables and pending flags as at power-up (RAM keeps its\n"
               "          contents, as on the board); also the way on after a fault\n"
               "  reset halt, reset init\n"
               "          the same (the core stays halted at the reset vector until continued)\n"
               "  halt    nothing to do: the core is halted whenever the debugger has it\n"
               "  help    this list\n";
    }
    if (cmd == "press") {
        emu_.press_now();
        return "button pressed at cycle " + std::to_string(emu_.cycles()) + " (" + time_at(emu_.cycles()) +
               ")\n";
    }
    if (cmd == "cycles") {
        std::array<char, 32> mhz{};
        std::snprintf(mhz.data(), mhz.size(), "%g MHz", clock_hz_ / 1e6);
        return "cycle " + std::to_string(emu_.cycles()) + ", " + time_at(emu_.cycles()) + " at " +
               mhz.data() + "\n";
    }
    if (cmd == "frames") return frames_text(emu_);
    if (cmd == "fault") {
        if (!emu_.faulted()) return "fault: none\n";
        return "fault: " + emu_.fault().describe() + "\n" + kAfterFault + "\n";
    }
    if (cmd == "halt") return "the core is halted at pc " + core::hex32(emu_.pc()) + "\n";
    if (cmd == "reset" || cmd == "reset halt" || cmd == "reset init") {
        emu_.restart();
        last_stop_ = stop_packet(kSigTrap);
        watch_stop_at_.reset();
        return "core reset: pc " + core::hex32(emu_.pc()) + ", sp " + core::hex32(emu_.reg(UC_ARM_REG_SP)) +
               "\n";
    }
    return "unknown monitor command '" + cmd + "' (monitor help lists them)\n";
}

std::string frames_text(const core::Emulator& emu) {
    const auto& link = emu.board().link;
    std::string out = "latches: " + std::to_string(link.latch_count()) + "\n";
    // Frames count from 1, as in the frame log: the newest is the count's number.
    if (link.latch_count() > 0 && !link.latches().empty()) {
        out += "newest frame: " + std::to_string(link.latches().back().number()) + " at cycle " +
               std::to_string(link.latches().back().time) + "\n";
    }
    const auto& shown = link.shown();
    for (size_t d = 0; d < shown.size(); ++d) {
        out += "driver " + std::to_string(d + 1) + " grayscale (channel 0 first):\n";
        // Prints the 48 values of a driver as three rows of 16: channels 0 to 15, 16 to 31 and 32
        // to 47. Drivers are numbered from 1 in the text but from 0 in the container.
        for (size_t row = 0; row < 3; ++row) {
            out += " ";
            for (size_t i = 16 * row; i < 16 * row + 16; ++i) out += " " + std::to_string(shown[d].gs[i]);
            out += "\n";
        }
    }
    return out;
}

}  // namespace sim::debug
