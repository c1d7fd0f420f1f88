// Every failure the launcher can report, seen from outside: exit code 1 and exactly one line
// on the standard error stream, the failure's message.
#include "test/e2e/EndToEnd.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "test/support/TestNames.h"

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;

using testsupport::minimalCfg;

struct FailureCase {
    const char* name;
    // Prepares the bundle (which starts without configuration or runtime) and the run.
    std::function<void(Bundle&, RunOptions&)> setup;
    // The whole line, or its beginning when `prefixOnly` (the loader's own text follows).
    std::function<std::string(const Bundle&)> message;
    bool prefixOnly;
    std::size_t runtimeCalls; // how often the runtime's entry was reached
    // For the loader's failures: what the loader's own text must name (the file or the
    // symbol), which shows that it is the text of the failed call.
    std::function<std::string(const Bundle&)> loaderText;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FailureCase& fc, std::ostream* os) {
    *os << fc.name;
}

void withRuntime(Bundle& b) {
    b.installRuntime(Runtime::Library);
}

std::string userCfgDir(const Bundle& b) {
    return b.home() + "/Library/Application Support/com.demo";
}

// Makes `dir` searchable by its owner (root) only, and the run one as nobody.
void closeToOthers(const std::string& dir, RunOptions& opt) {
    ::chmod(dir.c_str(), 0700);
    opt.asNobody = true;
}

std::string statFailure(const std::string& path) {
    return testsupport::cannotExamine("stat", path, std::strerror(EACCES));
}

