// FileUtils: the path-text functions, the file-kind queries and special files, paths that
// cannot be examined, and absolute paths against the working directory.
#include "share/native/common/FileUtils.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ChildProcess.h"
#include "test/support/Messages.h"
#include "test/support/PrivilegeDrop.h"
#include "share/native/common/ErrorHandling.h"
#include "test/support/TempDir.h"

namespace {

using testsupport::runInChild;
using testsupport::TempDir;

// A row for functions taking one path. The expected result comes first, and since both fields are
// strings, a row written the other way round still compiles and merely tests the wrong thing.
struct Unary {
    std::string expected;
    std::string path;
};

// A row for two-argument functions: the expected result, then the arguments in call order.
struct Binary {
    std::string expected;
    std::string first;
    std::string second;
};

// Asks the system directly, independently of FileUtils, and reports a getcwd failure as an empty
// string, so a caller must check for that before building expectations on it.
std::string workingDirectory() {
    std::vector<char> buffer(4096);
    return ::getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

TEST(FileUtilsText, IsDirSeparator) {
    EXPECT_TRUE(FileUtils::isDirSeparator('/'));
    EXPECT_TRUE(FileUtils::isDirSeparator('\\'));
    // A failing character is printed as a number, because a space or a NUL would be unreadable in
    // the message.
    for (const char c : {':', '.', 'a', ' ', '\0'}) {
        EXPECT_FALSE(FileUtils::isDirSeparator(c)) << int(c);
    }
}

TEST(FileUtilsText, Basename) {
    // The name is what follows the last separator of either kind, so "/a/b\\c" gives "c" and a
    // path ending in a separator gives "". A "." gets no special treatment here, unlike in
    // dirname.
    const std::vector<Unary> cases = {
        {"b", "a/b"}, {"b", "a\\b"}, {"a", "a"},       {"", "a/"},
        {"", "/"},    {"", ""},      {"c", "/a/b\\c"}, {".", "a/."},
    };
    for (const Unary& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::basename(c.path)) << c.path;
    }
}

TEST(FileUtilsText, Dirname) {
    // A final "." is dropped before the parent is taken: "a/b/." becomes "a/b" and gives "a". ".."
    // is an ordinary name, so "a/.." gives "a", and a trailing separator ends an empty name, so
    // "a/b/" gives "a/b". Separators before the last name go too, which is why "/a" gives "" and
    // not "/".
    const std::vector<Unary> cases = {
        {"/a", "/a/b"}, {"a", "a//b"},      {"a/b", "a/b/"}, {"a", "a/b/."},
        {"", "/a"},     {"", "/"},          {"", "a"},       {"", "a/."},
        {"a", "a/.."},  {"", ""},           {"a", "a\\b"},   {"a", "a\\b\\."},
        {"", "//a"},    {"/a/b", "/a/b/c"}, {"", "."},       {"", "/."},
    };
    for (const Unary& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::dirname(c.path)) << c.path;
    }
}

TEST(FileUtilsText, Suffix) {
    // The suffix runs from the last dot of the last component and includes that dot; a dot in a
    // directory name does not count, so "a.b/c" has none. A component that begins with ".." has no
    // suffix either: "..b" gives "", while "a..b" gives ".b".
    const std::vector<Unary> cases = {
        {".c", "a.b.c"},
        {".hidden", ".hidden"},
        {".hidden", "dir/.hidden"},
        {".", "."},
        {".", "a."},
        {".b", "a..b"},
        {"", "a.b/c"},
        {"", ".."},
        {"", "a/.."},
        {"", "..b"},
        {"", "a"},
        {"", ""},
        {"", "a.b\\c"},
        {"", "a\\.."},
        {".cfg", "/x/Contents/app/n.cfg"},
    };
    for (const Unary& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::suffix(c.path)) << c.path;
    }
}

TEST(FileUtilsText, ReplaceSuffix) {
    // Where suffix finds nothing, the new suffix is simply appended: ".." plus ".x" gives "...x".
    // An empty replacement removes the old suffix, turning "a.cfg" into "a".
    const std::vector<Binary> cases = {
        {"a.x", "a.cfg", ".x"},   {"a.cfg", "a", ".cfg"}, {"a.b/c.d", "a.b/c", ".d"},
        {"a.b.x", "a.b.c", ".x"}, {"...x", "..", ".x"},   {"a", "a.cfg", ""},
    };
    for (const Binary& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::replaceSuffix(c.first, c.second))
            << c.first << " " << c.second;
    }
}

