/*
 * Turns press scripts into a list of Press values. read_presses() loads a file and hands its text
 * to parse_presses(), which strips comments and blanks and passes what is left of each line to
 * parse_press(). That settles the form: a frame number, a plain cycle count, or a time converted
 * to cycles at the given clock. A bad entry throws PressError, so no partial list comes back.
 */
#include "sim/checks/presses.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/core/decimal.h"

namespace sim::checks {
namespace {

constexpr uint64_t kMaxCycle = uint64_t{1} << 62;

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

uint64_t parse_count(const std::string& digits, const std::string& text) {
    // The 18-digit limit comes before std::stoull: the largest count is 999,999,999,999,999,999,
    // which fits 64 bits and stays below kMaxCycle.
    if (!all_digits(digits) || digits.size() > 18) {
        throw PressError("bad press '" + text + "': expected a whole number");
    }
    return std::stoull(digits);
}

}  // namespace

Press parse_press(const std::string& text, double clock_hz) {
    if (text.rfind("frame:", 0) == 0) {
        const uint64_t n = parse_count(text.substr(6), text);
        if (n == 0) throw PressError("bad press '" + text + "': frames count from 1");
        return Press{true, n};
    }
    if (all_digits(text)) return Press{false, parse_count(text, text)};
    struct Unit {
        const char* suffix;
        double seconds;
    };
    // Order matters: "12ms" also ends in "s", so the bare second is tried last. At 3 MHz 12ms
    // gives 36,000 cycles.
    static constexpr Unit kUnits[] = {{"ms", 1e-3}, {"us", 1e-6}, {"s", 1.0}};
    for (const Unit& u : kUnits) {
        const std::string suffix = u.suffix;
        if (text.size() <= suffix.size() ||
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string number = text.substr(0, text.size() - suffix.size());
        // Leaves the loop for the general error below, since what stands before the unit is no
        // number.
        if (!core::is_decimal(number)) break;
        errno = 0;
        const double v = std::strtod(number.c_str(), nullptr);
        const double cycles = std::round(v * u.seconds * clock_hz);
        // The bound must hold before the cast, which is undefined for a double outside the range
        // of uint64_t.
        if (errno != 0 || !std::isfinite(cycles) || cycles < 0 || cycles > static_cast<double>(kMaxCycle)) {
            throw PressError("bad press '" + text + "': time out of range");
        }
        return Press{false, static_cast<uint64_t>(cycles)};
    }
    throw PressError("bad press '" + text +
                     "': expected cycles (1000000), a time (12ms, 250us, 1.5s) or frame:N");
}

std::vector<Press> parse_presses(const std::string& script, double clock_hz, const std::string& name) {
    std::vector<Press> out;
    std::istringstream in(script);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        const auto e = line.find_last_not_of(" \t\r");
        try {
            out.push_back(parse_press(line.substr(b, e - b + 1), clock_hz));
        } catch (const PressError& err) {
            // Blank and comment lines were counted too, so the number matches the file.
            throw PressError(name + ":" + std::to_string(number) + ": " + err.what());
        }
    }
    return out;
}

std::vector<Press> read_presses(const std::string& path, double clock_hz) {
    std::ifstream in(path);
    if (!in) throw PressError(path + ": cannot read the press script");
    std::ostringstream all;
    all << in.rdbuf();
    return parse_presses(all.str(), clock_hz, path);
}

}  // namespace sim::checks
