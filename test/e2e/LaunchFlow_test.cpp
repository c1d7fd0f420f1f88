// Whole-bundle launches that succeed: what the runtime receives for minimal and full
// configurations, macros, command arguments, the runtime's location, the library-path
// variable, symbolic links and the relaunch through a second entry into `main`.
#include "test/e2e/EndToEnd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;
using testsupport::RuntimeCall;

using EnvRecord = std::map<std::string, std::optional<std::string>>;

// The keys are argument slot numbers and the values their text. The maps are compared whole, so a
// slot that is absent, null or extra fails the check just as a wrong string does.
const std::map<int, std::optional<std::string>> expectedStringSlots{
    {7, ""}, {8, ""}, {9, "yelt"}, {10, "yelt"}};

// Exit 0, silence on the standard error stream, one call of the entry with a well-formed
// argument vector, zero slots and the fixed strings. Returns that call.
RuntimeCall expectOneCleanCall(const LaunchResult& r) {
    // These are non-fatal checks because gtest's fatal ones need a function returning void. After
    // a failure the helper goes on, so one run reports the exit state, the error text and the call
    // data together.
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1u, r.calls.size());
    // Without this return, front() on an empty vector would be undefined behaviour. The caller
    // gets a default call instead, and its own comparisons then add further failures.
    if (r.calls.empty()) {
        return RuntimeCall();
    }
    // The reference points into the LaunchResult, which is often a temporary such as b.run(). The
    // call is therefore returned by value, and the copy outlives it.
    const RuntimeCall& c = r.calls.front();
    EXPECT_EQ(static_cast<int>(c.args.size()), c.argc);
    EXPECT_TRUE(c.terminated);
    EXPECT_TRUE(c.zerosOk);
    EXPECT_EQ(expectedStringSlots, c.strings);
    return c;
}

