// The built tavik-check as a real process: exit statuses, usage errors, the text output line by
// line and the JSON output parsed back and held against its schema.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/support/TempBundle.h"
#include "test/support/ChildProcess.h"
#include "test/support/Messages.h"

namespace {

using testsupport::Bundle;
using testsupport::ChildResult;
using testsupport::Runtime;
using Lines = std::vector<std::string>;

const std::string mainOnly = testsupport::minimalCfg;

ChildResult runCheck(const Bundle& b, const Lines& args) {
    Lines argv{TVK_CHECK};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, {"HOME=" + b.home(), "DYLD_LIBRARY_PATH", "TAVIK_DEBUG"},
                                   b.tmpDir());
}

Lines usageLines() {
    return {"usage: tavik-check [--json] [--home DIR | --no-user-config] [--load-runtime] "
            "[--distribution] [--as-finder] BUNDLE [-- ARG...]",
            "  BUNDLE            the bundle directory (Example.app) or the launcher inside it",
            "  ARG...            command arguments as a user would pass them to the launcher",
            "  --json            print one JSON object instead of text",
            "  --home DIR        check the per-user configuration of another home",
            "  --no-user-config  check the bundle as shipped, without a per-user configuration",
            "  --load-runtime    also open the runtime library and find its entry (runs the",
            "                    library's initialisers)",
            "  --distribution    check the binaries as for notarisation: identity signatures, the",
            "                    hardened runtime, timestamps, entitlements, SDKs",
            "  --as-finder       check the start from Finder: working directory /, launchd's",
            "                    environment and LSEnvironment, no command arguments",
            "exit status: 0 would start, nothing found; 1 would start, with warnings; 2 would "
            "fail;",
            "64 usage error"};
}

struct UsageCase {
    Lines args;
    std::string message; // "{root}" stands for the bundle root
};

