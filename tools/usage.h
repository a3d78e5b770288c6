// The one error a program raises on bad input: thrown to main, which prints
// it as one line and returns 2. Throwing (never exiting from where the input
// was found) lets every object made so far clean up first: an output file
// being written removes its temporary, a bench's scratch capture is deleted.
#pragma once

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "tools/version.h"  // the -V, --version line of every tool

namespace tools {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw UsageError(message); }

// What main returns for an error that reached it: the one line, status 2.
inline int report_error(const char* program, const std::exception& e) {
    std::cerr << program << ": error: " << e.what() << "\n";
    return 2;
}

}  // namespace tools
