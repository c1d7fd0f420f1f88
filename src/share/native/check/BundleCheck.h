// The bundle check: its options, its report, the errors of a bundle it cannot check, and the
// run of the launcher's own start-up on a bundle.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "share/native/check/BinaryFindings.h"
#include "share/native/check/Diagnostic.h"

namespace check {

// What to check and how.
struct Options {
    enum class Home {
        Environment, // HOME of this process, as the launcher would see it
        Given,       // `homeDir` instead
        None,        // no per-user configuration: the bundle as shipped
    };

    std::string bundle; // the bundle directory, or the launcher executable inside it
    Home home = Home::Environment;
    std::string homeDir;
    bool loadRuntime = false;      // also open the runtime library and find its entry
    // Check the bundle as Finder starts it: working directory /, launchd's environment and the
    // Info.plist's LSEnvironment, no command arguments. What stops Finder is an error in every
    // mode; here the launcher then would not start either.
    bool asFinder = false;
    std::vector<std::string> args; // command arguments as a user would pass them
    bool distribution = false;     // also the notary service's rules for the binaries
    std::vector<std::string> ignore; // codes whose findings are left out of the report
};

// The least severity of a finding that makes the exit status 1; None: no finding does.
enum class FailOn { Error, Warning, Note, None };

struct Candidate {
    std::string path;
    bool exists;
};

// What the launcher would do with a bundle, and what the check found on the way.
struct Report {
    std::string bundle;         // the bundle root the launcher derives
    std::string launcher;       // the launcher executable's path as the launcher sees it
    std::string configFile;     // the configuration file used; empty when it was not reached
    std::string userConfigFile; // the same when a per-user copy replaced the bundle's
    std::string package;        // the package name; empty when none
    std::string runtimeLibrary; // the library chosen; empty when none
    std::vector<Candidate> candidates;
    std::vector<std::pair<std::string, std::string>> environment; // variables the launcher sets
    std::vector<std::string> arguments;                           // the runtime's argument vector
    bool wouldStart = false;
    bool asFinder = false;         // the check was one of a start from Finder
    bool finderWouldStart = false; // whether a start from Finder would call the runtime
    std::string finderReason;      // when it would not: why, in short
    // The codes of the findings on which the app would fail once the runtime runs, in the
    // order of their first finding.
    std::vector<std::string> failsAfterCall;
    Diagnostics diagnostics; // line findings in line order, then the others
    std::vector<Binary> binaries; // the Mach-O files, when the launcher is one
    std::size_t suppressed = 0; // findings left out by a suppression

    // 2: would fail, or an error was found; 1: would start, with a finding at or above
    // `failOn`; 0 otherwise.
    int exitStatus(FailOn failOn = FailOn::Warning) const;
};

// Exit status of a command that cannot be carried out as given.
const int usageStatus = 64;

// A command that cannot be carried out as given (exit status 64).
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// A bundle that names no launcher (exit status 64), with what its Contents/MacOS holds.
class BundleError : public UsageError {
public:
    BundleError(const std::string& what, std::string bundlePath,
                std::vector<std::string> executableNames = {},
                std::vector<std::string> otherNames = {})
        : UsageError(what), bundle(std::move(bundlePath)),
          executables(std::move(executableNames)), others(std::move(otherNames)) {}

    std::string bundle;               // as given
    std::vector<std::string> executables; // paths below Contents/MacOS, sorted
    std::vector<std::string> others;      // the other entries of Contents/MacOS, sorted
};

// The launcher executable that `bundle` names: the file itself, or for a directory the file of
// its Contents/MacOS that Finder starts (the one CFBundleExecutable names, exactly or else
// ignoring case; else the one named after the bundle), else the one executable file there or,
// when that holds none, in a folder below it (the check then reports where the launcher
// belongs). Throws BundleError when there is none, or several and none of them is named.
std::string findLauncher(const std::string& bundle);

// Runs the launcher's own start-up on the bundle up to the point where it would call the
// runtime; nothing from the bundle is executed unless `options.loadRuntime` opens the runtime's
// library. Throws UsageError when the bundle names no launcher.
Report checkBundle(const Options& options);

} // namespace check
