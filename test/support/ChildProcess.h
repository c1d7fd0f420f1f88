#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
    bool exited = false; // normal exit (as opposed to a signal)
    int exitCode = -1;   // valid when `exited`
    int signal = 0;      // valid when not `exited`
    std::string out;     // everything written to fd 1
    std::string err;     // everything written to fd 2

    // The standard error text split at line feeds; a final line feed ends the last line.
    std::vector<std::string> errLines() const;
    std::vector<std::string> outLines() const;
};

// Runs `body` in a forked child whose stdout and stderr go to files; the child exits with
// the value that `body` returns (streams flushed). Use it to check real stream output.
ChildResult runInChild(const std::function<int()>& body);

// Runs an executable with the given arguments (argv[0] included) and environment changes
// (`NAME=value` sets, bare `NAME` unsets), in `workDir` when it is not empty.
ChildResult runProcess(const std::vector<std::string>& argv,
                       const std::vector<std::string>& envChanges = {},
                       const std::string& workDir = "");

// Applies environment changes to this process: `NAME=value` sets, a bare `NAME` unsets.
void applyEnvChanges(const std::vector<std::string>& changes);

std::vector<std::string> splitLines(const std::string& text);

} // namespace testsupport
