#include "share/native/check/BundleCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <new>

#include "macosx/native/applauncher/BundleLayout.h"
#include "macosx/native/applauncher/MacLauncher.h"
#include "share/native/applauncher/AppLauncher.h"
#include "share/native/applauncher/QormLauncher.h"
#include "share/native/check/CfgFindings.h"
#include "share/native/check/FindingCodes.h"
#include "share/native/check/InfoPlist.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/Log.h"
#include "share/native/common/SysInfo.h"
#include "share/native/common/app.h"
#include "share/native/common/tstrings.h"

namespace check {

namespace {

// Everything one check needs while the launch driver runs its steps.
class Check : public AppLauncher::Observer {
public:
    Check(const Options& opts, Report& rep) : options(opts), report(rep) {}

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

private:
    // A finding of `code` with its default severity, about no line.
    void add(Code code, const std::string& message, const std::string& suggestion = std::string()) {
        const FindingCode& entry = findingCode(code);
        general.push_back(
            Diagnostic{entry.severity, entry.name, std::string(), 0, message, suggestion});
    }
    void checkLocation();
    void checkLibraryPath(const Qorm& qorm, const AppLauncher& appLauncher);

    const Options& options;
    Report& report;
    std::unique_ptr<CfgFindings> findings;
    bool fileEnded = false;
    std::vector<std::string> cfgSearchDirs;
    Diagnostics general;
    // The launcher's view of its own arguments: program name first.
    std::vector<std::string> argStorage;
    std::vector<char*> argPointers;
};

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

Check* currentCheck = nullptr;

void runCurrentCheck() {
    currentCheck->run();
}

void Check::run() {
    // The command arguments pass through the launcher's own reading of its arguments.
    argStorage.push_back(report.launcher);
    argStorage.insert(argStorage.end(), options.args.begin(), options.args.end());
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
    cfgSearchDirs = appLauncher.getCfgSearchDirs();
    report.bundle = appLauncher.getRootDir();
    checkLocation();
    const Diagnostics plist =
        checkInfoPlist(report.bundle, FileUtils::basename(report.launcher), report.package);
    general.insert(general.end(), plist.begin(), plist.end());
    if (!report.package.empty() && homeDir.empty() && options.home == Options::Home::Environment) {
        add(Code::NoHome,
            "the package name is set, but HOME is unset or empty, so no per-user configuration "
            "is looked for");
    }

    std::unique_ptr<Qorm> qorm(appLauncher.createQormLauncher(this));
    report.runtimeLibrary = qorm->getLibraryPath();
    report.arguments = qorm->getArgs();
    for (std::size_t i = 0; i < qorm->getEnvVarNames().size(); ++i) {
        report.environment.emplace_back(qorm->getEnvVarNames()[i], qorm->getEnvVarValues()[i]);
    }
    checkLibraryPath(*qorm, appLauncher);

    qorm->checkLaunchData();
    if (options.loadRuntime) {
        qorm->resolveLaunchEntry();
    }
    report.wouldStart = true;
}

void Check::cfgFileChosen(const std::string& path) {
    report.configFile = path;
    findings.reset(new CfgFindings(path));
}

void Check::cfgFileExpanded(const CfgFile& expanded, const CfgFile::ExpansionReport& unsettled) {
    findings->endOfFile();
    fileEnded = true;
    findings->checkExpanded(expanded, unsettled);
}

void Check::checkLocation() {
    const std::string binDir = FileUtils::dirname(report.launcher);
    const std::string contentsDir = FileUtils::dirname(binDir);
    if (FileUtils::basename(binDir) != BundleLayout::binDirName ||
        FileUtils::basename(contentsDir) != BundleLayout::contentsDir) {
        add(Code::LauncherLocation,
            "the launcher is not at <root>/Contents/MacOS/" + FileUtils::basename(report.launcher) +
                ", so it takes " + report.bundle + " as the bundle root",
            "put the launcher into the bundle's Contents/MacOS directory");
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
        add(Code::LauncherError, failure);
    }
    Diagnostics lines = findings ? findings->diagnostics() : Diagnostics();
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
                report.diagnostics.push_back(
                    Diagnostic{first->severity, count.first, std::string(), 0,
                               std::to_string(count.second - maxFindingsPerCode) +
                                   " more findings of this kind are not listed",
                               std::string()});
            }
        }
    }
    report.diagnostics.insert(report.diagnostics.end(), general.begin(), general.end());
}

// The binaries, when the launcher is a Mach-O file: an error there fails the start on a Mac.
void checkMachO(const Options& options, Report& report) {
    const std::size_t before = report.diagnostics.size();
    checkBinaries(BinaryCheck{report.bundle, report.launcher, report.runtimeLibrary,
                              options.distribution},
                  report.diagnostics, report.binaries);
    for (std::size_t i = before; i < report.diagnostics.size(); ++i) {
        if (report.diagnostics[i].severity == Severity::Error) {
            report.wouldStart = false;
        }
    }
}

} // namespace

int Report::exitStatus() const {
    bool warned = false;
    for (const Diagnostic& d : diagnostics) {
        if (d.severity == Severity::Error) {
            return 2;
        }
        warned = warned || d.severity == Severity::Warning;
    }
    if (!wouldStart) {
        return 2;
    }
    return warned ? 1 : 0;
}

std::string findLauncher(const std::string& bundle) {
    if (FileUtils::isDirectory(bundle)) {
        const std::string binDir = FileUtils::mkpath() << bundle << BundleLayout::binDir;
        std::vector<std::string> found;
        std::vector<std::string> others;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(binDir, ec), end; !ec && it != end;
             it.increment(ec)) {
            (FileUtils::isExecutableFile(it->path().string()) ? found : others)
                .push_back(it->path().filename().string());
        }
        std::sort(found.begin(), found.end());
        std::sort(others.begin(), others.end());
        if (found.size() == 1) {
            return FileUtils::mkpath() << binDir << found[0];
        }
        if (found.empty()) {
            throw UsageError(
                "no executable in " + binDir +
                (others.empty()
                     ? std::string()
                     : " (found only " + tstrings::join(others.begin(), others.end(), ", ") + ")"));
        }
        const std::string list = tstrings::join(found.begin(), found.end(), ", ");
        throw UsageError("several executables in " + binDir + ": " + list +
                         "; name the launcher instead of the bundle");
    }
    struct stat st;
    if (::lstat(bundle.c_str(), &st) != 0) {
        throw UsageError("no such bundle or launcher: " + bundle);
    }
    return bundle;
}

Report checkBundle(const Options& options) {
    Report report;
    const std::string launcher = findLauncher(options.bundle);
    // As the launcher sees its own path: symbolic links to it followed, made absolute.
    std::vector<char> path(launcher.begin(), launcher.end());
    path.push_back('\0');
    report.launcher = FileUtils::toAbsolutePath(SysInfo::getRealPath(path));

    // The steps see the check's arguments as the process's own; they are put back after.
    const int savedArgc = SysInfo::argc;
    char** const savedArgv = SysInfo::argv;
    Check check(options, report);
    FailureCapture failure;
    currentCheck = &check;
    const int status = app::launch(std::nothrow, runCurrentCheck, failure);
    currentCheck = nullptr;
    SysInfo::argc = savedArgc;
    SysInfo::argv = savedArgv;
    check.finish(status != 0, failure.message);
    checkMachO(options, report);
    return report;
}

} // namespace check
