#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CfgFile;

// Arithmetic of the launch-data layout. A block's size travels as an int, so every block
// stays below 2^31 bytes.
namespace QormlLauncherDataLayout {
const std::uint64_t maxSize = 0x7fffffff;
// `position` moved on by `bytes`; throws TvkError when the result would pass maxSize.
std::uint64_t advance(std::uint64_t position, std::uint64_t bytes);
} // namespace QormlLauncherDataLayout

// Complete description of one start of the virtual machine: the runtime's launcher library,
// the ordered command line and the environment variables to set before the runtime starts.
class Qorm {
public:
    Qorm();
    ~Qorm();
    Qorm(const Qorm&) = delete;
    Qorm& operator=(const Qorm&) = delete;

    Qorm& setLibraryPath(const std::string& v);
    Qorm& addArgument(const std::string& value);
    Qorm& addEnvVariable(const std::string& name, const std::string& value);

    // Appends the command line that the (macro-expanded) configuration describes, with
    // "-Dtavik.app-path=" + `appPath` among it.
    Qorm& initFromConfigFile(const CfgFile& cfgFile, const std::string& appPath);
    // The same with the running executable's path (SysInfo::getProcessModulePath()).
    Qorm& initFromConfigFile(const CfgFile& cfgFile);

    bool isWithSplash() const;
    void setEnvVariables();

    // A heap copy of the four fields for the launch-data hand-off; the caller passes it to
    // the table's closeHandle, directly or through qormLauncherCreateQormlLauncherData.
    void* exportLauncher() const;

    // Starts the runtime; throws TvkError on failure.
    void launch() const;

    const std::string& getLibraryPath() const { return libraryPath; }
    const std::vector<std::string>& getArgs() const { return args; }
    const std::vector<std::string>& getEnvVarNames() const { return envVarNames; }
    const std::vector<std::string>& getEnvVarValues() const { return envVarValues; }

private:
    std::string libraryPath;
    std::vector<std::string> args;
    std::vector<std::string> envVarNames;
    std::vector<std::string> envVarValues;
};
