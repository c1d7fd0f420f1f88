// The bundle check: the launcher found in the bundle, its start-up run under the check as from
// here and as from Finder, and the findings on the bundle gathered into one report.
#include "share/native/check/BundleCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>

#include "macosx/native/applauncher/BundleLayout.h"
#include "macosx/native/applauncher/MacLauncher.h"
#include "share/native/applauncher/AppLauncher.h"
#include "share/native/applauncher/QormLauncher.h"
#include "share/native/check/CfgFindings.h"
#include "share/native/check/FileAccess.h"
#include "share/native/check/FindingCodes.h"
#include "share/native/check/FinderStart.h"
#include "share/native/check/InfoPlist.h"
#include "share/native/check/Suppressions.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/Log.h"
#include "share/native/common/SysInfo.h"
#include "share/native/common/app.h"
#include "share/native/common/tstrings.h"

namespace check {

namespace {

const char thisSourceFile[] = "share/native/check/BundleCheck";

// A part of the bundle that the check cannot examine: it says so with the system's reason,
// instead of taking it for absent.
class ExamineError : public std::runtime_error {
public:
    explicit ExamineError(const std::string& what) : std::runtime_error(what) {}
};

// The system's text for `error`.
std::string errorText(int error) {
    return std::strerror(error);
}

// A finding of `code` with its default severity about the whole bundle (no file, no line).
Diagnostic bundleFinding(Code code, const std::string& message,
                         const std::string& suggestion = std::string()) {
    const FindingCode& entry = findingCode(code);
    return Diagnostic{entry.severity, entry.name, std::string(), 0, message, suggestion};
}

// The text of the exception being handled: its message, or "Out of memory".
std::string currentFailure() {
    try {
        throw;
    } catch (const TvkErrorBase& e) {
        return e.rawMessage();
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Runs a step of the check's own (no step of the launcher's): a failure of it is the check's,
// added to `into` as a check-error finding, and the check goes on without what the step would
// have found.
template <typename Step> void guarded(Diagnostics& into, const char* what, Step step) {
    try {
        step();
    } catch (...) {
        into.push_back(bundleFinding(Code::CheckError, std::string("the check of ") + what +
                                                           " failed: " +
                                                           shownValue(currentFailure())));
    }
}

// Everything one check needs while the launch driver runs its steps.
class Check : public AppLauncher::Observer {
public:
    // `asFinder`: the run is one of a start from Finder (the caller sets up its conditions).
    // `silencer` takes the configuration's suppression comments and leaves out what they and
    // the options silence.
    Check(const Options& opts, Report& rep, bool asFinder, FinderView& finderView,
          Suppressions& silencer)
        : options(opts), report(rep), finder(asFinder), view(finderView),
          suppressions(silencer) {}

    // The launcher's start-up, stopped before the runtime is called. Throws what it throws.
    void run();

    // After the steps, however they ended.
    void finish(bool failed, const std::string& failure);

    CfgFile::LoadListener* loadListener() override { return findings.get(); }
    void cfgFileChosen(const std::string& path) override;
    void cfgFileExpanded(const CfgFile& expanded,
                         const CfgFile::ExpansionReport& unsettled) override;
    void qormLibCandidate(const std::string& path, bool exists) override {
        report.candidates.push_back(Candidate{path, exists});
    }
    void userCfgFileRefused(const std::string&, const std::string&) override {
        userCfgRefused = true;
    }

    // The relative path values of the configuration, once it was expanded.
    std::vector<CfgFindings::RelativePath> relativePaths() const {
        return findings ? findings->relativePaths() : std::vector<CfgFindings::RelativePath>();
    }

private:
    // A finding of `code` with its default severity, about no line.
    void add(Code code, const std::string& message, const std::string& suggestion = std::string()) {
        general.push_back(bundleFinding(code, message, suggestion));
    }
    // False (with a finding) when the launcher is not in its bundle's Contents/MacOS.
    bool checkLocation();
    void checkExecutable();
    void checkLibraryPath(const Qorm& qorm, const AppLauncher& appLauncher);
    void checkPackageName();

    // A step of the check's own, among the launcher's steps: its failure is no launcher's.
    template <typename Step> void ownStep(const char* what, Step step) {
        guarded(general, what, step);
    }

    const Options& options;
    Report& report;
    bool finder;
    FinderView& view;
    Suppressions& suppressions;
    bool refused = false; // the system would not start the launcher
    bool userCfgRefused = false; // the launcher refuses the per-user configuration
    std::unique_ptr<CfgFindings> findings;
    bool fileEnded = false;
    std::vector<std::string> cfgSearchDirs;
    Diagnostics general;
    // The launcher's view of its own arguments: program name first.
    std::vector<std::string> argStorage;
    std::vector<char*> argPointers;
};

// Where the runtime library lies when none of the candidates is there because the runtime was
// copied one level off: without its Contents directory, only its Home, or inside a directory of
// its own. A suggestion that names it and the fix; empty when it is not so.
std::string runtimeOneLevelOff(const std::vector<Candidate>& candidates) {
    const std::string home = "/Contents/Home/";
    for (const Candidate& c : candidates) {
        const std::string::size_type at = c.path.rfind(home);
        if (at == std::string::npos || at == 0) {
            continue;
        }
        const std::string runtime = c.path.substr(0, at);
        const std::string rel = c.path.substr(at + home.size()); // lib/libzell.dylib
        const std::string withoutContents = runtime + "/Home/" + rel;
        if (FileUtils::isFileExists(withoutContents)) {
            return "the library lies at " + withoutContents +
                   ": the runtime was copied without its Contents directory; move " + runtime +
                   "/Home to " + runtime + "/Contents/Home";
        }
        const std::string onlyHome = runtime + "/" + rel;
        if (FileUtils::isFileExists(onlyHome)) {
            return "the library lies at " + onlyHome +
                   ": only the runtime's Home directory was copied; move the content of " +
                   runtime + " to " + runtime + "/Contents/Home";
        }
        std::vector<std::string> names;
        listDirectory(runtime, names);
        for (const std::string& name : names) {
            const std::string entry = FileUtils::mkpath() << runtime << name;
            const std::string deeper = entry + home + rel;
            if (FileUtils::isFileExists(deeper)) {
                return "the library lies at " + deeper +
                       ", one directory too deep; move the "
                       "content of " +
                       entry + " to " + runtime;
            }
        }
    }
    return std::string();
}

// Records the line the launch driver reports a failure with.
class FailureCapture : public app::FailureDestination {
public:
    void launchFailed(const app::LaunchFailure& failure) noexcept override {
        try {
            message.assign(failure.line, failure.lineSize);
        } catch (...) {
            message.clear();
        }
    }
    std::string message;
};

void Check::run() {
    ownStep("the launcher file", [&] { checkExecutable(); });

    // The command arguments pass through the launcher's own reading of its arguments; Finder
    // gives none.
    argStorage.push_back(report.launcher);
    if (!finder) {
        argStorage.insert(argStorage.end(), options.args.begin(), options.args.end());
    }
    for (std::string& a : argStorage) {
        argPointers.push_back(&a[0]);
    }
    argPointers.push_back(nullptr);
    SysInfo::argc = static_cast<int>(argStorage.size());
    SysInfo::argv = argPointers.data();

    AppLauncher appLauncher;
    appLauncher.setCommandArgs(SysInfo::getCommandArgs(SysInfo::ExcludeProgramName));

    std::string homeDir;
    if (options.home == Options::Home::Environment) {
        homeDir = SysInfo::getEnvVariable(std::nothrow, "HOME", "");
    } else if (options.home == Options::Home::Given) {
        homeDir = options.homeDir;
    }
    report.package = MacLauncher::configureAppLauncher(appLauncher, report.launcher, homeDir);
    checkPackageName();
    cfgSearchDirs = appLauncher.getCfgSearchDirs();
    report.bundle = appLauncher.getRootDir();
    const bool inPlace = checkLocation();
    ownStep("Info.plist", [&] {
        Diagnostics plist = checkInfoPlist(report.bundle, FileUtils::basename(report.launcher),
                                           report.package, &view);
        if (!inPlace) {
            // The root taken is the wrong one; that it has no Info.plist follows from that.
            plist.erase(std::remove_if(plist.begin(), plist.end(),
                                       [](const Diagnostic& d) {
                                           return d.code == findingCode(Code::NoInfoPlist).name;
                                       }),
                        plist.end());
        }
        general.insert(general.end(), plist.begin(), plist.end());
    });
    if (!report.package.empty() && homeDir.empty() && options.home == Options::Home::Environment) {
        add(Code::NoHome,
            "the package name is set, but HOME is unset or empty, so no per-user configuration "
            "is looked for");
    }

    std::unique_ptr<Qorm> qorm(appLauncher.createQormLauncher(this));
    report.runtimeLibrary = qorm->getLibraryPath();
    // What the runtime gets: its strings end at a NUL byte.
    const auto asPassed = [](const std::string& v) { return v.substr(0, v.find('\0')); };
    for (const std::string& arg : qorm->getArgs()) {
        report.arguments.push_back(asPassed(arg));
    }
    for (std::size_t i = 0; i < qorm->getEnvVarNames().size(); ++i) {
        report.environment.emplace_back(asPassed(qorm->getEnvVarNames()[i]),
                                        asPassed(qorm->getEnvVarValues()[i]));
    }
    ownStep("the library path", [&] { checkLibraryPath(*qorm, appLauncher); });

    qorm->checkLaunchData();
    if (options.loadRuntime) {
        qorm->resolveLaunchEntry();
    } else {
        // Seen without opening anything: the launcher refuses a named pipe, a socket or a
        // device (with its own message) before the loader opens it; the loader refuses a
        // directory.
        FileUtils::checkNotSpecialFile(report.runtimeLibrary, TVK_POS("run", 2));
        if (FileUtils::isDirectory(report.runtimeLibrary)) {
            throw makeException(tstrings::any() << "dlopen(" << report.runtimeLibrary
                                                << ") would fail: it is a directory",
                                TVK_POS("run", 1));
        }
    }
    // Finder does not start what its Info.plist does not name; the system starts no launcher
    // that may not be executed.
    report.wouldStart = (!finder || view.starts) && !refused;
}

void Check::cfgFileChosen(const std::string& path) {
    report.configFile = path;
    findings.reset(new CfgFindings(path, suppressions));
}

void Check::cfgFileExpanded(const CfgFile& expanded, const CfgFile::ExpansionReport& unsettled) {
    fileEnded = true;
    // The check's own look at the lines and values is no failure of the launcher's.
    ownStep("the configuration's lines", [&] { findings->endOfFile(); });
    ownStep("the configuration's values", [&] { findings->checkExpanded(expanded, unsettled); });
}

bool Check::checkLocation() {
    const std::string binDir = FileUtils::dirname(report.launcher);
    const std::string contentsDir = FileUtils::dirname(binDir);
    if (FileUtils::basename(binDir) == BundleLayout::binDirName &&
        FileUtils::basename(contentsDir) == BundleLayout::contentsDir) {
        return true;
    }
    const std::string name = FileUtils::basename(report.launcher);
    // Moved into a folder below a bundle's Contents/MacOS: that is where it belongs.
    std::string suggestion = "put the launcher into the bundle's Contents/MacOS directory";
    for (std::string dir = binDir, up = FileUtils::dirname(dir); up != dir;
         dir = up, up = FileUtils::dirname(dir)) {
        if (FileUtils::basename(dir) == BundleLayout::binDirName &&
            FileUtils::basename(FileUtils::dirname(dir)) == BundleLayout::contentsDir) {
            suggestion = "move it to " + std::string(FileUtils::mkpath() << dir << name);
            break;
        }
    }
    add(Code::LauncherLocation,
        "the launcher is not at <root>/Contents/MacOS/" + name + ", so it takes " +
            report.bundle + " as the bundle root",
        suggestion);
    return false;
}

// The system starts only a regular file with an execute permission.
void Check::checkExecutable() {
    struct stat st;
    if (::stat(report.launcher.c_str(), &st) != 0) {
        const int error = errno;
        throw ExamineError("stat(" + report.launcher + ") failed. Error: " + errorText(error));
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
        refused = true;
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        add(Code::NotExecutable,
            report.launcher +
                (S_ISREG(st.st_mode) ? std::string(" may not be executed (mode ") + mode + ")"
                                     : std::string(" is no regular file")) +
                ", so the system would not start it",
            "make the launcher a regular file with mode 755");
    }
}

// The package name is a path below Library/Application Support; ".." takes it elsewhere, to a
// folder that the bundle's identity does not name and that may belong to anyone.
void Check::checkPackageName() {
    std::vector<std::string> components;
    tstrings::split(components, report.package, "/", tstrings::KeepAllTokens);
    if (std::find(components.begin(), components.end(), "..") != components.end()) {
        add(Code::PackageNameEscapes,
            "the package name \"" + shownValue(report.package) +
                "\" has a \"..\" component, so the per-user configuration is looked for outside "
                "Library/Application Support",
            "name the package without \"..\", for example by the bundle identifier");
    }
}

// An empty entry of a library search path stands for the working directory.
void Check::checkLibraryPath(const Qorm& qorm, const AppLauncher& appLauncher) {
    const std::string& name = appLauncher.getLibEnvVariableName();
    std::string value = SysInfo::getEnvVariable(std::nothrow, name, "");
    for (std::size_t i = 0; i < qorm.getEnvVarNames().size(); ++i) {
        if (qorm.getEnvVarNames()[i] == name) {
            value = qorm.getEnvVarValues()[i];
        }
    }
    std::vector<std::string> entries;
    tstrings::split(entries, value, std::string(1, FileUtils::pathSeparator),
                    tstrings::KeepAllTokens);
    if (std::find(entries.begin(), entries.end(), std::string()) != entries.end()) {
        add(Code::LibraryPath,
            "the runtime would get " + name + "=" + value +
                ", which holds an empty entry: the working directory",
            "remove the empty entry from " + name);
    }
}

void Check::finish(bool failed, const std::string& failure) {
    if (findings && !fileEnded) {
        findings->endOfFile();
    }
    // A per-user copy replaces the bundle's when it lies in a search directory, whether or not
    // the launcher then fails on it.
    const std::string cfgName = FileUtils::basename(report.configFile);
    for (const std::string& dir : cfgSearchDirs) {
        if (!report.configFile.empty() &&
            report.configFile == std::string(FileUtils::mkpath() << dir << cfgName)) {
            report.userConfigFile = report.configFile;
            add(Code::UserConfiguration,
                "the per-user configuration " + report.userConfigFile + " replaces the bundle's");
        }
    }
    if (failed) {
        report.wouldStart = false;
        if (userCfgRefused) {
            add(Code::UnsafeUserConfiguration, failure,
                "make the file and every folder from HOME down to it your own (chown) and not "
                "writable by group or others (chmod go-w); an access control list (ls -le) can "
                "grant write access too");
        } else {
            add(Code::LauncherError, failure,
                report.runtimeLibrary.empty() ? runtimeOneLevelOff(report.candidates)
                                              : std::string());
        }
    }
    // Suppressed findings are left out, and counted. The configuration's findings passed its
    // suppressions as they were found; a suppression for the whole file that came later in it
    // still applies.
    const auto unsilenced = [this](const Diagnostics& all, bool ofConfiguration) {
        Diagnostics kept;
        for (const Diagnostic& d : all) {
            if (!suppressions.silences(d.code, ofConfiguration && !d.file.empty() ? d.line : 0)) {
                kept.push_back(d);
            }
        }
        return kept;
    };
    Diagnostics lines = unsilenced(findings ? findings->diagnostics() : Diagnostics(), true);
    const Diagnostics others = unsilenced(general, false);
    std::stable_sort(lines.begin(), lines.end(), [](const Diagnostic& a, const Diagnostic& b) {
        return (a.line == 0 ? INT64_MAX : a.line) < (b.line == 0 ? INT64_MAX : b.line);
    });
    report.diagnostics = lines;
    // What lies beyond each code's limit is counted in one finding of the code.
    if (findings) {
        for (const auto& count : findings->counts()) {
            if (count.second > maxFindingsPerCode) {
                const auto first =
                    std::find_if(lines.begin(), lines.end(),
                                 [&](const Diagnostic& d) { return d.code == count.first; });
                if (first == lines.end()) {
                    // Those listed were silenced for the whole file, and so are the others.
                    suppressions.silences(count.first, 0, count.second - maxFindingsPerCode);
                    continue;
                }
                report.diagnostics.push_back(
                    Diagnostic{first->severity, count.first, std::string(), 0,
                               std::to_string(count.second - maxFindingsPerCode) +
                                   " more findings of this kind are not listed",
                               std::string()});
            }
        }
    }
    report.diagnostics.insert(report.diagnostics.end(), others.begin(), others.end());
}

// The binaries, when the launcher is a Mach-O file: an error about code that the launcher's
// process loads fails the start on a Mac (the check marks those).
void checkMachO(const Options& options, Report& report) {
    // A file of the bundle that cannot be examined is the check's failure, not the start's.
    Diagnostics failed;
    guarded(failed, "the binaries", [&] {
        checkBinaries(BinaryCheck{report.bundle, report.launcher, report.runtimeLibrary,
                                  options.distribution, ArchiveLimits()},
                      report.diagnostics, report.binaries);
    });
    if (!failed.empty()) {
        report.diagnostics.push_back(failed.front());
    }
}

// Applies `suppressions` to the findings from `from` on, made after the start's own, then adds
// the notes of what silenced nothing among the line findings and counts what was left out.
void finishSuppressions(Suppressions& suppressions, std::size_t from, Report& report) {
    Diagnostics& all = report.diagnostics;
    all.erase(std::remove_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                             [&](const Diagnostic& d) { return suppressions.silences(d.code, 0); }),
              all.end());
    // Once every finding has passed, what silenced nothing is known. The notes are all of one
    // code, so they are silenced together, and listed up to the limit of a code.
    Diagnostics notes = suppressions.unused(report.configFile, findingCodeNames());
    if (!notes.empty() && !suppressions.silences(notes.front().code, 0, notes.size())) {
        const std::size_t unlisted =
            notes.size() > maxFindingsPerCode ? notes.size() - maxFindingsPerCode : 0;
        notes.resize(notes.size() - unlisted);
        for (const Diagnostic& note : notes) {
            // Line findings come first, in line order.
            const auto at = std::find_if(all.begin(), all.end(), [&](const Diagnostic& d) {
                return d.line == 0 || d.line > note.line;
            });
            all.insert(at, note);
        }
        if (unlisted > 0) {
            all.push_back(Diagnostic{Severity::Note, notes.front().code, std::string(), 0,
                                     std::to_string(unlisted) +
                                         " more findings of this kind are not listed",
                                     std::string()});
        }
    }
    report.suppressed = suppressions.count();
}

// One checked start of the launcher, as from here or as from Finder.
struct StartCheck {
    Report report;
    Suppressions suppressions; // of the configuration used, and the options
    FinderView view;
    std::string failure; // the launcher's message when it would fail
    std::vector<CfgFindings::RelativePath> relativePaths;
    std::string workDir; // where the launcher would run
    std::string home;    // the HOME it would see; empty when unset
};

// The launcher's start-up under the check. `asFinder`: in the conditions of a start from
// Finder. `quiet`: the other start, checked only to compare, without the trace of TAVIK_DEBUG
// (a start from Finder has none anyway) and without loading the runtime.
StartCheck checkStart(const Options& options, const std::string& launcherPath, bool asFinder,
                      bool quiet) {
    StartCheck start;
    start.report.launcher = launcherPath;
    std::unique_ptr<ScopedStartConditions> conditions;
    if (asFinder) {
        // LSEnvironment is known before the start, as it is to launchd.
        FinderView view;
        checkInfoPlist(MacLauncher::bundleRootOf(launcherPath), FileUtils::basename(launcherPath),
                       std::string(), &view);
        const std::string home =
            options.home == Options::Home::Given ? options.homeDir : accountHome();
        conditions.reset(
            new ScopedStartConditions("/", finderEnvironment(home, view.environment)));
    } else if (quiet) {
        Variables env = processEnvironment();
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [](const auto& nv) { return nv.first == "TAVIK_DEBUG"; }),
                  env.end());
        conditions.reset(new ScopedStartConditions(".", env));
    }
    start.workDir = workingDirectory();
    start.home = SysInfo::getEnvVariable(std::nothrow, "HOME", "");

