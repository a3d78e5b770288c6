// The remote serial protocol's byte layer: a decoder that turns the bytes a
// debugger sends into packets, acknowledgements and interrupt requests, and
// the encoders for replies. No sockets here: the stub feeds it what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::debug {

// Largest packet payload accepted (and announced as PacketSize).
inline constexpr size_t kMaxPacket = 16384;

struct RspEvent {
    enum class Kind : uint8_t {
        Packet,       // a whole packet with a good checksum; payload in `data`
        BadChecksum,  // a whole packet whose checksum does not match (answer with a NAK)
        Oversized,    // a packet longer than the limit, dropped whole
        Interrupt,    // 0x03 outside a packet: stop the target
        Ack,          // '+'
        Nak,          // '-': resend the last reply
    };
    Kind kind = Kind::Packet;
    std::string data;
};

// Incremental: bytes may arrive split anywhere; a packet spans calls.
class RspDecoder {
public:
    explicit RspDecoder(size_t max_packet = kMaxPacket) : max_(max_packet) {}
    void feed(std::string_view bytes, std::vector<RspEvent>& out);
    // Bytes outside any packet that were neither an ack nor an interrupt.
    uint64_t stray_bytes() const { return stray_; }

private:
    enum class State : uint8_t { Idle, Data, Sum1, Sum2 };
    State state_ = State::Idle;
    std::string data_;
    size_t max_;
    size_t length_ = 0;  // payload bytes seen (also past the limit)
    uint8_t sum_ = 0;    // running checksum of the payload
    uint8_t given_ = 0;  // checksum digits received
    bool bad_digit_ = false;
    uint64_t stray_ = 0;
};

// "$payload#xx", with '#', '$', '}' and '*' in the payload escaped.
std::string frame_packet(std::string_view payload);
// Undoes the binary escape ('}' then the byte XOR 0x20) of X and vFlashWrite data.
std::string unescape_binary(std::string_view data);

std::string to_hex(std::string_view bytes);
std::string to_hex(const uint8_t* bytes, size_t n);
// Whole pairs of hex digits, or nothing.
std::optional<std::vector<uint8_t>> from_hex(std::string_view hex);
// A hex number of at most 16 digits, or nothing.
std::optional<uint64_t> parse_hex(std::string_view hex);
// A number as plain hex digits, no leading zeros ("4000" for 16384).
std::string hex_number(uint64_t value);
// Little-endian target value of `bytes` bytes as hex (register transfers).
std::string le_hex(uint64_t value, size_t bytes);

}  // namespace sim::debug
