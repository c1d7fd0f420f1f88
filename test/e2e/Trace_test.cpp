// The TAVIK_DEBUG="true" trace of whole launches, line by line, and the silence of every
// other value of the variable.
#include "test/e2e/EndToEnd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;
using Env = std::vector<std::pair<std::string, std::string>>;

// GoogleTest builds a new fixture, and so a new bundle, for each test. A test puts a runtime and a
// configuration into it, or leaves one out to provoke a failure, then launches and compares the
// standard error lines as one list, so that a missing, extra or reordered line fails too.
class Trace : public ::testing::Test {
protected:
    void SetUp() override { E2E_REQUIRE_LAUNCHER(); }

    // The default of 0 is the runtime's success. A non-zero value makes the entry report failure,
    // which the launcher turns into its own exit code 1.
    LaunchResult runTraced(int runtimeExitCode = 0) const {
        RunOptions opt;
        opt.trace = true;
        opt.runtimeExitCode = runtimeExitCode;
        return b.run(opt);
    }

    // The arguments the runtime should get when the configuration names only a main class: the
    // executable path comes first, then the launcher's own option, then the class. Lists are
    // compared element by element, so the order counts.
    std::vector<std::string> minimalArgs() const {
        return {b.exePath(), "-Dtavik.app-path=" + b.exePath(), "Main"};
    }
    Env libraryPathEnv() const { return {{"DYLD_LIBRARY_PATH", b.appDir()}}; }

    Bundle b;
};

TEST_F(Trace, SuccessfulLaunch) {
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    const LaunchResult r = runTraced();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(1u, r.calls.size());
    // The pieces are joined in the order the launcher writes them: start-up, launch data and
    // runtime start, then the closing line.
    const std::vector<std::string> expected = e2e::concat({
        e2e::startUpTrace(b),
        e2e::launchTrace(b.libPath(), minimalArgs(), libraryPathEnv()),
        {e2e::exitingLaunch},
    });
    // Only the actual lines are masked, so the expected helpers have to give addresses in their
    // masked form already.
    EXPECT_EQ(expected, e2e::maskAddresses(r.errLines()));
    // The trace belongs on standard error alone; standard output stays free for the program.
    EXPECT_EQ("", r.out);
}

// The package file and the per-user search, a configured runtime (no default-runtime line),
// a missing splash file (the one WARNING) and the arguments of a fuller configuration.
TEST_F(Trace, SuccessfulLaunchWithPackageRuntimeAndSplash) {
    // Lies below the directory that app.runtime names: $ROOTDIR/rt stands for b.root() + "/rt",
    // and the launcher has to find the library beneath it.
    const std::string rtLib = b.root() + "/rt/Contents/Home/lib/zell/libzell.dylib";
    b.installRuntime(Runtime::Library, rtLib);
    b.writePackage("com.demo\n");
    b.writeCfg("[Application]\n"
               "app.runtime=$ROOTDIR/rt\n"
               "app.splash=$APPDIR/missing.png\n"
               "app.classpath=$APPDIR/a.kab\n"
               "app.mainclass=Main\n"
               "[YeltOptions]\n"
               "yelt-options=-Xss2m\n"
               "[ArgOptions]\n"
               "arguments=x\n");
    const LaunchResult r = runTraced();
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(1u, r.calls.size());
    // Nothing is created at this path, so the trace shows it as a candidate and the launch goes on
    // with the bundle's own configuration.
    const std::string userCfg = b.home() + "/Library/Application Support/com.demo/Demo.cfg";
    // The class path and the yelt-options value come before the launcher's own option, and the
    // configured argument follows the main class. $APPDIR/a.kab has to arrive expanded, as
    // b.appDir() + "/a.kab".
    const std::vector<std::string> args{b.exePath(),
                                        "-classpath",
                                        b.appDir() + "/a.kab",
                                        "-Xss2m",
                                        "-Dtavik.app-path=" + b.exePath(),
                                        "Main",
                                        "x"};
    // The start-up lines are spelled out here instead of taken from startUpTrace(), because the
    // package, candidate and splash lines fall among them.
    const std::vector<std::string> expected = e2e::concat({
        {e2e::enteringLaunch, testsupport::packageReadTrace(b.packagePath()),
         testsupport::packageNameTrace("com.demo"), testsupport::cfgCandidateTrace(userCfg),
         e2e::cfgPathTrace(b.cfgPath()), e2e::qormCreated,
         testsupport::splashIgnoredTrace(b.appDir() + "/missing.png")},
        e2e::launchTrace(rtLib, args, libraryPathEnv()),
        {e2e::exitingLaunch},
    });
    EXPECT_EQ(expected, e2e::maskAddresses(r.errLines()));
}

