// The bundle check run in this process on temporary bundles: one finding per configuration,
// with its exact code, line and suggestion, and the launcher's own failures as errors.
#include "share/native/check/BundleCheck.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/native/check/NearestName.h"
#include "test/support/TempBundle.h"
#include "test/support/ScopedEnv.h"
#include "test/support/Messages.h"

namespace {

using testsupport::Bundle;
using testsupport::Runtime;
using testsupport::ScopedEnv;
using Lines = std::vector<std::string>;

const std::string mainOnly = testsupport::minimalCfg;

// Every finding as "severity code line: suggestion".
Lines summary(const check::Report& r) {
    // The message is left out, so a change of its wording fails the FindingMessages tests and not
    // the table. A finding without a suggestion still gives the colon and a blank, as in "note
    // text-after-header 1: ", and the expected strings must end that way.
    Lines out;
    for (const check::Diagnostic& d : r.diagnostics) {
        out.push_back(std::string(check::severityName(d.severity)) + " " + d.code + " " +
                      std::to_string(d.line) + ": " + d.suggestion);
    }
    return out;
}

// The environment every check here runs in: the launcher's variables set as a test chooses.
class CheckEnv {
public:
    // Tests create it after the bundle, as a named local that lives until the check is done. HOME
    // points into the temporary bundle's own home, so no configuration of the person running the
    // tests is picked up. The null pointer stands for no DYLD_LIBRARY_PATH at all, which is not
    // the same as an empty one.
    explicit CheckEnv(const Bundle& b)
        : home("HOME", b.home().c_str()), libPath("DYLD_LIBRARY_PATH", nullptr) {}

private:
    ScopedEnv home;
    ScopedEnv libPath;
};

// One bundle and what the check must say about it. The trailing members are ordered so that a row
// can leave out bundleParent; the row for the unsettled macro sets it, because there the expanded
// $APPDIR must itself contain the text $APPDIR again.
struct FindingCase {
    const char* name;
    std::string cfg;
    Lines expected; // summary() of the report
    // 0 for a report that is empty or holds notes alone, 1 once there is a warning, 2 once there
    // is an error. The relative runtime row has one warning and one error, and so expects 2.
    int status;     // exit status
    // May be null. It runs last before the check, and can therefore change the options, the files
    // and the environment that the test has already set.
    std::function<void(Bundle&, check::Options&)> setup;
    const char* bundleParent = "";
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of FindingCase.
// Without it a failing row would be shown as the raw bytes of the struct instead of by its name.
void PrintTo(const FindingCase& c, std::ostream* os) {
    *os << c.name;
}

const FindingCase findingCases[] = {
    {"clean", mainOnly, {}, 0, nullptr},
    {"byte-order mark",
     "\xEF\xBB\xBF[ArgOptions]\narguments=a\n" + mainOnly,
     {"warning byte-order-mark 1: save the file as UTF-8 without a byte-order mark",
      "warning outside-section 2: put them below a section header such as [Application]"},
     1,
     nullptr},
    {"carriage return kept by a value",
     "[Application]\napp.mainclass=Main\r\n",
     {"warning carriage-return 2: save the file with LF line ends"},
     1,
     nullptr},
    {"carriage return in a name without =",
     mainOnly + "[ArgOptions]\narguments\r\n",
     {"warning carriage-return 4: save the file with LF line ends"},
     1,
     nullptr},
    {"carriage return alone: an empty line of a CR LF file",
     mainOnly + "\r\n[ArgOptions]\narguments=a\n",
     {"warning carriage-return 3: save the file with LF line ends"},
     1,
     nullptr},
    {"every line ends with CR LF: one finding for the file",
     "[Application]\r\napp.mainclass=Main\r\n; c\r\n[ArgOptions]\r\narguments=a\r\narguments\r\n",
     {"warning carriage-return 1: save the file with LF line ends"},
     1,
     nullptr},
    {"every line but the last, which has no line end, ends with CR LF: one finding",
     "[Application]\r\napp.mainclass=Main\r\n[ArgOptions]\r\narguments=a\r\narguments=b",
     {"warning carriage-return 1: save the file with LF line ends"},
     1,
     nullptr},
    {"some CR LF lines among LF ones: one finding each",
     "[Application]\napp.mainclass=Main\r\n[ArgOptions]\narguments=a\narguments=b\r\n",
     {"warning carriage-return 2: save the file with LF line ends",
      "warning carriage-return 5: save the file with LF line ends"},
     1,
     nullptr},
    {"indented header",
     mainOnly + " [ArgOptions]\n",
     {"warning indented-line 3: [ArgOptions]"},
     1,
     nullptr},
    {"indented property",
     mainOnly + "\tapp.splash=x\n",
     {"warning indented-line 3: app.splash"},
     1,
     nullptr},
    {"indented unknown name",
     mainOnly + " app.splashes=x\n",
     {"warning indented-line 3: "},
     1,
     nullptr},
    {"hash comment",
     mainOnly + "#app.splash=x\n",
     {"warning not-a-comment 3: begin the line with ';'"},
     1,
     nullptr},
    {"hash comment on the first line: no dropped run besides",
     "# settings\n" + mainOnly,
     {"warning not-a-comment 1: begin the line with ';'"},
     1,
     nullptr},
    {"hash comment before a dropped line: the run counts only that",
     "# settings\narguments=a\n" + mainOnly,
     {"warning not-a-comment 1: begin the line with ';'",
      "warning outside-section 2: put them below a section header such as [Application]"},
     1,
     nullptr},
    {"blanks before ;",
     mainOnly + "  ; note\n",
     {"warning not-a-comment 3: begin the line with ';'"},
     1,
     nullptr},
    {"unknown section",
     mainOnly + "[Argoptions]\narguments=a\n; c\narguments=b\n",
     {"warning unknown-section 3: [ArgOptions]"},
     1,
     nullptr},
    {"unknown section: blanks around the name, another case",
     mainOnly + "[ argoptions\t]\narguments=a\n",
     {"warning unknown-section 3: [ArgOptions]"},
     1,
     nullptr},
    {"unknown section, nothing near",
     mainOnly + "[Extras]\n",
     {"warning unknown-section 3: "},
     1,
     nullptr},
    {"outside any section",
     "arguments=a\narguments=b\n" + mainOnly,
     {"warning outside-section 1: put them below a section header such as [Application]"},
     1,
     nullptr},
    {"unknown property: case",
     "[Application]\napp.mainClass=Main\napp.mainclass=Main\n",
     {"warning unknown-property 2: app.mainclass"},
     1,
     nullptr},
    {"unknown property: blank before =",
     mainOnly + "app.splash =x\n",
     {"warning unknown-property 3: app.splash"},
     1,
     nullptr},
    {"unknown property: blanks around =",
     mainOnly + "app.splash   =   x\n",
     {"warning unknown-property 3: app.splash"},
     1,
     nullptr},
    {"unknown property: two letters off",
     mainOnly + "app.clspath=x\n",
     {"warning unknown-property 3: app.classpath"},
     1,
     nullptr},
    {"unknown property: swapped letters",
     mainOnly + "app.slpash=x\n",
     {"warning unknown-property 3: app.splash"},
     1,
     nullptr},
    {"unknown property: two equally near",
     mainOnly + "app.mainkass=x\n",
     {"warning unknown-property 3: "},
     1,
     nullptr},
    {"unknown property: nothing near",
     mainOnly + "app.name=x\n",
     {"warning unknown-property 3: "},
     1,
     nullptr},
    {"missing =",
     mainOnly + "[ArgOptions]\narguments\n",
     {"warning missing-equals 4: arguments=VALUE"},
     1,
     nullptr},
    {"property in a section that does not read it",
     mainOnly + "[YeltOptions]\napp.mainclass=X\n",
     {"warning unused-property 4: [Application]"},
     1,
     nullptr},
    {"an option under [ArgOptions]: a lost line",
     mainOnly + "[ArgOptions]\nyelt-options=-Xmx1g\n",
     {"warning unused-property 4: [YeltOptions]"},
     1,
     nullptr},
    {"property never read",
     mainOnly + "app.version=1.0\n",
     {"note unused-property 3: "},
     0,
     nullptr},
    {"section never read",
     mainOnly + "[AppCDSYeltOptions]\nyelt-options=-Xshare\n",
     {"note unused-property 4: [YeltOptions]"},
     0,
     nullptr},
    {"replaced block",
     "[ArgOptions]\narguments=a\narguments=b\n" + mainOnly + "[ArgOptions]\narguments=c\n",
     {"warning replaced-block 6: merge the blocks into one"},
     1,
     nullptr},
    {"block without known property replaces nothing",
     "[ArgOptions]\narguments=a\n" + mainOnly + "[ArgOptions]\nargs=c\n",
     {"warning unknown-property 6: "},
     1,
     nullptr},
    {"repeated property",
     "[Application]\napp.mainclass=A\napp.mainclass=Main\n",
     {"warning repeated-property 2: "},
     1,
     nullptr},
    {"repeated list property is no repetition",
     mainOnly + "[ArgOptions]\narguments=a\narguments=b\n",
     {},
     0,
     nullptr},
    {"text after header",
     "[Application] trailing\napp.mainclass=Main\n",
     {"note text-after-header 1: "},
     0,
     nullptr},
    {"carriage return after a header is no text",
     "[Application]\r\napp.mainclass=Main\n",
     {},
     0,
     nullptr},
    {"unsettled macro",
     mainOnly + "[ArgOptions]\narguments=$APPDIR\n",
     {"warning unsettled-macro 4: "},
     1,
     nullptr,
     "in$APPDIR"},
    {"macro typo: case",
     mainOnly + "[ArgOptions]\narguments=$APPDIr/x\n",
     {"warning macro-typo 4: $APPDIR"},
     1,
     nullptr},
    {"macro typo: letters off",
     mainOnly + "[YeltOptions]\nyelt-options=-Dx=$ROTDIR\n",
     {"warning macro-typo 4: $ROOTDIR"},
     1,
     nullptr},
    {"dollar in a class name", "[Application]\napp.mainclass=Outer$Inner\n", {}, 0, nullptr},
    {"dollar in a class name, capitals",
     "[Application]\napp.mainclass=Outer$INNER\n",
     {},
     0,
     nullptr},
    {"macro in the spellings of other tools",
     mainOnly + "[ArgOptions]\narguments=${APPDIR}/a\narguments=$(BinDir)\narguments=%ROOTDIR%\n",
     {"warning macro-typo 4: $APPDIR", "warning macro-typo 5: $BINDIR",
      "warning macro-typo 6: $ROOTDIR"},
     1,
     nullptr},
    {"environment variables are not expanded",
     mainOnly + "[YeltOptions]\nyelt-options=-Dh=$HOME -Du=${USER}\nyelt-options=%RUNTIME_HOME%\n",
     {"warning not-expanded 4: write the value out, or use $APPDIR, $BINDIR or $ROOTDIR",
      "warning not-expanded 4: write the value out, or use $APPDIR, $BINDIR or $ROOTDIR",
      "warning options-in-one-value 4: give each option a line of its own: "
      "'yelt-options=-Dh=$HOME', 'yelt-options=-Du=${USER}'",
      "warning not-expanded 5: write the value out, or use $APPDIR, $BINDIR or $ROOTDIR"},
     1,
     nullptr},
    {"no environment-style name: lower case, one letter, a lone sign, a percentage",
     mainOnly + "[ArgOptions]\narguments=$home $X $ 100% $1 ${ %A\n",
     {},
     0,
     nullptr},
    {"macro followed by text still expands",
     mainOnly + "[ArgOptions]\narguments=$APPDIRx\n",
     {},
     0,
     nullptr},
    {"relative runtime",
     mainOnly + "app.runtime=runtime\n",
     {"warning relative-path 3: begin it with $APPDIR/ or $ROOTDIR/", "error launcher-error 0: "},
     2,
     nullptr},
    {"relative class path entry that exists",
     mainOnly + "app.classpath=$APPDIR/a.kab:.\n",
     {"warning relative-path 3: begin it with $APPDIR/ or $ROOTDIR/"},
     1,
     [](Bundle& b, check::Options&) { testsupport::writeFile(b.appDir() + "/a.kab", "k"); }},
    {"empty class path entry",
     mainOnly + "app.classpath=\n",
     {"warning relative-path 3: remove the empty entry"},
     1,
     nullptr},
    {"missing class path entry",
     mainOnly + "app.classpath=$APPDIR/missing.kab\n",
     {"warning missing-file 3: "},
     1,
     nullptr},
    {"missing file: a near name beside it",
     mainOnly + "app.classpath=$APPDIR/lib/app.kab:$APPDIR/other.zip:$APPDIR/Util.kab\n",
     {"warning missing-file 3: 'App.kab' is in the same directory",
      "warning missing-file 3: 'other.kab' is in the same directory",
      "warning missing-file 3: 'util.kab' is in the same directory"},
     1,
     [](Bundle& b, check::Options&) {
         testsupport::writeFile(b.appDir() + "/lib/App.kab", "k");
         // Suggested for other.zip although zip and kab differ in all three letters. That is more
         // than the two edits nearestName allows, so a file name is also matched when just its
         // extension is another.
         testsupport::writeFile(b.appDir() + "/other.kab", "k");
         testsupport::writeFile(b.appDir() + "/util.kab", "k");
     }},
    {"missing file: two names equally near, none suggested",
     mainOnly + "app.splash=$APPDIR/s.png\n",
     {"warning missing-file 3: "},
     1,
     [](Bundle& b, check::Options&) {
         // s.png is one changed letter away from a.png and from b.png. With a tie the finding
         // stays, but its suggestion is empty.
         testsupport::writeFile(b.appDir() + "/a.png", "p");
         testsupport::writeFile(b.appDir() + "/b.png", "p");
     }},
    {"missing module path entry",
     mainOnly + "app.modulepath=$ROOTDIR/mods\n",
     {"warning missing-file 3: "},
     1,
     nullptr},
    {"missing splash",
     mainOnly + "app.splash=$APPDIR/splash.png\n",
     {"warning missing-file 3: "},
     1,
     nullptr},
    {"only the last splash is checked",
     mainOnly + "app.splash=$APPDIR/none.png\napp.splash=$APPDIR/s.png\n",
     {"warning repeated-property 3: "},
     1,
     [](Bundle& b, check::Options&) { testsupport::writeFile(b.appDir() + "/s.png", "p"); }},
    {"main archive present",
     "[Application]\napp.mainkab=$APPDIR/app.kab\n",
     {},
     0,
     [](Bundle& b, check::Options&) { testsupport::writeFile(b.appDir() + "/app.kab", "k"); }},
    {"no main",
     "[ArgOptions]\narguments=a\n",
     {"warning no-main 0: set app.mainclass (or app.mainmodule, or app.mainkab) in [Application]"},
     1,
     nullptr},
    {"launcher outside Contents/MacOS",
     mainOnly,
     {"warning launcher-location 0: put the launcher into the bundle's Contents/MacOS directory"},
     1,
     [](Bundle& b, check::Options& o) {
         // The options name the launcher itself here, not the bundle. Contents/bin/Demo lies as
         // deep as Contents/MacOS/Demo, so the launcher still arrives at the right root and finds
         // its configuration; that is why the place is a warning and not an error.
         o.bundle = b.path("Contents/bin/Demo");
         testsupport::copyFile(testsupport::launcherBinary(), o.bundle);
     }},
    {"per-user configuration",
     "[Application]\napp.mainclass=Bundled\n",
     {"note user-configuration 0: "},
     0,
     [](Bundle& b, check::Options& o) {
         // The package name is what leads to a per-user file: HOME, then Library/Application
         // Support, the package and Demo.cfg. Without this line the file written next would not be
         // looked for.
         b.writePackage("pkg\n");
         testsupport::writeFile(b.home() + "/Library/Application Support/pkg/Demo.cfg", mainOnly);
         // Naming the home makes a start from Finder use the same one. If it were left to the
         // environment, a finder-differs warning would join the expected findings, as the end of
         // the Suppression test shows.
         o.home = check::Options::Home::Given;
         o.homeDir = b.home();
     }},
    {"per-user configuration that others could write: the launcher refuses it",
     "[Application]\napp.mainclass=Bundled\n",
     {"error unsafe-user-configuration 0: make the file and every folder from HOME down to it "
      "your own (chown) and not writable by group or others (chmod go-w); an access control "
      "list (ls -le) can grant write access too"},
     2,
     [](Bundle& b, check::Options& o) {
         // The file itself stays as written; the folder two levels above it is what gets opened to
         // everybody. The refusal must therefore come from looking at the whole way from HOME
         // down. The mode is changed after the file is written, since the folder has to exist by
         // then, and chmod, unlike creation, is not cut down by the umask.
         b.writePackage("pkg\n");
         const std::string support = b.home() + "/Library/Application Support";
         testsupport::writeFile(support + "/pkg/Demo.cfg", mainOnly);
         ::chmod(support.c_str(), 0777);
         o.home = check::Options::Home::Given;
         o.homeDir = b.home();
     }},
    {"package name that leaves its folder",
     mainOnly,
     {"error package-name-escapes 0: name the package without \"..\", for example by the bundle "
      "identifier"},
     2,
     [](Bundle& b, check::Options& o) {
         // Counted from Library/Application Support, the first two ".." reach HOME and the next
         // two go above it. No file is written at the target: the name alone is an error.
         b.writePackage("../../../../tmp/elsewhere\n");
         o.home = check::Options::Home::Given;
         o.homeDir = b.home();
     }},
    {"package name with '..' inside a component: it stays in its folder",
     mainOnly,
     {},
     0,
     [](Bundle& b, check::Options& o) {
         // A component leaves its folder when it is exactly "..". Here "com..demo", "..x" and
         // "y.." merely contain two dots, so a search for ".." anywhere in the text would wrongly
         // refuse this name.
         b.writePackage("com..demo/..x/y..\n");
         o.home = check::Options::Home::Given;
         o.homeDir = b.home();
     }},
    {"per-user configuration left out",
     mainOnly,
     {},
     0,
     [](Bundle& b, check::Options& o) {
         // The per-user file lacks its closing bracket, which would be a launcher error if it were
         // read. The empty report thus proves that Home::None keeps the file out.
         b.writePackage("pkg\n");
         testsupport::writeFile(b.home() + "/Library/Application Support/pkg/Demo.cfg", "[x\n");
         o.home = check::Options::Home::None;
     }},
    {"package without HOME",
     mainOnly,
     {"warning no-home 0: ",
      "warning finder-differs 0: check with the HOME that Finder gives, or --home DIR"},
     1,
     [](Bundle& b, check::Options&) {
         // HOME is removed after CheckEnv has set it, which works because setup runs later. There
         // are two findings: the per-user file cannot be looked for, and a start from Finder,
         // which does give a HOME, would go another way.
         b.writePackage("pkg\n");
         ::unsetenv("HOME");
     }},
    {"package with empty HOME",
     mainOnly,
     {"warning no-home 0: ",
      "warning finder-differs 0: check with the HOME that Finder gives, or --home DIR"},
     1,
     [](Bundle& b, check::Options&) {
         // An empty HOME must give the same two findings as a missing one; it must not turn into a
         // path that begins at the root of the file system.
         b.writePackage("pkg\n");
         ::setenv("HOME", "", 1);
     }},
    {"library path with an empty entry",
     mainOnly,
     // Finder gives no DYLD_LIBRARY_PATH.
     {"warning library-path 0: remove the empty entry from DYLD_LIBRARY_PATH",
      "warning finder-differs 0: do not rely on DYLD_LIBRARY_PATH from the shell"},
     1,
     [](Bundle&, check::Options&) { ::setenv("DYLD_LIBRARY_PATH", "/opt/lib:", 1); }},
};

// Holds no state of its own. Each row builds its bundle inside the test body, so rows do not
// affect one another.
class Findings : public ::testing::TestWithParam<FindingCase> {};

// Prepares a bundle that would start, lets the row spoil it, and checks it once. The order
// matters: setup needs the written files, and its changes of the environment have to come after
// CheckEnv.
TEST_P(Findings, ExactCodeLineAndSuggestion) {
    const FindingCase& c = GetParam();
    // The name Demo also decides the file names the rows rely on, such as Demo.cfg in the per-user
    // folder.
    Bundle b("Demo", c.bundleParent);
    b.installRuntime(Runtime::Library);
    b.writeCfg(c.cfg);
    const CheckEnv env(b);
    check::Options options;
    options.bundle = b.root();
    // Calling an empty std::function throws std::bad_function_call, so rows with a null setup have
    // to be passed over.
    if (c.setup) {
        c.setup(b, options);
    }
    const check::Report r = check::checkBundle(options);
    // Compares the whole list, so an additional finding or another order fails as well as a
    // missing one.
    EXPECT_EQ(c.expected, summary(r));
    EXPECT_EQ(c.status, r.exitStatus());
    for (const check::Diagnostic& d : r.diagnostics) {
        EXPECT_EQ(d.line == 0 ? std::string() : b.cfgPath(), d.file) << d.code;
    }
}

// No name generator is given, so the tests are numbered by their place in the table. A row
// inserted in the middle renumbers those after it, which matters to test filters.
INSTANTIATE_TEST_SUITE_P(OnePerConfiguration, Findings, ::testing::ValuesIn(findingCases));

// The messages name what the packager must look at.
TEST(FindingMessages, NameTheLinesAndCounts) {
    // The table above leaves the messages out, so this test checks their text: which lines are
    // named, how many are counted, and the forms for none and for one.
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main\napp.splash=x\n[Other]\narguments=a\n"
               "arguments=b\n[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=x\r\n");
    const CheckEnv env(b);
    check::Options options;
    options.bundle = b.root();
    const check::Report r = check::checkBundle(options);
    Lines messages;
    for (const check::Diagnostic& d : r.diagnostics) {
        messages.push_back(std::to_string(d.line) + " " + d.message);
    }
    EXPECT_EQ((Lines{"4 unknown section [Other]; its 2 property lines are dropped",
                     "7 this [Application] block replaces the earlier one; the values of lines "
                     "2, 3 are lost",
                     "10 the line ends with a carriage return (CR LF line end), which the value "
                     "of 'arguments' keeps"}),
              messages);

