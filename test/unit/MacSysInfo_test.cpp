// The macOS parts of SysInfo on the stand-ins: the executable-path contract, the process's own
// path when started through links, getRealPath's chains of links, and the command arguments.
#include "share/native/common/SysInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ArgVector.h"
#include "test/support/ChildProcess.h"
#include "test/support/Messages.h"
#include "test/support/PrivilegeDrop.h"
#include "share/native/common/ErrorHandling.h"
#include "test/support/TempDir.h"
#if defined(__linux__)
#include "compat/ExecutablePath.h"
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using Args = std::vector<std::string>;

std::vector<char> withNul(const std::string& s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

void makeLink(const std::string& target, const std::string& link) {
    fs::create_directories(fs::path(link).parent_path());
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str())) << link << " -> " << target;
}

// ---------------------------------------------------------------------------------------
// The executable-path stand-in keeps the contract of the macOS call.

#if defined(__linux__)

TEST(CompatExecutablePath, TooSmallBufferReportsNeededSizeThenFills) {
    uint32_t size = 0;
    ASSERT_EQ(-1, compatGetExecutablePath(nullptr, &size));
    ASSERT_GT(size, 1u);
    const uint32_t needed = size;

    std::vector<char> small(needed - 1, '#');
    size = needed - 1;
    EXPECT_EQ(-1, compatGetExecutablePath(small.data(), &size));
    EXPECT_EQ(needed, size);
    EXPECT_EQ(std::string(needed - 1, '#'), std::string(small.begin(), small.end()));

    std::vector<char> exact(needed, '#');
    size = needed;
    ASSERT_EQ(0, compatGetExecutablePath(exact.data(), &size));
    EXPECT_EQ('\0', exact.back());
    EXPECT_EQ(needed - 1, std::strlen(exact.data()));
    EXPECT_TRUE(fs::equivalent(exact.data(), "/proc/self/exe")) << exact.data();
}
#endif

// ---------------------------------------------------------------------------------------
// getProcessModulePath of real processes started through links, from various directories.

// tmp/Apps/My.app/Contents/MacOS/app  a copy of the program that prints its own path
// tmp/bin/app    -> ../Apps/My.app/Contents/MacOS/app
// tmp/abs/app    -> tmp/Apps/My.app/Contents/MacOS/app
// tmp/chain      -> bin/app            (a link to a link)
// tmp/usr/local/bin/app -> ../Cellar/app/1.0/bin/app -> tmp/abs/app -> the program
//                                      (three links as a package manager makes them)
// tmp/elsewhere/                       a working directory apart from every link
class ProcessModulePath : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::copyFile(TVK_PRINT_MODULE_PATH, exe);
        makeLink("../Apps/My.app/Contents/MacOS/app", tmp / "bin/app");
        makeLink(exe, tmp / "abs/app");
        makeLink("bin/app", tmp / "chain");
        makeLink("../Cellar/app/1.0/bin/app", tmp / "usr/local/bin/app");
        makeLink(tmp / "abs/app", tmp / "usr/local/Cellar/app/1.0/bin/app");
        testsupport::makeDirs(tmp / "elsewhere");
    }

    // The path that the program reports when started as `argv0` in `workDir`.
    std::string reportedPath(const std::string& argv0, const std::string& workDir) {
        const testsupport::ChildResult r = testsupport::runProcess({argv0}, {}, workDir);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ("", r.err);
        const std::vector<std::string> lines = r.outLines();
        EXPECT_EQ(1u, lines.size()) << r.out;
        return lines.empty() ? std::string() : lines[0];
    }

    TempDir tmp;
    const std::string exe = tmp / "Apps/My.app/Contents/MacOS/app";
};

struct StartCase {
    std::string expected; // below tmp
    std::string argv0;    // "@/" stands for tmp's path
    std::string workDir;  // below tmp
    bool namesProgram;    // the result is the program file itself, not a link
};