TEST_F(Trace, FailedLaunchMissingConfiguration) {
    b.installRuntime(Runtime::Library);
    const LaunchResult r = runTraced();
    EXPECT_EQ(1, r.exitCode);
    const std::string message = testsupport::cannotOpen(b.cfgPath(), std::strerror(ENOENT));
    // The message comes twice: first inside the error trace, with the place that raised it, then
    // alone as the line a user sees without tracing. The place is compared literally, number
    // included.
    const std::vector<std::string> expected{
        e2e::enteringLaunch,
        e2e::cfgPathTrace(b.cfgPath()),
        e2e::errorTrace("CfgFile(157) at load(): " + message),
        message,
        e2e::exitingLaunch,
    };
    // No masking is needed, since the launch fails before the object whose trace lines hold an
    // address is made.
    EXPECT_EQ(expected, r.errLines());
}

TEST_F(Trace, FailedLaunchMalformedConfiguration) {
    b.installRuntime(Runtime::Library);
    b.writeCfg("; header without its bracket\n[Application\n");
    const LaunchResult r = runTraced();
    EXPECT_EQ(1, r.exitCode);
    const std::string message = testsupport::missingBracket(b.cfgPath(), 2);
    const std::vector<std::string> expected{
        e2e::enteringLaunch,
        e2e::cfgPathTrace(b.cfgPath()),
        e2e::errorTrace("CfgFile(184) at load(): " + message),
        message,
        e2e::exitingLaunch,
    };
    EXPECT_EQ(expected, r.errLines());
}

// The object made before the library search fails is destroyed while the error unwinds.
TEST_F(Trace, FailedLaunchNoRuntimeLibrary) {
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    const LaunchResult r = runTraced();
    EXPECT_EQ(1, r.exitCode);
    const std::string message = testsupport::noRuntimeLibrary(b.runtimeDir());
    // The destroyed line precedes the error line because the error is traced only after unwinding
    // has left the object's scope.
    const std::vector<std::string> expected{
        e2e::enteringLaunch,
        e2e::cfgPathTrace(b.cfgPath()),
        e2e::qormCreated,
        e2e::defaultRuntimeTrace(b.runtimeDir()),
        e2e::qormDestroyed,
        e2e::errorTrace("AppLauncher(87) at findQormLib(): " + message),
        message,
        e2e::exitingLaunch,
    };
    EXPECT_EQ(expected, e2e::maskAddresses(r.errLines()));
}

TEST_F(Trace, FailedLaunchEntryReturnsNonZero) {
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    // The entry's 5 is not passed on: the launcher exits with 1.
    const LaunchResult r = runTraced(5);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ(1u, r.calls.size());
    // The runtime was really entered, so the full launch trace is expected before the error.
    const std::vector<std::string> expected = e2e::concat({
        e2e::startUpTrace(b),
        e2e::launchTrace(b.libPath(), minimalArgs(), libraryPathEnv()),
        {e2e::errorTrace(std::string("QormLauncher(214) at launch(): ") +
                         testsupport::launchFailed),
         testsupport::launchFailed, e2e::exitingLaunch},
    });
    EXPECT_EQ(expected, e2e::maskAddresses(r.errLines()));
}

