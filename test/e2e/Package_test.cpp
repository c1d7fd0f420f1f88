// The package file and the per-user configuration it enables: the search under HOME, the
// "Check [" trace, and HOME unset or empty.
#include "test/e2e/EndToEnd.h"

#include <optional>

#include <gtest/gtest.h>

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        E2E_REQUIRE_LAUNCHER();
        b.installRuntime(Runtime::Library);
        b.writeCfg("[Application]\napp.mainclass=AppMain\n");
    }

    std::string userCfgPath(const std::string& packageName) const {
        return b.home() + "/Library/Application Support/" + packageName + "/Demo.cfg";
    }
    std::string readLine() const { return testsupport::packageReadTrace(b.packagePath()); }
    static std::string nameLine(const std::string& packageName) {
        return testsupport::packageNameTrace(packageName);
    }
    std::string checkLine(const std::string& packageName) const {
        return testsupport::cfgCandidateTrace(userCfgPath(packageName));
    }

    // The whole trace of a successful launch of the bundle's own configuration, with the
    // given lines between the entry line and the configuration path line.
    std::vector<std::string> successTrace(const std::vector<std::string>& startLines,
                                          const std::string& cfgPath,
                                          const std::string& mainClass = "AppMain") const {
        const std::vector<std::string> args{b.exePath(), "-Dtavik.app-path=" + b.exePath(),
                                            mainClass};
        return e2e::concat({
            {e2e::enteringLaunch},
            startLines,
            {e2e::cfgPathTrace(cfgPath), e2e::qormCreated,
             e2e::defaultRuntimeTrace(b.runtimeDir())},
            e2e::launchTrace(b.libPath(), args, {{"DYLD_LIBRARY_PATH", b.appDir()}}),
            {e2e::exitingLaunch},
        });
    }

    Bundle b;
};

TEST_F(Package, PerUserConfigurationIsFoundFirst) {
    b.writePackage("com.demo\n");
    testsupport::writeFile(userCfgPath("com.demo"), "[Application]\napp.mainclass=UserMain\n"
                                                    "[ArgOptions]\narguments=$APPDIR\n");
    const LaunchResult quiet = b.run();
    EXPECT_EQ(0, quiet.exitCode);
    EXPECT_EQ("", quiet.err);
    ASSERT_EQ(1u, quiet.calls.size());
    // The user's file is expanded with the bundle's own directories.
    EXPECT_EQ((std::vector<std::string>{b.exePath(), "-Dtavik.app-path=" + b.exePath(), "UserMain",
                                        b.appDir()}),
              quiet.calls[0].args);

    RunOptions opt;
    opt.trace = true;
    const LaunchResult traced = b.run(opt);
    EXPECT_EQ(0, traced.exitCode);
    const std::vector<std::string> lines = e2e::maskAddresses(traced.errLines());
    ASSERT_LE(5u, lines.size());
    EXPECT_EQ((std::vector<std::string>{e2e::enteringLaunch, readLine(), nameLine("com.demo"),
                                        checkLine("com.demo"),
                                        e2e::cfgPathTrace(userCfgPath("com.demo"))}),
              std::vector<std::string>(lines.begin(), lines.begin() + 5));
}

// Whether HOME is read and what comes of it, as the whole trace of a successful launch shows.
TEST_F(Package, HomeVariable) {
    const std::string homeError = testsupport::homeUnsetTrace();
    struct Row {
        const char* name;
        const char* package;                    // content of .package; nullptr: no package file
        std::optional<std::string> homeSetting; // nullopt: HOME points into the temp dir
        std::vector<std::string> startLines;
    };
    const Row rows[] = {
        {"no package file, HOME unset: HOME is not read", nullptr, "HOME", {}},
        {"empty package name, HOME unset: HOME is not read",
         "\n",
         "HOME",
         {readLine(), nameLine("")}},
        {"package, HOME set: the per-user directory is checked",
         "com.demo\n",
         std::nullopt,
         {readLine(), nameLine("com.demo"), checkLine("com.demo")}},
        {"package, HOME unset: reported, and the launch goes on",
         "com.demo\n",
         "HOME",
         {readLine(), nameLine("com.demo"), homeError}},
        {"package, HOME empty: no error and no per-user directory",
         "com.demo\n",
         "HOME=",
         {readLine(), nameLine("com.demo")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(b.packagePath().c_str());
        if (row.package) {
            b.writePackage(row.package);
        }
        RunOptions opt;
        if (row.homeSetting) {
            opt.env = {*row.homeSetting};
        }
        const LaunchResult quiet = b.run(opt);
        EXPECT_TRUE(quiet.exited);
        EXPECT_EQ(0, quiet.exitCode);
        EXPECT_EQ("", quiet.err);

        opt.trace = true;
        const LaunchResult traced = b.run(opt);
        EXPECT_EQ(0, traced.exitCode);
        EXPECT_EQ(successTrace(row.startLines, b.cfgPath()), e2e::maskAddresses(traced.errLines()));
    }
}

// The package name is the first line exactly as written; an empty name adds no search.
TEST_F(Package, PackageNameIsTheFirstLineUnchanged) {
    struct Row {
        const char* name;
        std::string content;
        std::optional<std::string> packageName; // nullopt: the read failed, nothing logged
    };
    const Row rows[] = {
        {"name and line feed", "com.demo\n", "com.demo"},
        {"no line feed", "app", "app"},
        {"only the first of two lines", "one\ntwo\n", "one"},
        {"blanks are kept", " spaced name \n", " spaced name "},
        {"a carriage return is kept", "crlf\r\n", "crlf\r"},
        {"bytes that are not UTF-8", "pkg\xff\xfe\n", "pkg\xff\xfe"},
        {"empty first line", "\nsecond\n", ""},
        {"empty file", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        b.writePackage(row.content);
        std::vector<std::string> startLines{readLine()};
        if (row.packageName) {
            startLines.push_back(nameLine(*row.packageName));
            if (!row.packageName->empty()) {
                startLines.push_back(checkLine(*row.packageName));
            }
        }
        RunOptions opt;
        opt.trace = true;
        const LaunchResult r = b.run(opt);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(successTrace(startLines, b.cfgPath()), e2e::maskAddresses(r.errLines()));
    }
}

// A directory named ".package" passes the existence test but yields no line.
TEST_F(Package, PackageDirectoryGivesNoName) {
    testsupport::makeDirs(b.packagePath());
    RunOptions opt;
    opt.trace = true;
    const LaunchResult r = b.run(opt);
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(successTrace({readLine()}, b.cfgPath()), e2e::maskAddresses(r.errLines()));
}

} // namespace
