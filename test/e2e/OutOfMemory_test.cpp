// Out of memory at every step of a launch. The allocation-failure injector (test/support/
// allocfail) is preloaded into the launcher and makes its Nth allocation fail, alone or
// together with every later one, for every N of a whole launch. Whatever fails, the launcher
// either exits 1 with one complete line, or exits 0 having called the runtime exactly as an
// undisturbed launch does: never a signal, a hang, another command line or text cut short.
#include "test/e2e/EndToEnd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/FaultRuns.h"
#include "test/support/TempDir.h"
#include "test/support/TestNames.h"

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;

#ifdef TVK_ALLOC_FAILURE
const char* const injectorLibrary = TVK_ALLOC_FAILURE;
#else
const char* const injectorLibrary = nullptr;
#endif

// Longer than a string holds without memory of its own, so that reading it allocates.
const char packageName[] = "com.example.demo.editor";
// The exit code of the GNU C library's dynamic loader when it gives up.
constexpr int loaderExitCode = 127;
const std::string noMemory = std::strerror(ENOMEM);

std::string userCfgPath(const Bundle& b) {
    return b.home() + "/Library/Application Support/" + packageName + "/Demo.cfg";
}

// One launch to sweep: how its bundle is made.
struct Scenario {
    const char* name;
    std::function<void(Bundle&)> setup;
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

const Scenario scenarios[] = {
    {"plain bundle",
     [](Bundle& b) {
         b.writeCfg("[Application]\napp.classpath=$APPDIR/a.kab\napp.mainclass=Main\n"
                    "[YeltOptions]\nyelt-options=-Dbin=$BINDIR\n[ArgOptions]\narguments=a\n");
         b.installRuntime(Runtime::Library);
     }},
    {"package file and per-user configuration",
     [](Bundle& b) {
         b.writeCfg("[Application]\napp.mainclass=FromBundle\n");
         b.writePackage(std::string(packageName) + "\n");
         testsupport::writeFile(userCfgPath(b), "[Application]\napp.mainclass=FromHome\n"
                                                "[ArgOptions]\narguments=$ROOTDIR\n");
         b.installRuntime(Runtime::Library);
     }},
    {"no runtime library", [](Bundle& b) { b.writeCfg("[Application]\napp.mainclass=Main\n"); }},
};

// The lines a launch may end with when memory ran out: each a whole message of the launcher
// about a file of this bundle or a fixed text, never a message cut short.
std::set<std::string> outOfMemoryLines(const Bundle& b) {
    std::set<std::string> lines{testsupport::outOfMemory, noMemory,
                                "Failed to create the launch data for QORM",
                                testsupport::launchFailed};
    for (const std::string& path : {b.cfgPath(), userCfgPath(b), b.packagePath()}) {
        lines.insert(testsupport::cannotOpen(path, noMemory));
        lines.insert(testsupport::cannotReadToEnd(path, noMemory));
        lines.insert("Error reading \"" + path + "\" file: " + noMemory);
    }
    return lines;
}

// The loader's failure to load the runtime library names the whole path; its own text follows.
bool isLoaderFailure(const Bundle& b, const std::string& line) {
    const std::string prefix = "dlopen(" + b.libPath() + ") failed. Error: ";
    return line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

// One run of the launcher with the injector.
struct InjectedRun {
    unsigned long failAt = 0; // 0: nothing fails
    bool persist = false;
    LaunchResult result;
    unsigned long counted = 0; // allocations the injector counted
    unsigned long failed = 0;  // allocations it made fail
    bool reported = false;     // the injector's report of a whole run was read
    bool byLoader = false;     // the first failed allocation was the dynamic loader's
};

InjectedRun runInjected(const Bundle& b, unsigned long failAt, bool persist) {
    const std::string tag = std::to_string(failAt) + (persist ? "p" : "s");
    const std::string report = b.inTmp("alloc-" + tag);
    RunOptions opt;
    opt.recordPath = b.inTmp("record-" + tag);
    opt.unobserved = true;
    opt.env = {"LD_PRELOAD=" + std::string(injectorLibrary),
               "TVK_ALLOC_FAIL_AT=" + std::to_string(failAt),
               persist ? "TVK_ALLOC_FAIL_PERSIST=1" : "TVK_ALLOC_FAIL_PERSIST",
               "TVK_ALLOC_FAIL_REPORT=" + report};
    InjectedRun run;
    run.failAt = failAt;
    run.persist = persist;
    run.result = b.run(opt);
    std::istringstream text(testsupport::readFile(report));
    for (std::string word; text >> word;) {
        if (word == "first") {
            unsigned long at = 0;
            std::string by;
            text >> at >> by;
            run.byLoader = at == failAt && by == "loader";
        } else if (word == "counted") {
            run.reported = static_cast<bool>(text >> run.counted >> word >> run.failed);
        }
    }
    return run;
}

std::vector<InjectedRun> runAll(const Bundle& b,
                                const std::vector<std::pair<unsigned long, bool>>& jobs) {
    std::vector<InjectedRun> runs(jobs.size());
    testsupport::runInParallel(jobs.size(), [&](std::size_t i) {
        runs[i] = runInjected(b, jobs[i].first, jobs[i].second);
    });
    return runs;
}

std::string describe(const InjectedRun& run) {
    std::ostringstream text;
    text << "allocation " << run.failAt << (run.persist ? " and every later one" : " alone")
         << " failed; ";
    if (run.result.exited) {
        text << "exit " << run.result.exitCode;
    } else {
        text << "signal " << run.result.signal;
    }
    text << ", standard error:\n" << run.result.err;
    return text.str();
}

// Why the run's outcome is not a sound one, or "" when it is.
std::string unsoundness(const InjectedRun& run, const InjectedRun& reference,
                        const std::set<std::string>& allowed, const Bundle& b) {
    const LaunchResult& r = run.result;
    if (!r.exited) {
        return "ended by a signal";
    }
    // The system's dynamic loader ends the process itself when it runs out of memory while
    // it binds a library's symbols inside dlopen(); no caller can catch that.
    if (run.byLoader && r.exitCode == loaderExitCode && r.err == "out of memory\n") {
        return "";
    }
    if (r.exitCode != 0 && r.exitCode != 1) {
        return "exit code " + std::to_string(r.exitCode);
    }
    // The same launch up to the failure: the injector reached the allocation it fails.
    if (!run.reported || run.failed == 0 || (!run.persist && run.failed != 1)) {
        return "the injector did not fail the allocation";
    }
    if (!r.out.empty()) {
        return "output on the standard output stream";
    }
    if (r.exitCode == 0) {
        if (reference.result.exitCode != 0) {
            return "success where the undisturbed launch fails";
        }
        if (!r.err.empty()) {
            return "output on the standard error stream";
        }
        if (r.calls.size() != 1) {
            return std::to_string(r.calls.size()) + " calls of the runtime";
        }
        return testsupport::callDifference(reference.result.calls[0], r.calls[0]);
    }
    if (!r.calls.empty()) {
        return "the runtime was called";
    }
    const std::vector<std::string> lines = r.errLines();
    if (lines.size() != 1 || r.err.back() != '\n') {
        return "not one line";
    }
    if (allowed.count(lines[0]) == 0 && !isLoaderFailure(b, lines[0])) {
        return "not a whole message of this launch";
    }
    return "";
}

class OutOfMemory : public ::testing::TestWithParam<Scenario> {};

TEST_P(OutOfMemory, EveryAllocationFailingEndsTheLaunchCleanly) {
#ifdef TVK_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers replace the allocator that the injector wraps";
#endif
    if (!injectorLibrary) {
        GTEST_SKIP() << "no allocation-failure injector on this platform";
    }
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    GetParam().setup(b);

    // The undisturbed launch: its outcome and how many allocations it makes.
    const InjectedRun reference = runInjected(b, 0, false);
    ASSERT_TRUE(reference.result.exited) << describe(reference);
    ASSERT_TRUE(reference.reported) << "the injector wrote no report";
    ASSERT_LT(0u, reference.counted);
    const bool succeeds = reference.result.exitCode == 0;
    if (succeeds) {
        ASSERT_EQ(1u, reference.result.calls.size());
    } else {
        ASSERT_EQ(1, reference.result.exitCode);
        ASSERT_EQ(1u, reference.result.errLines().size()) << reference.result.err;
    }

    std::vector<std::pair<unsigned long, bool>> jobs;
    for (unsigned long n = 1; n <= reference.counted; ++n) {
        jobs.emplace_back(n, false);
        jobs.emplace_back(n, true);
    }
    const std::vector<InjectedRun> runs = runAll(b, jobs);

    std::set<std::string> allowed = outOfMemoryLines(b);
    if (!succeeds) {
        allowed.insert(reference.result.errLines()[0]);
    }
    // Every unsound run is counted; the first few are shown in full.
    std::size_t unsound = 0;
    for (const InjectedRun& run : runs) {
        const std::string why = unsoundness(run, reference, allowed, b);
        if (!why.empty() && ++unsound <= 10) {
            ADD_FAILURE() << why << ": " << describe(run);
        }
    }
    EXPECT_EQ(0u, unsound) << "of " << runs.size() << " runs";
}

INSTANTIATE_TEST_SUITE_P(Launcher, OutOfMemory, ::testing::ValuesIn(scenarios),
                         testsupport::rowName<Scenario>);

} // namespace