TEST(FileUtilsText, RemoveTrailingSlash) {
    // The whole run of trailing separators goes, of both kinds and mixed. The root is no
    // exception: "//" becomes "", so a caller has to handle that case itself.
    const std::vector<Unary> cases = {
        {"a", "a//"}, {"a", "a\\/"}, {"", "//"}, {"/a", "/a"}, {"", ""}, {"a/b", "a/b"},
    };
    for (const Unary& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::removeTrailingSlash(c.path)) << c.path;
    }
}

TEST(FileUtilsText, CombinePath) {
    // The first part loses all its trailing separators, the second at most one leading separator,
    // and one "/" joins them: "a//" and "/b" give "a/b", but "a" and "//b" give "a//b". If either
    // part is empty, the other comes back untouched, so "a//" with "" stays "a//".
    const std::vector<Binary> cases = {
        {"a/b", "a", "b"}, {"a/b", "a//", "/b"}, {"a//b", "a", "//b"}, {"/x", "/", "x"},
        {"b", "", "b"},    {"a", "a", ""},       {"a/b", "a\\", "b"},  {"a/b", "a", "\\b"},
        {"", "", ""},      {"/", "", "/"},       {"a//", "a//", ""},   {"/b", "//", "b"},
    };
    for (const Binary& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::combinePath(c.first, c.second))
            << c.first << " + " << c.second;
    }
}

TEST(FileUtilsText, NormalizePath) {
    // Each backslash turns into one slash and runs are not collapsed: two backslashes give "//".
    const std::vector<Unary> cases = {
        {"a/b/c", "a\\b\\c"},
        {"/a/b", "/a/b"},
        {"", ""},
        {"//", "\\\\"},
    };
    for (const Unary& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::normalizePath(c.path)) << c.path;
    }
}

TEST(FileUtilsText, StripExeSuffixKeepsThePath) {
    // On this platform ".exe" is an ordinary part of the name, so even "launcher.exe" must come
    // back whole.
    for (const std::string p : {"launcher", "launcher.exe", "a/b.c", ""}) {
        EXPECT_EQ(p, FileUtils::stripExeSuffix(p));
    }
}

TEST(FileUtilsText, PathSeparatorIsColon) {
    EXPECT_EQ(':', FileUtils::pathSeparator);
}

TEST(FileUtilsMkpath, Chains) {
    FileUtils::mkpath empty;
    EXPECT_EQ("", std::string(empty));

    // The builder is a temporary that converts to std::string at the end of the chain; p holds its
    // own string and outlives it.
    const std::string p = FileUtils::mkpath() << "/x"
                                              << "Contents/app"
                                              << "n.cfg";
    EXPECT_EQ("/x/Contents/app/n.cfg", p);

    // Converting to a string does not finish the builder, so it can be read and then extended. The
    // first piece is kept as given, "a/"; adding "/b" joins with a single separator, "" adds
    // nothing, and "c" completes "a/b/c".
    FileUtils::mkpath builder;
    builder << "a/";
    EXPECT_EQ("a/", std::string(builder));
    builder << "/b"
            << ""
            << "c";
    EXPECT_EQ("a/b/c", std::string(builder));
}

TEST(FileUtilsFiles, IsFileExists) {
    TempDir dir;
    testsupport::writeFile(dir / "file", "x");
    // symlink does not require its target to exist, which is what makes a dangling link possible.
    // Existence is judged by the target, so this link counts as absent.
    ASSERT_EQ(0, ::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "file").c_str(), (dir / "link").c_str()));

    EXPECT_TRUE(FileUtils::isFileExists(dir.path()));
    EXPECT_TRUE(FileUtils::isFileExists(dir / "file"));
    EXPECT_TRUE(FileUtils::isFileExists(dir / "link"));
    EXPECT_FALSE(FileUtils::isFileExists(dir / "dangling"));
    EXPECT_FALSE(FileUtils::isFileExists(dir / "missing"));
    // An empty path names nothing: stat reports ENOENT for it, which counts as absent and not as
    // an error.
    EXPECT_FALSE(FileUtils::isFileExists(""));
}

