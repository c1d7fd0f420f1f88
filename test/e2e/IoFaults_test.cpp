// File-system faults at every step of a launch. The I/O fault injector (test/support/iofail)
// is preloaded into the launcher and makes the Nth call of one file-system function fail with
// a chosen error, alone or together with every later call of it, or cuts reads to one byte,
// for every call that an undisturbed launch makes. Whatever fails, the launcher either exits
// 0 having called the runtime exactly as the undisturbed launch does, or exits 1 with one line
// that names the file or the call that failed, without calling the runtime. "No such file"
// from a check for a file is that file's absence: the launch then goes as it goes when the
// file is really not there.
#include "test/e2e/EndToEnd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/FaultRuns.h"
#include "test/support/TempDir.h"
#include "test/support/TestNames.h"

namespace {

namespace fs = std::filesystem;
using e2e::Bundle;
using e2e::LaunchResult;
using e2e::RunOptions;
using e2e::Runtime;

#ifdef TVK_IO_FAILURE
const char* const injectorLibrary = TVK_IO_FAILURE;
#else
const char* const injectorLibrary = nullptr;
#endif

// The functions the injector knows, as it names them in its report.
const char* const functions[] = {"stat",     "lstat",  "open",  "fopen", "read",
                                 "readlink", "getcwd", "fstat", "dlopen"};
// The errors injected: a failing disk, a permission mistake, exhausted memory and
// descriptors, an interrupted call, and a file that is not there.
const int errors[] = {EIO, EACCES, ENOMEM, EMFILE, EINTR, ENOENT};
// errno 0 for read: the read is cut to one byte instead of failing.
constexpr int shortRead = 0;

const char packageName[] = "com.example.demo.editor";

std::string userCfgPath(const Bundle& b) {
    return b.home() + "/Library/Application Support/" + packageName + "/Demo.cfg";
}

// One launch to sweep: how its bundle is made and how it is started.
struct Scenario {
    const char* name;
    std::function<void(Bundle&, RunOptions&)> setup;
};

// Names the scenario in test output instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* os) {
    *os << scenario.name;
}

const Scenario scenarios[] = {
    {"plain bundle",
     [](Bundle& b, RunOptions&) {
         b.writeCfg("[Application]\napp.classpath=$APPDIR/a.kab\napp.mainclass=Main\n"
                    "app.splash=$APPDIR/splash.png\n"
                    "[YeltOptions]\nyelt-options=-Dbin=$BINDIR\n[ArgOptions]\narguments=a\n");
         testsupport::writeFile(b.appDir() + "/splash.png", "png");
         b.installRuntime(Runtime::Library);
     }},
    {"package file and per-user configuration",
     [](Bundle& b, RunOptions&) {
         b.writeCfg("[Application]\napp.mainclass=FromBundle\n");
         b.writePackage(std::string(packageName) + "\n");
         testsupport::writeFile(userCfgPath(b), "[Application]\napp.mainclass=FromHome\n"
                                                "[ArgOptions]\narguments=$ROOTDIR\n");
         b.installRuntime(Runtime::Library);
     }},
    // Two relative links as a package manager makes them, the first into another bundle's
    // Contents/MacOS, started by a relative path from another directory: every link is
    // examined, and the working directory is read.
    {"link chain through another bundle",
     [](Bundle& b, RunOptions& opt) {
         b.writeCfg("[Application]\napp.mainclass=Main\n");
         b.installRuntime(Runtime::Library);
         const std::string other = b.inTmp("Other.app");
         testsupport::writeFile(other + "/Contents/app/app.cfg",
                                "[Application]\napp.mainclass=OtherBundle\n");
         b.installRuntime(Runtime::Library,
                          other + "/Contents/runtime/" + testsupport::firstLibCandidate);
         testsupport::makeDirs(other + "/Contents/MacOS");
         testsupport::makeDirs(b.inTmp("bin"));
         testsupport::makeDirs(b.inTmp("elsewhere"));
         if (::symlink("../../../Demo.app/Contents/MacOS/Demo",
                       (other + "/Contents/MacOS/app").c_str()) != 0 ||
             ::symlink("../Other.app/Contents/MacOS/app", b.inTmp("bin/app").c_str()) != 0) {
             throw std::runtime_error("cannot make the links");
         }
         opt.program = "../bin/app";
         opt.workDir = b.inTmp("elsewhere");
     }},
    {"runtime library at the second location",
     [](Bundle& b, RunOptions&) {
         b.writeCfg("[Application]\napp.mainclass=Main\n");
         b.installRuntime(Runtime::Library,
                          b.runtimeDir() + "/" + testsupport::secondLibCandidate);
     }},
    // Read in many blocks.
    {"large configuration",
     [](Bundle& b, RunOptions&) {
         std::string cfg = "[Application]\napp.mainclass=Main\n[YeltOptions]\n";
         for (int i = 0; i < 3000; ++i) {
             cfg += "yelt-options=-Dproperty" + std::to_string(i) + "=$APPDIR/value\n";
         }
         b.writeCfg(cfg);
         b.installRuntime(Runtime::Library);
     }},
};

