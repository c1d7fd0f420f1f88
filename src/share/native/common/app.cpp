// The launch driver: logging and tracing around a launch, every failure caught and reported
// once, the trace kept for a failure, and the fallback when memory runs out.
#include "share/native/common/app.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>

#include "share/native/common/ErrorHandling.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/Log.h"

namespace {

const char thisSourceFile[] = "share/native/common/app";

const std::string* theLastErrorMsg = nullptr;
// The cause of the failure being reported, beside its message; null when none was kept.
const FailureCause* theLastErrorCause = nullptr;
// The destination of the run whose failure is being reported, until it has the failure; set
// when the report begins.
app::FailureDestination* theFailureDestination = nullptr;

// The last traceTailSize bytes of the trace lines printed while a run of the driver is active,
// for a destination that keeps the trace of a failed launch. Static storage, so that keeping
// a line needs no memory; it starts empty with each outermost run.
class TraceTail {
public:
    void clear() noexcept { size = 0; }

    void append(const char* text, std::size_t n) noexcept {
        if (n >= sizeof data) {
            std::memcpy(data, text + (n - sizeof data), sizeof data);
            size = sizeof data;
            return;
        }
        if (size + n > sizeof data) {
            // Drops whole lines from the front, a sixteenth at least, so that a full tail is
            // not moved for every piece of every line.
            std::size_t drop = std::max(size + n - sizeof data, sizeof data / 16);
            const void* const lineFeed = drop < size ? std::memchr(data + drop, '\n', size - drop)
                                                     : nullptr;
            drop = lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - data) + 1
                            : size;
            std::memmove(data, data + drop, size - drop);
            size -= drop;
        }
        std::memcpy(data + size, text, n);
        size += n;
    }

    void append(const std::string& text) noexcept { append(text.data(), text.size()); }

    const char* text() const noexcept { return data; }
    std::size_t length() const noexcept { return size; }

private:
    char data[app::traceTailSize] = {};
    std::size_t size = 0;
};

TraceTail traceTail;
// Runs of the driver now active (a run inside a run, when the runtime enters `main` again).
int activeRuns = 0;

class StandardLogAppender : public LogAppender {
public:
    void append(const LogEvent& v) override {
        std::cerr << "[" << v.logLevel << "] " << v.fileName << ":" << v.lineNum << ": "
                  << v.message << std::endl;
        char lineNum[24];
        const int n = std::snprintf(lineNum, sizeof lineNum, ":%d: ", v.lineNum);
        traceTail.append("[", 1);
        traceTail.append(v.logLevel);
        traceTail.append("] ", 2);
        traceTail.append(v.fileName);
        traceTail.append(lineNum, n > 0 ? static_cast<std::size_t>(n) : 0);
        traceTail.append(v.message);
        traceTail.append("\n", 1);
    }
};

// Writes `size` bytes of `text` and a line feed on the standard error descriptor with
// write(2): it needs no memory and no stream.
void writeErrorLine(const char* text, std::size_t size) noexcept {
    if (FileUtils::writeAll(STDERR_FILENO, text, size)) {
        FileUtils::writeAll(STDERR_FILENO, "\n", 1);
    }
}

// The one line of a failure whose own message cannot even be kept.
const char outOfMemoryLine[] = "Out of memory";

// Hands the failure to the run's destination, `outOfMemory` when the line comes from the
// driver's fallback, with the kept cause (none: OutOfMemory when the line is the fallback's own,
// else General). A failure reaches its destination once, whatever called this first.
void deliverFailure(const char* line, std::size_t size, bool outOfMemory) noexcept {
    app::FailureDestination* const destination = theFailureDestination;
    if (!destination) {
        return;
    }
    theFailureDestination = nullptr;
    const FailureCause* const cause = theLastErrorCause;
    const FailureKind kind = cause                     ? cause->kind
                             : line == outOfMemoryLine ? FailureKind::OutOfMemory
                                                       : FailureKind::General;
    const auto text = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const app::LaunchFailure failure{line,
                                     size,
                                     outOfMemory,
                                     traceTail.text(),
                                     traceTail.length(),
                                     kind,
                                     cause ? text(cause->file) : nullptr,
                                     cause ? text(cause->reason) : nullptr};
    destination->launchFailed(failure);
}

