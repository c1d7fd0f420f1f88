// What a failed launch leaves besides its standard error line: the system-log line, the record
// in ~/Library/Logs/<name>/launcher.log and, started by launchd, the alert. The stand-ins of the
// system log and the alert record what they were asked (test/support/CompatRecord.h), and the
// parent process that decides "started by launchd" is given; the rest runs as on a Mac. In
// every case the launch's outcome, exit code and standard error line are those of today.
#include "test/e2e/EndToEnd.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ArgVector.h"
#include "test/support/CompatRecord.h"
#include "test/support/PrivilegeDrop.h"

namespace {

using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;
using testsupport::CompatCall;
using testsupport::minimalCfg;

namespace fs = std::filesystem;

const std::string launchdParent = std::string(testsupport::compatParentVariable) + "=1";

std::string recordFile(const Bundle& b) {
    return b.inTmp("notices.txt");
}

std::string logDir(const Bundle& b) {
    return b.home() + "/Library/Logs/Demo";
}

std::string logFile(const Bundle& b) {
    return logDir(b) + "/launcher.log";
}

std::string missingCfgLine(const Bundle& b) {
    return testsupport::cannotOpen(b.cfgPath(), std::strerror(ENOENT));
}

// A run whose stand-ins record into the bundle's notices file, with `env` applied after.
LaunchResult runRecorded(const Bundle& b, std::vector<std::string> env, bool trace = false) {
    RunOptions opt;
    opt.trace = trace;
    // The test reads the home afterwards.
    opt.unobserved = true;
    opt.env = {std::string(testsupport::compatRecordVariable) + "=" + recordFile(b),
               testsupport::compatParentVariable, "TAVIK_NO_ALERT"};
    opt.env.insert(opt.env.end(), env.begin(), env.end());
    ::unlink(recordFile(b).c_str());
    return b.run(opt);
}

std::vector<CompatCall> callsNamed(const Bundle& b, const std::string& name) {
    std::vector<CompatCall> out;
    for (const CompatCall& c : testsupport::readCompatRecord(recordFile(b))) {
        if (c.name == name) {
            out.push_back(c);
        }
    }
    return out;
}

// The launch's own outcome, unchanged by any notice. The runs here are not compared with
// tavik-check (test/check/Agreement.h), whose starts of the bundle would write to its home too.
void expectFailureLine(const LaunchResult& r, const std::string& line) {
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ(line + "\n", r.err);
    EXPECT_EQ("", r.out);
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

const char isoTimePattern[] = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";

std::string regexQuoted(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The system's facts as the stand-ins read them: "System: <sysname> <release> (<version>)",
// "Architecture: <machine>".
std::vector<std::string> systemLines() {
    struct utsname names;
    if (::uname(&names) != 0) {
        return {};
    }
    return {"System: " + std::string(names.sysname) + " " + names.release + " (" + names.version +
                ")",
            std::string("Architecture: ") + names.machine};
}

// The lines of a whole record of the bundle's failure with `line` of `kind`, without a trace,
// as regular expressions; the bundle's Info.plist is the fixture's, with CFBundleName only.
std::vector<std::string> recordPattern(const std::string& bundle, const std::string& line,
                                       const std::string& kind, const std::string& executable) {
    std::vector<std::string> out = {"--- " + std::string(isoTimePattern) + " " +
                                        regexQuoted(bundle),
                                    "Application: Demo", "Launcher: " TVK_TEST_VERSION};
    for (const std::string& l : systemLines()) {
        out.push_back(regexQuoted(l));
    }
    for (const std::string& l :
         {std::string("Time: ") + isoTimePattern, "Bundle: " + regexQuoted(bundle),
          "Failure: " + regexQuoted(line), "Kind: " + kind,
          regexQuoted("To see what the launcher did, start it from Terminal with "
                      "TAVIK_DEBUG=true:"),
          regexQuoted("TAVIK_DEBUG=true '" + executable + "'")}) {
        out.push_back(l);
    }
    return out;
}

void expectRecord(const std::vector<std::string>& pattern, const std::vector<std::string>& lines) {
    ASSERT_LE(pattern.size(), lines.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern[i])))
            << lines[i] << "\n  does not match\n"
            << pattern[i];
    }
}

const char installationAdvice[] =
    "A part of Demo is missing or damaged. Install Demo again to repair it.";

std::string quoted(const std::string& text) {
    return "\xE2\x80\x9C" + text + "\xE2\x80\x9D";
}

