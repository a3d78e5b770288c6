// Fuzz target: the debugger protocol's decoder on arbitrary bytes, fed in
// pieces whose sizes come from the input. Every packet it accepts must frame
// again into bytes that decode to the same packet, and the hex and binary
// helpers must take any payload without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim/debug/rsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    using sim::debug::RspEvent;
    sim::debug::RspDecoder decoder(512);
    std::vector<RspEvent> events;
    // The first byte picks the piece size: the same bytes split differently.
    const size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
    for (size_t at = 0; at < all.size(); at += piece) decoder.feed(all.substr(at, piece), events);
    for (const RspEvent& e : events) {
        if (e.kind != RspEvent::Kind::Packet) continue;
        if (e.data.size() > 512) std::abort();
        // The payload as sent is escaped: unescape it, frame it again, decode.
        const std::string payload = sim::debug::unescape_binary(e.data);
        sim::debug::RspDecoder again(4 * 512);
        std::vector<RspEvent> back;
        again.feed(sim::debug::frame_packet(payload), back);
        if (back.size() != 1 || back[0].kind != RspEvent::Kind::Packet ||
            sim::debug::unescape_binary(back[0].data) != payload) {
            std::abort();
        }
        (void)sim::debug::from_hex(e.data);
        (void)sim::debug::parse_hex(e.data.substr(0, 20));
        const std::string hex = sim::debug::to_hex(payload);
        const auto bytes = sim::debug::from_hex(hex);
        if (!bytes || std::string(bytes->begin(), bytes->end()) != payload) std::abort();
    }
    return 0;
}
