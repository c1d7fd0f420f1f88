// The tests' capture of log records: their fields and one-line descriptions, appenders that
// keep or echo them, and a scope that installs an appender on the default logger.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "share/native/common/Log.h"

namespace testsupport {

// The fields of one record, copied out of the LogEvent the logger handed over.
struct CapturedRecord {
    std::string level;
    std::string file;
    int line = 0;
    std::string function;
    std::string message;
};

// One record as "LEVEL file:line function: message".
inline std::string describe(const std::string& level, const std::string& file, int line,
                            const std::string& function, const std::string& message) {
    return level + " " + file + ":" + std::to_string(line) + " " + function + ": " + message;
}

inline std::string describe(const LogEvent& e) {
    return describe(e.logLevel, e.fileName, e.lineNum, e.funcName, e.message);
}

inline std::string describe(const CapturedRecord& r) {
    return describe(r.level, r.file, r.line, r.function, r.message);
}

// Writes each record, described, as one line on the real standard error stream (flushed), so
// that a check in a child sees it in order with everything else written there.
class StderrAppender : public LogAppender {
public:
    void append(const LogEvent& e) override { std::cerr << describe(e) << std::endl; }
};

// Keeps every record it receives, in order of arrival.
class CapturingAppender : public LogAppender {
public:
    void append(const LogEvent& e) override {
        captured.push_back({e.logLevel, e.fileName, e.lineNum, e.funcName, e.message});
    }

    const std::vector<CapturedRecord>& records() const { return captured; }
    bool empty() const { return captured.empty(); }
    void clear() { captured.clear(); }

    // Every record, described.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const CapturedRecord& r : captured) {
            result.push_back(describe(r));
        }
        return result;
    }

    // The records of one source file (its base name, as the logger keeps it), described.
    std::vector<std::string> linesOf(const std::string& file) const {
        std::vector<std::string> result;
        for (const CapturedRecord& r : captured) {
            if (r.file == file) {
                result.push_back(describe(r));
            }
        }
        return result;
    }

private:
    std::vector<CapturedRecord> captured;
};

// Sets an appender on the default logger while it lives; destruction puts back the appender
// that was current at construction. Nested installers must end in reverse order.
class ScopedAppender {
public:
    explicit ScopedAppender(LogAppender& appender)
        : previous(Logger::defaultLogger().getAppender()) {
        Logger::defaultLogger().setAppender(appender);
    }
    ~ScopedAppender() { Logger::defaultLogger().setAppender(previous); }
    ScopedAppender(const ScopedAppender&) = delete;
    ScopedAppender& operator=(const ScopedAppender&) = delete;

private:
    LogAppender& previous;
};

// Captures every record of the default logger while it lives.
class LogCapture {
public:
    LogCapture() = default;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<CapturedRecord>& records() const { return appender.records(); }
    bool empty() const { return appender.empty(); }
    void clear() { appender.clear(); }
    std::vector<std::string> lines() const { return appender.lines(); }
    std::vector<std::string> linesOf(const std::string& file) const {
        return appender.linesOf(file);
    }

private:
    // Declared first: made before it is installed, and outlives the installation.
    CapturingAppender appender;
    ScopedAppender installed{appender};
};

} // namespace testsupport
