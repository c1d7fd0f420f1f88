// The notices of a failed launch: its texts, the log file's safe append and the order of it all.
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

#include "share/native/common/FileUtils.h"
#include "share/native/common/OwnedPath.h"
#include "share/native/common/tstrings.h"

#ifndef TVK_LAUNCHER_VERSION
#error "TVK_LAUNCHER_VERSION must name the launcher's version"
#endif

namespace {

using FileUtils::Descriptor;

const char logFileName[] = "launcher.log";
// The first characters of a record's first line, and of no other line in the file.
const char recordStart[] = "--- ";

// "+HH:MM" or "-HH:MM", the offset of `local` from UTC.
std::string utcOffset(const std::tm& local) {
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[32];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The length of the character or escape at `pos` of escaped text: "\xNN" and "\t", "\n", "\r"
// are one unit each, as is a UTF-8 sequence. A backslash of the text itself stays a unit of its
// own unless hex digits follow its "x", so that no unit ends inside a character.
std::size_t unitLength(const std::string& shown, std::size_t pos) {
    if (shown[pos] == '\\' && pos + 1 < shown.size()) {
        const char next = shown[pos + 1];
        if (next == 'x' && pos + 3 < shown.size() && isHexDigit(shown[pos + 2]) &&
            isHexDigit(shown[pos + 3])) {
            return 4;
        }
        if (next == 't' || next == 'n' || next == 'r') {
            return 2;
        }
    }
    const std::size_t n = tstrings::utf8SequenceLength(shown, pos);
    return n == 0 ? 1 : n;
}

// Whether the open `fd` belongs to the process's effective user and no one else may write to
// it (OwnedPath::othersMayWrite: a sticky folder aside).
bool isOwnAndClosed(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && !OwnedPath::othersMayWrite(st);
}

// The directory `name` in the directory `parent`, opened, when it passes isOwnAndClosed(); made
// with `mode` when missing and `mayCreate`. A link is not followed: it is refused, as is
// anything but a directory. -1 on failure.
int openOwnDir(int parent, const char* name, mode_t mode, bool mayCreate) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name, flags);
    if (fd < 0 && errno == ENOENT && mayCreate) {
        if (::mkdirat(parent, name, mode) == 0) {
            fd = ::openat(parent, name, flags);
            if (fd >= 0) {
                // The mode as intended whatever the umask took from it.
                ::fchmod(fd, mode);
            }
        } else if (errno == EEXIST) {
            // Made meanwhile by another launch: open what is there now, under the same rules.
            fd = ::openat(parent, name, flags);
        }
    }
    if (fd >= 0 && !isOwnAndClosed(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes the exclusive lock of `fd`, trying for `patience` milliseconds: a launch whose file
// another process keeps locked gives the file up instead of waiting for ever.
bool lockWithin(int fd, int patience) {
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= patience) {
            return false;
        }
        const struct timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// Makes room for `incoming` more bytes in the open log file `fd` of `size` bytes: when they
// would take it past the limit, it keeps only its last whole records that leave room for them
// (from a line that begins with recordStart), or nothing.
bool makeRoom(int fd, std::size_t size, std::size_t incoming) {
    const std::size_t limit = FailureNotices::logFileLimit;
    if (size + incoming <= limit) {
        return true;
    }
    const std::size_t room = incoming < limit ? limit - incoming : 0;
    // One byte more than is kept (room < size here), so that a record starting right at the
    // cut is found by the line feed before it.
    std::vector<char> tail(room + 1);
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got,
                                  static_cast<off_t>(size - tail.size() + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    const std::string text(tail.data(), tail.size());
    const std::size_t found = text.find(std::string("\n") + recordStart);
    const std::size_t start = found == std::string::npos ? text.size() : found + 1;
    return ::ftruncate(fd, 0) == 0 &&
           FileUtils::writeAll(fd, text.data() + start, text.size() - start);
}

// Whether the open log file `fd` of `size` bytes is empty or ends with a line feed. A record
// that a full disk cut short ends without one, and the next record's first line would then
// not begin a line.
bool endsWithLineFeed(int fd, std::size_t size) {
    if (size == 0) {
        return true;
    }
    char last = 0;
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, static_cast<off_t>(size - 1));
    } while (n < 0 && errno == EINTR);
    return n == 1 && last == '\n';
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// `value` as a notice shows it: escaped and cut to valueLimit.
std::string shownValue(const std::string& value) {
    return FailureNotices::cut(FailureNotices::printable(value), FailureNotices::valueLimit);
}

// "<name> <short version> (<build>)" with what the Info.plist gave, shown; empty when nothing.
std::string appLabel(const FailureNotices::AppFacts& app) {
    std::vector<std::string> parts;
    for (const std::string* value : {&app.name, &app.shortVersion}) {
        if (!value->empty()) {
            parts.push_back(shownValue(*value));
        }
    }
    if (!app.version.empty()) {
        parts.push_back("(" + shownValue(app.version) + ")");
    }
    return tstrings::join(parts.begin(), parts.end(), " ");
}

// The local time of `when` in ISO 8601 with its offset from UTC.
std::string isoTime(std::time_t when) {
    std::tm local{};
    char time[32] = "";
    if (::localtime_r(&when, &local)) {
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &local);
    }
    return std::string(time) + utcOffset(local);
}

// The trace's lines shown for the record: each escaped and cut to traceLineLimit, one that
// would pass for a record's first line with its first character escaped, and only the last
// lines that fit in `room` bytes, a line saying so before them when some are left out.
std::string recordTrace(const std::string& trace, std::size_t room) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < trace.size()) {
        std::size_t end = trace.find('\n', begin);
        if (end == std::string::npos) {
            end = trace.size();
        }
        std::string line = FailureNotices::printable(trace.substr(begin, end - begin));
        if (line.compare(0, sizeof recordStart - 1, recordStart) == 0) {
            line.replace(0, 1, "\\x2D");
        }
        lines.push_back(FailureNotices::cut(line, FailureNotices::traceLineLimit) + "\n");
        begin = end + 1;
    }
    std::size_t total = 0;
    for (const std::string& line : lines) {
        total += line.size();
    }
    std::string out;
    std::size_t first = 0;
    if (total > room) {
        const std::string note = "[cut] the trace's earlier lines are left out\n";
        if (note.size() > room) {
            return out;
        }
        out = note;
        std::size_t used = note.size();
        first = lines.size();
        while (first > 0 && used + lines[first - 1].size() <= room) {
            used += lines[first - 1].size();
            --first;
        }
    }
    for (std::size_t i = first; i < lines.size(); ++i) {
        out += lines[i];
    }
    return out;
}

} // namespace

