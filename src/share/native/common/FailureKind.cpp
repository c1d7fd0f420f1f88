// The kinds of a failed launch and their texts.
#include "share/native/common/FailureKind.h"

#include <cerrno>

FailureCause fileFailure(const std::string& file, int error, const std::string& reason) {
    if (error == ENOENT || error == ENOTDIR) {
        return FailureCause{FailureKind::Installation, file, reason};
    }
    if (error == ENOMEM) {
        return FailureCause{FailureKind::OutOfMemory, std::string(), std::string()};
    }
    return FailureCause{FailureKind::UnreadableFile, file, reason};
}

const char* failureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::Installation:
        return "installation";
    case FailureKind::UnreadableFile:
        return "unreadable file";
    case FailureKind::OutOfMemory:
        return "out of memory";
    case FailureKind::UserConfiguration:
        return "user configuration";
    case FailureKind::General:
        break;
    }
    return "general";
}

namespace {

// “text”, with the typographic quotation marks the system's own alerts use.
std::string quoted(const std::string& text) {
    return "\xE2\x80\x9C" + text + "\xE2\x80\x9D";
}

} // namespace

std::string failureAdvice(FailureKind kind, const std::string& app, const std::string& file,
                          const std::string& reason) {
    switch (kind) {
    case FailureKind::Installation:
        return "A part of " + app + " is missing or damaged. Install " + app +
               " again to repair it.";
    case FailureKind::UnreadableFile:
        return app + " could not read " + (file.empty() ? "one of its files" : quoted(file)) +
               (reason.empty() ? "" : " (" + reason + ")") +
               ". Make sure that you may read this file and that its disk is connected and "
               "working, then open " +
               app + " again.";
    case FailureKind::OutOfMemory:
        return "There is not enough memory to open " + app +
               ". Quit apps you are not using, then try again.";
    case FailureKind::UserConfiguration:
        return app + " could not use your settings file " +
               (file.empty() ? std::string() : quoted(file) + " ") +
               "(it may have been changed by hand). Move this file out of its folder, to the "
               "Desktop for example, and " +
               app + " starts with its own settings.";
    case FailureKind::General:
        break;
    }
    return app +
           " could not start because of an unexpected problem. Try again; if it happens "
           "again, contact the developer of " +
           app + ".";
}

std::string logFileAdvice(const std::string& logFile) {
    if (logFile.empty()) {
        return "No log file could be written.";
    }
    return "What happened is recorded in " + quoted(logFile) +
           ". You can send this file to the developer.";
}
