// --watch: the image's file, looked at for a new version (a rebuild that
// replaces it by a rename, or writes it again in place). A poll of the
// file's identity (device, inode, size, modification and change times)
// every kPoll rather than inotify: a poll sees a rename over the path, a
// rewrite in place, a delete and re-create, even the directory made anew,
// with one stat and no thread or descriptor, where inotify on the file loses
// it at the first rename and on the directory needs its events filtered and
// its own re-arming; a rebuild is noticed within half a second either way.
// A new version is taken once it has stayed the same for one poll (the
// writer is done) and it loads as an ELF image; one that does not load is
// reported once, and the next version is waited for.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

#include "sim/core/elf.h"

namespace sim::serve {

class ImageWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kPoll = std::chrono::milliseconds(250);

    // The file as it is now counts as seen: make this before loading it.
    explicit ImageWatch(std::string path);

    const std::string& path() const { return path_; }

    struct Found {
        std::optional<core::Image> image;  // a new version, loaded
        std::string error;                 // or why a new version does not load
    };
    // Looks at the file if kPoll has passed since the last look (else finds
    // nothing). A file that is missing is waited for, not reported.
    Found poll(Clock::time_point now);
    Clock::time_point next_poll() const { return next_; }

private:
    struct Identity {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtime_ns = 0, ctime_ns = 0;
        bool operator==(const Identity&) const = default;
    };
    Identity look() const;

    std::string path_;
    Identity seen_;                    // the version loaded or reported last
    std::optional<Identity> pending_;  // a new version seen at the last poll
    Clock::time_point next_{};
};

}  // namespace sim::serve
