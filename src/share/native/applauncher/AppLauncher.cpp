// The application launcher: the search for the configuration file, the owner rule for a
// per-user copy, and the configuration turned into a VM launcher object.
#include "share/native/applauncher/AppLauncher.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "share/native/applauncher/CfgFile.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/Log.h"
#include "share/native/common/OwnedPath.h"
#include "share/native/applauncher/QormLauncher.h"
#include "share/native/common/SysInfo.h"
#include "share/native/common/tstrings.h"

namespace {

const char thisSourceFile[] = "share/native/applauncher/AppLauncher";

// <executable's name>.cfg, the configuration file's name in every folder it is looked for in.
std::string cfgFileNameOf(const std::string& executablePath) {
    return FileUtils::stripExeSuffix(FileUtils::basename(executablePath)) + ".cfg";
}

// <appDir>/<executable's name>.cfg, the bundle's own configuration file.
std::string bundleCfgFilePath(const std::string& appDir, const std::string& executablePath) {
    return FileUtils::mkpath() << appDir << cfgFileNameOf(executablePath);
}

// Runs `body`, which examines or reads the configuration file `path`: when that is not the
// bundle's own, bundleCfg(), its failure is one of the per-user configuration
// (FailureKind::UserConfiguration), unless the heap ran out. The bundle's path is made only
// after a failure.
template <class BundleCfg, class Body>
auto asUserCfg(const std::string& path, BundleCfg&& bundleCfg, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (TvkErrorBase& e) {
        if (e.cause().kind != FailureKind::OutOfMemory && path != bundleCfg()) {
            e.setCause(FailureCause{FailureKind::UserConfiguration, path, e.cause().reason});
        }
        throw;
    }
}

// The runtime directory named by the configuration (or the default one), and in it the
// first candidate library that exists.
std::string findQormLib(const CfgFile& cfgFile, const std::string& defaultRuntimeDir,
                        const std::vector<std::string>& qormLibRelPaths,
                        AppLauncher::Observer* observer) {
    constexpr const CfgVocabulary::Property& runtime =
        CfgVocabulary::property(PropertyName::runtime);
    static_assert(runtime.use == CfgVocabulary::Use::LastValue,
                  "app.runtime is read as its last value");
    const CfgFile::PropertyTable& appOptions = cfgFile.getProperties(*runtime.section);
    const CfgFile::PropertyTable::const_iterator runtimeProp = appOptions.find(*runtime.id);

    std::string runtimeDir;
    if (runtimeProp != appOptions.end()) {
        runtimeDir = CfgFile::asString(*runtimeProp);
    } else {
        runtimeDir = defaultRuntimeDir;
        LOG_TRACE(TVK_POS("findQormLib", 76),
                  "Property \"" << runtime.id->name() << "\" not found in \""
                                << runtime.section->name() << "\" section of launcher config file."
                                << " Using Yelt runtime from \"" << runtimeDir << "\" directory");
    }

    for (const std::string& relPath : qormLibRelPaths) {
        std::string candidate = FileUtils::mkpath() << runtimeDir << relPath;
        const bool exists = FileUtils::isFileExists(candidate);
        if (observer) {
            observer->qormLibCandidate(candidate, exists);
        }
        if (exists) {
            return candidate;
        }
    }

    throw makeException(tstrings::any()
                            << "Failed to find QORM in \"" << runtimeDir << "\" directory.",
                        TVK_POS("findQormLib", 87),
                        FailureCause{FailureKind::Installation, runtimeDir, std::string()});
}

} // namespace

AppLauncher::~AppLauncher() {}

AppLauncher& AppLauncher::setExecutablePath(const std::string& v) {
    executablePath = v;
    return *this;
}

AppLauncher& AppLauncher::setCommandArgs(const std::vector<std::string>& v) {
    commandArgs = v;
    return *this;
}

AppLauncher& AppLauncher::setCommandArgs(std::vector<std::string>&& v) {
    commandArgs = std::move(v);
    return *this;
}

AppLauncher& AppLauncher::setDefaultRuntimeDir(const std::string& v) {
    defaultRuntimeDir = v;
    return *this;
}

AppLauncher& AppLauncher::setAppDir(const std::string& v) {
    appDir = v;
    return *this;
}

AppLauncher& AppLauncher::setLibEnvVariableName(const std::string& v) {
    libEnvVariableName = v;
    return *this;
}

AppLauncher& AppLauncher::setRootDir(const std::string& v) {
    rootDir = v;
    return *this;
}

AppLauncher& AppLauncher::addQormLibRelPath(const std::string& v) {
    qormLibRelPaths.push_back(v);
    return *this;
}

AppLauncher& AppLauncher::addCfgSearchDir(const std::string& v) {
    cfgSearchDirs.push_back(v);
    userDirs.emplace_back();
    return *this;
}

AppLauncher& AppLauncher::addUserCfgSearchDir(const std::string& homeDir,
                                              const std::string& belowHome) {
    cfgSearchDirs.push_back(FileUtils::mkpath() << homeDir << belowHome);
    userDirs.push_back(UserDir{homeDir, belowHome});
    return *this;
}