TEST(CheckTool, UsageErrorsExit64WithTheReason) {
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg(mainOnly);
    testsupport::makeDirs(b.inTmp("Empty.app/Contents/MacOS"));
    const UsageCase cases[] = {
        {{}, "no bundle given"},
        {{"--json"}, "no bundle given"},
        {{"--verbose", "{root}"}, "unknown option --verbose"},
        {{"{root}", "{root}"}, "one bundle only; command arguments follow \"--\""},
        {{"--home"}, "--home needs a directory"},
        {{"--home", "", "{root}"}, "--home needs a directory"},
        {{"--home", "/h", "--no-user-config", "{root}"}, "give --home or --no-user-config once"},
        {{"Missing.app"}, "no such bundle or launcher: Missing.app"},
        {{"Empty.app"}, "no executable in Empty.app/Contents/MacOS"},
    };
    for (const UsageCase& c : cases) {
        Lines args;
        for (const std::string& a : c.args) {
            args.push_back(a == "{root}" ? b.root() : a);
        }
        const ChildResult r = runCheck(b, args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(64, r.exitCode) << c.message;
        Lines expected{"tavik-check: " + c.message};
        const Lines usage = usageLines();
        expected.insert(expected.end(), usage.begin(), usage.end());
        EXPECT_EQ(expected, r.errLines());
        EXPECT_EQ("", r.out);
    }
}

TEST(CheckTool, HelpPrintsUsage) {
    Bundle b;
    const ChildResult r = runCheck(b, {"--help"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(usageLines(), r.outLines());
}

struct StatusCase {
    const char* name;
    std::string cfg;
    Runtime runtime;
    Lines options;
    int status;
};

TEST(CheckTool, ExitStatus) {
    const StatusCase cases[] = {
        {"clean", mainOnly, Runtime::Library, {}, 0},
        {"only a note", mainOnly + "app.version=1\n", Runtime::Library, {}, 0},
        {"a warning", mainOnly + "app.mainClass=x\n", Runtime::Library, {}, 1},
        {"a failure", "[Application\n", Runtime::Library, {}, 2},
        {"no runtime", mainOnly, Runtime::None, {}, 2},
        {"no library, not loaded", mainOnly, Runtime::NotALibrary, {}, 0},
        {"no library, loaded", mainOnly, Runtime::NotALibrary, {"--load-runtime"}, 2},
        {"no entry, loaded", mainOnly, Runtime::NoEntry, {"--load-runtime"}, 2},
        {"runtime loaded", mainOnly, Runtime::Library, {"--load-runtime"}, 0},
    };
    for (const StatusCase& c : cases) {
        Bundle b;
        b.installRuntime(c.runtime);
        b.writeCfg(c.cfg);
        for (const char* format : {"", "--json"}) {
            Lines args = c.options;
            if (*format) {
                args.push_back(format);
            }
            args.push_back(b.root());
            const ChildResult r = runCheck(b, args);
            ASSERT_TRUE(r.exited) << c.name;
            EXPECT_EQ(c.status, r.exitCode) << c.name << " " << format;
            EXPECT_EQ("", r.err) << c.name;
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
    const ChildResult r = runCheck(b, {b.exePath(), "--", "given\x01",
                                       "csi\xc2\x9b"
                                       "2J"});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("", r.err);
    const std::string lib = b.libPath();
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
               "environment:", "  DYLD_LIBRARY_PATH=" + b.appDir(),
               "arguments:", "  0: " + b.exePath(), "  1: -Dtavik.app-path=" + b.exePath(),
               "  2: Main\\xFF\\r", "  3: given\\x01", "  4: csi\\xC2\\x9B2J", "would start: yes",
               "would start from Finder: yes"}),
        r.outLines());

    // Without command arguments [ArgOptions] counts; valid UTF-8 is kept, a tab escaped.
    const ChildResult own = runCheck(b, {b.root()});
    const Lines lines = own.outLines();
    ASSERT_LE(4u, lines.size());
    EXPECT_EQ("  3: gr\xc3\xbc\xc3\x9f\\t!", lines[lines.size() - 4]);
    EXPECT_EQ("  4: b", lines[lines.size() - 3]);
}

TEST(CheckTool, TextOutputOfAFailure) {
    Bundle b;
    b.writeCfg(mainOnly);
    const ChildResult r = runCheck(b, {b.root()});
    EXPECT_EQ(2, r.exitCode);
    const std::string lib = b.libPath();
    const std::string second = b.runtimeDir() + "/" + testsupport::secondLibCandidate;
    EXPECT_EQ(
        (Lines{"error: " + testsupport::noRuntimeLibrary(b.runtimeDir()) + " [launcher-error]",
               "bundle: " + b.root(), "launcher: " + b.exePath(), "configuration: " + b.cfgPath(),
               "package: (none)", "runtime library: (none)", "  tried " + lib + " (missing)",
               "  tried " + second + " (missing)", "environment: (none)", "arguments: (none)",
               "would start: no",
               "would start from Finder: no (the launcher would fail: " +
                   testsupport::noRuntimeLibrary(b.runtimeDir()) + ")"}),
        r.outLines());
}

// Each member's JSON type; "string?" allows null.
void expectSchema(const nlohmann::json& j) {
    const std::vector<std::pair<std::string, std::string>> members = {
        {"schemaVersion", "number"},   {"bundle", "string?"},         {"launcher", "string"},
        {"configFile", "string?"},     {"userConfigFile", "string?"}, {"package", "string?"},
        {"runtimeLibrary", "string?"}, {"candidates", "array"},       {"environment", "object"},
        {"arguments", "array"},        {"wouldStart", "boolean"},     {"asFinder", "boolean"},
        {"finderWouldStart", "boolean"}, {"finderReason", "string?"}, {"exitStatus", "number"},
        {"diagnostics", "array"},      {"binaries", "array"},
    };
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
            EXPECT_EQ(type, std::string(v.type_name())) << m.first;
        }
    }
    EXPECT_EQ(expectedKeys, keys);
    EXPECT_EQ(1, j.at("schemaVersion"));
    for (const auto& c : j.at("candidates")) {
        EXPECT_TRUE(c.at("path").is_string());
        EXPECT_TRUE(c.at("exists").is_boolean());
        EXPECT_EQ(2u, c.size());
    }
    for (const auto& e : j.at("environment").items()) {
        EXPECT_TRUE(e.value().is_string()) << e.key();
    }
    for (const auto& a : j.at("arguments")) {
        EXPECT_TRUE(a.is_string());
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
        EXPECT_EQ(d.size(), d.contains("suggestion") ? 6u : 5u);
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
    const ChildResult f = runCheck(broken, {"--json", broken.root()});
    EXPECT_EQ(2, f.exitCode);
    const nlohmann::json fj = nlohmann::json::parse(f.out);
    expectSchema(fj);
    EXPECT_TRUE(fj.at("runtimeLibrary").is_null());
    EXPECT_EQ(false, fj.at("wouldStart"));
    EXPECT_EQ(nlohmann::json::array(), fj.at("arguments"));
    ASSERT_EQ(1u, fj.at("diagnostics").size());
    EXPECT_EQ((nlohmann::json{{"severity", "error"},
                              {"code", "launcher-error"},
                              {"file", nullptr},
                              {"line", nullptr},
                              {"message", testsupport::noRuntimeLibrary(broken.runtimeDir())}}),
              fj.at("diagnostics")[0]);

    // An Info.plist finding: the Info.plist as its file, no line.
    Bundle plist;
    plist.installRuntime(Runtime::Library);
    plist.writeCfg(mainOnly);
    plist.writeInfoPlist(testsupport::infoPlistFor("Other"));
    const ChildResult p = runCheck(plist, {"--json", plist.root()});
    EXPECT_EQ(1, p.exitCode);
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
    testsupport::TempDir other;
    const std::string userCfg = other / "Library/Application Support/pkg/Demo.cfg";
    testsupport::writeFile(userCfg, "[Application]\napp.mainclass=Other\n");

    const nlohmann::json given =
        nlohmann::json::parse(runCheck(b, {"--json", "--home", other.path(), b.root()}).out);
    EXPECT_EQ(userCfg, given.at("configFile"));
    EXPECT_EQ(userCfg, given.at("userConfigFile"));
    EXPECT_EQ("Other", given.at("arguments").back());

    // A per-user copy the launcher fails on still replaced the bundle's.
    testsupport::writeFile(userCfg, "[Application\n");
    const ChildResult failed = runCheck(b, {"--json", "--home", other.path(), b.root()});
    EXPECT_EQ(2, failed.exitCode);
    const nlohmann::json fj = nlohmann::json::parse(failed.out);
    EXPECT_EQ(userCfg, fj.at("configFile"));
    EXPECT_EQ(userCfg, fj.at("userConfigFile"));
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
    testsupport::writeFile(userCfg, "[Application]\napp.mainclass=Other\n");

    // HOME of the environment has no per-user copy; --no-user-config looks for none.
    for (const char* option : {"--no-user-config", ""}) {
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