// The kind queries follow links: a row per path, what each query answers.
TEST(FileUtilsFiles, KindQueries) {
    TempDir dir;
    testsupport::writeFile(dir / "file", "x");
    testsupport::writeFile(dir / "program", "x");
    ASSERT_EQ(0, ::chmod((dir / "program").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir((dir / "sub").c_str(), 0755));
    // mkdir's mode is cut by the umask, so chmod sets the bits exactly. With its execute bits
    // certain, the directory shows that isExecutableFile asks for a regular file as well as for
    // permission.
    ASSERT_EQ(0, ::chmod((dir / "sub").c_str(), 0755));
    ASSERT_EQ(0, ::symlink((dir / "program").c_str(), (dir / "linkToProgram").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "sub").c_str(), (dir / "linkToDir").c_str()));
    // Has an execute bit for its owner but is neither a directory nor a regular file, so all three
    // queries must say no.
    ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0700));
    struct Row {
        const char* name;
        bool directory, regular, executable;
    };
    const Row rows[] = {
        {"file", false, true, false},      {"program", false, true, true},
        {"sub", true, false, false},       {"linkToProgram", false, true, true},
        {"linkToDir", true, false, false}, {"fifo", false, false, false},
        {"missing", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir / row.name;
        EXPECT_EQ(row.directory, FileUtils::isDirectory(path));
        EXPECT_EQ(row.regular, FileUtils::isRegularFile(path));
        EXPECT_EQ(row.executable, FileUtils::isExecutableFile(path));
    }
}

