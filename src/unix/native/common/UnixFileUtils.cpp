#include "share/native/common/FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include "share/native/common/ErrorHandling.h"

namespace {
const char thisSourceFile[] = "unix/native/common/UnixFileUtils";

std::string currentWorkingDirectory() {
    char buffer[1024] = {};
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
} // namespace

namespace FileUtils {

bool isFileExists(const std::string& filePath) {
    struct stat info;
    return ::stat(filePath.c_str(), &info) == 0;
}

std::string toAbsolutePath(const std::string& path) {
    if (path.empty()) {
        return currentWorkingDirectory();
    }
    if (isDirSeparator(path[0])) {
        return path;
    }
    return combinePath(currentWorkingDirectory(), path);
}

std::string stripExeSuffix(const std::string& path) {
    return path;
}

} // namespace FileUtils
