/*
 * Writes an output under a temporary name and puts it in place in one step. The constructor checks
 * the target and opens either the temporary file or, for a device or pipe, the target itself; an
 * empty temp_ marks the second case for commit() and discard(). Callers write through the FILE and
 * then call commit(), which flushes, closes and renames. Errors are thrown as OutputError.
 */
#include "sim/outputs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "sim/outputs/error.h"

namespace sim::outputs {

namespace {

std::string why() { return std::strerror(errno); }

std::string directory_of(const std::string& path) {
    const std::filesystem::path p(path);
    const auto dir = p.parent_path();
    return dir.empty() ? std::string(".") : dir.string();
}

// The umask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644,
// where mkstemp alone would leave 0600.
mode_t file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// A path that does not exist yet is not a stream.
bool is_stream(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void check_writable(const std::string& path) {
    if (path.empty()) throw OutputError("empty output file name");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw OutputError("cannot write '" + path + "': it is a directory");
    if (is_stream(path)) {
        if (::access(path.c_str(), W_OK) != 0) throw OutputError("cannot write '" + path + "': " + why());
        return;
    }
    const std::string dir = directory_of(path);
    if (::stat(dir.c_str(), &st) != 0)
        throw OutputError("cannot write '" + path + "': directory '" + dir + "': " + why());
    if (!S_ISDIR(st.st_mode))
        throw OutputError("cannot write '" + path + "': '" + dir + "' is not a directory");
    // Creating and renaming an entry needs both write and search permission on the directory.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        throw OutputError("cannot write '" + path + "': directory '" + dir + "': " + why());
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    check_writable(path_);
    if (is_stream(path_)) {
        // A device or a pipe (/dev/stdout, /dev/null, a FIFO) is written as
        // it is: renaming a file over it would replace the device itself.
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_) throw OutputError("cannot write '" + path_ + "': " + why());
        return;
    }
    // Same directory means same filesystem, which rename requires: "out/a.gif" becomes
    // "out/.a.gif.tmp-" plus six characters.
    const std::filesystem::path p(path_);
    std::string templ = (p.parent_path() / ("." + p.filename().string() + ".tmp-XXXXXX")).string();
    // mkstemp writes the chosen name into its argument, so it needs a writable, terminated buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) throw OutputError("cannot write '" + path_ + "': " + why());
    temp_ = buf.data();
    ::fchmod(fd, file_mode());
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        // Taken before close and unlink, which may change errno.
        const std::string e = why();
        ::close(fd);
        ::unlink(temp_.c_str());
        throw OutputError("cannot write '" + path_ + "': " + e);
    }
    static_cast<void>(std::setvbuf(file_, nullptr, _IOFBF, 1 << 20));
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // After a successful commit nothing is removed.
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

void AtomicFile::commit() {
    if (committed_) return;
    if (!file_) throw OutputError("cannot write '" + path_ + "': file already closed");
    // ferror also catches writes that failed earlier, even if this flush succeeds.
    const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
    const int err = errno;
    const bool close_failed = std::fclose(file_) != 0;
    // fclose releases the stream even when it fails, so discard() must not close it again.
    file_ = nullptr;
    if (failed || close_failed) {
        discard();
        throw OutputError("cannot write '" + path_ + "': " + std::strerror(failed ? err : errno));
    }
    if (temp_.empty()) {  // written in place (a device or a pipe)
        committed_ = true;
        return;
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        const std::string e = why();
        discard();
        throw OutputError("cannot write '" + path_ + "': " + e);
    }
    committed_ = true;
    temp_.clear();
}

}  // namespace sim::outputs