// Named pipes and devices are refused with the site's position, by the kind the path leads
// to (a link is followed); what can be opened as before, or not examined at all, passes.
TEST(FileUtilsFiles, CheckNotSpecialFile) {
    // TVK_POS is handed only the method name and the number; the "CfgFile" in the expected
    // messages comes from the last component of this path.
    const char thisSourceFile[] = "share/native/applauncher/CfgFile";
    TempDir dir;
    testsupport::writeFile(dir / "file", "x");
    // Nothing ever writes to this pipe, so opening it for reading in the ordinary way would block
    // and hang the test. The check has to work without such an open.
    ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));
    // A link to an existing device stands in for a device node, which takes privileges to create.
    ASSERT_EQ(0, ::symlink("/dev/null", (dir / "null").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "fifo").c_str(), (dir / "to-fifo").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()));

    const struct {
        std::string expected; // the exception's what(), or "" when the path passes
        std::string path;
    } cases[] = {
        {"", dir / "file"},
        {"", dir.path()},
        {"", dir / "missing"},
        {"", dir / "dangling"},
        {"", ""},
        {"CfgFile(7) at load(): \"" + (dir / "fifo") + "\" is a named pipe, not a regular file",
         dir / "fifo"},
        {"CfgFile(7) at load(): \"" + (dir / "to-fifo") + "\" is a named pipe, not a regular file",
         dir / "to-fifo"},
        {"CfgFile(7) at load(): \"" + (dir / "null") +
             "\" is a character device, not a regular file",
         dir / "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Stays empty when nothing is thrown, which is what the rows for accepted paths expect.
        std::string what;
        try {
            FileUtils::checkNotSpecialFile(c.path, TVK_POS("load", 7));
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        EXPECT_EQ(c.expected, what);
    }
}

// Nothing there means ENOENT or ENOTDIR, nothing else: a path that cannot be examined is an
// error naming the call, the path and the system's text, at the query's own position, in each
// query alike.
TEST(FileUtilsFiles, PathThatCannotBeExaminedIsAnErrorNeverAbsent) {
    const char thisSourceFile[] = "share/native/applauncher/CfgFile";
    TempDir dir;
    // Open to every user but for the one directory that only its owner may search.
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    testsupport::writeFile(dir / "file", "x");
    // Written before the directory is closed to others; the file below it is the one that an
    // unprivileged user cannot examine.
    testsupport::writeFile(dir / "closed/file", "x");
    ASSERT_EQ(0, ::chmod((dir / "closed").c_str(), 0700));
    // The relative target is the link itself, so following it never ends and the system answers
    // ELOOP.
    ASSERT_EQ(0, ::symlink("loop", (dir / "loop").c_str()));
    // A single component of 300 bytes exceeds the 255 that common file systems allow, so stat
    // fails with ENAMETOOLONG.
    const std::string tooLong = dir / std::string(300, 'n');

    const struct {
        std::string path;
        int error; // 0: the path names nothing
        // Set for the row that depends on permissions: root may search any directory, so the child
        // must first become an unprivileged user to get EACCES.
        bool asNobody;
    } cases[] = {
        {dir / "missing", 0, false},
        {dir / "file/below", 0, false},
        {dir / "missing/below", 0, false},
        {dir / "loop", ELOOP, false},
        {dir / "loop/below", ELOOP, false},
        {tooLong, ENAMETOOLONG, false},
        {dir / "closed/file", EACCES, true},
    };
    const bool canDrop = !testsupport::rootCannotDropPrivileges();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Skips just this row when privileges cannot be dropped; the others need no particular
        // user.
        if (c.asNobody && !canDrop) {
            continue;
        }
        const std::string text = c.error ? std::strerror(c.error) : "";
        // Puts a query's own position before the text shared by all queries, so the expected lines
        // differ only in that prefix.
        const auto failure = [&](const char* position) {
            return c.error ? position + testsupport::cannotExamine("stat", c.path, text)
                           : std::string();
        };
        // Each query's what() (or "false"/"passed"), one per line, printed by a child that may
        // give up its privileges so that permissions count.
        const testsupport::ChildResult r = runInChild([&] {
            // Dropping privileges happens in the child because it would otherwise carry over to
            // the tests that follow. A failed drop ends with exit code 3, which the assertion on
            // exitCode reports.
            if (c.asNobody && !testsupport::dropToNobody()) {
                return 3;
            }
            // Catches around each query separately, so one that throws still leaves the next ones
            // to run and the output always has one line per query.
            const auto run = [](const std::function<bool()>& query) {
                try {
                    std::cerr << (query() ? "true" : "false") << "\n";
                } catch (const std::runtime_error& e) {
                    std::cerr << e.what() << "\n";
                }
            };
            run([&] { return FileUtils::isFileExists(c.path); });
            run([&] { return FileUtils::isDirectory(c.path); });
            // The check yields no answer of its own, so the comma expression supplies false and a
            // pass prints "false". When stat fails, the error carries the position inside
            // checkNotSpecialFile, not the "load" and 7 passed in here.
            run([&] { return FileUtils::checkNotSpecialFile(c.path, TVK_POS("load", 7)), false; });
            run([&] { return FileUtils::isRegularFile(c.path); });
            run([&] { return FileUtils::isExecutableFile(c.path); });
            return 0;
        });
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(0, r.exitCode);
        // Listed in the order of the run calls above, since lines are compared one to one. The
        // positions are literal text: if a number or method name in them changes in the
        // implementation, it must change here too.
        const std::vector<std::string> expected =
            c.error ? std::vector<std::string>{failure("UnixFileUtils(66) at isFileExists(): "),
                                               failure("UnixFileUtils(72) at isDirectory(): "),
                                               failure(
                                                   "UnixFileUtils(80) at checkNotSpecialFile(): "),
                                               failure("UnixFileUtils(84) at isRegularFile(): "),
                                               failure(
                                                   "UnixFileUtils(89) at isExecutableFile(): ")}
                    : std::vector<std::string>{"false", "false", "false", "false", "false"};
        EXPECT_EQ(expected, r.errLines());
    }
}

TEST(FileUtilsAbsolute, AgainstTheWorkingDirectory) {
    const std::string cwd = workingDirectory();
    ASSERT_FALSE(cwd.empty());
    // Joined with one separator, also in the root directory.
    const std::string prefix = cwd == "/" ? "" : cwd;
    // The path is appended as it stands: "./a" and "../b/" keep their dots and trailing separator.
    // A leading backslash already makes a path absolute, and "" gives the working directory with
    // no separator added.
    const std::vector<Unary> cases = {
        {"/abs", "/abs"},         {"\\abs", "\\abs"},       {cwd, ""},
        {prefix + "/rel", "rel"}, {prefix + "/./a", "./a"}, {prefix + "/../b/", "../b/"},
    };
    for (const Unary& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::toAbsolutePath(c.path)) << c.path;
    }
}

