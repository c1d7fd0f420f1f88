// The process entry's memory across entries in one process: a start-up that fails keeps
// nothing, so the next entry runs the whole start-up again; a start-up that succeeds keeps
// its VM launcher object, and every later entry only launches that object again.
//
// The launcher finds its bundle from its own executable path, so the entries run in a copy
// of this test executable placed in a temporary bundle. The outer test builds the bundle,
// starts the copy with a filter that selects one in-bundle test, and checks what that run
// reported: its standard error lines, the runtime's record and a file of observations.

#include "macosx/native/applauncher/MacLauncher.h"
#include "share/native/applauncher/AppLauncher.h"
#include "share/native/common/SysInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ArgVector.h"
#include "test/support/TempBundle.h"
#include "test/support/ChildProcess.h"
#include "test/support/FailingAllocations.h"
#include "test/support/LogCapture.h"
#include "test/support/ScopedEnv.h"
#include "test/support/TempDir.h"
#include "test/support/runtime/RuntimeRecord.h"
#include "test/support/Messages.h"

namespace {

using testsupport::ArgVector;
using testsupport::Bundle;
using testsupport::BundleLayout;
using testsupport::ChildResult;
using testsupport::minimalCfg;
using testsupport::RuntimeCall;

// Set only in the in-bundle run: the bundle's root and the file of observations.
const char innerRootVariable[] = "MACLAUNCHER_TEST_INNER_ROOT";
const char innerObservedVariable[] = "MACLAUNCHER_TEST_INNER_OBSERVED";
const char exeName[] = "MacLauncher_test";
// Written to the standard error stream between the two entries.
const char secondEntryMarker[] = "--- second entry ---";

// How often `line` stands in `lines`.
std::ptrdiff_t count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

int enter(ArgVector& args) {
    return MacLauncher::enter(args.argc(), args.argv());
}

void markSecondEntry() {
    std::fprintf(stderr, "%s\n", secondEntryMarker);
    std::fflush(stderr);
}

// Observations of the in-bundle run, one "key value" line each.
class Observations {
public:
    explicit Observations(const std::string& path) : out(path) {}
    void add(const std::string& key, const std::string& value) {
        out << key << ' ' << value << '\n';
        out.flush();
    }

private:
    std::ofstream out;
};

std::map<std::string, std::vector<std::string>> readObservations(const std::string& path) {
    std::map<std::string, std::vector<std::string>> result;
    for (const std::string& line : testsupport::splitLines(testsupport::readFile(path))) {
        const std::size_t sp = line.find(' ');
        result[line.substr(0, sp)].push_back(sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return result;
}

// The layout and the observations file of the in-bundle run; skips the test outside of it.
#define REQUIRE_IN_BUNDLE_RUN(layout, observed)                                                    \
    const char* innerRoot = std::getenv(innerRootVariable);                                        \
    const char* innerObserved = std::getenv(innerObservedVariable);                                \
    if (innerRoot == nullptr || innerObserved == nullptr) {                                        \
        GTEST_SKIP() << "runs only inside a temporary bundle, started by the outer tests";         \
    }                                                                                              \
    const BundleLayout layout(innerRoot, exeName);                                                 \
    Observations observed(innerObserved)

// In-bundle: the first entry finds no configuration and no runtime; both are put in place
// before the second entry.
TEST(MacLauncherInBundle, FailedStartUpThenNextEntry) {
    REQUIRE_IN_BUNDLE_RUN(layout, observed);

    ArgVector first({layout.exePath(), "first-argument"});
    observed.add("exit1", std::to_string(enter(first)));

    testsupport::writeFile(layout.cfgPath(), minimalCfg);
    testsupport::copyFile(TVK_TEST_RUNTIME, layout.libPath());
    markSecondEntry();

    ArgVector second({layout.exePath(), "second-argument"});
    observed.add("exit2", std::to_string(enter(second)));
}

// In-bundle: the first entry succeeds; the configuration is removed before the second entry,
// which comes with other arguments.
TEST(MacLauncherInBundle, SuccessfulStartUpThenNextEntry) {
    REQUIRE_IN_BUNDLE_RUN(layout, observed);

    ArgVector first({layout.exePath(), "first-argument"});
    observed.add("exit1", std::to_string(enter(first)));

    ASSERT_EQ(0, ::unlink(layout.cfgPath().c_str()));
    markSecondEntry();

    ArgVector second({"second-entry", "other-argument", "another-argument"});
    observed.add("exit2", std::to_string(enter(second)));

    observed.add("argc", std::to_string(SysInfo::argc));
    for (int i = 0; i < SysInfo::argc; ++i) {
        observed.add("argv", SysInfo::argv[i] ? SysInfo::argv[i] : "(null)");
    }
}

std::string ownExecutable() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// What one in-bundle run produced.
struct InnerRun {
    ChildResult process;
    std::vector<RuntimeCall> calls;
    std::map<std::string, std::vector<std::string>> observed;
    std::vector<std::string> firstEntryErr;  // standard error lines before the marker
    std::vector<std::string> secondEntryErr; // and after it
    bool markerSeen = false;

    // The values observed under `key`, none when it was not reported.
    std::vector<std::string> values(const std::string& key) const {
        const auto it = observed.find(key);
        return it == observed.end() ? std::vector<std::string>() : it->second;
    }
};

class MacLauncherEntry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, ::access(bundle.exePath().c_str(), X_OK)) << "no copy of this test program";
    }

