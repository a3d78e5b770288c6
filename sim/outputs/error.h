// The one error type of the outputs: a bad option or path found before the
// run, or a file that could not be written. what() is a single line meant for
// the user ("cannot write 'x.gif': No such file or directory").
#pragma once

#include <stdexcept>
#include <string>

namespace sim::outputs {

class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace sim::outputs
