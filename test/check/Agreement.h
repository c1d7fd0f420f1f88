// Agreement of tavik-check with the launcher. After a run of the launcher on a temporary
// bundle, the check runs on the same bundle with the same program path, command arguments,
// environment, working directory and user. When the launcher reached the runtime, the check
// must report what the test runtime recorded (argument vector, library, variables); when the
// launcher failed before it, the check must fail with the launcher's message.
//
// A comparison is made once for each distinct run within a test: a run whose comparison would
// repeat one already made (the same files, arguments, environment, working directory, user and
// limits, and the same outcome of the launcher) is counted as repeated instead. The start as
// from Finder depends on the bundle alone, so the runs of one bundle with other arguments or
// variables share its comparison.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "share/native/check/CheckOutput.h"
#include "test/support/TempBundle.h"
#include "test/support/ChildProcess.h"
#include "test/support/TempDir.h"

extern char** environ;

namespace checkagreement {

// How many runs were compared, by outcome; a test shows that the comparison is active.
struct Counts {
    int started = 0;
    int failed = 0;
    int fromFinder = 0;     // runs compared again as started from Finder
    int repeated = 0;       // runs whose comparison had been made already
    int repeatedFinder = 0; // starts from Finder whose comparison had been made already
};

inline Counts& counts() {
    static Counts c;
    return c;
}

// Whether the regular file at `path` holds exactly `text`; read in pieces, so that a large file
// costs no copy of it.
inline bool sameContents(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<std::size_t>(st.st_size) == text.size();
    std::vector<char> piece(1 << 16);
    for (std::size_t at = 0; same;) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            same = n == 0 && at == text.size();
            break;
        }
        same = static_cast<std::size_t>(n) <= text.size() - at &&
               text.compare(at, static_cast<std::size_t>(n), piece.data(),
                            static_cast<std::size_t>(n)) == 0;
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return same;
}

// The comparisons made in the current test, each by everything its outcome depends on, and
// the contents of large files those keys name by number.
class Comparisons {
public:
    // True the first time `key` is seen in the current test.
    bool first(const std::string& key) {
        forCurrentTest();
        return made.insert(key).second;
    }

    // A part of a key that no other key holds: for what cannot be seen, so that the run it is
    // part of is always compared.
    std::string unseen() { return "unseen #" + std::to_string(++unseenCount); }

    // A file's contents as a key holds them: as they are up to 16 KiB, else the number of the
    // large contents of this test equal to them, byte for byte.
    std::string contents(const std::string& path, std::size_t size) {
        forCurrentTest();
        if (size <= (16u << 10)) {
            return "=" + testsupport::readFile(path);
        }
        for (std::size_t i = 0; i < large.size(); ++i) {
            if (large[i].size() == size && sameContents(path, large[i])) {
                return "#" + std::to_string(i);
            }
        }
        large.push_back(testsupport::readFile(path));
        return "#" + std::to_string(large.size() - 1);
    }

private:
    void forCurrentTest() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name =
            info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
        if (name != test) {
            test = name;
            made.clear();
            large.clear();
        }
    }

    std::string test;
    std::set<std::string> made;
    std::vector<std::string> large;
    unsigned long unseenCount = 0;
};

inline Comparisons& comparisons() {
    static Comparisons c;
    return c;
}

// Appends `s` to `key` so that no two sequences of strings give the same key.
inline void field(std::string& key, const std::string& s) {
    key += std::to_string(s.size()) + ":" + s;
}

// What is below `top` (the bundle's temporary directory: the bundle, its home and whatever the
// test put beside them), each entry by its path, type, mode, owner and size, a file by its
// contents, a link by its target and, when the target lies outside `top`, by what the target
// is (device, inode, size, times of change). Left out are `outputs`: files the launcher and
// the runtime write and no start reads (the runtime's record, the failure logs). What cannot
// be listed or read here makes the state one of its own.
inline std::string treeState(const std::string& top, const std::vector<std::string>& outputs) {
    std::vector<std::string> entries;
    std::error_code ec;
    namespace fs = std::filesystem;
    fs::recursive_directory_iterator it(top, ec);
    if (ec) {
        return comparisons().unseen();
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            entries.push_back(comparisons().unseen());
            break;
        }
        const std::string path = it->path().string();
        bool output = false;
        for (const std::string& o : outputs) {
            output = output || path == o || path.compare(0, o.size() + 1, o + "/") == 0;
        }
        if (output) {
            continue;
        }
        std::string entry;
        field(entry, path);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            field(entry, comparisons().unseen());
            entries.push_back(entry);
            continue;
        }
        field(entry, std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                         std::to_string(st.st_gid) + " " + std::to_string(st.st_rdev));
        if (S_ISREG(st.st_mode)) {
            field(entry, std::to_string(st.st_size) + " " + std::to_string(st.st_nlink));
            if (::access(path.c_str(), R_OK) == 0) {
                field(entry, comparisons().contents(path, static_cast<std::size_t>(st.st_size)));
            } else {
                field(entry, comparisons().unseen());
            }
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            field(entry, n < 0 ? comparisons().unseen()
                               : std::string(target.data(), static_cast<std::size_t>(n)));
            char resolved[PATH_MAX];
            struct stat to;
            if (::realpath(path.c_str(), resolved) != nullptr &&
                std::string(resolved).compare(0, top.size() + 1, top + "/") != 0 &&
                ::stat(resolved, &to) == 0) {
                field(entry, std::string(resolved) + " " + std::to_string(to.st_dev) + " " +
                                 std::to_string(to.st_ino) + " " + std::to_string(to.st_mode) +
                                 " " + std::to_string(to.st_size) + " " +
                                 std::to_string(to.st_mtim.tv_sec) + "." +
                                 std::to_string(to.st_mtim.tv_nsec) + " " +
                                 std::to_string(to.st_ctim.tv_sec) + "." +
                                 std::to_string(to.st_ctim.tv_nsec));
            }
        }
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    std::string state;
    for (const std::string& e : entries) {
        field(state, e);
    }
    return state;
}

