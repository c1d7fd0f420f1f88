// How the bundle check looks at paths and opens files: only a regular file is ever read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace check {

// What stat() says of a path, links followed.
struct PathState {
    bool exists = false;
    // When the path can be neither seen nor taken for absent (a name longer than the system
    // allows, a folder the user may not search, a loop of links): the error number; else 0.
    int error = 0;
};

// Never throws: a path that cannot be examined is a state like the others.
PathState examinePath(const std::string& path);

// Appends the names in the directory `dir` ("." and ".." left out), in the system's order, at
// most `max` of them, to `names`. Returns 0, or the error number when it cannot be listed in
// full. Running out of memory throws std::bad_alloc (where the standard library's listing would
// end the process).
int listDirectory(const std::string& dir, std::vector<std::string>& names,
                  std::size_t max = SIZE_MAX);

// Appends the paths of the regular files below the directory `root` to `files`, in no
// particular order; links are neither listed nor followed, and a folder that cannot be listed
// is passed over. Throws std::bad_alloc as listDirectory does.
void regularFilesBelow(const std::string& root, std::vector<std::string>& files);

// A regular file opened for reading (links followed, as the launcher and the loader follow
// them), or why it was not opened. A named pipe, a socket or a device is never opened: opening
// a pipe blocks until a writer comes, and reading a device may never end. One put in place
// between the look and the open is opened without blocking and refused before anything is
// read.
class RegularFile {
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    // -1 when not open.
    int descriptor() const { return fd; }
    // Its size when it was opened; 0 when not open.
    std::uint64_t size() const { return length; }
    // Why it is not open: the system's text ("Permission denied") or "not a regular file";
    // empty when open.
    const std::string& problem() const { return why; }

    // Whether something other than a regular file is there (a directory, a named pipe, a
    // device), so that it was not opened.
    bool isOtherKind() const { return otherKind; }

    // Up to `n` bytes from offset 0 into `out`: how many were read, -1 when reading failed.
    ssize_t readHead(void* out, std::size_t n) const;

    // Hands the descriptor to an owner that closes it; this object then holds none.
    int release();

private:
    int fd = -1;
    std::uint64_t length = 0;
    std::string why;
    bool otherKind = false;
};

} // namespace check
