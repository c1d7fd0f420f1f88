// The launcher's logging: records, appenders, the process-wide logger, scope tracing and the
// log-site macros.
#pragma once

#include <ostream>
#include <string>

#include "share/native/common/tstrings.h"

// The file part of a source position's path: the text after its last '/' or '\'
// ("share/native/common/app" gives "app"); "" for a null path.
std::string sourceFileName(const char* path);

// Platform part of a record; it holds nothing on this platform.
struct PlatformLogEvent {};

// One record, as an appender receives it; fileName is already the file part of the position.
struct LogEvent : PlatformLogEvent {
    std::string logLevel;
    std::string fileName;
    int lineNum = 0;
    std::string funcName;
    std::string message;

    // Hook: fills the platform part when a record is made. Does nothing on this platform.
    static void init(PlatformLogEvent& logEvent);
    // Hook: appends the platform part's printable form to `buffer`, which StreamLogAppender
    // puts first in a record's header. Appends nothing on this platform.
    static void appendFormatted(const PlatformLogEvent& logEvent, std::string& buffer);
};

// Where records go. An appender's failure (a throw from append) reaches the code that logged.
class LogAppender {
public:
    virtual ~LogAppender() {}
    virtual void append(const LogEvent& v) = 0;
};

// Writes each record to the stream as "[file:line (function)]\n\tLEVEL: message" and a flushed
// line feed ("[app:128 (launch)]\n\tTRACE: Entering launch"); a failing stream is ignored.
class StreamLogAppender : public LogAppender {
public:
    explicit StreamLogAppender(std::ostream& s) : stream(&s) {}
    void append(const LogEvent& v) override;

private:
    std::ostream* stream;
};

// Drops every record.
class NopLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override {}
};

// Hands each record to `first` and then to `second`, skipping a null one.
class TeeLogAppender : public LogAppender {
public:
    TeeLogAppender(LogAppender* firstAppender, LogAppender* secondAppender)
        : first(firstAppender), second(secondAppender) {}
    void append(const LogEvent& v) override;

private:
    LogAppender* first;
    LogAppender* second;
};

class Logger {
public:
    // Fixed underlying type: any int is a valid value, so levels outside 0..3 (shown as
    // "UNKNOWN") and the signed threshold comparison are well defined.
    enum LogLevel : int { TRACE, INFO, WARNING, ERROR };

    explicit Logger(LogAppender& target, LogLevel logLevel = TRACE)
        : level(logLevel), appender(&target) {}

    void setLogLevel(LogLevel v) { level = v; }
    // Whether a record of level `v` passes the threshold (v >= the level set).
    bool isLoggable(LogLevel v) const { return static_cast<int>(v) >= static_cast<int>(level); }

    // Makes a record and hands it to the current appender; the threshold is not consulted.
    // The file part of `fileName` is kept (sourceFileName), a null function gives "", a level
    // outside the four gives "UNKNOWN".
    void log(LogLevel logLevel, const char* fileName, int lineNum, const char* funcName,
             const std::string& message) const;
    void log(LogLevel logLevel, const char* fileName, int lineNum, const char* funcName,
             const tstrings::any& message) const {
        log(logLevel, fileName, lineNum, funcName, message.str());
    }
    // A literal message converts to both types above; this overload resolves the ambiguity.
    void log(LogLevel logLevel, const char* fileName, int lineNum, const char* funcName,
             const char* message) const {
        log(logLevel, fileName, lineNum, funcName, std::string(message));
    }

    // The logger keeps a reference: `v` must outlive its use, or be replaced before it ends.
    void setAppender(LogAppender& v) { appender = &v; }
    LogAppender& getAppender() const { return *appender; }

    // The process-wide logger. Lives in zero-filled static storage: it is never constructed
    // by a dynamic initialiser and never destroyed, so it works at any point of start-up.
    // Its appender is a StreamLogAppender on standard output until one is set; the first call
    // runs initializeLogging().
    static Logger& defaultLogger();
    // Hook: called once, by the first defaultLogger() call. Does nothing on this platform.
    static void initializeLogging();
    // Hook: called instead by a defaultLogger() call made from inside initializeLogging().
    // Does nothing on this platform.
    static void initializingLogging();

    class ScopeTracer;

private:
    // Constant initialisation only: the default logger's bytes are all zero.
    constexpr Logger() noexcept : level(TRACE), appender(nullptr) {}
    friend struct DefaultLoggerStorage;

    LogLevel level;
    LogAppender* appender;
};

// Logs "Entering <scope>" when made and "Exiting <scope> (entered at file:line)" when it ends.
// Never throws and allocates nothing when the level does not pass the threshold: a line that
// cannot be made (no memory) is dropped.
class Logger::ScopeTracer {
public:
    ScopeTracer(Logger& target, LogLevel logLevel, const char* fileName, int lineNum,
                const char* funcName, const std::string& scopeName) noexcept;
    ~ScopeTracer();

    ScopeTracer(const ScopeTracer&) = delete;
    ScopeTracer& operator=(const ScopeTracer&) = delete;

private:
    Logger& logger;
    LogLevel level;
    std::string file;
    int line;
    std::string function;
    std::string scope;
    bool needLog;
};

// While alive, every record of the default logger goes to the appender that was current at
// construction and then to `extra`. Destroy installers in reverse order of construction.
class WithExtraLogAppender {
public:
    explicit WithExtraLogAppender(LogAppender& extra);
    virtual ~WithExtraLogAppender();

    WithExtraLogAppender(const WithExtraLogAppender&) = delete;
    WithExtraLogAppender& operator=(const WithExtraLogAppender&) = delete;

private:
    LogAppender* oldAppender;
    TeeLogAppender tee;
};

// Log-site helpers: the message is composed only when the level passes the threshold. They
// never throw, so they serve in destructors too: a record that cannot be made (no memory) is
// dropped. `pos` is a SourceCodePos (ErrorHandling.h); `msg` is a chain of `<<` operands.
#define TVK_LOG(lvl, pos, msg)                                                                     \
    do {                                                                                           \
        Logger& tvkLogger_ = Logger::defaultLogger();                                              \
        if (tvkLogger_.isLoggable(lvl)) {                                                          \
            try {                                                                                  \
                tvkLogger_.log(lvl, (pos).file, (pos).line, (pos).function,                        \
                               tstrings::any() << msg);                                            \
            } catch (...) {                                                                        \
            }                                                                                      \
        }                                                                                          \
    } while (0)
#define LOG_TRACE(pos, msg) TVK_LOG(Logger::TRACE, pos, msg)
#define LOG_WARNING(pos, msg) TVK_LOG(Logger::WARNING, pos, msg)
