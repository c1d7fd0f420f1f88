// The macOS launcher's start-up: the launcher configured for the bundle its executable lies
// in, and the process entry.
#pragma once

#include <string>

class AppLauncher;
class Qorm;

// The VM launcher object of the first successful start-up. It lives until the process ends
// and is never deleted: a later entry into the process entry launches it again.
extern Qorm* qormLauncher;

namespace MacLauncher {

// Configures `appLauncher` for the bundle whose launcher executable is `executablePath`, as the
// start-up does: the bundle root three levels above the executable, the configuration and
// package file in <root>/Contents/app, the runtime in <root>/Contents/runtime with its two
// library candidates, DYLD_LIBRARY_PATH as the library-path variable and, when the package
// file names a package and HOME is set, "<HOME>/Library/Application Support/<package>" as the
// per-user configuration directory. Command arguments are the caller's to set. Throws TvkError
// for an unreadable package file; a missing HOME is logged as an error and passed over, while
// an allocation failure in reading it propagates.
void configureAppLauncher(AppLauncher& appLauncher, const std::string& executablePath);
// The same with the home directory given instead of read from HOME: an empty `homeDir` looks
// for no per-user configuration, and nothing is logged. Returns the package name.
std::string configureAppLauncher(AppLauncher& appLauncher, const std::string& executablePath,
                                 const std::string& homeDir);

// The bundle root of the launcher executable `executablePath`: three levels above it.
std::string bundleRootOf(const std::string& executablePath);

// The process entry. The first call opens /dev/null on any closed standard descriptor
// (SysInfo::openClosedStandardDescriptors), records `argc`/`argv`, configures the launcher
// from the process's own path and launches; once a start-up has succeeded, every later call (from
// inside the runtime) launches the kept object again with the first call's arguments. Returns the
// process exit code (0, or 1 after the failure was reported); never throws.
int enter(int argc, char** argv);

} // namespace MacLauncher
