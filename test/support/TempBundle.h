// Temporary application bundles: where the parts of a bundle lie, a fresh bundle around a
// copy of the built launcher (or of another program), and a run of it as a real process with
// what the test runtime recorded.
#pragma once

#include <string>
#include <vector>

#include "test/support/ChildProcess.h"
#include "test/support/TempDir.h"
#include "test/support/runtime/RuntimeRecord.h"

namespace testsupport {

// The path of the built launcher executable; empty when it was not built.
const char* launcherBinary();

// The oldest macOS the launcher is built for ("11.0"), as a packager writes it into the
// Info.plist's LSMinimumSystemVersion.
const char* minimumMacos();

// The runtime's launcher library below a runtime directory: the first candidate, and the
// second one, tried when the first is absent.
inline const char* const firstLibCandidate = "Contents/Home/lib/libzell.dylib";
inline const char* const secondLibCandidate = "Contents/Home/lib/zell/libzell.dylib";

// The smallest configuration that starts: a main class and nothing else.
inline const char* const minimalCfg = "[Application]\napp.mainclass=Main\n";

// Where the parts of a bundle lie, from its root and the executable's name. The tests' own
// statement of the layout, kept apart from the launcher's start-up recipe that they check.
class BundleLayout {
public:
    BundleLayout(std::string rootPath, std::string exeName);

    const std::string& root() const { return rootDir; }
    const std::string& exeName() const { return name; }
    // `rel` below the root.
    std::string path(const std::string& rel) const { return rootDir + "/" + rel; }
    std::string binDir() const { return path("Contents/MacOS"); }
    std::string exePath() const { return binDir() + "/" + name; }
    std::string appDir() const { return path("Contents/app"); }
    std::string cfgName() const { return name + ".cfg"; }
    std::string cfgPath() const { return appDir() + "/" + cfgName(); }
    std::string packagePath() const { return appDir() + "/.package"; }
    std::string runtimeDir() const { return path("Contents/runtime"); }
    // The first library candidate in the default runtime directory.
    std::string libPath() const { return runtimeDir() + "/" + firstLibCandidate; }

protected:
    std::string rootDir;
    std::string name;
};

// What is installed as the runtime's launcher library.
enum class Runtime {
    Library,     // the test runtime with its entry
    NoEntry,     // a loadable library without "ZELL_Launch"
    NotALibrary, // a text file
    None,        // nothing
};

// How one run of a bundle's executable is started.
struct RunOptions {
    std::vector<std::string> args; // command arguments after the program path
    std::vector<std::string> env;  // further changes ("N=v" sets, "N" unsets), applied last
    bool trace = false;            // TAVIK_DEBUG=true
    int runtimeExitCode = 0;       // what the test runtime's entry returns
    bool relaunch = false;         // the test runtime calls `main` once more
    std::string program;           // path to execute; empty: the bundle's executable
    std::string workDir;           // empty: the temporary directory
    bool asNobody = false;         // as root: run as uid/gid 65534 (childexit::
                                   // cannotDropPrivileges if impossible: check first with
                                   // SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES)
    ProcessLimits limits;          // kill timer and address space of the launcher
    std::string recordPath;        // where the runtime records; empty: the bundle's own file
    bool unobserved = false;       // not handed to the run observer: a run under injected
                                   // faults, which no other program would see the same way, or
                                   // one whose home the test reads afterwards (the observer
                                   // starts the bundle again)
};

struct LaunchResult : ChildResult {
    std::vector<RuntimeCall> calls; // what the test runtime recorded in this run
};

class Bundle;

// What one Bundle::run() started.
struct RunRecord {
    const RunOptions& options;
    const std::vector<std::string>& argv; // the program first
    const std::vector<std::string>& env;  // the changes applied, in order
    const std::string& workDir;
};

// Called after a run of a bundle whose executable is the built launcher (Bundle::observeRuns).
// The end-to-end tests' bundles check the same bundle with tavik-check and compare.
typedef void (*RunObserver)(const Bundle& bundle, const RunRecord& run, const LaunchResult& result);

// A fresh temporary directory holding <dir>/Demo.app/Contents/MacOS/<name> (a copy of
// `program`), Contents/app, a home directory for HOME and the file the test runtime records
// into; removed with everything in it on destruction. Everything it makes is open to every
// user whatever the umask (directories 0755, files 0644, programs and libraries 0755), so that
// a run as another user reaches it. Every member throws std::runtime_error (or a
// std::filesystem error) when the file system refuses.
// An XML Info.plist as a packager writes it for the launcher `exeName`: CFBundleExecutable,
// LSMinimumSystemVersion minimumMacos() and the usual names, no identifier and no icon.
std::string infoPlistFor(const std::string& exeName);

class Bundle : public BundleLayout {
public:
    // `parentDir` is a path below the temporary directory that receives Demo.app; `program`
    // is copied in as the executable (default: the built launcher; empty: nothing is).
    explicit Bundle(const std::string& exeName = "Demo", const std::string& parentDir = "",
                    const std::string& program = launcherBinary());
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::string& tmpDir() const { return tmp.path(); }
    std::string inTmp(const std::string& rel) const { return tmp / rel; }
    std::string home() const { return tmp / "home"; }
    std::string recordPath() const { return tmp / "record.txt"; }

    Bundle& writeCfg(const std::string& text);
    Bundle& writePackage(const std::string& text);
    // Contents/Info.plist; every bundle starts with infoPlistFor(its executable's name).
    Bundle& writeInfoPlist(const std::string& text);
    std::string infoPlistPath() const { return path("Contents/Info.plist"); }
    // Installs the runtime at `path` (default: the first library candidate).
    Bundle& installRuntime(Runtime kind, const std::string& path = "");

    // Every later run of this bundle's launcher is handed to `observer` (null: to none).
    Bundle& observeRuns(RunObserver observer) {
        runObserver = observer;
        return *this;
    }

    // Starts the executable and waits for it. HOME points into the temporary directory,
    // TAVIK_DEBUG and DYLD_LIBRARY_PATH are unset unless the options say otherwise. The
    // result's calls are those of this run only.
    LaunchResult run(const RunOptions& opt = {}) const;

private:
    void makeOpenDirs(const std::string& path) const;
    void writeOpenFile(const std::string& path, const std::string& text) const;
    void copyOpenProgram(const std::string& from, const std::string& to) const;

    TempDir tmp;
    bool holdsLauncher = false;
    RunObserver runObserver = nullptr;
};

} // namespace testsupport