    Options runOptions = options;
    runOptions.loadRuntime = options.loadRuntime && !quiet;
    // The steps see the check's arguments as the process's own; they are put back after.
    const int savedArgc = SysInfo::argc;
    char** const savedArgv = SysInfo::argv;
    start.suppressions = Suppressions(options.ignore);
    Check check(runOptions, start.report, asFinder, start.view, start.suppressions);
    FailureCapture failure;
    const int status = app::launch(
        std::nothrow, [](void* c) { static_cast<Check*>(c)->run(); }, &check, failure);
    SysInfo::argc = savedArgc;
    SysInfo::argv = savedArgv;
    check.finish(status != 0, failure.message);
    start.failure = failure.message;
    start.relativePaths = check.relativePaths();
    return start;
}

// Why a start from Finder that Finder makes would not call the runtime: the launcher's own
// message, else the first error that stops it (the system refusing the launcher file).
std::string finderFailure(const StartCheck& finder) {
    if (!finder.failure.empty()) {
        return "the launcher would fail: " + finder.failure;
    }
    for (const Diagnostic& d : finder.report.diagnostics) {
        if (d.severity == Severity::Error) {
            return d.message;
        }
    }
    return "the launcher would not start (see the errors)";
}

// A symbolic link of the bundle on the way to the runtime library that leads out of it: the
// launcher follows it, strict signature checks refuse it.
void checkLinksLeavingBundle(Report& report) {
    const std::string& root = report.bundle;
    const std::string& library = report.runtimeLibrary;
    if (root.empty() || library.compare(0, root.size() + 1, root + "/") != 0) {
        return;
    }
    std::error_code ec;
    const std::filesystem::path realRoot = std::filesystem::canonical(root, ec);
    if (ec) {
        return;
    }
    std::filesystem::path walked(root);
    for (const std::filesystem::path& part :
         std::filesystem::path(library.substr(root.size() + 1))) {
        walked /= part;
        if (!std::filesystem::is_symlink(walked, ec)) {
            continue;
        }
        const std::filesystem::path target = std::filesystem::canonical(walked, ec);
        if (ec) {
            return;
        }
        const std::string inside = realRoot.string() + "/";
        if (target.string().compare(0, inside.size(), inside) != 0) {
            const std::string rel = walked.lexically_relative(root).string();
            report.diagnostics.push_back(bundleFinding(
                Code::LinkLeavesBundle,
                rel + " is a symbolic link to " + target.string() +
                    ", outside the bundle: the launcher starts through it, but codesign --verify "
                    "--strict and the notary service refuse a link that leaves the bundle",
                "copy what it links to into the bundle: rm " + rel + " && cp -R " +
                    target.string() + " " + rel));
        }
        return;
    }
}