std::string alertMessageFor(const std::string& advice, const std::string& line,
                            const std::string& log) {
    return advice + "\n\n" +
           (log.empty() ? "No log file could be written."
                        : "What happened is recorded in " + quoted(log) +
                              ". You can send this file to the developer.") +
           "\n\n" + line;
}

// Every notice of one failure, with their texts.
TEST(FailureNotices, FailureStartedByLaunchdGivesEveryNotice) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    const LaunchResult r = runRecorded(b, {launchdParent});
    expectFailureLine(r, missingCfgLine(b));

    const std::vector<CompatCall> calls = testsupport::readCompatRecord(recordFile(b));
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("syslog", calls[0].name);
    EXPECT_EQ((std::vector<std::string>{std::to_string(LOG_ERR), "Demo",
                                        b.root() + ": Demo: " + missingCfgLine(b)}),
              calls[0].args);
    // The alert comes last: the log file exists by then.
    EXPECT_EQ("alert", calls[1].name);
    EXPECT_EQ((std::vector<std::string>{
                  "300", "0", "Demo cannot start",
                  alertMessageFor(installationAdvice, missingCfgLine(b), logFile(b)), "(null)",
                  "(null)", "(null)"}),
              calls[1].args);

    const std::vector<std::string> lines = testsupport::splitLines(testsupport::readFile(logFile(b)));
    const std::vector<std::string> pattern =
        recordPattern(b.root(), missingCfgLine(b), "installation", b.exePath());
    EXPECT_EQ(pattern.size(), lines.size());
    expectRecord(pattern, lines);
    EXPECT_EQ(0700u, modeOf(b.home() + "/Library"));
    EXPECT_EQ(0755u, modeOf(b.home() + "/Library/Logs"));
    EXPECT_EQ(0700u, modeOf(logDir(b)));
    EXPECT_EQ(0600u, modeOf(logFile(b)));

    // A second failure appends a record.
    runRecorded(b, {});
    EXPECT_EQ(2 * pattern.size(),
              testsupport::splitLines(testsupport::readFile(logFile(b))).size());
}

// The alert exactly when the parent is launchd, standard error is no terminal (a file here)
// and TAVIK_NO_ALERT is unset or empty; the system-log line and the file always.
TEST(FailureNotices, AlertOnlyWhenStartedByLaunchdAndNotDisabled) {
    E2E_REQUIRE_LAUNCHER();
    const struct {
        bool alert;
        std::vector<std::string> env;
    } cases[] = {
        {true, {launchdParent}},
        {true, {launchdParent, "TAVIK_NO_ALERT="}},
        {false, {launchdParent, "TAVIK_NO_ALERT=1"}},
        {false, {launchdParent, "TAVIK_NO_ALERT=false"}},
        {false, {}},
        {false, {std::string(testsupport::compatParentVariable) + "=2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Bundle b;
        b.writeCfg(minimalCfg);
        const LaunchResult r = runRecorded(b, c.env);
        expectFailureLine(r, testsupport::noRuntimeLibrary(b.runtimeDir()));
        EXPECT_EQ(1u, callsNamed(b, "syslog").size());
        EXPECT_EQ(c.alert ? 1u : 0u, callsNamed(b, "alert").size());
        EXPECT_EQ(0u, testsupport::readFile(logFile(b)).find("--- "));
    }
}

// Started by launchd but with a terminal on standard error, as from Terminal: no alert.
TEST(FailureNotices, NoAlertWithATerminalOnStandardError) {
    E2E_REQUIRE_LAUNCHER();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    }
    const std::string slave = ::ptsname(master);
    Bundle b;
    const std::vector<std::string> env = {
        "HOME=" + b.home(), std::string(testsupport::compatRecordVariable) + "=" + recordFile(b),
        launchdParent};
    testsupport::ArgVector argv({b.exePath()});
    char** const args = argv.argv();
    const pid_t pid = ::fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
        const int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0 || ::dup2(tty, STDERR_FILENO) < 0) {
            ::_exit(testsupport::childexit::cannotExec);
        }
        ::unsetenv("TAVIK_DEBUG");
        ::unsetenv("TAVIK_NO_ALERT");
        testsupport::applyEnvChanges(env);
        ::execv(args[0], args);
        ::_exit(testsupport::childexit::cannotExec);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    ASSERT_LT(0, n);
    EXPECT_EQ(missingCfgLine(b) + "\r\n", std::string(buffer, static_cast<std::size_t>(n)));
    EXPECT_EQ(1u, callsNamed(b, "syslog").size());
    EXPECT_EQ(0u, callsNamed(b, "alert").size());
}

