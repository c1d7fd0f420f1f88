#pragma once

#include <ostream>
#include <string>

#include "share/native/common/tstrings.h"

// The file part of a source position's path: the text after its last '/' or '\'
// ("share/native/common/app" gives "app"); "" for a null path.
std::string sourceFileName(const char* path);

// Platform part of a record; it holds nothing on this platform.
struct PlatformLogEvent {};

struct LogEvent : PlatformLogEvent {
    std::string logLevel;
    std::string fileName;
    int lineNum = 0;
    std::string funcName;
    std::string message;

    static void init(PlatformLogEvent& logEvent);
    static void appendFormatted(const PlatformLogEvent& logEvent, std::string& buffer);
};

class LogAppender {
public:
    virtual ~LogAppender() {}
    virtual void append(const LogEvent& v) = 0;
};

class StreamLogAppender : public LogAppender {
public:
    explicit StreamLogAppender(std::ostream& s) : stream(&s) {}
    void append(const LogEvent& v) override;

private:
    std::ostream* stream;
};

class NopLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override {}
};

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

    explicit Logger(LogAppender& target, LogLevel logLevel = TRACE) : level(logLevel), appender(&target) {}

    void setLogLevel(LogLevel v) { level = v; }
    bool isLoggable(LogLevel v) const { return static_cast<int>(v) >= static_cast<int>(level); }

    // Makes a record and hands it to the current appender; the threshold is not consulted.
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

    void setAppender(LogAppender& v) { appender = &v; }
    LogAppender& getAppender() const { return *appender; }

    // The process-wide logger. Lives in zero-filled static storage: it is never constructed
    // by a dynamic initialiser and never destroyed, so it works at any point of start-up.
    static Logger& defaultLogger();
    static void initializeLogging();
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
class Logger::ScopeTracer {
public:
    ScopeTracer(Logger& target, LogLevel logLevel, const char* fileName, int lineNum,
                const char* funcName, const std::string& scopeName);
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

// Log-site helpers: the message is composed only when the level passes the threshold.
// `pos` is a SourceCodePos (ErrorHandling.h); `msg` is a chain of `<<` operands.
#define TVK_LOG(lvl, pos, msg)                                                                     \
    do {                                                                                           \
        Logger& tvkLogger_ = Logger::defaultLogger();                                              \
        if (tvkLogger_.isLoggable(lvl)) {                                                          \
            tvkLogger_.log(lvl, (pos).file, (pos).line, (pos).function, tstrings::any() << msg);   \
        }                                                                                          \
    } while (0)
#define LOG_TRACE(pos, msg) TVK_LOG(Logger::TRACE, pos, msg)
#define LOG_WARNING(pos, msg) TVK_LOG(Logger::WARNING, pos, msg)