const FailureCase failureCases[] = {
    {"missing configuration", [](Bundle& b, RunOptions&) { withRuntime(b); },
     [](const Bundle& b) { return testsupport::cannotOpen(b.cfgPath(), std::strerror(ENOENT)); },
     false, 0, nullptr},
    {"malformed configuration",
     [](Bundle& b, RunOptions&) {
         withRuntime(b);
         b.writeCfg("[Application]\napp.mainclass=Main\n\n; comment\n[ArgOptions\narguments=a\n");
     },
     [](const Bundle& b) { return testsupport::missingBracket(b.cfgPath(), 5); }, false, 0,
     nullptr},
    {"configuration that is a directory",
     [](Bundle& b, RunOptions&) {
         withRuntime(b);
         testsupport::makeDirs(b.cfgPath());
     },
     [](const Bundle& b) {
         return testsupport::cannotReadToEnd(b.cfgPath(), std::strerror(EISDIR));
     },
     false, 0, nullptr},
    {"no runtime library", [](Bundle& b, RunOptions&) { b.writeCfg(minimalCfg); },
     [](const Bundle& b) { return testsupport::noRuntimeLibrary(b.runtimeDir()); }, false, 0,
     nullptr},
    {"runtime library in the wrong place",
     [](Bundle& b, RunOptions&) {
         b.writeCfg(minimalCfg);
         b.installRuntime(Runtime::Library, b.runtimeDir() + "/lib/libzell.dylib");
     },
     [](const Bundle& b) { return testsupport::noRuntimeLibrary(b.runtimeDir()); }, false, 0,
     nullptr},
    {"app.runtime pointing elsewhere",
     [](Bundle& b, RunOptions&) {
         withRuntime(b);
         b.writeCfg("[Application]\napp.runtime=$ROOTDIR/other\napp.mainclass=Main\n");
     },
     [](const Bundle& b) { return testsupport::noRuntimeLibrary(b.root() + "/other"); }, false, 0,
     nullptr},
    {"a file that is no library",
     [](Bundle& b, RunOptions&) {
         b.writeCfg(minimalCfg);
         b.installRuntime(Runtime::NotALibrary);
     },
     [](const Bundle& b) { return "dlopen(" + b.libPath() + ") failed. Error: "; }, true, 0,
     [](const Bundle& b) { return b.libPath(); }},
    {"a directory in the library's place",
     [](Bundle& b, RunOptions&) {
         b.writeCfg(minimalCfg);
         testsupport::makeDirs(b.libPath());
     },
     [](const Bundle& b) { return "dlopen(" + b.libPath() + ") failed. Error: "; }, true, 0,
     [](const Bundle& b) { return b.libPath(); }},
    {"a library without ZELL_Launch",
     [](Bundle& b, RunOptions&) {
         b.writeCfg(minimalCfg);
         b.installRuntime(Runtime::NoEntry);
     },
     [](const Bundle& b) { return "dlsym(" + b.libPath() + ", ZELL_Launch) failed. Error: "; },
     true, 0, [](const Bundle&) { return std::string("ZELL_Launch"); }},
    {"an entry that returns non-zero",
     [](Bundle& b, RunOptions& opt) {
         withRuntime(b);
         b.writeCfg(minimalCfg);
         opt.runtimeExitCode = 3;
     },
     [](const Bundle&) { return std::string(testsupport::launchFailed); }, false, 1, nullptr},
    {"an entry that returns -1",
     [](Bundle& b, RunOptions& opt) {
         withRuntime(b);
         b.writeCfg(minimalCfg);
         opt.runtimeExitCode = -1;
     },
     [](const Bundle&) { return std::string(testsupport::launchFailed); }, false, 1, nullptr},
    {"an unreadable package file",
     [](Bundle& b, RunOptions& opt) {
         withRuntime(b);
         b.writeCfg(minimalCfg);
         b.writePackage("com.demo\n");
         // The launcher runs as nobody (root would read the file anyway); the bundle is
         // open to it, the package file is not.
         ::chmod(b.packagePath().c_str(), 0);
         opt.asNobody = true;
     },
     [](const Bundle& b) {
         return testsupport::cannotOpen(b.packagePath(), std::strerror(EACCES));
     },
     false, 0, nullptr},
    // Files that may be there but cannot be examined are failures, not absent files: the
    // launcher runs as nobody, and one directory on the way is open only to its owner.
    {"a package file that cannot be examined",
     [](Bundle& b, RunOptions& opt) {
         withRuntime(b);
         b.writeCfg(minimalCfg);
         b.writePackage("com.demo\n");
         closeToOthers(b.appDir(), opt);
     },
     [](const Bundle& b) { return statFailure(b.packagePath()); }, false, 0, nullptr},
    {"a per-user configuration that cannot be examined",
     [](Bundle& b, RunOptions& opt) {
         withRuntime(b);
         b.writeCfg(minimalCfg);
         b.writePackage("com.demo\n");
         testsupport::writeFile(userCfgDir(b) + "/Demo.cfg", minimalCfg);
         closeToOthers(userCfgDir(b), opt);
     },
     [](const Bundle& b) { return statFailure(userCfgDir(b) + "/Demo.cfg"); }, false, 0, nullptr},
    {"a runtime library that cannot be examined",
     [](Bundle& b, RunOptions& opt) {
         withRuntime(b);
         b.writeCfg(minimalCfg);
         closeToOthers(b.runtimeDir() + "/Contents/Home/lib", opt);
     },
     [](const Bundle& b) { return statFailure(b.libPath()); }, false, 0, nullptr},
    {"a splash file that cannot be examined",
     [](Bundle& b, RunOptions& opt) {
         withRuntime(b);
         b.writeCfg("[Application]\napp.mainclass=Main\napp.splash=$APPDIR/closed/splash.png\n");
         testsupport::writeFile(b.appDir() + "/closed/splash.png", "png");
         closeToOthers(b.appDir() + "/closed", opt);
     },
     [](const Bundle& b) { return statFailure(b.appDir() + "/closed/splash.png"); }, false, 0,
     nullptr},
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ExitWithOneLineMessage) {
    E2E_REQUIRE_LAUNCHER();
    const FailureCase& fc = GetParam();
    Bundle b;
    RunOptions opt;
    fc.setup(b, opt);
    if (opt.asNobody) {
        SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES();
    }
    const LaunchResult r = b.run(opt);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(fc.runtimeCalls, r.calls.size());

    const std::vector<std::string> lines = r.errLines();
    ASSERT_EQ(1u, lines.size()) << r.err;
    EXPECT_EQ('\n', r.err.back());
    const std::string expected = fc.message(b);
    if (fc.prefixOnly) {
        EXPECT_EQ(expected, lines[0].substr(0, expected.size()));
        EXPECT_NE(std::string::npos, lines[0].find(fc.loaderText(b), expected.size()))
            << "the loader's own text does not name the problem: " << lines[0];
    } else {
        EXPECT_EQ(expected, lines[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Launcher, Failures, ::testing::ValuesIn(failureCases),
                         testsupport::rowName<FailureCase>);

// The entry fails twice in one process: the relaunched run and then the first one. Each run
// of the driver prints its own message, and the nested trace shows both reports.
TEST(FailureDetails, RelaunchedRunAndFirstRunEachReportTheirFailure) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg(minimalCfg);
    RunOptions opt;
    opt.relaunch = true;
    opt.runtimeExitCode = 4;
    const LaunchResult quiet = b.run(opt);
    EXPECT_TRUE(quiet.exited);
    EXPECT_EQ(1, quiet.exitCode);
    EXPECT_EQ(std::string(testsupport::launchFailed) + "\n" + testsupport::launchFailed + "\n",
              quiet.err);
    ASSERT_EQ(2u, quiet.calls.size());
    EXPECT_EQ(std::optional<int>(1), quiet.calls[0].relaunchResult);
    EXPECT_EQ(quiet.calls[0].args, quiet.calls[1].args);

    opt.trace = true;
    const LaunchResult traced = b.run(opt);
    EXPECT_EQ(1, traced.exitCode);
    const std::vector<std::string> args{b.exePath(), "-Dtavik.app-path=" + b.exePath(), "Main"};
    const std::vector<std::string> run =
        e2e::launchTrace(b.libPath(), args, {{"DYLD_LIBRARY_PATH", b.appDir()}});
    const std::vector<std::string> failure{
        e2e::errorTrace(std::string("QormLauncher(214) at launch(): ") + testsupport::launchFailed),
        testsupport::launchFailed, e2e::exitingLaunch};
    const std::vector<std::string> expected = e2e::concat({
        e2e::startUpTrace(b),
        run,
        {e2e::enteringLaunch},
        run,
        failure,
        failure,
    });
    EXPECT_EQ(expected, e2e::maskAddresses(traced.errLines()));
}

} // namespace