PathState stateBelow(const std::string& dir, const std::string& rel) {
    return examinePath(FileUtils::mkpath() << dir << rel);
}

// The configuration file a start reads, and why there: HOME decides whether a per-user copy
// replaces the bundle's.
std::string configurationRead(const StartCheck& start) {
    const std::string home = start.home.empty() ? std::string("unset") : start.home;
    if (start.report.configFile.empty()) {
        return "no configuration file (HOME " + home + ")";
    }
    return start.report.configFile +
           (start.report.userConfigFile.empty()
                ? " (the bundle's: there is no per-user configuration below HOME " + home + ")"
                : " (the per-user configuration below HOME " + home + ")");
}

void addDifference(Report& report, const std::string& message, const std::string& suggestion) {
    report.diagnostics.push_back(bundleFinding(Code::FinderDiffers, message, suggestion));
}

// The finder-differs findings: what a start from Finder sees otherwise than one from here.
void addFinderDifferences(const Options& options, const StartCheck& here, const StartCheck& finder,
                          Report& report) {
    // Relative paths resolve against the working directory: here's, and / from Finder.
    if (here.workDir != finder.workDir) {
        for (const CfgFindings::RelativePath& p : here.relativePaths) {
            const std::string where = "'" + p.property + "'" +
                                      (p.line > 0 ? " (line " + std::to_string(p.line) + ")" : "");
            // An empty entry is the working directory itself, found from either. A path that
            // cannot be examined from one side proves no difference (its value has a finding).
            if (p.path.empty() || !stateBelow(here.workDir, p.path).exists) {
                continue;
            }
            const PathState fromRoot = stateBelow(finder.workDir, p.path);
            if (!fromRoot.exists && fromRoot.error == 0) {
                addDifference(report,
                              "the relative path '" + p.path + "' of " + where +
                                  " is found from the working directory " + here.workDir +
                                  ", but not from /, where Finder starts the app",
                              "begin it with $APPDIR/ or $ROOTDIR/");
            }
        }
    }
    // Finder gives no DYLD_LIBRARY_PATH (only LSEnvironment can).
    const auto valueOf = [](const Variables& vars, const std::string& name) {
        for (const auto& nv : vars) {
            if (nv.first == name) {
                return nv.second;
            }
        }
        return std::string();
    };
    const std::string libVar = "DYLD_LIBRARY_PATH";
    const char* const libHere = std::getenv(libVar.c_str());
    if (libHere && valueOf(here.report.environment, libVar) !=
                       valueOf(finder.report.environment, libVar)) {
        addDifference(report,
                      libVar + " is set here (" + libHere +
                          "), but a start from Finder gets none, so the runtime would get " +
                          libVar + "=" + valueOf(finder.report.environment, libVar) +
                          " instead of " + valueOf(here.report.environment, libVar),
                      "do not rely on " + libVar + " from the shell");
    }
    // HOME decides where the per-user configuration is looked for; a start that reads another
    // configuration passes other arguments.
    const bool homeDiffers = !here.report.package.empty() &&
                             options.home == Options::Home::Environment && here.home != finder.home;
    const bool otherConfiguration =
        homeDiffers && here.report.configFile != finder.report.configFile;
    if (homeDiffers && !otherConfiguration) {
        addDifference(report,
                      "HOME is " + (here.home.empty() ? std::string("unset") : here.home) +
                          " here, but a start from Finder gets the account's home " +
                          (finder.home.empty() ? std::string("(none)") : finder.home) +
                          ", below which the per-user configuration is looked for",
                      "check with the HOME that Finder gives, or --home DIR");
    }
    std::string firstDifference;
    if (here.report.wouldStart && finder.report.wouldStart &&
        here.report.arguments != finder.report.arguments) {
        const std::vector<std::string>& a = here.report.arguments;
        const std::vector<std::string>& b = finder.report.arguments;
        std::size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) {
            ++i;
        }
        const auto shown = [i](const std::vector<std::string>& v) {
            return i < v.size() ? "'" + v[i] + "'" : std::string("none");
        };
        firstDifference = "argument " + std::to_string(i) + " is " + shown(a) + " here, " +
                          shown(b) + " from Finder";
    }
    if (otherConfiguration) {
        addDifference(report,
                      "a start from Finder reads another configuration file, as HOME differs: "
                      "this one reads " +
                          configurationRead(here) + ", one from Finder reads " +
                          configurationRead(finder) +
                          (firstDifference.empty() ? std::string() : "; " + firstDifference),
                      "check with the HOME that Finder gives (--home " +
                          (finder.home.empty() ? std::string("DIR") : finder.home) +
                          "), or remove the per-user configuration");
    } else if (!firstDifference.empty()) {
        addDifference(report,
                      "the runtime's arguments differ from a start from Finder's, which passes no "
                      "command arguments: " +
                          firstDifference,
                      "");
    }
}

