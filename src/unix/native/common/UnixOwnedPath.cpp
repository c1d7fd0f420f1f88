// The owner rule of OwnedPath, by a walk of open folder descriptors (openat, fstatat, fstat).
#include "share/native/common/OwnedPath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <vector>

#include "share/native/common/ErrorHandling.h"
#include "share/native/common/tstrings.h"

namespace {

const char thisSourceFile[] = "unix/native/common/UnixOwnedPath";

// As many links as the system follows in one path before it gives up (ELOOP).
constexpr int maxLinks = 32;

class Descriptor {
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }
    void reset(int descriptor) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = descriptor;
    }
    int get() const { return fd; }

private:
    int fd;
};

[[noreturn]] void failed(const char* call, const std::string& path, const SourceCodePos& pos) {
    const int error = errno;
    const std::string text = lastCRTError();
    throw makeException(tstrings::any() << call << "(" << path << ") failed. Error: " << text, pos,
                        fileFailure(path, error, text));
}

// The descriptor names no path: the file it is open on is named instead.
[[noreturn]] void failedOnDescriptor(const std::string& path, const SourceCodePos& pos) {
    const int error = errno;
    const std::string text = lastCRTError();
    throw makeException(tstrings::any() << "fstat() of \"" << path << "\" failed. Error: " << text,
                        pos, fileFailure(path, error, text));
}

// What is wrong with `info` under the rule, or "" when nothing is. The mode of a link says
// nothing (no one writes into a link), so a link is judged by its owner alone.
std::string breachOf(const struct stat& info) {
    const uid_t user = ::geteuid();
    if (info.st_uid != user && info.st_uid != 0) {
        return (tstrings::any() << "is owned by uid " << info.st_uid << ", not by this user (uid "
                                << user << ") or root")
            .str();
    }
    const bool stickyFolder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !stickyFolder && !S_ISLNK(info.st_mode)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string("is writable by group or others (mode ") + mode + ")";
    }
    return std::string();
}

bool judged(const struct stat& info, const std::string& path, OwnedPath::Breach& breach) {
    breach.reason = breachOf(info);
    if (breach.reason.empty()) {
        return true;
    }
    breach.path = path;
    return false;
}

// The components of `path` in order, empty ones left out.
void prepend(std::deque<std::string>& components, const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    components.insert(components.begin(), parts.begin(), parts.end());
}

std::string joined(const std::string& dir, const std::string& name) {
    return dir.empty() || dir[dir.size() - 1] != '/' ? dir + "/" + name : dir + name;
}

} // namespace

namespace OwnedPath {

bool isOwnedWay(const std::string& top, const std::string& below, Breach& breach) {
    std::string shown = top;
    Descriptor dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        failed("open", shown, TVK_POS("isOwnedWay", 101));
    }
    struct stat info;
    if (::fstat(dir.get(), &info) != 0) {
        failedOnDescriptor(shown, TVK_POS("isOwnedWay", 105));
    }
    if (!judged(info, shown, breach)) {
        return false;
    }

    std::deque<std::string> components;
    prepend(components, below);
    int links = 0;
    while (!components.empty()) {
        const std::string name = components.front();
        components.pop_front();
        const std::string path = joined(shown, name);
        // The entry itself first: a link is resolved here, from the folder that holds it.
        if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            failed("fstatat", path, TVK_POS("isOwnedWay", 118));
        }
        if (S_ISLNK(info.st_mode)) {
            if (!judged(info, path, breach)) {
                return false;
            }
            if (++links > maxLinks) {
                errno = ELOOP;
                failed("open", path, TVK_POS("isOwnedWay", 125));
            }
            char target[PATH_MAX];
            const ssize_t size = ::readlinkat(dir.get(), name.c_str(), target, sizeof target);
            if (size < 0 || static_cast<std::size_t>(size) >= sizeof target) {
                if (size >= 0) {
                    errno = ENAMETOOLONG;
                }
                failed("readlink", path, TVK_POS("isOwnedWay", 133));
            }
            const std::string to(target, static_cast<std::size_t>(size));
            prepend(components, to);
            if (!to.empty() && to[0] == '/') {
                shown = "/";
                dir.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (dir.get() < 0) {
                    failed("open", shown, TVK_POS("isOwnedWay", 141));
                }
                if (::fstat(dir.get(), &info) != 0) {
                    failedOnDescriptor(shown, TVK_POS("isOwnedWay", 144));
                }
                if (!judged(info, shown, breach)) {
                    return false;
                }
            }
            continue;
        }
        if (components.empty() && !S_ISDIR(info.st_mode)) {
            // The file, judged as opened. Anything but a regular file is left alone: reading
            // refuses it with its own reason, and opening a device or a pipe may block or act.
            if (!S_ISREG(info.st_mode)) {
                return true;
            }
            const Descriptor file(
                ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.get() < 0) {
                failed("open", path, TVK_POS("isOwnedWay", 155));
            }
            if (::fstat(file.get(), &info) != 0) {
                failedOnDescriptor(path, TVK_POS("isOwnedWay", 158));
            }
            return judged(info, path, breach);
        }
        dir.reset(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) {
            failed("open", path, TVK_POS("isOwnedWay", 165));
        }
        if (::fstat(dir.get(), &info) != 0) {
            failedOnDescriptor(path, TVK_POS("isOwnedWay", 168));
        }
        shown = path;
        if (!judged(info, shown, breach)) {
            return false;
        }
    }
    return true;
}

} // namespace OwnedPath