    void installCfgAndRuntime() {
        bundle.writeCfg(minimalCfg);
        bundle.installRuntime(testsupport::Runtime::Library);
    }

    // Runs the in-bundle test `testName` in the bundle's copy of this executable.
    InnerRun runInBundle(const std::string& testName, bool trace) const {
        std::vector<std::string> env = testsupport::runtimeEnv(bundle.recordPath());
        env.push_back(std::string(innerRootVariable) + "=" + bundle.root());
        env.push_back(std::string(innerObservedVariable) + "=" + observedPath());
        env.push_back("HOME=" + bundle.home());
        env.push_back(trace ? "TAVIK_DEBUG=true" : "TAVIK_DEBUG");
        env.push_back("DYLD_LIBRARY_PATH");
        // The in-bundle run is one whole test program of its own, not a part of this one.
        for (const char* name :
             {"GTEST_OUTPUT", "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE",
              "GTEST_FILTER", "GTEST_REPEAT", "GTEST_BREAK_ON_FAILURE"}) {
            env.push_back(name);
        }

        InnerRun run;
        run.process = testsupport::runProcess(
            {bundle.exePath(), "--gtest_filter=MacLauncherInBundle." + testName}, env,
            bundle.tmpDir());
        run.calls = testsupport::readRuntimeRecord(bundle.recordPath());
        run.observed = readObservations(observedPath());
        for (const std::string& line : run.process.errLines()) {
            if (line == secondEntryMarker) {
                run.markerSeen = true;
            } else {
                (run.markerSeen ? run.secondEntryErr : run.firstEntryErr).push_back(line);
            }
        }
        return run;
    }

    // The in-bundle test ran to its end and reported both entries' exit codes.
    static void expectCompleted(const InnerRun& run) {
        EXPECT_TRUE(run.process.exited) << "signal " << run.process.signal;
        EXPECT_EQ(0, run.process.exitCode) << run.process.out << run.process.err;
        EXPECT_TRUE(run.markerSeen) << run.process.out << run.process.err;
        EXPECT_EQ(1u, run.observed.count("exit1")) << run.process.out << run.process.err;
        EXPECT_EQ(1u, run.observed.count("exit2")) << run.process.out << run.process.err;
    }

    std::string cfgPathTrace() const { return testsupport::cfgPathTrace(bundle.cfgPath()); }
    std::string missingCfgMessage() const {
        return testsupport::cannotOpen(bundle.cfgPath(), std::strerror(ENOENT));
    }
    std::string appPathArg() const { return "-Dtavik.app-path=" + bundle.exePath(); }

    std::string observedPath() const { return bundle.inTmp("observed.txt"); }

    // The bundle's executable is a copy of this test program.
    Bundle bundle{exeName, "", ownExecutable()};
};

TEST_F(MacLauncherEntry, FailedStartUpLeavesNothingAndTheNextEntryStartsUpAgain) {
    const InnerRun run = runInBundle("FailedStartUpThenNextEntry", false);
    expectCompleted(run);

    EXPECT_EQ((std::vector<std::string>{"1"}), run.values("exit1"));
    EXPECT_EQ((std::vector<std::string>{"0"}), run.values("exit2"));
    EXPECT_EQ((std::vector<std::string>{missingCfgMessage()}), run.firstEntryErr);
    EXPECT_EQ((std::vector<std::string>{}), run.secondEntryErr);

    // Only the second entry reached the runtime, with its own arguments: the start-up took
    // them afresh.
    ASSERT_EQ(1u, run.calls.size());
    EXPECT_EQ((std::vector<std::string>{bundle.exePath(), appPathArg(), "Main", "second-argument"}),
              run.calls[0].args);
}

