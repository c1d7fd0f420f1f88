// AppLauncher on small bundles: the configuration file's search and its trace, the library
// search path, the runtime directory and library chosen, the command arguments, and failures.
#include "share/native/applauncher/AppLauncher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "macosx/native/applauncher/MacLauncher.h"
#include "share/native/applauncher/QormLauncher.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/common/SysInfo.h"
#include "test/support/ArgVector.h"
#include "test/support/TempBundle.h"
#include "test/support/LogCapture.h"
#include "test/support/ScopedEnv.h"
#include "test/support/Messages.h"

namespace {

using testsupport::Bundle;
using testsupport::firstLibCandidate;
using testsupport::LogCapture;
using testsupport::Runtime;
using testsupport::ScopedEnv;
using testsupport::secondLibCandidate;

// The variable the fixture starts out unset, the tests then vary, and the launcher is expected to
// name when it has a library path to hand on.
const char libEnvName[] = "DYLD_LIBRARY_PATH";

// A bundle of an executable named "Launched" (no file needs to be there).
class LaunchedBundle : public Bundle {
public:
    LaunchedBundle() : Bundle("Launched", "", "") {}

    // Installs the test runtime at `rel` below the root.
    void installRuntimeAt(const std::string& rel) { installRuntime(Runtime::Library, path(rel)); }

    // Configured by the start-up recipe, with the process's command arguments.
    AppLauncher launcher() const {
        // The command arguments are read at the time of this call, so a test that changes them
        // must do so before asking for a launcher. The result is returned by value: each call
        // gives a fresh one, and search directories added to it do not reach the next.
        AppLauncher l;
        l.setCommandArgs(SysInfo::getCommandArgs(SysInfo::ExcludeProgramName));
        MacLauncher::configureAppLauncher(l, exePath());
        return l;
    }
};

// Holds the process-wide state that would otherwise leak into the results: the library path
// variable, the command arguments and the log. Tests change the variable through `libEnv` and the
// arguments through a further ScopedCommandArgs of their own.
class AppLauncherTest : public ::testing::Test {
protected:
    // Every test starts with the variable unset and only the program name as argument.
    const ScopedEnv libEnv{libEnvName, std::nullopt};
    const testsupport::ScopedCommandArgs programOnly{{"prog"}};
    LogCapture capture;
};

// The trace lines as the log capture renders them.
std::string checkTrace(const std::string& candidate) {
    // Expected lines are compared as whole strings, so the number after the source name is part of
    // the expectation. A change that makes the launcher trace with another number needs the
    // matching helper updated, here and in the two below.
    return "TRACE AppLauncher:170 getCfgFilePath: " + testsupport::cfgCandidateText(candidate);
}

// Expected from every createQormLauncher call whose trace is checked, including those that fail
// while the file is loaded.
std::string cfgPathTrace(const std::string& path) {
    return "TRACE AppLauncher:116 createQormLauncher: " + testsupport::cfgPathText(path);
}

// Expected just where the configuration has no app.runtime entry; a named runtime directory leaves
// this line out.
std::string defaultRuntimeTrace(const std::string& dir) {
    return "TRACE AppLauncher:76 findQormLib: " + testsupport::defaultRuntimeText(dir);
}

// With no search directories the path is returned whether or not the file exists, so both cases
// give the same answer. Absence shows up later, when the file is loaded.
TEST_F(AppLauncherTest, CfgFileWithoutSearchDirsIsTheAppDirCopyUntraced) {
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "file present" : "file absent");
        LaunchedBundle bundle;
        if (present) {
            bundle.writeCfg("");
        }
        // Cleared before `launcher()` is called, so the start-up recipe must log nothing either;
        // `empty()` covers lines from every source, not just AppLauncher.
        capture.clear();
        EXPECT_EQ(bundle.cfgPath(), bundle.launcher().getCfgFilePath());
        EXPECT_TRUE(capture.empty());
    }
}