// Nothing of this on success, whatever the run's standing.
TEST(FailureNotices, NothingOnSuccess) {
    E2E_REQUIRE_LAUNCHER();
    for (const bool trace : {false, true}) {
        Bundle b;
        b.installRuntime(Runtime::Library);
        b.writeCfg(minimalCfg);
        const LaunchResult r = runRecorded(b, {launchdParent}, trace);
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(1u, r.calls.size());
        EXPECT_FALSE(fs::exists(recordFile(b)));
        EXPECT_FALSE(fs::exists(b.home() + "/Library"));
    }
}

// "Failed to launch QORM" is a failure like the others.
TEST(FailureNotices, RuntimeFailureIsNoticedToo) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    b.writeCfg(minimalCfg);
    RunOptions opt;
    opt.unobserved = true;
    opt.runtimeExitCode = 5;
    opt.env = {std::string(testsupport::compatRecordVariable) + "=" + recordFile(b), launchdParent};
    const LaunchResult r = b.run(opt);
    expectFailureLine(r, testsupport::launchFailed);
    ASSERT_EQ(1u, callsNamed(b, "alert").size());
    EXPECT_EQ(alertMessageFor("Demo could not start because of an unexpected problem. Try again; "
                              "if it happens again, contact the developer of Demo.",
                              testsupport::launchFailed, logFile(b)),
              callsNamed(b, "alert")[0].args[3]);
}

// With TAVIK_DEBUG=true the file also holds the trace up to the report, as it was printed.
TEST(FailureNotices, TraceGoesToTheFileWithDebug) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    const LaunchResult r = runRecorded(b, {launchdParent}, true);
    EXPECT_EQ(1, r.exitCode);
    const std::vector<std::string> err = r.errLines();
    // The trace, then the error line and the exit line.
    ASSERT_LE(3u, err.size());
    EXPECT_EQ(missingCfgLine(b), err[err.size() - 2]);
    const std::vector<std::string> trace(err.begin(), err.end() - 2);

    const std::vector<std::string> lines = testsupport::splitLines(testsupport::readFile(logFile(b)));
    const std::vector<std::string> pattern =
        recordPattern(b.root(), missingCfgLine(b), "installation", b.exePath());
    ASSERT_EQ(pattern.size() + trace.size(), lines.size());
    expectRecord(pattern, lines);
    EXPECT_EQ(trace, std::vector<std::string>(lines.begin() + pattern.size(), lines.end()));
    EXPECT_EQ(e2e::enteringLaunch, lines[pattern.size()]);
    EXPECT_EQ(e2e::errorTrace(missingCfgLine(b)).substr(0, 30), lines.back().substr(0, 30));
}

// The file stays small: past the limit it starts anew with its last whole records, from a
// record's first line on, also when the records are traces of many lines.
TEST(FailureNotices, LogFileStaysSmallAndKeepsWholeRecords) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    std::string old;
    for (int i = 0; old.size() < 70 * 1024; ++i) {
        old += "--- old record " + std::to_string(i) + "\n";
        for (int j = 0; j < 20; ++j) {
            old += "[TRACE] app:128: trace line " + std::to_string(j) + "\n";
        }
    }
    testsupport::writeFile(logFile(b), old);
    ::chmod(logFile(b).c_str(), 0600);
    const LaunchResult r = runRecorded(b, {}, true);
    EXPECT_EQ(1, r.exitCode);

    const std::string text = testsupport::readFile(logFile(b));
    EXPECT_GE(64u * 1024, text.size());
    // The old part kept is the end of the old file, from a record's first line.
    const std::size_t last = text.rfind("\n--- ") + 1;
    const std::string kept = text.substr(0, last);
    EXPECT_EQ(old.substr(old.size() - kept.size()), kept);
    EXPECT_EQ(0u, kept.find("--- old record "));
    expectRecord(recordPattern(b.root(), missingCfgLine(b), "installation", b.exePath()),
                 testsupport::splitLines(text.substr(last)));
}