TEST_F(ProcessModulePath, StartedThroughNoLinkOrAChainOfLinks) {
    const StartCase cases[] = {
        {"Apps/My.app/Contents/MacOS/app", "@/Apps/My.app/Contents/MacOS/app", "elsewhere", true},
        {"elsewhere/../Apps/My.app/Contents/MacOS/app", "../Apps/My.app/Contents/MacOS/app",
         "elsewhere", true},
        {"Apps/My.app/Contents/MacOS/app", "@/abs/app", "elsewhere", true},
        // A relative target is taken from the link's own directory, whatever the working one.
        {"bin/../Apps/My.app/Contents/MacOS/app", "@/bin/app", "elsewhere", true},
        {"bin/../Apps/My.app/Contents/MacOS/app", "@/bin/app", "Apps", true},
        {"bin/../Apps/My.app/Contents/MacOS/app", "bin/app", "", true},
        {"bin/../Apps/My.app/Contents/MacOS/app", "app", "bin", true},
        {"elsewhere/../bin/../Apps/My.app/Contents/MacOS/app", "../bin/app", "elsewhere", true},
        // Every link of a chain is followed, each relative target from its own link's directory.
        {"bin/../Apps/My.app/Contents/MacOS/app", "@/chain", "elsewhere", true},
        {"bin/../Apps/My.app/Contents/MacOS/app", "chain", "", true},
        {"Apps/My.app/Contents/MacOS/app", "@/usr/local/bin/app", "elsewhere", true},
        {"Apps/My.app/Contents/MacOS/app", "../usr/local/bin/app", "elsewhere", true},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.argv0 + " in " + c.workDir);
        const std::string argv0 =
            c.argv0.compare(0, 2, "@/") == 0 ? tmp / c.argv0.substr(2) : c.argv0;
        const std::string reported = reportedPath(argv0, tmp / c.workDir);
        EXPECT_EQ(tmp / c.expected, reported);
        if (c.namesProgram) {
            EXPECT_TRUE(fs::equivalent(exe, reported));
            EXPECT_FALSE(fs::is_symlink(reported));
        } else {
            EXPECT_TRUE(fs::is_symlink(reported));
        }
    }
}

TEST_F(ProcessModulePath, LinkTargetLongerThan1024BytesComesBackWhole) {
    std::string deepRel = "d";
    for (char c = 'a'; c < 'f'; ++c) {
        deepRel += "/" + std::string(250, c);
    }
    deepRel += "/app";
    const std::string deep = tmp / deepRel;
    ASSERT_GT(deepRel.size(), 1024u);
    testsupport::copyFile(exe, deep);
    makeLink(deep, tmp / "long-abs");
    makeLink(deepRel, tmp / "long-rel");

    EXPECT_EQ(deep, reportedPath(tmp / "long-abs", tmp / "elsewhere"));
    EXPECT_EQ(deep, reportedPath(tmp / "long-rel", tmp / "elsewhere"));
}

TEST(ProcessModulePathInProcess, NamesTheRunningExecutable) {
    const std::string path = SysInfo::getProcessModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path[0]);
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe")) << path;
}

// ---------------------------------------------------------------------------------------
// getRealPath

TEST(GetRealPath, PathThatIsNoLinkComesBackUnchanged) {
    TempDir tmp;
    testsupport::writeFile(tmp / "file", "x");
    const std::string paths[] = {tmp / "file", tmp.path(), tmp.path() + "//file", "."};
    for (const std::string& p : paths) {
        EXPECT_EQ(p, SysInfo::getRealPath(withNul(p)));
    }
    // A vector that lacks its NUL is read up to its end.
    const std::string file = tmp / "file";
    EXPECT_EQ(file, SysInfo::getRealPath(std::vector<char>(file.begin(), file.end())));
}

struct TargetCase {
    std::size_t length;
    bool absolute;
};

TEST(GetRealPath, TargetOfAnyLengthIsReadWhole) {
    TempDir tmp;
    // Around the first buffer size, around its doubles, and near the system's limit.
    const TargetCase cases[] = {
        {1, false},    {1023, true}, {1023, false}, {1024, true},  {1024, false}, {1025, true},
        {1025, false}, {2047, true}, {2048, true},  {2049, false}, {4095, true},  {4095, false},
    };
    int n = 0;
    for (const TargetCase& c : cases) {
        const std::string target =
            c.absolute ? "/" + std::string(c.length - 1, 't') : std::string(c.length, 'r');
        const std::string link = tmp / ("link" + std::to_string(n++));
        makeLink(target, link);
        SCOPED_TRACE(std::to_string(c.length) + (c.absolute ? " absolute" : " relative"));
        const std::string expected = c.absolute ? target : tmp / target;
        // Near the system's limit the target names nothing that can be looked up: then the
        // failure names it, whole.
        struct stat st;
        if (::lstat(expected.c_str(), &st) != 0 && errno == ENAMETOOLONG) {
            const std::string raw =
                testsupport::cannotExamine("lstat", expected, std::strerror(ENAMETOOLONG));
            try {
                SysInfo::getRealPath(withNul(link));
                ADD_FAILURE() << "no exception";
            } catch (const TvkError<std::runtime_error>& e) {
                EXPECT_EQ(raw, e.rawMessage());
            }
        } else {
            EXPECT_EQ(expected, SysInfo::getRealPath(withNul(link)));
        }
    }
}