// Replaces every "@APP@" with the application directory, "@ROOT@" with the bundle root.
std::string fill(const std::string& text, const Bundle& b) {
    std::string out;
    // One pass from left to right that does not rescan inserted text, so a directory name holding
    // a marker could not be expanded twice. Near the end compare() clips its length and simply
    // finds no match. Each branch must advance i itself: "@APP@@APP@" moves it 0, 5, 10 and gives
    // the directory twice.
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 5, "@APP@") == 0) {
            out += b.appDir();
            i += 5;
        } else if (text.compare(i, 6, "@ROOT@") == 0) {
            out += b.root();
            i += 6;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// gtest builds a new fixture object for each test, so b starts without the configuration or links
// of an earlier test. A test using b writes its configuration and runs it. A test that needs
// another name, path or runtime location makes its own Bundle and must install the runtime there
// as well.
class LaunchFlow : public ::testing::Test {
protected:
    void SetUp() override {
        E2E_REQUIRE_LAUNCHER();
        b.installRuntime(Runtime::Library);
    }

    // The argument expected after the runtime options and before the main module or class. It is
    // built from b, so tests with a bundle of their own have to spell it out.
    std::string appPathArg() const { return "-Dtavik.app-path=" + b.exePath(); }

    Bundle b;
};

TEST_F(LaunchFlow, MinimalConfigurationGivesPathPropertyAndMainClass) {
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    const RuntimeCall c = expectOneCleanCall(b.run());
    // Comparing whole vectors also catches an added argument or a changed order, which separate
    // checks of single entries would miss.
    EXPECT_EQ((std::vector<std::string>{b.exePath(), appPathArg(), "Main"}), c.args);
    EXPECT_EQ((EnvRecord{{"DYLD_LIBRARY_PATH", b.appDir()}}), c.env);
    // No working directory is set in the run options here, and the launcher must pass on the one
    // it was started in.
    EXPECT_EQ(b.tmpDir(), c.cwd);
}

TEST_F(LaunchFlow, EmptyConfigurationStillGivesThePathProperty) {
    b.writeCfg("");
    const RuntimeCall c = expectOneCleanCall(b.run());
    // With no main class configured, the command line ends after the property: no empty argument
    // takes the place of the class.
    EXPECT_EQ((std::vector<std::string>{b.exePath(), appPathArg()}), c.args);
}

TEST_F(LaunchFlow, FullConfigurationGivesEveryArgumentInOrder) {
    // The file has to exist, since the launcher leaves out the splash argument for one that
    // doesn't. Its content need not be an image, because the test looks at the argument alone.
    testsupport::writeFile(b.appDir() + "/splash.png", "png");
    // The keys are mixed so that several rules show in one launch. Repeated module paths each give
    // a pair of arguments, while class path entries are joined by a colon. The version, the memory
    // size, the AppCDS options, the unknown property and the unknown section add nothing. "extra
    // mods" stays one argument despite its space, and "second = x" keeps its equals sign because
    // the line is split at the first one.
    b.writeCfg("; a complete configuration\n"
               "[Application]\n"
               "app.version=1.0\n"
               "app.memory=512\n"
               "app.modulepath=$APPDIR/mods\n"
               "app.modulepath=$ROOTDIR/extra mods\n"
               "app.classpath=$APPDIR/a.kab\n"
               "app.classpath=$APPDIR/b.kab\n"
               "app.splash=$APPDIR/splash.png\n"
               "app.mainmodule=demo.app/demo.Main\n"
               "app.mainclass=demo.Main\n"
               "app.mainkab=$APPDIR/demo.kab\n"
               "unknown.property=ignored\n"
               "\n"
               "[YeltOptions]\n"
               "yelt-options=-Xmx1g\n"
               "yelt-options=-Dbin=$BINDIR\n"
               "[AppCDSYeltOptions]\n"
               "yelt-options=-Xshare:auto\n"
               "[Unknown]\n"
               "arguments=dropped\n"
               "[ArgOptions]\n"
               "arguments=first\n"
               "arguments=$APPDIR/second = x\n");
    const RuntimeCall c = expectOneCleanCall(b.run());
    const std::string app = b.appDir();
    // One group per configured property, in the order the command line takes them.
    // clang-format off
    const std::vector<std::string> expected{
        b.exePath(),
        "--module-path", app + "/mods", "--module-path", b.root() + "/extra mods",
        "-classpath", app + "/a.kab:" + app + "/b.kab",
        "-splash:" + app + "/splash.png",
        "-Xmx1g", "-Dbin=" + b.binDir(),
        appPathArg(),
        "-m", "demo.app/demo.Main",
        "demo.Main",
        "-kab", app + "/demo.kab",
        "first", app + "/second = x",
    };
    // clang-format on
    EXPECT_EQ(expected, c.args);
    EXPECT_EQ((EnvRecord{{"DYLD_LIBRARY_PATH", app}}), c.env);
}

// The clean-call helper demands an empty standard error stream, which is what proves the omission
// silent. The arguments then match those of a configuration that names no splash file.
TEST_F(LaunchFlow, MissingSplashFileIsLeftOutSilently) {
    b.writeCfg("[Application]\napp.splash=$APPDIR/none.png\napp.mainclass=Main\n");
    const RuntimeCall c = expectOneCleanCall(b.run());
    EXPECT_EQ((std::vector<std::string>{b.exePath(), appPathArg(), "Main"}), c.args);
}

TEST_F(LaunchFlow, MacrosAreExpandedInEveryValue) {
    struct Row {
        const char* value;
        const char* expected; // "@APP@" and "@ROOT@" stand for the bundle's directories
    };
    // All rows go into one launch, one argument each. A name must match in full and in case, so
    // "$appdir", "$APPDI" and a lone "$" stay as written. Two macros side by side both expand, a
    // value may itself begin or end with an equals sign, and an empty value still yields an empty
    // argument.
    const Row rows[] = {
        {"$APPDIR", "@APP@"},
        {"$BINDIR", "@ROOT@/Contents/MacOS"},
        {"$ROOTDIR", "@ROOT@"},
        {"$APPDIR$APPDIR", "@APP@@APP@"},
        {"pre-$ROOTDIR-post", "pre-@ROOT@-post"},
        {"$ROOTDIR/Contents/app==$APPDIR", "@ROOT@/Contents/app==@APP@"},
        {"$appdir", "$appdir"},
        {"$APPDI", "$APPDI"},
        {"$", "$"},
        {"", ""},
    };
    std::string cfg = "[ArgOptions]\n";
    // The configuration has no main class, so the expanded values follow directly after these two
    // arguments, in row order.
    std::vector<std::string> expected{b.exePath(), appPathArg()};
    for (const Row& row : rows) {
        cfg += std::string("arguments=") + row.value + "\n";
        // The markers are filled in for the expected side alone. The launcher gets the raw value,
        // so the expansion under test is its own.
        expected.push_back(fill(row.expected, b));
    }
    b.writeCfg(cfg);
    const RuntimeCall c = expectOneCleanCall(b.run());
    EXPECT_EQ(expected, c.args);
}

TEST_F(LaunchFlow, CommandArgumentsReplaceConfiguredOnesUnexpanded) {
    b.writeCfg("[Application]\napp.mainclass=Main\n"
               "[ArgOptions]\narguments=c1\narguments=c2\narguments=c3\n");
    RunOptions opt;
    // Of these eight arguments six remain. "-psn_0_12345" and the bare "-psn_" go, as the prefix
    // alone decides. "-PSN_1" stays because case counts, and "x-psn_" because the prefix must come
    // first. The empty argument is kept, and the macros pass through as typed. The remaining six
    // displace c1 to c3 altogether instead of being added to them.
    opt.args = {"$APPDIR", "-psn_0_12345", "b", "-PSN_1", "x-psn_", "-psn_", "", "$ROOTDIR/x"};
    const RuntimeCall c = expectOneCleanCall(b.run(opt));
    EXPECT_EQ((std::vector<std::string>{b.exePath(), appPathArg(), "Main", "$APPDIR", "b", "-PSN_1",
                                        "x-psn_", "", "$ROOTDIR/x"}),
              c.args);
}

TEST_F(LaunchFlow, OnlyProcessSerialNumberArgumentsKeepConfiguredOnes) {
    b.writeCfg("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=c1\narguments=c2\n");
    RunOptions opt;
    // The choice between command and configured arguments depends on what is left after the
    // filter, not on the number passed. Both are dropped here, nothing remains, and c1 and c2
    // stand.
    opt.args = {"-psn_0_1", "-psn_"};
    const RuntimeCall c = expectOneCleanCall(b.run(opt));
    EXPECT_EQ((std::vector<std::string>{b.exePath(), appPathArg(), "Main", "c1", "c2"}), c.args);
}

// Where the runtime's launcher library is found: the rows install libraries, write the
// configuration and name the library path that the trace must show.
TEST_F(LaunchFlow, RuntimeLibraryIsFoundWhereConfigured) {
    struct Row {
        const char* name;
        const char* cfg;
        std::vector<std::string> installAt; // relative to the bundle root
        std::string expectedLib;            // relative to the bundle root
    };
    const std::string first = testsupport::firstLibCandidate;
    const std::string second = testsupport::secondLibCandidate;
    // In the last row nothing is installed under "none", so a launcher that kept the first value
    // would find no library and fail. In the second row both files exist, which makes the order of
    // the candidates visible.
    const Row rows[] = {
        {"second candidate when the first is missing",
         "",
         {"Contents/runtime/" + second},
         "Contents/runtime/" + second},
        {"first candidate when both exist",
         "",
         {"Contents/runtime/" + first, "Contents/runtime/" + second},
         "Contents/runtime/" + first},
        {"app.runtime elsewhere",
         "[Application]\napp.runtime=$ROOTDIR/rt\n",
         {"rt/" + first},
         "rt/" + first},
        {"app.runtime given twice: the second wins",
         "[Application]\napp.runtime=$ROOTDIR/none\napp.runtime=$ROOTDIR/rt\n",
         {"rt/" + second},
         "rt/" + second},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new bundle for each row keeps a library installed by one row from satisfying the next.
        // The fixture's own bundle already has a runtime and would hide a wrong search.
        Bundle rb;
        rb.writeCfg(row.cfg);
        for (const std::string& at : row.installAt) {
            rb.installRuntime(Runtime::Library, rb.root() + "/" + at);
        }
        RunOptions opt;
        // The trace goes to the standard error stream, so the clean-call helper, which wants that
        // stream empty, can't be used and its main checks are repeated below.
        opt.trace = true;
        const LaunchResult r = rb.run(opt);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(1u, r.calls.size());
        const std::vector<std::string> lines = r.errLines();
        const std::string libLine = "zell lib: [" + rb.root() + "/" + row.expectedLib + "]";
        // Whole lines are compared, and the count must be exactly one, so neither a longer path
        // nor a second library line passes.
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), libLine)) << r.err;
    }
}

