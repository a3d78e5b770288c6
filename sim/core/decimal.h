// The number syntax of times and durations written by people (press scripts,
// scenarios, the soak's duration): decimal digits with at most one point,
// no sign, no exponent. Each reader pairs it with its own units.
#pragma once

#include <string>

namespace sim::core {

inline bool is_decimal(const std::string& s) {
    return s.find_first_not_of("0123456789.") == std::string::npos &&
           s.find_first_of("0123456789") != std::string::npos && s.find('.') == s.rfind('.');
}

}  // namespace sim::core
