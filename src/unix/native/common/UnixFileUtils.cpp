// The file-system part of FileUtils on Unix: what lies at a path, special files refused, whole
// writes, and absolute paths.
#include "share/native/common/FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "share/native/common/ErrorHandling.h"

namespace {
const char thisSourceFile[] = "unix/native/common/UnixFileUtils";

// What a file of `mode` is, when it is neither a regular file nor a directory; else null.
const char* specialFileKind(mode_t mode) {
    if (S_ISREG(mode) || S_ISDIR(mode)) {
        return nullptr;
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return "a special file";
}

// Its failures are printed as toAbsolutePath's, the call it serves: the positions are fixed by
// the output.
std::string currentWorkingDirectory() {
    char buffer[1024] = {};
    // A path that does not fit in 1024 bytes with its terminating null makes getcwd fail, and so
    // throws.
    if (!::getcwd(buffer, sizeof(buffer))) {
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "getcwd() failed. Error: " << error,
                            TVK_POS("toAbsolutePath", 55));
    }
    if (buffer[0] == '\0') {
        throw makeException("getcwd() returned empty string", TVK_POS("toAbsolutePath", 49));
    }
    return buffer;
}

// stat() of `path` into `info`: true when something is there, false when the path names
// nothing. Any other failure throws at `pos`.
bool statUnlessAbsent(const std::string& path, struct stat& info, const SourceCodePos& pos) {
    if (::stat(path.c_str(), &info) == 0) {
        return true;
    }
    const int error = errno;
    if (FileUtils::isAbsence(error)) {
        return false;
    }
    const std::string text = lastCRTError();
    throw makeException(tstrings::any() << "stat(" << path << ") failed. Error: " << text, pos,
                        fileFailure(path, error, text));
}
} // namespace

namespace FileUtils {

bool isAbsence(int error) {
    // ENOTDIR means that a parent in the path is not a directory, so nothing can exist below it.
    return error == ENOENT || error == ENOTDIR;
}

bool isFileExists(const std::string& filePath) {
    struct stat info;
    // True for whatever is there, directories and devices included.
    return statUnlessAbsent(filePath, info, TVK_POS("isFileExists", 66));
}

bool isDirectory(const std::string& path) {
    struct stat info;
    // `info` is filled only when stat succeeded, so the order of the two operands matters.
    return statUnlessAbsent(path, info, TVK_POS("isDirectory", 72)) && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return statUnlessAbsent(path, info, TVK_POS("isRegularFile", 84)) && S_ISREG(info.st_mode);
}

bool isExecutableFile(const std::string& path) {
    struct stat info;
    // One execute bit for owner, group or others is enough: 0744 passes, 0644 does not. Whether
    // this process may run the file is not tested.
    return statUnlessAbsent(path, info, TVK_POS("isExecutableFile", 89)) &&
           S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

Descriptor::~Descriptor() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool writeAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // Interrupted before anything was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (n <= 0) {
            return false;
        }
        // write may take only part: after 60 of 100 bytes, the next pass offers the remaining 40.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void checkNotSpecialFile(const std::string& path, const SourceCodePos& pos) {
    struct stat info;
    if (!statUnlessAbsent(path, info, TVK_POS("checkNotSpecialFile", 80))) {
        return;
    }
    if (const char* const kind = specialFileKind(info.st_mode)) {
        throw makeException(tstrings::any()
                                << "\"" << path << "\" is " << kind << ", not a regular file",
                            pos, FailureCause{FailureKind::Installation, path, std::string()});
    }
}

std::string toAbsolutePath(const std::string& path) {
    if (path.empty()) {
        return currentWorkingDirectory();
    }
    // Returned as it stands; "." and ".." parts are not resolved.
    if (isDirSeparator(path[0])) {
        return path;
    }
    return combinePath(currentWorkingDirectory(), path);
}

std::string stripExeSuffix(const std::string& path) {
    return path;
}

} // namespace FileUtils
