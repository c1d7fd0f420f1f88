// The built tavik-check as a real process: exit statuses, usage errors, the text output line by
// line and the JSON output parsed back and held against its schema.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "share/native/check/CheckCommand.h"
#include "test/support/TempBundle.h"
#include "test/support/ChildProcess.h"
#include "test/support/Messages.h"

namespace {

using testsupport::Bundle;
using testsupport::ChildResult;
using testsupport::Runtime;
using Lines = std::vector<std::string>;

const std::string mainOnly = testsupport::minimalCfg;

// Runs the tool to its end as a child process and hands back its status and both streams. HOME is
// the bundle's own, so a per-user configuration of whoever runs the tests cannot change a result.
// The working directory is the bundle's temporary directory, which is why tests can name
// Missing.app or Empty.app without a path.
ChildResult runCheck(const Bundle& b, const Lines& args) {
    Lines argv{TVK_CHECK};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, {"HOME=" + b.home(), "DYLD_LIBRARY_PATH", "TAVIK_DEBUG"},
                                   b.tmpDir());
}

// Held whole and line by line against both the usage errors and the head of --help, so any change
// of the tool's help text, a space included, has to be made here too. The number of lines matters
// as well: HelpPrintsUsageAndEveryCode finds the code list by counting from the end of this one.
Lines usageLines() {
    return {"usage: tavik-check [OPTION...] BUNDLE... [-- ARG...]",
            "  BUNDLE            a bundle directory (Example.app) or the launcher inside it; several",
            "                    are checked one after the other",
            "  --bundle BUNDLE   the same, for a path that begins with '-'",
            "  ARG...            command arguments as a user would pass them to the launcher",
            "  --format FORMAT   text (the default), json, sarif or gcc (the finding lines only)",
            "  --json            the same as --format json",
            "  --fail-on LEVEL   error, warning (the default), note or none: the least severity of a",
            "                    finding that makes the exit status 1 (an error makes it 2 always)",
            "  --ignore CODE     leave out the findings of CODE (may be given again)",
            "  --base DIR        sarif and gcc: name the files below DIR relative to it",
            "  -q, --quiet       text: the findings only, without the outcome",
            "  --home DIR        check the per-user configuration of another home",
            "  --no-user-config  check the bundle as shipped, without a per-user configuration",
            "  --load-runtime    also open the runtime library and find its entry (runs the",
            "                    library's initialisers)",
            "  --distribution    check the binaries as for notarisation: identity signatures, the",
            "                    hardened runtime, timestamps, entitlements, SDKs",
            "  --as-finder       check the start from Finder: working directory /, launchd's",
            "                    environment and LSEnvironment, no command arguments",
            "  --list-code       check nothing: print the bundle's code in signing order, one",
            "                    KIND<tab>PATH a line (code, executable, helper or bundle)",
            "  --version         print the version",
            "  -h, --help        print this help and the finding codes",
            "exit status: 0 the runtime would be called, nothing found; 1 it would be called, with a",
            "finding at or above --fail-on; 2 the launcher would fail, Finder would not open the",
            "bundle, or another error was found; 64 usage error (the worst of the bundles)"};
}

// One wrong command line. The arguments are stored before the paths are known, since the bundle is
// made only when the test runs. The message is the bare reason: the text output puts "tavik-check:
// " before it, while the JSON error holds it as it stands.
struct UsageCase {
    Lines args;
    std::string message; // "{root}" stands for the bundle root, "{dir}" for a directory
};

// Replaces a placeholder only where it is the whole argument: "{dir}" becomes the temporary
// directory, but "--base={dir}" would reach the tool unchanged. A row that needs a path must
// therefore give the option and its value as two arguments.
Lines withPaths(const Lines& args, const Bundle& b) {
    Lines out;
    for (const std::string& a : args) {
        out.push_back(a == "{root}" ? b.root() : a == "{dir}" ? b.tmpDir() : a);
    }
    return out;
}