namespace FailureNotices {

std::string printable(const std::string& text, bool keepLineFeeds) {
    return tstrings::escaped(text, keepLineFeeds ? tstrings::EscapeSet::ControlsButLineFeed
                                                 : tstrings::EscapeSet::Controls);
}

std::string cut(const std::string& shown, std::size_t limit) {
    if (shown.size() <= limit) {
        return shown;
    }
    const std::size_t markSize = std::strlen(cutMark);
    const std::size_t room = limit > markSize ? limit - markSize : 0;
    std::size_t end = 0;
    while (end < shown.size()) {
        const std::size_t n = unitLength(shown, end);
        if (end + n > room) {
            break;
        }
        end += n;
    }
    return shown.substr(0, end) + cutMark;
}

AppFacts readAppFacts(const std::string& bundle) noexcept {
    AppFacts facts;
    try {
        const std::string path = FileUtils::mkpath() << bundle << "Contents/Info.plist";
        const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<unsigned long long>(st.st_size) > infoPlistLimit) {
            return facts;
        }
        // One byte more than its size: a file that grew past the bound meanwhile is not read.
        std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(file.get(), &data[got], data.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return facts;
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got > static_cast<std::size_t>(st.st_size)) {
            return facts;
        }
        data.resize(got);
        const std::vector<std::string> values =
            SystemNotices::propertyListStrings(data, {"CFBundleName", "CFBundleShortVersionString",
                                                      "CFBundleVersion", "CFBundleIdentifier"});
        if (values.size() == 4) {
            facts = AppFacts{values[0], values[1], values[2], values[3]};
        }
    } catch (...) {
        // Without memory the record goes without these values.
    }
    return facts;
}

std::string logFilePath(const std::string& home, const std::string& name) {
    return FileUtils::mkpath() << home << "Library/Logs" << name << logFileName;
}

std::string systemLogLine(const Subject& subject, const AppFacts& app, const std::string& line) {
    const std::string label = appLabel(app);
    return cut(shownValue(subject.bundle) + ": " + (label.empty() ? "" : label + ": ") +
                   printable(line),
               systemLogLineLimit);
}

std::string logRecord(std::time_t when, const Subject& subject, const AppFacts& app,
                      const SystemNotices::SystemFacts& system, const Failure& failure) {
    const std::string time = isoTime(when);
    const std::string bundle = shownValue(subject.bundle);
    std::string out = std::string(recordStart) + time + " " + bundle + "\n";
    const std::string label = appLabel(app);
    if (!label.empty()) {
        out += "Application: " + label + "\n";
    }
    if (!app.identifier.empty()) {
        out += "Identifier: " + shownValue(app.identifier) + "\n";
    }
    out += "Launcher: " TVK_LAUNCHER_VERSION "\n";
    if (!system.version.empty() || !system.build.empty()) {
        std::string text = shownValue(system.version);
        if (!system.build.empty()) {
            text += (text.empty() ? "(" : " (") + shownValue(system.build) + ")";
        }
        out += "System: " + text + "\n";
    }
    std::vector<std::string> architecture;
    if (!system.architecture.empty()) {
        architecture.push_back(shownValue(system.architecture));
    }
    if (system.translated >= 0) {
        architecture.push_back(system.translated ? "translated" : "not translated");
    }
    if (!architecture.empty()) {
        out += "Architecture: " + tstrings::join(architecture.begin(), architecture.end(), ", ") +
               "\n";
    }
    out += "Time: " + time + "\n";
    out += "Bundle: " + bundle + "\n";
    out += "Failure: " + cut(printable(failure.line), recordLineLimit) + "\n";
    out += std::string("Kind: ") + failureKindName(failure.kind) + "\n";
    out += "To see what the launcher did, start it from Terminal with TAVIK_DEBUG=true:\n"
           "TAVIK_DEBUG=true " +
           cut(printable(shellQuoted(subject.executable)), valueLimit) + "\n";
    if (!failure.trace.empty() && out.size() < recordLimit) {
        out += recordTrace(failure.trace, recordLimit - out.size());
    }
    return out;
}

