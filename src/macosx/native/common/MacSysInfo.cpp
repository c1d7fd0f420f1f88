// The macOS parts of SysInfo: the executable's own path, where symbolic links lead, and the
// command arguments without the system's process serial number.
#include "share/native/common/SysInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include "compat/ExecutablePath.h"
#endif

#include "share/native/common/ErrorHandling.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/tstrings.h"

namespace {

const char thisSourceFile[] = "macosx/native/common/MacSysInfo";

int queryExecutablePath(char* buf, uint32_t* bufsize) {
#if defined(__APPLE__)
    return _NSGetExecutablePath(buf, bufsize);
#else
    return compatGetExecutablePath(buf, bufsize);
#endif
}

// Links followed at most before the path counts as a loop, as in the system's own lookup.
constexpr int maxLinkLevels = 40;

// The target of the link `linkPath`, read whole. A relative target is resolved as the system
// resolves it, against the directory that holds the link, so that directory part (up to and
// including its last '/') goes in front; a link named without a directory lies in the
// working directory, against which the caller makes the result absolute.
std::string readLinkTarget(const std::string& linkPath) {
    // readlink does not say whether it cut the target short; a full buffer may have, so read
    // again with a larger one until the target fits with room to spare.
    std::vector<char> buffer(1024);
    ssize_t n = 0;
    for (;;) {
        n = ::readlink(linkPath.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            const std::string error = lastCRTError();
            // Printed as getRealPath's, the call this helper serves: fixed by the output.
            throw makeException(tstrings::any()
                                    << "readlink(" << linkPath << ") failed. Error: " << error,
                                TVK_POS("getRealPath", 54));
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string target(buffer.data(), static_cast<std::size_t>(n));

    if (!target.empty() && target[0] != '/') {
        const std::size_t slash = linkPath.find_last_of('/');
        if (slash != std::string::npos) {
            target.insert(0, linkPath, 0, slash + 1);
        }
    }
    return target;
}

} // namespace

namespace SysInfo {

std::string getProcessModulePath() {
    std::vector<char> buffer;
    uint32_t size = 0;
    for (;;) {
        const int result = queryExecutablePath(buffer.data(), &size);
        if (result == 0) {
            break;
        }
        if (result > 0) {
            throw makeException("_NSGetExecutablePath() failed",
                                TVK_POS("getProcessModulePath", 70));
        }
        // Too small: `size` now holds the needed size, terminating NUL included.
        buffer.resize(size);
    }
    return FileUtils::toAbsolutePath(getRealPath(buffer));
}

std::string getRealPath(const std::vector<char>& path) {
    // The text up to the terminating NUL (or the whole vector when it lacks one).
    const std::string givenPath(path.begin(), std::find(path.begin(), path.end(), '\0'));

    struct stat st;
    if (::lstat(givenPath.c_str(), &st) != 0) {
        const std::string error = lastCRTError();
        throw makeException(tstrings::any()
                                << "lstat(" << givenPath << ") failed. Error: " << error,
                            TVK_POS("getRealPath", 41));
    }

    std::string current = givenPath;
    for (int followed = 0; S_ISLNK(st.st_mode); ++followed) {
        if (followed == maxLinkLevels) {
            throw makeException(tstrings::any()
                                    << "Too many levels of symbolic links from \"" << givenPath
                                    << "\" (more than " << maxLinkLevels << ")",
                                TVK_POS("getRealPath", 48));
        }
        current = readLinkTarget(current);
        if (::lstat(current.c_str(), &st) != 0) {
            // A dangling end names nothing: it is still where the launcher says it lies, and
            // the steps that look for the bundle's files report what is missing there. A
            // link that is there but cannot be examined may lead on, so taking its directory
            // for the bundle could start another bundle: that is a failure.
            if (FileUtils::isAbsence(errno)) {
                break;
            }
            const std::string error = lastCRTError();
            throw makeException(tstrings::any()
                                    << "lstat(" << current << ") failed. Error: " << error,
                                TVK_POS("getRealPath", 59));
        }
    }
    return current;
}

std::vector<std::string> getCommandArgs(CommandArgProgramNameMode mode) {
    const int first = mode == ExcludeProgramName ? 1 : 0;
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(std::max(argc - first, 0)));
    for (int i = first; i < argc; ++i) {
        // The process serial number that the system's application launching adds. Tested on
        // the C string, so that each kept argument is copied once.
        if (std::strncmp(argv[i], "-psn_", 5) != 0) {
            result.emplace_back(argv[i]);
        }
    }
    return result;
}

} // namespace SysInfo