// The check of the launcher at `launcherPath`, once it was found.
Report checkStarts(const Options& options, const std::string& launcherPath) {
    // Both starts are checked: the one asked for, whose findings are reported, and the other,
    // which shows what differs between them.
    StartCheck here = checkStart(options, launcherPath, false, options.asFinder);
    StartCheck finder = checkStart(options, launcherPath, true, !options.asFinder);
    StartCheck& asked = options.asFinder ? finder : here;
    Report report = asked.report;
    report.asFinder = options.asFinder;
    report.finderWouldStart = finder.report.wouldStart;
    if (!finder.view.starts) {
        report.finderReason = finder.view.reason;
    } else if (!finder.report.wouldStart) {
        report.finderReason = finderFailure(finder);
    }
    const std::size_t checked = report.diagnostics.size();
    guarded(report.diagnostics, "the comparison with a start from Finder",
            [&] { addFinderDifferences(options, here, finder, report); });
    guarded(report.diagnostics, "the runtime's way into the bundle",
            [&] { checkLinksLeavingBundle(report); });
    checkMachO(options, report);
    guarded(report.diagnostics, "the suppressions",
            [&] { finishSuppressions(asked.suppressions, checked, report); });
    if (report.wouldStart && std::any_of(report.diagnostics.begin(), report.diagnostics.end(),
                                         [](const Diagnostic& d) { return d.stopsStart; })) {
        // Binaries that fail on a Mac fail a start from Finder as well.
        report.wouldStart = false;
        report.finderWouldStart = false;
        report.finderReason = "a binary would not load (see the errors)";
    }
    for (const Diagnostic& d : report.diagnostics) {
        if (d.failsAfterCall &&
            std::find(report.failsAfterCall.begin(), report.failsAfterCall.end(), d.code) ==
                report.failsAfterCall.end()) {
            report.failsAfterCall.push_back(d.code);
        }
    }
    // The files of the findings by their normalised paths; the launcher, the runtime library,
    // the arguments and the environment stay as the launcher sees and passes them.
    report.bundle = report.bundle.empty() ? report.bundle : normalisedPath(report.bundle);
    for (Diagnostic& d : report.diagnostics) {
        if (!d.file.empty() && d.file[0] == '/') {
            d.file = normalisedPath(d.file);
        }
    }
    return report;
}

