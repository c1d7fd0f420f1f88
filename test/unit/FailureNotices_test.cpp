// The failure notices' texts, bounds and the log file's rules, called directly.
#include "macosx/native/applauncher/FailureNotices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "compat/SystemNotices.h"
#include "share/native/check/CheckOutput.h"
#include "test/support/ScopedEnv.h"
#include "test/support/TempDir.h"

namespace {

using FailureNotices::cut;
using FailureNotices::printable;

// U+0085, U+009B, U+2028, U+202E and the others of the escaped set, and their neighbours that
// are kept, each as the notices and tavik-check's text output show it.
TEST(FailureNoticesText, PrintableEscapesWhatIsNotUtf8OrAControlCharacter) {
    const struct {
        std::string expected;
        std::string text;
        bool keepLineFeeds;
    } cases[] = {
        {"plain /path", "plain /path", false},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         false},
        {"a\\nb\\tc\\x7F\\x1B", "a\nb\tc\x7F\x1B", false},
        {"a\nb\\r", "a\nb\r", true},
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
        // C1: U+0080, U+0085, U+009B, U+009F; U+00A0 is kept.
        {"\\xC2\\x80\\xC2\\x85\\xC2\\x9B\\xC2\\x9F\xC2\xA0",
         "\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F\xC2\xA0", false},
        // U+2028, U+2029; U+2027 and U+202F are kept.
        {"\xE2\x80\xA7\\xE2\\x80\\xA8\\xE2\\x80\\xA9\xE2\x80\xAF",
         "\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF", false},
        // The bidirectional controls U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069;
        // U+061B, U+200D, U+2065 and U+206A are kept.
        {"\xD8\x9B\\xD8\\x9C", "\xD8\x9B\xD8\x9C", false},
        {"\xE2\x80\x8D\\xE2\\x80\\x8E\\xE2\\x80\\x8F", "\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F",
         false},
        {"\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD\\xE2\\x80\\xAE",
         "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", false},
        {"\xE2\x81\xA5\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9\xE2\x81\xAA",
         "\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9\xE2\x81\xAA", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, printable(c.text, c.keepLineFeeds)) << c.text;
        if (!c.keepLineFeeds) {
            // tavik-check's text output escapes with the same function.
            EXPECT_EQ(c.expected, check::escapeText(c.text)) << c.text;
        }
    }
}

// A cut text ends in the mark within its bound and never splits a character or an escape.
TEST(FailureNoticesText, CutKeepsWholeCharactersAndEscapes) {
    const struct {
        std::string expected;
        std::string shown;
        std::size_t limit;
    } cases[] = {
        {"abc", "abc", 3},
        {"abcd [cut]", "abcdefghijk", 10},
        // "\xC3\xA9" (é) is two bytes; the escape "\x0A" four: neither is split.
        {"abc [cut]", "abc\xC3\xA9xyzzzz", 10},
        {"abc [cut]", "abc\\x0Axyzzzzzz", 12},
        {"abc\\x0A [cut]", "abc\\x0Axyzzzzzz", 13},
        {"ab\\t [cut]", "ab\\tcdefghij", 10},
        {" [cut]", "abcdefghij", 6},
        // A backslash of the text itself followed by "x" begins no escape: neither the
        // character nor the escape after it is split.
        {"\\x [cut]", "\\x\xE4\xB8\xADzzzzzz", 10},
        {"\\x [cut]", "\\x\\xFFzzzzzz", 11},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, cut(c.shown, c.limit)) << c.shown << " " << c.limit;
        EXPECT_GE(c.limit, cut(c.shown, c.limit).size());
    }
}

FailureNotices::Subject demo() {
    return {"Demo", "/Applications/Demo.app", "/Applications/Demo.app/Contents/MacOS/Demo"};
}

FailureNotices::AppFacts demoApp() {
    return {"Demo", "2.1", "210", "com.example.demo"};
}

SystemNotices::SystemFacts someSystem() {
    SystemNotices::SystemFacts system;
    system.version = "macOS 14.4";
    system.build = "23E214";
    system.architecture = "arm64";
    system.translated = 0;
    return system;
}

