// The findings of the bundle check: their severities and fields, and the bounds on how many of
// a code are listed and how much of a value a message shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace check {

enum class Severity { Note, Warning, Error };

// "note", "warning" or "error".
constexpr const char* severityName(Severity severity) {
    switch (severity) {
    case Severity::Note:
        return "note";
    case Severity::Warning:
        return "warning";
    case Severity::Error:
        return "error";
    }
    return "error";
}

// One finding of the bundle check.
struct Diagnostic {
    Severity severity;
    std::string code;  // stable name of the finding (FindingCodes.h), such as "unknown-property"
    std::string file;  // the configuration file the line belongs to, or the Info.plist, binary or
                       // archive a finding is about; empty when none
    std::int64_t line; // 1-based; 0 when the finding is about no line
    std::string message;
    std::string suggestion; // empty when there is none
    // The launcher would call the runtime, and the app would then fail on what the finding
    // names (an archive of the class path that is not there).
    bool failsAfterCall = false;
    // A binary's error: the system would not load what the launcher's process needs, so the
    // runtime is not called (unless a suppression leaves the finding out).
    bool stopsStart = false;
};

typedef std::vector<Diagnostic> Diagnostics;

// A file of many thousand faulty lines must not bury the rest: each code is listed this many
// times at most, and what lies beyond is counted in one more finding of the code.
const std::size_t maxFindingsPerCode = 200;

// A value as a message shows it: a long one (a line of megabytes) is cut, and says how long it
// was, so that a report stays readable.
const std::size_t maxShownValue = 200;
inline std::string shownValue(const std::string& value) {
    if (value.size() <= maxShownValue) {
        return value;
    }
    return value.substr(0, maxShownValue) + "... (" + std::to_string(value.size()) + " bytes)";
}

// A list as a message shows it: the first items, and how many more there are, so that a value
// of thousands of parts (or thousands of candidate paths) gives a message of a line.
const std::size_t maxListedItems = 10;
// "a, b, c", or "a, ..., j and 1990 more": of `total` items (all of `items` when 0), whose first
// ones `items` holds.
inline std::string shortList(const std::vector<std::string>& items, std::size_t total = 0) {
    const std::size_t all = total == 0 ? items.size() : total;
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < maxListedItems; ++i) {
        text += (i == 0 ? "" : ", ") + items[i];
    }
    if (all > maxListedItems) {
        text += " and " + std::to_string(all - maxListedItems) + " more";
    }
    return text;
}

} // namespace check