// A command that cannot be carried out: the reason and the usage on the standard error
// stream; with --json one JSON object on the standard output instead.
TEST(CheckTool, UsageErrorsExit64WithTheReason) {
    // The bundle is one that passes its check, so status 64 can come only from the arguments, and
    // the empty standard output below shows that no report was begun before the arguments were
    // refused.
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg(mainOnly);
    // Each row should be wrong in one way, or the message would depend on which test the tool
    // makes first. So the row with a directory that does not exist also asks for gcc, a format
    // that allows --base, and the row that gives --base with the text format names a directory
    // that exists. An empty value, given as "" or after "=", counts as no value.
    const UsageCase cases[] = {
        {{}, "no bundle given"},
        {{"--verbose", "{root}"}, "unknown option --verbose"},
        {{"--home"}, "--home needs a directory"},
        {{"--home", "", "{root}"}, "--home needs a directory"},
        {{"--home=", "{root}"}, "--home needs a directory"},
        {{"--home", "/h", "--no-user-config", "{root}"}, "give --home or --no-user-config once"},
        {{"--format", "xml", "{root}"}, "unknown format xml; give text, json, sarif or gcc"},
        {{"--format"}, "--format needs a format"},
        {{"--json=yes", "{root}"}, "--json takes no value"},
        {{"--fail-on", "all", "{root}"},
         "unknown severity all; give error, warning, note or none"},
        {{"--fail-on", "note", "--fail-on=none", "{root}"}, "give --fail-on once"},
        {{"--ignore", "not-a-coment", "{root}"},
         "unknown finding code not-a-coment; did you mean not-a-comment?"},
        {{"--ignore", "nothing-known", "{root}"}, "unknown finding code nothing-known"},
        {{"--ignore", "launcher-error", "{root}"},
         "launcher-error cannot be ignored: the launcher would fail"},
        {{"--ignore", "unsafe-user-configuration", "{root}"},
         "unsafe-user-configuration cannot be ignored: the launcher would fail"},
        {{"--ignore", "not-executable", "{root}"},
         "not-executable cannot be ignored: the launcher would fail"},
        {{"--base", "/no/such/dir", "--format", "gcc", "{root}"},
         "--base needs a directory: /no/such/dir"},
        {{"--base", "{dir}", "{root}"}, "--base is for --format sarif or gcc"},
        {{"--list-code", "--no-user-config", "{root}"},
         "--list-code takes no other option and no command arguments"},
        {{"--list-code", "{root}", "--", "-v"},
         "--list-code takes no other option and no command arguments"},
    };
    // The rows share one bundle, as a refused command changes nothing in it. The assertion on
    // r.exited ends the whole test rather than the row: a process that did not exit by itself has
    // no exit status worth comparing.
    for (const UsageCase& c : cases) {
        const Lines args = withPaths(c.args, b);
        const ChildResult r = runCheck(b, args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(64, r.exitCode) << c.message;
        Lines expected{"tavik-check: " + c.message};
        const Lines usage = usageLines();
        expected.insert(expected.end(), usage.begin(), usage.end());
        EXPECT_EQ(expected, r.errLines());
        EXPECT_EQ("", r.out);

        // Asked for another format, the error comes in that one.
        if (std::find(c.args.begin(), c.args.end(), "--format") == c.args.end()) {
            // Put in front because the last row holds "--": behind that, --json would be a command
            // argument and no option. Rows that hold "--format" are passed over, since a second
            // format is an error of its own ("give one format") and would hide the one under test.
            Lines json{"--json"};
            json.insert(json.end(), args.begin(), args.end());
            const ChildResult j = runCheck(b, json);
            EXPECT_EQ(64, j.exitCode) << c.message;
            EXPECT_EQ("", j.err) << c.message;
            // The outer parentheses are for the preprocessor, which splits macro arguments at
            // commas inside braces. The comparison is of whole objects, so a further member would
            // fail it: a usage error names no bundle and lists no executables, unlike the errors
            // in the next test.
            EXPECT_EQ((nlohmann::json{{"schemaVersion", 1}, {"error", c.message}, {"exitStatus", 64}}),
                      nlohmann::json::parse(j.out))
                << c.message;
        }
    }
}

// A bundle that names no launcher: the reason without the usage, or a JSON object naming what
// the bundle's Contents/MacOS holds.
TEST(CheckTool, BundlesWithoutOneLauncher) {
    // This bundle is never checked itself. It lends its temporary directory, where the four named
    // bundles are looked for, and its home.
    Bundle b;
    testsupport::makeDirs(b.inTmp("Empty.app/Contents/MacOS"));
    // Two files that may not be executed: with one alone, that one is taken as the launcher
    // the system would refuse (a not-executable finding).
    testsupport::writeFile(b.inTmp("Only.app/Contents/MacOS/README"), "text");
    testsupport::writeFile(b.inTmp("Only.app/Contents/MacOS/LICENSE"), "text");
    testsupport::writeFile(b.inTmp("Two.app/Contents/MacOS/README"), "text");
    // With two executables neither can be taken as the launcher. The README beside them is not
    // mentioned in the message, but the JSON still has to list it among the others.
    for (const char* exe : {"A", "B"}) {
        testsupport::copyFile(testsupport::launcherBinary(), b.inTmp("Two.app/Contents/MacOS/") + exe);
    }
    // The last two members are compared in the JSON alone, where they appear even when empty: for
    // Missing.app both are empty arrays, not absent and not null.
    struct Case {
        std::string bundle;
        std::string message;
        Lines executables;
        Lines others;
    };
    // The names come out sorted: README is written before LICENSE above, yet LICENSE is expected
    // first. The bundle is repeated as it was given, a relative path, and not made absolute.
    const Case cases[] = {
        {"Missing.app", "no such bundle or launcher: Missing.app", {}, {}},
        {"Empty.app", "no executable in Empty.app/Contents/MacOS", {}, {}},
        {"Only.app",
         "no executable in Only.app/Contents/MacOS (found only LICENSE, README)",
         {},
         {"LICENSE", "README"}},
        {"Two.app",
         "several executables in Two.app/Contents/MacOS: A, B; name the launcher instead of the "
         "bundle",
         {"A", "B"},
         {"README"}},
    };
    for (const Case& c : cases) {
        // One error line and no usage text: the command itself was well formed, though the status
        // is 64 as for a usage error.
        const ChildResult r = runCheck(b, {c.bundle});
        EXPECT_EQ(64, r.exitCode) << c.bundle;
        EXPECT_EQ(Lines{"tavik-check: " + c.message}, r.errLines());
        EXPECT_EQ("", r.out);
        const ChildResult j = runCheck(b, {"--json", c.bundle});
        EXPECT_EQ(64, j.exitCode) << c.bundle;
        EXPECT_EQ("", j.err);
        EXPECT_EQ((nlohmann::json{{"schemaVersion", 1},
                                  {"error", c.message},
                                  {"exitStatus", 64},
                                  {"bundle", c.bundle},
                                  {"executables", c.executables},
                                  {"others", c.others}}),
                  nlohmann::json::parse(j.out));
    }
}

// The expected output has three parts: the usage, one heading, and one line for each rule. With
// the 27 usage lines above, the heading is lines[27] and rule i stands at lines[28 + i]. The rules
// come from the library linked into this test, so the built tool is held against the code's own
// table.
TEST(CheckTool, HelpPrintsUsageAndEveryCode) {
    Bundle b;
    const ChildResult r = runCheck(b, {"--help"});
    EXPECT_EQ(0, r.exitCode);
    const Lines lines = r.outLines();
    const Lines usage = usageLines();
    // Has to come before the lines are indexed: it makes sure that the iterator range below and
    // lines[usage.size()] exist, and that at least one code line follows the heading.
    ASSERT_LT(usage.size() + 1, lines.size());
    EXPECT_EQ(usage, Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(usage.size())));
    EXPECT_EQ("finding codes (each described in share/doc/tavik/packaging.md):",
              lines[usage.size()]);
    const std::vector<check::Rule> rules = check::findingRules();
    // An exact count, so that a rule the help leaves out and a stray line after the last rule are
    // both caught, and so that the index in the loop stays in range.
    ASSERT_EQ(usage.size() + 1 + rules.size(), lines.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string& line = lines[usage.size() + 1 + i];
        // Two spaces, the code and one space are code.size() + 3 characters: for no-main, 7 + 3 =
        // 10. The closing space makes sure the whole code was compared and not just the beginning
        // of a longer one.
        EXPECT_EQ("  " + rules[i].code + " ", line.substr(0, rules[i].code.size() + 3));
        // The spaces around the severity make it match as a word of its own. The next check ties
        // the description to the end of the line, which leaves the severity somewhere between code
        // and description without fixing the width of the columns.
        EXPECT_NE(std::string::npos,
                  line.find(std::string(" ") + check::severityName(rules[i].severity) + " "))
            << line;
        EXPECT_EQ(rules[i].description,
                  line.substr(line.size() - rules[i].description.size()));
    }
}

