// What a failed launch leaves besides its standard error line: the system-log line, the record
// in ~/Library/Logs/<name>/launcher.log and, started by launchd, the alert. The stand-ins of the
// system log and the alert record what they were asked (test/support/CompatRecord.h), and the
// parent process that decides "started by launchd" is given; the rest runs as on a Mac. In
// every case the launch's outcome, exit code and standard error line are those of today.
#include "test/e2e/EndToEnd.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// The record's first line: "<local time> <bundle>: <line>".
std::string recordLinePattern(const std::string& bundle, const std::string& line) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )" +
           std::regex_replace(bundle + ": " + line, special, R"(\$&)");
}

std::string alertMessageFor(const Bundle& b, const std::string& line, const std::string& log) {
    return line + "\n\n" +
           (log.empty() ? "No log file could be written."
                        : "The failure is also recorded in " + log + ".") +
           "\n\nTo see what the launcher did, start it from Terminal with TAVIK_DEBUG=true:\n"
           "TAVIK_DEBUG=true '" +
           b.exePath() + "'";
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
                                        b.root() + ": " + missingCfgLine(b)}),
              calls[0].args);
    // The alert comes last: the log file exists by then.
    EXPECT_EQ("alert", calls[1].name);
    EXPECT_EQ((std::vector<std::string>{"300", "0", "Demo cannot start",
                                        alertMessageFor(b, missingCfgLine(b), logFile(b)),
                                        "(null)", "(null)", "(null)"}),
              calls[1].args);

    const std::vector<std::string> lines = testsupport::splitLines(testsupport::readFile(logFile(b)));
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(recordLinePattern(b.root(), missingCfgLine(b)))))
        << lines[0];
    EXPECT_EQ(0700u, modeOf(b.home() + "/Library"));
    EXPECT_EQ(0755u, modeOf(b.home() + "/Library/Logs"));
    EXPECT_EQ(0700u, modeOf(logDir(b)));
    EXPECT_EQ(0600u, modeOf(logFile(b)));

    // A second failure appends.
    runRecorded(b, {});
    EXPECT_EQ(2u, testsupport::splitLines(testsupport::readFile(logFile(b))).size());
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
        EXPECT_EQ(1u, testsupport::splitLines(testsupport::readFile(logFile(b))).size());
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
    EXPECT_EQ(alertMessageFor(b, testsupport::launchFailed, logFile(b)),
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
    ASSERT_EQ(trace.size() + 1, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(recordLinePattern(b.root(), missingCfgLine(b)))))
        << lines[0];
    EXPECT_EQ(trace, std::vector<std::string>(lines.begin() + 1, lines.end()));
    EXPECT_EQ(e2e::enteringLaunch, lines[1]);
    EXPECT_EQ(e2e::errorTrace(missingCfgLine(b)).substr(0, 30), lines.back().substr(0, 30));
}

// The file stays small: past the limit it starts anew with its last part, from a line on.
TEST(FailureNotices, LogFileStaysSmall) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    b.installRuntime(Runtime::Library);
    std::string old;
    for (int i = 0; old.size() < 70 * 1024; ++i) {
        old += "old record " + std::to_string(i) + "\n";
    }
    testsupport::writeFile(logFile(b), old);
    const LaunchResult r = runRecorded(b, {});
    expectFailureLine(r, missingCfgLine(b));

    const std::string text = testsupport::readFile(logFile(b));
    EXPECT_GE(64u * 1024, text.size());
    // The old part kept is the end of the old file, from the start of a line.
    const std::vector<std::string> lines = testsupport::splitLines(text);
    ASSERT_LT(1000u, lines.size());
    const std::string kept = text.substr(0, text.size() - (lines.back().size() + 1));
    EXPECT_EQ(old.substr(old.size() - kept.size()), kept);
    EXPECT_EQ('\n', old[old.size() - kept.size() - 1]);
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(recordLinePattern(b.root(), missingCfgLine(b)))));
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
        EXPECT_EQ(alertMessageFor(b, missingCfgLine(b), ""), alerts[0].args[3]);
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

// A path may hold any bytes; the notices escape what is not UTF-8 or a control character.
TEST(FailureNotices, InvalidUtf8IsEscaped) {
    E2E_REQUIRE_LAUNCHER();
    Bundle b("Demo", "bad\xff\tname");
    b.installRuntime(Runtime::Library);
    const LaunchResult r = runRecorded(b, {launchdParent});
    expectFailureLine(r, missingCfgLine(b));
    const std::string escapedRoot = b.tmpDir() + "/bad\\xFF\\x09name/Demo.app";
    const std::string escapedLine =
        testsupport::cannotOpen(escapedRoot + "/Contents/app/Demo.cfg", std::strerror(ENOENT));
    const std::vector<CompatCall> alerts = callsNamed(b, "alert");
    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ(escapedLine, alerts[0].args[3].substr(0, escapedLine.size()));
    ASSERT_EQ(1u, callsNamed(b, "syslog").size());
    EXPECT_EQ(escapedRoot + ": " + escapedLine, callsNamed(b, "syslog")[0].args[2]);
    const std::vector<std::string> lines = testsupport::splitLines(testsupport::readFile(logFile(b)));
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(recordLinePattern(escapedRoot, escapedLine))));
}

} // namespace
