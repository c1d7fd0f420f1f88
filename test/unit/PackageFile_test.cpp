// The package file: its first line as the package name and the trace of its reading, a missing
// file, and one that cannot be opened.
#include "share/native/applauncher/PackageFile.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ChildProcess.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/common/Log.h"
#include "test/support/LogCapture.h"
#include "test/support/PrivilegeDrop.h"
#include "test/support/TempDir.h"
#include "test/support/Messages.h"

namespace {

using testsupport::LogCapture;
using testsupport::StderrAppender;
using testsupport::TempDir;

std::string readTrace(const std::string& path) {
    return "TRACE PackageFile:45 loadFromAppDir: " + testsupport::packageReadText(path);
}

std::string nameTrace(const std::string& name) {
    return "TRACE PackageFile:55 loadFromAppDir: " + testsupport::packageNameText(name);
}

TEST(PackageFileTest, FirstLineIsThePackageNameUnchanged) {
    struct Row {
        const char* label;
        std::string content;
        std::string expectedName;
        // False just for the empty file: its name is "" as for "\nsecond", but there only the read
        // trace is expected.
        bool nameTraced;
    };
    const Row rows[] = {
        {"no line feed", "app", "app", true},
        {"empty first line", "\nsecond", "", true},
        {"two lines", "one\ntwo\n", "one", true},
        {"blanks kept", "  my app \t\nx", "  my app \t", true},
        {"carriage return kept", "name\r\nnext", "name\r", true},
        {"non-ASCII bytes", "caf\xc3\xa9\xff\n", "caf\xc3\xa9\xff", true},
        {"empty file", "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const TempDir dir;
        const std::string path = dir / ".package";
        testsupport::writeFile(path, row.content);

        // Starts after the file is written, so lines() shows what the load itself logs.
        const LogCapture capture;
        const PackageFile packageFile = PackageFile::loadFromAppDir(dir.path());

        EXPECT_EQ(row.expectedName, packageFile.packageName());
        std::vector<std::string> expectedTrace = {readTrace(path)};
        if (row.nameTraced) {
            expectedTrace.push_back(nameTrace(row.expectedName));
        }
        EXPECT_EQ(expectedTrace, capture.lines());
    }
}

TEST(PackageFileTest, MissingFileGivesEmptyNameWithoutTrace) {
    const TempDir dir;
    // A .package one level further down must not be picked up: the lookup does not descend into
    // subdirectories.
    testsupport::writeFile(dir / "other/.package", "elsewhere");

    const LogCapture capture;
    EXPECT_EQ("", PackageFile::loadFromAppDir(dir.path()).packageName());
    EXPECT_EQ("", PackageFile::loadFromAppDir(dir / "no-such-dir").packageName());
    EXPECT_TRUE(capture.lines().empty());
}

TEST(PackageFileTest, UnreadableFileThrowsOpenError) {
    SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES();
    const TempDir dir;
    const std::string path = dir / ".package";
    testsupport::writeFile(path, "secret\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0));
    // The unprivileged child must reach the file to find that it cannot open it.
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));

    const testsupport::ChildResult result = testsupport::runInChild([&dir] {
        // Root opens any file; only an ordinary user meets the permission check.
        if (geteuid() == 0 && !testsupport::dropToNobody()) {
            return 3;
        }
        StderrAppender appender;
        // Lines captured in the child's memory would be lost to the parent, so they go to stderr,
        // where they also keep their order relative to the messages printed below.
        Logger::defaultLogger().setAppender(appender);
        try {
            PackageFile::loadFromAppDir(dir.path());
        } catch (const TvkErrorBase& e) {
            std::cerr << e.rawMessage() << std::endl;
            // A cast across to the std::exception side of the thrown object; it throws
            // std::bad_cast if the error has no such base.
            std::cerr << dynamic_cast<const std::exception&>(e).what() << std::endl;
            return 0;
        }
        // Exit codes tell the outcomes apart: 0 for the expected error, 1 for a load that
        // succeeded, 3 when the rights could not be dropped.
        return 1;
    });

    ASSERT_TRUE(result.exited);
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::string message = testsupport::cannotOpen(path, std::strerror(EACCES));
    const std::vector<std::string> expected = {
        readTrace(path),
        message,
        "PackageFile(49) at loadFromAppDir(): " + message,
    };
    EXPECT_EQ(expected, result.errLines());
}

} // namespace
