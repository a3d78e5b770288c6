// Fuzz target: ledsim's press-script parser on arbitrary text. A bad script
// must end in sim::PressError and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/checks/presses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    for (double hz : {3e6, 48e6}) {
        try {
            (void)sim::checks::parse_presses(script, hz, "fuzz");
        } catch (const sim::checks::PressError&) {}
    }
    return 0;
}
