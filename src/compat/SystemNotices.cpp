#include "compat/SystemNotices.h"

#if !defined(__APPLE__)

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

void addField(std::string& line, const char* value) {
    line += '\t';
    if (!value) {
        line += "(null)";
        return;
    }
    for (const char* p = value; *p; ++p) {
        switch (*p) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        default:
            line += *p;
        }
    }
}

// Appends `line` and a line feed to the record file, in one write, so that the lines of
// processes that fail at once do not mix.
void record(std::string line) {
    const char* const path = std::getenv("TVK_COMPAT_RECORD");
    if (!path || !*path) {
        return;
    }
    line += '\n';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    while (::write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

} // namespace

int compatGetParentProcessId() {
    const char* const given = std::getenv("TVK_COMPAT_PARENT_PID");
    return given ? std::atoi(given) : static_cast<int>(::getppid());
}

void compatSyslog(int priority, const char* ident, const char* message) {
    try {
        std::string line = "syslog";
        addField(line, std::to_string(priority).c_str());
        addField(line, ident);
        addField(line, message);
        record(line);
    } catch (...) {
        // As the system's call, this one never fails its caller: the line is lost.
    }
}

int compatDisplayAlert(double timeout, unsigned long flags, const char* header,
                       const char* message, const char* defaultButton,
                       const char* alternateButton, const char* otherButton) {
    try {
        std::string line = "alert";
        addField(line, std::to_string(static_cast<long>(timeout)).c_str());
        addField(line, std::to_string(flags).c_str());
        addField(line, header);
        addField(line, message);
        addField(line, defaultButton);
        addField(line, alternateButton);
        addField(line, otherButton);
        record(line);
    } catch (...) {
        // As the system's call, this one never fails its caller: the alert is not shown.
    }
    return 0;
}

#endif
