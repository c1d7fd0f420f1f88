// The kinds of a failed launch, as the person who meets the failure can act on it, and their
// texts: the one place where a failure picks its kind.
#pragma once

#include <string>

// A failure's kind travels with it from its throw site (TvkErrorBase::cause) to the failure's
// destinations (app::LaunchFailure::kind); nothing finds it by reading the message.
enum class FailureKind : int {
    General = 0,       // of no known kind
    Installation,      // a part of the bundle missing or damaged: the runtime, a configuration,
                       // the package file
    UnreadableFile,    // a file that is there but cannot be read: permissions, the disk
    OutOfMemory,       // the heap ran out
    UserConfiguration, // the per-user configuration file cannot be used
};

// What a throw site says of its failure: the kind and, where the kind names one, the file and
// the system's reason ("Permission denied").
struct FailureCause {
    FailureKind kind = FailureKind::General;
    std::string file;
    std::string reason;
};

// The cause of a failure to examine, open or read `file` of the bundle with errno `error`,
// `reason` being its text: a missing file is a damaged installation, no memory is OutOfMemory,
// anything else a file that cannot be read.
FailureCause fileFailure(const std::string& file, int error, const std::string& reason);

// The kind's name in the log record: "general", "installation", "unreadable file", "out of
// memory", "user configuration".
const char* failureKindName(FailureKind kind);

// The first paragraph of the alert: what happened and what the person can do, in plain words.
// `app` names the app; `file` and `reason` are the cause's, ready to show (escaped and cut).
std::string failureAdvice(FailureKind kind, const std::string& app, const std::string& file,
                          const std::string& reason);

// The alert's paragraph on the log file `logFile` (ready to show), or the one saying that none
// was written when it is empty.
std::string logFileAdvice(const std::string& logFile);
