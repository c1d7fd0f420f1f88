// The macOS launcher's start-up: the bundle's configuration of the launcher, the kept VM
// launcher object, and the process entry with its failure destinations.
#include "macosx/native/applauncher/MacLauncher.h"

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "macosx/native/applauncher/BundleLayout.h"
#include "macosx/native/applauncher/FailureNotices.h"
#include "share/native/applauncher/AppLauncher.h"
#include "share/native/applauncher/PackageFile.h"
#include "share/native/applauncher/QormLauncher.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/SysInfo.h"
#include "share/native/common/app.h"

Qorm* qormLauncher = nullptr;

namespace {

const char thisSourceFile[] = "macosx/native/applauncher/MacLauncher";

void initQormLauncher() {
    const std::string executablePath = SysInfo::getProcessModulePath();
    AppLauncher appLauncher;
    appLauncher.setCommandArgs(SysInfo::getCommandArgs(SysInfo::ExcludeProgramName));
    MacLauncher::configureAppLauncher(appLauncher, executablePath);

    // Kept before the launch, so that the runtime may enter `main` again from inside it.
    qormLauncher = std::move(appLauncher).createQormLauncher();
    qormLauncher->launch();
}

void launchQorm() {
    qormLauncher->launch();
}

} // namespace

namespace {

// Everything but the per-user configuration directory; returns the package name.
std::string configureBundle(AppLauncher& appLauncher, const std::string& executablePath) {
    const std::string rootDir = MacLauncher::bundleRootOf(executablePath);
    const std::string appDir = FileUtils::mkpath() << rootDir << BundleLayout::appDir;

    const PackageFile packageFile = PackageFile::loadFromAppDir(appDir);

    appLauncher.setExecutablePath(executablePath).setRootDir(rootDir);
    for (const char* library : BundleLayout::runtimeLibraries) {
        appLauncher.addQormLibRelPath(library);
    }
    appLauncher.setAppDir(appDir)
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setDefaultRuntimeDir(FileUtils::mkpath() << rootDir << BundleLayout::runtimeDir);
    return packageFile.packageName();
}

void addUserCfgDir(AppLauncher& appLauncher, const std::string& homeDir,
                   const std::string& packageName) {
    if (!homeDir.empty()) {
        appLauncher.addUserCfgSearchDir(
            homeDir, FileUtils::mkpath() << "Library/Application Support" << packageName);
    }
}

// The launcher whose launch failed, as the start-up finds itself; when it cannot, as the
// process was started.
FailureNotices::Subject failedLauncher() {
    FailureNotices::Subject subject;
    try {
        subject.executable = SysInfo::getProcessModulePath();
    } catch (const std::runtime_error&) {
        subject.executable = SysInfo::argv && SysInfo::argv[0] ? SysInfo::argv[0] : "";
    }
    subject.name = FileUtils::basename(subject.executable);
    subject.bundle = MacLauncher::bundleRootOf(subject.executable);
    return subject;
}

// The launcher's destinations of a failure, in this order: the standard error line, as every
// launch prints it, then the notices for a user whom that line never reaches.
class LauncherFailureDestinations : public app::FailureDestination {
public:
    void launchFailed(const app::LaunchFailure& failure) noexcept override {
        app::standardErrorLine().launchFailed(failure);
        try {
            FailureNotices::notify(failedLauncher(), failure);
        } catch (...) {
            // No memory to say which launcher failed: the line alone has to do.
        }
    }
};

LauncherFailureDestinations launcherFailureDestinations;

} // namespace

namespace MacLauncher {

// The executable lies in <root>/<dir>/<dir>/; the bundle's files are found from <root>.
std::string bundleRootOf(const std::string& executablePath) {
    return FileUtils::dirname(FileUtils::dirname(FileUtils::dirname(executablePath)));
}

void configureAppLauncher(AppLauncher& appLauncher, const std::string& executablePath) {
    const std::string packageName = configureBundle(appLauncher, executablePath);
    if (!packageName.empty()) {
        // A missing HOME only costs the per-user configuration: report it and go on. Only
        // that: without memory the per-user configuration might be skipped wrongly, so an
        // allocation failure fails the launch.
        std::string homeDir;
        // Printed as initQormLauncher's, the start-up this step is part of: the position is
        // fixed by the output.
        reportRuntimeErrorAndGoOn(TVK_POS("initQormLauncher", 75),
                                  [&] { homeDir = SysInfo::getEnvVariable("HOME"); });
        addUserCfgDir(appLauncher, homeDir, packageName);
    }
}

std::string configureAppLauncher(AppLauncher& appLauncher, const std::string& executablePath,
                                 const std::string& homeDir) {
    const std::string packageName = configureBundle(appLauncher, executablePath);
    if (!packageName.empty()) {
        addUserCfgDir(appLauncher, homeDir, packageName);
    }
    return packageName;
}

int enter(int argc, char** argv) {
    if (qormLauncher) {
        // A later entry from inside the runtime: the first entry's arguments stay in force.
        return app::launch(std::nothrow, launchQorm, launcherFailureDestinations);
    }
    // Before anything opens a file: a file must never become a standard stream that the
    // launcher (or the runtime) writes to.
    SysInfo::openClosedStandardDescriptors();
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initQormLauncher, launcherFailureDestinations);
}

} // namespace MacLauncher