// The name of the file of Contents/MacOS that Finder starts, when the Info.plist or the
// bundle's name tells it among several: the file CFBundleExecutable names, else the one it
// names ignoring case, else the file named after the bundle. Empty when none of them is there,
// or Contents/MacOS holds one file at most (that one is the launcher by any rule).
std::string launcherFinderStarts(const std::string& bundle,
                                 const std::vector<std::string>& executables,
                                 const std::vector<std::string>& others,
                                 const std::vector<std::string>& folders) {
    std::vector<std::string> files;
    for (const std::string& name : executables) {
        if (name.find('/') == std::string::npos) {
            files.push_back(name);
        }
    }
    for (const std::string& name : others) {
        if (std::find(folders.begin(), folders.end(), name) == folders.end()) {
            files.push_back(name);
        }
    }
    if (files.size() < 2) {
        return std::string();
    }
    const auto has = [&](const std::string& name) {
        return std::find(files.begin(), files.end(), name) != files.end();
    };
    FinderView view;
    checkInfoPlist(bundle, std::string(), std::string(), &view);
    const std::string& named = view.executable;
    if (!named.empty() && has(named)) {
        return named;
    }
    if (!named.empty()) {
        std::string match;
        for (const std::string& name : files) {
            if (tstrings::toLower(name) == tstrings::toLower(named)) {
                if (!match.empty()) {
                    match.clear(); // two that differ only in case: neither is the one
                    break;
                }
                match = name;
            }
        }
        if (!match.empty()) {
            return match;
        }
    }
    // The bundle's name without its extension, as Finder falls back to it.
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(bundle, ec).lexically_normal();
    if (root.filename().empty()) {
        root = root.parent_path();
    }
    const std::string bundleName = root.filename().stem().string();
    return has(bundleName) ? bundleName : std::string();
}

