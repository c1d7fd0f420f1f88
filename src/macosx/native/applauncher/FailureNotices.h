// The notices of a failed launch besides its standard error line: the system-log line, the
// record in the log file and the alert.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "macosx/native/common/SystemNotices.h"
#include "share/native/common/FailureKind.h"
#include "share/native/common/app.h"

// What a failed launch leaves besides its standard error line, for the user whom that line
// never reaches (a start from Finder sends it to /dev/null): a line in the system log, a record
// in ~/Library/Logs/<name>/launcher.log and, when launchd started the process, an alert. All of
// it runs only after a failure.
namespace FailureNotices {

// Which launcher failed.
struct Subject {
    std::string name;       // the executable's file name: the log's tag and folder
    std::string bundle;     // the bundle root
    std::string executable; // the executable's path
};

// What the notices tell of one failure.
struct Failure {
    std::string line; // the launcher's own line, as on the standard error stream
    FailureKind kind = FailureKind::General;
    std::string file;   // the file the kind names, if any
    std::string reason; // the system's reason the kind names, if any
    std::string trace;  // with TAVIK_DEBUG=true, the trace up to the failure; whole lines
};

// What the bundle's Info.plist says of the app; a value that cannot be read is empty.
struct AppFacts {
    std::string name;         // CFBundleName
    std::string shortVersion; // CFBundleShortVersionString
    std::string version;      // CFBundleVersion, the build
    std::string identifier;   // CFBundleIdentifier
};

// The bounds of what the notices write, in bytes of the escaped text. A text past its bound is
// cut at a whole character (or escape) and ends in cutMark, within the bound.
// The most a log file holds before it starts anew with its last whole records.
constexpr std::size_t logFileLimit = 64 * 1024;
// One record, trace included; the trace keeps its last lines within it.
constexpr std::size_t recordLimit = 16 * 1024;
// The launcher's line in the record.
constexpr std::size_t recordLineLimit = 4 * 1024;
// Each line of the trace in the record.
constexpr std::size_t traceLineLimit = 2 * 1024;
// Each path, name and Info.plist value in any notice.
constexpr std::size_t valueLimit = 1024;
// The alert's message, the launcher's line (its last paragraph) cut to fit.
constexpr std::size_t alertMessageLimit = 4 * 1024;
// The system-log line.
constexpr std::size_t systemLogLineLimit = 2 * 1024;
// An Info.plist larger than this is not read (as tavik-check refuses it).
constexpr std::size_t infoPlistLimit = 256 * 1024;
// What ends a text cut to its bound.
constexpr const char* cutMark = " [cut]";
// How long an alert waits for its button.
constexpr double alertTimeoutSeconds = 300;
// How long a launch tries to take the log file's lock before it gives the file up.
constexpr int lockPatienceMilliseconds = 1000;

// Shows `failure` of `subject`, in this order: the system log; the log file, when HOME is set
// and not empty; the alert, when SystemNotices::isStartedByLaunchd() and TAVIK_NO_ALERT is unset
// or empty. Each part that fails is skipped; never throws.
void notify(const Subject& subject, const app::LaunchFailure& failure) noexcept;

// `text` escaped for the notices (tstrings::escaped with its control set; line feeds kept when
// asked), so that it is valid UTF-8 and, without line feeds, one line.
std::string printable(const std::string& text, bool keepLineFeeds = false);
// `shown` (escaped text) cut to `limit` bytes and marked with cutMark when it is longer.
std::string cut(const std::string& shown, std::size_t limit);

// The values of the bundle's Contents/Info.plist (a regular file of at most infoPlistLimit
// bytes; a link is not followed). Never throws.
AppFacts readAppFacts(const std::string& bundle) noexcept;

// <home>/Library/Logs/<name>/launcher.log
std::string logFilePath(const std::string& home, const std::string& name);

// The system-log line: "<bundle>: <CFBundleName> <short version> (<build>): <line>", the values
// that cannot be read left out, cut to systemLogLineLimit.
std::string systemLogLine(const Subject& subject, const AppFacts& app, const std::string& line);

// One record of the log file, at most recordLimit bytes: the line "--- <local time, ISO 8601>
// <bundle>", then the app, its identifier, the launcher's version, the system and the
// architecture (each line only with what could be read), the time, the bundle, the failure and
// its kind, how to get the trace, and the trace's last lines. No line but the first begins with
// "--- ".
std::string logRecord(std::time_t when, const Subject& subject, const AppFacts& app,
                      const SystemNotices::SystemFacts& system, const Failure& failure);

// Appends `record` to logFilePath(home, name). Below `home` no link is followed, and a folder
// or the file is used only when it belongs to the process's effective user and no one else may
// write to it (a sticky folder aside); the file must have one link. When home belongs to the
// process's user, missing folders are made, Library 0700, Library/Logs 0755 and the launcher's
// folder 0700, and the file 0600; otherwise nothing is made. The file's lock is tried for
// `lockPatience` milliseconds. When the record would take the file past logFileLimit it starts
// anew with its last whole records that leave room for it. Returns whether the record was
// written; never throws.
bool appendToLogFile(const std::string& home, const std::string& name, const std::string& record,
                     int lockPatience = lockPatienceMilliseconds) noexcept;

// The alert's header: "<name> cannot start".
std::string alertHeader(const Subject& subject);
// The alert's message, at most alertMessageLimit bytes: what the user can do (by the failure's
// kind), where the record is (`logFile`, empty when none was written), then the launcher's line.
std::string alertMessage(const Subject& subject, const Failure& failure,
                         const std::string& logFile);

} // namespace FailureNotices
