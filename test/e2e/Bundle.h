#pragma once

// A temporary application bundle around a copy of the built launcher, and the helpers that
// start it as a real process and read what the test runtime recorded.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/ChildProcess.h"
#include "test/support/PrivilegeDrop.h"
#include "test/support/runtime/RuntimeRecord.h"
#include "test/support/TempDir.h"

namespace e2e {

inline const char* launcherBinary() {
    return TVK_LAUNCHER;
}

// What is installed as the runtime's launcher library.
enum class Runtime {
    Library,     // the test runtime with its entry
    NoEntry,     // a loadable library without "ZELL_Launch"
    NotALibrary, // a text file
    None,        // nothing
};

// How one run of the launcher is started.
struct RunOptions {
    std::vector<std::string> args; // command arguments after the program path
    std::vector<std::string> env;  // further changes ("N=v" sets, "N" unsets), applied last
    bool trace = false;            // TAVIK_DEBUG=true
    int runtimeExitCode = 0;       // what the test runtime's entry returns
    bool relaunch = false;         // the test runtime calls `main` once more
    std::string program;           // path to execute; empty: the launcher in the bundle
    std::string workDir;           // empty: the temporary directory
    bool asNobody = false;         // as root: drop to uid/gid 65534 before exec (exit code
                                   // 122 if impossible: SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES)
};

struct LaunchResult : testsupport::ChildResult {
    std::vector<testsupport::RuntimeCall> calls; // what the test runtime recorded
};

// A kill timer for every launched process. It is no speed check: it only turns a launcher
// that hangs (a loop that never ends) into a failure by signal instead of a stuck suite.
constexpr unsigned hangGuardSeconds = 120;

// A fresh temporary directory holding <dir>/Demo.app/Contents/MacOS/<name> (the launcher),
// Contents/app (configuration, package file), Contents/runtime (the runtime), a home
// directory for HOME and the file the test runtime records into.
class Bundle {
public:
    // `parentDir` is a path below the temporary directory that receives the bundle.
    explicit Bundle(const std::string& exeName = "Demo", const std::string& parentDir = "")
        : name(exeName) {
        rootDir = parentDir.empty() ? tmp.path() + "/Demo.app" : tmp / (parentDir + "/Demo.app");
        makeOpenDirs(binDir());
        makeOpenDirs(appDir());
        makeOpenDirs(home());
        if (*launcherBinary() != '\0') {
            testsupport::copyFile(launcherBinary(), exePath());
            ::chmod(exePath().c_str(), 0755);
        }
    }

    const std::string& tmpDir() const { return tmp.path(); }
    std::string inTmp(const std::string& rel) const { return tmp / rel; }

    const std::string& root() const { return rootDir; }
    std::string exePath() const { return rootDir + "/Contents/MacOS/" + name; }
    std::string binDir() const { return rootDir + "/Contents/MacOS"; }
    std::string appDir() const { return rootDir + "/Contents/app"; }
    std::string cfgPath() const { return appDir() + "/" + name + ".cfg"; }
    std::string packagePath() const { return appDir() + "/.package"; }
    std::string runtimeDir() const { return rootDir + "/Contents/runtime"; }
    std::string libPath() const { return runtimeDir() + "/Contents/Home/lib/libzell.dylib"; }
    std::string home() const { return tmp / "home"; }
    std::string recordPath() const { return tmp / "record.txt"; }

    Bundle& writeCfg(const std::string& text) {
        writeOpenFile(cfgPath(), text);
        return *this;
    }
    Bundle& writePackage(const std::string& text) {
        writeOpenFile(packagePath(), text);
        return *this;
    }
    // Installs the runtime at `path` (default: the first library candidate).
    Bundle& installRuntime(Runtime kind, const std::string& path = "") {
        const std::string target = path.empty() ? libPath() : path;
        switch (kind) {
        case Runtime::Library:
            copyOpenFile(TVK_TEST_RUNTIME, target);
            break;
        case Runtime::NoEntry:
            copyOpenFile(TVK_TEST_RUNTIME_NOENTRY, target);
            break;
        case Runtime::NotALibrary:
            writeOpenFile(target, "this is not a shared library\n");
            break;
        case Runtime::None:
            break;
        }
        return *this;
    }

    // Starts the launcher and waits for it. HOME points into the temporary directory,
    // TAVIK_DEBUG and DYLD_LIBRARY_PATH are unset unless the options say otherwise. The
    // result's calls are those of this run only.
    LaunchResult run(const RunOptions& opt = {}) const {
        ::unlink(recordPath().c_str());
        const std::string program = opt.program.empty() ? exePath() : opt.program;
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), opt.args.begin(), opt.args.end());

        std::vector<std::string> env =
            testsupport::runtimeEnv(recordPath(), opt.runtimeExitCode, opt.relaunch);
        env.push_back("HOME=" + home());
        env.push_back(opt.trace ? "TAVIK_DEBUG=true" : "TAVIK_DEBUG");
        env.push_back("DYLD_LIBRARY_PATH");
        env.insert(env.end(), opt.env.begin(), opt.env.end());

        const std::string workDir = opt.workDir.empty() ? tmp.path() : opt.workDir;
        LaunchResult result;
        static_cast<testsupport::ChildResult&>(result) =
            testsupport::runInChild([&]() -> int { return execInChild(argv, env, workDir, opt); });
        result.calls = testsupport::readRuntimeRecord(recordPath());
        return result;
    }

