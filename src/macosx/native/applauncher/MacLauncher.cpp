#include <new>
#include <stdexcept>
#include <string>

#include "AppLauncher.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "PackageFile.h"
#include "QormLauncher.h"
#include "QormLauncherLib.h"
#include "SysInfo.h"
#include "app.h"

// The VM launcher object of the first successful start-up. It lives until the process ends
// and is never deleted: a later entry into `main` launches it again.
Qorm* qormLauncher = nullptr;

namespace {

const char thisSourceFile[] = "macosx/native/applauncher/MacLauncher";

// The executable lies in <root>/<dir>/<dir>/; the bundle's files are found from <root>.
void initQormLauncher() {
    const std::string launcherPath = SysInfo::getProcessModulePath();
    const std::string rootDir =
        FileUtils::dirname(FileUtils::dirname(FileUtils::dirname(launcherPath)));
    const std::string appDir = FileUtils::mkpath() << rootDir << "Contents/app";

    const PackageFile packageFile = PackageFile::loadFromAppDir(appDir);

    AppLauncher appLauncher;
    appLauncher.setRootDir(rootDir)
        .addQormLibRelPath("Contents/Home/lib/libzell.dylib")
        .addQormLibRelPath("Contents/Home/lib/zell/libzell.dylib")
        .setAppDir(appDir)
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setDefaultRuntimeDir(FileUtils::mkpath() << rootDir << "Contents/runtime");

    if (!packageFile.packageName().empty()) {
        // A missing HOME only costs the per-user configuration: report it and go on.
        std::string homeDir;
        try {
            homeDir = SysInfo::getEnvVariable("HOME");
        } catch (const std::runtime_error& e) {
            reportError(TVK_POS("initQormLauncher", 75), e);
        } catch (...) {
            reportUnknownError(TVK_POS("initQormLauncher", 75));
        }

        if (!homeDir.empty()) {
            appLauncher.addCfgSearchDir(FileUtils::mkpath()
                                        << homeDir << "Library/Application Support"
                                        << packageFile.packageName());
        }
    }

    // Kept before the launch, so that the runtime may enter `main` again from inside it.
    qormLauncher = appLauncher.createQormLauncher();
    qormLauncher->launch();
}

void launchQorm() {
    qormLauncher->launch();
}

} // namespace

TVK_EXPORT int main(int argc, char** argv) {
    if (qormLauncher) {
        // A later entry from inside the runtime: the first entry's arguments stay in force.
        return app::launch(std::nothrow, launchQorm, nullptr);
    }
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initQormLauncher, nullptr);
}