// 2024-05-01 10:00:00 UTC, in summer time nowhere in "CET-1".
const std::time_t someTime = 1714557600;

TEST(FailureNoticesText, RecordHeaderAndTrace) {
    const testsupport::ScopedEnv tz("TZ", "CET-1");
    ::tzset();
    FailureNotices::Failure failure;
    failure.line = "Failed to find QORM in \"/Applications/Demo.app/Contents/runtime\" directory.";
    failure.kind = FailureKind::Installation;
    failure.trace = "[TRACE] a\n[ERROR] b\n";
    EXPECT_EQ("--- 2024-05-01T11:00:00+01:00 /Applications/Demo.app\n"
              "Application: Demo 2.1 (210)\n"
              "Identifier: com.example.demo\n"
              "Launcher: " TVK_TEST_VERSION "\n"
              "System: macOS 14.4 (23E214)\n"
              "Architecture: arm64, not translated\n"
              "Time: 2024-05-01T11:00:00+01:00\n"
              "Bundle: /Applications/Demo.app\n"
              "Failure: Failed to find QORM in \"/Applications/Demo.app/Contents/runtime\" "
              "directory.\n"
              "Kind: installation\n"
              "To see what the launcher did, start it from Terminal with TAVIK_DEBUG=true:\n"
              "TAVIK_DEBUG=true '/Applications/Demo.app/Contents/MacOS/Demo'\n"
              "[TRACE] a\n[ERROR] b\n",
              FailureNotices::logRecord(someTime, demo(), demoApp(), someSystem(), failure));

    // What could not be read is left out; a line feed in the line is escaped, and so is the
    // first character of a trace line that would pass for a record's first line.
    FailureNotices::Subject quoted = demo();
    quoted.executable = "/Apps/It's.app/Contents/MacOS/Demo";
    FailureNotices::AppFacts partial;
    partial.shortVersion = "2.1";
    SystemNotices::SystemFacts translated;
    translated.translated = 1;
    failure.line = "x\ny";
    failure.kind = FailureKind::General;
    failure.trace = "[TRACE] path \"a\n--- 2024 forged\"\n";
    EXPECT_EQ("--- 2024-05-01T11:00:00+01:00 /Applications/Demo.app\n"
              "Application: 2.1\n"
              "Launcher: " TVK_TEST_VERSION "\n"
              "Architecture: translated\n"
              "Time: 2024-05-01T11:00:00+01:00\n"
              "Bundle: /Applications/Demo.app\n"
              "Failure: x\\ny\n"
              "Kind: general\n"
              "To see what the launcher did, start it from Terminal with TAVIK_DEBUG=true:\n"
              "TAVIK_DEBUG=true '/Apps/It'\\''s.app/Contents/MacOS/Demo'\n"
              "[TRACE] path \"a\n\\x2D-- 2024 forged\"\n",
              FailureNotices::logRecord(someTime, quoted, partial, translated, failure));
}