// What lies below `dir`, links not followed: each path with its kind and size; `ignored`
// (the record of the stand-ins) left out.
std::vector<std::string> listing(const std::string& dir, const std::string& ignored) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() == ignored) {
            continue;
        }
        const fs::file_status st = it->symlink_status();
        out.push_back(it->path().string() + " " + std::to_string(static_cast<int>(st.type())) +
                      (fs::is_regular_file(st) ? " " + std::to_string(fs::file_size(it->path()))
                                               : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Below HOME nothing is followed: a folder or the file that is a link is refused, and a home
// that is missing, empty or cannot be written to gets nothing. The launch goes on as ever.
TEST(FailureNotices, LinksAndMissingHomesAreRefused) {
    E2E_REQUIRE_LAUNCHER();
    const struct {
        const char* name;
        // Prepares the home below `b`; returns a directory that must stay as it was.
        std::function<std::string(const Bundle&, std::vector<std::string>&)> setup;
    } cases[] = {
        {"launcher folder is a link",
         [](const Bundle& b, std::vector<std::string>&) {
             testsupport::makeDirs(b.inTmp("elsewhere"));
             testsupport::makeDirs(b.home() + "/Library/Logs");
             fs::create_directory_symlink(b.inTmp("elsewhere"), logDir(b));
             return b.inTmp("elsewhere");
         }},
        {"Library is a link",
         [](const Bundle& b, std::vector<std::string>&) {
             testsupport::makeDirs(b.inTmp("elsewhere"));
             testsupport::makeDirs(b.home());
             fs::create_directory_symlink(b.inTmp("elsewhere"), b.home() + "/Library");
             return b.inTmp("elsewhere");
         }},
        {"log file is a link",
         [](const Bundle& b, std::vector<std::string>&) {
             testsupport::writeFile(b.inTmp("elsewhere/target"), "");
             testsupport::makeDirs(logDir(b));
             fs::create_symlink(b.inTmp("elsewhere/target"), logFile(b));
             return b.inTmp("elsewhere");
         }},
        {"log file is a named pipe",
         [](const Bundle& b, std::vector<std::string>&) {
             testsupport::makeDirs(logDir(b));
             ::mkfifo(logFile(b).c_str(), 0600);
             return logDir(b);
         }},
        {"HOME unset",
         [](const Bundle& b, std::vector<std::string>& env) {
             env.push_back("HOME");
             return b.home();
         }},
        {"HOME empty",
         [](const Bundle& b, std::vector<std::string>& env) {
             env.push_back("HOME=");
             return b.home();
         }},
        {"HOME missing",
         [](const Bundle& b, std::vector<std::string>& env) {
             env.push_back("HOME=" + b.inTmp("no-such-home"));
             return b.inTmp("no-such-home");
         }},
        {"HOME a file",
         [](const Bundle& b, std::vector<std::string>& env) {
             testsupport::writeFile(b.inTmp("home-file"), "");
             env.push_back("HOME=" + b.inTmp("home-file"));
             return b.tmpDir();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle b;
        b.installRuntime(Runtime::Library);
        std::vector<std::string> env{launchdParent};
        const std::string untouched = c.setup(b, env);
        const std::vector<std::string> before = listing(untouched, recordFile(b));
        const LaunchResult r = runRecorded(b, env);
        expectFailureLine(r, missingCfgLine(b));
        EXPECT_EQ(before, listing(untouched, recordFile(b)));
        // The other notices are given all the same, and the alert says that no file was written.
        EXPECT_EQ(1u, callsNamed(b, "syslog").size());
        const std::vector<CompatCall> alerts = callsNamed(b, "alert");
        ASSERT_EQ(1u, alerts.size());
        EXPECT_EQ(alertMessageFor(installationAdvice, missingCfgLine(b), ""), alerts[0].args[3]);
    }
}

// A home the launcher's user cannot write to gets nothing and changes nothing.
TEST(FailureNotices, UnwritableHomeChangesNothing) {
    E2E_REQUIRE_LAUNCHER();
    SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES();
    Bundle b;
    b.installRuntime(Runtime::Library);
    testsupport::makeDirs(b.home());
    ::chmod(b.home().c_str(), 0555);
    RunOptions opt;
    opt.unobserved = true;
    opt.asNobody = true;
    const LaunchResult r = b.run(opt);
    expectFailureLine(r, missingCfgLine(b));
    EXPECT_FALSE(fs::exists(b.home() + "/Library"));
}

// A path may hold any bytes; the notices escape what is not UTF-8 or a control character: C0,
// C1 (U+0085, U+009B), the line separator U+2028 and the bidirectional controls (U+202E).
TEST(FailureNotices, InvalidUtf8AndControlsAreEscaped) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b("Demo", "bad\xff\tname\xC2\x85\xC2\x9B[2J\xE2\x80\xA8\xE2\x80\xAEtxt.exe");
    b.installRuntime(Runtime::Library);
    const LaunchResult r = runRecorded(b, {launchdParent});
    expectFailureLine(r, missingCfgLine(b));
    const std::string escapedRoot = b.tmpDir() +
                                    "/bad\\xFF\\tname\\xC2\\x85\\xC2\\x9B[2J\\xE2\\x80\\xA8"
                                    "\\xE2\\x80\\xAEtxt.exe/Demo.app";
    const std::string escapedLine =
        testsupport::cannotOpen(escapedRoot + "/Contents/app/Demo.cfg", std::strerror(ENOENT));
    const std::vector<CompatCall> alerts = callsNamed(b, "alert");
    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ(alertMessageFor(installationAdvice, escapedLine,
                              b.home() + "/Library/Logs/Demo/launcher.log"),
              alerts[0].args[3]);
    ASSERT_EQ(1u, callsNamed(b, "syslog").size());
    EXPECT_EQ(escapedRoot + ": Demo: " + escapedLine, callsNamed(b, "syslog")[0].args[2]);
    const std::string escapedExe = escapedRoot + "/Contents/MacOS/Demo";
    expectRecord(recordPattern(escapedRoot, escapedLine, "installation", escapedExe),
                 testsupport::splitLines(testsupport::readFile(logFile(b))));
}

// The alert leads with what the user can do, chosen by the kind the failure carries from where
// it was raised; the record names the kind.
TEST(FailureNotices, AlertAndRecordByKind) {
    E2E_REQUIRE_LAUNCHER();
    const std::string package = "com.example.demo";
    const auto userCfg = [package](const Bundle& b) {
        return b.home() + "/Library/Application Support/" + package + "/Demo.cfg";
    };
    const struct {
        const char* name;
        const char* kind;
        std::function<void(Bundle&)> setup;
        std::function<std::string(const Bundle&)> line;
        std::function<std::string(const Bundle&)> advice;
        std::vector<std::string> env;
    } cases[] = {
        {"runtime missing",
         "installation",
         [](Bundle& b) { b.writeCfg(minimalCfg); },
         [](const Bundle& b) { return testsupport::noRuntimeLibrary(b.runtimeDir()); },
         [](const Bundle&) { return std::string(installationAdvice); },
         {}},
        {"per-user configuration unparsable",
         "user configuration",
         [&](Bundle& b) {
             b.writeCfg(minimalCfg).writePackage(package + "\n");
             testsupport::writeFile(userCfg(b), "[Application\n");
         },
         [&](const Bundle& b) { return testsupport::missingBracket(userCfg(b), 1); },
         [&](const Bundle& b) {
             return "Demo could not use your settings file " + quoted(userCfg(b)) +
                    " (it may have been changed by hand). Move this file out of its folder, to "
                    "the Desktop for example, and Demo starts with its own settings.";
         },
         {}},
        {"per-user configuration unreadable (a folder)",
         "user configuration",
         [&](Bundle& b) {
             b.writeCfg(minimalCfg).writePackage(package + "\n");
             testsupport::makeDirs(userCfg(b));
         },
         [&](const Bundle& b) {
             return testsupport::cannotReadToEnd(userCfg(b), std::strerror(EISDIR));
         },
         [&](const Bundle& b) {
             return "Demo could not use your settings file " + quoted(userCfg(b)) +
                    " (it may have been changed by hand). Move this file out of its folder, to "
                    "the Desktop for example, and Demo starts with its own settings.";
         },
         {}},
        {"bundle configuration unreadable (a folder)",
         "unreadable file",
         [](Bundle& b) { testsupport::makeDirs(b.cfgPath()); },
         [](const Bundle& b) {
             return testsupport::cannotReadToEnd(b.cfgPath(), std::strerror(EISDIR));
         },
         [](const Bundle& b) {
             return "Demo could not read " + quoted(b.cfgPath()) + " (" + std::strerror(EISDIR) +
                    "). Make sure that you may read this file and that its disk is connected "
                    "and working, then open Demo again.";
         },
         {}},
#ifdef TVK_ALLOC_FAILURE
        {"out of memory",
         "out of memory",
         [](Bundle& b) { b.writeCfg(minimalCfg).installRuntime(Runtime::Library); },
         [](const Bundle&) { return std::string(testsupport::outOfMemory); },
         [](const Bundle&) {
             return std::string("There is not enough memory to open Demo. Quit apps you are not "
                                "using, then try again.");
         },
         {"LD_PRELOAD=" TVK_ALLOC_FAILURE, "TVK_ALLOC_FAIL_AT=3"}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle b;
        c.setup(b);
        std::vector<std::string> env = {launchdParent};
        env.insert(env.end(), c.env.begin(), c.env.end());
        const LaunchResult r = runRecorded(b, env);
        expectFailureLine(r, c.line(b));
        const std::vector<CompatCall> alerts = callsNamed(b, "alert");
        ASSERT_EQ(1u, alerts.size());
        EXPECT_EQ(alertMessageFor(c.advice(b), c.line(b), logFile(b)), alerts[0].args[3]);
        expectRecord(recordPattern(b.root(), c.line(b), c.kind, b.exePath()),
                     testsupport::splitLines(testsupport::readFile(logFile(b))));
    }
}

// A per-user configuration its user may not read: the alert names the file and how to get the
// app's own settings back; the record, in that user's home, says the kind.
TEST(FailureNotices, UnreadablePerUserConfigurationAsItsUser) {
    E2E_REQUIRE_LAUNCHER();
    SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run the launcher as the home's owner here";
    }
    Bundle b;
    b.writeCfg(minimalCfg).writePackage("com.example.demo\n");
    const std::string userCfg = b.home() + "/Library/Application Support/com.example.demo/Demo.cfg";
    testsupport::writeFile(userCfg, "[Application]\napp.mainclass=Mine\n");
    ::chmod(userCfg.c_str(), 0);
    for (const std::string& p :
         {b.home(), b.home() + "/Library", b.home() + "/Library/Application Support",
          b.home() + "/Library/Application Support/com.example.demo", userCfg}) {
        ASSERT_EQ(0, ::chown(p.c_str(), testsupport::nobodyUid, testsupport::nobodyGid));
    }
    testsupport::writeFile(recordFile(b), "");
    ::chmod(recordFile(b).c_str(), 0666);
    RunOptions opt;
    opt.unobserved = true;
    opt.asNobody = true;
    opt.env = {std::string(testsupport::compatRecordVariable) + "=" + recordFile(b), launchdParent};
    const LaunchResult r = b.run(opt);
    const std::string line = testsupport::cannotOpen(userCfg, std::strerror(EACCES));
    expectFailureLine(r, line);
    const std::vector<CompatCall> alerts = callsNamed(b, "alert");
    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ(alertMessageFor("Demo could not use your settings file " + quoted(userCfg) +
                                  " (it may have been changed by hand). Move this file out of "
                                  "its folder, to the Desktop for example, and Demo starts with "
                                  "its own settings.",
                              line, logFile(b)),
              alerts[0].args[3]);
    expectRecord(recordPattern(b.root(), line, "user configuration", b.exePath()),
                 testsupport::splitLines(testsupport::readFile(logFile(b))));
}

// With an Info.plist of the app's names, the record and the system-log line carry them.
TEST(FailureNotices, RecordNamesTheAppsVersionAndBuild) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.writeInfoPlist("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                     "<key>CFBundleExecutable</key><string>Demo</string>\n"
                     "<key>CFBundleName</key><string>Demo &amp; Co</string>\n"
                     "<key>CFBundleIdentifier</key><string>com.example.demo</string>\n"
                     "<key>CFBundleShortVersionString</key><string>2.1</string>\n"
                     "<key>CFBundleVersion</key><string>210</string>\n</dict>\n</plist>\n");
    const LaunchResult r = runRecorded(b, {});
    expectFailureLine(r, missingCfgLine(b));
    ASSERT_EQ(1u, callsNamed(b, "syslog").size());
    EXPECT_EQ(b.root() + ": Demo & Co 2.1 (210): " + missingCfgLine(b),
              callsNamed(b, "syslog")[0].args[2]);
    const std::vector<std::string> lines = testsupport::splitLines(testsupport::readFile(logFile(b)));
    ASSERT_LE(4u, lines.size());
    EXPECT_EQ("Application: Demo & Co 2.1 (210)", lines[1]);
    EXPECT_EQ("Identifier: com.example.demo", lines[2]);
    EXPECT_EQ("Launcher: " TVK_TEST_VERSION, lines[3]);
}

// A failure line of 60,000 bytes and a long bundle path: the standard error line whole, each
// notice within its bound and marked as cut.
TEST(FailureNotices, NoticesAreBounded) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b("Demo", std::string(200, 'd') + "/" + std::string(200, 'e'));
    const std::string runtime = "/" + std::string(60000, 'r');
    b.writeCfg("[Application]\napp.mainclass=Main\napp.runtime=" + runtime + "\n");
    const LaunchResult r = runRecorded(b, {launchdParent});
    EXPECT_EQ(1, r.exitCode);
    ASSERT_LT(60000u, r.err.size());
    EXPECT_EQ('\n', r.err.back());
    EXPECT_EQ(std::string::npos, r.err.find("[cut]"));
    ASSERT_EQ(1u, callsNamed(b, "syslog").size());
    const std::string syslogLine = callsNamed(b, "syslog")[0].args[2];
    EXPECT_GE(2048u, syslogLine.size());
    EXPECT_EQ(" [cut]", syslogLine.substr(syslogLine.size() - 6));
    const std::vector<CompatCall> alerts = callsNamed(b, "alert");
    ASSERT_EQ(1u, alerts.size());
    EXPECT_GE(4096u, alerts[0].args[3].size());
    EXPECT_EQ(" [cut]", alerts[0].args[3].substr(alerts[0].args[3].size() - 6));
    const std::string record = testsupport::readFile(logFile(b));
    EXPECT_GE(16u * 1024, record.size());
    EXPECT_NE(std::string::npos, record.find("r [cut]\n"));
}

// The log file's other rules, each with the launch's outcome unchanged and the alert saying
// that no file was written: a second link, another user's file (whose lock that user holds),
// another user's folder, and root's start with another user's HOME, where nothing is made.
TEST(FailureNotices, FilesAndFoldersNotTheUsersAreRefused) {
    E2E_REQUIRE_LAUNCHER();
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool needsRoot;
        // Prepares the home below `b`; returns a file or directory that must stay as it was.
        std::function<std::string(const Bundle&)> setup;
    } cases[] = {
        {"hard link", false,
         [](const Bundle& b) {
             testsupport::writeFile(b.inTmp("elsewhere/target"), std::string(70 * 1024, 'x'));
             testsupport::makeDirs(logDir(b));
             ::chmod(b.home().c_str(), 0755);
             ::link(b.inTmp("elsewhere/target").c_str(), logFile(b).c_str());
             return b.inTmp("elsewhere");
         }},
        {"another user's file, locked", true,
         [](const Bundle& b) {
             testsupport::writeFile(logFile(b), "theirs\n");
             ::chmod(logFile(b).c_str(), 0666);
             ::chown(logFile(b).c_str(), testsupport::nobodyUid, testsupport::nobodyGid);
             return logDir(b);
         }},
        {"another user's launcher folder", true,
         [](const Bundle& b) {
             testsupport::makeDirs(logDir(b));
             ::chown(logDir(b).c_str(), testsupport::nobodyUid, testsupport::nobodyGid);
             return logDir(b);
         }},
        {"another user's home", true,
         [](const Bundle& b) {
             testsupport::makeDirs(b.home());
             ::chown(b.home().c_str(), testsupport::nobodyUid, testsupport::nobodyGid);
             return b.home();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            continue; // only root can make another user's files
        }
        Bundle b;
        b.installRuntime(Runtime::Library);
        const std::string untouched = c.setup(b);
        // The other user holds the file's lock: nothing may wait for it.
        const int holder = ::open(logFile(b).c_str(), O_RDONLY | O_CLOEXEC);
        if (holder >= 0) {
            ::flock(holder, LOCK_EX);
        }
        const std::vector<std::string> before = listing(untouched, recordFile(b));
        const LaunchResult r = runRecorded(b, {launchdParent});
        if (holder >= 0) {
            ::close(holder);
        }
        expectFailureLine(r, missingCfgLine(b));
        EXPECT_EQ(before, listing(untouched, recordFile(b)));
        const std::vector<CompatCall> alerts = callsNamed(b, "alert");
        ASSERT_EQ(1u, alerts.size());
        EXPECT_EQ(alertMessageFor(installationAdvice, missingCfgLine(b), ""), alerts[0].args[3]);
    }
}

} // namespace