bool appendToLogFile(const std::string& home, const std::string& name, const std::string& record,
                     int lockPatience) noexcept {
    if (home.empty() || name.empty()) {
        return false;
    }
    try {
        // HOME itself is taken as the user gives it, link or not; nothing below it is.
        const Descriptor homeDir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (homeDir.get() < 0 || ::fstat(homeDir.get(), &st) != 0) {
            return false;
        }
        // Nothing is made in another user's home (root's start with an ordinary user's HOME):
        // it would leave that user folders they cannot write to.
        const bool mayCreate = st.st_uid == ::geteuid();
        const Descriptor library(openOwnDir(homeDir.get(), "Library", 0700, mayCreate));
        const Descriptor logs(
            library.get() < 0 ? -1 : openOwnDir(library.get(), "Logs", 0755, mayCreate));
        const Descriptor own(
            logs.get() < 0 ? -1 : openOwnDir(logs.get(), name.c_str(), 0700, mayCreate));
        if (own.get() < 0) {
            return false;
        }
        // Non-blocking, so that a named pipe without a reader fails instead of waiting.
        const Descriptor file(::openat(own.get(), logFileName,
                                       O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                           (mayCreate ? O_CREAT : 0),
                                       0600));
        // A second link would let the record (and the trim) reach another file.
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1 || !isOwnAndClosed(file.get())) {
            return false;
        }
        // One launch at a time trims and appends.
        if (!lockWithin(file.get(), lockPatience) || ::fstat(file.get(), &st) != 0) {
            return false;
        }
        const bool lineFeedFirst =
            !endsWithLineFeed(file.get(), static_cast<std::size_t>(st.st_size));
        if (!makeRoom(file.get(), static_cast<std::size_t>(st.st_size),
                      record.size() + (lineFeedFirst ? 1 : 0)) ||
            ::fstat(file.get(), &st) != 0) {
            return false;
        }
        // What a trim keeps of such a file still ends as the file did.
        if (lineFeedFirst && st.st_size > 0 && !FileUtils::writeAll(file.get(), "\n", 1)) {
            return false;
        }
        return FileUtils::writeAll(file.get(), record.data(), record.size());
    } catch (...) {
        return false;
    }
}

std::string alertHeader(const Subject& subject) {
    return shownValue(subject.name) + " cannot start";
}

std::string alertMessage(const Subject& subject, const Failure& failure,
                         const std::string& logFile) {
    const std::string text =
        failureAdvice(failure.kind, shownValue(subject.name), shownValue(failure.file),
                      shownValue(failure.reason)) +
        "\n\n" + logFileAdvice(logFile.empty() ? std::string() : shownValue(logFile)) + "\n\n";
    // Cut as a whole: paragraphs before the line that leave it too little room are cut too.
    return cut(text + printable(failure.line), alertMessageLimit);
}

void notify(const Subject& subject, const app::LaunchFailure& launchFailure) noexcept {
    Failure failure;
    try {
        failure.kind = launchFailure.kind;
        failure.line.assign(launchFailure.line, launchFailure.lineSize);
        failure.file = launchFailure.file ? launchFailure.file : "";
        failure.reason = launchFailure.reason ? launchFailure.reason : "";
        failure.trace.assign(launchFailure.trace, launchFailure.traceSize);
    } catch (...) {
        // No memory for all of it: the notices say what could be kept.
    }
    const AppFacts app = readAppFacts(subject.bundle);

    try {
        SystemNotices::logError(shownValue(subject.name),
                                systemLogLine(subject, app, failure.line));
    } catch (...) {
        // No memory for the line: the other notices are tried all the same.
    }

    std::string logFile;
    try {
        const char* const home = std::getenv("HOME");
        if (home && *home) {
            const std::string record =
                logRecord(std::time(nullptr), subject, app, SystemNotices::systemFacts(), failure);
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
            SystemNotices::showAlert(alertHeader(subject), alertMessage(subject, failure, logFile),
                                     alertTimeoutSeconds);
        }
    } catch (...) {
        // No memory for the texts: no alert.
    }
}

} // namespace FailureNotices
