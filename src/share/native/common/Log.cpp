// The launcher's logging: the process-wide logger in static storage, the appenders, and the
// scope tracer.
#include "share/native/common/Log.h"

#include <iostream>
#include <new>

#include "share/native/common/FileUtils.h"

namespace {

const char* levelName(Logger::LogLevel level) {
    switch (static_cast<int>(level)) {
    case Logger::TRACE:
        return "TRACE";
    case Logger::INFO:
        return "INFO";
    case Logger::WARNING:
        return "WARNING";
    case Logger::ERROR:
        return "ERROR";
    default:
        return "UNKNOWN";
    }
}

alignas(StreamLogAppender) unsigned char defaultLogAppenderMemory[sizeof(StreamLogAppender)];
// Progress of the initializeLogging() hook: 0 before it, 1 while it runs, 2 once it has returned.
int state = 0;

} // namespace

std::string sourceFileName(const char* path) {
    return FileUtils::basename(path ? path : "");
}

// Constant-initialised, trivially destructible: zero-filled at load, never torn down.
struct DefaultLoggerStorage {
    static Logger defaultLoggerMemory;
};
Logger DefaultLoggerStorage::defaultLoggerMemory;

void LogEvent::init(PlatformLogEvent&) {}

void LogEvent::appendFormatted(const PlatformLogEvent&, std::string&) {}

void Logger::initializeLogging() {}

void Logger::initializingLogging() {}

Logger& Logger::defaultLogger() {
    Logger& logger = DefaultLoggerStorage::defaultLoggerMemory;
    // Null only until the first call. It is filled before the hook runs, so the hook can already
    // log.
    if (!logger.appender) {
        logger.appender = new (defaultLogAppenderMemory) StreamLogAppender(std::cout);
    }
    if (state == 0) {
        // Set before the hook, so that a nested defaultLogger() call takes the other branch
        // instead of recursing without end.
        state = 1;
        initializeLogging();
        state = 2;
    } else if (state == 1) {
        initializingLogging();
    }
    return logger;
}

void Logger::log(LogLevel logLevel, const char* fileName, int lineNum, const char* funcName,
                 const std::string& message) const {
    LogEvent event;
    LogEvent::init(event);
    event.fileName = sourceFileName(fileName);
    event.funcName = funcName ? funcName : "";
    event.logLevel = levelName(logLevel);
    event.lineNum = lineNum;
    event.message = message;
    appender->append(event);
}

void StreamLogAppender::append(const LogEvent& v) {
    std::string platform;
    LogEvent::appendFormatted(v, platform);
    // Composed whole before the stream is touched, so running out of memory here leaves no partial
    // record.
    const std::string record = "[" + platform + v.fileName + ":" + std::to_string(v.lineNum) +
                               " (" + v.funcName + ")" + "]\n\t" + v.logLevel + ": " + v.message;
    *stream << record << std::endl;
}

void TeeLogAppender::append(const LogEvent& v) {
    if (first) {
        first->append(v);
    }
    // Not reached when the first appender throws.
    if (second) {
        second->append(v);
    }
}

Logger::ScopeTracer::ScopeTracer(Logger& target, LogLevel logLevel, const char* fileName,
                                 int lineNum, const char* funcName,
                                 const std::string& scopeName) noexcept
    : logger(target), level(logLevel), line(lineNum), needLog(false) {
    if (!target.isLoggable(logLevel)) {
        return;
    }
    try {
        file = fileName;
        function = funcName;
        scope = scopeName;
        // Set after the copies and before the entry record: a failed copy silences the exit too,
        // while a failed entry record does not.
        needLog = true;
        logger.log(level, file.c_str(), line, function.c_str(), "Entering " + scope);
    } catch (...) {
        // Dropped: tracing never fails the traced scope.
    }
}

Logger::ScopeTracer::~ScopeTracer() {
    if (!needLog) {
        return;
    }
    try {
        logger.log(level, file.c_str(), 0, function.c_str(),
                   "Exiting " + scope + " (entered at " + sourceFileName(file.c_str()) + ":" +
                       std::to_string(line) + ")");
    } catch (...) {
        // Dropped: a destructor must not throw, least of all while an exception unwinds.
    }
}

WithExtraLogAppender::WithExtraLogAppender(LogAppender& extra)
    : oldAppender(&Logger::defaultLogger().getAppender()), tee(oldAppender, &extra) {
    Logger::defaultLogger().setAppender(tee);
}

WithExtraLogAppender::~WithExtraLogAppender() {
    // Reinstates the saved pointer whatever is current now; out of order, that could be the tee of
    // an installer already destroyed.
    Logger::defaultLogger().setAppender(*oldAppender);
}