// The search directory exists but lacks the file. One trace line is expected for the candidate
// tried there and none for the fallback, which is returned although no file was written at that
// path either.
TEST_F(AppLauncherTest, CfgSearchDirWithoutTheFileIsTracedThenAppDirUsed) {
    LaunchedBundle bundle;
    testsupport::makeDirs(bundle.path("user"));
    AppLauncher launcher = bundle.launcher();
    launcher.addCfgSearchDir(bundle.path("user"));

    EXPECT_EQ(bundle.cfgPath(), launcher.getCfgFilePath());
    const std::vector<std::string> expected = {checkTrace(bundle.path("user/" + bundle.cfgName()))};
    EXPECT_EQ(expected, capture.linesOf("AppLauncher"));
}

TEST_F(AppLauncherTest, FirstSearchDirHoldingTheFileWinsOverAppDir) {
    LaunchedBundle bundle;
    bundle.installRuntimeAt(std::string("Contents/runtime/") + firstLibCandidate);
    // The two copies name different main classes, so the command line built at the end tells which
    // file was loaded.
    bundle.writeCfg("[Application]\napp.mainclass=FromAppDir\n");
    const std::string userCfg = bundle.path("user/" + bundle.cfgName());
    testsupport::writeFile(userCfg, "[Application]\napp.mainclass=FromUserDir\n");
    testsupport::writeFile(bundle.path("later/" + bundle.cfgName()), "");
    AppLauncher launcher = bundle.launcher();
    // The order added is the order searched. The first directory does not exist and is passed over
    // without an error, and the third holds the file too but must not be reached.
    launcher.addCfgSearchDir(bundle.path("missing"))
        .addCfgSearchDir(bundle.path("user"))
        .addCfgSearchDir(bundle.path("later"));

    EXPECT_EQ(userCfg, launcher.getCfgFilePath());
    // Two lines, not three: the search stops at the hit, and the hit itself is traced. They are
    // checked before the launch below, which would add lines of its own.
    const std::vector<std::string> expected = {
        checkTrace(bundle.path("missing/" + bundle.cfgName())), checkTrace(userCfg)};
    EXPECT_EQ(expected, capture.linesOf("AppLauncher"));

    // The copy keeps the search directories, and the found file is the one loaded.
    const AppLauncher copy(launcher);
    const std::unique_ptr<Qorm> qorm(copy.createQormLauncher());
    // The main class comes last because neither the configuration nor the command line gives any
    // arguments after it.
    EXPECT_EQ("FromUserDir", qorm->getArgs().back());
}

// The value is split at colons and each entry compared as plain text. A trailing slash, a longer
// path that merely ends in the directory, a missing leading slash or a semicolon as separator all
// make it a different entry, while empty entries around an exact one do no harm.
TEST_F(AppLauncherTest, LibEnvVariableContainsAppDirOnlyAsAnExactEntry) {
    LaunchedBundle bundle;
    const std::string app = bundle.appDir();
    struct Row {
        bool expected;
        std::optional<std::string> value;
    };
    const Row rows[] = {
        {false, std::nullopt},     {false, std::string()},           {true, app},
        {true, "/usr/lib:" + app}, {true, app + ":/usr/lib"},        {true, ":" + app + ":"},
        {false, app + "/"},        {false, "/usr/lib:" + app + "/"}, {false, "/x" + app},
        {false, app.substr(1)},    {false, "/usr/lib::/opt/lib"},    {false, app + ";/usr/lib"},
    };
    // One launcher serves all rows while the variable changes underneath it, so the answer has to
    // come from the environment at the time of each call and not from a value kept at
    // construction.
    const AppLauncher launcher = bundle.launcher();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value ? "value [" + *row.value + "]" : std::string("unset"));
        libEnv.set(row.value);
        EXPECT_EQ(row.expected, launcher.libEnvVariableContainsAppDir());
    }
}

