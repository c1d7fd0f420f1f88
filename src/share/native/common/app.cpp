#include "share/native/common/app.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "share/native/common/ErrorHandling.h"
#include "share/native/common/Log.h"

namespace {

const char thisSourceFile[] = "share/native/common/app";

const std::string* theLastErrorMsg = nullptr;

class StandardLogAppender : public LogAppender {
public:
    void append(const LogEvent& v) override {
        std::cerr << "[" << v.logLevel << "] " << v.fileName << ":" << v.lineNum << ": "
                  << v.message << std::endl;
    }
};

// Writes `size` bytes of `text` and a line feed on the standard error descriptor with
// write(2): it needs no memory and no stream.
void writeErrorLine(const char* text, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
    while (::write(STDERR_FILENO, "\n", 1) < 0 && errno == EINTR) {
    }
}

// The one line of a failure whose own message cannot even be kept.
const char outOfMemoryLine[] = "Out of memory";

class LastErrorLogAppender : public LogAppender {
public:
    // Prints the held message itself: a copy could fail for want of memory.
    void append(const LogEvent&) override {
        if (theLastErrorMsg) {
            std::cerr << *theLastErrorMsg << std::endl;
        }
    }
};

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
// `lastErrorMsgHolder`. Throws std::bad_alloc when the message cannot be kept.
void keepLastErrorMsg(std::string& lastErrorMsgHolder) {
    try {
        throw;
    } catch (const TvkErrorBase& e) {
        lastErrorMsgHolder = e.rawMessage();
    } catch (const std::runtime_error&) {
        lastErrorMsgHolder = lastCRTError();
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
// reports the exception. The message reaches the standard error stream (through the driver's
// last-error appender) even when the record cannot be made; when the message itself cannot
// be kept, a fixed line takes its place.
void reportLaunchFailure(std::string& lastErrorMsgHolder, bool ownLastErrorAppender) noexcept {
    try {
        keepLastErrorMsg(lastErrorMsgHolder);
    } catch (...) {
        if (ownLastErrorAppender) {
            writeErrorLine(outOfMemoryLine, sizeof outOfMemoryLine - 1);
        }
        return;
    }
    theLastErrorMsg = &lastErrorMsgHolder;
    try {
        reportLastError();
    } catch (...) {
        // The record was not made, so it never reached the last-error appender, which is
        // the tee's last: the message is printed here instead.
        if (ownLastErrorAppender) {
            writeErrorLine(lastErrorMsgHolder.data(), lastErrorMsgHolder.size());
        }
    }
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

int launch(const std::nothrow_t&, void (*launchFunc)(), LogAppender* errorAppender) {
    const bool withLogging = isWithLogging();
    Logger& logger = Logger::defaultLogger();
    if (withLogging) {
        logger.setAppender(*new (standardLogAppenderMemory) StandardLogAppender());
    } else {
        logger.setAppender(*new (nopLogAppenderMemory) NopLogAppender());
    }

    const Logger::ScopeTracer tracer(logger, Logger::TRACE, thisSourceFile, 128, "launch",
                                     "launch");

    std::optional<WithExtraLogAppender> withLogAppender;
    std::string lastErrorMsgHolder;
    LogAppender* const lastErrorAppender = errorAppender ? errorAppender : &lastErrorLogAppender;

    int result = 0;
    try {
        const SetLoggerAtEndOfScope setLogger(&withLogAppender, lastErrorAppender);
        launchFunc();
    } catch (...) {
        result = 1;
        reportLaunchFailure(lastErrorMsgHolder, lastErrorAppender == &lastErrorLogAppender);
    }

    theLastErrorMsg = nullptr;
    lastErrorMsgHolder.clear();
    withLogAppender.reset();
    return result;
}

} // namespace app
