// One recorded register access.
#pragma once

#include <cstdint>

namespace model {

enum class Dir : uint8_t { Read, Write };

struct RegAccess {
    uint64_t time;  // clock cycles
    uint32_t addr;
    uint8_t width;  // bytes: 1, 2 or 4
    Dir dir;
    uint32_t value;  // value read, or value written

    bool operator==(const RegAccess&) const = default;
};

}  // namespace model
