// The owner rule of OwnedPath, by a walk that looks at each entry of the path (lstat) and
// resolves each link itself.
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
#include "share/native/common/FileUtils.h"
#include "share/native/common/tstrings.h"

namespace {

using FileUtils::Descriptor;

const char thisSourceFile[] = "unix/native/common/UnixOwnedPath";

// As many links as the system follows in one path before it gives up (ELOOP).
constexpr int maxLinks = 32;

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
    if (!S_ISLNK(info.st_mode) && OwnedPath::othersMayWrite(info)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string("is writable by group or others (mode ") + mode + ")";
    }
    return std::string();
}

OwnedPath::Verdict judged(const struct stat& info, const std::string& path,
                          OwnedPath::Breach& breach) {
    breach.reason = breachOf(info);
    if (breach.reason.empty()) {
        return OwnedPath::Verdict::Owned;
    }
    breach.path = path;
    return OwnedPath::Verdict::Breached;
}

// `components` with the components of `path` in front, in order, empty ones left out.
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

// stat() or lstat() of `path` into `info`: false when the path names nothing; any other
// failure throws at `pos`.
template <class Stat>
bool examined(Stat call, const char* name, const std::string& path, struct stat& info,
              const SourceCodePos& pos) {
    if (call(path.c_str(), &info) == 0) {
        return true;
    }
    if (FileUtils::isAbsence(errno)) {
        return false;
    }
    failed(name, path, pos);
}

} // namespace

namespace OwnedPath {

bool othersMayWrite(const struct stat& info) {
    const bool stickyFolder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !stickyFolder;
}

// Each folder is judged before anything in it is used, and no one but the user and root may
// change a folder that passes: so the path found here is the path the system resolves when the
// file is read, and nothing needs to be held open between the two.
Verdict judgeWay(const std::string& top, const std::string& below, Breach& breach) {
    struct stat info;
    if (!examined(::stat, "stat", top, info, TVK_POS("judgeWay", 101))) {
        return Verdict::Absent;
    }
    if (judged(info, top, breach) == Verdict::Breached) {
        return Verdict::Breached;
    }
    // Below `top` the path holds no link: each link is replaced by its target as it is met.
    std::string path = top;
    std::deque<std::string> components;
    prepend(components, below);
    int links = 0;
    while (!components.empty()) {
        const std::string entry = joined(path, components.front());
        components.pop_front();
        if (!examined(::lstat, "lstat", entry, info, TVK_POS("judgeWay", 118))) {
            return Verdict::Absent;
        }
        const bool last = components.empty() && !S_ISLNK(info.st_mode);
        if (last && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            return Verdict::Owned; // a pipe or a device, which the reader refuses
        }
        if (judged(info, entry, breach) == Verdict::Breached) {
            return Verdict::Breached;
        }
        if (S_ISLNK(info.st_mode)) {
            if (++links > maxLinks) {
                errno = ELOOP;
                failed("stat", entry, TVK_POS("judgeWay", 125));
            }
            char target[PATH_MAX];
            const ssize_t size = ::readlink(entry.c_str(), target, sizeof target);
            if (size < 0 || static_cast<std::size_t>(size) >= sizeof target) {
                if (size >= 0) {
                    errno = ENAMETOOLONG;
                }
                failed("readlink", entry, TVK_POS("judgeWay", 133));
            }
            const std::string to(target, static_cast<std::size_t>(size));
            prepend(components, to);
            if (!to.empty() && to[0] == '/') {
                path = "/";
                if (!examined(::lstat, "lstat", path, info, TVK_POS("judgeWay", 141))) {
                    return Verdict::Absent;
                }
                if (judged(info, path, breach) == Verdict::Breached) {
                    return Verdict::Breached;
                }
            }
            continue;
        }
        path = entry;
        if (!last || !S_ISREG(info.st_mode)) {
            continue; // a folder on the way, or one at the end, which the reader refuses
        }
        // The file, judged again as opened. When it cannot be opened, the reader says why
        // (it is the same file: its folder passed).
        const Descriptor file(
            ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() >= 0) {
            if (::fstat(file.get(), &info) != 0) {
                failedOnDescriptor(entry, TVK_POS("judgeWay", 158));
            }
            return judged(info, entry, breach);
        }
    }
    return Verdict::Owned;
}

} // namespace OwnedPath
