// The version line of the tools, from the header the build writes
// (cmake/version.cmake): only this file is recompiled when the revision moves.
#include "tools/version.h"

#include <iostream>

#include "version_info.h"

namespace tools {

std::string version_line(const std::string& program) {
    return program + " " + build::version + " (git " + build::revision + ", " + build::type + ")";
}

bool printed_version(const CLI::ParseError& e) {
    if (dynamic_cast<const CLI::CallForVersion*>(&e) == nullptr) return false;
    std::cout << e.what() << "\n";
    return true;
}

}  // namespace tools