// No bundle is named on the command line: --version answers without one, as --help does.
TEST(CheckTool, Version) {
    Bundle b;
    const ChildResult r = runCheck(b, {"--version"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(Lines{std::string("tavik-check ") + TVK_TEST_VERSION}, r.outLines());
}

// A configuration and runtime with the exit status at each severity limit. The options come before
// the format, the limit and the bundle on the command line, so they must not end in something that
// takes the next argument as its value.
struct StatusCase {
    const char* name;
    std::string cfg;
    Runtime runtime;
    Lines options;
    std::array<int, 4> status; // with --fail-on error, warning (the default), note, none
};

// The exit status in every format, by --fail-on; the JSON's exitStatus is the same.
TEST(CheckTool, ExitStatus) {
    // A finding counts from its own severity downwards. The note of app.version=1 gives 1 only in
    // the third column (--fail-on note); the warning gives 1 in the second and third. An error
    // gives 2 in all four, even with none. A runtime that is present but no library passes until
    // --load-runtime has it opened.
    const StatusCase cases[] = {
        {"clean", mainOnly, Runtime::Library, {}, {0, 0, 0, 0}},
        {"only a note", mainOnly + "app.version=1\n", Runtime::Library, {}, {0, 0, 1, 0}},
        {"a warning", mainOnly + "app.mainClass=x\n", Runtime::Library, {}, {0, 1, 1, 0}},
        {"a warning ignored",
         mainOnly + "app.mainClass=x\n",
         Runtime::Library,
         {"--ignore", "unknown-property"},
         {0, 0, 0, 0}},
        {"a failure", "[Application\n", Runtime::Library, {}, {2, 2, 2, 2}},
        {"no runtime", mainOnly, Runtime::None, {}, {2, 2, 2, 2}},
        {"no library, not loaded", mainOnly, Runtime::NotALibrary, {}, {0, 0, 0, 0}},
        {"no library, loaded", mainOnly, Runtime::NotALibrary, {"--load-runtime"}, {2, 2, 2, 2}},
        {"no entry, loaded", mainOnly, Runtime::NoEntry, {"--load-runtime"}, {2, 2, 2, 2}},
        {"runtime loaded", mainOnly, Runtime::Library, {"--load-runtime"}, {0, 0, 0, 0}},
    };
    // The order has to match that of StatusCase::status, since one index reads both arrays.
    const char* const levels[] = {"error", "warning", "note", "none"};
    for (const StatusCase& c : cases) {
        // Each row gets a new bundle, as the rows differ in what is installed as the runtime.
        // Within a row the bundle is shared: checking it leaves it as it was.
        Bundle b;
        b.installRuntime(c.runtime);
        b.writeCfg(c.cfg);
        for (std::size_t level = 0; level < 4; ++level) {
            // The format must not change the status, so each level runs in all five: 10 rows, 4
            // levels and 5 formats make 200 runs of the tool. The empty list stands for the text
            // output as the default.
            for (const Lines& format : {Lines{}, Lines{"--json"}, Lines{"--format", "sarif"},
                                        Lines{"--format", "gcc"}, Lines{"-q"}}) {
                Lines args = c.options;
                args.insert(args.end(), format.begin(), format.end());
                // Index 1 is warning, the default. There the option is left out, so that column
                // tests what the tool does when no limit is given.
                if (level != 1) {
                    args.push_back(std::string("--fail-on=") + levels[level]);
                }
                args.push_back(b.root());
                const ChildResult r = runCheck(b, args);
                // Names the row, the level and the format in a failure, for instance "a warning
                // note sarif". Without it the one assertion inside three loops would not tell
                // which run went wrong.
                const std::string what = std::string(c.name) + " " + levels[level] + " " +
                                         (format.empty() ? "" : format.back());
                ASSERT_TRUE(r.exited) << what;
                EXPECT_EQ(c.status[level], r.exitCode) << what;
                // Holds for the rows with status 2 as well: a launcher that would fail is a
                // finding of the report, on the standard output, and no error of the tool.
                EXPECT_EQ("", r.err) << what;
                // The number in the report follows --fail-on like the process's own status, so it
                // is compared with the same column and not with a value fixed for each row.
                if (format == Lines{"--json"}) {
                    EXPECT_EQ(c.status[level], nlohmann::json::parse(r.out).at("exitStatus"));
                }
            }
        }
    }
}

// Control characters (C1 ones too) and bytes that are not UTF-8 are shown escaped; valid UTF-8
// is kept.
TEST(CheckTool, TextOutput) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg(
        "[Application]\r\napp.mainclass=Main\xff\r\n[ArgOptions]\narguments=gr\xc3\xbc\xc3\x9f\t!\n"
        "arguments=b\n");
    // The launcher is named instead of the bundle, and the report still gives the bundle. The last
    // argument is written as two literals because a hex escape takes all the hex digits that
    // follow: in one literal, the 2 of "2J" would become part of \x9b.
    const ChildResult r = runCheck(b, {b.exePath(), "--", "given\x01",
                                       "csi\xc2\x9b"
                                       "2J"});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("", r.err);
    const std::string lib = b.libPath();
    // The command arguments replace both values of [ArgOptions]. Arguments 0 to 2 are the
    // launcher, its path property and the main class, so the replaced ones begin at 3. Arguments 3
    // and 4 both differ from a start from Finder, but the finding names the first alone. A doubled
    // backslash here is one backslash in the output.
    EXPECT_EQ(
        (Lines{b.cfgPath() + ":2: warning: the line ends with a carriage return (CR LF line "
                             "end), which the value of 'app.mainclass' keeps (suggestion: "
                             "save the file with LF line ends) [carriage-return]",
               // Finder passes no command arguments: [ArgOptions] counts there.
               "warning: the runtime's arguments differ from a start from Finder's, which passes "
               "no command arguments: argument 3 is 'given\\x01' here, "
               "'gr\xc3\xbc\xc3\x9f\\t!' from Finder [finder-differs]",
               "bundle: " + b.root(), "launcher: " + b.exePath(), "configuration: " + b.cfgPath(),
               "package: (none)", "runtime library: " + lib, "  tried " + lib + " (found)",
               "environment:", "  DYLD_LIBRARY_PATH=" + b.appDir(), "arguments:",
               "  0: " + b.exePath(), "  1: -Dtavik.app-path=" + b.exePath(), "  2: Main\\xFF\\r",
               "  3: given\\x01", "  4: csi\\xC2\\x9B2J", "runtime called: yes",
               "runtime called from Finder: yes", "fails after the call: (none)"}),
        r.outLines());

    // Without command arguments [ArgOptions] counts; valid UTF-8 is kept, a tab escaped.
    const ChildResult own = runCheck(b, {b.root()});
    const Lines lines = own.outLines();
    // The report ends with three lines after the arguments: runtime called, runtime called from
    // Finder, and fails after the call. The two arguments are therefore the fifth and fourth lines
    // from the end. Counting from there keeps the test independent of how many findings come
    // first, and this check keeps the subtraction from going below zero.
    ASSERT_LE(5u, lines.size());
    EXPECT_EQ("  3: gr\xc3\xbc\xc3\x9f\\t!", lines[lines.size() - 5]);
    EXPECT_EQ("  4: b", lines[lines.size() - 4]);
}

TEST(CheckTool, TextOutputOfAFailure) {
    // No runtime is installed, so the search fails and the report shows every value the launcher
    // did not get as "(none)".
    Bundle b;
    b.writeCfg(mainOnly);
    const ChildResult r = runCheck(b, {b.root()});
    EXPECT_EQ(2, r.exitCode);
    const std::string lib = b.libPath();
    const std::string second = b.runtimeDir() + "/" + testsupport::secondLibCandidate;
    // Both candidates are listed, in the order they were tried. The launcher's message appears
    // twice, as the finding and as the reason why a start from Finder fails, and must read the
    // same in both places.
    EXPECT_EQ(
        (Lines{"error: " + testsupport::noRuntimeLibrary(b.runtimeDir()) + " [launcher-error]",
               "bundle: " + b.root(), "launcher: " + b.exePath(), "configuration: " + b.cfgPath(),
               "package: (none)", "runtime library: (none)", "  tried " + lib + " (missing)",
               "  tried " + second + " (missing)", "environment: (none)", "arguments: (none)",
               "runtime called: no",
               "runtime called from Finder: no (the launcher would fail: " +
                   testsupport::noRuntimeLibrary(b.runtimeDir()) + ")",
               "fails after the call: (none)"}),
        r.outLines());
}

// Each member's JSON type; "string?" allows null.
void expectSchema(const nlohmann::json& j) {
    // The list is exact in both directions: a member that is not in the report makes at() throw,
    // and one that is not in this table makes the comparison of the key sets fail. A new member of
    // the report has to be entered here.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"schemaVersion", "number"},     {"bundle", "string?"},         {"launcher", "string"},
        {"configFile", "string?"},       {"userConfigFile", "string?"}, {"package", "string?"},
        {"runtimeLibrary", "string?"},   {"candidates", "array"},       {"environment", "object"},
        {"arguments", "array"},          {"wouldStart", "boolean"},     {"asFinder", "boolean"},
        {"finderWouldStart", "boolean"}, {"finderReason", "string?"},   {"exitStatus", "number"},
        {"suppressed", "number"},        {"diagnostics", "array"},      {"binaries", "array"},
        {"failsAfterCall", "array"},
    };
    // An assertion in a helper returns from the helper only. The calling test goes on, and its own
    // at() calls then throw on a value that is no object.
    ASSERT_TRUE(j.is_object());
    std::set<std::string> keys;
    for (const auto& item : j.items()) {
        keys.insert(item.key());
    }
    std::set<std::string> expectedKeys;
    for (const auto& m : members) {
        expectedKeys.insert(m.first);
        const nlohmann::json& v = j.at(m.first);
        const std::string type = m.second;
        if (type == "string?") {
            EXPECT_TRUE(v.is_string() || v.is_null()) << m.first;
        } else {
            // type_name() says "number" for signed, unsigned and floating values alike, which is
            // why the count of suppressed findings is tested for being unsigned separately below.
            EXPECT_EQ(type, std::string(v.type_name())) << m.first;
        }
    }
    EXPECT_EQ(expectedKeys, keys);
    EXPECT_EQ(1, j.at("schemaVersion"));
    EXPECT_TRUE(j.at("suppressed").is_number_unsigned());
    for (const auto& c : j.at("candidates")) {
        EXPECT_TRUE(c.at("path").is_string());
        EXPECT_TRUE(c.at("exists").is_boolean());
        // The size shows that path and exists are the only members of a candidate.
        EXPECT_EQ(2u, c.size());
    }
    for (const auto& e : j.at("environment").items()) {
        EXPECT_TRUE(e.value().is_string()) << e.key();
    }
    for (const auto& a : j.at("arguments")) {
        EXPECT_TRUE(a.is_string());
    }
    // Codes of findings listed in the report.
    for (const auto& code : j.at("failsAfterCall")) {
        // Looks each code up among the findings, so that a reader of the report can go from a code
        // listed here to the message that explains it.
        const auto listed =
            std::find_if(j.at("diagnostics").begin(), j.at("diagnostics").end(),
                         [&](const nlohmann::json& d) { return d.at("code") == code; });
        EXPECT_NE(j.at("diagnostics").end(), listed) << code;
    }
    const std::set<std::string> severities = {"note", "warning", "error"};
    for (const auto& d : j.at("diagnostics")) {
        EXPECT_EQ(1u, severities.count(d.at("severity").get<std::string>()));
        EXPECT_TRUE(d.at("code").is_string());
        EXPECT_TRUE(d.at("file").is_string() || d.at("file").is_null());
        EXPECT_TRUE(d.at("line").is_number_integer() || d.at("line").is_null());
        // A line finding names its file; one about no line names the Info.plist, a binary of
        // the bundle or no file.
        if (!d.at("line").is_null()) {
            EXPECT_TRUE(d.at("file").is_string());
        } else if (!d.at("file").is_null() && j.at("binaries").empty()) {
            ASSERT_TRUE(j.at("bundle").is_string());
            EXPECT_EQ(j.at("bundle").get<std::string>() + "/Contents/Info.plist", d.at("file"));
        }
        EXPECT_TRUE(d.at("message").is_string());
        // The code's place in the installed reference.
        EXPECT_EQ(0u, d.at("help").get<std::string>().find("share/doc/tavik/packaging.md, section "))
            << d.at("help");
        // Six members are there in any case: severity, code, file, line, message and help. A file
        // or line that does not apply is null and still counts. The suggestion is the exception:
        // it is left out when there is none, and makes seven when present.
        EXPECT_EQ(d.size(), d.contains("suggestion") ? 7u : 6u);
        if (d.contains("suggestion")) {
            EXPECT_TRUE(d.at("suggestion").is_string());
        }
    }
}

