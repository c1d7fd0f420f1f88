// The VM launcher object: the description of one start of the runtime, its launch and its
// hand-off as launch data; with the launch-data size arithmetic.
#pragma once

#include <cstdint>
#include <memory>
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

// The four fields of a launch description. A Qorm shares them with the launch-data handles
// exported from it, so that exporting copies no string; the Qorm takes a copy of its own
// before it changes fields that a handle still holds, so each handle keeps the fields as they
// were when it was exported, and outlives the Qorm if need be.
struct QormFields {
    std::string libraryPath;
    std::vector<std::string> args;
    std::vector<std::string> envVarNames;
    std::vector<std::string> envVarValues;
};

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
    Qorm& addArgument(std::string&& value);
    Qorm& addEnvVariable(const std::string& name, const std::string& value);

    // Appends the command line that the (macro-expanded) configuration describes, with
    // "-Dtavik.app-path=" + `appPath` among it.
    Qorm& initFromConfigFile(const CfgFile& cfgFile, const std::string& appPath);
    // The same, taking over the values that become arguments one by one instead of copying
    // them; what is left of `cfgFile` is only good for destruction.
    Qorm& initFromConfigFile(CfgFile&& cfgFile, const std::string& appPath);
    // The same with the running executable's path (SysInfo::getProcessModulePath()).
    Qorm& initFromConfigFile(const CfgFile& cfgFile);

    bool isWithSplash() const;
    void setEnvVariables();

    // A handle on the four fields as they are now, for the launch-data hand-off (shared, not
    // copied: see QormFields); the caller passes it to the table's closeHandle, directly or
    // through qormLauncherCreateQormlLauncherData.
    void* exportLauncher() const;

    // Starts the runtime; throws TvkError on failure.
    void launch() const;
    // Makes and frees the launch-data block as launch() does; throws the TvkError that launch()
    // would when it cannot be made.
    void checkLaunchData() const;
    // Opens the runtime's library and resolves its entry as launch() does, without calling it;
    // throws the TvkError that launch() would. The library's initialisers run.
    void resolveLaunchEntry() const;

    const std::string& getLibraryPath() const { return fields->libraryPath; }
    const std::vector<std::string>& getArgs() const { return fields->args; }
    const std::vector<std::string>& getEnvVarNames() const { return fields->envVarNames; }
    const std::vector<std::string>& getEnvVarValues() const { return fields->envVarValues; }

private:
    // The fields, copied first when an exported handle still shares them.
    QormFields& writableFields();
    template <class Cfg, class Take>
    Qorm& appendConfigured(Cfg& cfgFile, const std::string& appPath, Take take);

    std::shared_ptr<QormFields> fields;
};