TEST_F(MacLauncherEntry, FailedStartUpThenNextEntryReadsTheConfigurationAgain) {
    const InnerRun run = runInBundle("FailedStartUpThenNextEntry", true);
    expectCompleted(run);

    EXPECT_EQ((std::vector<std::string>{"1"}), run.values("exit1"));
    EXPECT_EQ((std::vector<std::string>{"0"}), run.values("exit2"));
    EXPECT_EQ(1, count(run.firstEntryErr, cfgPathTrace())) << run.process.err;
    EXPECT_EQ(1, count(run.firstEntryErr, missingCfgMessage())) << run.process.err;
    EXPECT_EQ(1, count(run.secondEntryErr, cfgPathTrace())) << run.process.err;
    EXPECT_EQ(0, count(run.secondEntryErr, missingCfgMessage())) << run.process.err;
    EXPECT_EQ(1u, run.calls.size());
}

TEST_F(MacLauncherEntry, SuccessfulStartUpIsKeptAndTheNextEntryRelaunchesIt) {
    installCfgAndRuntime();
    const InnerRun run = runInBundle("SuccessfulStartUpThenNextEntry", false);
    expectCompleted(run);

    EXPECT_EQ((std::vector<std::string>{"0"}), run.values("exit1"));
    // The configuration was gone by then: reading it again would have failed.
    EXPECT_EQ((std::vector<std::string>{"0"}), run.values("exit2"));
    EXPECT_EQ((std::vector<std::string>{}), run.firstEntryErr);
    EXPECT_EQ((std::vector<std::string>{}), run.secondEntryErr);

    ASSERT_EQ(2u, run.calls.size());
    const std::vector<std::string> expected{bundle.exePath(), appPathArg(), "Main",
                                            "first-argument"};
    EXPECT_EQ(expected, run.calls[0].args);
    EXPECT_EQ(expected, run.calls[1].args);

    // The later entry's arguments replaced nothing.
    EXPECT_EQ((std::vector<std::string>{"2"}), run.values("argc"));
    EXPECT_EQ((std::vector<std::string>{bundle.exePath(), "first-argument"}), run.values("argv"));
}

TEST_F(MacLauncherEntry, SuccessfulStartUpThenNextEntryDoesNotReadTheConfiguration) {
    installCfgAndRuntime();
    const InnerRun run = runInBundle("SuccessfulStartUpThenNextEntry", true);
    expectCompleted(run);

    EXPECT_EQ((std::vector<std::string>{"0"}), run.values("exit1"));
    EXPECT_EQ((std::vector<std::string>{"0"}), run.values("exit2"));
    EXPECT_EQ(1, count(run.firstEntryErr, cfgPathTrace())) << run.process.err;
    // The second entry was traced, only the configuration was not read.
    EXPECT_EQ(1, count(run.secondEntryErr, testsupport::enteringLaunch)) << run.process.err;
    EXPECT_EQ(0, count(run.secondEntryErr, cfgPathTrace())) << run.process.err;
    EXPECT_EQ(2u, run.calls.size());
}

// ---------------------------------------------------------------------------------------
// the HOME guard of the start-up recipe

// A missing HOME is reported and passed over: the per-user configuration is skipped. Nothing
// else is: with every allocation of the configuration failing in turn (alone, or with every
// later one), the recipe either fails or gives the per-user directory, never goes on without
// it as if HOME were missing.
TEST(ConfigureAppLauncherHomeGuard, OnlyAMissingHomeIsPassedOver) {
    Bundle bundle("Demo", "", "");
    const std::string package = "com.example.demo.editor";
    bundle.writePackage(package + "\n");
    const std::vector<std::string> userDirs{bundle.home() + "/Library/Application Support/" +
                                            package};
    const auto configure = [&bundle] {
        AppLauncher launcher;
        MacLauncher::configureAppLauncher(launcher, bundle.exePath());
        return launcher.getCfgSearchDirs();
    };
    testsupport::LogCapture capture;
    {
        const testsupport::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(std::vector<std::string>{}, configure());
        EXPECT_EQ(std::vector<std::string>{"ERROR MacLauncher:75 initQormLauncher: " +
                                           testsupport::caughtText(testsupport::homeUnset)},
                  capture.linesOf("MacLauncher"));
    }

    const testsupport::ScopedEnv home("HOME", bundle.home());
    EXPECT_EQ(userDirs, configure());
    capture.clear();
    const long allocations = testsupport::allocationsOf(configure);
    ASSERT_LT(0, allocations);
    for (long n = 1; n <= allocations; ++n) {
        for (const bool persist : {false, true}) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << (persist ? " on" : ""));
            capture.clear();
            std::optional<std::vector<std::string>> dirs;
            long failed = 0;
            {
                const testsupport::FailingAllocations failing(n, persist);
                try {
                    dirs = configure();
                } catch (...) {
                }
                failed = failing.failed();
            }
            EXPECT_LT(0, failed);
            if (dirs) {
                EXPECT_EQ(userDirs, *dirs);
            }
        }
    }
}

} // namespace
