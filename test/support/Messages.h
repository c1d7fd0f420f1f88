// The launcher's failure and trace lines as the tests expect them, each stated once. The
// tests' own statement, kept apart from the product's message texts that they check: nothing
// here includes a product header. The message texts come first, then the lines of a traced run
// of the launcher that the end-to-end tests compare whole ("[TRACE] source:line: text").
#pragma once

#include <cstddef>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "test/support/LaunchData.h"
#include "test/support/TempBundle.h"

namespace testsupport {

// --- Message texts -----------------------------------------------------------------------

// No runtime library among the candidates in `runtimeDir`.
inline std::string noRuntimeLibrary(const std::string& runtimeDir) {
    return "Failed to find QORM in \"" + runtimeDir + "\" directory.";
}

// A file that cannot be opened: the configuration or the package file; `error` is the system's
// text of the failure.
inline std::string cannotOpen(const std::string& path, const std::string& error) {
    return "Error opening \"" + path + "\" file: " + error;
}

// A file that may be there but cannot be examined: `call` ("stat", "lstat") failed on `path`
// with an error other than "not there", whose system text is `error`.
inline std::string cannotExamine(const std::string& call, const std::string& path,
                                 const std::string& error) {
    return call + "(" + path + ") failed. Error: " + error;
}

// A configuration that opened but could not be read to its end (a directory opens as a stream
// on Linux); `error` is the system's text of the failure.
inline std::string cannotReadToEnd(const std::string& path, const std::string& error) {
    return "Failed to read \"" + path + "\" file up to the end: " + error;
}

// A per-user configuration `cfgPath` refused because of `at` (a folder, link or file on its way
// from HOME), of which `wrong` says what is wrong: one of the two texts below.
inline std::string userCfgRefused(const std::string& cfgPath, const std::string& at,
                                  const std::string& wrong) {
    return "Refusing the per-user configuration file \"" + cfgPath + "\": \"" + at + "\" " + wrong;
}
// The position the refusal is raised at, as the ERROR record of a trace shows it.
inline const char* const userCfgRefusedAt = "AppLauncher(178) at getCfgFilePath(): ";
// Write permission for group or others; `mode` as four octal digits ("0777").
inline std::string writableByOthers(const std::string& mode) {
    return "is writable by group or others (mode " + mode + ")";
}
// Owned by uid `owner`, while the launcher runs as uid `user`.
inline std::string ownedByAnother(unsigned owner, unsigned user) {
    return "is owned by uid " + std::to_string(owner) + ", not by this user (uid " +
           std::to_string(user) + ") or root";
}

// A header line without "]" at line `line` of the configuration.
inline std::string missingBracket(const std::string& cfgPath, int line) {
    return "Error parsing [" + cfgPath + "] file at " + std::to_string(line) +
           ": Missing ']' character";
}

// The runtime's entry returned non-zero.
inline const char* const launchFailed = "Failed to launch QORM";

// The failure line when memory ran out, and when what was thrown was neither one of the
// launcher's own failures nor a std::runtime_error.
inline const char* const outOfMemory = "Out of memory";
inline const char* const unknownError = "Unknown error";

// The failure of reading HOME when it is not set, with the position of the system layer.
inline const char* const homeUnset =
    "UnixSysInfo(38) at getEnvVariable(): getenv(HOME) failed. Variable not set";

// The report of a caught exception whose what() is `what`.
inline std::string caughtText(const std::string& what) {
    return "Exception with message '" + what + "' caught";
}

// The warning of a splash screen file `path` that is not there.
inline std::string splashIgnoredText(const std::string& path) {
    return "Splash property ignored. File \"" + path + "\" not found";
}

// The trace texts of the configuration's choice.
inline std::string cfgCandidateText(const std::string& candidate) {
    return "Check [" + candidate + "] file exit";
}
inline std::string cfgPathText(const std::string& path) {
    return "Launcher config file path: \"" + path + "\"";
}
inline std::string defaultRuntimeText(const std::string& runtimeDir) {
    return "Property \"app.runtime\" not found in \"Application\" section of launcher config "
           "file. Using Yelt runtime from \"" +
           runtimeDir + "\" directory";
}

// The trace texts of the package file.
inline std::string packageReadText(const std::string& packagePath) {
    return "Read \"" + packagePath + "\" package file";
}
inline std::string packageNameText(const std::string& packageName) {
    return "Package name is [" + packageName + "]";
}

// --- Lines of a traced run ---------------------------------------------------------------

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

inline std::string cfgCandidateTrace(const std::string& candidate) {
    return "[TRACE] AppLauncher:170: " + cfgCandidateText(candidate);
}

inline std::string cfgPathTrace(const std::string& path) {
    return "[TRACE] AppLauncher:116: " + cfgPathText(path);
}

inline std::string defaultRuntimeTrace(const std::string& runtimeDir) {
    return "[TRACE] AppLauncher:76: " + defaultRuntimeText(runtimeDir);
}

inline std::string packageReadTrace(const std::string& packagePath) {
    return "[TRACE] PackageFile:45: " + packageReadText(packagePath);
}

inline std::string packageNameTrace(const std::string& packageName) {
    return "[TRACE] PackageFile:55: " + packageNameText(packageName);
}

// The first lines of a traced start of a bundle without package file and "app.runtime":
// up to the choice of the default runtime directory.
inline std::vector<std::string> startUpTrace(const BundleLayout& b) {
    return {enteringLaunch, cfgPathTrace(b.cfgPath()), qormCreated,
            defaultRuntimeTrace(b.runtimeDir())};
}

inline std::string splashIgnoredTrace(const std::string& path) {
    return "[WARNING] QormLauncher:89: " + splashIgnoredText(path);
}

// The launch driver's report of a runtime_error with what() `what`, and of anything else
// thrown (std::bad_alloc included).
inline std::string errorTrace(const std::string& what) {
    return "[ERROR] app:184: " + caughtText(what);
}
inline const char* const unknownErrorTrace = "[ERROR] app:184: Unknown exception caught";

// HOME not set where the start-up reads it for the per-user configuration.
inline std::string homeUnsetTrace() {
    return "[ERROR] MacLauncher:75: " + caughtText(homeUnset);
}

inline std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace testsupport
