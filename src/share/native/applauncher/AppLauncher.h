// The application launcher: where the application, its configuration and its runtime lie, and
// the step from its configuration to a ready VM launcher object.
#pragma once

#include <string>
#include <vector>

#include "share/native/applauncher/CfgFile.h"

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
    // A per-user search directory, `belowHome` in `homeDir`, searched as addCfgSearchDir()
    // does. A configuration file found there is used only when no one but the effective user
    // or root could have written it or a folder from `homeDir` down to it (OwnedPath);
    // otherwise the search fails with TvkError rather than fall back to `appDir`'s copy.
    AppLauncher& addUserCfgSearchDir(const std::string& homeDir, const std::string& belowHome);

    // The first search directory that holds the configuration file, else `appDir`'s copy.
    // Throws TvkError for a per-user copy that breaks the owner rule.
    std::string getCfgFilePath() const;

    // Whether the library search-path variable lists `appDir` exactly as one of its entries.
    bool libEnvVariableContainsAppDir() const;

    // Told what createQormLauncher() finds on its way, for a caller that reports it. The
    // references live for the call only.
    class Observer {
    public:
        virtual ~Observer() = default;
        // The listener for the configuration file's parse, or null.
        virtual CfgFile::LoadListener* loadListener() = 0;
        virtual void cfgFileChosen(const std::string& path) = 0;
        // The configuration after macro expansion, before command arguments replace any.
        virtual void cfgFileExpanded(const CfgFile& expanded,
                                     const CfgFile::ExpansionReport& unsettled) = 0;
        // One candidate of the runtime's launcher library, in the order tried.
        virtual void qormLibCandidate(const std::string& path, bool exists) = 0;
        // The per-user configuration file `path` is refused for breaking the owner rule; the
        // failure `message` is thrown next.
        virtual void userCfgFileRefused(const std::string& path, const std::string& message) {
            static_cast<void>(path);
            static_cast<void>(message);
        }
    };

    // A new, configured VM launcher object owned by the caller. Throws TvkError.
    Qorm* createQormLauncher() const&;
    // The same from a launcher that is not needed afterwards: the command arguments move on
    // into the VM launcher object instead of being copied.
    Qorm* createQormLauncher() &&;
    // The same as the first, telling `observer` (when not null) about each step.
    Qorm* createQormLauncher(Observer* observer) const;

    const std::vector<std::string>& getCommandArgs() const { return commandArgs; }
    const std::string& getLibEnvVariableName() const { return libEnvVariableName; }
    const std::string& getRootDir() const { return rootDir; }
    const std::vector<std::string>& getCfgSearchDirs() const { return cfgSearchDirs; }

private:
    // What a macro of the vocabulary (CfgVocabulary::macros) expands to for this launcher.
    std::string macroValue(CfgVocabulary::MacroValue value) const;
    std::string getCfgFilePath(Observer* observer) const;
    Qorm* createQormLauncher(std::vector<std::string> arguments, Observer* observer) const;

    std::vector<std::string> commandArgs;
    std::string executablePath;
    std::string defaultRuntimeDir;
    std::string appDir;
    std::string libEnvVariableName;
    std::string rootDir;
    std::vector<std::string> qormLibRelPaths;
    std::vector<std::string> cfgSearchDirs;
    // Per search directory: the home it lies in, and its path below that home; both empty for
    // a directory that is not a per-user one.
    struct UserDir {
        std::string home;
        std::string belowHome;
    };
    std::vector<UserDir> userDirs;
};