// One fault: the call, which one, its error, and whether every later one fails too.
struct Fault {
    std::string function;
    unsigned long at = 0; // 0: nothing fails
    int error = 0;
    bool persist = false;
};

struct InjectedRun {
    Fault fault;
    LaunchResult result;
    std::map<std::string, unsigned long> calls; // per function, as the injector counted
    bool reported = false;                      // the injector's report of a whole run was read
    unsigned long faulted = 0;                  // calls it made fail
    std::string faultedPath;                    // what the first faulted call was given
};

RunOptions runOptions(const Scenario& scenario, Bundle& b) {
    RunOptions opt;
    scenario.setup(b, opt);
    return opt;
}

InjectedRun runInjected(const Bundle& b, RunOptions opt, const Fault& fault, const std::string& tag) {
    const std::string report = b.inTmp("io-" + tag);
    opt.recordPath = b.inTmp("record-" + tag);
    opt.unobserved = true;
    opt.limits.timeoutSeconds = 30;
    opt.env.push_back("LD_PRELOAD=" + std::string(injectorLibrary));
    opt.env.push_back("TVK_IO_FAIL_FUNC=" + fault.function);
    opt.env.push_back("TVK_IO_FAIL_AT=" + std::to_string(fault.at));
    opt.env.push_back("TVK_IO_FAIL_ERRNO=" + std::to_string(fault.error));
    opt.env.push_back(fault.persist ? "TVK_IO_FAIL_PERSIST=1" : "TVK_IO_FAIL_PERSIST");
    opt.env.push_back("TVK_IO_FAIL_REPORT=" + report);
#ifdef TVK_TEST_SANITIZED
    // The sanitizers' runtime wants to be the first library; the injector only passes calls on.
    const char* const asan = std::getenv("ASAN_OPTIONS");
    opt.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                      ":verify_asan_link_order=0");
#endif
    InjectedRun run;
    run.fault = fault;
    run.result = b.run(opt);
    std::istringstream text(testsupport::readFile(report));
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "fault") {
            std::string function;
            unsigned long n = 0;
            words >> function >> n;
            words.get();
            std::getline(words, run.faultedPath);
        } else if (word == "calls") {
            for (std::string entry; words >> entry;) {
                const std::size_t eq = entry.find('=');
                run.calls[entry.substr(0, eq)] = std::stoul(entry.substr(eq + 1));
            }
        } else if (word == "faulted") {
            run.reported = static_cast<bool>(words >> run.faulted);
        }
    }
    return run;
}

std::string describe(const InjectedRun& run) {
    std::ostringstream text;
    text << run.fault.function << " call " << run.fault.at
         << (run.fault.persist ? " and every later one" : " alone") << " ";
    if (run.fault.error == shortRead) {
        text << "cut to one byte";
    } else {
        text << "failed with " << std::strerror(run.fault.error);
    }
    text << " (" << run.faultedPath << "); ";
    if (run.result.exited) {
        text << "exit " << run.result.exitCode;
    } else {
        text << "signal " << run.result.signal;
    }
    text << ", standard error:\n" << run.result.err;
    return text.str();
}