    // An empty block of an unknown section drops nothing.
    b.writeCfg(mainOnly + "[Extras]\n");
    // The same options are used for a second run; the check reads the configuration afresh on each
    // call, so rewriting the file is enough.
    const check::Report empty = check::checkBundle(options);
    // Stops the test here if the count is wrong, as the next line would otherwise read past the
    // end of an empty list.
    ASSERT_EQ(1u, empty.diagnostics.size());
    EXPECT_EQ("unknown section [Extras]; it holds no property line", empty.diagnostics[0].message);

    // One lost line is named in the singular.
    b.writeCfg("[ArgOptions]\narguments=a\n" + mainOnly + "[ArgOptions]\narguments=b\n");
    const check::Report one = check::checkBundle(options);
    ASSERT_EQ(1u, one.diagnostics.size());
    EXPECT_EQ("this [ArgOptions] block replaces the earlier one; the value of line 2 is lost",
              one.diagnostics[0].message);
}

// The per-user configuration's findings: the launcher's own refusal line, in place of the note
// that the file replaces the bundle's, and the package name as written.
TEST(FindingMessages, PerUserConfigurationAndPackageName) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg(mainOnly);
    // One ".." takes the path from Application Support up to Library, which is still below HOME.
    // It is reported all the same: the rule is about leaving the package folder's place, not about
    // leaving HOME.
    b.writePackage("../pkg\n");
    // The ".." is kept and not resolved, since the refusal prints the path as the launcher puts it
    // together. A shortened path would name the same file but not match the message.
    const std::string cfg = b.home() + "/Library/Application Support/../pkg/Demo.cfg";
    testsupport::writeFile(cfg, mainOnly);
    ::chmod(cfg.c_str(), 0606);
    const CheckEnv env(b);
    check::Options options;
    options.bundle = b.root();
    options.home = check::Options::Home::Given;
    options.homeDir = b.home();
    const check::Report r = check::checkBundle(options);
    Lines messages;
    for (const check::Diagnostic& d : r.diagnostics) {
        messages.push_back(d.code + ": " + d.message);
    }
    // The findings come in the order in which the start meets them: first the package name, then
    // the file it leads to. The mode 0606 lets others write but not the group, and the message has
    // to repeat that mode.
    EXPECT_EQ(
        (Lines{"package-name-escapes: the package name \"../pkg\" has a \"..\" component, so "
               "the per-user configuration is looked for outside Library/Application "
               "Support",
               "unsafe-user-configuration: " +
                   testsupport::userCfgRefused(cfg, cfg, testsupport::writableByOthers("0606"))}),
        messages);
    // The bundle's own configuration is present and valid, yet a refused per-user file ends the
    // start. There is no fallback to it, so no configuration file is reported as used.
    EXPECT_FALSE(r.wouldStart);
    EXPECT_EQ("", r.configFile);
}

