#include "macosx/native/applauncher/FailureNotices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "macosx/native/common/SystemNotices.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/tstrings.h"

namespace {

const char logFileName[] = "launcher.log";

void appendEscaped(std::string& out, unsigned char c) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

// "+HH:MM" or "-HH:MM", the offset of `local` from UTC.
std::string utcOffset(const std::tm& local) {
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[32];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

// The directory `name` in the directory `parent`, opened; made with `mode` when missing.
// A link is not followed: it is refused, as is anything but a directory. -1 on failure.
int openOwnDir(int parent, const char* name, mode_t mode) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name, flags);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    if (::mkdirat(parent, name, mode) != 0) {
        // Made meanwhile by another launch: open what is there now, under the same rules.
        return errno == EEXIST ? ::openat(parent, name, flags) : -1;
    }
    fd = ::openat(parent, name, flags);
    if (fd >= 0) {
        // The mode as intended whatever the umask took from it.
        ::fchmod(fd, mode);
    }
    return fd;
}

// Closes the descriptor it holds when it ends.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

// Makes room for `incoming` more bytes in the open log file `fd` of `size` bytes: when they
// would take it past the limit, it keeps only its last part that leaves room for them, from
// the first line that starts in that part.
bool makeRoom(int fd, std::size_t size, std::size_t incoming) {
    const std::size_t limit = FailureNotices::logFileLimit;
    if (size + incoming <= limit) {
        return true;
    }
    const std::size_t room = incoming < limit ? limit - incoming : 0;
    std::vector<char> tail(room < size ? room : size);
    std::size_t kept = 0;
    while (kept < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + kept, tail.size() - kept,
                                  static_cast<off_t>(size - tail.size() + kept));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        kept += static_cast<std::size_t>(n);
    }
    std::size_t start = 0;
    if (!tail.empty() && tail.size() < size) {
        const void* const lineFeed = std::memchr(tail.data(), '\n', tail.size());
        start = lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) -
                                                    tail.data()) +
                               1
                         : tail.size();
    }
    return ::ftruncate(fd, 0) == 0 && FileUtils::writeAll(fd, tail.data() + start, tail.size() - start);
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

} // namespace

namespace FailureNotices {

std::string printable(const std::string& text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = tstrings::utf8SequenceLength(text, i);
        const bool control = c < 0x20 || c == 0x7F;
        if (length == 0 || (control && !(keepLineFeeds && c == '\n'))) {
            appendEscaped(out, c);
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string logFilePath(const std::string& home, const std::string& name) {
    return FileUtils::mkpath() << home << "Library/Logs" << name << logFileName;
}

std::string logRecord(std::time_t when, const Subject& subject, const std::string& line,
                      const std::string& trace) {
    std::tm local{};
    char time[32] = "";
    if (::localtime_r(&when, &local)) {
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &local);
    }
    return std::string(time) + utcOffset(local) + " " + printable(subject.bundle) + ": " +
           printable(line) + "\n" + printable(trace, true);
}

bool appendToLogFile(const std::string& home, const std::string& name,
                     const std::string& record) noexcept {
    if (home.empty() || name.empty()) {
        return false;
    }
    try {
        // HOME itself is taken as the user gives it, link or not; nothing below it is.
        const Descriptor homeDir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (homeDir.get() < 0) {
            return false;
        }
        const Descriptor library(openOwnDir(homeDir.get(), "Library", 0700));
        const Descriptor logs(library.get() < 0 ? -1 : openOwnDir(library.get(), "Logs", 0755));
        const Descriptor own(logs.get() < 0 ? -1 : openOwnDir(logs.get(), name.c_str(), 0700));
        if (own.get() < 0) {
            return false;
        }
        // Non-blocking, so that a named pipe without a reader fails instead of waiting.
        const Descriptor file(::openat(own.get(), logFileName,
                                       O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                                           O_CLOEXEC,
                                       0600));
        struct stat st;
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return false;
        }
        // One launch at a time trims and appends.
        while (::flock(file.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        if (::fstat(file.get(), &st) != 0 ||
            !makeRoom(file.get(), static_cast<std::size_t>(st.st_size), record.size())) {
            return false;
        }
        return FileUtils::writeAll(file.get(), record.data(), record.size());
    } catch (...) {
        return false;
    }
}

std::string alertHeader(const Subject& subject) {
    return printable(subject.name) + " cannot start";
}

std::string alertMessage(const Subject& subject, const std::string& line,
                         const std::string& logFile) {
    const std::string details =
        logFile.empty() ? "No log file could be written."
                        : "The failure is also recorded in " + printable(logFile) + ".";
    return printable(line) + "\n\n" + details +
           "\n\nTo see what the launcher did, start it from Terminal with TAVIK_DEBUG=true:\n"
           "TAVIK_DEBUG=true " +
           printable(shellQuoted(subject.executable));
}

void notify(const Subject& subject, const app::LaunchFailure& failure) noexcept {
    std::string line;
    try {
        line.assign(failure.line, failure.lineSize);
        SystemNotices::logError(printable(subject.name),
                                printable(subject.bundle) + ": " + printable(line));
    } catch (...) {
        // No memory for the line: the other notices are tried all the same.
    }

    std::string logFile;
    try {
        const char* const home = std::getenv("HOME");
        if (home && *home) {
            const std::string record =
                logRecord(std::time(nullptr), subject, line,
                          std::string(failure.trace, failure.traceSize));
            if (appendToLogFile(home, subject.name, record)) {
                logFile = logFilePath(home, subject.name);
            }
        }
    } catch (...) {
        // As above: the alert then says that no log file was written.
    }

    // Last, since it waits for the user: everything else is written by then.
    try {
        const char* const noAlert = std::getenv("TAVIK_NO_ALERT");
        if ((!noAlert || !*noAlert) && SystemNotices::isStartedByLaunchd()) {
            SystemNotices::showAlert(alertHeader(subject), alertMessage(subject, line, logFile),
                                     alertTimeoutSeconds);
        }
    } catch (...) {
        // No memory for the texts: no alert.
    }
}

} // namespace FailureNotices
