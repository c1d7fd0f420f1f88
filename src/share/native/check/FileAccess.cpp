// Looking at paths and opening the files the bundle check reads, refusing all but a regular file.
#include "share/native/check/FileAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "share/native/common/FileUtils.h"

namespace check {

namespace {

// One text serves both refusals, so problem() reads the same whether the look before the open or
// the opened descriptor showed another kind of file.
const char notRegular[] = "not a regular file";

} // namespace

PathState examinePath(const std::string& path) {
    PathState state;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        state.exists = true;
    } else {
        const int error = errno;
        // An absence leaves both fields at their defaults, so `exists` false with `error` 0 means
        // the path is simply not there; other failures keep their number, so a caller can tell
        // "missing" from "could not look".
        state.error = FileUtils::isAbsence(error) ? 0 : error;
    }
    return state;
}

int listDirectory(const std::string& dir, std::vector<std::string>& names, std::size_t max) {
    // The owner closes the listing on each return and also when adding a name throws.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) {
        return errno;
    }
    for (std::size_t n = 0; n < max;) {
        // readdir() gives null both at the end and on a failure; only an errno cleared before the
        // call tells them apart. At the end the return below is therefore 0.
        errno = 0;
        const struct dirent* const entry = ::readdir(listing.get());
        if (entry == nullptr) {
            return errno;
        }
        // The two dot entries do not count towards `max`.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
            ++n;
        }
    }
    return 0;
}

void regularFilesBelow(const std::string& root, std::vector<std::string>& files) {
    // A stack of folders on the heap replaces recursion, so a deep tree cannot exhaust the call
    // stack.
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        std::vector<std::string> names;
        // The result is left aside on purpose: names read before a failure are still used.
        listDirectory(folder, names);
        for (const std::string& name : names) {
            const std::string path = FileUtils::mkpath() << folder << name;
            struct stat st;
            // lstat() reports a link as a link, which matches neither branch below, so a link back
            // to a parent folder cannot make the walk endless.
            if (::lstat(path.c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                folders.push_back(path);
            } else if (S_ISREG(st.st_mode)) {
                files.push_back(path);
            }
        }
    }
}

RegularFile::RegularFile(const std::string& path) {
    // Looked at first, so that a device is not even opened (opening some has effects).
    struct stat before;
    if (::stat(path.c_str(), &before) != 0) {
        why = std::strerror(errno);
        return;
    }
    if (!S_ISREG(before.st_mode)) {
        why = notRegular;
        otherKind = true;
        return;
    }
    // O_NONBLOCK keeps the open of a pipe without a writer from waiting, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0) {
        why = std::strerror(errno);
        return;
    }
    // What was opened is what is read: a file swapped in after the look is judged here.
    struct stat st;
    if (::fstat(opened, &st) != 0) {
        // Taken before close(), which may change errno.
        why = std::strerror(errno);
        ::close(opened);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        why = notRegular;
        otherKind = true;
        ::close(opened);
        return;
    }
    // Set only after both checks, so each refusal leaves `fd` at -1 and the destructor with
    // nothing to close.
    fd = opened;
    length = static_cast<std::uint64_t>(st.st_size);
}

RegularFile::~RegularFile() {
    if (fd >= 0) {
        ::close(fd);
    }
}

ssize_t RegularFile::readHead(void* out, std::size_t n) const {
    if (fd < 0) {
        return -1;
    }
    std::size_t got = 0;
    while (got < n) {
        // pread() names its offset and leaves the descriptor's position alone, so a later call
        // starts at 0 again. A short read goes on where it stopped: with `n` 4096 and 1000 bytes
        // got, the next call asks for 3096 at offset 1000.
        const ssize_t r = ::pread(fd, static_cast<char*>(out) + got, n - got,
                                  static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return -1;
        }
        if (r == 0) {
            // The file ends before `n` bytes; the count so far is returned, which is no failure.
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

int RegularFile::release() {
    // With `fd` at -1 the destructor closes nothing and readHead() returns -1, while size() still
    // gives the length found at the open.
    const int handed = fd;
    fd = -1;
    return handed;
}

} // namespace check