// Each code is listed up to a limit; the rest is counted in one finding of the same code.
TEST(FindingLimit, ManyFaultyLinesAreCounted) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    std::string cfg = mainOnly;
    for (int i = 0; i < 250; ++i) {
        cfg += "app.name=" + std::to_string(i) + "\n";
    }
    b.writeCfg(cfg + "[Other]\n");
    const CheckEnv env(b);
    check::Options options;
    options.bundle = b.root();
    const check::Report r = check::checkBundle(options);
    // 200 listed findings, one for [Other] and one that counts the rest. It is an assertion that
    // stops the test because the indexes below go up to 201.
    ASSERT_EQ(202u, r.diagnostics.size());
    EXPECT_EQ(3, r.diagnostics[0].line);
    EXPECT_EQ(202, r.diagnostics[199].line);
    EXPECT_EQ("unknown-section", r.diagnostics[200].code);
    const check::Diagnostic& more = r.diagnostics[201];
    EXPECT_EQ("unknown-property", more.code);
    // The counting finding takes the severity of the ones it stands for, so cutting the list does
    // not make the report milder. It comes after the listed findings and has no line.
    EXPECT_EQ(check::Severity::Warning, more.severity);
    EXPECT_EQ(0, more.line);
    EXPECT_EQ("50 more findings of this kind are not listed", more.message);
}