// A line of 60,000 bytes, a bundle path of 3,600 and a trace of 200 KiB: each notice within
// its bound, marked as cut, the trace's last lines kept.
TEST(FailureNoticesText, EveryNoticeIsBounded) {
    FailureNotices::Subject huge = demo();
    huge.bundle = "/" + std::string(3600, 'b') + ".app";
    huge.executable = huge.bundle + "/Contents/MacOS/Demo";
    FailureNotices::Failure failure;
    failure.line = std::string(60000, 'x');
    failure.kind = FailureKind::UnreadableFile;
    failure.file = huge.bundle;
    failure.reason = "File name too long";
    for (int i = 0; failure.trace.size() < 200 * 1024; ++i) {
        failure.trace += "[TRACE] line " + std::to_string(i) + " " + std::string(100, 't') + "\n";
    }
    failure.trace += "[ERROR] " + std::string(5000, 'e') + "\n";

    const std::string record =
        FailureNotices::logRecord(someTime, huge, demoApp(), someSystem(), failure);
    EXPECT_GE(FailureNotices::recordLimit, record.size());
    EXPECT_NE(std::string::npos, record.find("\nFailure: " + std::string(100, 'x')));
    EXPECT_NE(std::string::npos, record.find("x [cut]\n"));
    EXPECT_NE(std::string::npos, record.find("\n[cut] the trace's earlier lines are left out\n"));
    // The trace's last line, cut to its own bound, ends the record.
    const std::string lastLine = "[ERROR] " + std::string(5000, 'e');
    const std::string shownLast = cut(lastLine, FailureNotices::traceLineLimit) + "\n";
    EXPECT_EQ(shownLast, record.substr(record.size() - shownLast.size()));
    EXPECT_EQ(FailureNotices::traceLineLimit + 1, shownLast.size());
    // A long trace line that would pass for a record's first line keeps its bound with its
    // first character escaped.
    FailureNotices::Failure forged = failure;
    forged.trace = "--- " + std::string(5000, 'f') + "\n";
    const std::string forgedRecord =
        FailureNotices::logRecord(someTime, demo(), demoApp(), someSystem(), forged);
    const std::string forgedLine = forgedRecord.substr(forgedRecord.rfind("\\x2D"));
    EXPECT_EQ(FailureNotices::traceLineLimit + 1, forgedLine.size());
    EXPECT_EQ(" [cut]\n", forgedLine.substr(forgedLine.size() - 7));

    const std::string alert = FailureNotices::alertMessage(huge, failure, "/h/launcher.log");
    EXPECT_GE(FailureNotices::alertMessageLimit, alert.size());
    EXPECT_EQ(" [cut]", alert.substr(alert.size() - 6));
    // The longest name a folder holds (255 bytes, each shown as four) and a long log path: the
    // paragraphs before the line already fill the bound.
    FailureNotices::Subject longName = huge;
    longName.name = std::string(255, '\x01');
    const std::string fullAlert =
        FailureNotices::alertMessage(longName, failure, "/" + std::string(1100, 'h'));
    EXPECT_GE(FailureNotices::alertMessageLimit, fullAlert.size());
    EXPECT_EQ(" [cut]", fullAlert.substr(fullAlert.size() - 6));

    const std::string line = FailureNotices::systemLogLine(huge, demoApp(), failure.line);
    EXPECT_GE(FailureNotices::systemLogLineLimit, line.size());
    EXPECT_EQ(" [cut]", line.substr(line.size() - 6));
    EXPECT_EQ("/" + std::string(100, 'b'), line.substr(0, 101));
}

TEST(FailureNoticesText, SystemLogLine) {
    EXPECT_EQ("/Applications/Demo.app: Demo 2.1 (210): Failed",
              FailureNotices::systemLogLine(demo(), demoApp(), "Failed"));
    EXPECT_EQ("/Applications/Demo.app: Failed\\t!",
              FailureNotices::systemLogLine(demo(), FailureNotices::AppFacts(), "Failed\t!"));
}