// A library that cannot be opened: the launch data is built, the entry is never reached and
// no "zell lib" line is written.
TEST_F(Trace, FailedLaunchNotALibrary) {
    b.installRuntime(Runtime::NotALibrary);
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    const LaunchResult r = runTraced();
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ(0u, r.calls.size());
    // Starts from the trace of a good launch and cuts it at the library line, which leaves just
    // the lines written before the library is opened.
    std::vector<std::string> expected = e2e::concat({
        e2e::startUpTrace(b),
        e2e::launchTrace(b.libPath(), minimalArgs(), libraryPathEnv()),
    });
    // Everything up to the library line, nothing of the runtime start.
    expected.erase(std::find(expected.begin(), expected.end(), "zell lib: [" + b.libPath() + "]"),
                   expected.end());
    const std::vector<std::string> lines = e2e::maskAddresses(r.errLines());
    // Three lines follow the common part: the error trace, the plain message and the closing line.
    // This has to be an ASSERT, because the indexes below would run past the end of a shorter
    // list.
    ASSERT_EQ(expected.size() + 3, lines.size()) << r.err;
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin(), lines.begin() + expected.size()));

    // What follows the prefix is the dynamic loader's own wording, which varies by system, so only
    // the prefix is fixed. The actual message is then used to check the error trace before it.
    const std::string prefix = "dlopen(" + b.libPath() + ") failed. Error: ";
    const std::string& message = lines[expected.size() + 1];
    EXPECT_EQ(prefix, message.substr(0, prefix.size()));
    EXPECT_EQ(e2e::errorTrace("UnixDll(39) at loadLibrary(): " + message), lines[expected.size()]);
    EXPECT_EQ(e2e::exitingLaunch, lines.back());
}

// Text from the configuration and the command line is printed as data, never used as a
// format: printf directives come out literally.
TEST_F(Trace, PercentSignsArePrintedLiterally) {
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main%s%n%x%%\n");
    RunOptions opt;
    opt.trace = true;
    // Used as a format, %s would read arguments that were never passed and %n would write through
    // one, so a mistake would probably end the launcher by a signal; the exited check below prints
    // its number.
    opt.args = {"%s%s%s%s%n", "100%"};
    const LaunchResult r = b.run(opt);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(0, r.exitCode);
    // Both percent signs of "%%" are kept; a pass through printf would leave one.
    const std::vector<std::string> args{b.exePath(), "-Dtavik.app-path=" + b.exePath(),
                                        "Main%s%n%x%%", "%s%s%s%s%n", "100%"};
    // An ASSERT, since calls[0] does not exist when the runtime was not reached.
    ASSERT_EQ(1u, r.calls.size());
    EXPECT_EQ(args, r.calls[0].args);
    const std::vector<std::string> expected = e2e::concat({
        e2e::startUpTrace(b),
        e2e::launchTrace(b.libPath(), args, libraryPathEnv()),
        {e2e::exitingLaunch},
    });
    EXPECT_EQ(expected, e2e::maskAddresses(r.errLines()));
}

// Logging is on only for the exact value "true": other values leave a successful run silent
// and a failed one with its single message line.
TEST_F(Trace, OtherValuesOfTheVariableKeepTheLauncherQuiet) {
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    // Covers the empty value, other letter case, a space on either side and other common ways to
    // say yes, so neither trimming nor case folding may creep into the comparison.
    const char* values[] = {"TAVIK_DEBUG=",      "TAVIK_DEBUG=TRUE",  "TAVIK_DEBUG=True",
                            "TAVIK_DEBUG=true ", "TAVIK_DEBUG= true", "TAVIK_DEBUG=1",
                            "TAVIK_DEBUG=yes"};
    // No runtime is installed yet, so these launches fail. This loop has to stay before
    // installRuntime(), after which the same bundle succeeds.
    for (const char* value : values) {
        SCOPED_TRACE(value);
        RunOptions opt;
        // The variable is set through env while opt.trace keeps its default, so the value under
        // test is the one the launcher sees.
        opt.env = {value};
        const LaunchResult failed = b.run(opt);
        EXPECT_EQ(1, failed.exitCode);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the template or braces, should one be added.
        EXPECT_EQ((std::vector<std::string>{testsupport::noRuntimeLibrary(b.runtimeDir())}),
                  failed.errLines());
    }
    b.installRuntime(Runtime::Library);
    for (const char* value : values) {
        SCOPED_TRACE(value);
        RunOptions opt;
        opt.env = {value};
        const LaunchResult ok = b.run(opt);
        EXPECT_EQ(0, ok.exitCode);
        EXPECT_EQ("", ok.err);
        EXPECT_EQ("", ok.out);
    }
}

} // namespace