// The notes of a suppression comment that names hundreds of codes are held to the limit too.
TEST(FindingLimit, ManyUnusedSuppressionsAreCounted) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    std::string codes;
    // Makes code0 to code249. None of these codes silences anything, so each one gives a note of
    // its own from a single comment line.
    for (int i = 0; i < 250; ++i) {
        codes += (i == 0 ? "" : ",") + std::string("code") + std::to_string(i);
    }
    b.writeCfg("; tavik-check: ignore-file=" + codes + "\n" + mainOnly);
    const CheckEnv env(b);
    check::Options options;
    options.bundle = b.root();
    const check::Report r = check::checkBundle(options);
    // Points into r.diagnostics and is valid as long as r lives unchanged. Other findings are
    // passed over so that front and back are the first note and the counting one.
    std::vector<const check::Diagnostic*> notes;
    for (const check::Diagnostic& d : r.diagnostics) {
        if (d.code == "unused-suppression") {
            notes.push_back(&d);
        }
    }
    // The extra one is the note that counts the rest. The 50 expected in its message is 250 less
    // the limit, so changing maxFindingsPerCode means changing that text or the number of codes
    // too.
    ASSERT_EQ(check::maxFindingsPerCode + 1, notes.size());
    EXPECT_EQ(1, notes.front()->line);
    EXPECT_EQ(check::Severity::Note, notes.back()->severity);
    EXPECT_EQ(0, notes.back()->line);
    EXPECT_EQ("50 more findings of this kind are not listed", notes.back()->message);
}