// Appends the executables below `dir`/`rel` to `found`, by their paths below `dir`. Links to
// folders are not followed; a folder that cannot be listed is passed over, an entry that
// cannot be examined throws (TvkError).
void executablesBelow(const std::string& dir, const std::string& rel,
                      std::vector<std::string>& found) {
    const std::string folder = FileUtils::mkpath() << dir << rel;
    std::vector<std::string> names;
    listDirectory(folder, names);
    for (const std::string& name : names) {
        const std::string path = FileUtils::mkpath() << folder << name;
        struct stat st;
        if (FileUtils::isExecutableFile(path)) {
            found.push_back(rel + "/" + name);
        } else if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            executablesBelow(dir, rel + "/" + name, found);
        }
    }
}

} // namespace

int Report::exitStatus(FailOn failOn) const {
    bool failing = false;
    for (const Diagnostic& d : diagnostics) {
        if (d.severity == Severity::Error) {
            return 2;
        }
        failing = failing || (failOn == FailOn::Warning && d.severity == Severity::Warning) ||
                  failOn == FailOn::Note;
    }
    if (!wouldStart) {
        return 2;
    }
    return failing ? 1 : 0;
}

std::string findLauncher(const std::string& bundle) {
    struct stat st;
    if (::stat(bundle.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const std::string binDir = FileUtils::mkpath() << bundle << BundleLayout::binDir;
        std::vector<std::string> found;
        std::vector<std::string> others;
        std::vector<std::string> folders;
        std::vector<std::string> names;
        const int listError = listDirectory(binDir, names);
        for (const std::string& name : names) {
            // An entry that cannot be examined throws (TvkError), and checkBundle reports it.
            const std::string entry = FileUtils::mkpath() << binDir << name;
            if (FileUtils::isExecutableFile(entry)) {
                found.push_back(name);
            } else {
                others.push_back(name);
                if (FileUtils::isDirectory(entry)) {
                    folders.push_back(name);
                }
            }
        }
        if (listError != 0 && !FileUtils::isAbsence(listError)) {
            throw ExamineError(binDir + " cannot be listed: " + errorText(listError));
        }
        // A launcher moved into a folder below Contents/MacOS is still the one to check; the
        // check then says where it belongs. Links to folders are not followed.
        if (found.empty()) {
            for (const std::string& folder : folders) {
                executablesBelow(binDir, folder, found);
            }
        }
        std::sort(found.begin(), found.end());
        std::sort(others.begin(), others.end());
        // Helpers beside the launcher: Finder starts the one the Info.plist names.
        const std::string chosen = launcherFinderStarts(bundle, found, others, folders);
        if (!chosen.empty()) {
            return FileUtils::mkpath() << binDir << chosen;
        }
        if (found.size() == 1) {
            return FileUtils::mkpath() << binDir << found[0];
        }
        // The one file there, though it may not be executed: the check says why the system
        // would not start it.
        if (found.empty() && others.size() == 1) {
            return FileUtils::mkpath() << binDir << others[0];
        }
        if (found.empty()) {
            throw BundleError(
                "no executable in " + binDir +
                (others.empty()
                     ? std::string()
                     : " (found only " + tstrings::join(others.begin(), others.end(), ", ") + ")"),
                bundle, found, others);
        }
        throw BundleError("several executables in " + binDir + ": " +
                              tstrings::join(found.begin(), found.end(), ", ") +
                              "; name the launcher instead of the bundle",
                          bundle, found, others);
    }
    if (::lstat(bundle.c_str(), &st) != 0) {
        const int error = errno;
        if (FileUtils::isAbsence(error)) {
            throw BundleError("no such bundle or launcher: " + bundle, bundle);
        }
        throw ExamineError("lstat(" + bundle + ") failed. Error: " + errorText(error));
    }
    return bundle;
}

Report checkBundle(const Options& options) {
    std::string launcher;
    try {
        launcher = findLauncher(options.bundle);
    } catch (const ExamineError& e) {
        Report failed;
        failed.diagnostics.push_back(bundleFinding(Code::CheckError, shownValue(e.what())));
        return failed;
    } catch (const TvkErrorBase& e) {
        // A file of Contents/MacOS, or below it, that cannot be examined.
        Report failed;
        failed.diagnostics.push_back(bundleFinding(Code::CheckError, shownValue(e.rawMessage())));
        return failed;
    } catch (const BundleError&) {
        throw;
    } catch (...) {
        Report failed;
        failed.diagnostics.push_back(bundleFinding(
            Code::CheckError, "the search for the launcher failed: " + shownValue(currentFailure())));
        return failed;
    }
    // As the launcher sees its own path: symbolic links to it followed, made absolute. The
    // launcher fails here as it would (a link loop, a working directory it cannot read).
    // A launcher named is started by that path; a bundle named is opened by its normalised
    // path, so that every way of naming it gives the same report.
    std::string launcherPath;
    try {
        const std::string named = launcher == options.bundle
                                      ? launcher
                                      : normalisedPath(FileUtils::toAbsolutePath(launcher));
        std::vector<char> path(named.begin(), named.end());
        path.push_back('\0');
        launcherPath = FileUtils::toAbsolutePath(SysInfo::getRealPath(path));
    } catch (...) {
        Report failed;
        failed.launcher = launcher;
        failed.diagnostics.push_back(bundleFinding(Code::LauncherError, currentFailure()));
        return failed;
    }

    try {
        return checkStarts(options, launcherPath);
    } catch (...) {
        // What no step took care of (memory ran out between them) still ends in a report.
        Report failed;
        failed.launcher = launcherPath;
        failed.diagnostics.push_back(
            bundleFinding(Code::CheckError, "the check failed: " + shownValue(currentFailure())));
        return failed;
    }
}

} // namespace check
