// The real target images under test, from the firmware build directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/core/elf.h"

namespace soak_test {

inline const sim::Image& fxstrip() {
    static const sim::Image img = sim::Image::load_file(LEDFW_FXSTRIP_ELF);
    return img;
}
inline const sim::Image& quadchain() {
    static const sim::Image img = sim::Image::load_file(LEDFW_QUADCHAIN_ELF);
    return img;
}

}  // namespace soak_test