TEST(CheckTool, JsonOutputFollowsTheSchema) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writePackage("pkg\n");
    b.writeCfg("[Application]\napp.mainclass=Main\xff\xc3\xa9\r\napp.mainClass=x\n"
               "[ArgOptions]\narguments=\xed\xa0\x80\n");
    const ChildResult r = runCheck(b, {"--json", b.root()});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("", r.err);
    const nlohmann::json j = nlohmann::json::parse(r.out); // throws on invalid JSON or UTF-8
    expectSchema(j);
    EXPECT_EQ(b.root(), j.at("bundle"));
    EXPECT_EQ(b.exePath(), j.at("launcher"));
    EXPECT_EQ(b.cfgPath(), j.at("configFile"));
    EXPECT_TRUE(j.at("userConfigFile").is_null());
    EXPECT_EQ("pkg", j.at("package"));
    EXPECT_EQ(b.libPath(), j.at("runtimeLibrary"));
    EXPECT_EQ(nlohmann::json({{"DYLD_LIBRARY_PATH", b.appDir()}}), j.at("environment"));
    // Bytes that are not UTF-8 become the text \xNN (a surrogate's three bytes too); a carriage
    // return stays one.
    EXPECT_EQ((Lines{b.exePath(), "-Dtavik.app-path=" + b.exePath(), "Main\\xFF\xc3\xa9\r",
                     "\\xED\\xA0\\x80"}),
              j.at("arguments").get<Lines>());
    // The report says both whether this start would work and whether one from Finder would.
    // Without --as-finder the first three values come out as true, false and true, and the reason
    // stays null because Finder's start works as well.
    EXPECT_EQ(true, j.at("wouldStart"));
    EXPECT_EQ(false, j.at("asFinder"));
    EXPECT_EQ(true, j.at("finderWouldStart"));
    EXPECT_TRUE(j.at("finderReason").is_null());
    EXPECT_EQ(1, j.at("exitStatus"));
    // With a package file, the HOME given here is not the account's, which Finder gives.
    ASSERT_EQ(3u, j.at("diagnostics").size());
    EXPECT_EQ("finder-differs", j.at("diagnostics")[2].at("code"));
    const nlohmann::json& unknown = j.at("diagnostics")[1];
    EXPECT_EQ("warning", unknown.at("severity"));
    EXPECT_EQ("unknown-property", unknown.at("code"));
    EXPECT_EQ(b.cfgPath(), unknown.at("file"));
    EXPECT_EQ(3, unknown.at("line"));
    EXPECT_EQ("unknown property 'app.mainClass' in [Application]; the line is dropped",
              unknown.at("message"));
    EXPECT_EQ("app.mainclass", unknown.at("suggestion"));

    // A failure: nulls where the launcher got no value, the error without a line.
    Bundle broken;
    broken.writeCfg(mainOnly);
    // No runtime is installed in this bundle, so the launcher stops before it has any arguments.
    // The list is then an empty array and not null, unlike the runtime library.
    const ChildResult f = runCheck(broken, {"--json", broken.root()});
    EXPECT_EQ(2, f.exitCode);
    const nlohmann::json fj = nlohmann::json::parse(f.out);
    expectSchema(fj);
    EXPECT_TRUE(fj.at("runtimeLibrary").is_null());
    EXPECT_EQ(false, fj.at("wouldStart"));
    EXPECT_EQ(nlohmann::json::array(), fj.at("arguments"));
    ASSERT_EQ(1u, fj.at("diagnostics").size());
    // Compares the whole object, so the null file and line must be present, and a suggestion would
    // make the test fail.
    EXPECT_EQ((nlohmann::json{{"severity", "error"},
                              {"code", "launcher-error"},
                              {"file", nullptr},
                              {"line", nullptr},
                              {"message", testsupport::noRuntimeLibrary(broken.runtimeDir())},
                              {"help", "share/doc/tavik/packaging.md, section 11, The findings: launcher-error"}}),
              fj.at("diagnostics")[0]);

    // An Info.plist finding: the Info.plist as its file, no line; Finder would not open the
    // bundle, an error.
    Bundle plist;
    plist.installRuntime(Runtime::Library);
    plist.writeCfg(mainOnly);
    // The Info.plist names another executable than the launcher. The launcher itself would run, as
    // its runtime is installed, and the status 2 comes from the error that Finder would not open
    // the bundle.
    plist.writeInfoPlist(testsupport::infoPlistFor("Other"));
    const ChildResult p = runCheck(plist, {"--json", plist.root()});
    EXPECT_EQ(2, p.exitCode);
    const nlohmann::json pj = nlohmann::json::parse(p.out);
    expectSchema(pj);
    ASSERT_EQ(1u, pj.at("diagnostics").size());
    EXPECT_EQ("bundle-executable", pj.at("diagnostics")[0].at("code"));
    EXPECT_EQ(plist.infoPlistPath(), pj.at("diagnostics")[0].at("file"));
    EXPECT_TRUE(pj.at("diagnostics")[0].at("line").is_null());
}

