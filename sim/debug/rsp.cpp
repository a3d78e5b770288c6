// The remote serial protocol's byte layer (see rsp.h).
#include "sim/debug/rsp.h"

namespace sim::debug {

namespace {

// Turns the bytes from a debugger into protocol events and builds the packets and hex text that go
// back. The decoder is a state machine that goes from idle through the payload to two checksum
// digits, with its progress kept in members so that a packet may be split over feed calls.
// Payloads come out as received, binary escapes still in place, so unescape_binary is a separate
// step for the caller. The decoder and the hex parsers share one digit reader, which takes both
// cases and gives -1 for other characters.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void RspDecoder::feed(std::string_view bytes, std::vector<RspEvent>& out) {
    for (const char c : bytes) {
        switch (state_) {
            case State::Idle:
                if (c == '$') {
                    state_ = State::Data;
                    data_.clear();
                    length_ = 0;
                    sum_ = 0;
                } else if (c == '\x03') {
                    out.push_back({RspEvent::Kind::Interrupt, {}});
                } else if (c == '+') {
                    out.push_back({RspEvent::Kind::Ack, {}});
                } else if (c == '-') {
                    out.push_back({RspEvent::Kind::Nak, {}});
                } else {
                    ++stray_;
                }
                break;
            case State::Data:
                if (c == '#') {
                    state_ = State::Sum1;
                } else if (c == '$') {
                    // A new start inside a packet: the broken one is dropped.
                    data_.clear();
                    length_ = 0;
                    sum_ = 0;
                } else {
                    // The sum takes payload bytes as sent, escapes included, and wraps modulo 256:
                    // "OK" is 0x4f + 0x4b = 0x9a.
                    sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
                    // Storage stops at max_ while length_ goes on counting, so exactly max_ bytes
                    // still pass and one more marks the packet oversized without growing the
                    // buffer.
                    if (length_ < max_) data_.push_back(c);
                    ++length_;
                }
                break;
            case State::Sum1: {
                const int d = hex_digit(c);
                // A bad first digit is only remembered, because the second must still be consumed
                // as part of this packet and not be read in the idle state.
                bad_digit_ = d < 0;
                given_ = static_cast<uint8_t>(d < 0 ? 0 : d << 4);
                state_ = State::Sum2;
                break;
            }
            case State::Sum2: {
                const int d = hex_digit(c);
                state_ = State::Idle;
                // Tested before the checksum, so an overlong packet is Oversized whatever its
                // digits say.
                if (length_ > max_) {
                    out.push_back({RspEvent::Kind::Oversized, {}});
                    data_.clear();
                    break;
                }
                // For the digits "9a", given_ is 0x90 and d is 10, which makes 0x9a. A negative d
                // is caught before the OR.
                if (d < 0 || bad_digit_ || static_cast<uint8_t>(given_ | d) != sum_) {
                    out.push_back({RspEvent::Kind::BadChecksum, std::move(data_)});
                } else {
                    out.push_back({RspEvent::Kind::Packet, std::move(data_)});
                }
                data_.clear();
                break;
            }
        }
    }
}

std::string frame_packet(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back('$');
    uint8_t sum = 0;
    auto put = [&](char c) {
        out.push_back(c);
        // Both the escape and the changed byte count towards the sum, as the receiver adds up what
        // it gets; the '$' and '#' of the frame are pushed directly and stay out.
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    };
    for (const char c : payload) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            put('}');
            // '#' (0x23) goes out as '}' and 0x03; the same XOR restores it.
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out.push_back('#');
    out.push_back(kDigits[sum >> 4]);
    out.push_back(kDigits[sum & 15]);
    return out;
}

std::string unescape_binary(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        // A '}' in last place has no byte to change and is kept as it is.
        if (data[i] == '}' && i + 1 < data.size()) {
            out.push_back(static_cast<char>(data[++i] ^ 0x20));
        } else {
            out.push_back(data[i]);
        }
    }
    return out;
}

std::string to_hex(const uint8_t* bytes, size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view hex) {
    // Empty text is valid and gives an empty vector.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::optional<uint64_t> parse_hex(std::string_view hex) {
    // Sixteen digits fill 64 bits exactly, so the shifts below lose nothing.
    if (hex.empty() || hex.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (const char c : hex) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return v;
}

std::string hex_number(uint64_t value) {
    std::string out;
    // The body runs once even for zero, which gives "0" and not an empty string.
    do {
        out.insert(out.begin(), kDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return out;
}

std::string le_hex(uint64_t value, size_t bytes) {
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        // Lowest byte first: 0x12345678 in 4 bytes gives "78563412". The count must not exceed 8,
        // since a shift by 64 is undefined.
        const auto b = static_cast<uint8_t>(value >> (8 * i));
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

}  // namespace sim::debug
