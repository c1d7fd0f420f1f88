// The conditions of a start from Finder: the environment launchd gives, the account's home,
// and the scope that puts the process in them and back.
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

// Everything the scope needs is made before anything changes, and nothing is allocated when it
// ends, so that running out of memory neither leaves the process elsewhere nor ends it.
ScopedStartConditions::ScopedStartConditions(const std::string& workDir, const Variables& env)
    : saved(processEnvironment()), given(env), savedDir(-1) {
    savedDir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (::chdir(workDir.c_str()) != 0) {
        const int error = errno;
        if (savedDir >= 0) {
            ::close(savedDir);
        }
        throw std::runtime_error("cannot enter " + workDir + ": " + std::strerror(error));
    }
    setEnvironment(saved, given);
}

ScopedStartConditions::~ScopedStartConditions() {
    setEnvironment(given, saved);
    if (savedDir >= 0) {
        if (::fchdir(savedDir) != 0) {
            // The directory it came from is gone meanwhile: nothing to go back to.
        }
        ::close(savedDir);
    }
}

void ScopedStartConditions::setEnvironment(const Variables& from, const Variables& to) noexcept {
    for (const auto& nv : from) {
        ::unsetenv(nv.first.c_str());
    }
    for (const auto& nv : to) {
        ::setenv(nv.first.c_str(), nv.second.c_str(), 1);
    }
}

} // namespace check