TEST(CheckTool, HomeOptions) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writePackage("pkg\n");
    b.writeCfg(mainOnly);
    // A second home, apart from the one runCheck gives as HOME. The per-user copy exists only
    // here, so a report that shows it proves that --home was followed.
    testsupport::TempDir other;
    // The path is made of the home, the package name from the package file (pkg) and the
    // launcher's name (Demo). If any of them changes in the set-up, the copy is no longer found
    // and the test reads the bundle's own configuration.
    const std::string userCfg = other / "Library/Application Support/pkg/Demo.cfg";
    testsupport::writeFile(userCfg, "[Application]\napp.mainclass=Other\n");

    const nlohmann::json given =
        nlohmann::json::parse(runCheck(b, {"--json", "--home", other.path(), b.root()}).out);
    EXPECT_EQ(userCfg, given.at("configFile"));
    EXPECT_EQ(userCfg, given.at("userConfigFile"));
    // With no [ArgOptions] and no command arguments the main class is the last argument, so it
    // tells which of the two files was read: Other from the per-user copy, Main from the bundle.
    EXPECT_EQ("Other", given.at("arguments").back());

    // A per-user copy the launcher fails on still replaced the bundle's.
    testsupport::writeFile(userCfg, "[Application\n");
    const ChildResult failed = runCheck(b, {"--json", "--home", other.path(), b.root()});
    EXPECT_EQ(2, failed.exitCode);
    const nlohmann::json fj = nlohmann::json::parse(failed.out);
    EXPECT_EQ(userCfg, fj.at("configFile"));
    EXPECT_EQ(userCfg, fj.at("userConfigFile"));
    // Collects the codes so that their number and order are compared at once. The notice that a
    // per-user copy is in use comes first, which tells the reader whose file the launcher's error
    // is about.
    const Lines codes = [&] {
        Lines out;
        for (const auto& d : fj.at("diagnostics")) {
            out.push_back(d.at("code").get<std::string>());
        }
        return out;
    }();
    EXPECT_EQ((Lines{"user-configuration", "launcher-error"}), codes);
    const Lines text = runCheck(b, {"--home", other.path(), b.root()}).outLines();
    EXPECT_NE(text.end(),
              std::find(text.begin(), text.end(),
                        "configuration: " + userCfg + " (per-user, replaces the bundle's)"));
    // Makes the copy valid again before the last part. If it were read there by mistake, the
    // report would show Other as the main class and the comparison with Main would say so.
    testsupport::writeFile(userCfg, "[Application]\napp.mainclass=Other\n");

    // HOME of the environment has no per-user copy; --no-user-config looks for none.
    for (const char* option : {"--no-user-config", ""}) {
        // The empty string stands for a run without the option. It must not be passed on, since an
        // empty argument would reach the tool as an argument of its own.
        Lines args{"--json"};
        if (*option) {
            args.push_back(option);
        }
        args.push_back(b.root());
        const nlohmann::json j = nlohmann::json::parse(runCheck(b, args).out);
        EXPECT_EQ(b.cfgPath(), j.at("configFile")) << option;
        EXPECT_TRUE(j.at("userConfigFile").is_null()) << option;
        EXPECT_EQ("Main", j.at("arguments").back()) << option;
    }
}

} // namespace

namespace {

// The schema, fetched by .ci/sarif-schema (TVK_SARIF_SCHEMA may name another copy); empty
// when there is none.
std::string sarifSchema() {
    // The variable wins over the cached copy and its file is not looked for here, so a wrong path
    // shows up as a failure of the validator and not as a skipped test. Set to an empty value, it
    // counts as no schema.
    if (const char* given = std::getenv("TVK_SARIF_SCHEMA")) {
        return given;
    }
    struct stat st;
    return ::stat(TVK_SARIF_SCHEMA_CACHE, &st) == 0 ? TVK_SARIF_SCHEMA_CACHE : "";
}

// Each log validated against the SARIF 2.1.0 schema by python3-jsonschema.
void expectValidSarif(const std::vector<std::string>& logs) {
    // GTEST_SKIP returns from this helper only. The calling test is marked as skipped but goes on,
    // and a later check in it can still make it fail. So the content of the logs is compared even
    // where no schema is installed.
    const std::string schema = sarifSchema();
    if (schema.empty()) {
        GTEST_SKIP() << "no SARIF schema: run .ci/sarif-schema";
    }
#ifndef TVK_PYTHON3
    // A failure and not a skip: once the schema is there, a machine without Python must not look
    // as if the logs had been validated.
    FAIL() << "no python3 to validate SARIF with";
#else
    testsupport::TempDir dir;
    // The validator takes the schema first and then any number of logs, so one process does for
    // all of them. The directory has to outlive that process, as it holds the files.
    Lines argv{TVK_PYTHON3, TVK_SARIF_VALIDATOR, schema};
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const std::string path = dir / ("log" + std::to_string(i) + ".sarif");
        testsupport::writeFile(path, logs[i]);
        argv.push_back(path);
    }
    const ChildResult r = testsupport::runProcess(argv);
    // What the validator says on its standard error stream is the only hint at which log broke
    // which rule, so it goes into the failure message.
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
#endif
}

// Returns a reference into the log, so the log must outlive the result and cannot be a temporary.
// An unknown id throws, which GoogleTest reports as a failure of the test, and no empty rule is
// ever handed back.
const nlohmann::json& ruleOf(const nlohmann::json& log, const std::string& id) {
    for (const auto& rule : log.at("runs")[0].at("tool").at("driver").at("rules")) {
        if (rule.at("id") == id) {
            return rule;
        }
    }
    throw std::runtime_error("no rule " + id);
}

} // namespace

// The expected URI comes first in each pair, the path second. Encoding goes byte by byte with
// upper-case digits: the two bytes of an accented e give %C3%A9, and a lone \xff, which is no
// UTF-8, gives %FF. The colon is encoded too, though many URIs hold it plain.
TEST(CheckSarif, FileUriPercentEncodesAllButUnreservedAndSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:///a/b-c._~d/E9", "/a/b-c._~d/E9"},
        {"file:///a%20b/%25/%23%3F%3A", "/a b/%/#?:"},
        {"file:///%C3%A9t%C3%A9", "/\xc3\xa9t\xc3\xa9"},
        {"file:///x%FF%0D%0A", "/x\xff\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.first, check::fileUri(c.second));
    }
}

