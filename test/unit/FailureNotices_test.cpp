/*
 * Checks the wording and the log file with which a failed launch is reported. The text tests
 * compare whole strings: escaped text, a dated log record and the alert built from the subject
 * that demo() returns. The file tests give appendToLogFile a temporary directory as home and then
 * look at the disk: how much of an older log survives beside a new record, and which modes the
 * folders get.
 */
#include "macosx/native/applauncher/FailureNotices.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "test/support/ScopedEnv.h"
#include "test/support/TempDir.h"

namespace {

using FailureNotices::printable;

TEST(FailureNoticesText, PrintableEscapesWhatIsNotUtf8OrAControlCharacter) {
    // Bytes that are not valid UTF-8 are escaped one by one, so a cut-off E2 82 becomes two
    // escapes. With keepLineFeeds only the line feed passes; a carriage return is still escaped.
    const struct {
        std::string expected;
        std::string text;
        bool keepLineFeeds;
    } cases[] = {
        {"plain /path", "plain /path", false},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", false},
        {"a\\x0Ab\\x09c\\x7F", "a\nb\tc\x7F", false},
        {"a\nb\\x0D", "a\nb\r", true},
        {"\\xFF\\xFE", "\xFF\xFE", false},
        // A sequence cut short, overlong forms, a surrogate, past U+10FFFF, a lone continuation.
        {"\\xC3", "\xC3", false},
        {"\\xE2\\x82", "\xE2\x82", false},
        {"\\xC0\\xAF", "\xC0\xAF", false},
        {"\\xE0\\x80\\xAF", "\xE0\x80\xAF", false},
        {"\\xED\\xA0\\x80", "\xED\xA0\x80", false},
        {"\\xF4\\x90\\x80\\x80", "\xF4\x90\x80\x80", false},
        {"\\x80x", "\x80x", false},
        {std::string("\\x00"), std::string("\0", 1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, printable(c.text, c.keepLineFeeds)) << c.text;
    }
}

FailureNotices::Subject demo() {
    return {"Demo", "/Applications/Demo.app", "/Applications/Demo.app/Contents/MacOS/Demo"};
}

TEST(FailureNoticesText, RecordAndAlert) {
    // POSIX counts the offset westwards, so CET-1 is one hour ahead of UTC and 10:00 UTC prints as
    // 11:00:00+01:00. The C library takes up the changed variable at tzset().
    const testsupport::ScopedEnv tz("TZ", "CET-1");
    ::tzset();
    // 2024-05-01 10:00:00 UTC, in summer time nowhere in "CET-1".
    const std::time_t when = 1714557600;
    EXPECT_EQ("2024-05-01T11:00:00+01:00 /Applications/Demo.app: Failed to launch QORM\n",
              FailureNotices::logRecord(when, demo(), "Failed to launch QORM", ""));
    // A line feed in the message is escaped to keep the record's head on one line, while the trace
    // text is appended as it stands.
    EXPECT_EQ("2024-05-01T11:00:00+01:00 /Applications/Demo.app: x\\x0Ay\n[TRACE] a\n[ERROR] b\n",
              FailureNotices::logRecord(when, demo(), "x\ny", "[TRACE] a\n[ERROR] b\n"));

    EXPECT_EQ("Demo cannot start", FailureNotices::alertHeader(demo()));
    FailureNotices::Subject quoted = demo();
    // Inside single quotes a shell cannot escape an apostrophe, so the command closes the quotes,
    // adds an escaped one and opens them again.
    quoted.executable = "/Apps/It's.app/Contents/MacOS/Demo";
    EXPECT_EQ("Failed\n\nNo log file could be written.\n\nTo see what the launcher did, start it "
              "from Terminal with TAVIK_DEBUG=true:\nTAVIK_DEBUG=true "
              "'/Apps/It'\\''s.app/Contents/MacOS/Demo'",
              FailureNotices::alertMessage(quoted, "Failed", ""));
    EXPECT_EQ("/h/Library/Logs/Demo/launcher.log", FailureNotices::logFilePath("/h", "Demo"));
}

// Past the limit the file keeps what leaves room for the new record, from a line on; a record
// as large as the limit or larger replaces everything.
TEST(FailureNoticesFile, SizeBound) {
    const std::size_t limit = FailureNotices::logFileLimit;
    // The second row fills the file exactly to the limit and keeps everything; the third is one
    // byte over and must drop old lines.
    const struct {
        std::size_t oldSize;
        std::size_t recordSize;
    } cases[] = {{1000, 100}, {limit - 100, 100}, {limit - 100, 101}, {limit, limit / 2},
                 {limit, limit}, {limit, limit + 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.oldSize << " + " << c.recordSize);
        const testsupport::TempDir home;
        std::string old;
        for (int i = 0; old.size() < c.oldSize; ++i) {
            old += "line " + std::to_string(i) + "\n";
        }
        // Gives exactly oldSize bytes ending in a line feed: for 1000, cut to 999 and add one.
        old.resize(c.oldSize - 1);
        old += '\n';
        const std::string path = FailureNotices::logFilePath(home.path(), "Demo");
        testsupport::writeFile(path, old);
        const std::string record = std::string(c.recordSize - 1, 'r') + "\n";
        ASSERT_TRUE(FailureNotices::appendToLogFile(home.path(), "Demo", record));

        const std::string text = testsupport::readFile(path);
        ASSERT_LE(record.size(), text.size());
        EXPECT_EQ(record, text.substr(text.size() - record.size()));
        const std::string kept = text.substr(0, text.size() - record.size());
        if (old.size() + record.size() <= limit) {
            EXPECT_EQ(old, kept);
        } else {
            EXPECT_GE(std::max(limit, record.size()), text.size());
            EXPECT_EQ(old.substr(old.size() - kept.size()), kept);
            EXPECT_TRUE(kept.empty() || old[old.size() - kept.size() - 1] == '\n');
            // No more is dropped than the line the cut falls into.
            if (record.size() < limit) {
                // A line has at most 16 bytes: five for "line ", up to ten digits and the line
                // feed. A cut inside one therefore wastes 15 at most.
                EXPECT_LT(limit - record.size() - kept.size(), 16u);
            }
        }
    }
}

TEST(FailureNoticesFile, FoldersAreMadeWithTheirModes) {
    const testsupport::TempDir home;
    const mode_t old = ::umask(0077);
    // The result is checked only after the umask is back, because a failing ASSERT_TRUE leaves the
    // test and the mask belongs to the whole process.
    const bool written = FailureNotices::appendToLogFile(home.path(), "Demo", "one\n");
    ::umask(old);
    ASSERT_TRUE(written);
    const auto modeOf = [](const std::string& p) {
        struct stat st;
        // A failed lstat gives 0, which matches none of the expected modes.
        return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    // The modes as intended whatever the umask (here one that would take the group's bits).
    EXPECT_EQ(0700u, modeOf(home / "Library"));
    // A bare mkdir with 0755 would end up as 0700 under this umask, so this folder is the one that
    // proves the point.
    EXPECT_EQ(0755u, modeOf(home / "Library/Logs"));
    EXPECT_EQ(0700u, modeOf(home / "Library/Logs/Demo"));
    EXPECT_EQ("one\n", testsupport::readFile(home / "Library/Logs/Demo/launcher.log"));
    EXPECT_FALSE(FailureNotices::appendToLogFile("", "Demo", "x\n"));
    EXPECT_FALSE(FailureNotices::appendToLogFile(home.path(), "", "x\n"));
}

} // namespace
