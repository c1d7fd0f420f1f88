// Mistakes made by hand that the launcher passes on as written: options run together, blanks at
// an end, a comment or quotes in a value, a '~', another system's separator, a runtime linked
// from outside or copied one level off, a main class in no archive, a suppression without its
// ':'. Each gets a finding with its cause and fix; the same values written right get none.
#include "share/native/check/BundleCheck.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ScopedEnv.h"
#include "test/support/TempBundle.h"
#include "test/support/ZipArchive.h"

namespace {

using testsupport::Bundle;
using testsupport::Runtime;
using testsupport::ScopedEnv;
using Lines = std::vector<std::string>;

// `text` with {app}, {rt} and {tmp} replaced by the bundle's directories.
std::string placed(std::string text, const Bundle& b) {
    // The directories differ from run to run, so the table of cases can't hold real paths.
    // Expected texts name them by these placeholders, and the values are asked of the bundle the
    // test is running on.
    const std::pair<std::string, std::string> names[] = {
        {"{app}", b.appDir()}, {"{rt}", b.runtimeDir()}, {"{tmp}", b.tmpDir()}};
    for (const auto& n : names) {
        // Each search starts again from the front, so a placeholder that occurs several times is
        // replaced everywhere: '{app}/a.kab;{app}/b.kab' takes two rounds for "{app}", and the
        // third find ends the loop. This relies on the directory's path not containing the
        // placeholder itself, or the loop would never end.
        for (std::string::size_type at; (at = text.find(n.first)) != std::string::npos;) {
            text.replace(at, n.first.size(), n.second);
        }
    }
    // The parameter is a copy, so the case's own text keeps its placeholders.
    return text;
}

// Every finding as "severity code line: message (suggestion: ...)".
Lines findings(const check::Report& r) {
    Lines out;
    // The report's order is kept, so comparing the result also pins the order of the findings: the
    // relative-path warning for '~/lib/app.kab' has to come before its missing-file warning.
    for (const check::Diagnostic& d : r.diagnostics) {
        out.push_back(std::string(check::severityName(d.severity)) + " " + d.code + " " +
                      std::to_string(d.line) + ": " + d.message +
                      (d.suggestion.empty() ? "" : " (suggestion: " + d.suggestion + ")"));
    }
    return out;
}

const std::string mainClass = "[Application]\napp.mainclass=Main\n";

// A class file's first bytes; the check looks only at the entry's name.
const std::string classBytes("\xCA\xFE\xBA\xBE\x00\x00\x00\x37", 8);

// Twelve options in one value: more than a suggestion lists.
const std::string manyOptions =
    "-Da1=1 -Da2=1 -Da3=1 -Da4=1 -Da5=1 -Da6=1 -Da7=1 -Da8=1 -Da9=1 -Da10=1 -Da11=1 -Da12=1";

// One row of the table. Rows are filled by position, so a new field or a changed order here means
// going through each row.
struct MistakeCase {
    const char* name;
    // Written to the bundle as it stands, without placed(), so paths in it use the launcher's own
    // $APPDIR. In the expected texts, {app} marks the places where a message shows the expanded
    // path, while a suggestion that repeats the line as written keeps $APPDIR.
    std::string cfg;
    std::function<void(Bundle&)> setup; // after the runtime is installed; may be null
    Lines expected;                     // findings(), with {app}, {rt} and {tmp}
    // Codes alone, without severity or line, compared with the report's list of the same name. Not
    // each warning belongs here: a blank after app.mainclass is listed, a blank before a
    // yelt-options value is not, and of the two warnings for '~/lib/app.kab' only missing-file is.
    // The cases with a launcher-error leave it empty.
    Lines failsAfterCall;
    // In these cases 0 goes with no findings, 1 with warnings, also when a note stands beside
    // them, and 2 with an error.
    int status;
};

// GoogleTest finds this by the argument's type, so it has to be in the namespace of MistakeCase.
// Without it a failure would show the parameter as raw bytes instead of the case's name.
void PrintTo(const MistakeCase& c, std::ostream* os) {
    *os << c.name;
}

// The runtime moved to `to` below the runtime directory, as a copy one level off leaves it.
std::function<void(Bundle&)> runtimeAt(const std::string& to) {
    // Captures the path by value: the function is stored in the table and called much later, when
    // the string passed to runtimeAt no longer exists. The library that the test body installed is
    // unlinked first, so that the launcher finds none in the right place and the misplaced copy is
    // the only one left.
    return [to](Bundle& b) {
        ::unlink(b.libPath().c_str());
        // With "Home/lib/libzell.dylib" the library ends up at {rt}/Home/lib/libzell.dylib, the
        // path from which the expected suggestion works out which directory level is missing.
        b.installRuntime(Runtime::Library, b.runtimeDir() + "/" + to);
    };
}

// Mistakes come first, then values that look similar but are right, which guard against false
// alarms: '-Xmx1g -Xms256m' in one value is reported, '-Dapp.title=My App' is not, since what
// follows its blank begins no option. A rule made stricter should get a row in both groups.
const MistakeCase mistakeCases[] = {
    // The mistakes.
    {"options run together in one value",
     mainClass + "[YeltOptions]\nyelt-options=-Xmx1g -Xms256m -XX:+UseG1GC\n",
     nullptr,
     {"warning options-in-one-value 4: the value of 'yelt-options' holds 3 options separated by "
      "blanks, but the runtime gets it as one argument: '-Xmx1g -Xms256m -XX:+UseG1GC' "
      "(suggestion: give each option a line of its own: 'yelt-options=-Xmx1g', "
      "'yelt-options=-Xms256m', 'yelt-options=-XX:+UseG1GC')"},
     {},
     1},
    {"many options run together: the suggestion lists ten and counts the others",
     mainClass + "[YeltOptions]\nyelt-options=" + manyOptions + "\n",
     nullptr,
     {"warning options-in-one-value 4: the value of 'yelt-options' holds 12 options separated by "
      "blanks, but the runtime gets it as one argument: '" +
      manyOptions +
      "' (suggestion: give each option a line of its own: 'yelt-options=-Da1=1', "
      "'yelt-options=-Da2=1', 'yelt-options=-Da3=1', 'yelt-options=-Da4=1', "
      "'yelt-options=-Da5=1', 'yelt-options=-Da6=1', 'yelt-options=-Da7=1', "
      "'yelt-options=-Da8=1', 'yelt-options=-Da9=1', 'yelt-options=-Da10=1' and 2 more)"},
     {},
     1},
    {"arguments run together",
     mainClass + "[ArgOptions]\narguments=--verbose  --port=8080\n",
     nullptr,
     {"warning options-in-one-value 4: the value of 'arguments' holds 2 options separated by "
      "blanks, but the runtime gets it as one argument: '--verbose  --port=8080' (suggestion: "
      "give each option a line of its own: 'arguments=--verbose', 'arguments=--port=8080')"},
     {},
     1},
    {"a trailing blank after the main class",
     "[Application]\napp.mainclass=com.example.Main \n",
     nullptr,
     {"warning blank-around-value 2: the value of 'app.mainclass' ends with a blank, which the "
      "runtime gets as part of it: 'com.example.Main ' (suggestion: remove the blank: "
      "app.mainclass=com.example.Main)"},
     {"blank-around-value"},
     1},
    {"a blank after '='",
     mainClass + "[YeltOptions]\nyelt-options=\t-Xmx1g\n",
     nullptr,
     {"warning blank-around-value 4: the value of 'yelt-options' begins with a blank, which the "
      "runtime gets as part of it: '\t-Xmx1g' (suggestion: remove the blank: "
      "yelt-options=-Xmx1g)"},
     {},
     1},
    {"a comment after the value",
     mainClass + "[YeltOptions]\nyelt-options=-Xmx1g ; more memory\n",
     nullptr,
     {"warning comment-in-value 4: the value of 'yelt-options' goes on after a blank with ';', "
      "which begins no comment there: the runtime gets ' ; more memory' as part of it "
      "(suggestion: put the comment on a line of its own, beginning with ';': "
      "yelt-options=-Xmx1g)"},
     {},
     1},
    {"a comment after a blank value",
     mainClass + "[YeltOptions]\nyelt-options= ; more memory later\n",
     nullptr,
     {"warning comment-in-value 4: the value of 'yelt-options' goes on after a blank with ';', "
      "which begins no comment there: the runtime gets ' ; more memory later' as part of it "
      "(suggestion: put the comment on a line of its own, beginning with ';', in place of this "
      "line, which gives no value)"},
     {},
     1},
    {"a value in double quotes",
     mainClass + "[YeltOptions]\nyelt-options=\"-Xmx1g\"\n",
     nullptr,
     {"warning quoted-value 4: the value of 'yelt-options' is wrapped in double quotes, which the "
      "launcher passes on: the runtime gets '\"-Xmx1g\"' (suggestion: remove the quotes: "
      "yelt-options=-Xmx1g)"},
     {},
     1},
    {"a main class in single quotes",
     "[Application]\napp.mainclass='com.example.Main'\n",
     nullptr,
     {"warning quoted-value 2: the value of 'app.mainclass' is wrapped in single quotes, which "
      "the launcher passes on: the runtime gets ''com.example.Main'' (suggestion: remove the "
      "quotes: app.mainclass=com.example.Main)"},
     {"quoted-value"},
     1},
    {"a class path beginning with ~/",
     mainClass + "app.classpath=~/lib/app.kab\n",
     nullptr,
     {"warning relative-path 3: an entry of 'app.classpath', '~/lib/app.kab', is not absolute "
      "after expansion: nothing expands '~', so it is a directory named '~' in the working "
      "directory (suggestion: put the file into the bundle and begin the path with $APPDIR/; "
      "the launcher expands neither '~' nor HOME)",
      "warning missing-file 3: an entry of 'app.classpath', '~/lib/app.kab', does not exist"},
     {"missing-file"},
     1},
    {"a module path entry in quotes",
     mainClass + "app.modulepath=$APPDIR/mods:\"$APPDIR/more\"\n",
     [](Bundle& b) {
         // Both directories exist, so the quotes alone cause the two warnings. After expansion the
         // second entry begins with a quote instead of a '/', which makes it relative, and no
         // directory has a name with the quotes in it.
         testsupport::makeDirs(b.appDir() + "/mods");
         testsupport::makeDirs(b.appDir() + "/more");
     },
     {"warning relative-path 3: an entry of 'app.modulepath', '\"{app}/more\"', is not absolute "
      "after expansion: the quotes or blanks around it are part of the path (suggestion: remove "
      "the quotes and blanks around the entry)",
      "warning missing-file 3: an entry of 'app.modulepath', '\"{app}/more\"', does not exist"},
     {"missing-file"},
     1},
    {"class path entries separated by ';'",
     mainClass + "app.classpath=$APPDIR/a.kab;$APPDIR/b.kab\n",
     [](Bundle& b) {
         // Both files exist under their own names. What is missing is the single path
         // '{app}/a.kab;{app}/b.kab', and the message can then blame the ';' and not an absent
         // file.
         testsupport::writeFile(b.appDir() + "/a.kab", "");
         testsupport::writeFile(b.appDir() + "/b.kab", "");
     },
     {"warning missing-file 3: an entry of 'app.classpath', '{app}/a.kab;{app}/b.kab', does not "
      "exist: ';' separates no entries here, so it is one path with ';' in it; the separator is "
      "':' (suggestion: separate the entries with ':': {app}/a.kab:{app}/b.kab)"},
     {"missing-file"},
     1},
    {"a comment after a class path entry: no other system's separator",
     mainClass + "app.classpath=$APPDIR/a.kab ; the application\n",
     [](Bundle& b) { testsupport::writeFile(b.appDir() + "/a.kab", ""); },
     {"warning comment-in-value 3: the value of 'app.classpath' goes on after a blank with ';', "
      "which begins no comment there: the runtime gets ' ; the application' as part of it "
      "(suggestion: put the comment on a line of its own, beginning with ';': "
      "app.classpath=$APPDIR/a.kab)",
      "warning missing-file 3: an entry of 'app.classpath', '{app}/a.kab ; the application', "
      "does not exist"},
     {"missing-file"},
     1},
    {"the runtime a link to a directory outside the bundle",
     mainClass,
     [](Bundle& b) {
         ::unlink(b.libPath().c_str());
         testsupport::makeDirs(b.inTmp("yelt"));
         // The library goes to the first place the launcher looks, only below another root, so the
         // runtime is complete when reached through the link and the link itself is the only thing
         // to report.
         b.installRuntime(Runtime::Library, b.inTmp("yelt/rt/") + testsupport::firstLibCandidate);
         // The directory has to go before the link is made, because creating a symbolic link fails
         // where something already exists.
         std::filesystem::remove_all(b.runtimeDir());
         std::filesystem::create_directory_symlink(b.inTmp("yelt/rt"), b.runtimeDir());
     },
     {"warning link-leaves-bundle 0: Contents/runtime is a symbolic link to {tmp}/yelt/rt, outside "
      "the bundle: the launcher starts through it, but codesign --verify --strict and the "
      "notary service refuse a link that leaves the bundle (suggestion: copy what it links to "
      "into the bundle: rm Contents/runtime && cp -R {tmp}/yelt/rt Contents/runtime)"},
     {},
     1},
    {"the runtime copied without its Contents level",
     mainClass,
     runtimeAt("Home/lib/libzell.dylib"),
     {"error launcher-error 0: Failed to find QORM in \"{rt}\" directory. (suggestion: the "
      "library lies at {rt}/Home/lib/libzell.dylib: the runtime was copied without its Contents "
      "directory; move {rt}/Home to {rt}/Contents/Home)"},
     {},
     2},
    {"only the runtime's Home copied",
     mainClass,
     runtimeAt("lib/libzell.dylib"),
     {"error launcher-error 0: Failed to find QORM in \"{rt}\" directory. (suggestion: the "
      "library lies at {rt}/lib/libzell.dylib: only the runtime's Home directory was copied; "
      "move the content of {rt} to {rt}/Contents/Home)"},
     {},
     2},
    {"the runtime copied in a directory of its own",
     mainClass,
     runtimeAt("yelt-21/Contents/Home/lib/libzell.dylib"),
     {"error launcher-error 0: Failed to find QORM in \"{rt}\" directory. (suggestion: the "
      "library lies at {rt}/yelt-21/Contents/Home/lib/libzell.dylib, one directory too deep; "
      "move the content of {rt}/yelt-21 to {rt})"},
     {},
     2},
    {"a main class in none of the archives",
     "[Application]\napp.mainclass=com.example.Main\napp.classpath=$APPDIR/app.kab\n"
     "app.classpath=$APPDIR/classes\n",
     [](Bundle& b) {
         // A real archive with a different class in it. The check can read its entries and so be
         // sure that com/example/Main.class is absent; a file that is no archive would leave that
         // open, and no warning would follow.
         testsupport::writeZip(b.appDir() + "/app.kab", {{"com/example/Other.class", classBytes}});
         // The package's directory exists but holds no Main.class, so the lookup has to be for the
         // file. Together with app.kab this makes the 2 entries in the message.
         testsupport::makeDirs(b.appDir() + "/classes/com/example");
     },
     {"warning main-class-not-found 2: the main class 'com.example.Main' is in none of the class "
      "path's 2 entries (no 'com/example/Main.class'), so the runtime would not find it "
      "(suggestion: add the archive that holds com.example.Main to app.classpath, or correct "
      "app.mainclass)"},
     {"main-class-not-found"},
     1},
    {"a suppression without its ':'",
     "; tavik-check ignore=no-main\n[Application]\napp.splash=\n",
     nullptr,
     {"note unused-suppression 1: this comment lacks the ':' after 'tavik-check', so it is no "
      "suppression and silences nothing: 'tavik-check ignore=no-main' (suggestion: ; "
      "tavik-check: ignore=no-main)",
      "warning relative-path 3: the value of 'app.splash' is empty, which stands for the working "
      "directory (suggestion: remove the empty entry)",
      "warning no-main 0: none of 'app.mainclass', 'app.mainmodule', 'app.mainkab' is set in "
      "[Application], so the runtime is given no main entry (suggestion: set app.mainclass (or "
      "app.mainmodule, or app.mainkab) in [Application])"},
     {"no-main"},
     1},

    // The same values written right.
    {"a blank inside one option",
     mainClass + "[YeltOptions]\nyelt-options=-Dapp.title=My App\nyelt-options=-Xmx1g\n"
                 "[ArgOptions]\narguments=Hello world -\narguments=--name=a -1\n",
     nullptr,
     {},
     {},
     0},
    {"a ';' and quotes inside a value",
     mainClass + "[YeltOptions]\nyelt-options=-Dpath=a;b\nyelt-options=-Dtitle=\"My App\"\n"
                 "[ArgOptions]\narguments=\"\narguments='a' and 'b'\n",
     nullptr,
     {},
     {},
     0},
    {"what begins like an option or a comment inside quotes of one option",
     mainClass + "[YeltOptions]\nyelt-options=-Dcmd=\"ls -la\"\n"
                 "yelt-options=-Dexample.args='--verbose --debug'\n"
                 "[ArgOptions]\narguments=--sql=\"select 1 ; select 2\"\n"
                 "arguments=--sql \"select 1 ; select 2\"\n",
     nullptr,
     {},
     {},
     0},
    {"class path entries separated by ':'",
     mainClass + "app.classpath=$APPDIR/a.kab:$APPDIR/b.kab\n",
     [](Bundle& b) {
         // Empty files are enough. They exist, so no missing-file is due, and as they are no
         // readable archives, nothing can be said about where Main is.
         testsupport::writeFile(b.appDir() + "/a.kab", "");
         testsupport::writeFile(b.appDir() + "/b.kab", "");
     },
     {},
     {},
     0},
    {"the runtime a link within the bundle",
     mainClass,
     [](Bundle& b) {
         // Moves the installed runtime with all its content and frees the name for the link.
         std::filesystem::rename(b.runtimeDir(), b.path("Contents/rt"));
         // The relative target is resolved from the directory that holds the link, so "rt" means
         // Contents/rt and stays inside the bundle.
         std::filesystem::create_directory_symlink("rt", b.runtimeDir());
     },
     {},
     {},
     0},
    {"the main class in the second archive",
     "[Application]\napp.mainclass=com.example.Main\napp.classpath=$APPDIR/lib.kab\n"
     "app.classpath=$APPDIR/app.kab\n",
     [](Bundle& b) {
         // The first archive is readable but lacks the class. Only a search that goes on to the
         // second entry keeps this case free of main-class-not-found.
         testsupport::writeZip(b.appDir() + "/lib.kab", {{"org/lib/Util.class", classBytes}});
         testsupport::writeZip(b.appDir() + "/app.kab", {{"com/example/Main.class", classBytes}});
     },
     {},
     {},
     0},
    {"the main class in a directory of the class path",
     "[Application]\napp.mainclass=com.example.Main\napp.classpath=$APPDIR/classes\n",
     [](Bundle& b) {
         // In a directory the class is an ordinary file below its package path: com.example.Main
         // becomes com/example/Main.class.
         testsupport::writeFile(b.appDir() + "/classes/com/example/Main.class", classBytes);
     },
     {},
     {},
     0},
    {"an entry that is no archive: the main class may be anywhere",
     "[Application]\napp.mainclass=com.example.Main\napp.classpath=$APPDIR/app.kab\n",
     [](Bundle& b) { testsupport::writeFile(b.appDir() + "/app.kab", "no archive"); },
     {},
     {},
     0},
    {"a suppression with its ':'",
     "; tavik-check: ignore-file=no-main\n[Application]\n",
     nullptr,
     {},
     {},
     0},
};

class HandMistakes : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(HandMistakes, NamedWithTheirCauseAndFix) {
    const MistakeCase& c = GetParam();
    // A new bundle for each case, since the setups delete, move and link parts of it.
    Bundle b;
    // Has to come before the setup: several setups unlink or move the library installed here.
    b.installRuntime(Runtime::Library);
    b.writeCfg(c.cfg);
    // Calling an empty std::function throws, so cases without a setup must be skipped.
    if (c.setup) {
        c.setup(b);
    }
    // The two variables are fixed for the check's run so that the findings don't hang on the shell
    // the tests are started from. They are held in named objects because a temporary would be gone
    // before checkBundle is called.
    const ScopedEnv home("HOME", b.home().c_str());
    const ScopedEnv libPath("DYLD_LIBRARY_PATH", nullptr);
    check::Options options;
    options.bundle = b.root();
    const check::Report r = check::checkBundle(options);
    Lines expected;
    // Placeholders are filled in only now, for this case's own bundle.
    for (const std::string& line : c.expected) {
        expected.push_back(placed(line, b));
    }
    // The whole lists are compared, so an additional, missing or reordered finding fails too, and
    // an empty list demands that there are no findings at all. None of the three checks stops the
    // test, so one run shows everything that differs.
    EXPECT_EQ(expected, findings(r));
    EXPECT_EQ(c.failsAfterCall, r.failsAfterCall);
    EXPECT_EQ(c.status, r.exitStatus());
}

// Turns each row into a test of its own, numbered by its position in the table. A row put in the
// middle shifts the numbers of those after it, which matters for filters that select a case by
// number.
INSTANTIATE_TEST_SUITE_P(AsWrittenByHand, HandMistakes, ::testing::ValuesIn(mistakeCases));

} // namespace
