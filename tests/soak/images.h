// The real target images under test, from the firmware build directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/core/elf.h"

namespace soak_test {

inline const sim::core::Image& fxstrip() {
    static const sim::core::Image img = sim::core::Image::load_file(LEDFW_FXSTRIP_ELF);
    return img;
}
inline const sim::core::Image& quadchain() {
    static const sim::core::Image img = sim::core::Image::load_file(LEDFW_QUADCHAIN_ELF);
    return img;
}

}  // namespace soak_test
