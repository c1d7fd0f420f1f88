#pragma once

#include <string>
#include <vector>

class Qorm;

// What the launcher knows about the installed application before it reads any configuration,
// and the step that turns the configuration into a ready VM launcher object.
class AppLauncher {
public:
    // Reads the executable path and then the command arguments (program name and "-psn_"
    // arguments left out). Throws TvkError when the executable path cannot be determined.
    AppLauncher();
    AppLauncher(const AppLauncher&) = default;
    AppLauncher& operator=(const AppLauncher&) = default;
    ~AppLauncher();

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
    Qorm* createQormLauncher() const;

private:
    std::vector<std::string> commandArgs;
    std::string executablePath;
    std::string defaultRuntimeDir;
    std::string appDir;
    std::string libEnvVariableName;
    std::string rootDir;
    std::vector<std::string> qormLibRelPaths;
    std::vector<std::string> cfgSearchDirs;
};