// What a launcher did, as the comparison sees it: how it ended, its output and the runtime's
// record of its calls (the file's text).
inline std::string outcome(const testsupport::ChildResult& r, const std::string& record) {
    std::string key;
    field(key, std::to_string(r.exited) + " " + std::to_string(r.exitCode) + " " +
                   std::to_string(r.signal));
    field(key, r.out);
    field(key, r.err);
    std::string text;
    if (::access(record.c_str(), F_OK) == 0) {
        text = "recorded:" + testsupport::readFile(record);
    }
    field(key, text);
    return key;
}

// The environment a child started with `changes` gets: this process's, then the changes.
inline std::string environmentWith(const std::vector<std::string>& changes) {
    std::string key;
    for (char** e = environ; e && *e; ++e) {
        field(key, *e);
    }
    key += "|";
    for (const std::string& c : changes) {
        field(key, c);
    }
    return key;
}

inline std::vector<std::string> asJsonText(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const std::string& v : values) {
        out.push_back(check::jsonText(v));
    }
    return out;
}

// Whether `program` (relative to `workDir` unless absolute) is a copy of the built launcher or
// a link to one, rather than another program (a shell) that starts it in its own way.
inline bool isLauncher(const std::string& program, const std::string& workDir) {
    static const std::string launcher = testsupport::readFile(testsupport::launcherBinary());
    return sameContents(program[0] == '/' ? program : workDir + "/" + program, launcher);
}

// tavik-check's report `c` against what the launcher did; `traced`: the launcher printed its
// trace around its failure line.
inline void compareReport(const testsupport::ChildResult& c,
                          const testsupport::LaunchResult& launcher, bool traced,
                          bool counted = true) {
    ASSERT_TRUE(c.exited) << "ended by signal " << c.signal;
    ASSERT_TRUE(c.exitCode == 0 || c.exitCode == 1 || c.exitCode == 2)
        << "exit status " << c.exitCode << "\n"
        << c.err;
    const nlohmann::json report = nlohmann::json::parse(c.out);

    if (!launcher.calls.empty()) {
        const testsupport::RuntimeCall& call = launcher.calls[0];
        counts().started += counted;
        EXPECT_EQ(true, report.at("wouldStart"));
        EXPECT_EQ(asJsonText(call.args), report.at("arguments").get<std::vector<std::string>>());
        EXPECT_EQ(check::jsonText(call.library), report.at("runtimeLibrary"));
        for (const auto& variable : report.at("environment").items()) {
            const auto recorded = call.env.find(variable.key());
            ASSERT_TRUE(recorded != call.env.end() && recorded->second) << variable.key();
            EXPECT_EQ(check::jsonText(*recorded->second), variable.value()) << variable.key();
        }
        return;
    }
    counts().failed += counted;
    EXPECT_EQ(false, report.at("wouldStart"));
    EXPECT_EQ(2, c.exitCode);
    std::string message;
    for (const auto& d : report.at("diagnostics")) {
        if (d.at("severity") == "error") {
            message = d.at("message").get<std::string>();
        }
    }
    const std::vector<std::string> lines = asJsonText(launcher.errLines());
    if (traced) {
        // The launcher's trace surrounds its failure line.
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), message)) << launcher.err;
    } else {
        EXPECT_EQ(lines, std::vector<std::string>{message});
    }
}

// The value the run's environment changes leave `name` with; empty when unset.
inline std::string valueAfter(const std::vector<std::string>& changes, const std::string& name) {
    std::string value;
    for (const std::string& c : changes) {
        if (c == name) {
            value.clear();
        } else if (c.compare(0, name.size() + 1, name + "=") == 0) {
            value = c.substr(name.size() + 1);
        }
    }
    return value;
}

