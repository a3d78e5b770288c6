// Addresses and register values as people read them in messages: "0x" and
// eight hex digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim::core {

inline std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace sim::core