struct NearestCase {
    std::string name;
    std::string expected;
};

// Checks the order of the rules: a match that differs in case alone, then at most two edits, then
// none. Against Application, "Aplicaton" lacks a p and an i and is still matched; "Aplcaton" lacks
// a p and both i, three edits, and gets the empty string. An empty name is far from all three
// names and gets no suggestion.
TEST(NearestName, CaseThenTwoEditsThenNone) {
    const Lines known = {"Application", "ArgOptions", "YeltOptions"};
    const NearestCase cases[] = {
        {"application", "Application"},
        {"ARGOPTIONS", "ArgOptions"},
        {"Aplication", "Application"},
        {"Applicaton", "Application"},
        {"Appliaction", "Application"},
        {"Aplicaton", "Application"},
        {"Aplcaton", ""},
        {"YeltOption", "YeltOptions"},
        {"", ""},
        {"ArgOption", "ArgOptions"},
    };
    for (const NearestCase& c : cases) {
        EXPECT_EQ(c.expected, check::nearestName(c.name, known)) << c.name;
    }
    // Equally near to two names: no suggestion.
    EXPECT_EQ("", check::nearestName("ab", {"aa", "bb"}));
    // The same name in another case wins over a nearer one.
    EXPECT_EQ("ab", check::nearestName("AB", {"aa", "ab"}));
}

