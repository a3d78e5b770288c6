// An output file that appears only when it is complete: written to a hidden
// temporary file in the target's directory and renamed over the target by
// commit(). Destroyed without commit(), or failing in commit(), it removes the
// temporary file, so no half-written output is ever left behind. A target
// that is a device or a pipe (/dev/stdout, a FIFO) is written in place: a
// rename over it would replace the device.
#pragma once

#include <cstdio>
#include <string>

namespace sim::outputs {

class AtomicFile {
public:
    // Creates the temporary file; throws OutputError if the directory cannot
    // take it or the target is a directory.
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* get() const { return file_; }
    const std::string& path() const { return path_; }
    const std::string& temp_path() const { return temp_; }
    bool committed() const { return committed_; }

    // Flushes, closes and renames; throws OutputError on any write error.
    void commit();
    // Closes and removes the temporary file (idempotent).
    void discard();

private:
    std::string path_, temp_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// Throws OutputError unless `path` can be created as a file: its directory
// exists and is writable, and `path` is not a directory.
void check_writable(const std::string& path);

}  // namespace sim::outputs
