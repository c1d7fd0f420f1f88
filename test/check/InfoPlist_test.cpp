// The Info.plist findings, from property lists written both as XML and in the binary form.
#include "share/native/check/InfoPlist.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "share/native/check/BundleCheck.h"
#include "test/support/TempBundle.h"
#include "test/support/ScopedEnv.h"
#include "test/support/TempDir.h"

namespace {

using testsupport::TempDir;
using Lines = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The same entries are written in both encodings, so that one expected result can be held against
// either.
enum class Form { Xml, Binary };

// A dictionary of string values, in the given form, made by the property-list library.
std::string plistText(const Entries& entries, Form form) {
    // The dictionary owns what is put into it: the string nodes made in the loop pass to it, and
    // the one plist_free below releases them too. Keys and values go in as C strings, so a value
    // ends at its first NUL.
    plist_t dict = plist_new_dict();
    for (const auto& e : entries) {
        plist_dict_set_item(dict, e.first.c_str(), plist_new_string(e.second.c_str()));
    }
    // The library allocates the buffer and sets both of these. The length has to be kept, since
    // the binary form holds zero bytes and is no C string.
    char* data = nullptr;
    uint32_t length = 0;
    if (form == Form::Xml) {
        plist_to_xml(dict, &data, &length);
    } else {
        plist_to_bin(dict, &data, &length);
    }
    // The bytes are copied by length, and before the buffer is freed: building the string from the
    // pointer alone would cut a binary list at its first zero byte.
    std::string text(data, length);
    if (form == Form::Xml) {
        plist_to_xml_free(data);
    } else {
        plist_to_bin_free(data);
    }
    plist_free(dict);
    return text;
}

// Every finding as "severity code: suggestion".
Lines summary(const check::Diagnostics& diagnostics) {
    // The findings keep the order in which the check reports them, so a comparison with this
    // result fixes that order as well. File, line and message are left out and need assertions of
    // their own.
    Lines out;
    for (const check::Diagnostic& d : diagnostics) {
        out.push_back(std::string(check::severityName(d.severity)) + " " + d.code + ": " +
                      d.suggestion);
    }
    return out;
}

// The smallest list that gives no finding for a launcher called App; the cases start from it.
// Globals in one source file are initialised from top to bottom, so it has to stand above
// plistCases, which copies it while being built.
const Entries essentials = {{"CFBundleExecutable", "App"},
                            {"LSMinimumSystemVersion", testsupport::minimumMacos()}};

// The list is taken by value, so essentials itself never changes. A key already there gets the new
// value in its old place, and any other is appended: setting CFBundleExecutable leaves two
// entries, while adding CFBundleIconFile makes three.
Entries with(Entries entries, const std::string& key, const std::string& value) {
    for (auto& e : entries) {
        if (e.first == key) {
            e.second = value;
            return entries;
        }
    }
    entries.emplace_back(key, value);
    return entries;
}

// A key that is not in the list gives back an equal copy, so a misspelt key would quietly test the
// unchanged list.
Entries without(Entries entries, const std::string& key) {
    Entries out;
    for (auto& e : entries) {
        if (e.first != key) {
            out.push_back(e);
        }
    }
    return out;
}

// One row of the table: the entries to write, the package name and resource files that go with
// them, and the findings they must give in order. The launcher's name is no field, because the
// test passes App for each row.
struct PlistCase {
    const char* name;
    Lines expected;
    Entries entries;
    // Handed to checkInfoPlist as its third argument. Empty stands for a bundle with no package
    // file, and then an identifier is compared with nothing.
    std::string package;
    std::vector<std::string> resources; // files made in Contents/Resources
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlistCase. Without it a failing case would be shown as raw bytes instead of by its name.
void PrintTo(const PlistCase& c, std::ostream* os) {
    *os << c.name;
}

// These suggestions are the same whether the value is absent or wrong; only the severity may
// differ, as the executable rows show.
const std::string setExecutable = "set CFBundleExecutable to App";
const std::string setMinimum =
    std::string("set LSMinimumSystemVersion to ") + testsupport::minimumMacos();

// A row differs from essentials in one entry at most, so a finding can be traced to that entry.
// The version rows also bound the minimum: 11 and 12.3.1 pass while 10.15.7 gives a warning, so it
// must be later than 10.15.7 and no later than 11. For the executable, App against app is a
// warning, but App against Other is an error.
const PlistCase plistCases[] = {
    {"clean", {}, essentials, "", {}},
    {"later systems and shorter forms",
     {},
     with(essentials, "LSMinimumSystemVersion", "11"),
     "",
     {}},
    {"a later system", {}, with(essentials, "LSMinimumSystemVersion", "12.3.1"), "", {}},
    {"no executable",
     {"warning bundle-executable: " + setExecutable},
     without(essentials, "CFBundleExecutable"),
     "",
     {}},
    {"the executable in another case",
     {"warning bundle-executable: " + setExecutable},
     with(essentials, "CFBundleExecutable", "app"),
     "",
     {}},
    {"another executable: Finder would not open the bundle",
     {"error bundle-executable: " + setExecutable},
     with(essentials, "CFBundleExecutable", "Other"),
     "",
     {}},
    {"no minimum system",
     {"warning minimum-system-version: " + setMinimum},
     without(essentials, "LSMinimumSystemVersion"),
     "",
     {}},
    {"an older system",
     {"warning minimum-system-version: " + setMinimum},
     with(essentials, "LSMinimumSystemVersion", "10.15.7"),
     "",
     {}},
    {"a version that is no version",
     {"warning minimum-system-version: " + setMinimum},
     with(essentials, "LSMinimumSystemVersion", "eleven"),
     "",
     {}},
    {"an icon that is missing",
     {"warning missing-icon: copy the icon to Contents/Resources/App.icns"},
     with(essentials, "CFBundleIconFile", "App.icns"),
     "",
     {}},
    {"an icon named with its extension",
     {},
     with(essentials, "CFBundleIconFile", "App.icns"),
     "",
     {"App.icns"}},
    {"an icon named without its extension",
     {},
     with(essentials, "CFBundleIconFile", "App"),
     "",
     {"App.icns"}},
    {"an identifier other than the package name",
     {"note bundle-identifier: use the same name for both, so that they stay in step"},
     with(essentials, "CFBundleIdentifier", "com.example.other"),
     "com.example.app",
     {}},
    {"the identifier is the package name",
     {},
     with(essentials, "CFBundleIdentifier", "com.example.app"),
     "com.example.app",
     {}},
    {"an identifier and no package file",
     {},
     with(essentials, "CFBundleIdentifier", "com.example.app"),
     "",
     {}},
};

class InfoPlistFindings : public ::testing::TestWithParam<PlistCase> {};

TEST_P(InfoPlistFindings, XmlAndBinaryAlike) {
    const PlistCase& c = GetParam();
    // Each form gets its own directory, so nothing written for the XML pass can still be there for
    // the binary one.
    for (const Form form : {Form::Xml, Form::Binary}) {
        SCOPED_TRACE(form == Form::Xml ? "XML" : "binary");
        TempDir root;
        testsupport::writeFile(root / "Contents/Info.plist", plistText(c.entries, form));
        for (const std::string& file : c.resources) {
            // The content is a mere placeholder: the icon rows turn on whether a file of that name
            // exists, not on what it holds.
            testsupport::writeFile(root / ("Contents/Resources/" + file), "icns");
        }
        const check::Diagnostics found = check::checkInfoPlist(root.path(), "App", c.package);
        EXPECT_EQ(c.expected, summary(found));
        for (const check::Diagnostic& d : found) {
            EXPECT_EQ(root / "Contents/Info.plist", d.file);
            EXPECT_EQ(0, d.line);
        }
    }
}

// The prefix makes the suite's full name OnePerList/InfoPlistFindings. The plain tests below use
// the bare name with another fixture class, and GoogleTest rejects two fixture classes under one
// suite name.
INSTANTIATE_TEST_SUITE_P(OnePerList, InfoPlistFindings, ::testing::ValuesIn(plistCases));

// The severity depends on what is found at the path: nothing, or a directory, gives a warning,
// while a file that yields no dictionary gives an error.
TEST(InfoPlistFindings, MissingOrUnreadableList) {
    const std::string add = "add a Contents/Info.plist whose CFBundleExecutable is App";
    const std::string lint = "check it with plutil -lint on a Mac";
    // The rows differ in what they put on disk rather than in entries, so each carries a function
    // that prepares the directory before the check runs.
    struct Row {
        const char* name;
        Lines expected;
        std::function<void(const TempDir&)> make;
    };
    const Row rows[] = {
        {"no list", {"warning no-info-plist: " + add}, [](const TempDir&) {}},
        {"a directory in its place",
         {"warning no-info-plist: put a property-list file there whose CFBundleExecutable is App"},
         [](const TempDir& root) { testsupport::makeDirs(root / "Contents/Info.plist"); }},
        {"an empty file",
         {"error bad-info-plist: " + lint},
         [](const TempDir& root) { testsupport::writeFile(root / "Contents/Info.plist", ""); }},
        {"text that is no list",
         {"error bad-info-plist: " + lint},
         [](const TempDir& root) {
             testsupport::writeFile(root / "Contents/Info.plist", "CFBundleExecutable = App\n");
         }},
        {"a binary list cut short",
         {"error bad-info-plist: " + lint},
         [](const TempDir& root) {
             // Nine bytes fewer leaves the header intact but breaks into the 32-byte trailer that
             // ends a binary list and tells where its objects lie. The file thus still looks like
             // a binary list at its start.
             const std::string whole = plistText(essentials, Form::Binary);
             testsupport::writeFile(root / "Contents/Info.plist",
                                    whole.substr(0, whole.size() - 9));
         }},
        {"a list that holds no dictionary",
         {"error bad-info-plist: " + lint},
         [](const TempDir& root) {
             // This is a well-formed list, but its root is an array, so there are no keys to look
             // up. It has to give the same finding as text that cannot be parsed.
             testsupport::writeFile(root / "Contents/Info.plist",
                                    "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">"
                                    "<array><string>App</string></array></plist>\n");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir root;
        row.make(root);
        EXPECT_EQ(row.expected, summary(check::checkInfoPlist(root.path(), "App", "")));
    }
    // What stands in the list's place is named.
    TempDir root;
    testsupport::makeDirs(root / "Contents/Info.plist");
    const check::Diagnostics found = check::checkInfoPlist(root.path(), "App", "");
    // A fatal assertion, because found[0] is read next and would be out of bounds if there were no
    // finding.
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("Contents/Info.plist is a directory, not a file, so Finder and open cannot start "
              "the bundle",
              found[0].message);
}

TEST(InfoPlistFindings, MessagesNameTheValues) {
    TempDir root;
    // The three changes are independent and give one message each, in the order executable,
    // minimum system, identifier. The directory has no Contents/MacOS, which is why the first
    // message can say that it holds no file of that name.
    testsupport::writeFile(root / "Contents/Info.plist",
                           plistText(with(with(with(essentials, "CFBundleExecutable", "Other"),
                                               "LSMinimumSystemVersion", "10.13"),
                                          "CFBundleIdentifier", "org.example"),
                                     Form::Binary));
    const check::Diagnostics found = check::checkInfoPlist(root.path(), "App", "com.example");
    Lines messages;
    for (const check::Diagnostic& d : found) {
        messages.push_back(d.message);
    }
    EXPECT_EQ((Lines{"CFBundleExecutable is \"Other\", but the launcher is \"App\", and "
                     "Contents/MacOS holds no file of that name: Finder cannot open the bundle",
                     "LSMinimumSystemVersion is \"10.13\", but the launcher needs macOS " +
                         std::string(testsupport::minimumMacos()) +
                         " "
                         "or later",
                     "CFBundleIdentifier is \"org.example\", but the package name is "
                     "\"com.example\""}),
              messages);

    // A value that is no version is called so, not older.
    testsupport::writeFile(root / "Contents/Info.plist",
                           plistText(with(essentials, "LSMinimumSystemVersion", "11.x"),
                                     Form::Xml));
    // The list was rewritten in the same directory with the executable back to App and no
    // identifier, so the version is the only finding left to read.
    const check::Diagnostics noVersion = check::checkInfoPlist(root.path(), "App", "");
    ASSERT_EQ(1u, noVersion.size());
    EXPECT_EQ("LSMinimumSystemVersion is \"11.x\", which is no version; the launcher needs "
              "macOS " +
                  std::string(testsupport::minimumMacos()) + " or later",
              noVersion[0].message);
}

// The property-list library asserts on a NUL inside a string; its child ends by that signal
// even where the process has a handler of its own for it (a fuzzer's crash report, say), which
// would otherwise run in the child and turn the end into another.
TEST(InfoPlistFindings, ParseChildEndsByItsOwnSignal) {
    struct sigaction report = {};
    // The handler leaves with status 77, an ordinary exit. If it ran in the parsing child, the
    // child would not end by a signal and the message checked below could not name one. It calls
    // _exit because that is allowed inside a signal handler.
    report.sa_handler = [](int) { ::_exit(77); };
    struct sigaction saved = {};
    // The handler holds for the whole process, so the saved one is put back straight after the
    // check, before any assertion on the findings can return early and leave it in place for later
    // tests.
    ASSERT_EQ(0, ::sigaction(SIGABRT, &report, &saved));
    TempDir root;
    // The list is written by hand because plistText would end the value at the NUL. The NUL is
    // joined on as a one-character std::string, since inside the literal it would end the text
    // there.
    testsupport::writeFile(root / "Contents/Info.plist",
                           "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>CFBundleExecutable</key><string>A" +
                               std::string(1, '\0') + "pp</string></dict></plist>\n");
    const check::Diagnostics found = check::checkInfoPlist(root.path(), "App", "");
    ::sigaction(SIGABRT, &saved, nullptr);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("bad-info-plist", found[0].code);
    // The number is taken from SIGABRT rather than written out, so the test follows the platform's
    // own value.
    EXPECT_NE(std::string::npos, found[0].message.find("signal " + std::to_string(SIGABRT)))
        << found[0].message;
}

// The whole check reports them beside the launcher's own findings: a warning among them makes
// the exit status 1, a bundle Finder would not open 2 even under --fail-on error.
TEST(InfoPlistInTheCheck, ReportedWithTheBundle) {
    testsupport::Bundle b;
    b.installRuntime(testsupport::Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    // HOME is set for the check, so that the result does not hang on the home directory of whoever
    // runs the tests.
    const testsupport::ScopedEnv home("HOME", b.home().c_str());
    check::Options options;
    options.bundle = b.root();
    // A status of 0 before the list is rewritten shows that the later statuses come from the list
    // and not from the rest of the bundle.
    EXPECT_EQ(0, check::checkBundle(options).exitStatus());

    // The launcher here is Demo, so demo differs by case alone and gives a warning; the missing
    // minimum gives the second. Two warnings make the status 1 by default and 0 under
    // FailOn::Error.
    b.writeInfoPlist(
        plistText(with(without(essentials, "LSMinimumSystemVersion"), "CFBundleExecutable", "demo"),
                  Form::Xml));
    const check::Report r = check::checkBundle(options);
    EXPECT_TRUE(r.wouldStart);
    EXPECT_EQ(1, r.exitStatus());
    EXPECT_EQ(0, r.exitStatus(check::FailOn::Error));
    EXPECT_EQ((Lines{"warning bundle-executable: set CFBundleExecutable to Demo",
                     "warning minimum-system-version: " + setMinimum}),
              summary(r.diagnostics));

    // Unchanged, essentials names App, which is another file than Demo. The launcher would still
    // start when run directly, so wouldStart stays true and only finderWouldStart turns false.
    b.writeInfoPlist(plistText(essentials, Form::Xml));
    const check::Report other = check::checkBundle(options);
    EXPECT_TRUE(other.wouldStart);
    EXPECT_FALSE(other.finderWouldStart);
    EXPECT_EQ(2, other.exitStatus(check::FailOn::Error));
    // Even the most lenient setting keeps the 2: a bundle Finder cannot open is no matter of the
    // severity threshold.
    EXPECT_EQ(2, other.exitStatus(check::FailOn::None));
    EXPECT_EQ(Lines{"error bundle-executable: set CFBundleExecutable to Demo"},
              summary(other.diagnostics));
}

// One check reads the Info.plist for its start from here, for LSEnvironment and its start from
// Finder: the file is parsed in one child for all of them, and parsed anew once it changes.
TEST(InfoPlistInTheCheck, ParsedOnceForEachContent) {
    testsupport::Bundle b;
    b.installRuntime(testsupport::Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main\n");
    const testsupport::ScopedEnv home("HOME", b.home().c_str());
    // Bytes that no other check of this process has parsed.
    const Entries entries = {{"CFBundleExecutable", "Demo"},
                             {"LSMinimumSystemVersion", testsupport::minimumMacos()},
                             {"LSEnvironment-unused", b.root()}};
    b.writeInfoPlist(plistText(entries, Form::Binary));
    check::Options options;
    options.bundle = b.root();
    // The counter runs on over the whole process, so only differences from this reading mean
    // anything. From a value n it must go to n + 1 at the first check, stay there at the second,
    // whose bytes are the same, and reach n + 2 once the list has changed.
    const std::size_t before = check::infoPlistParses();
    EXPECT_EQ(0, check::checkBundle(options).exitStatus());
    EXPECT_EQ(before + 1, check::infoPlistParses());
    EXPECT_EQ(0, check::checkBundle(options).exitStatus());
    EXPECT_EQ(before + 1, check::infoPlistParses());

    // The path stays the same and only the content is new, so a result remembered by path alone
    // would fail here.
    b.writeInfoPlist(plistText(with(entries, "CFBundleExecutable", "Other"), Form::Binary));
    const check::Report changed = check::checkBundle(options);
    EXPECT_EQ(before + 2, check::infoPlistParses());
    // The count alone would not show that the new parse was used; the finding about Other does.
    EXPECT_EQ(Lines{"error bundle-executable: set CFBundleExecutable to Demo"},
              summary(changed.diagnostics));
    EXPECT_FALSE(changed.finderWouldStart);
}

} // namespace