// A way to keep the launcher from starting and the message it must give. The message is a function
// of the bundle because its paths are known only once the temporary bundle exists. Unlike in
// FindingCase, setup may not be null, since the test calls it without asking.
struct ErrorCase {
    const char* name;
    std::function<void(Bundle&, check::Options&)> setup;
    std::function<std::string(const Bundle&)> message; // the whole message, or its beginning
    // Set for the dynamic loader's failures: the text after "Error: " comes from the system and
    // can differ from one to the next, so it is not compared.
    bool prefixOnly;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

const ErrorCase errorCases[] = {
    {"missing configuration", [](Bundle&, check::Options&) {},
     [](const Bundle& b) { return testsupport::cannotOpen(b.cfgPath(), std::strerror(ENOENT)); },
     false},
    {"header without ]",
     [](Bundle& b, check::Options&) { b.writeCfg(mainOnly + "\n[ArgOptions\n"); },
     [](const Bundle& b) { return testsupport::missingBracket(b.cfgPath(), 4); }, false},
    {"configuration that is a directory",
     [](Bundle& b, check::Options&) { testsupport::makeDirs(b.cfgPath()); },
     [](const Bundle& b) {
         // Opening a directory for reading succeeds and the first read fails with EISDIR. The
         // expected message is therefore about reading to the end and not about opening.
         return testsupport::cannotReadToEnd(b.cfgPath(), std::strerror(EISDIR));
     },
     false},
    {"no runtime library",
     [](Bundle& b, check::Options&) {
         // The test has already installed a library, so it is taken away again. What stays is a
         // runtime directory without one, and the message names that directory.
         b.writeCfg(mainOnly);
         ::unlink(b.libPath().c_str());
     },
     [](const Bundle& b) { return testsupport::noRuntimeLibrary(b.runtimeDir()); }, false},
    {"not a library, loaded",
     [](Bundle& b, check::Options& o) {
         // A valid configuration is needed to get as far as the runtime; without it the missing
         // configuration would be reported first.
         b.writeCfg(mainOnly);
         b.installRuntime(Runtime::NotALibrary);
         // Without this the file would pass, as the LoadRuntime test shows: the check then goes by
         // the file's presence and does not look at what it holds.
         o.loadRuntime = true;
     },
     [](const Bundle& b) { return "dlopen(" + b.libPath() + ") failed. Error: "; }, true},
    {"library without the entry, loaded",
     [](Bundle& b, check::Options& o) {
         b.writeCfg(mainOnly);
         // This library can be loaded but lacks ZELL_Launch. The failure thus moves one step on,
         // from dlopen to dlsym.
         b.installRuntime(Runtime::NoEntry);
         o.loadRuntime = true;
     },
     [](const Bundle& b) { return "dlsym(" + b.libPath() + ", ZELL_Launch) failed. Error: "; },
     true},
};

class LauncherErrors : public ::testing::TestWithParam<ErrorCase> {};

// Starts from a bundle with a runtime but no configuration, applies the row and expects the start
// to end in the launcher's own words. Other findings may precede the error, so just the last one
// is looked at.
TEST_P(LauncherErrors, CarryTheLaunchersMessage) {
    const ErrorCase& c = GetParam();
    Bundle b;
    b.installRuntime(Runtime::Library);
    const CheckEnv env(b);
    check::Options options;
    options.bundle = b.root();
    c.setup(b, options);
    const check::Report r = check::checkBundle(options);
    EXPECT_FALSE(r.wouldStart);
    EXPECT_EQ(2, r.exitStatus());
    // back() on an empty list is undefined, so the test has to stop here if nothing was reported.
    ASSERT_FALSE(r.diagnostics.empty());
    const check::Diagnostic& last = r.diagnostics.back();
    EXPECT_EQ(check::Severity::Error, last.severity);
    EXPECT_EQ("launcher-error", last.code);
    const std::string expected = c.message(b);
    if (c.prefixOnly) {
        // substr accepts a length beyond the end and gives what there is. A message that is too
        // short therefore fails the comparison and throws nothing.
        EXPECT_EQ(expected, last.message.substr(0, expected.size()));
    } else {
        EXPECT_EQ(expected, last.message);
    }
}

INSTANTIATE_TEST_SUITE_P(BeforeTheRuntimeIsCalled, LauncherErrors, ::testing::ValuesIn(errorCases));

// Without --load-runtime nothing of the bundle is opened: a file that is no library passes.
TEST(LoadRuntime, OffByDefault) {
    Bundle b;
    // A file is at the library's path, but no library. The first run must still report that the
    // bundle would start; with loading turned on, the same file gives the launcher error seen in
    // the table above.
    b.installRuntime(Runtime::NotALibrary);
    b.writeCfg(mainOnly);
    const CheckEnv env(b);
    check::Options options;
    options.bundle = b.root();
    const check::Report r = check::checkBundle(options);
    EXPECT_TRUE(r.wouldStart);
    EXPECT_EQ(0, r.exitStatus());
    // The second run loads a real library, so the file is replaced before the call. It shows that
    // loading by itself adds no finding that would raise the exit status.
    options.loadRuntime = true;
    b.installRuntime(Runtime::Library);
    EXPECT_EQ(0, check::checkBundle(options).exitStatus());
}

TEST(Outcome, WhatTheLauncherWouldDo) {
    Bundle b;
    // Only the second place the launcher looks at gets a library. The first is left empty, so that
    // the search has to go on.
    b.installRuntime(Runtime::Library, b.runtimeDir() + "/" + testsupport::secondLibCandidate);
    b.writeCfg("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=configured\n");
    b.writePackage("pkg\n");
    const CheckEnv env(b);
    check::Options options;
    // The path of the launcher is given in place of the bundle; the report must still name the
    // bundle's root.
    options.bundle = b.exePath();
    options.args = {"given", "-psn_0_1"};
    const check::Report r = check::checkBundle(options);
    EXPECT_EQ(b.root(), r.bundle);
    EXPECT_EQ(b.exePath(), r.launcher);
    EXPECT_EQ(b.cfgPath(), r.configFile);
    // The package is set, but no per-user file exists below HOME. The package is reported all the
    // same, and the bundle's configuration stays the one in use.
    EXPECT_EQ("", r.userConfigFile);
    EXPECT_EQ("pkg", r.package);
    const std::string lib = b.runtimeDir() + "/" + testsupport::secondLibCandidate;
    EXPECT_EQ(lib, r.runtimeLibrary);
    // Both places are listed with their paths, the empty one too, so the report can show where the
    // launcher looked before it found a library.
    ASSERT_EQ(2u, r.candidates.size());
    EXPECT_EQ(b.libPath(), r.candidates[0].path);
    EXPECT_FALSE(r.candidates[0].exists);
    EXPECT_EQ(lib, r.candidates[1].path);
    EXPECT_TRUE(r.candidates[1].exists);
    // CheckEnv leaves DYLD_LIBRARY_PATH unset, so the value is the application directory alone,
    // with nothing from the caller joined to it.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"DYLD_LIBRARY_PATH", b.appDir()}}),
              r.environment);
    // The command arguments replace [ArgOptions]; "-psn_" ones are left out as by the launcher.
    EXPECT_EQ((Lines{b.exePath(), "-Dtavik.app-path=" + b.exePath(), "Main", "given"}),
              r.arguments);
}