class LastErrorLogAppender : public LogAppender {
public:
    // Hands over the held message itself: a copy could fail for want of memory.
    void append(const LogEvent&) override {
        if (theLastErrorMsg) {
            deliverFailure(theLastErrorMsg->data(), theLastErrorMsg->size(), false);
        }
    }
};

class StandardErrorLine : public app::FailureDestination {
public:
    void launchFailed(const app::LaunchFailure& failure) noexcept override {
        if (failure.outOfMemory) {
            writeErrorLine(failure.line, failure.lineSize);
            return;
        }
        try {
            std::cerr.write(failure.line, static_cast<std::streamsize>(failure.lineSize))
                << std::endl;
        } catch (...) {
            // A stream set to throw: the line is as lost as on a failing stream.
        }
    }
};

StandardErrorLine standardErrorLineDestination;

// Both destination appenders are built in place on every run and never destroyed, so that
// nothing logged late in the process can reach a destroyed appender.
alignas(StandardLogAppender) unsigned char standardLogAppenderMemory[sizeof(StandardLogAppender)];
alignas(NopLogAppender) unsigned char nopLogAppenderMemory[sizeof(NopLogAppender)];

LastErrorLogAppender lastErrorLogAppender;

// When the guarded region is left, installs the tee of the current appender and the
// last-error appender, so that the failure report reaches both. The installer is built in
// place in `slot`: it needs no memory, so the tee is always installed.
class SetLoggerAtEndOfScope {
public:
    SetLoggerAtEndOfScope(std::optional<WithExtraLogAppender>* slot, LogAppender* appender)
        : withLogAppender(slot), lastErrorLogAppender(appender) {}

    SetLoggerAtEndOfScope(const SetLoggerAtEndOfScope&) = delete;
    SetLoggerAtEndOfScope& operator=(const SetLoggerAtEndOfScope&) = delete;

    ~SetLoggerAtEndOfScope() {
        // An installer still held is removed before the new one saves the current appender;
        // the other way round the new one would save a tee that is then gone.
        withLogAppender->reset();
        withLogAppender->emplace(*lastErrorLogAppender);
    }

private:
    std::optional<WithExtraLogAppender>* withLogAppender;
    LogAppender* lastErrorLogAppender;
};

// Called from a handler: keeps the last error message of the exception being handled in
// `lastErrorMsgHolder` and its cause in `causeHolder`. Throws std::bad_alloc when the message
// cannot be kept; a cause whose file and reason cannot be kept keeps its kind alone.
void keepLastErrorMsg(std::string& lastErrorMsgHolder, FailureCause& causeHolder) {
    try {
        throw;
    } catch (const TvkErrorBase& e) {
        lastErrorMsgHolder = e.rawMessage();
        causeHolder.kind = e.cause().kind;
        try {
            causeHolder.file = e.cause().file;
            causeHolder.reason = e.cause().reason;
        } catch (const std::bad_alloc&) {
            causeHolder.file.clear();
            causeHolder.reason.clear();
        }
    } catch (const std::runtime_error&) {
        lastErrorMsgHolder = lastCRTError();
    } catch (const std::bad_alloc&) {
        // Short enough to be kept without memory of its own.
        lastErrorMsgHolder = outOfMemoryLine;
        causeHolder.kind = FailureKind::OutOfMemory;
    } catch (...) {
        lastErrorMsgHolder = "Unknown error";
    }
}

// Called from a handler: reports the exception being handled as one ERROR record, which the
// tee also hands to the last-error appender.
void reportLastError() {
    // The printed position is the launch driver's, "launch" line 184, fixed by the output: the
    // report was made there before it moved into this helper.
    try {
        throw;
    } catch (const TvkErrorBase&) {
        // Reported as the exception it is: a runtime_error with its message, else unknown.
        reportFailureAndGoOn(TVK_POS("launch", 184), [] { throw; });
    } catch (const std::runtime_error& e) {
        reportError(TVK_POS("launch", 184), e);
    } catch (...) {
        reportUnknownError(TVK_POS("launch", 184));
    }
}