// The alert leads with what the user can do, by the failure's kind, then where the record is,
// then the launcher's line.
TEST(FailureNoticesText, AlertByKind) {
    const std::string tail =
        "\n\nWhat happened is recorded in \xE2\x80\x9C/h/launcher.log\xE2\x80\x9D. "
        "You can send this file to the developer.\n\nthe line";
    const struct {
        FailureKind kind;
        std::string file;
        std::string reason;
        std::string advice;
    } cases[] = {
        {FailureKind::Installation, "/r", "",
         "A part of Demo is missing or damaged. Install Demo again to repair it."},
        {FailureKind::UnreadableFile, "/a/Demo.cfg", "Permission denied",
         "Demo could not read \xE2\x80\x9C/a/Demo.cfg\xE2\x80\x9D (Permission denied). Make sure "
         "that you may read this file and that its disk is connected and working, then open "
         "Demo again."},
        {FailureKind::UnreadableFile, "", "",
         "Demo could not read one of its files. Make sure that you may read this file and that "
         "its disk is connected and working, then open Demo again."},
        {FailureKind::OutOfMemory, "", "",
         "There is not enough memory to open Demo. Quit apps you are not using, then try again."},
        {FailureKind::UserConfiguration, "/h/Demo.cfg", "Permission denied",
         "Demo could not use your settings file \xE2\x80\x9C/h/Demo.cfg\xE2\x80\x9D (it may have "
         "been changed by hand). Move this file out of its folder, to the Desktop for example, "
         "and Demo starts with its own settings."},
        {FailureKind::General, "", "",
         "Demo could not start because of an unexpected problem. Try again; if it happens "
         "again, contact the developer of Demo."},
    };
    for (const auto& c : cases) {
        FailureNotices::Failure failure;
        failure.line = "the line";
        failure.kind = c.kind;
        failure.file = c.file;
        failure.reason = c.reason;
        EXPECT_EQ(c.advice + tail,
                  FailureNotices::alertMessage(demo(), failure, "/h/launcher.log"));
    }
    FailureNotices::Failure failure;
    failure.line = "a\x1B[2J\xE2\x80\xAE";
    EXPECT_EQ("Demo could not start because of an unexpected problem. Try again; if it happens "
              "again, contact the developer of Demo.\n\nNo log file could be written.\n\n"
              "a\\x1B[2J\\xE2\\x80\\xAE",
              FailureNotices::alertMessage(demo(), failure, ""));
    EXPECT_EQ("Demo cannot start", FailureNotices::alertHeader(demo()));
    EXPECT_EQ("/h/Library/Logs/Demo/launcher.log", FailureNotices::logFilePath("/h", "Demo"));
}

// The stand-in's reading of the XML form: the top-level dictionary's string values only.
TEST(FailureNoticesText, PropertyListStandIn) {
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "  <key>Nested</key><dict><key>CFBundleVersion</key><string>inner</string></dict>\n"
        "  <!-- <key>CFBundleName</key><string>comment</string> -->\n"
        "  <key>List</key><array><string>CFBundleIdentifier</string><dict/></array>\n"
        "  <key>CFBundleName</key>\n  <string>A &amp; B &#x263A;&#65;</string>\n"
        "  <key>CFBundleVersion</key><string>42</string>\n"
        "  <key>CFBundleShortVersionString</key><integer>2</integer>\n"
        "  <key>CFBundleIdentifier</key><string/>\n"
        "</dict>\n<key>After</key><string>outside</string>\n</plist>\n";
    const struct {
        std::string expected;
        std::string key;
    } cases[] = {
        {"A & B \xE2\x98\xBA"
         "A",
         "CFBundleName"},
        {"42", "CFBundleVersion"},
        {"", "CFBundleShortVersionString"},
        {"", "CFBundleIdentifier"},
        {"", "After"},
        {"", "Missing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, compatPropertyListString(plist, c.key)) << c.key;
    }
    EXPECT_EQ("", compatPropertyListString("bplist00\xD1\x01\x02", "CFBundleName"));
    EXPECT_EQ("", compatPropertyListString("<plist><dict", "CFBundleName"));
}

TEST(FailureNoticesFile, InfoPlistIsReadBounded) {
    const testsupport::TempDir bundle;
    EXPECT_EQ("", FailureNotices::readAppFacts(bundle.path()).name);
    testsupport::writeFile(bundle / "Contents/Info.plist",
                           "<plist><dict><key>CFBundleName</key><string>Demo</string>"
                           "<key>CFBundleIdentifier</key><string>com.example.demo</string>"
                           "<key>CFBundleShortVersionString</key><string>2.1</string>"
                           "<key>CFBundleVersion</key><string>210</string></dict></plist>");
    const FailureNotices::AppFacts facts = FailureNotices::readAppFacts(bundle.path());
    EXPECT_EQ("Demo", facts.name);
    EXPECT_EQ("2.1", facts.shortVersion);
    EXPECT_EQ("210", facts.version);
    EXPECT_EQ("com.example.demo", facts.identifier);
    // Past the bound nothing is read; a named pipe is not waited for.
    testsupport::writeFile(bundle / "Contents/Info.plist",
                           "<plist><dict><key>CFBundleName</key><string>Demo</string></dict>" +
                               std::string(FailureNotices::infoPlistLimit, ' ') + "</plist>");
    EXPECT_EQ("", FailureNotices::readAppFacts(bundle.path()).name);
    ::unlink((bundle / "Contents/Info.plist").c_str());
    ASSERT_EQ(0, ::mkfifo((bundle / "Contents/Info.plist").c_str(), 0600));
    EXPECT_EQ("", FailureNotices::readAppFacts(bundle.path()).name);
}

// "--- <n>" and `lines` lines of trace: one record of the file.
std::string someRecord(int n, int lines) {
    std::string record = "--- " + std::to_string(n) + "\n";
    for (int i = 0; i < lines; ++i) {
        record += "[TRACE] " + std::to_string(n) + " " + std::to_string(i) + "\n";
    }
    return record;
}

// Past the limit the file keeps its last whole records that leave room for the new one; a
// record as large as the limit or larger replaces everything.
TEST(FailureNoticesFile, TrimKeepsWholeRecords) {
    const std::size_t limit = FailureNotices::logFileLimit;
    const struct {
        std::size_t oldSize;
        std::size_t recordSize;
    } cases[] = {{1000, 100},   {limit - 100, 100}, {limit - 100, 101},   {limit, limit / 2},
                 {limit, 9000}, {limit, limit},     {limit, limit + 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.oldSize << " + " << c.recordSize);
        const testsupport::TempDir home;
        std::string old;
        for (int n = 0; old.size() < c.oldSize; ++n) {
            old += someRecord(n, n % 40);
        }
        old.resize(c.oldSize - 1);
        old += '\n';
        const std::string path = FailureNotices::logFilePath(home.path(), "Demo");
        testsupport::writeFile(path, old);
        ::chmod(path.c_str(), 0600);
        const std::string record = "--- new\n" + std::string(c.recordSize - 9, 'r') + "\n";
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
            // Whole records: what is kept begins with a record's first line.
            EXPECT_TRUE(kept.empty() || kept.compare(0, 4, "--- ") == 0) << kept.substr(0, 40);
            // No more is dropped than the record the cut falls into.
            if (record.size() < limit) {
                EXPECT_LT(limit - record.size() - kept.size(), someRecord(99, 40).size());
            }
        }
    }
}