// Several files in Contents/MacOS: the launcher is the one Finder starts, the file
// CFBundleExecutable names (exactly, else ignoring case), else the one named after the bundle,
// else the one executable; with none of them the bundle names no launcher.
TEST(FindLauncher, TheOneFinderStarts) {
    // The rows go down the order of choice. The README row shows that the name in the Info.plist
    // counts more than the right to execute: the file is chosen although it may not be executed.
    // In the last two rows neither A nor B is named or called Demo, so there is no choice to make.
    const struct {
        const char* name;
        Lines executables;  // in Demo.app/Contents/MacOS, copies of the launcher
        Lines others;       // files there that may not be executed
        const char* plist;  // CFBundleExecutable; null: no Info.plist
        const char* chosen; // the launcher taken; null: a BundleError
    } cases[] = {
        {"the named one beside the one named after the bundle",
         {"Demo", "Helper"},
         {},
         "Helper",
         "Helper"},
        {"a helper beside the named launcher", {"Crash Reporter", "Demo"}, {}, "Demo", "Demo"},
        {"named ignoring case", {"Demo", "Helper"}, {}, "helper", "Helper"},
        {"named but absent: the one named after the bundle",
         {"Demo", "Helper"},
         {},
         "Missing",
         "Demo"},
        {"no Info.plist: the one named after the bundle", {"Demo", "Helper"}, {}, nullptr, "Demo"},
        {"named but may not be executed", {"Demo"}, {"README"}, "README", "README"},
        {"one executable beside a text", {"Demo"}, {"README"}, "Demo", "Demo"},
        {"one executable, the named one absent", {"Main"}, {"README"}, "Missing", "Main"},
        {"several, none named or named after the bundle", {"A", "B"}, {}, "Other", nullptr},
        {"several, no Info.plist", {"A", "B"}, {"README"}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This bundle starts without a launcher, so the files of the row are the whole content of
        // Contents/MacOS. A launcher put there beforehand would be one more candidate and change
        // most results.
        Bundle b("Demo", "", "");
        for (const std::string& name : c.executables) {
            testsupport::copyFile(testsupport::launcherBinary(), b.binDir() + "/" + name);
        }
        for (const std::string& name : c.others) {
            testsupport::writeFile(b.binDir() + "/" + name, "text");
        }
        // The bundle comes with an Info.plist, so for a null entry it has to be removed; leaving
        // it alone would not test a bundle without one.
        if (c.plist) {
            b.writeInfoPlist(testsupport::infoPlistFor(c.plist));
        } else {
            ::unlink(b.infoPlistPath().c_str());
        }
        if (c.chosen) {
            EXPECT_EQ(b.binDir() + "/" + c.chosen, check::findLauncher(b.root()));
            continue;
        }
        // A return without an exception is recorded as a failure by ADD_FAILURE, which lets the
        // loop go on to the remaining rows.
        try {
            check::findLauncher(b.root());
            ADD_FAILURE() << "no usage error";
        } catch (const check::BundleError& e) {
            // Both rows that get here have exactly two executables, which makes the two indexes
            // valid. The names must appear in the order A, B.
            EXPECT_EQ("several executables in " + b.binDir() + ": " + c.executables[0] + ", " +
                          c.executables[1] + "; name the launcher instead of the bundle",
                      std::string(e.what()));
        }
    }
}

// A helper program beside the launcher is no usage error: the launcher is checked, and the
// helper, like any file of the bundle, as a binary.
TEST(FindLauncher, HelperBesideTheLauncherIsChecked) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg(mainOnly);
    // A copy of the launcher is a real executable, so the check of it as a binary finds nothing to
    // report and the summary can be expected empty.
    testsupport::copyFile(testsupport::launcherBinary(), b.binDir() + "/Updater");
    const CheckEnv env(b);
    check::Options options;
    options.bundle = b.root();
    const check::Report r = check::checkBundle(options);
    EXPECT_EQ(b.exePath(), r.launcher);
    EXPECT_EQ(Lines{}, summary(r));
    EXPECT_EQ(0, r.exitStatus());
    EXPECT_TRUE(r.wouldStart);
    // The bundle has no package name, so nothing depends on HOME and a start from Finder goes the
    // same way as one from the shell.
    EXPECT_TRUE(r.finderWouldStart);
}

TEST(FindLauncher, DirectoryNeedsALauncher) {
    Bundle b;
    EXPECT_EQ(b.exePath(), check::findLauncher(b.root()));
    // A file that may not be executed is no candidate, so the result must be the same as before it
    // was there.
    testsupport::writeFile(b.binDir() + "/README", "not executable");
    EXPECT_EQ(b.exePath(), check::findLauncher(b.root()));
    Bundle empty("Demo", "", "");
    try {
        check::findLauncher(empty.root());
        ADD_FAILURE() << "no usage error";
    } catch (const check::UsageError& e) {
        EXPECT_EQ("no executable in " + empty.binDir(), std::string(e.what()));
    }
    // The first line of a script does not make it executable; the permission decides. The file is
    // therefore just named in the message, as a hint at what was found instead.
    testsupport::writeFile(empty.binDir() + "/Demo.sh", "#!/bin/sh\n");
    testsupport::writeFile(empty.binDir() + "/Info.txt", "");
    try {
        check::findLauncher(empty.root());
        ADD_FAILURE() << "no usage error";
    } catch (const check::UsageError& e) {
        EXPECT_EQ("no executable in " + empty.binDir() + " (found only Demo.sh, Info.txt)",
                  std::string(e.what()));
    }
    // A path that does not exist is the caller's mistake and gives the same kind of exception as a
    // directory without an executable.
    EXPECT_THROW(check::findLauncher(b.inTmp("nothing.app")), check::UsageError);
}

} // namespace

