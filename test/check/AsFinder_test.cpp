// tavik-check --as-finder, and what every report says of a start from Finder: the Info.plist's
// stops, LSEnvironment, the working directory / and launchd's environment, and the finder-differs
// findings that name what differs between a start from here and one from Finder.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/support/ChildProcess.h"
#include "test/support/Messages.h"
#include "test/support/TempBundle.h"

namespace {

using testsupport::Bundle;
using testsupport::ChildResult;
using testsupport::Runtime;
using Lines = std::vector<std::string>;
using nlohmann::json;

// tavik-check from the bundle's temporary directory, HOME in it, with `env` applied after.
ChildResult runCheck(const Bundle& b, const Lines& args, const Lines& env = {}) {
    Lines argv{TVK_CHECK};
    argv.insert(argv.end(), args.begin(), args.end());
    Lines changes{"HOME=" + b.home(), "DYLD_LIBRARY_PATH", "TAVIK_DEBUG"};
    changes.insert(changes.end(), env.begin(), env.end());
    return testsupport::runProcess(argv, changes, b.tmpDir());
}

json runJson(const Bundle& b, const Lines& args, const Lines& env = {}) {
    Lines all{"--json"};
    all.insert(all.end(), args.begin(), args.end());
    const ChildResult r = runCheck(b, all, env);
    EXPECT_TRUE(r.exited);
    return json::parse(r.out);
}

// "severity code" of each finding.
Lines codes(const json& report) {
    Lines out;
    for (const auto& d : report.at("diagnostics")) {
        out.push_back(d.at("severity").get<std::string>() + " " + d.at("code").get<std::string>());
    }
    return out;
}

std::string plistWith(const std::string& exeName, const std::string& extra) {
    std::string text = testsupport::infoPlistFor(exeName);
    text.insert(text.rfind("</dict>"), extra);
    return text;
}

// What Finder needs of the Info.plist: what stops it is an error in every mode, even under
// --fail-on error; with --as-finder the launcher would not start, without it the report says
// that Finder would not.
TEST(AsFinder, InfoPlistStops) {
    const struct {
        const char* name;
        std::string plist; // empty: none
        Lines asFinder;    // the findings with --as-finder
        Lines fromHere;    // and without
        bool finderStarts;
        std::string reason;
    } cases[] = {
        {"another executable",
         testsupport::infoPlistFor("AtlasApp"),
         {"error bundle-executable"},
         {"error bundle-executable"},
         false,
         "CFBundleExecutable is \"AtlasApp\", the launcher is \"Atlas\""},
        {"a name differing only in case",
         testsupport::infoPlistFor("atlas"),
         {"warning bundle-executable"},
         {"warning bundle-executable"},
         true,
         ""},
        {"no property list",
         "not a property list\n",
         {"error bad-info-plist"},
         {"error bad-info-plist"},
         false,
         "Info.plist is no property list"},
        {"no Info.plist", "", {"warning no-info-plist"}, {"warning no-info-plist"}, true, ""},
        {"the launcher named", testsupport::infoPlistFor("Atlas"), {}, {}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle b("Atlas");
        b.installRuntime(Runtime::Library);
        b.writeCfg(testsupport::minimalCfg);
        if (c.plist.empty()) {
            ::unlink(b.infoPlistPath().c_str());
        } else {
            b.writeInfoPlist(c.plist);
        }
        const json finder = runJson(b, {"--as-finder", b.root()});
        EXPECT_EQ(c.asFinder, codes(finder));
        EXPECT_EQ(c.finderStarts, finder.at("wouldStart"));
        EXPECT_EQ(c.finderStarts, finder.at("finderWouldStart"));
        EXPECT_EQ(true, finder.at("asFinder"));
        EXPECT_EQ(c.finderStarts ? (c.asFinder.empty() ? 0 : 1) : 2, finder.at("exitStatus"));

        const json here = runJson(b, {"--fail-on", "error", b.root()});
        EXPECT_EQ(c.fromHere, codes(here));
        EXPECT_EQ(c.finderStarts ? 0 : 2, here.at("exitStatus"));
        EXPECT_EQ(true, here.at("wouldStart"));
        EXPECT_EQ(false, here.at("asFinder"));
        EXPECT_EQ(c.finderStarts, here.at("finderWouldStart"));
        EXPECT_EQ(c.reason.empty() ? json() : json(c.reason), here.at("finderReason"));

        const ChildResult run = runCheck(b, {"--fail-on", "error", b.root()});
        EXPECT_EQ(c.finderStarts ? 0 : 2, run.exitCode);
        const Lines text = run.outLines();
        ASSERT_LE(3u, text.size());
        EXPECT_EQ("runtime called: yes", text[text.size() - 3]);
        EXPECT_EQ(c.finderStarts ? "runtime called from Finder: yes"
                                 : "runtime called from Finder: no (" + c.reason + ")",
                  text[text.size() - 2]);
        EXPECT_EQ("fails after the call: (none)", text.back());
    }
}

// A relative class path found from the working directory: both checks name it; from / the
// file is not there.
TEST(AsFinder, RelativePathFoundOnlyFromHere) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main\napp.classpath=lib/app.kab\n");
    testsupport::writeFile(b.inTmp("lib/app.kab"), "");
    const std::string difference =
        "the relative path 'lib/app.kab' of 'app.classpath' (line 3) is found from the working "
        "directory " +
        b.tmpDir() + ", but not from /, where Finder starts the app";
    for (const bool asFinder : {false, true}) {
        SCOPED_TRACE(asFinder ? "--as-finder" : "from here");
        const json r = runJson(b, asFinder ? Lines{"--as-finder", b.root()} : Lines{b.root()});
        // From / the file is missing, too.
        const Lines expected =
            asFinder ? Lines{"warning relative-path", "warning missing-file",
                             "warning finder-differs"}
                     : Lines{"warning relative-path", "warning finder-differs"};
        EXPECT_EQ(expected, codes(r));
        EXPECT_EQ(difference, r.at("diagnostics").back().at("message"));
        EXPECT_EQ(true, r.at("wouldStart"));
        EXPECT_EQ(true, r.at("finderWouldStart"));
    }
}

// A relative app.runtime: the launcher finds the runtime from here, not from /.
TEST(AsFinder, RelativeRuntimeStopsTheStartFromFinder) {
    Bundle b;
    b.installRuntime(Runtime::Library, b.inTmp("rt/Contents/Home/lib/libzell.dylib"));
    b.writeCfg("[Application]\napp.mainclass=Main\napp.runtime=rt\n");
    const json here = runJson(b, {b.root()});
    EXPECT_EQ(true, here.at("wouldStart"));
    EXPECT_EQ(false, here.at("finderWouldStart"));
    EXPECT_EQ("the launcher would fail: " + testsupport::noRuntimeLibrary("rt"),
              here.at("finderReason"));
    const json finder = runJson(b, {"--as-finder", b.root()});
    EXPECT_EQ(false, finder.at("wouldStart"));
    EXPECT_EQ(2, finder.at("exitStatus"));
}

// Finder gives launchd's environment and LSEnvironment, nothing else of this one: no
// DYLD_LIBRARY_PATH (a finding names it), no TAVIK_DEBUG (not reported, and no trace).
TEST(AsFinder, EnvironmentIsLaunchdsAndLSEnvironment) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg(testsupport::minimalCfg);
    const Lines shell{"DYLD_LIBRARY_PATH=/opt/shell", "TAVIK_DEBUG=true"};
    const std::string fromShell = "/opt/shell:" + b.appDir();
    for (const bool asFinder : {false, true}) {
        SCOPED_TRACE(asFinder ? "--as-finder" : "from here");
        Lines args{"--json", b.root()};
        if (asFinder) {
            args.insert(args.begin(), "--as-finder");
        }
        const ChildResult r = runCheck(b, args, shell);
        const json report = json::parse(r.out);
        EXPECT_EQ((Lines{"warning finder-differs"}), codes(report));
        EXPECT_EQ("DYLD_LIBRARY_PATH is set here (/opt/shell), but a start from Finder gets none, "
                  "so the runtime would get DYLD_LIBRARY_PATH=" +
                      b.appDir() + " instead of " + fromShell,
                  report.at("diagnostics")[0].at("message"));
        EXPECT_EQ(asFinder ? b.appDir() : fromShell,
                  report.at("environment").at("DYLD_LIBRARY_PATH"));
        // The trace of TAVIK_DEBUG only for the start from here; Finder's start has none.
        EXPECT_EQ(!asFinder, r.err.find(testsupport::enteringLaunch) != std::string::npos) << r.err;
    }