// DYLD_LIBRARY_PATH as the runtime sees it. When the variable is unset or empty the launcher
// hands over the application directory alone: an empty entry would mean the working directory.
TEST_F(LaunchFlow, LibraryPathVariableListsTheAppDirectory) {
    struct Row {
        const char* name;
        std::string setting;  // the change applied to the launcher's environment
        std::string expected; // what the runtime sees; "@APP@" is the application directory
        bool launcherSetsIt;  // whether the launcher hands the variable over
    };
    // Entries are compared as text: the application directory with a trailing slash counts as a
    // different entry, so the plain form is added after it. New text goes at the end, so
    // "/opt/lib" keeps its precedence. If the directory is listed already, wherever it stands, the
    // value stays as it was and the launcher sets nothing.
    const Row rows[] = {
        {"unset", "DYLD_LIBRARY_PATH", "@APP@", true},
        {"empty", "DYLD_LIBRARY_PATH=", "@APP@", true},
        {"another value", "DYLD_LIBRARY_PATH=/opt/lib", "/opt/lib:@APP@", true},
        {"app dir with a trailing slash", "DYLD_LIBRARY_PATH=@APP@/", "@APP@/:@APP@", true},
        {"already listed among others", "DYLD_LIBRARY_PATH=/a:@APP@:/b", "/a:@APP@:/b", false},
        {"already the only entry", "DYLD_LIBRARY_PATH=@APP@", "@APP@", false},
    };
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOptions opt;
        // A setting without an equals sign removes the variable, while one ending in the sign
        // leaves it present but empty. The first two rows rely on this difference.
        opt.env = {fill(row.setting, b)};
        opt.trace = true;
        const LaunchResult r = b.run(opt);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode) << r.err;
        // This one is fatal because calls[0] is read next. It ends the whole test, so later rows
        // aren't run after such a failure.
        ASSERT_EQ(1u, r.calls.size());
        const std::string expected = fill(row.expected, b);
        EXPECT_EQ((EnvRecord{{"DYLD_LIBRARY_PATH", expected}}), r.calls[0].env);

        std::vector<std::string> envLines;
        for (const std::string& l : r.errLines()) {
            // rfind with position 0 can match at the start alone, which makes it a prefix test.
            if (l.rfind("env var[", 0) == 0) {
                envLines.push_back(l);
            }
        }
        // The runtime sees a correct variable in both cases, so its environment can't tell whether
        // the launcher set it. The trace can: one line when it did, none when the inherited value
        // was enough.
        const std::vector<std::string> expectedLines =
            row.launcherSetsIt
                ? std::vector<std::string>{"env var[0]: DYLD_LIBRARY_PATH=[" + expected + "]"}
                : std::vector<std::string>{};
        EXPECT_EQ(expectedLines, envLines);
    }
}