// Every code as a rule; each finding a result with its rule, level, message and file (the
// configuration with its line, the Info.plist, the bundle directory), as a file URI or
// relative to --base.
TEST(CheckSarif, RulesResultsAndLocations) {
    // The directory's name holds a space, a percent sign and a character of two bytes, so that
    // every URI of the log has something to encode.
    Bundle b("Demo", "odd dir %\xc3\xa9");
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainClass=Main\n# comment\n");
    // A name differing in case only: a warning, where another name would be an error.
    b.writeInfoPlist(testsupport::infoPlistFor("demo"));
    const ChildResult plain = runCheck(b, {"--format", "sarif", b.root()});
    // The base is given with a slash at its end here and without one in the gcc test; both have to
    // work, and neither may leave a slash at the start of a relative path.
    const ChildResult based =
        runCheck(b, {"--format=sarif", "--base", b.tmpDir() + "/", b.root()});
    EXPECT_EQ(1, plain.exitCode);
    EXPECT_EQ(1, based.exitCode);
    EXPECT_EQ("", plain.err + based.err);
    expectValidSarif({plain.out, based.out});

    const nlohmann::json log = nlohmann::json::parse(plain.out);
    EXPECT_EQ("2.1.0", log.at("version"));
    EXPECT_TRUE(log.at("$schema").is_string());
    ASSERT_EQ(1u, log.at("runs").size());
    const nlohmann::json& run = log.at("runs")[0];
    const nlohmann::json& rules = run.at("tool").at("driver").at("rules");
    const std::vector<check::Rule> known = check::findingRules();
    ASSERT_EQ(known.size(), rules.size());
    // Compared by position and not by id, because the results refer to the rules by index: the
    // order in the log has to be the order of findingRules().
    for (std::size_t i = 0; i < known.size(); ++i) {
        EXPECT_EQ(known[i].code, rules[i].at("id"));
        EXPECT_EQ(check::severityName(known[i].severity),
                  rules[i].at("defaultConfiguration").at("level"));
        EXPECT_EQ(known[i].description, rules[i].at("shortDescription").at("text"));
        EXPECT_EQ(known[i].help, rules[i].at("help").at("text"));
    }
    // Findings do not make the run a failed one: the exit code is 1 and the execution still counts
    // as successful. Only a run that could not be carried out says otherwise, as the next test
    // shows.
    EXPECT_EQ(1, run.at("invocations")[0].at("exitCode"));
    EXPECT_EQ(true, run.at("invocations")[0].at("executionSuccessful"));

    // What one result has to show. An empty message is not compared, which keeps the longer texts
    // that other tests check, or that matter less here, out of this table.
    struct Expected {
        std::string rule;
        std::string level;
        std::string uri;
        int line; // 0: no region
        std::string message;
    };
    const std::string cfgUri = check::fileUri(b.cfgPath());
    // The findings about lines come first, in line order, then those about the bundle as a whole.
    // The URI of the bundle ends with a slash, which fileUri does not add by itself: it marks the
    // location as a directory, while the Info.plist is named as a file.
    const std::vector<Expected> expected = {
        {"unknown-property", "warning", cfgUri, 2,
         "unknown property 'app.mainClass' in [Application]; the line is dropped (suggestion: "
         "app.mainclass)"},
        {"not-a-comment", "warning", cfgUri, 3,
         "'#' does not begin a comment; the line is read as a property line (suggestion: begin "
         "the line with ';')"},
        {"no-main", "warning", check::fileUri(b.root()) + "/", 0, ""},
        {"bundle-executable", "warning", check::fileUri(b.infoPlistPath()), 0, ""},
    };
    const nlohmann::json& results = run.at("results");
    ASSERT_EQ(expected.size(), results.size()) << results.dump(2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const nlohmann::json& r = results[i];
        const Expected& e = expected[i];
        EXPECT_EQ(e.rule, r.at("ruleId"));
        // The index must lead to the same rule as the id. at() throws when the index lies outside
        // the list of rules.
        EXPECT_EQ(e.rule, rules.at(r.at("ruleIndex").get<std::size_t>()).at("id"));
        EXPECT_EQ(e.level, r.at("level"));
        if (!e.message.empty()) {
            EXPECT_EQ(e.message, r.at("message").at("text"));
        }
        const nlohmann::json& physical = r.at("locations")[0].at("physicalLocation");
        EXPECT_EQ(e.uri, physical.at("artifactLocation").at("uri"));
        // Without --base the URI is absolute, so no base may be named beside it.
        EXPECT_FALSE(physical.at("artifactLocation").contains("uriBaseId"));
        if (e.line) {
            EXPECT_EQ(e.line, physical.at("region").at("startLine"));
        } else {
            EXPECT_FALSE(physical.contains("region"));
        }
    }
    EXPECT_EQ("warning", ruleOf(log, "unknown-property").at("defaultConfiguration").at("level"));

    // Relative to --base: the same results, located below %SRCROOT%.
    const nlohmann::json relative = nlohmann::json::parse(based.out);
    const nlohmann::json& relRun = relative.at("runs")[0];
    EXPECT_EQ(check::fileUri(b.tmpDir() + "/"),
              relRun.at("originalUriBaseIds").at("%SRCROOT%").at("uri"));
    // The name "odd dir %é" encoded: each space becomes %20, the percent sign %25, the last
    // character %C3%A9. The path begins without a slash, since it is resolved against the base
    // URI, which ends with one.
    const std::string dir = "odd%20dir%20%25%C3%A9/Demo.app";
    // In the order of the results expected above: the two lines of the configuration, the bundle
    // directory with its closing slash, and the Info.plist.
    const Lines relUris = {dir + "/Contents/app/Demo.cfg", dir + "/Contents/app/Demo.cfg",
                           dir + "/", dir + "/Contents/Info.plist"};
    ASSERT_EQ(relUris.size(), relRun.at("results").size());
    for (std::size_t i = 0; i < relUris.size(); ++i) {
        const nlohmann::json& artifact =
            relRun.at("results")[i].at("locations")[0].at("physicalLocation").at("artifactLocation");
        EXPECT_EQ(relUris[i], artifact.at("uri"));
        EXPECT_EQ("%SRCROOT%", artifact.at("uriBaseId"));
    }
}