    // LSEnvironment reaches the start from Finder, TAVIK_DEBUG included.
    b.writeInfoPlist(plistWith("Demo", "    <key>LSEnvironment</key>\n    <dict>\n"
                                       "        <key>DYLD_LIBRARY_PATH</key><string>/opt/ls</string>\n"
                                       "        <key>TAVIK_DEBUG</key><string>true</string>\n"
                                       "    </dict>\n"));
    const ChildResult r = runCheck(b, {"--json", "--as-finder", b.root()});
    const json report = json::parse(r.out);
    EXPECT_EQ("/opt/ls:" + b.appDir(), report.at("environment").at("DYLD_LIBRARY_PATH"));
    EXPECT_NE(std::string::npos, r.err.find(testsupport::enteringLaunch)) << r.err;
}

// HOME, with a package file that asks for a per-user configuration: Finder gives the account's
// home; --home says which home Finder's start has.
TEST(AsFinder, HomeWithAPackageFile) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Bundled\n");
    b.writePackage("pkg\n");
    testsupport::writeFile(b.home() + "/Library/Application Support/pkg/Demo.cfg",
                           "[Application]\napp.mainclass=PerUser\n");
    // One finding: each start's configuration file and why (HOME), then the first argument
    // that differs. Finder's start does not see the per-user copy.
    const json here = runJson(b, {b.root()});
    EXPECT_EQ((Lines{"note user-configuration", "warning finder-differs"}), codes(here));
    const std::string account = here.at("diagnostics")[1].at("message").get<std::string>();
    const std::string finderHome = account.substr(account.rfind("below HOME ") + 11);
    ASSERT_NE(b.home(), finderHome.substr(0, finderHome.find(')')));
    EXPECT_EQ("a start from Finder reads another configuration file, as HOME differs: this one "
              "reads " +
                  b.home() +
                  "/Library/Application Support/pkg/Demo.cfg (the per-user "
                  "configuration below HOME " +
                  b.home() + "), one from Finder reads " + b.cfgPath() +
                  " (the bundle's: there is no per-user configuration below HOME " +
                  finderHome.substr(0, finderHome.find(')')) +
                  "); argument 2 is 'PerUser' here, 'Bundled' from Finder",
              account);

    const json given = runJson(b, {"--as-finder", "--home", b.home(), b.root()});
    EXPECT_EQ("PerUser", given.at("arguments").back());
    EXPECT_EQ((Lines{"note user-configuration"}), codes(given));
}

// Finder passes no command arguments.
TEST(AsFinder, NoCommandArguments) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=configured\n");
    const json here = runJson(b, {b.root(), "--", "given"});
    EXPECT_EQ((Lines{"warning finder-differs"}), codes(here));
    EXPECT_EQ("the runtime's arguments differ from a start from Finder's, which passes no command "
              "arguments: argument 3 is 'given' here, 'configured' from Finder",
              here.at("diagnostics")[0].at("message"));
    const ChildResult refused = runCheck(b, {"--as-finder", b.root(), "--", "given"});
    EXPECT_EQ(64, refused.exitCode);
    EXPECT_EQ("tavik-check: --as-finder takes no command arguments: Finder passes none",
              refused.errLines().at(0));
}

} // namespace
