#pragma once

// The end-to-end tests' vocabulary: the temporary bundle from test/support under the names
// these tests use, and the trace lines that a run of the launcher prints. Every run of the
// launcher in these tests is also a test of tavik-check: the same bundle is checked and the
// check must agree with what the launcher did (test/check/Agreement.h).

#include <cstddef>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test/check/Agreement.h"
#include "test/support/Bundle.h"
#include "test/support/LaunchData.h"
#include "test/support/PrivilegeDrop.h"

namespace e2e {

inline const bool agreementChecked = (testsupport::setRunObserver(&checkagreement::compare), true);

using testsupport::Bundle;
using testsupport::launcherBinary;
using testsupport::LaunchResult;
using testsupport::RunOptions;
using testsupport::Runtime;

// Fails the current test when the launcher was not built (the target appears once its
// process entry exists; re-configure then).
#define E2E_REQUIRE_LAUNCHER()                                                                     \
    do {                                                                                           \
        if (*::e2e::launcherBinary() == '\0') {                                                    \
            GTEST_FAIL() << "the launcher executable was not built; re-configure the tree";        \
        }                                                                                          \
    } while (0)

// Replaces every "0x" followed by hexadecimal digits with "0x...", the only part of a trace
// that changes from run to run.
inline std::string maskAddresses(const std::string& line) {
    static const std::regex address("0x[0-9a-fA-F]+");
    return std::regex_replace(line, address, "0x...");
}

inline std::vector<std::string> maskAddresses(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const std::string& l : lines) {
        out.push_back(maskAddresses(l));
    }
    return out;
}

// The trace lines of one successful launch run, from the launch data on: the block sizes,
// the library, and the runtime start's own debug lines.
inline std::vector<std::string>
launchTrace(const std::string& lib, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string size = std::to_string(testsupport::launchDataSize(lib, args, env));
    std::vector<std::string> lines{
        "[TRACE] QormLauncher:319: Need " + size + " bytes for QormlLauncherData buffer",
        "[TRACE] QormLauncher:319: Need " + size + " bytes for QormlLauncherData buffer",
        "[TRACE] QormLauncher:316: Initialized " + size + " bytes at 0x... address",
        "[TRACE] QormLauncher:207: QORM library: \"" + lib + "\"",
        "zell lib: [" + lib + "]",
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        lines.push_back("zell arg[" + std::to_string(i) + "]: [" + args[i] + "]");
    }
    for (std::size_t i = 0; i < env.size(); ++i) {
        lines.push_back("env var[" + std::to_string(i) + "]: " + env[i].first + "=[" +
                        env[i].second + "]");
    }
    return lines;
}

inline const char* const enteringLaunch = "[TRACE] app:128: Entering launch";
inline const char* const exitingLaunch = "[TRACE] app:0: Exiting launch (entered at app:128)";
inline const char* const qormCreated = "[TRACE] QormLauncher:44: Qorm(0x...)::Qorm()";
inline const char* const qormDestroyed = "[TRACE] QormLauncher:49: Qorm(0x...)::~Qorm()";

inline std::string cfgPathTrace(const std::string& path) {
    return "[TRACE] AppLauncher:116: Launcher config file path: \"" + path + "\"";
}

inline std::string defaultRuntimeTrace(const std::string& runtimeDir) {
    return "[TRACE] AppLauncher:76: Property \"app.runtime\" not found in \"Application\" "
           "section of launcher config file. Using Yelt runtime from \"" +
           runtimeDir + "\" directory";
}

// The first lines of a traced start of a bundle without package file and "app.runtime":
// up to the choice of the default runtime directory.
inline std::vector<std::string> startUpTrace(const Bundle& b) {
    return {enteringLaunch, cfgPathTrace(b.cfgPath()), qormCreated,
            defaultRuntimeTrace(b.runtimeDir())};
}

inline std::string errorTrace(const std::string& what) {
    return "[ERROR] app:184: Exception with message '" + what + "' caught";
}

inline std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace e2e
