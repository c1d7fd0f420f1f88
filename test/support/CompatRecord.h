// What the launcher's stand-ins for the system log and the alert (src/compat/SystemNotices)
// were asked, read back from the file that TVK_COMPAT_RECORD named.
#pragma once

#include <string>
#include <vector>

#include "test/support/ChildProcess.h"
#include "test/support/TempDir.h"

namespace testsupport {

// The variable that names the record file, and the one that gives the parent process id the
// stand-in reports (1: started by launchd).
inline const char* const compatRecordVariable = "TVK_COMPAT_RECORD";
inline const char* const compatParentVariable = "TVK_COMPAT_PARENT_PID";

// One call: its name ("syslog", "alert") and its arguments, unescaped.
struct CompatCall {
    std::string name;
    std::vector<std::string> args;
};

inline std::string unescapeCompatField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            const char c = field[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The calls in the file at `path`, in order; none when there is no file.
inline std::vector<CompatCall> readCompatRecord(const std::string& path) {
    std::vector<CompatCall> calls;
    std::string text;
    try {
        text = readFile(path);
    } catch (const std::exception&) {
        return calls;
    }
    for (const std::string& line : splitLines(text)) {
        CompatCall call;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            const std::string field =
                unescapeCompatField(line.substr(start, tab == std::string::npos ? tab : tab - start));
            if (start == 0) {
                call.name = field;
            } else {
                call.args.push_back(field);
            }
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        calls.push_back(call);
    }
    return calls;
}

} // namespace testsupport
