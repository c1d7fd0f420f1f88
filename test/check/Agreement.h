#pragma once

// Agreement of tavik-check with the launcher. After a run of the launcher on a temporary
// bundle, the check runs on the same bundle with the same program path, command arguments,
// environment, working directory and user. When the launcher reached the runtime, the check
// must report what the test runtime recorded (argument vector, library, variables); when the
// launcher failed before it, the check must fail with the launcher's message.

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "share/native/check/CheckOutput.h"
#include "test/support/TempBundle.h"
#include "test/support/ChildProcess.h"
#include "test/support/TempDir.h"

namespace checkagreement {

// How many runs were compared, by outcome; a test shows that the comparison is active.
struct Counts {
    int started = 0;
    int failed = 0;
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

inline void compare(const testsupport::Bundle&, const testsupport::RunRecord& run,
                    const testsupport::LaunchResult& launcher) {
    // A launcher that ended by signal or in the helpers' own machinery is reported elsewhere.
    if (!launcher.exited || launcher.exitCode >= 64 || !isLauncher(run.argv[0], run.workDir)) {
        return;
    }
    std::vector<std::string> argv{TVK_CHECK, "--json", "--load-runtime", run.argv[0], "--"};
    argv.insert(argv.end(), run.argv.begin() + 1, run.argv.end());
    const testsupport::ChildResult c = testsupport::runProcess(
        argv, run.env, run.workDir,
        run.options.asNobody ? testsupport::Identity::Nobody : testsupport::Identity::Own,
        run.options.limits);
    SCOPED_TRACE("tavik-check on " + run.argv[0]);
    ASSERT_TRUE(c.exited) << "ended by signal " << c.signal;
    ASSERT_TRUE(c.exitCode == 0 || c.exitCode == 1 || c.exitCode == 2)
        << "exit status " << c.exitCode << "\n"
        << c.err;
    const nlohmann::json report = nlohmann::json::parse(c.out);

    if (!launcher.calls.empty()) {
        const testsupport::RuntimeCall& call = launcher.calls[0];
        ++counts().started;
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
    ++counts().failed;
    EXPECT_EQ(false, report.at("wouldStart"));
    EXPECT_EQ(2, c.exitCode);
    std::string message;
    for (const auto& d : report.at("diagnostics")) {
        if (d.at("severity") == "error") {
            message = d.at("message").get<std::string>();
        }
    }
    const std::vector<std::string> lines = asJsonText(launcher.errLines());
    if (run.options.trace) {
        // The launcher's trace surrounds its failure line.
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), message)) << launcher.err;
    } else {
        EXPECT_EQ(lines, std::vector<std::string>{message});
    }
}

} // namespace checkagreement