// A record cut short (a full disk) ends without a line feed; the next one still begins a line,
// so that the trim finds it.
TEST(FailureNoticesFile, RecordAfterOneCutShortBeginsALine) {
    const testsupport::TempDir home;
    const std::string path = FailureNotices::logFilePath(home.path(), "Demo");
    const std::string cutShort = "--- old\nFailure: cut sh";
    testsupport::writeFile(path, cutShort);
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(FailureNotices::appendToLogFile(home.path(), "Demo", "--- new\nr\n"));
    EXPECT_EQ(cutShort + "\n--- new\nr\n", testsupport::readFile(path));
}

mode_t modeOf(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}

TEST(FailureNoticesFile, FoldersAreMadeWithTheirModes) {
    const testsupport::TempDir home;
    const mode_t old = ::umask(0077);
    const bool written = FailureNotices::appendToLogFile(home.path(), "Demo", "one\n");
    ::umask(old);
    ASSERT_TRUE(written);
    // The modes as intended whatever the umask (here one that would take the group's bits).
    EXPECT_EQ(0700u, modeOf(home / "Library"));
    EXPECT_EQ(0755u, modeOf(home / "Library/Logs"));
    EXPECT_EQ(0700u, modeOf(home / "Library/Logs/Demo"));
    EXPECT_EQ("one\n", testsupport::readFile(home / "Library/Logs/Demo/launcher.log"));
    EXPECT_FALSE(FailureNotices::appendToLogFile("", "Demo", "x\n"));
    EXPECT_FALSE(FailureNotices::appendToLogFile(home.path(), "", "x\n"));
}

