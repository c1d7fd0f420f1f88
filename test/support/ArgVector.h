// Argument vectors for the tests: one that owns its strings as `main` receives them, and a
// scope that makes one the process's command arguments.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "share/native/common/SysInfo.h"

namespace testsupport {

// A null-terminated argument vector that owns its strings, as `main` receives one:
// argv()[argc()] is null. Not copyable, so the pointers stay valid while it lives.
class ArgVector {
public:
    explicit ArgVector(std::vector<std::string> values) : strings(std::move(values)) {
        for (std::string& s : strings) {
            pointers.push_back(&s[0]);
        }
        pointers.push_back(nullptr);
    }
    ArgVector(const ArgVector&) = delete;
    ArgVector& operator=(const ArgVector&) = delete;

    int argc() const { return static_cast<int>(strings.size()); }
    char** argv() { return pointers.data(); }

private:
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// Makes `values` the process's command arguments as SysInfo keeps them (SysInfo::argc and
// SysInfo::argv) while it lives; destruction puts back the ones it found. Nested ones must end
// in reverse order.
class ScopedCommandArgs {
public:
    explicit ScopedCommandArgs(std::vector<std::string> values)
        : args(std::move(values)), savedArgc(SysInfo::argc), savedArgv(SysInfo::argv) {
        SysInfo::argc = args.argc();
        SysInfo::argv = args.argv();
    }
    ~ScopedCommandArgs() {
        SysInfo::argc = savedArgc;
        SysInfo::argv = savedArgv;
    }
    ScopedCommandArgs(const ScopedCommandArgs&) = delete;
    ScopedCommandArgs& operator=(const ScopedCommandArgs&) = delete;

private:
    ArgVector args;
    int savedArgc;
    char** savedArgv;
};

} // namespace testsupport
