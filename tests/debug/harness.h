// Starting ledsim with --gdb 0 for a test: its output goes to files, the port
// is read from its "gdb: listening on 127.0.0.1:PORT" line, and it is waited
// for (and killed past a deadline) when the test is done with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex.h>

#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace debug_test {

namespace fs = std::filesystem;

// Searches `text` from `from` for an extended regular expression, written with
// the shorthands \d, \s, \n and \t; '.' does not match a newline. Returns
// the match's [begin, end).
inline std::optional<std::pair<size_t, size_t>> search(const std::string& text, const std::string& re,
                                                       size_t from = 0) {
    std::string ere;
    for (size_t i = 0; i < re.size(); ++i) {
        if (re[i] == '\\' && i + 1 < re.size()) {
            const char c = re[++i];
            if (c == 'd')
                ere += "[0-9]";
            else if (c == 's')
                ere += "[[:space:]]";
            else if (c == 'n')
                ere += "\n";
            else if (c == 't')
                ere += "\t";
            else
                ere += std::string("\\") + c;
        } else {
            ere += re[i];
        }
    }
    regex_t r;
    if (regcomp(&r, ere.c_str(), REG_EXTENDED | REG_NEWLINE) != 0) return std::nullopt;
    regmatch_t m[2];
    std::optional<std::pair<size_t, size_t>> found;
    if (from <= text.size() && regexec(&r, text.c_str() + from, 2, m, 0) == 0) {
        found =
            std::make_pair(from + static_cast<size_t>(m[0].rm_so), from + static_cast<size_t>(m[0].rm_eo));
    }
    regfree(&r);
    return found;
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A child process with stdout and stderr in files of a fresh directory.
class Child {
public:
    // merge: standard error goes where standard output goes, in order.
    // feed: standard input is a pipe that write_input() writes to (else /dev/null).
    Child(const std::vector<std::string>& argv, const std::string& tag, bool merge = false,
          bool feed = false) {
        dir_ = fs::temp_directory_path() / ("ledsim-debug-" + tag + "-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int in[2] = {-1, -1};
        if (feed && pipe2(in, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (merge) {
            posix_spawn_file_actions_adddup2(&fa, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (in[0] >= 0) close(in[0]);
        input_ = in[1];
    }
    ~Child() {
        close_input();
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string out() const { return slurp(dir_ / "out"); }
    std::string err() const { return slurp(dir_ / "err"); }
    const fs::path& dir() const { return dir_; }

    // Waits until stderr holds a line that starts with `prefix`; returns the
    // rest of that line, or nothing after `seconds`.
    std::string wait_for(const std::string& prefix, double seconds = 20) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const std::string e = err();
            const size_t at = e.find(prefix);
            const size_t eol = at == std::string::npos ? at : e.find('\n', at);
            if (eol != std::string::npos) return e.substr(at + prefix.size(), eol - at - prefix.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    // Writes to its standard input (a Child made with `feed`); false when it
    // cannot (it has ended, or closed its end).
    bool write_input(const std::string& text) {
        signal(SIGPIPE, SIG_IGN);
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // End of input.
    void close_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    // Waits until stdout holds `text` at least `count` times; false when it
    // does not after `seconds` (a bound against a hang, not a pace) or the
    // process has ended without it.
    bool wait_for_output(const std::string& text, int count = 1, double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const bool gone = ended();  // before the read: all it wrote is in the file then
            const std::string o = out();
            int seen = 0;
            for (size_t at = o.find(text); at != std::string::npos; at = o.find(text, at + text.size()))
                ++seen;
            if (seen >= count) return true;
            if (gone || std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Waits until stdout matches `re` (search()) after offset `from`; the
    // match, or nothing once `seconds` have passed (a bound against a hang)
    // or the process has ended without it.
    std::optional<std::pair<size_t, size_t>> wait_for_match(const std::string& re, size_t from,
                                                            double seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const bool gone = ended();  // before the read: all it wrote is in the file then
            if (auto m = search(out(), re, from)) return m;
            if (gone || std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Has it exited (reaped here)?
    bool ended() {
        if (status_ >= 0 || pid_ <= 0) return true;
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }

    // Exit status, or -1 when it had to be killed after `seconds`.
    int wait(double seconds = 120) {
        if (status_ >= 0 || pid_ <= 0) return status_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int raw = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -1;
        return status_;
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int status_ = -1;
    int input_ = -1;  // the write end of its standard input, when fed
};

// ledsim serving a debugger on a port of its own choosing.
struct Ledsim {
    explicit Ledsim(const std::string& image, const std::vector<std::string>& extra = {},
                    const std::string& tag = "ledsim")
        : child(args(image, extra), tag) {
        port = child.wait_for("gdb: listening on 127.0.0.1:");
    }
    static std::vector<std::string> args(const std::string& image, const std::vector<std::string>& extra) {
        std::vector<std::string> a = {SIM_LEDSIM, image, "--gdb", "0"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    Child child;
    std::string port;
};

}  // namespace debug_test