TEST(GetRealPath, RelativeTargetIsJoinedToTheLinksDirectory) {
    TempDir tmp;
    makeLink("../x/y", tmp / "a/b/link");
    makeLink("x", tmp / "c/link");
    // The working directory plays no part; a link named without a directory keeps the target
    // relative, to be made absolute by the caller.
    EXPECT_EQ(tmp / "a/b/../x/y", SysInfo::getRealPath(withNul(tmp / "a/b/link")));
    EXPECT_EQ(tmp / "c//x", SysInfo::getRealPath(withNul(tmp.path() + "/c//link")));

    const testsupport::ChildResult r = testsupport::runInChild([&] {
        if (::chdir((tmp / "a/b").c_str()) != 0) {
            return 2;
        }
        return SysInfo::getRealPath(withNul("link")) == "../x/y" ? 0 : 1;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
}

TEST(GetRealPath, RelativeTargetOfALinkDirectlyUnderTheRoot) {
    std::error_code ec;
    const fs::path target = fs::read_symlink("/bin", ec);
    if (ec || target.is_absolute()) {
        GTEST_SKIP() << "/bin is no link with a relative target here";
    }
    EXPECT_EQ("/" + target.string(), SysInfo::getRealPath(withNul("/bin")));
}

TEST(GetRealPath, ChainsOfLinksAreFollowedToTheirEnd) {
    TempDir tmp;
    testsupport::writeFile(tmp / "d/target", "x");
    // Two links, relative then absolute, and three, each relative to its own directory.
    makeLink(tmp / "d/target", tmp / "two/second");
    makeLink("../two/second", tmp / "two/first");
    makeLink("../d/target", tmp / "three/c/third");
    makeLink("c/third", tmp / "three/second");
    makeLink("../three/second", tmp / "x/first");
    // A chain whose end names nothing comes back as that end, as a single link's target does.
    makeLink("gone", tmp / "dangling/second");
    makeLink("second", tmp / "dangling/first");
    const std::pair<std::string, std::string> cases[] = {
        {tmp / "d/target", tmp / "two/first"},
        // Paths are not tidied: each relative target is joined to the path that led to it.
        {tmp / "x/../three/c/../d/target", tmp / "x/first"},
        {tmp / "dangling/gone", tmp / "dangling/first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(c.first, SysInfo::getRealPath(withNul(c.second)));
    }
}

TEST(GetRealPath, FortyLinksAreFollowedAndALoopIsAnError) {
    TempDir tmp;
    testsupport::writeFile(tmp / "target", "x");
    // link0 -> link1 -> ... -> link<n-1> -> target: n links in all.
    const auto makeChain = [&](const std::string& prefix, int n) {
        for (int i = 0; i < n; ++i) {
            const std::string next =
                i + 1 < n ? prefix + std::to_string(i + 1) : std::string("target");
            makeLink(next, tmp / (prefix + std::to_string(i)));
        }
        return tmp / (prefix + "0");
    };
    EXPECT_EQ(tmp / "target", SysInfo::getRealPath(withNul(makeChain("ok", 40))));

    makeLink("loop-b", tmp / "loop-a");
    makeLink("loop-a", tmp / "loop-b");
    const std::string tooLong = makeChain("long", 41);
    for (const std::string& start : {tmp / "loop-a", tooLong}) {
        SCOPED_TRACE(start);
        const std::string raw =
            "Too many levels of symbolic links from \"" + start + "\" (more than 40)";
        try {
            SysInfo::getRealPath(withNul(start));
            ADD_FAILURE() << "no exception";
        } catch (const TvkError<std::runtime_error>& e) {
            EXPECT_EQ(raw, e.rawMessage());
            EXPECT_EQ("MacSysInfo(48) at getRealPath(): " + raw, e.what());
        }
    }
}

struct LstatErrorCase {
    std::string expectedError;
    std::string path;
};

TEST(GetRealPath, LstatFailure) {
    TempDir tmp;
    testsupport::writeFile(tmp / "file", "x");
    const LstatErrorCase cases[] = {
        {std::strerror(ENOENT), tmp / "missing"},
        {std::strerror(ENOENT), ""},
        {std::strerror(ENOTDIR), tmp / "file/below"},
    };
    for (const LstatErrorCase& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string raw = testsupport::cannotExamine("lstat", c.path, c.expectedError);
        try {
            SysInfo::getRealPath(withNul(c.path));
            ADD_FAILURE() << "no exception";
        } catch (const TvkError<std::runtime_error>& e) {
            EXPECT_EQ(raw, e.rawMessage());
            EXPECT_EQ("MacSysInfo(41) at getRealPath(): " + raw, e.what());
        }
    }
}

// A link of the chain that is there but cannot be examined may lead on: the chain is not
// taken to end there.
TEST(GetRealPath, LinkThatCannotBeExaminedIsAnError) {
    TempDir tmp;
    makeLink("loop", tmp / "loop");
    makeLink(tmp / "loop/app", tmp / "through-loop");
    const std::string longName = tmp / std::string(300, 'n');
    makeLink(longName, tmp / "too-long");
    testsupport::writeFile(tmp / "closed/app", "x");
    makeLink(tmp / "closed/app", tmp / "into-closed");
    // Open to every user but for the one directory that only its owner may search.
    ASSERT_EQ(0, ::chmod(tmp.path().c_str(), 0755));
    ASSERT_EQ(0, ::chmod((tmp / "closed").c_str(), 0700));
    const struct {
        std::string link;
        std::string target;
        int error;
        bool asNobody;
    } cases[] = {
        {tmp / "through-loop", tmp / "loop/app", ELOOP, false},
        {tmp / "too-long", longName, ENAMETOOLONG, false},
        {tmp / "into-closed", tmp / "closed/app", EACCES, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        if (c.asNobody && testsupport::rootCannotDropPrivileges()) {
            continue;
        }
        const std::string expected =
            "MacSysInfo(59) at getRealPath(): " +
            testsupport::cannotExamine("lstat", c.target, std::strerror(c.error));
        // In a child, which may give up its privileges so that permissions count.
        const testsupport::ChildResult r = testsupport::runInChild([&] {
            if (c.asNobody && !testsupport::dropToNobody()) {
                return 3;
            }
            try {
                SysInfo::getRealPath(withNul(c.link));
            } catch (const TvkError<std::runtime_error>& e) {
                return std::string(e.what()) == expected ? 0 : 1;
            }
            return 2;
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode) << "1: another message, 2: no exception";
    }
}

// ---------------------------------------------------------------------------------------
// getCommandArgs

class CommandArgs : public ::testing::Test {
protected:
    // The arguments SysInfo holds until the next call or the end of the test.
    void setArgs(const Args& args) {
        commandArgs.reset();
        commandArgs.emplace(args);
    }

private:
    std::optional<testsupport::ScopedCommandArgs> commandArgs;
};

struct ArgsCase {
    Args expected;
    SysInfo::CommandArgProgramNameMode mode;
    Args argv;
};

TEST_F(CommandArgs, DropsProcessSerialNumbersWherePlaced) {
    const auto Include = SysInfo::IncludeProgramName;
    const auto Exclude = SysInfo::ExcludeProgramName;
    const ArgsCase cases[] = {
        {{"a", "b"}, Exclude, {"app", "-psn_0_12345", "a", "b"}},
        {{"app", "a", "b"}, Include, {"app", "-psn_0_12345", "a", "b"}},
        {{"a", "b"}, Exclude, {"app", "a", "-psn_1", "b", "-psn_2"}},
        {{"app", "a", "b"}, Include, {"app", "-psn_0", "a", "b", "-psn_2"}},
        {{"a"}, Include, {"-psn_0_1", "a"}},
        {{"a"}, Exclude, {"-psn_0_1", "a"}},
        {{"-PSN_1", "x-psn_", "-psn", "", " -psn_"},
         Exclude,
         {"app", "-PSN_1", "x-psn_", "-psn_", "-psn", "", " -psn_"}},
        {{}, Exclude, {"app"}},
        {{"app"}, Include, {"app"}},
        {{}, Include, {"-psn_"}},
        {{}, Exclude, {}},
        {{}, Include, {}},
    };
    for (const ArgsCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv) + " mode " + std::to_string(c.mode));
        setArgs(c.argv);
        EXPECT_EQ(c.expected, SysInfo::getCommandArgs(c.mode));
    }
}

TEST_F(CommandArgs, DefaultModeLeavesOutTheProgramName) {
    setArgs({"app", "a", "-psn_9"});
    EXPECT_EQ(Args{"a"}, SysInfo::getCommandArgs());
}

} // namespace