bool AppLauncher::libEnvVariableContainsAppDir() const {
    const std::string value = SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "");
    std::vector<std::string> entries;
    // Whole entries are compared, so with "/A/app" as the application directory neither "/A/app2"
    // nor "/A/app/" counts as a match, as a substring search would have it.
    tstrings::split(entries, value, std::string(1, FileUtils::pathSeparator),
                    tstrings::KeepAllTokens);
    return std::find(entries.begin(), entries.end(), appDir) != entries.end();
}

Qorm* AppLauncher::createQormLauncher() const& {
    return createQormLauncher(commandArgs, nullptr);
}

// Leaves commandArgs moved from, so a second creation from the same object could not rely on them.
Qorm* AppLauncher::createQormLauncher() && {
    return createQormLauncher(std::move(commandArgs), nullptr);
}

Qorm* AppLauncher::createQormLauncher(Observer* observer) const {
    return createQormLauncher(commandArgs, observer);
}

Qorm* AppLauncher::createQormLauncher(std::vector<std::string> arguments,
                                      Observer* observer) const {
    const std::string cfgFilePath = getCfgFilePath(observer);
    LOG_TRACE(TVK_POS("createQormLauncher", 116),
              "Launcher config file path: \"" << cfgFilePath << "\"");
    if (observer) {
        observer->cfgFileChosen(cfgFilePath);
    }

    CfgFile::Macros macros;
    for (const CfgVocabulary::Macro& macro : CfgVocabulary::macros) {
        macros[macro.name] = macroValue(macro.value);
    }

    CfgFile::ExpansionReport unsettled;
    const auto loadCfg = [&] {
        return CfgFile::load(cfgFilePath, observer ? observer->loadListener() : nullptr)
            .expandMacros(macros, observer ? &unsettled : nullptr);
    };
    CfgFile cfgFile = asUserCfg(
        cfgFilePath, [this] { return bundleCfgFilePath(appDir, executablePath); }, loadCfg);
    if (observer) {
        observer->cfgFileExpanded(cfgFile, unsettled);
    }
    if (!arguments.empty()) {
        // The command arguments replace the configured ones and are never macro-expanded.
        cfgFile.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments,
                                 std::move(arguments));
    }

    std::unique_ptr<Qorm> qorm(new Qorm());

    if (!libEnvVariableContainsAppDir()) {
        // An empty entry in a library search path stands for the current directory, so an
        // unset or empty variable becomes the application directory alone, not ":" + it.
        const std::string current = SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "");
        const std::string value =
            current.empty() ? appDir : current + FileUtils::pathSeparator + appDir;
        qorm->addEnvVariable(libEnvVariableName, value);
    }

    qorm->setLibraryPath(findQormLib(cfgFile, defaultRuntimeDir, qormLibRelPaths, observer));
    qorm->addArgument(executablePath);
    // The configuration is not needed afterwards: its values become arguments without a copy.
    qorm->initFromConfigFile(std::move(cfgFile), executablePath);

    return qorm.release();
}

std::string AppLauncher::macroValue(CfgVocabulary::MacroValue value) const {
    switch (value) {
    case CfgVocabulary::MacroValue::AppDir:
        return appDir;
    case CfgVocabulary::MacroValue::BinDir:
        return FileUtils::dirname(executablePath);
    case CfgVocabulary::MacroValue::RootDir:
        return rootDir;
    }
    // Reached only by a value outside the enumeration; without a default label, a compiler can
    // warn about an enumerator that has no case.
    return std::string();
}

std::string AppLauncher::getCfgFilePath() const {
    return getCfgFilePath(nullptr);
}

std::string AppLauncher::getCfgFilePath(Observer* observer) const {
    const std::string cfgFileName = cfgFileNameOf(executablePath);

    for (std::size_t i = 0; i < cfgSearchDirs.size(); ++i) {
        std::string candidate = FileUtils::mkpath() << cfgSearchDirs[i] << cfgFileName;
        LOG_TRACE(TVK_POS("getCfgFilePath", 170), "Check [" << candidate << "] file exit");
        // Every candidate is a per-user configuration.
        const auto notBundleCfg = [] { return std::string(); };
        if (!asUserCfg(candidate, notBundleCfg,
                       [&] { return FileUtils::isFileExists(candidate); })) {
            continue;
        }
        const UserDir& user = userDirs[i];
        OwnedPath::Breach breach;
        // Whoever could write the file or replace a folder on its way would choose what runs.
        // The bundle's copy is not taken instead: the user's file was meant to apply.
        const OwnedPath::Verdict verdict =
            user.home.empty() ? OwnedPath::Verdict::Owned : asUserCfg(candidate, notBundleCfg, [&] {
                return OwnedPath::judgeWay(
                    user.home, FileUtils::mkpath() << user.belowHome << cfgFileName, breach);
            });
        if (verdict == OwnedPath::Verdict::Absent) {
            continue; // gone since it was found: as if it had never been there
        }
        if (verdict == OwnedPath::Verdict::Breached) {
            const std::string wrong = "\"" + breach.path + "\" " + breach.reason;
            const std::string message =
                "Refusing the per-user configuration file \"" + candidate + "\": " + wrong;
            if (observer) {
                observer->userCfgFileRefused(candidate, message);
            }
            throw makeException(message.c_str(), TVK_POS("getCfgFilePath", 178),
                                FailureCause{FailureKind::UserConfiguration, candidate, wrong});
        }
        return candidate;
    }

    return FileUtils::mkpath() << appDir << cfgFileName;
}