// Started through a symbolic link outside the bundle, from another working directory: the
// bundle is still found, and the runtime gets the launcher's path inside the bundle.
TEST_F(LaunchFlow, StartedThroughSymbolicLinks) {
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    testsupport::makeDirs(b.inTmp("links"));
    testsupport::makeDirs(b.inTmp("elsewhere"));
    const std::string absLink = b.inTmp("links/abs-start");
    const std::string relLink = b.inTmp("links/rel-start");
    const std::string siblingLink = b.inTmp("sibling-start");
    ASSERT_EQ(0, ::symlink(b.exePath().c_str(), absLink.c_str()));
    // A relative target is resolved from the directory that holds the link, not from the working
    // directory: "links/" plus "../Demo.app" leads to the bundle beside "links".
    ASSERT_EQ(0, ::symlink("../Demo.app/Contents/MacOS/Demo", relLink.c_str()));
    ASSERT_EQ(0, ::symlink("Demo.app/Contents/MacOS/Demo", siblingLink.c_str()));
    // Chains: a relative link to an absolute one, and three links as a package manager
    // makes them (relative, absolute, relative).
    const std::string chainOfTwo = b.inTmp("links/chain-start");
    ASSERT_EQ(0, ::symlink("abs-start", chainOfTwo.c_str()));
    testsupport::makeDirs(b.inTmp("usr/local/bin"));
    testsupport::makeDirs(b.inTmp("usr/local/Cellar/app/1.0/bin"));
    const std::string chainOfThree = b.inTmp("usr/local/bin/app");
    ASSERT_EQ(0, ::symlink("../Cellar/app/1.0/bin/app", chainOfThree.c_str()));
    // The last link of the chain. usr/local/bin/app leads to the Cellar entry, that one by
    // absolute path to links/rel-start, and that by "../Demo.app" into the bundle. Each relative
    // step has a different base directory, so resolving them all from the first link would miss
    // the bundle.
    ASSERT_EQ(0, ::symlink(relLink.c_str(), b.inTmp("usr/local/Cellar/app/1.0/bin/app").c_str()));

    struct Row {
        const char* name;
        std::string program;
    };
    // The relative programs are meant from "elsewhere", the working directory of these runs, hence
    // their leading "../".
    const Row rows[] = {
        {"absolute link, absolute invocation", absLink},
        {"absolute link, relative invocation", "../links/abs-start"},
        {"relative link, absolute invocation", relLink},
        {"relative link, relative invocation", "../links/rel-start"},
        {"relative link in the bundle's parent", siblingLink},
        {"relative link in the bundle's parent, relative invocation", "../sibling-start"},
        {"chain of two links", chainOfTwo},
        {"chain of three links, relative invocation", "../usr/local/bin/app"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunOptions opt;
        opt.program = row.program;
        opt.workDir = b.inTmp("elsewhere");
        const RuntimeCall c = expectOneCleanCall(b.run(opt));
        ASSERT_EQ(3u, c.args.size());
        const std::filesystem::path arg0(c.args[0]);
        EXPECT_TRUE(arg0.is_absolute()) << c.args[0];
        // Following a relative link may leave steps such as "links/../Demo.app" in the path, so it
        // is normalised before the comparison. That works on the text alone and touches no file.
        EXPECT_EQ(b.exePath(), arg0.lexically_normal().string());
        // Compared with the first argument as received, not with the normalised form: both must
        // carry the same spelling.
        EXPECT_EQ("-Dtavik.app-path=" + c.args[0], c.args[1]);
        EXPECT_EQ("Main", c.args[2]);
        EXPECT_EQ(b.inTmp("elsewhere"), c.cwd);
    }
}

TEST_F(LaunchFlow, LinkTargetWithoutParentStepsGivesTheExactPath) {
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    const std::string link = b.inTmp("start");
    // This target has no ".." in it, so joining it to the link's directory already gives the plain
    // path, and the arguments can be compared without normalising.
    ASSERT_EQ(0, ::symlink("Demo.app/Contents/MacOS/Demo", link.c_str()));
    testsupport::makeDirs(b.inTmp("elsewhere"));
    RunOptions opt;
    opt.program = link;
    opt.workDir = b.inTmp("elsewhere");
    const RuntimeCall c = expectOneCleanCall(b.run(opt));
    EXPECT_EQ((std::vector<std::string>{b.exePath(), appPathArg(), "Main"}), c.args);
}

// A bundle whose path is longer than a 1024-byte buffer, started directly and through a link
// whose target is that long: the whole path is used, not a cut-off part of it.
TEST_F(LaunchFlow, LongBundlePathDirectlyAndThroughALink) {
    // Four names of 250 letters, one of 100 and four slashes make 1104 characters, which passes
    // 1024 before the temporary directory and the bundle are added. The length is spread over
    // several directories because common file systems limit a single name to 255 bytes.
    const std::string longDirs = std::string(250, 'a') + "/" + std::string(250, 'b') + "/" +
                                 std::string(250, 'c') + "/" + std::string(250, 'd') + "/" +
                                 std::string(100, 'e');
    Bundle lb("Demo", longDirs);
    // Guards the premise of the test: with a shorter path it would pass without trying a long one.
    ASSERT_LT(1024u, lb.exePath().size());
    lb.installRuntime(Runtime::Library);
    lb.writeCfg("[Application]\napp.mainclass=Main\n");
    const std::string link = lb.inTmp("start");
    ASSERT_EQ(0, ::symlink(lb.exePath().c_str(), link.c_str()));
    const std::vector<std::string> expected{lb.exePath(), "-Dtavik.app-path=" + lb.exePath(),
                                            "Main"};
    for (const std::string& program : {lb.exePath(), link}) {
        SCOPED_TRACE(program == link ? "through the link" : "directly");
        RunOptions opt;
        opt.program = program;
        const RuntimeCall c = expectOneCleanCall(lb.run(opt));
        EXPECT_EQ(expected, c.args);
    }
}

// The configuration file is named after the executable, whatever the name holds.
TEST_F(LaunchFlow, ExecutableNameGivesTheConfigurationName) {
    // A space, a dot, the process serial number prefix and the configuration's own extension. The
    // third shows that the filter for "-psn_" arguments leaves the program's own name alone.
    const char* const names[] = {"My App", "demo.bin", "-psn_like", "x.cfg"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Bundle nb(name);
        nb.installRuntime(Runtime::Library);
        // A decoy. No name in the list is "Demo", so this file is not overwritten below, and a
        // launcher that looked for a fixed name would start "Wrong".
        testsupport::writeFile(nb.appDir() + "/Demo.cfg", "[Application]\napp.mainclass=Wrong\n");
        nb.writeCfg("[Application]\napp.mainclass=Main\n");
        const RuntimeCall c = expectOneCleanCall(nb.run());
        EXPECT_EQ(
            (std::vector<std::string>{nb.exePath(), "-Dtavik.app-path=" + nb.exePath(), "Main"}),
            c.args);
    }
}

// The test runtime enters `main` once more, with other arguments. The kept object is
// launched again with the first arguments, and no configuration is read again.
TEST_F(LaunchFlow, RelaunchReusesTheKeptObject) {
    b.writeCfg("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=cfg-arg\n");
    RunOptions opt;
    opt.relaunch = true;
    opt.args = {"first-argument"};
    const LaunchResult r = b.run(opt);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.err);
    ASSERT_EQ(2u, r.calls.size());
    const std::vector<std::string> expected{b.exePath(), appPathArg(), "Main", "first-argument"};
    EXPECT_EQ(expected, r.calls[0].args);
    // The second call repeats "first-argument": neither the arguments of the second entry nor the
    // configured "cfg-arg" replace it.
    EXPECT_EQ(expected, r.calls[1].args);
    // The first call is still running while `main` is entered again, so it is the one that records
    // the result, 0. The second call makes no further entry and has none.
    EXPECT_EQ(std::optional<int>(0), r.calls[0].relaunchResult);
    EXPECT_EQ(std::nullopt, r.calls[1].relaunchResult);
    // Searches the raw record and not the parsed calls, so the word is noticed wherever it was
    // written.
    EXPECT_EQ(std::string::npos, testsupport::readFile(b.recordPath()).find("relaunch"));
    for (const RuntimeCall& c : r.calls) {
        EXPECT_TRUE(c.zerosOk);
        EXPECT_EQ(expectedStringSlots, c.strings);
        EXPECT_EQ((EnvRecord{{"DYLD_LIBRARY_PATH", b.appDir()}}), c.env);
    }
}

TEST_F(LaunchFlow, RelaunchTraceShowsOneConfigurationReadAndTwoRuns) {
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    RunOptions opt;
    opt.relaunch = true;
    opt.trace = true;
    const LaunchResult r = b.run(opt);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode) << r.err;
    ASSERT_EQ(2u, r.calls.size());

    const std::vector<std::string> args{b.exePath(), appPathArg(), "Main"};
    const std::vector<std::pair<std::string, std::string>> env{{"DYLD_LIBRARY_PATH", b.appDir()}};
    const std::vector<std::string> run = e2e::launchTrace(b.libPath(), args, env);
    // The second launch runs inside the first, so both exit lines come at the end, after the
    // second run. The start-up lines stand once, before everything else; a second reading of the
    // configuration would add lines and break the comparison.
    const std::vector<std::string> expected = e2e::concat({
        e2e::startUpTrace(b),
        run,
        {e2e::enteringLaunch},
        run,
        {e2e::exitingLaunch, e2e::exitingLaunch},
    });
    // Addresses can differ from one process to the next, so they are masked before the lines are
    // compared.
    EXPECT_EQ(expected, e2e::maskAddresses(r.errLines()));
}

} // namespace
