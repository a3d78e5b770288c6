// -V and --version of every tool: one line, "NAME VERSION (git REVISION,
// BUILD_TYPE)": the project's version, the checkout's revision when it was
// built (git describe --always --dirty; "unknown" outside a checkout) and the
// build type. In a tool:
//     app.set_version_flag("-V,--version", tools::version_line("ledsim"));
//     ...
//     } catch (const CLI::ParseError& e) {
//         if (tools::printed_version(e)) return 0;
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tools {

std::string version_line(const std::string& program);

// True when the parse stopped at the version flag, after printing its line on
// standard output; false for any other parse error.
bool printed_version(const CLI::ParseError& e);

}  // namespace tools