// SARIF on every run: a failure, several bundles with one that names no launcher, a usage
// error (two formats asked for), suppressed findings.
TEST(CheckSarif, EveryRunGivesAValidLog) {
    // The comment silences the finding of the line after it, app.version=1. No runtime is
    // installed, so the launcher's error remains, and it has to be the single result of the log: a
    // suppressed finding is not listed there.
    Bundle b;
    b.writeCfg(mainOnly + "; tavik-check: ignore=unused-property\napp.version=1\n");
    Bundle good;
    good.installRuntime(Runtime::Library);
    good.writeCfg(mainOnly);
    const ChildResult failed = runCheck(b, {"--format", "sarif", b.root()});
    EXPECT_EQ(2, failed.exitCode);
    // The bundle that does not exist stands in the middle, so the log shows that the tool goes on
    // to the next one. Status 64 outweighs the 2 of the failing bundle.
    const ChildResult several =
        runCheck(b, {"--format", "sarif", good.root(), b.inTmp("Missing.app"), b.root()});
    EXPECT_EQ(64, several.exitCode);
    // The tool has to report that two formats were asked for and still has to choose one for the
    // error itself: the log below shows that it is SARIF.
    const ChildResult usage = runCheck(b, {"--json", "--format", "sarif", b.root()});
    EXPECT_EQ(64, usage.exitCode);
    EXPECT_EQ("", failed.err + several.err + usage.err);
    expectValidSarif({failed.out, several.out, usage.out});

    const nlohmann::json f = nlohmann::json::parse(failed.out).at("runs")[0];
    ASSERT_EQ(1u, f.at("results").size());
    EXPECT_EQ("launcher-error", f.at("results")[0].at("ruleId"));
    EXPECT_EQ("error", f.at("results")[0].at("level"));
    EXPECT_EQ(testsupport::noRuntimeLibrary(b.runtimeDir()),
              f.at("results")[0].at("message").at("text"));

    // All three bundles share one run. Its single result is the launcher's error of the last
    // bundle; the good one adds none, and the one that does not exist appears as a notification,
    // since it is no finding about a file.
    const nlohmann::json s = nlohmann::json::parse(several.out).at("runs")[0];
    EXPECT_EQ(1u, s.at("results").size());
    const nlohmann::json& invocation = s.at("invocations")[0];
    EXPECT_EQ(false, invocation.at("executionSuccessful"));
    EXPECT_EQ(64, invocation.at("exitCode"));
    EXPECT_EQ("no such bundle or launcher: " + b.inTmp("Missing.app"),
              invocation.at("toolExecutionNotifications")[0].at("message").at("text"));

    const nlohmann::json u = nlohmann::json::parse(usage.out).at("runs")[0];
    // The list has to be there and be empty, which a reader can tell from a log that gives no
    // results at all.
    EXPECT_EQ(nlohmann::json::array(), u.at("results"));
    EXPECT_EQ("give one format",
              u.at("invocations")[0].at("toolExecutionNotifications")[0].at("message").at("text"));
}

// gcc: only the finding lines, each naming a file (the bundle for one of no file), relative to
// --base when below it; -q: the text's finding lines, without the outcome.
TEST(CheckTool, GccAndQuietPrintOnlyTheFindings) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainClass=Main\n");
    Bundle clean;
    clean.installRuntime(Runtime::Library);
    clean.writeCfg(mainOnly);
    const std::string unknown = "warning: unknown property 'app.mainClass' in [Application]; the "
                                "line is dropped (suggestion: app.mainclass) [unknown-property]";
    const std::string noMain =
        "warning: none of 'app.mainclass', 'app.mainmodule', 'app.mainkab' is set in "
        "[Application], so the runtime is given no main entry (suggestion: set app.mainclass (or "
        "app.mainmodule, or app.mainkab) in [Application]) [no-main]";
    struct Case {
        Lines args;
        Lines lines;
        int status;
    };
    // The finding about no main entry shows the difference between the two forms: gcc puts the
    // bundle in front of it, because each of its lines must name a file, while -q leaves it
    // without one. The clean bundle adds no line in either form, not even an empty one between the
    // reports.
    const Case cases[] = {
        {{"--format", "gcc", b.root(), clean.root()},
         {b.cfgPath() + ":2: " + unknown, b.root() + ": " + noMain},
         1},
        {{"--format", "gcc", "--base", b.tmpDir(), b.root()},
         {"Demo.app/Contents/app/Demo.cfg:2: " + unknown, "Demo.app: " + noMain},
         1},
        {{"-q", b.root(), clean.root()}, {b.cfgPath() + ":2: " + unknown, noMain}, 1},
        {{"--quiet", clean.root()}, {}, 0},
    };
    for (const Case& c : cases) {
        const ChildResult r = runCheck(b, c.args);
        EXPECT_EQ(c.status, r.exitCode) << c.args[0];
        EXPECT_EQ(c.lines, r.outLines());
    }
}

// Several bundles: each report in turn (JSON: an array), the worst exit status.
TEST(CheckTool, SeveralBundles) {
    Bundle warned;
    warned.installRuntime(Runtime::Library);
    warned.writeCfg(mainOnly + "app.mainClass=x\n");
    Bundle clean;
    clean.installRuntime(Runtime::Library);
    clean.writeCfg(mainOnly);
    Bundle failing;
    // No runtime is installed here, which gives this bundle its status 2.
    failing.writeCfg(mainOnly);

    const ChildResult text = runCheck(clean, {clean.root(), warned.root()});
    EXPECT_EQ(1, text.exitCode);
    const Lines lines = text.outLines();
    const std::string blank;
    // Exactly one empty line stands between two reports and none follows the last. It must be an
    // assertion, because the iterator found next is read on both sides and would otherwise be the
    // end of the list.
    ASSERT_EQ(1, std::count(lines.begin(), lines.end(), blank));
    const auto gap = std::find(lines.begin(), lines.end(), blank);
    EXPECT_EQ("bundle: " + clean.root(), lines[0]);
    EXPECT_EQ("fails after the call: (none)", *(gap - 1));
    EXPECT_EQ("runtime called from Finder: yes", *(gap - 2));
    EXPECT_EQ(0u, (gap + 1)->find(warned.cfgPath() + ":3: warning:"));

    const ChildResult json =
        runCheck(clean, {"--json", clean.root(), failing.root(), warned.root()});
    EXPECT_EQ(2, json.exitCode);
    const nlohmann::json all = nlohmann::json::parse(json.out);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(3u, all.size());
    // Each report keeps the status its bundle would have alone, in the order of the command line,
    // and the process ends with the worst of them: of 0, 2 and 1 that is 2.
    const int statuses[] = {0, 2, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        expectSchema(all[i]);
        EXPECT_EQ(statuses[i], all[i].at("exitStatus"));
    }
    EXPECT_EQ(failing.root(), all[1].at("bundle"));

    // The error object takes the place of the report in the array, so the entries still match the
    // bundles on the command line one by one.
    const ChildResult missing = runCheck(clean, {"--json", clean.root(), "Missing.app"});
    EXPECT_EQ(64, missing.exitCode);
    const nlohmann::json withError = nlohmann::json::parse(missing.out);
    ASSERT_EQ(2u, withError.size());
    EXPECT_EQ("no such bundle or launcher: Missing.app", withError[1].at("error"));
    const ChildResult missingText = runCheck(clean, {clean.root(), "Missing.app", warned.root()});
    EXPECT_EQ(64, missingText.exitCode);
    EXPECT_EQ(Lines{"tavik-check: no such bundle or launcher: Missing.app"},
              missingText.errLines());
}

