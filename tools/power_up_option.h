// --power-up SEED, declared once for every tool that runs an image: the
// ports' output registers at power-up, which the hardware leaves undefined.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace tools {

inline void add_power_up_option(CLI::App& app, uint64_t& seed, const std::string& group = "Options") {
    app.add_option_function<std::string>(
           "--power-up",
           [&seed](const std::string& text) {
               size_t used = 0;
               try {
                   seed = std::stoull(text, &used, 0);
               } catch (const std::exception&) {
                   used = 0;
               }
               if (used == 0 || used != text.size() || text[0] == '-')
                   throw CLI::ValidationError("--power-up " + text +
                                              ": a seed is a whole number (0x... in hex)");
           },
           "The ports' output registers at power-up, which the hardware leaves undefined: port\n"
           "n's is byte (n-1) % 8 of SEED, lowest byte first (default 0: all low;\n"
           "0xffffffffffffffff: all high)")
        ->option_text("SEED")
        ->group(group);
}

}  // namespace tools
