/*
 * Builds the environment a program would get when started from Finder, and puts this process into
 * such conditions for a while. finderEnvironment() gathers launchd's variables from the user
 * database and from this process, then lays the bundle's own over them; ScopedStartConditions
 * takes such a list with a directory, saves what it replaces and restores it in its destructor.
 * Both settings belong to the whole process, so other threads see the change as well.
 */
#include "share/native/check/FinderStart.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace check {

namespace {

const char* const launchdVariables[] = {"USER", "LOGNAME", "SHELL", "TMPDIR"};

const struct passwd* account() {
    return ::getpwuid(::getuid());
}

// The names are copied before the first unsetenv(), because that call rearranges the array environ
// points to and a walk over it would skip entries.
void clearEnvironment() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        const char* const eq = std::strchr(*e, '=');
        names.emplace_back(*e, eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
    }
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
}

} // namespace

const char* const launchdPath = "/usr/bin:/bin:/usr/sbin:/sbin";

Variables processEnvironment() {
    Variables env;
    for (char** e = environ; e && *e; ++e) {
        const char* const eq = std::strchr(*e, '=');
        if (eq) {
            env.emplace_back(std::string(*e, static_cast<std::size_t>(eq - *e)), eq + 1);
        }
    }
    return env;
}

std::string workingDirectory() {
    std::vector<char> buffer(256);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::string();
        }
        // ERANGE means the path did not fit: 256 bytes become 512, then 1024, until it does.
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string accountHome() {
    const struct passwd* const pw = account();
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

Variables finderEnvironment(const std::string& home, const Variables& lsEnvironment) {
    Variables env;
    if (!home.empty()) {
        env.emplace_back("HOME", home);
    }
    const struct passwd* const pw = account();
    for (const char* name : launchdVariables) {
        const std::string n = name;
        // A variable the account cannot supply falls through to getenv(), and is left out when
        // that has none either.
        if (pw && (n == "USER" || n == "LOGNAME") && pw->pw_name) {
            env.emplace_back(n, pw->pw_name);
        } else if (pw && n == "SHELL" && pw->pw_shell && *pw->pw_shell) {
            env.emplace_back(n, pw->pw_shell);
        } else if (const char* value = std::getenv(name)) {
            env.emplace_back(n, value);
        }
    }
    env.emplace_back("PATH", launchdPath);
    // A name already present keeps its place and takes the new value; the others are appended.
    for (const auto& nv : lsEnvironment) {
        bool replaced = false;
        for (auto& existing : env) {
            if (existing.first == nv.first) {
                existing.second = nv.second;
                replaced = true;
            }
        }
        if (!replaced) {
            env.push_back(nv);
        }
    }
    return env;
}

ScopedStartConditions::ScopedStartConditions(const std::string& workDir, const Variables& env)
    : savedDir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    for (char** e = environ; e && *e; ++e) {
        savedEnv.emplace_back(*e);
    }
    if (::chdir(workDir.c_str()) != 0) {
        // The destructor does not run for a constructor that throws, so savedDir is closed here;
        // the error text is taken first, since close() may change errno. The environment is still
        // untouched.
        const std::string error = std::strerror(errno);
        if (savedDir >= 0) {
            ::close(savedDir);
        }
        throw std::runtime_error("cannot enter " + workDir + ": " + error);
    }
    clearEnvironment();
    for (const auto& nv : env) {
        ::setenv(nv.first.c_str(), nv.second.c_str(), 1);
    }
}

ScopedStartConditions::~ScopedStartConditions() {
    clearEnvironment();
    for (const std::string& e : savedEnv) {
        const std::size_t eq = e.find('=');
        if (eq != std::string::npos) {
            ::setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
    }
    if (savedDir >= 0) {
        if (::fchdir(savedDir) != 0) {
            // The directory it came from is gone meanwhile: nothing to go back to.
        }
        ::close(savedDir);
    }
}

} // namespace check