// The text between the first pair of double quotes in `line`, or "".
std::string quotedPath(const std::string& line) {
    const std::size_t open = line.find('"');
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// Whether the one line of a failed run names the call or the file that failed, with the
// error injected.
bool namesTheFault(const InjectedRun& run, const std::string& line) {
    const Fault& f = run.fault;
    if (line.find(std::strerror(f.error)) == std::string::npos) {
        return false;
    }
    if (f.function == "getcwd") {
        return line.compare(0, 24, "getcwd() failed. Error: ") == 0;
    }
    if (f.function == "read" || f.function == "fstat") {
        // The injector names the file the descriptor is open on, with links resolved.
        std::error_code ec;
        const std::string path = quotedPath(line);
        return !path.empty() && fs::weakly_canonical(path, ec).string() == run.faultedPath;
    }
    return !run.faultedPath.empty() && line.find(run.faultedPath) != std::string::npos;
}

// Why the run's outcome is unsound, or "" when it is sound; "absence?" when it is sound only
// if the launch goes the same way with the faulted path really absent.
std::string unsoundness(const InjectedRun& run, const InjectedRun& reference) {
    const LaunchResult& r = run.result;
    if (!r.exited) {
        return "ended by a signal";
    }
    if (r.exitCode != 0 && r.exitCode != 1) {
        return "exit code " + std::to_string(r.exitCode);
    }
    if (!run.reported || run.faulted == 0 || (!run.fault.persist && run.faulted != 1)) {
        return "the injector did not fault the call";
    }
    if (!r.out.empty()) {
        return "output on the standard output stream";
    }
    const bool existenceCheck = run.fault.error == ENOENT &&
                                (run.fault.function == "stat" || run.fault.function == "lstat");
    if (r.exitCode == 0) {
        if (!r.err.empty()) {
            return "output on the standard error stream";
        }
        if (r.calls.size() != 1) {
            return std::to_string(r.calls.size()) + " calls of the runtime";
        }
        const std::string difference =
            testsupport::callDifference(reference.result.calls[0], r.calls[0]);
        return difference.empty() || !existenceCheck ? difference : "absence?";
    }
    if (!r.calls.empty()) {
        return "the runtime was called";
    }
    const std::vector<std::string> lines = r.errLines();
    if (lines.size() != 1 || r.err.back() != '\n') {
        return "not one line";
    }
    if (namesTheFault(run, lines[0])) {
        return "";
    }
    return existenceCheck ? "absence?" : "the line names neither the file nor the call";
}

// The launch with `path` really absent (moved aside for the run), as the outcome that "No
// such file" from a check for it must give. A link on the way to the launcher cannot be
// absent, or the system would not have started it; "No such file" for it ends the chain of
// links there, as a dangling end does, so it is replaced by a copy of the launcher, which
// then lies where the chain ended.
LaunchResult runWithout(const Bundle& b, const RunOptions& opt, const std::string& given) {
    // A relative path is the launcher's, from its working directory.
    const std::string path = given.empty() || given[0] == '/'
                                 ? given
                                 : (opt.workDir.empty() ? b.tmpDir() : opt.workDir) + "/" + given;
    const std::string aside = path + ".aside";
    std::error_code ec;
    const bool link = fs::is_symlink(path, ec);
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        // Nothing there: the fault told the truth, so the launch is the undisturbed one.
        return LaunchResult();
    }
    if (link) {
        fs::copy_file(e2e::launcherBinary(), path);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    }
    RunOptions plain = opt;
    plain.recordPath = b.inTmp("record-absent");
    plain.unobserved = true;
    std::remove(plain.recordPath.c_str());
    LaunchResult result = b.run(plain);
    if (link) {
        fs::remove(path);
    }
    std::rename(aside.c_str(), path.c_str());
    return result;
}

