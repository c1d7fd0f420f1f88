// The Unix parts of SysInfo: the process's arguments, the environment variables, and the
// standard descriptors opened on /dev/null.
#include "share/native/common/SysInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "share/native/common/ErrorHandling.h"

namespace {
const char thisSourceFile[] = "unix/native/common/UnixSysInfo";
} // namespace

namespace SysInfo {

int argc = 0;
char** argv = nullptr;

std::string getEnvVariable(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    if (!value) {
        throw makeException(tstrings::any() << "getenv(" << name << ") failed. Variable not set",
                            TVK_POS("getEnvVariable", 38));
    }
    return value;
}

std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defValue) {
    const char* value = ::getenv(name.c_str());
    // A variable set to the empty string yields "", not `defValue`.
    return value ? std::string(value) : defValue;
}

bool isEnvVariableSet(const std::string& name) {
    return ::getenv(name.c_str()) != nullptr;
}

void setEnvVariable(const std::string& name, const std::string& value) {
    // The last argument, 1, replaces an existing value.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "setenv(" << name << ", " << value
                                            << ") failed. Error: " << error,
                            TVK_POS("setEnvVariable", 61));
    }
}

// If 0 to 2 stayed closed, a file opened later could take such a number and receive output meant
// for stderr.
void openClosedStandardDescriptors() noexcept {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is taken, and every lower one is open by now: the new
        // one is `fd` itself unless an earlier one could not be opened.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Gives up silently; this descriptor and later closed ones stay closed.
        if (opened < 0) {
            return;
        }
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace SysInfo