namespace {

// A launcher moved into a folder below Contents/MacOS is found and checked; the finding names
// where it belongs, and the root it takes instead has no Info.plist of its own to report.
TEST(LauncherLocation, MovedIntoAFolderBelowContentsMacOS) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg(mainOnly);
    const CheckEnv env(b);
    const std::string moved = b.binDir() + "/sub/Demo";
    // The folder has to be there first, because rename does not create the directories of its
    // target.
    testsupport::makeDirs(b.binDir() + "/sub");
    // Stops at once if the move fails, since the checks after it would then be about a launcher
    // still in its old place.
    ASSERT_EQ(0, std::rename(b.exePath().c_str(), moved.c_str())) << std::strerror(errno);
    // Nothing executable is left directly in Contents/MacOS, so the search goes on into the
    // folders below it.
    EXPECT_EQ(moved, check::findLauncher(b.root()));

    check::Options options;
    options.bundle = b.root();
    const check::Report r = check::checkBundle(options);
    EXPECT_EQ(moved, r.launcher);
    // The launcher takes the directory three steps above its own file as the root. From
    // Contents/MacOS/Demo that is the bundle; from Contents/MacOS/sub/Demo it is Contents. With
    // that root the start fails, and the location warning tells why.
    EXPECT_EQ(b.path("Contents"), r.bundle);
    EXPECT_EQ((Lines{"warning launcher-location 0: move it to " + b.exePath(),
                     "error launcher-error 0: "}),
              summary(r));
    EXPECT_EQ(2, r.exitStatus());

    // Two executables below it: neither is taken.
    testsupport::copyFile(testsupport::launcherBinary(), b.binDir() + "/sub/deeper/Other");
    try {
        check::findLauncher(b.root());
        ADD_FAILURE() << "no error";
    } catch (const check::BundleError& e) {
        // The names are relative to Contents/MacOS, and the second one lies two folders down, so
        // the search does not end at the first level. The folder itself is listed among the other
        // entries.
        EXPECT_EQ((Lines{"sub/Demo", "sub/deeper/Other"}), e.executables);
        EXPECT_EQ(Lines{"sub"}, e.others);
    }
}

} // namespace

namespace {

// Each row runs with a package name that differs from the bundle identifier, so a
// bundle-identifier note always arises. A row must either expect it, silence it in the
// configuration or list it in ignore.
struct SuppressionCase {
    const char* name;
    std::string cfg;
    Lines ignore; // --ignore
    Lines expected; // summary() of the report
    // Counts findings, not comments: a suppression that silences nothing adds 0, and one that
    // silences several adds each of them.
    std::size_t suppressed;
};

// Suppressions leave findings out of the report and count them; the command line's and the
// configuration's, in a line, for the whole file, past the limit of listed findings.
TEST(Suppression, LeavesOutAndCounts) {
    // The comment for the whole file after the findings it silences, some of them unlisted.
    std::string many = mainOnly;
    // Five more than can be listed. The comment comes after them, so the check must know the
    // suppressions of the whole file before it applies the limit; otherwise the five would show up
    // as a count. With the bundle-identifier note from the command line the total is
    // maxFindingsPerCode + 6.
    for (std::size_t i = 0; i < check::maxFindingsPerCode + 5; ++i) {
        many += "#x\n";
    }
    many += "; tavik-check: ignore-file=not-a-comment\n";
    const SuppressionCase cases[] = {
        {"on the next line",
         mainOnly + "; tavik-check: ignore=unused-property  kept for the old launcher\napp.version=1\n"
                    "app.memory=1\n",
         {},
         {"note unused-property 5: ", "note bundle-identifier 0: use the same name for both, so "
                                      "that they stay in step"},
         1},
        {"for the whole file, findings of no line and of the Info.plist too",
         "[ArgOptions]\narguments=a\n; tavik-check: ignore-file=no-main,bundle-identifier\n",
         {},
         {},
         2},
        {"from the command line",
         mainOnly + "app.mainClass=x\n",
         {"unknown-property", "bundle-identifier"},
         {},
         2},
        {"unused",
         mainOnly + "; tavik-check: ignore=missing-file\napp.version=1\n",
         {},
         {"note unused-suppression 3: remove it", "note unused-property 4: ",
          "note bundle-identifier 0: use the same name for both, so that they stay in step"},
         0},
        {"unused notes left out by --ignore",
         mainOnly + "; tavik-check: ignore=missing-file\napp.version=1\n",
         {"unused-suppression", "bundle-identifier"},
         {"note unused-property 4: "},
         2},
        {"past the limit of listed findings",
         many,
         {"bundle-identifier"},
         {},
         check::maxFindingsPerCode + 6},
    };
    for (const SuppressionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle b;
        b.installRuntime(Runtime::Library);
        b.writeCfg(c.cfg);
        b.writePackage("com.example\n");
        // An identifier other than the package name: a note of the Info.plist.
        std::string plist = testsupport::infoPlistFor("Demo");
        // The 6 steps over the characters of "<dict>", so the identifier becomes the first entry
        // of the dictionary.
        plist.insert(plist.find("<dict>") + 6,
                     "<key>CFBundleIdentifier</key><string>org.other</string>");
        b.writeInfoPlist(plist);
        const CheckEnv env(b);
        check::Options options;
        options.bundle = b.root();
        options.ignore = c.ignore;
        // The home given, so that a start from Finder sees the same one.
        options.home = check::Options::Home::Given;
        options.homeDir = b.home();
        const check::Report r = check::checkBundle(options);
        // Both the list and the count are needed: a finding that was never made would leave the
        // same list as one that was silenced.
        EXPECT_EQ(c.expected, summary(r));
        EXPECT_EQ(c.suppressed, r.suppressed);
    }
    // Findings made after the start's own (here what a start from Finder sees otherwise) pass
    // the same suppressions, a comment for the whole file included.
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writePackage("com.example\n");
    b.writeCfg(mainOnly + "; tavik-check: ignore-file=finder-differs\n");
    const CheckEnv env(b);
    check::Options options;
    options.bundle = b.root();
    // No home is given and the package name makes the result depend on HOME, so one finder-differs
    // finding arises. The identifier is not changed here, so there is no other finding, and the
    // count must be exactly 1.
    const check::Report r = check::checkBundle(options);
    EXPECT_EQ(Lines{}, summary(r));
    EXPECT_EQ(1u, r.suppressed);
}

} // namespace
