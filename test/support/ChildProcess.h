// Children for the tests: a body run in a forked child, a program run as a process under
// given limits and identity, and the exit codes of the helpers' own failures.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Exit codes of the children these helpers start. A body or a program under test keeps its
// own codes below 64, each named where it is used (a body's "no block was made", for one);
// the codes here say that the child's own machinery failed, so that a test reports that
// rather than a wrong result of the code under test.
namespace childexit {
// A set-up step of the test cannot run on this machine; the child's last standard error line
// says why. Return skipChild(reason) from the body; SKIP_IF_CHILD_SKIPPED then skips the test.
constexpr int setUpSkipped = 121;
// runProcess(): as root, the switch to uid/gid 65534 (Identity::Nobody) failed.
constexpr int cannotDropPrivileges = 122;
// runProcess(): execv() failed (no such program, or not executable).
constexpr int cannotExec = 123;
// runProcess(): the working directory could not be entered.
constexpr int cannotEnterWorkDir = 124;
// runProcess(): the address-space or descriptor limit could not be set.
constexpr int cannotLimit = 120;
// runInChild(): the body threw a std::exception; its what() is the last standard error line.
constexpr int bodyThrew = 125;
// runInChild(): the body threw something that is not a std::exception.
constexpr int bodyThrewUnknown = 126;
// The child's code returned without exiting; a fault of these helpers.
constexpr int fellThrough = 127;
// A child that checks itself for leaks under the leak checker (a child never reaches the
// check at exit) and found one.
constexpr int leakFound = 77;
} // namespace childexit

// A kill timer for every program runProcess() starts. It is no speed check: it only turns a
// program that hangs (a loop that never ends) into a failure by signal instead of a stuck
// suite.
constexpr unsigned hangGuardSeconds = 120;

struct ChildResult {
    bool exited = false; // normal exit (as opposed to a signal)
    int exitCode = -1;   // valid when `exited`
    int signal = 0;      // valid when not `exited`
    std::string out;     // everything written to fd 1
    std::string err;     // everything written to fd 2

    // The standard error text split at line feeds; a final line feed ends the last line.
    std::vector<std::string> errLines() const;
    std::vector<std::string> outLines() const;
    // Why the child skipped (its last standard error line) when it exited with
    // childexit::setUpSkipped; nullopt otherwise.
    std::optional<std::string> skipReason() const;
};

// Runs `body` in a forked child whose stdout and stderr go to files; the child exits with
// the value that `body` returns (streams flushed), or a childexit code when `body` throws.
// Use it to check real stream output. Throws std::runtime_error when the child cannot be
// made or waited for.
ChildResult runInChild(const std::function<int()>& body);

// For a body of runInChild(): writes `reason` as a line on the standard error stream and
// gives the exit code that makes SKIP_IF_CHILD_SKIPPED skip the test.
int skipChild(const std::string& reason);

// Who runs the program that runProcess() starts.
enum class Identity {
    Own,    // this process's user
    Nobody, // as root, uid/gid 65534 (childexit::cannotDropPrivileges if impossible; see
            // SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES); as another user, that user
};

// Limits of a program that runProcess() starts.
struct ProcessLimits {
    unsigned timeoutSeconds = hangGuardSeconds; // the kill timer (SIGALRM)
    std::size_t addressSpace = 0;               // RLIMIT_AS in bytes; 0 leaves it alone
    unsigned openFiles = 0;                     // RLIMIT_NOFILE, with every descriptor but
                                                // 0, 1 and 2 closed; 0 leaves both alone
    unsigned cpuSeconds = 0;                    // RLIMIT_CPU (SIGXCPU past it); 0 leaves it
};

// Runs an executable with the given arguments (argv[0] is the path executed) and environment
// changes (`NAME=value` sets, bare `NAME` unsets), in `workDir` when it is not empty, under the
// hang guard. A failure to start it shows as a childexit code; throws std::runtime_error when
// the child cannot be made or waited for.
ChildResult runProcess(const std::vector<std::string>& argv,
                       const std::vector<std::string>& envChanges = {},
                       const std::string& workDir = "", Identity identity = Identity::Own,
                       const ProcessLimits& limits = {});

// Applies environment changes to this process: `NAME=value` sets, a bare `NAME` unsets.
void applyEnvChanges(const std::vector<std::string>& changes);

// `text` split at line feeds; a final line feed ends the last line ("a\nb\n" gives "a", "b").
std::vector<std::string> splitLines(const std::string& text);

} // namespace testsupport

// Skips the current test when the child reported that a set-up step cannot run here.
#define SKIP_IF_CHILD_SKIPPED(result)                                                              \
    do {                                                                                           \
        if (const auto skipReason_ = (result).skipReason()) {                                      \
            GTEST_SKIP() << *skipReason_;                                                          \
        }                                                                                          \
    } while (0)
