// What the debugger is told about the target: the registers in the order of
// the 'g' packet (the M-profile core, the system registers, the FPU) and the
// XML documents it reads with qXfer: the target description and the memory map.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim::debug {

struct RegisterInfo {
    const char* name;
    unsigned bits;  // 32 or 64
    int uc_id;      // the emulator's (Unicorn's) register id
    const char* feature;
    const char* type;  // gdb type name in the description
};

// Index in this table = register number in 'g', 'p' and 'P' packets.
std::span<const RegisterInfo> registers();
inline constexpr int kPcRegister = 15;

// The address ranges the memory map gives the debugger, lowest first.
struct MemoryArea {
    const char* type;         // "flash", "rom" or "ram" (peripheral ranges are "ram": read and written)
    const char* permissions;  // as LLDB's memory regions give them
    uint32_t start, length;
    bool peripheral;  // registers: a read answers the whole range, 0 where there is none
};
std::span<const MemoryArea> memory_areas();
// The area holding `addr`, or nothing.
const MemoryArea* area_at(uint32_t addr);

std::string target_xml();
std::string memory_map_xml();

// The part [offset, offset + length) of a qXfer document, as the reply
// ("m..." when more follows, "l..." for the last part).
std::string xfer_part(const std::string& doc, uint64_t offset, uint64_t length);

}  // namespace sim::debug