private:
    // What the bundle makes, it makes open to every user whatever the umask, so that a
    // launcher run as another user (RunOptions::asNobody) reaches it: directories from the
    // temporary directory down to `path` get mode 0755.
    void makeOpenDirs(const std::string& path) const {
        testsupport::makeDirs(path);
        const std::string& top = tmp.path();
        for (std::string dir = path;
             dir.size() >= top.size() && dir.compare(0, top.size(), top) == 0;
             dir.erase(dir.rfind('/'))) {
            ::chmod(dir.c_str(), 0755);
        }
    }
    std::string parentOf(const std::string& path) const { return path.substr(0, path.rfind('/')); }
    // A file to read, mode 0644.
    void writeOpenFile(const std::string& path, const std::string& text) const {
        makeOpenDirs(parentOf(path));
        testsupport::writeFile(path, text);
        ::chmod(path.c_str(), 0644);
    }
    // A library to load, mode 0755.
    void copyOpenFile(const std::string& from, const std::string& to) const {
        makeOpenDirs(parentOf(to));
        testsupport::copyFile(from, to);
        ::chmod(to.c_str(), 0755);
    }

    // Runs in the forked child: sets up the process and replaces it by the launcher.
    static int execInChild(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& workDir,
                           const RunOptions& opt) {
        testsupport::applyEnvChanges(env);
        if (::chdir(workDir.c_str()) != 0) {
            return 124;
        }
        if (opt.asNobody && ::geteuid() == 0 && !testsupport::dropToNobody()) {
            return 122;
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::alarm(hangGuardSeconds);
        ::execv(args[0], args.data());
        return 123;
    }

    testsupport::TempDir tmp;
    std::string name;
    std::string rootDir;
};

// Fails the current test when the launcher was not built (the target appears once its
// process entry exists; re-configure then).
#define E2E_REQUIRE_LAUNCHER()                                                                     \
    do {                                                                                           \
        if (*::e2e::launcherBinary() == '\0') {                                                    \
            GTEST_FAIL() << "the launcher executable was not built; re-configure the tree";        \
        }                                                                                          \
    } while (0)

// Replaces every "0x" followed by hexadecimal digits with "0x...", the only part of a trace
// that changes from run to run.
inline std::string maskAddresses(const std::string& line) {
    static const std::regex address("0x[0-9a-fA-F]+");
    return std::regex_replace(line, address, "0x...");
}

inline std::vector<std::string> maskAddresses(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const std::string& l : lines) {
        out.push_back(maskAddresses(l));
    }
    return out;
}

// Size of the launch-data block for these fields: a 40-byte header, each string with its
// NUL, the argument array with its null entry and the two variable arrays, 8 bytes a pointer.
inline std::size_t launchDataSize(const std::string& lib, const std::vector<std::string>& args,
                                  const std::vector<std::pair<std::string, std::string>>& env) {
    std::size_t size = 40 + lib.size() + 1 + 8 * (args.size() + 1);
    for (const std::string& a : args) {
        size += a.size() + 1;
    }
    for (const auto& nv : env) {
        size += 8 + nv.first.size() + 1 + 8 + nv.second.size() + 1;
    }
    return size;
}

// The trace lines of one successful launch run, from the launch data on: the block sizes,
// the library, and the runtime start's own debug lines.
inline std::vector<std::string>
launchTrace(const std::string& lib, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string size = std::to_string(launchDataSize(lib, args, env));
    std::vector<std::string> lines{
        "[TRACE] QormLauncher:319: Need " + size + " bytes for QormlLauncherData buffer",
        "[TRACE] QormLauncher:319: Need " + size + " bytes for QormlLauncherData buffer",
        "[TRACE] QormLauncher:316: Initialized " + size + " bytes at 0x... address",
        "[TRACE] QormLauncher:207: QORM library: \"" + lib + "\"",
        "zell lib: [" + lib + "]",
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        lines.push_back("zell arg[" + std::to_string(i) + "]: [" + args[i] + "]");
    }
    for (std::size_t i = 0; i < env.size(); ++i) {
        lines.push_back("env var[" + std::to_string(i) + "]: " + env[i].first + "=[" +
                        env[i].second + "]");
    }
    return lines;
}

inline const char* const enteringLaunch = "[TRACE] app:128: Entering launch";
inline const char* const exitingLaunch = "[TRACE] app:0: Exiting launch (entered at app:128)";
inline const char* const qormCreated = "[TRACE] QormLauncher:44: Qorm(0x...)::Qorm()";
inline const char* const qormDestroyed = "[TRACE] QormLauncher:49: Qorm(0x...)::~Qorm()";

inline std::string cfgPathTrace(const std::string& path) {
    return "[TRACE] AppLauncher:116: Launcher config file path: \"" + path + "\"";
}

inline std::string defaultRuntimeTrace(const std::string& runtimeDir) {
    return "[TRACE] AppLauncher:76: Property \"app.runtime\" not found in \"Application\" "
           "section of launcher config file. Using Yelt runtime from \"" +
           runtimeDir + "\" directory";
}

// The first lines of a traced start of a bundle without package file and "app.runtime":
// up to the choice of the default runtime directory.
inline std::vector<std::string> startUpTrace(const Bundle& b) {
    return {enteringLaunch, cfgPathTrace(b.cfgPath()), qormCreated,
            defaultRuntimeTrace(b.runtimeDir())};
}

inline std::string errorTrace(const std::string& what) {
    return "[ERROR] app:184: Exception with message '" + what + "' caught";
}

inline std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace e2e