bool sameOutcome(const LaunchResult& a, const LaunchResult& b) {
    if (a.exited != b.exited || a.exitCode != b.exitCode || a.err != b.err || a.out != b.out ||
        a.calls.size() != b.calls.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.calls.size(); ++i) {
        if (!testsupport::callDifference(a.calls[i], b.calls[i]).empty()) {
            return false;
        }
    }
    return true;
}

class IoFaults : public ::testing::TestWithParam<Scenario> {};

TEST_P(IoFaults, EveryFileSystemCallFailingEndsTheLaunchCleanly) {
    if (!injectorLibrary) {
        GTEST_SKIP() << "no I/O fault injector on this platform";
    }
    E2E_REQUIRE_LAUNCHER();
    Bundle b;
    const RunOptions opt = runOptions(GetParam(), b);

    // The undisturbed launch: its outcome and how many calls of each function it makes.
    const InjectedRun reference = runInjected(b, opt, Fault{"stat", 0, EIO, false}, "reference");
    ASSERT_TRUE(reference.reported) << "the injector wrote no report: " << reference.result.err;
    ASSERT_TRUE(reference.result.exited);
    ASSERT_EQ(0, reference.result.exitCode) << reference.result.err;
    ASSERT_EQ(1u, reference.result.calls.size());

    std::vector<Fault> faults;
    std::set<std::string> called;
    for (const char* function : functions) {
        const unsigned long count = reference.calls.count(function) ? reference.calls.at(function) : 0;
        for (unsigned long n = 1; n <= count; ++n) {
            called.insert(function);
            for (const int error : errors) {
                faults.push_back(Fault{function, n, error, false});
                // An interrupted call is retried, so one that is interrupted for ever never
                // ends; and "not there" is one file's absence, not that of every later one.
                if (error != EINTR && error != ENOENT) {
                    faults.push_back(Fault{function, n, error, true});
                }
            }
            if (std::strcmp(function, "read") == 0) {
                faults.push_back(Fault{function, n, shortRead, false});
                faults.push_back(Fault{function, n, shortRead, true});
            }
        }
    }
    ASSERT_LT(0u, faults.size());
    std::vector<InjectedRun> runs(faults.size());
    testsupport::runInParallel(faults.size(), [&](std::size_t i) {
        runs[i] = runInjected(b, opt, faults[i], std::to_string(i));
    });

    // The outcomes that stand only if the launch goes the same way without the file are
    // checked one after the other: each moves a file of the bundle aside for its run.
    std::map<std::string, LaunchResult> withoutPath;
    std::size_t unsound = 0;
    std::size_t absences = 0;
    for (const InjectedRun& run : runs) {
        std::string why = unsoundness(run, reference);
        if (why == "absence?") {
            ++absences;
            if (!withoutPath.count(run.faultedPath)) {
                withoutPath[run.faultedPath] = runWithout(b, opt, run.faultedPath);
            }
            const LaunchResult& absent = withoutPath[run.faultedPath];
            if (!absent.exited && absent.signal == 0) {
                why = "nothing is there, yet the launch is not the undisturbed one";
            } else if (!sameOutcome(absent, run.result)) {
                why = "not the launch without the file";
            } else {
                why = "";
            }
        }
        if (!why.empty() && ++unsound <= 10) {
            ADD_FAILURE() << why << ": " << describe(run);
        }
    }
    EXPECT_EQ(0u, unsound) << "of " << runs.size() << " runs";
    std::string names;
    for (const std::string& f : called) {
        names += " " + f + "=" + std::to_string(reference.calls.at(f));
    }
    std::cout << "[ FIGURES  ] " << GetParam().name << ": " << runs.size()
              << " faulted launches; calls" << names << "; " << absences
              << " outcomes of absence, checked against " << withoutPath.size()
              << " launches without the file\n";
}

INSTANTIATE_TEST_SUITE_P(Launcher, IoFaults, ::testing::ValuesIn(scenarios),
                         testsupport::rowName<Scenario>);

} // namespace
