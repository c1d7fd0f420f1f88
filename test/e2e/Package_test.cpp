// The package file and the per-user configuration it enables: the search under HOME, the
// "Check [" trace, and HOME unset or empty.
#include "test/e2e/EndToEnd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "test/support/CompatRecord.h"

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

    // A run that must fail with `line` alone, without calling the runtime.
    void expectRefusal(const LaunchResult& r, const std::string& line) const {
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(line + "\n", r.err);
        EXPECT_TRUE(r.calls.empty());
    }
    // A run that started the per-user configuration written by writeUserCfg().
    void expectUserCfgStarted(const LaunchResult& r) const {
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ("", r.err);
        ASSERT_EQ(1u, r.calls.size());
        EXPECT_EQ(
            (std::vector<std::string>{b.exePath(), "-Dtavik.app-path=" + b.exePath(), "UserMain"}),
            r.calls[0].args);
    }
    void writeUserCfg(const std::string& path) const {
        testsupport::writeFile(path, "[Application]\napp.mainclass=UserMain\n");
        ::chmod(path.c_str(), 0644);
    }

    Bundle b;
};

// Whether someone else could have written the per-user configuration or replaced a folder on
// its way from HOME: then the launch fails instead of running what that user chose, and the
// bundle's configuration is not started in its place either.
TEST_F(Package, PerUserConfigurationOthersCouldWriteIsRefused) {
    b.writePackage("com.demo\n");
    const std::string cfg = userCfgPath("com.demo");
    writeUserCfg(cfg);
    const std::string library = b.home() + "/Library";
    const std::string support = library + "/Application Support";
    const std::string packageDir = support + "/com.demo";
    for (const std::string& dir : {b.home(), library, support, packageDir}) {
        ::chmod(dir.c_str(), 0755);
    }
    const bool root = ::geteuid() == 0;
    const unsigned user = ::geteuid();
    constexpr uid_t unchanged = static_cast<uid_t>(-1);
    constexpr uid_t otherUid = 4242;
    struct Row {
        const char* name;
        std::string path; // what the row changes
        mode_t mode;      // its new mode; 0: unchanged
        uid_t owner;      // its new owner (only root may give it); `unchanged`
        bool asNobody;    // the launcher runs as uid 65534 (root only)
        std::string at;   // the place the refusal names; empty: the user's configuration starts
        std::string wrong;
    };
    const Row rows[] = {
        {"Application Support made by a tool run with umask 0", support, 0777, unchanged, false,
         support, testsupport::writableByOthers("0777")},
        {"the package folder writable by its group", packageDir, 0775, unchanged, false, packageDir,
         testsupport::writableByOthers("0775")},
        {"the file itself writable by others", cfg, 0646, unchanged, false, cfg,
         testsupport::writableByOthers("0646")},
        {"the file writable by its group", cfg, 0664, unchanged, false, cfg,
         testsupport::writableByOthers("0664")},
        {"HOME writable by all", b.home(), 0777, unchanged, false, b.home(),
         testsupport::writableByOthers("0777")},
        {"Library writable by its group", library, 0770, unchanged, false, library,
         testsupport::writableByOthers("0770")},
        {"a sticky folder: no one else may replace the user's entries", support, 01777, unchanged,
         false, "", ""},
        {"read-only for the user is still the user's", cfg, 0444, unchanged, false, "", ""},
        {"the file owned by another user", cfg, 0, otherUid, false, cfg,
         testsupport::ownedByAnother(otherUid, user)},
        {"a folder owned by another user", packageDir, 0, otherUid, false, packageDir,
         testsupport::ownedByAnother(otherUid, user)},
        {"root's files are trusted by an ordinary user", cfg, 0, unchanged, true, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if ((row.owner != unchanged || row.asNobody) && !root) {
            continue; // only root can give a file away or become another user
        }
        if (row.asNobody && testsupport::rootCannotDropPrivileges()) {
            continue;
        }
        struct stat before;
        ASSERT_EQ(0, ::stat(row.path.c_str(), &before));
        if (row.mode != 0) {
            ASSERT_EQ(0, ::chmod(row.path.c_str(), row.mode));
        }
        if (row.owner != unchanged) {
            ASSERT_EQ(0, ::chown(row.path.c_str(), row.owner, static_cast<gid_t>(-1)));
        }
        RunOptions opt;
        if (row.asNobody) {
            // The test runtime, run as nobody too, records where nobody may write.
            testsupport::makeDirs(b.inTmp("open"));
            ::chmod(b.inTmp("open").c_str(), 01777);
            opt.asNobody = true;
            opt.recordPath = b.inTmp("open/record.txt");
        }
        const LaunchResult r = b.run(opt);
        if (row.at.empty()) {
            expectUserCfgStarted(r);
        } else {
            expectRefusal(r, testsupport::userCfgRefused(cfg, row.at, row.wrong));
        }
        ASSERT_EQ(0, ::chown(row.path.c_str(), before.st_uid, static_cast<gid_t>(-1)));
        ASSERT_EQ(0, ::chmod(row.path.c_str(), before.st_mode & 07777));
    }

    // The trace: the candidate is checked, the refusal is the launch's failure, and neither the
    // user's nor the bundle's configuration is read.
    ASSERT_EQ(0, ::chmod(support.c_str(), 0777));
    const std::string line =
        testsupport::userCfgRefused(cfg, support, testsupport::writableByOthers("0777"));
    RunOptions traced;
    traced.trace = true;
    const LaunchResult t = b.run(traced);
    EXPECT_EQ(1, t.exitCode);
    EXPECT_EQ((std::vector<std::string>{
                  e2e::enteringLaunch, readLine(), nameLine("com.demo"), checkLine("com.demo"),
                  e2e::errorTrace(testsupport::userCfgRefusedAt + line), line, e2e::exitingLaunch}),
              t.errLines());

    // Started by launchd, the refusal reaches the system log and the alert like any failure,
    // the alert as a failure of the user's own settings file.
    const std::string notices = b.inTmp("notices.txt");
    RunOptions fromLaunchd;
    fromLaunchd.unobserved = true; // its starts of the bundle would record notices too
    fromLaunchd.env = {std::string(testsupport::compatRecordVariable) + "=" + notices,
                       std::string(testsupport::compatParentVariable) + "=1", "TAVIK_NO_ALERT"};
    expectRefusal(b.run(fromLaunchd), line);
    const std::vector<testsupport::CompatCall> calls = testsupport::readCompatRecord(notices);
    const auto named = [&](const char* name) {
        return std::find_if(calls.begin(), calls.end(),
                            [&](const testsupport::CompatCall& c) { return c.name == name; });
    };
    ASSERT_NE(calls.end(), named("syslog"));
    const std::string logged = named("syslog")->args.at(2);
    EXPECT_EQ(0u, logged.find(b.root() + ": ")) << logged;
    EXPECT_EQ(logged.size() - line.size(), logged.rfind(": " + line) + 2) << logged;
    ASSERT_NE(calls.end(), named("alert"));
    const std::string alert = named("alert")->args.at(3);
    EXPECT_EQ(0u, alert.find("Demo could not use your settings file \xE2\x80\x9C" + cfg +
                             "\xE2\x80\x9D"))
        << alert;
    EXPECT_NE(std::string::npos, alert.find(line)) << alert;
}

// The owner rule follows the path as the system does: through a link to the folder it leads
// to, and through a package name's ".." to wherever that leads (the launcher follows the name
// as written; only its packager can write the package file).
TEST_F(Package, PerUserConfigurationIsJudgedWhereThePathLeads) {
    const std::string support = b.home() + "/Library/Application Support";
    testsupport::makeDirs(support + "/com.demo");
    struct Row {
        const char* name;
        const char* package;
        std::string target; // the folder the configuration lies in, made with `mode`
        mode_t mode;
        bool link;         // the per-user file is a link to the one in `target`
        bool refused;      // refused for `target` being writable by all
        std::string shown; // how the refusal names `target`
    };
    const std::string elsewhere = support + "/../../../elsewhere";
    const Row rows[] = {
        {"a link into a folder anyone may write", "com.demo", b.inTmp("shared"), 0777, true, true,
         b.inTmp("shared")},
        {"a link into a folder of the user's", "com.demo", b.inTmp("mine"), 0755, true, false, ""},
        {"a package name that leaves, to a folder anyone may write", "../../../elsewhere",
         b.inTmp("elsewhere"), 0777, false, true, elsewhere},
        {"a package name that leaves, to a folder of the user's", "../../../elsewhere",
         b.inTmp("elsewhere"), 0755, false, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        b.writePackage(std::string(row.package) + "\n");
        const std::string cfg = support + "/" + row.package + "/Demo.cfg";
        testsupport::makeDirs(row.target);
        ASSERT_EQ(0, ::chmod(row.target.c_str(), row.mode));
        writeUserCfg(row.target + "/Demo.cfg");
        ::unlink(userCfgPath("com.demo").c_str());
        if (row.link) {
            ASSERT_EQ(0, ::symlink((row.target + "/Demo.cfg").c_str(), cfg.c_str()));
        }
        const LaunchResult r = b.run();
        if (row.refused) {
            expectRefusal(r, testsupport::userCfgRefused(cfg, row.shown,
                                                         testsupport::writableByOthers("0777")));
        } else {
            expectUserCfgStarted(r);
        }
    }
}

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
