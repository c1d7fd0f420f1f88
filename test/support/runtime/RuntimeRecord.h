// What the test runtime recorded of each call of its entry, read back by the tests, and the
// environment that tells it where to record and how to answer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One call of the test runtime's entry, as recorded in its file.
struct RuntimeCall {
    int index = -1;                                         // calls counted per process
    int argc = -1;                                          // first argument of the entry
    std::vector<std::string> args;                          // the argument vector
    bool terminated = false;                                // argv[argc] was null
    bool zerosOk = false;                                   // slots 3-6 and 11-14 were zero
    std::map<int, std::optional<std::string>> strings;     // slots 7-10 (nullopt: null)
    std::map<std::string, std::optional<std::string>> env;  // nullopt: unset
    std::string library;                                    // path it was loaded from
    std::string cwd;
    std::string sigpipe;                                    // "default", "ignored", "handled"
    std::vector<int> blocked;                               // blocked signals among 1 to 31
    std::optional<int> relaunchResult;                      // set when it called main again
};

// Reads every call recorded in `path`; an absent file gives none.
std::vector<RuntimeCall> readRuntimeRecord(const std::string& path);

// Environment settings for a run: where to record, the exit code, the relaunch request.
std::vector<std::string> runtimeEnv(const std::string& recordPath, int exitCode = 0,
                                    bool relaunch = false,
                                    const std::string& extraEnvNames = "");

} // namespace testsupport
