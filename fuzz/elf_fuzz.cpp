// Fuzz target: the emulator's ELF loader on arbitrary bytes. A bad file must
// end in sim::LoadError and nothing else; a file it accepts must give a
// coherent image (flash of the board's size, chunks inside flash or RAM).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sim/core/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const sim::core::Image img = sim::core::Image::parse(std::span<const uint8_t>(data, size), "fuzz");
        if (img.flash().size() != sim::core::kFlashSize || img.chunks().empty()) std::abort();
        for (const sim::core::Chunk& c : img.chunks()) {
            const uint64_t end = uint64_t{c.addr} + c.bytes.size();
            const bool flash = end <= uint64_t{sim::core::kFlashBase} + sim::core::kFlashSize;
            const bool ram =
                c.addr >= sim::core::kRamBase && end <= uint64_t{sim::core::kRamBase} + sim::core::kRamSize;
            if (!flash && !ram) std::abort();
        }
        volatile uint32_t sink = img.flash_word(0) ^ img.flash_word(4) ^ img.flash_word(0xFFFFFFFCu);
        for (const auto& [name, sym] : img.symbols())
            sink = sink + sym.address() + static_cast<uint32_t>(name.size());
        (void)sink;
    } catch (const sim::core::LoadError&) {
        // Rejected with its one message: what a bad file must get.
    }
    return 0;
}
