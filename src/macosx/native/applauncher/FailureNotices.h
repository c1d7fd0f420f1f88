#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "share/native/common/app.h"

// What a failed launch leaves besides its standard error line, for the user whom that line
// never reaches (a start from Finder sends it to /dev/null): a line in the system log, a record
// in ~/Library/Logs/<name>/launcher.log and, when launchd started the process, an alert.
namespace FailureNotices {

// Which launcher failed.
struct Subject {
    std::string name;       // the executable's file name: the log's tag and folder
    std::string bundle;     // the bundle root
    std::string executable; // the executable's path
};

// The most a log file holds before it starts anew with its last part.
constexpr std::size_t logFileLimit = 64 * 1024;
// How long an alert waits for its button.
constexpr double alertTimeoutSeconds = 300;

// Shows `failure` of `subject`, in this order: the system log; the log file, when HOME is set
// and not empty; the alert, when SystemNotices::isStartedByLaunchd() and TAVIK_NO_ALERT is unset
// or empty. Each part that fails is skipped; never throws.
void notify(const Subject& subject, const app::LaunchFailure& failure) noexcept;

// `text` with every byte of an invalid UTF-8 sequence and every control character but a kept
// line feed written as "\xNN", so that it is valid UTF-8 and, without line feeds, one line.
std::string printable(const std::string& text, bool keepLineFeeds = false);

// <home>/Library/Logs/<name>/launcher.log
std::string logFilePath(const std::string& home, const std::string& name);

// One record of the log file: "<local time, ISO 8601> <bundle>: <line>", a line feed, then
// `trace` (whole lines), all printable().
std::string logRecord(std::time_t when, const Subject& subject, const std::string& line,
                      const std::string& trace);

// Appends `record` to logFilePath(home, name), making Library (0700), Library/Logs (0755) and
// the launcher's folder (0700) when missing, the file 0600. No link is followed below `home`
// (a folder or file that is a link is refused), nothing but a regular file is written, and when
// the record would take the file past logFileLimit it starts anew with the last part that
// leaves room for the record, from a line on. Returns whether the record was written; never
// throws.
bool appendToLogFile(const std::string& home, const std::string& name,
                     const std::string& record) noexcept;

// The alert's header: "<name> cannot start".
std::string alertHeader(const Subject& subject);
// The alert's message: the line, where the details are (`logFile`, empty when none was
// written) and how to see the trace.
std::string alertMessage(const Subject& subject, const std::string& line,
                         const std::string& logFile);

} // namespace FailureNotices
