#include "share/native/common/app.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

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

class LastErrorLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override { std::cerr << app::lastErrorMsg() << std::endl; }
};

// Both destination appenders are built in place on every run and never destroyed, so that
// nothing logged late in the process can reach a destroyed appender.
alignas(StandardLogAppender) unsigned char standardLogAppenderMemory[sizeof(StandardLogAppender)];
alignas(NopLogAppender) unsigned char nopLogAppenderMemory[sizeof(NopLogAppender)];

LastErrorLogAppender lastErrorLogAppender;

// When the guarded region is left, installs the tee of the current appender and the
// last-error appender, so that the failure report reaches both.
class SetLoggerAtEndOfScope {
public:
    SetLoggerAtEndOfScope(std::unique_ptr<WithExtraLogAppender>* slot, LogAppender* appender)
        : withLogAppender(slot), lastErrorLogAppender(appender) {}

    SetLoggerAtEndOfScope(const SetLoggerAtEndOfScope&) = delete;
    SetLoggerAtEndOfScope& operator=(const SetLoggerAtEndOfScope&) = delete;

    ~SetLoggerAtEndOfScope() {
        reportFailureAndGoOn(TVK_POS("~SetLoggerAtEndOfScope", 84), [this] {
            // An installer still held is removed before the new one saves the current
            // appender; the other way round the new one would save a tee that is then freed.
            withLogAppender->reset();
            *withLogAppender = std::make_unique<WithExtraLogAppender>(*lastErrorLogAppender);
        });
    }

private:
    std::unique_ptr<WithExtraLogAppender>* withLogAppender;
    LogAppender* lastErrorLogAppender;
};

// Called from a handler: keeps the last error message of the exception being handled and
// reports the exception as one ERROR record.
void reportLaunchFailure(std::string& lastErrorMsgHolder) {
    try {
        throw;
    } catch (const TvkErrorBase& e) {
        lastErrorMsgHolder = e.rawMessage();
        theLastErrorMsg = &lastErrorMsgHolder;
        // Reported as the exception it is: a runtime_error with its message, else unknown.
        reportFailureAndGoOn(TVK_POS("launch", 184), [] { throw; });
    } catch (const std::runtime_error& e) {
        lastErrorMsgHolder = lastCRTError();
        theLastErrorMsg = &lastErrorMsgHolder;
        reportError(TVK_POS("launch", 184), e);
    } catch (...) {
        lastErrorMsgHolder = "Unknown error";
        theLastErrorMsg = &lastErrorMsgHolder;
        reportUnknownError(TVK_POS("launch", 184));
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

    std::unique_ptr<WithExtraLogAppender> withLogAppender;
    std::string lastErrorMsgHolder;
    LogAppender* const lastErrorAppender = errorAppender ? errorAppender : &lastErrorLogAppender;

    int result = 0;
    try {
        const SetLoggerAtEndOfScope setLogger(&withLogAppender, lastErrorAppender);
        launchFunc();
    } catch (...) {
        result = 1;
        try {
            reportLaunchFailure(lastErrorMsgHolder);
        } catch (...) {
            // Only an exhausted heap gets here; the exit code still tells of the failure.
        }
    }

    theLastErrorMsg = nullptr;
    lastErrorMsgHolder.clear();
    withLogAppender.reset();
    return result;
}

} // namespace app
