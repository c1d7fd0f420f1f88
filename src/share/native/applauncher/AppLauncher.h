#pragma once

#include <string>
#include <vector>

class Qorm;

// What the launcher knows about the installed application before it reads any configuration,
// and the step that turns the configuration into a ready VM launcher object.
class AppLauncher {
public:
    // Empty: the caller gives the executable path, the arguments and the bundle's layout.
    AppLauncher() = default;
    AppLauncher(const AppLauncher&) = default;
    AppLauncher& operator=(const AppLauncher&) = default;
    ~AppLauncher();

    // The launcher executable: its file name names the configuration file, its directory is
    // $BINDIR, and it is the runtime's first argument.
    AppLauncher& setExecutablePath(const std::string& v);
    // Command arguments (program name left out); when not empty they replace [ArgOptions].
    AppLauncher& setCommandArgs(const std::vector<std::string>& v);
    AppLauncher& setCommandArgs(std::vector<std::string>&& v);
    AppLauncher& setDefaultRuntimeDir(const std::string& v);
    AppLauncher& setAppDir(const std::string& v);
    AppLauncher& setLibEnvVariableName(const std::string& v);
    AppLauncher& setRootDir(const std::string& v);
    // Candidate path of the runtime's launcher library, relative to the runtime directory.
    AppLauncher& addQormLibRelPath(const std::string& v);
    // Directory searched, in the order added, for the configuration file before `appDir`.
    AppLauncher& addCfgSearchDir(const std::string& v);

    // The first search directory that holds the configuration file, else `appDir`'s copy.
    std::string getCfgFilePath() const;

    // Whether the library search-path variable lists `appDir` exactly as one of its entries.
    bool libEnvVariableContainsAppDir() const;

    // A new, configured VM launcher object owned by the caller. Throws TvkError.
    Qorm* createQormLauncher() const&;
    // The same from a launcher that is not needed afterwards: the command arguments move on
    // into the VM launcher object instead of being copied.
    Qorm* createQormLauncher() &&;

    const std::string& getExecutablePath() const { return executablePath; }
    const std::vector<std::string>& getCommandArgs() const { return commandArgs; }
    const std::string& getDefaultRuntimeDir() const { return defaultRuntimeDir; }
    const std::string& getAppDir() const { return appDir; }
    const std::string& getLibEnvVariableName() const { return libEnvVariableName; }
    const std::string& getRootDir() const { return rootDir; }
    const std::vector<std::string>& getQormLibRelPaths() const { return qormLibRelPaths; }
    const std::vector<std::string>& getCfgSearchDirs() const { return cfgSearchDirs; }

private:
    Qorm* createQormLauncher(std::vector<std::string> arguments) const;

    std::vector<std::string> commandArgs;
    std::string executablePath;
    std::string defaultRuntimeDir;
    std::string appDir;
    std::string libEnvVariableName;
    std::string rootDir;
    std::vector<std::string> qormLibRelPaths;
    std::vector<std::string> cfgSearchDirs;
};
