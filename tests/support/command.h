// Running a program as the command-line tests do: the command line through the
// shell with standard input from /dev/null, its exit status (-1 when it did not
// exit), and what it wrote to standard output and standard error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

struct CommandResult {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline CommandResult run_command(const std::string& command_line) {
    namespace fs = std::filesystem;
    // Per process and call: CTest runs the cases of a test program in parallel.
    static std::atomic<unsigned> calls{0};
    const std::string tag = std::to_string(getpid()) + "." + std::to_string(calls++);
    const fs::path out = fs::temp_directory_path() / ("ledfw-test." + tag + ".out");
    const fs::path err = fs::temp_directory_path() / ("ledfw-test." + tag + ".err");
    const std::string cmd = command_line + " >" + out.string() + " 2>" + err.string() + " </dev/null";
    const int raw = std::system(cmd.c_str());
    CommandResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(err, ec);
    return r;
}

}  // namespace testsupport