// The working directory is read on every call: after chdir the result follows it.
TEST(FileUtilsAbsolute, FollowsChdir) {
    TempDir dir;
    const auto result = runInChild([&] {
        // The working directory belongs to the whole process, so it is changed in a child and the
        // other tests keep theirs. Exit code 2 marks a failed setup.
        if (::chdir(dir.path().c_str()) != 0) {
            return 2;
        }
        std::cerr << FileUtils::toAbsolutePath("") << "\n"
                  << FileUtils::toAbsolutePath("rel") << "\n"
                  << FileUtils::toAbsolutePath("./a") << "\n";
        return 0;
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(0, result.exitCode);
    // getcwd returns a path with links resolved, so this comparison relies on dir.path()
    // containing none.
    EXPECT_EQ((std::vector<std::string>{dir.path(), dir.path() + "/rel", dir.path() + "/./a"}),
              result.errLines());
}

// Prints what() and rawMessage() of the error that toAbsolutePath(path) throws.
int printAbsolutePathError(const std::string& path) {
    try {
        std::cerr << FileUtils::toAbsolutePath(path) << "\n";
        return 3;
    } catch (const TvkError<std::runtime_error>& e) {
        // rawMessage() is the text without the position that what() puts in front.
        std::cerr << e.what() << "\n" << e.rawMessage() << "\n";
        return 0;
    }
}

TEST(FileUtilsAbsolute, WorkingDirectoryTooLong) {
    TempDir dir;
    const auto result = runInChild([&] {
        if (::chdir(dir.path().c_str()) != 0) {
            return 2;
        }
        // Ten components of 120 bytes: more than the 1024 bytes the buffer holds.
        const std::string component(120, 'd');
        for (int i = 0; i < 10; ++i) {
            // Goes down one relative step at a time, so no call is given more than 120 bytes,
            // although the full path grows by 121 with each level, 1210 in all.
            if (::mkdir(component.c_str(), 0700) != 0 || ::chdir(component.c_str()) != 0) {
                return 2;
            }
        }
        std::cerr << printAbsolutePathError("") << "\n";
        std::cerr << printAbsolutePathError("rel") << "\n";
        return 0;
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(0, result.exitCode);
    // ERANGE is how getcwd reports a buffer too small for the path.
    const std::string raw = std::string("getcwd() failed. Error: ") + std::strerror(ERANGE);
    const std::string full = "UnixFileUtils(55) at toAbsolutePath(): " + raw;
    // Three lines per call: what(), rawMessage() and the returned 0. The empty path and "rel" fail
    // alike because both need the working directory.
    EXPECT_EQ((std::vector<std::string>{full, raw, "0", full, raw, "0"}), result.errLines());
}

TEST(FileUtilsAbsolute, WorkingDirectoryRemoved) {
    TempDir dir;
    const std::string gone = dir / "gone";
    const auto result = runInChild([&] {
        // The directory must be entered before it is removed; the process then stands in a
        // directory without a name, and getcwd fails with ENOENT. The path in gone is absolute, so
        // rmdir still finds it after the chdir.
        if (::mkdir(gone.c_str(), 0700) != 0 || ::chdir(gone.c_str()) != 0 ||
            ::rmdir(gone.c_str()) != 0) {
            return 2;
        }
        std::cerr << printAbsolutePathError("x") << "\n";
        // An absolute path needs no working directory.
        std::cerr << FileUtils::toAbsolutePath("/abs") << "\n";
        return 0;
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(0, result.exitCode);
    const std::string raw = std::string("getcwd() failed. Error: ") + std::strerror(ENOENT);
    // Three lines from the failing relative path, then the absolute one returned unchanged from
    // the same removed directory.
    EXPECT_EQ((std::vector<std::string>{"UnixFileUtils(55) at toAbsolutePath(): " + raw, raw, "0",
                                        "/abs"}),
              result.errLines());
}

} // namespace
