// Fuzz target: ledsim's scenario parser on arbitrary text, for one driver and
// for a chain of four. A bad scenario must end in sim::checks::ParseError
// and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/checks/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int drivers : {1, 4}) {
        try {
            (void)sim::checks::parse_scenario(text, "fuzz", sim::checks::Context{3e6, drivers});
        } catch (const sim::checks::ParseError&) {}
    }
    std::string why;
    (void)sim::checks::parse_time(text, 3e6, &why);
    return 0;
}
