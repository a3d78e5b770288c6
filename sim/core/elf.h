// Loader of the firmware's ELF32 images. Every field is checked against the
// file's size and the board's memory map before it is used: an image is
// untrusted input. Any defect throws LoadError with one message.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::core {

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The board's memory map as far as an image may fill it.
inline constexpr uint32_t kFlashBase = 0x00000000u;
inline constexpr uint32_t kFlashSize = 256u * 1024u;
inline constexpr uint32_t kRamBase = 0x20000000u;
inline constexpr uint32_t kRamSize = 0x10000u;

struct Symbol {
    uint32_t value = 0;  // as in the symbol table (Thumb functions have bit 0 set)
    uint32_t size = 0;
    uint8_t type = 0;  // STT_* of the ELF symbol
    bool is_function() const { return type == 2; }
    uint32_t address() const { return is_function() ? (value & ~1u) : value; }
};

// Bytes that the image puts at an address (the load address of a segment).
struct Chunk {
    uint32_t addr = 0;
    std::vector<uint8_t> bytes;
};

class Image {
public:
    // Parse a whole file image; `name` only labels error messages.
    static Image parse(std::span<const uint8_t> file, const std::string& name = "image");
    static Image load_file(const std::string& path);

    const std::vector<Chunk>& chunks() const { return chunks_; }
    const std::map<std::string, Symbol>& symbols() const { return symbols_; }
    std::optional<Symbol> symbol(const std::string& name) const;
    bool has_symbol(const std::string& name) const { return symbols_.count(name) != 0; }
    // Flash content as the core sees it after programming (256 KB, erased = 0xFF).
    const std::vector<uint8_t>& flash() const { return flash_; }
    uint32_t flash_word(uint32_t addr) const;

private:
    std::vector<Chunk> chunks_;
    std::map<std::string, Symbol> symbols_;
    std::vector<uint8_t> flash_;
};

}  // namespace sim::core
