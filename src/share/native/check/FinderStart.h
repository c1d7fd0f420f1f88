// The conditions of a start from Finder, for the bundle check: launchd's environment and the
// account's home, and a scope that runs the check in them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace check {

typedef std::vector<std::pair<std::string, std::string>> Variables;

// This process's environment as it is now, in its order.
Variables processEnvironment();

// The current working directory; empty when it cannot be told.
std::string workingDirectory();

// PATH as launchd gives it to the processes it starts.
extern const char* const launchdPath;

// The home directory of the account this process runs as, from the user database, as launchd
// sets HOME; empty when the account has none.
std::string accountHome();

// The environment of a start from Finder: launchd's (HOME = `home` when not empty; USER,
// LOGNAME and SHELL of the account, else as here; TMPDIR as here; PATH = launchdPath), then
// `lsEnvironment` (the Info.plist's LSEnvironment), which replaces what it names. Nothing else
// of this process's environment.
Variables finderEnvironment(const std::string& home, const Variables& lsEnvironment);

// While alive, the process runs in `workDir` with exactly the environment `env`; the working
// directory and the environment it had are put back when it ends. Throws std::runtime_error
// when the directory cannot be entered.
class ScopedStartConditions {
public:
    ScopedStartConditions(const std::string& workDir, const Variables& env);
    ~ScopedStartConditions();

    ScopedStartConditions(const ScopedStartConditions&) = delete;
    ScopedStartConditions& operator=(const ScopedStartConditions&) = delete;

private:
    // Unsets the variables of `from`, then sets those of `to`.
    static void setEnvironment(const Variables& from, const Variables& to) noexcept;

    const Variables saved; // the process's environment before
    const Variables given;
    int savedDir;
};

} // namespace check