// Covers a whole configuration at once: $APPDIR, $ROOTDIR and $BINDIR expanded in three sections,
// repeated keys kept in file order, and the default runtime directory used since app.runtime is
// not given.
TEST_F(AppLauncherTest, CreatesQormFromTheExpandedConfiguration) {
    LaunchedBundle bundle;
    bundle.installRuntimeAt(std::string("Contents/runtime/") + firstLibCandidate);
    bundle.writeCfg("[Application]\n"
                    "app.classpath=$APPDIR/app.kab\n"
                    "app.classpath=$ROOTDIR/lib/util.kab\n"
                    "app.mainclass=com.example.Main\n"
                    "[YeltOptions]\n"
                    "yelt-options=-Dbin=$BINDIR\n"
                    "[ArgOptions]\n"
                    "arguments=first\n"
                    "arguments=$APPDIR/data\n");

    const std::unique_ptr<Qorm> qorm(bundle.launcher().createQormLauncher());

    EXPECT_EQ(bundle.runtimeDir() + "/" + firstLibCandidate, qorm->getLibraryPath());
    // The order matters to the runtime: options, including the added -Dtavik.app-path, stand
    // before the main class, and what follows the class is passed to the program. The two
    // app.classpath lines become one argument joined by a colon.
    const std::vector<std::string> expectedArgs = {
        bundle.exePath(),
        "-classpath",
        bundle.appDir() + "/app.kab:" + bundle.root() + "/lib/util.kab",
        "-Dbin=" + bundle.binDir(),
        "-Dtavik.app-path=" + bundle.exePath(),
        "com.example.Main",
        "first",
        bundle.appDir() + "/data",
    };
    EXPECT_EQ(expectedArgs, qorm->getArgs());
    const std::vector<std::string> expectedTrace = {cfgPathTrace(bundle.cfgPath()),
                                                    defaultRuntimeTrace(bundle.runtimeDir())};
    EXPECT_EQ(expectedTrace, capture.linesOf("AppLauncher"));
}