// The same launcher started as Finder starts it: working directory /, launchd's environment
// (the run's HOME, PATH=/usr/bin:/bin:/usr/sbin:/sbin, USER, LOGNAME, SHELL, TMPDIR) and the
// test runtime's own variables, nothing else, no arguments. `tavik-check --as-finder` with
// that home must report what this launcher did. Runs under another user, limits, or without a
// HOME to give are left to the first comparison.
inline void compareFromFinder(const testsupport::Bundle& bundle, const testsupport::RunRecord& run,
                              const std::string& state) {
    const std::string home = valueAfter(run.env, "HOME");
    if (run.options.asNobody || run.options.limits.addressSpace || run.options.limits.openFiles ||
        home.empty()) {
        return;
    }
    const std::string program =
        run.argv[0][0] == '/' ? run.argv[0] : run.workDir + "/" + run.argv[0];
    const std::string record = bundle.inTmp("record-from-finder.txt");
    ::unlink(record.c_str());
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string v = *e;
        env.push_back(v.substr(0, v.find('=')));
    }
    env.push_back("HOME=" + home);
    env.push_back("PATH=/usr/bin:/bin:/usr/sbin:/sbin");
    for (const char* name : {"USER", "LOGNAME", "SHELL", "TMPDIR"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    const std::vector<std::string> runtime =
        testsupport::runtimeEnv(record, run.options.runtimeExitCode, run.options.relaunch);
    env.insert(env.end(), runtime.begin(), runtime.end());

    testsupport::LaunchResult launcher;
    static_cast<testsupport::ChildResult&>(launcher) =
        testsupport::runProcess({program}, env, "/");
    launcher.calls = testsupport::readRuntimeRecord(record);
    SCOPED_TRACE("started as from Finder: " + program);
    if (!launcher.exited || launcher.exitCode >= 64) {
        ADD_FAILURE() << "the launcher started as from Finder ended abnormally:\n" << launcher.err;
        return;
    }
    std::string key = "from Finder";
    field(key, state);
    field(key, program);
    field(key, home);
    field(key, environmentWith(env));
    field(key, outcome(launcher, record));
    if (!comparisons().first(key)) {
        ++counts().repeatedFinder;
        return;
    }
    ++counts().fromFinder;
    compareReport(testsupport::runProcess({TVK_CHECK, "--json", "--load-runtime", "--as-finder",
                                           "--home", home, program},
                                          {}, bundle.tmpDir()),
                  launcher, false, false);
}

inline void compare(const testsupport::Bundle& bundle, const testsupport::RunRecord& run,
                    const testsupport::LaunchResult& launcher) {
    // A launcher that ended by signal or in the helpers' own machinery is reported elsewhere.
    if (!launcher.exited || launcher.exitCode >= 64 || !isLauncher(run.argv[0], run.workDir)) {
        return;
    }
    std::vector<std::string> outputs{bundle.recordPath(), bundle.inTmp("record-from-finder.txt"),
                                     bundle.home() + "/Library/Logs"};
    if (!run.options.recordPath.empty()) {
        outputs.push_back(run.options.recordPath);
    }
    const std::string compatRecord = valueAfter(run.env, "TVK_COMPAT_RECORD");
    if (!compatRecord.empty()) {
        outputs.push_back(compatRecord);
    }
    const std::string state = treeState(bundle.tmpDir(), outputs);

    std::string key = "from here";
    field(key, state);
    for (const std::string& a : run.argv) {
        field(key, a);
    }
    field(key, environmentWith(run.env));
    field(key, run.workDir);
    field(key, std::to_string(run.options.asNobody) + " " + std::to_string(run.options.trace) +
                   " " + std::to_string(run.options.limits.timeoutSeconds) + " " +
                   std::to_string(run.options.limits.addressSpace) + " " +
                   std::to_string(run.options.limits.openFiles));
    field(key, outcome(launcher, run.options.recordPath.empty() ? bundle.recordPath()
                                                                : run.options.recordPath));
    if (!comparisons().first(key)) {
        ++counts().repeated;
        compareFromFinder(bundle, run, state);
        return;
    }

    std::vector<std::string> argv{TVK_CHECK, "--json", "--load-runtime", run.argv[0], "--"};
    argv.insert(argv.end(), run.argv.begin() + 1, run.argv.end());
    {
        SCOPED_TRACE("tavik-check on " + run.argv[0]);
        compareReport(testsupport::runProcess(argv, run.env, run.workDir,
                                              run.options.asNobody
                                                  ? testsupport::Identity::Nobody
                                                  : testsupport::Identity::Own,
                                              run.options.limits),
                      launcher, run.options.trace);
    }
    compareFromFinder(bundle, run, state);
}

} // namespace checkagreement
