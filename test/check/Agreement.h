#pragma once

// Agreement of tavik-check with the launcher. After a run of the launcher on a temporary
// bundle, the check runs on the same bundle with the same program path, command arguments,
// environment, working directory and user. When the launcher reached the runtime, the check
// must report what the test runtime recorded (argument vector, library, variables); when the
// launcher failed before it, the check must fail with the launcher's message.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "share/native/check/CheckOutput.h"
#include "test/support/TempBundle.h"
#include "test/support/ChildProcess.h"
#include "test/support/TempDir.h"

extern char** environ;

namespace checkagreement {

// How many runs were compared, by outcome; a test shows that the comparison is active.
struct Counts {
    int started = 0;
    int failed = 0;
    int fromFinder = 0; // runs compared again as started from Finder
};

inline Counts& counts() {
    static Counts c;
    return c;
}

inline std::vector<std::string> asJsonText(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const std::string& v : values) {
        out.push_back(check::jsonText(v));
    }
    return out;
}

// Whether `program` (relative to `workDir` unless absolute) is a copy of the built launcher or
// a link to one, rather than another program (a shell) that starts it in its own way.
inline bool isLauncher(const std::string& program, const std::string& workDir) {
    static const std::string launcher = testsupport::readFile(testsupport::launcherBinary());
    const std::string path = program[0] == '/' ? program : workDir + "/" + program;
    try {
        return testsupport::readFile(path) == launcher;
    } catch (const std::exception&) {
        return false;
    }
}

// tavik-check's report `c` against what the launcher did; `traced`: the launcher printed its
// trace around its failure line.
inline void compareReport(const testsupport::ChildResult& c,
                          const testsupport::LaunchResult& launcher, bool traced,
                          bool counted = true) {
    ASSERT_TRUE(c.exited) << "ended by signal " << c.signal;
    ASSERT_TRUE(c.exitCode == 0 || c.exitCode == 1 || c.exitCode == 2)
        << "exit status " << c.exitCode << "\n"
        << c.err;
    const nlohmann::json report = nlohmann::json::parse(c.out);

    if (!launcher.calls.empty()) {
        const testsupport::RuntimeCall& call = launcher.calls[0];
        counts().started += counted;
        EXPECT_EQ(true, report.at("wouldStart"));
        EXPECT_EQ(asJsonText(call.args), report.at("arguments").get<std::vector<std::string>>());
        EXPECT_EQ(check::jsonText(call.library), report.at("runtimeLibrary"));
        for (const auto& variable : report.at("environment").items()) {
            const auto recorded = call.env.find(variable.key());
            ASSERT_TRUE(recorded != call.env.end() && recorded->second) << variable.key();
            EXPECT_EQ(check::jsonText(*recorded->second), variable.value()) << variable.key();
        }
        return;
    }
    counts().failed += counted;
    EXPECT_EQ(false, report.at("wouldStart"));
    EXPECT_EQ(2, c.exitCode);
    std::string message;
    for (const auto& d : report.at("diagnostics")) {
        if (d.at("severity") == "error") {
            message = d.at("message").get<std::string>();
        }
    }
    const std::vector<std::string> lines = asJsonText(launcher.errLines());
    if (traced) {
        // The launcher's trace surrounds its failure line.
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), message)) << launcher.err;
    } else {
        EXPECT_EQ(lines, std::vector<std::string>{message});
    }
}

// The value the run's environment changes leave `name` with; empty when unset.
inline std::string valueAfter(const std::vector<std::string>& changes, const std::string& name) {
    std::string value;
    for (const std::string& c : changes) {
        if (c == name) {
            value.clear();
        } else if (c.compare(0, name.size() + 1, name + "=") == 0) {
            value = c.substr(name.size() + 1);
        }
    }
    return value;
}

// The same launcher started as Finder starts it: working directory /, launchd's environment
// (the run's HOME, PATH=/usr/bin:/bin:/usr/sbin:/sbin, USER, LOGNAME, SHELL, TMPDIR) and the
// test runtime's own variables, nothing else, no arguments. `tavik-check --as-finder` with
// that home must report what this launcher did. Runs under another user, limits, or without a
// HOME to give are left to the first comparison.
inline void compareFromFinder(const testsupport::Bundle& bundle,
                              const testsupport::RunRecord& run) {
    const std::string home = valueAfter(run.env, "HOME");
    if (run.options.asNobody || run.options.limits.addressSpace || run.options.limits.openFiles ||
        home.empty()) {
        return;
    }
    const std::string program =
        run.argv[0][0] == '/' ? run.argv[0] : run.workDir + "/" + run.argv[0];
    const std::string record = bundle.inTmp("record-from-finder.txt");
    ::unlink(record.c_str());
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string v = *e;
        env.push_back(v.substr(0, v.find('=')));
    }
    env.push_back("HOME=" + home);
    env.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    for (const char* name : {"USER", "LOGNAME", "SHELL", "TMPDIR"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    const std::vector<std::string> runtime =
        testsupport::runtimeEnv(record, run.options.runtimeExitCode, run.options.relaunch);
    env.insert(env.end(), runtime.begin(), runtime.end());

    testsupport::LaunchResult launcher;
    static_cast<testsupport::ChildResult&>(launcher) =
        testsupport::runProcess({program}, env, "/");
    launcher.calls = testsupport::readRuntimeRecord(record);
    SCOPED_TRACE("started as from Finder: " + program);
    if (!launcher.exited || launcher.exitCode >= 64) {
        ADD_FAILURE() << "the launcher started as from Finder ended abnormally:\n" << launcher.err;
        return;
    }
    ++counts().fromFinder;
    compareReport(testsupport::runProcess({TVK_CHECK, "--json", "--load-runtime", "--as-finder",
                                           "--home", home, program},
                                          {}, bundle.tmpDir()),
                  launcher, false, false);
}

inline void compare(const testsupport::Bundle& bundle, const testsupport::RunRecord& run,
                    const testsupport::LaunchResult& launcher) {
    // A launcher that ended by signal or in the helpers' own machinery is reported elsewhere.
    if (!launcher.exited || launcher.exitCode >= 64 || !isLauncher(run.argv[0], run.workDir)) {
        return;
    }
    std::vector<std::string> argv{TVK_CHECK, "--json", "--load-runtime", run.argv[0], "--"};
    argv.insert(argv.end(), run.argv.begin() + 1, run.argv.end());
    {
        SCOPED_TRACE("tavik-check on " + run.argv[0]);
        compareReport(testsupport::runProcess(argv, run.env, run.workDir,
                                              run.options.asNobody
                                                  ? testsupport::Identity::Nobody
                                                  : testsupport::Identity::Own,
                                              run.options.limits),
                      launcher, run.options.trace);
    }
    compareFromFinder(bundle, run);
}

} // namespace checkagreement
