// --watch's look at the image file; see watch.h.
#include "sim/serve/watch.h"

#include <sys/stat.h>

#include <exception>

namespace sim::serve {

ImageWatch::ImageWatch(std::string path) : path_(std::move(path)), seen_(look()) {}

ImageWatch::Identity ImageWatch::look() const {
    struct stat st {};
    Identity id;
    if (::stat(path_.c_str(), &st) != 0) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec;
    return id;
}

ImageWatch::Found ImageWatch::poll(Clock::time_point now) {
    Found found;
    if (now < next_) return found;
    next_ = now + kPoll;
    const Identity now_seen = look();
    if (now_seen == seen_) {
        pending_.reset();  // back as it was: nothing new
        return found;
    }
    if (!now_seen.exists || pending_ != now_seen) {
        // Gone (a rebuild that removes it first), or still changing.
        pending_ = now_seen;
        return found;
    }
    // The same for a whole poll: the writer is done with it.
    try {
        core::Image image = core::Image::load_file(path_);
        if (look() != now_seen) {
            pending_.reset();  // changed while it was read: look again
            return found;
        }
        found.image = std::move(image);
    } catch (const std::exception& e) {
        if (look() != now_seen) {
            pending_.reset();
            return found;
        }
        found.error = e.what();
    }
    seen_ = now_seen;
    pending_.reset();
    return found;
}

}  // namespace sim::serve