// Called from a handler: keeps the last error message of the exception being handled and
// reports the exception. The message reaches the destination (through the driver's
// last-error appender) even when the record cannot be made; when the message itself cannot
// be kept, a fixed line takes its place.
void reportLaunchFailure(std::string& lastErrorMsgHolder, FailureCause& causeHolder) noexcept {
    try {
        keepLastErrorMsg(lastErrorMsgHolder, causeHolder);
    } catch (...) {
        deliverFailure(outOfMemoryLine, sizeof outOfMemoryLine - 1, true);
        return;
    }
    theLastErrorMsg = &lastErrorMsgHolder;
    theLastErrorCause = &causeHolder;
    try {
        reportLastError();
    } catch (...) {
        // The record was not made, so it never reached the last-error appender, which is
        // the tee's last: the message is handed over here instead.
        deliverFailure(lastErrorMsgHolder.data(), lastErrorMsgHolder.size(), true);
    }
}

// One run of the launch driver: `errorAppender` is the tee's last appender, which receives the
// failure's ERROR record; `destination` gets the failure from the driver's own last-error
// appender, and from the fallback when the record cannot be made.
int runDriver(void (*launchFunc)(void*), void* context, app::FailureDestination& destination,
              LogAppender& errorAppender) {
    const bool withLogging = app::isWithLogging();
    Logger& logger = Logger::defaultLogger();
    if (withLogging) {
        logger.setAppender(*new (standardLogAppenderMemory) StandardLogAppender());
    } else {
        logger.setAppender(*new (nopLogAppenderMemory) NopLogAppender());
    }

    if (activeRuns++ == 0) {
        traceTail.clear();
    }

    const Logger::ScopeTracer tracer(logger, Logger::TRACE, thisSourceFile, 128, "launch",
                                     "launch");

    std::optional<WithExtraLogAppender> withLogAppender;
    std::string lastErrorMsgHolder;
    FailureCause causeHolder;

    int result = 0;
    try {
        const SetLoggerAtEndOfScope setLogger(&withLogAppender, &errorAppender);
        launchFunc(context);
    } catch (...) {
        result = 1;
        theFailureDestination = &destination;
        reportLaunchFailure(lastErrorMsgHolder, causeHolder);
    }

    theLastErrorMsg = nullptr;
    theLastErrorCause = nullptr;
    theFailureDestination = nullptr;
    lastErrorMsgHolder.clear();
    withLogAppender.reset();
    --activeRuns;
    return result;
}

} // namespace

namespace app {

bool isWithLogging() {
    const char* const value = std::getenv("TAVIK_DEBUG");
    return value != nullptr && std::strcmp(value, "true") == 0;
}

std::string lastErrorMsg() {
    return theLastErrorMsg ? *theLastErrorMsg : std::string();
}

FailureDestination& standardErrorLine() {
    return standardErrorLineDestination;
}

int launch(const std::nothrow_t&, void (*launchFunc)(), FailureDestination& destination) {
    return launch(
        std::nothrow, [](void* func) { (*static_cast<void (**)()>(func))(); }, &launchFunc,
        destination);
}

int launch(const std::nothrow_t&, void (*launchFunc)(void*), void* context,
           FailureDestination& destination) {
    return runDriver(launchFunc, context, destination, lastErrorLogAppender);
}

int launch(const std::nothrow_t&, void (*launchFunc)(), LogAppender* errorAppender) {
    if (!errorAppender) {
        return launch(std::nothrow, launchFunc, standardErrorLine());
    }
    // The given appender gets the record through the tee; the destination, standard error,
    // sees only a failure whose record could not be made.
    return runDriver([](void* func) { (*static_cast<void (**)()>(func))(); }, &launchFunc,
                     standardErrorLine(), *errorAppender);
}

} // namespace app