// A file with a second link, or one that others may write to, and a folder that others may
// write to, get nothing; a sticky folder is one others may add to without taking it over.
TEST(FailureNoticesFile, FilesAndFoldersOthersCouldWriteAreRefused) {
    const struct {
        const char* name;
        bool written;
        void (*setup)(const testsupport::TempDir& home);
    } cases[] = {
        {"hard link", false,
         [](const testsupport::TempDir& home) {
             ::link((home / "Library/Logs/Demo/launcher.log").c_str(), (home / "other").c_str());
         }},
        {"file writable by the group", false,
         [](const testsupport::TempDir& home) {
             ::chmod((home / "Library/Logs/Demo/launcher.log").c_str(), 0620);
         }},
        {"file writable by others", false,
         [](const testsupport::TempDir& home) {
             ::chmod((home / "Library/Logs/Demo/launcher.log").c_str(), 0666);
         }},
        {"launcher folder writable by others", false,
         [](const testsupport::TempDir& home) {
             ::chmod((home / "Library/Logs/Demo").c_str(), 0777);
         }},
        {"Library writable by the group", false,
         [](const testsupport::TempDir& home) { ::chmod((home / "Library").c_str(), 0770); }},
        {"Logs sticky and writable by all", true,
         [](const testsupport::TempDir& home) { ::chmod((home / "Library/Logs").c_str(), 01777); }},
        {"file with the sticky bit and writable by others", false,
         [](const testsupport::TempDir& home) {
             ::chmod((home / "Library/Logs/Demo/launcher.log").c_str(), 01666);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::TempDir home;
        ASSERT_TRUE(FailureNotices::appendToLogFile(home.path(), "Demo", "one\n"));
        c.setup(home);
        EXPECT_EQ(c.written, FailureNotices::appendToLogFile(home.path(), "Demo", "two\n"));
        EXPECT_EQ(c.written ? "one\ntwo\n" : "one\n",
                  testsupport::readFile(home / "Library/Logs/Demo/launcher.log"));
    }
}

// Another user's folders and files get nothing, and nothing is made in another user's home
// (root's failed start with an ordinary user's HOME). Only root can give files away.
TEST(FailureNoticesFile, AnotherUsersHomeFoldersAndFilesAreRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a file of another user";
    }
    const uid_t other = 65534;
    const struct {
        const char* name;
        const char* owned; // below the home, or "" for the home itself
    } cases[] = {
        {"home", ""},
        {"Library", "Library"},
        {"launcher folder", "Library/Logs/Demo"},
        {"file", "Library/Logs/Demo/launcher.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::TempDir home;
        if (*c.owned) {
            ASSERT_TRUE(FailureNotices::appendToLogFile(home.path(), "Demo", "one\n"));
        }
        ASSERT_EQ(0, ::chown((home / c.owned).c_str(), other, other));
        EXPECT_FALSE(FailureNotices::appendToLogFile(home.path(), "Demo", "two\n"));
        if (*c.owned) {
            EXPECT_EQ("one\n", testsupport::readFile(home / "Library/Logs/Demo/launcher.log"));
        } else {
            struct stat st;
            EXPECT_NE(0, ::lstat((home / "Library").c_str(), &st));
        }
    }
}

// A file whose lock another process holds is given up after the patience, unchanged.
TEST(FailureNoticesFile, HeldLockIsWaitedForBriefly) {
    const testsupport::TempDir home;
    ASSERT_TRUE(FailureNotices::appendToLogFile(home.path(), "Demo", "one\n"));
    const std::string path = home / "Library/Logs/Demo/launcher.log";
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, holder);
    ASSERT_EQ(0, ::flock(holder, LOCK_EX));
    EXPECT_FALSE(FailureNotices::appendToLogFile(home.path(), "Demo", "two\n", 30));
    EXPECT_EQ("one\n", testsupport::readFile(path));
    ::flock(holder, LOCK_UN);
    EXPECT_TRUE(FailureNotices::appendToLogFile(home.path(), "Demo", "two\n", 30));
    ::close(holder);
    EXPECT_EQ("one\ntwo\n", testsupport::readFile(path));
}

} // namespace