// An unset and an empty variable both give the directory alone, with no stray colon. "/usr/lib"
// gives "/usr/lib:" plus the directory, added at the end. A value that already has the exact entry
// needs no change and so yields no entry, but one with a trailing slash does not count as the same
// and is extended.
TEST_F(AppLauncherTest, LibraryPathEntryNeverGainsAnEmptyEntry) {
    LaunchedBundle bundle;
    bundle.installRuntimeAt(std::string("Contents/runtime/") + firstLibCandidate);
    bundle.writeCfg("");
    const std::string app = bundle.appDir();
    struct Row {
        std::vector<std::string> expectedValues; // empty: no entry at all
        std::optional<std::string> value;
    };
    const Row rows[] = {
        {{app}, std::nullopt},
        {{app}, std::string()},
        {{"/usr/lib:" + app}, std::string("/usr/lib")},
        {{}, app},
        {{}, "/usr/lib:" + app},
        {{app + "/:" + app}, app + "/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value ? "value [" + *row.value + "]" : std::string("unset"));
        libEnv.set(row.value);
        const std::unique_ptr<Qorm> qorm(bundle.launcher().createQormLauncher());

        // Names and values are parallel lists, so the expected names are as many copies of the
        // variable's name as there are values: one, or none when nothing is to be set.
        const std::vector<std::string> expectedNames(row.expectedValues.size(), libEnvName);
        EXPECT_EQ(expectedNames, qorm->getEnvVarNames());
        EXPECT_EQ(row.expectedValues, qorm->getEnvVarValues());
        // The launcher's own environment is left for the launch to change.
        const char* now = std::getenv(libEnvName);
        // Comparing optionals keeps an empty value apart from an unset variable, which a plain
        // string comparison would treat alike.
        EXPECT_EQ(row.value, now ? std::optional<std::string>(now) : std::nullopt);
    }
}

// Two choices are made in turn: the directory, from app.runtime or the default, and then the first
// candidate in it that exists.
TEST_F(AppLauncherTest, ChoosesRuntimeDirectoryAndLibraryCandidate) {
    const std::string first = firstLibCandidate;
    const std::string second = secondLibCandidate;
    struct Row {
        const char* label;
        std::string expectedLib; // below the root
        bool expectDefaultTrace;
        std::string applicationSection;
        std::vector<std::string> installed; // below the root
    };
    // The fourth row also installs a library in the default directory, to show that a named
    // directory replaces it. In the last row the later app.runtime wins: "two" is used with its
    // second candidate even though "one" holds the preferred one.
    const Row rows[] = {
        {"default runtime directory",
         "Contents/runtime/" + first,
         true,
         "",
         {"Contents/runtime/" + first}},
        {"second candidate only",
         "Contents/runtime/" + second,
         true,
         "app.mainclass=M\n",
         {"Contents/runtime/" + second}},
        {"first candidate preferred",
         "Contents/runtime/" + first,
         true,
         "",
         {"Contents/runtime/" + second, "Contents/runtime/" + first}},
        {"app.runtime with $ROOTDIR",
         "rt/" + first,
         false,
         "app.runtime=$ROOTDIR/rt\n",
         {"rt/" + first, "Contents/runtime/" + first}},
        {"app.runtime given twice",
         "two/" + second,
         false,
         "app.runtime=$ROOTDIR/one\napp.runtime=$ROOTDIR/two\n",
         {"one/" + first, "two/" + second}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        LaunchedBundle bundle;
        // The row for the preferred candidate installs it last, so the result cannot come from the
        // order of installation.
        for (const std::string& lib : row.installed) {
            bundle.installRuntimeAt(lib);
        }
        bundle.writeCfg("[Application]\n" + row.applicationSection);
        capture.clear();

        const std::unique_ptr<Qorm> qorm(bundle.launcher().createQormLauncher());

        EXPECT_EQ(bundle.path(row.expectedLib), qorm->getLibraryPath());
        std::vector<std::string> expectedTrace = {cfgPathTrace(bundle.cfgPath())};
        if (row.expectDefaultTrace) {
            expectedTrace.push_back(defaultRuntimeTrace(bundle.runtimeDir()));
        }
        EXPECT_EQ(expectedTrace, capture.linesOf("AppLauncher"));
    }
}

// Reaches the same error in two ways: a directory without a library, and a directory that has one
// while the launcher was given no candidate names to look for.
TEST_F(AppLauncherTest, MissingLibraryThrowsAndDestroysTheQormObject) {
    struct Row {
        const char* label;
        std::string runtimeDirBelowRoot;
        bool withCandidates;
    };
    const Row rows[] = {
        {"nothing in the named directory", "none", true},
        {"no candidates to test", "rt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        LaunchedBundle bundle;
        bundle.installRuntimeAt("rt/" + std::string(firstLibCandidate));
        bundle.writeCfg("[Application]\napp.runtime=$ROOTDIR/" + row.runtimeDirBelowRoot + "\n");
        AppLauncher launcher = bundle.launcher();
        if (!row.withCandidates) {
            // Built by hand without the start-up recipe, with just the paths needed to find and
            // expand the configuration. The library is present under "rt", so the missing
            // candidate names alone cause the failure.
            launcher = AppLauncher();
            launcher.setExecutablePath(bundle.exePath())
                .setRootDir(bundle.root())
                .setAppDir(bundle.appDir());
        }
        capture.clear();

        const std::string message =
            testsupport::noRuntimeLibrary(bundle.path(row.runtimeDirBelowRoot));
        try {
            const std::unique_ptr<Qorm> unexpected(launcher.createQormLauncher());
            ADD_FAILURE() << "no exception";
        } catch (const TvkError<std::runtime_error>& e) {
            // `rawMessage()` is the bare text, and `what()` puts the place of the throw before it.
            EXPECT_EQ(message, e.rawMessage());
            EXPECT_EQ("AppLauncher(87) at findQormLib(): " + message, std::string(e.what()));
        }

        // The object made before the failure is destroyed before the error leaves.
        const std::vector<std::string> qormTrace = capture.linesOf("QormLauncher");
        // An ASSERT, because the lines below index both elements and must not run when one is
        // missing.
        ASSERT_EQ(2u, qormTrace.size());
        std::smatch created;
        std::smatch destroyed;
        // The object's address differs from run to run, so it is captured rather than spelled out.
        // Equal addresses in the two lines show that the object destroyed is the one that was
        // created.
        ASSERT_TRUE(std::regex_match(
            qormTrace[0], created,
            std::regex(R"(TRACE QormLauncher:44 Qorm: Qorm\((0x[0-9a-f]+)\)::Qorm\(\))")))
            << qormTrace[0];
        ASSERT_TRUE(std::regex_match(
            qormTrace[1], destroyed,
            std::regex(R"(TRACE QormLauncher:49 ~Qorm: Qorm\((0x[0-9a-f]+)\)::~Qorm\(\))")))
            << qormTrace[1];
        EXPECT_EQ(created[1].str(), destroyed[1].str());
    }
}

// Any real command argument replaces the whole configured list. The -psn_ argument is dropped
// first, so on its own it leaves the configured arguments in force. "$APPDIR/b" from the command
// line stays as typed, while $APPDIR in the configuration is expanded.
TEST_F(AppLauncherTest, CommandArgumentsReplaceConfiguredOnesUnexpanded) {
    LaunchedBundle bundle;
    bundle.installRuntimeAt(std::string("Contents/runtime/") + firstLibCandidate);
    bundle.writeCfg("[Application]\napp.mainclass=Main\n"
                    "[ArgOptions]\narguments=one\narguments=$APPDIR\narguments=three\n");
    const std::string tail = "-Dtavik.app-path=" + bundle.exePath();
    struct Row {
        std::vector<std::string> expectedArgs; // after argument 0
        std::vector<std::string> argv;
    };
    const Row rows[] = {
        {{tail, "Main", "one", bundle.appDir(), "three"}, {"prog"}},
        {{tail, "Main", "one", bundle.appDir(), "three"}, {"prog", "-psn_0_4242"}},
        {{tail, "Main", "a", "$APPDIR/b"}, {"prog", "a", "-psn_0_4242", "$APPDIR/b"}},
    };
    for (const Row& row : rows) {
        // The sizes 1, 2 and 4 are distinct, which is enough to identify the row in a failure.
        SCOPED_TRACE(row.argv.size());
        // Must be in place before `launcher()` below, which reads the arguments, and must last
        // until the final comparison, which reads them again.
        const testsupport::ScopedCommandArgs args(row.argv);
        const std::unique_ptr<Qorm> qorm(bundle.launcher().createQormLauncher());

        const std::vector<std::string> actual(qorm->getArgs().begin() + 1, qorm->getArgs().end());
        EXPECT_EQ(row.expectedArgs, actual);

        // From a launcher that is kept (an lvalue): the same command line, and the launcher
        // keeps its arguments.
        const AppLauncher kept = bundle.launcher();
        const std::unique_ptr<Qorm> fromKept(kept.createQormLauncher());
        EXPECT_EQ(qorm->getArgs(), fromKept->getArgs());
        EXPECT_EQ(SysInfo::getCommandArgs(SysInfo::ExcludeProgramName), kept.getCommandArgs());
    }
}

// The counterpart of the missing library test: here the failure comes earlier, while the
// configuration is loaded, so there is no object to clean up. A runtime is installed so that
// nothing but the configuration can be at fault.
TEST_F(AppLauncherTest, ConfigurationErrorsPropagateBeforeAnyQormExists) {
    LaunchedBundle bundle;
    bundle.installRuntimeAt(std::string("Contents/runtime/") + firstLibCandidate);
    const std::string cfgPath = bundle.cfgPath();
    struct Row {
        std::string expectedWhat;
        std::optional<std::string> cfg;
    };
    const Row rows[] = {
        {"CfgFile(157) at load(): " + testsupport::cannotOpen(cfgPath, std::strerror(ENOENT)),
         std::nullopt},
        {"CfgFile(184) at load(): " + testsupport::missingBracket(cfgPath, 2),
         std::string("; comment\n[Application\napp.mainclass=Main\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expectedWhat);
        // Removes what an earlier row may have written; removing a file that does not exist is not
        // an error.
        std::filesystem::remove(cfgPath);
        if (row.cfg) {
            bundle.writeCfg(*row.cfg);
        }
        capture.clear();
        try {
            const std::unique_ptr<Qorm> unexpected(bundle.launcher().createQormLauncher());
            ADD_FAILURE() << "no exception";
        } catch (const TvkError<std::runtime_error>& e) {
            EXPECT_EQ(row.expectedWhat, std::string(e.what()));
        }
        // The path is traced before the file is opened, so the line appears for a failed load as
        // well. No QormLauncher lines means that no constructor ran, since construction is itself
        // traced.
        EXPECT_EQ(std::vector<std::string>{cfgPathTrace(cfgPath)}, capture.linesOf("AppLauncher"));
        EXPECT_TRUE(capture.linesOf("QormLauncher").empty());
    }
}

} // namespace
