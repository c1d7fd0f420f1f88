// The launch driver: a launch function run with logging, tracing and every failure caught, and
// the destinations a failed launch is handed to.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "share/native/common/FailureKind.h"

class LogAppender;

namespace app {

// One failed run of the launch driver, as the driver hands it to a FailureDestination. The
// pointers stay valid only during the call.
struct LaunchFailure {
    // The failure's one line, without a line feed: the last error message, or "Out of memory"
    // when not even that could be kept.
    const char* line;
    std::size_t lineSize;
    // Set when the line comes from the driver's fallback for an exhausted heap: the failure's
    // record, or its message, could not be made. What is written then should need no memory.
    bool outOfMemory;
    // With logging on (isWithLogging()), the trace lines this process printed up to and with
    // the failure's ERROR record, each ending in a line feed: at most the last traceTailSize
    // bytes, starting at a line. Empty with logging off.
    const char* trace;
    std::size_t traceSize;
    // The failure's kind, as its throw site gave it (TvkErrorBase::cause): OutOfMemory when
    // the heap ran out before anything of the failure could be kept, General for a failure of
    // no known kind.
    FailureKind kind;
    // The file and the system's reason the cause names, each a NUL-terminated string; null when
    // it names none.
    const char* file;
    const char* reason;
};

// The most of a process's trace a LaunchFailure carries.
constexpr std::size_t traceTailSize = 64 * 1024;

// Where the failure of a launch goes. The driver calls launchFailed once for each failed run,
// right after the failure's ERROR record (before the exit trace line), also when memory ran out
// (then with "Out of memory" or with a line whose record could not be made). An implementation
// must not throw and must not log through the default logger: a record would change the trace.
class FailureDestination {
public:
    virtual ~FailureDestination() {}
    virtual void launchFailed(const LaunchFailure& failure) noexcept = 0;
};

// The standard error line of a failed launch: the line and a line feed on std::cerr, flushed;
// with `outOfMemory` written with write(2) instead, which needs no memory and no stream. The
// launcher's destinations start with it (MacLauncher::enter).
FailureDestination& standardErrorLine();

// Runs `launchFunc` under the launch driver: logging to the standard error stream when
// TAVIK_DEBUG is "true", entry and exit traced, every failure caught, reported as one ERROR
// record and handed to `destination` (only there: a destination that prints nothing leaves the
// standard error stream to the trace). Returns 0 when `launchFunc` returned, 1 when it raised
// anything.
int launch(const std::nothrow_t&, void (*launchFunc)(), FailureDestination& destination);
// The same for a launch function that takes `context`, so that a caller needs no global.
int launch(const std::nothrow_t&, void (*launchFunc)(void* context), void* context,
           FailureDestination& destination);
// The form with a last-error appender. A null `errorAppender` is the driver's own, which hands
// the failure to standardErrorLine(): the same as launch(std::nothrow, launchFunc,
// standardErrorLine()). A given appender takes the place of the destination: the tee hands it
// the failure's ERROR record, after the destination appender, and it prints what it likes.
// When the record cannot be made (memory ran out), the appender never sees the failure, and
// the driver writes the line on standard error as standardErrorLine() does, so that no failure
// goes unsaid.
int launch(const std::nothrow_t&, void (*launchFunc)(), LogAppender* errorAppender);

// True exactly when TAVIK_DEBUG is set to "true" (no other spelling). Never throws or
// allocates; the one home of this rule for the driver and the runtime start.
bool isWithLogging();

// The message of the failure being reported, or "" outside of a report.
std::string lastErrorMsg();

} // namespace app