// In JSON, the tool's own text shows a control character escaped as the text output does; the
// launcher's message keeps it, byte for byte.
TEST(CheckTool, JsonEscapesControlCharactersOnlyInTheToolsOwnText) {
    Bundle own;
    own.installRuntime(Runtime::Library);
    // The appended line has no '=', so its carriage return belongs to the name and not to a value.
    // It is shown as a backslash and an r in the message, while the suggestion is the known name
    // without it, ready to be copied.
    own.writeCfg(mainOnly + "app.mainClass\r\n");
    const nlohmann::json j = nlohmann::json::parse(runCheck(own, {"--json", own.root()}).out);
    ASSERT_EQ(1u, j.at("diagnostics").size());
    EXPECT_EQ("unknown property 'app.mainClass\\r' in [Application]; the line is dropped",
              j.at("diagnostics")[0].at("message"));
    EXPECT_EQ("app.mainclass", j.at("diagnostics")[0].at("suggestion"));

    // Here the carriage return is in the bundle's directory, and the message that repeats the path
    // is the launcher's. It is compared with the text as the launcher writes it, unescaped after
    // the JSON has been parsed.
    Bundle launchers("Demo", "odd\r");
    launchers.writeCfg(mainOnly);
    const nlohmann::json f =
        nlohmann::json::parse(runCheck(launchers, {"--json", launchers.root()}).out);
    ASSERT_EQ(1u, f.at("diagnostics").size());
    EXPECT_EQ(testsupport::noRuntimeLibrary(launchers.runtimeDir()),
              f.at("diagnostics")[0].at("message"));
    // Makes sure that the path holds the carriage return at all. Without it the comparison above
    // would pass and show nothing about control characters.
    EXPECT_NE(std::string::npos, launchers.runtimeDir().find('\r'));
}

namespace {

using testsupport::Bundle;
using testsupport::ChildResult;
using Lines = std::vector<std::string>;

// As runCheck, but with HOME as the only entry of the environment list: --list-code finds code and
// checks no start, so the variables a launcher reads play no part.
ChildResult runTool(const Bundle& b, const Lines& args) {
    Lines argv{TVK_CHECK};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, {"HOME=" + b.home()}, b.tmpDir());
}

// The packager project's Mach-O headers: a universal executable, a thin 64-bit library, a thin
// 32-bit library, and files that only share the universal magic.
std::string fixture(const std::string& name) {
    // The files are read from the source tree and copied into the bundle by the tests, which never
    // change them in place.
    return std::string(TVK_TEST_SOURCE_DIR) + "/test/install/packager/native/" + name;
}

// The code of a bundle in signing order: each piece before what holds it, the launcher (here a
// Mach-O executable), links and the resources left out, executables below Contents/Helpers and
// beside the launcher as helpers; the same list whether the bundle or its launcher is named, however its path is
// written.
TEST(CheckTool, ListCodeInSigningOrder) {
    Bundle b;
    testsupport::copyFile(fixture("hello-tool"), b.exePath());
    // The launcher's content has just been replaced by a copy, and a bundle is only accepted with
    // a launcher that may be executed, so the permission is set here whatever the copy left.
    ASSERT_EQ(0, ::chmod(b.exePath().c_str(), 0755));
    const std::string framework = b.path("Contents/Frameworks/Base.framework");
    const std::string inner = framework + "/Versions/A/Frameworks/Inner.framework";
    const std::string aid = b.path("Contents/Helpers/Aid.app");
    // The inner framework lies inside a version of the outer one, which gives two levels that must
    // be listed from the inside outwards. Four of the eleven files are there to be left out: the
    // library under Resources, the class file and the two that merely begin like universal
    // binaries.
    const std::pair<const char*, std::string> files[] = {
        {"libnative.dylib", framework + "/Versions/A/Base"},
        {"libold.dylib", inner + "/Inner"},
        {"hello-tool", aid + "/Contents/MacOS/Aid"},
        {"hello-tool", b.path("Contents/Helpers/tool")},
        {"hello-tool", b.path("Contents/MacOS/Updater")},
        {"libnative.dylib", b.path("Contents/Resources/libresource.dylib")},
        {"hello-tool", b.path("Contents/app/native/hello-tool")},
        {"libnative.dylib", b.path("Contents/app/x.dylib")},
        {"Hello.class", b.path("Contents/app/Hello.class")},
        {"cut-universal", b.path("Contents/app/cut-universal")},
        {"thirty-one-slices", b.path("Contents/app/thirty-one-slices")},
    };
    for (const auto& f : files) {
        testsupport::makeDirs(f.second.substr(0, f.second.rfind('/')));
        testsupport::copyFile(fixture(f.first), f.second);
    }
    // The usual link at the top of a framework leads to the same binary as the path below
    // Versions. Followed, it would put that binary into the list twice.
    ASSERT_EQ(0, ::symlink("Versions/A/Base", (framework + "/Base").c_str()));
    ASSERT_EQ(0, ::symlink("x.dylib", b.path("Contents/app/link.dylib").c_str()));
    // A directory with nothing in it: it is listed for being a bundle, without any code inside.
    testsupport::makeDirs(b.path("Contents/app/empty.bundle"));

    // Seven files and four bundles. The framework shows the rule: its own binary, then the inner
    // framework's binary, then the inner framework, and the outer one last, because signing it
    // covers what it holds. Otherwise the names follow byte order, so Frameworks, Helpers and
    // MacOS come before app.
    const Lines expected = {
        "code\t" + framework + "/Versions/A/Base",
        "code\t" + inner + "/Inner",
        "bundle\t" + inner,
        "bundle\t" + framework,
        "helper\t" + aid + "/Contents/MacOS/Aid",
        "bundle\t" + aid,
        "helper\t" + b.path("Contents/Helpers/tool"),
        "helper\t" + b.path("Contents/MacOS/Updater"),
        "bundle\t" + b.path("Contents/app/empty.bundle"),
        "executable\t" + b.path("Contents/app/native/hello-tool"),
        "code\t" + b.path("Contents/app/x.dylib"),
    };
    // The paths in the list do not repeat the spelling of the argument: with ".." or a doubled
    // slash in it, the lines have to be the same as for the plain root.
    for (const std::string& named : {b.root(), b.exePath(), b.path("Contents/MacOS/../MacOS/Demo"),
                                     b.root() + "//Contents/MacOS/Demo"}) {
        const ChildResult r = runTool(b, {"--list-code", named});
        EXPECT_EQ(0, r.exitCode) << named << r.err;
        EXPECT_EQ(expected, r.outLines()) << named;
        EXPECT_EQ("", r.err) << named;
    }
}

// A list that could be wrong is none: a path that a line cannot hold fails with status 2, a
// bundle without a launcher with 64, each with the reason on the standard error stream.
TEST(CheckTool, ListCodeFailsRatherThanListWrongly) {
    Bundle b;
    // A newline is allowed in a file name, but the list has one entry a line, so this name would
    // read as two entries. It is a real library, since a file that is no code would not be listed
    // in the first place.
    const std::string odd = b.path("Contents/app/two\nlines.dylib");
    testsupport::makeDirs(b.path("Contents/app"));
    testsupport::copyFile(fixture("libnative.dylib"), odd);
    const ChildResult r = runTool(b, {"--list-code", b.root()});
    EXPECT_EQ(2, r.exitCode);
    // Nothing is printed, not even the entries that could be listed: a script that signs what it
    // reads would otherwise work through part of a bundle.
    EXPECT_EQ("", r.out);
    // The reason shows the newline as a backslash and an n, so the error itself stays on one line.
    EXPECT_EQ(Lines{"tavik-check: cannot list " + b.path("Contents/app/two\\nlines.dylib") +
                    ": its name holds a line break"},
              r.errLines());

    testsupport::makeDirs(b.inTmp("Empty.app/Contents/MacOS"));
    const ChildResult none = runTool(b, {"--list-code", "Empty.app"});
    EXPECT_EQ(64, none.exitCode);
    EXPECT_EQ(Lines{"tavik-check: no executable in Empty.app/Contents/MacOS"}, none.errLines());
}

} // namespace
