// The VM launcher object: the command line read from the configuration, the launch-data
// handles and their function table, and the runtime's start.
#include "share/native/applauncher/QormLauncher.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "share/native/applauncher/CfgFile.h"
#include "share/native/common/Dll.h"
#include "share/native/common/ErrorHandling.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/Log.h"
#include "share/native/applauncher/QormLauncherLib.h"
#include "share/native/common/SysInfo.h"
#include "share/native/common/tstrings.h"

// The runtime reads the block as this exact byte layout.
static_assert(sizeof(char*) == 8, "the launch-data layout uses 8-byte pointers");
static_assert(offsetof(QormlLauncherData, zellLibPath) == 0, "zellLibPath at offset 0");
static_assert(offsetof(QormlLauncherData, zellArgCount) == 8, "zellArgCount at offset 8");
static_assert(offsetof(QormlLauncherData, envVarCount) == 12, "envVarCount at offset 12");
static_assert(offsetof(QormlLauncherData, zellArgs) == 16, "zellArgs at offset 16");
static_assert(offsetof(QormlLauncherData, envVarNames) == 24, "envVarNames at offset 24");
static_assert(offsetof(QormlLauncherData, envVarValues) == 32, "envVarValues at offset 32");
static_assert(sizeof(QormlLauncherData) == 40, "the header takes 40 bytes");

namespace {

const char thisSourceFile[] = "share/native/applauncher/QormLauncher";

const std::uint64_t headerSize = sizeof(QormlLauncherData);
const std::uint64_t pointerSize = sizeof(char*);

char* bytesOf(QormlLauncherData* block) {
    return reinterpret_cast<char*>(block);
}

// The pointer arrays of a block start wherever the preceding strings end, so their entries
// are written bytewise rather than through a (misaligned) char* lvalue.
void storeEntry(char** array, std::size_t index, char* value) {
    std::memcpy(array + index, &value, sizeof value);
}

// A Qorm's four fields behind an opaque launch-data handle, shared with the Qorm (see
// QormFields): the handle sees them as they were when it was exported.
class ZellLaunchData {
public:
    explicit ZellLaunchData(std::shared_ptr<const QormFields> exported)
        : fields(std::move(exported)) {}

    // The one layout routine: with a null block it only measures, otherwise it fills the
    // block. Returns the block's size in both modes; throws when the block would reach
    // 2^31 bytes. Measuring allocates nothing.
    int initQormlLauncherData(QormlLauncherData* block) const;

private:
    // Copies each string with its NUL from `position` on and, in fill mode, stores its address
    // in entry i of the header's array `array`. Returns the position after the last string.
    template <class String>
    static std::uint64_t copyStrings(const std::vector<String>& list, QormlLauncherData* block,
                                     char** QormlLauncherData::*array, std::uint64_t position);

    const std::shared_ptr<const QormFields> fields;
};

template <class String>
std::uint64_t ZellLaunchData::copyStrings(const std::vector<String>& list, QormlLauncherData* block,
                                          char** QormlLauncherData::*array,
                                          std::uint64_t position) {
    static_assert(sizeof(typename String::value_type) == 1, "the block holds byte strings");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint64_t n = list[i].size() + 1;
        const std::uint64_t next = QormlLauncherDataLayout::advance(position, n);
        if (block) {
            char* const at = bytesOf(block) + position;
            std::memcpy(at, list[i].c_str(), n);
            storeEntry(block->*array, i, at);
        }
        position = next;
    }
    return position;
}

int ZellLaunchData::initQormlLauncherData(QormlLauncherData* block) const {
    using QormlLauncherDataLayout::advance;
    const std::string& zellLibPath = fields->libraryPath;
    const std::vector<std::string>& args = fields->args;
    const std::vector<std::string>& envVarNames = fields->envVarNames;
    const std::vector<std::string>& envVarValues = fields->envVarValues;

    // Positions are offsets from the block's start, so the same walk serves both modes.
    std::uint64_t position = headerSize;

    std::uint64_t next = advance(position, zellLibPath.size() + 1);
    if (block) {
        char* const at = bytesOf(block) + position;
        std::memcpy(at, zellLibPath.c_str(), zellLibPath.size() + 1);
        block->zellLibPath = at;
    }
    position = next;

    next = advance(position, pointerSize * (args.size() + 1));
    if (block) {
        block->zellArgs = reinterpret_cast<char**>(bytesOf(block) + position);
        block->zellArgCount = static_cast<int>(args.size());
        storeEntry(block->zellArgs, args.size(), nullptr);
    }
    position = next;
    position = copyStrings(args, block, &QormlLauncherData::zellArgs, position);

    next = advance(position, pointerSize * envVarNames.size());
    if (block) {
        block->envVarNames = reinterpret_cast<char**>(bytesOf(block) + position);
        block->envVarCount = static_cast<int>(envVarNames.size());
    }
    position = next;
    position = copyStrings(envVarNames, block, &QormlLauncherData::envVarNames, position);

    next = advance(position, pointerSize * envVarValues.size());
    if (block) {
        block->envVarValues = reinterpret_cast<char**>(bytesOf(block) + position);
    }
    position = next;
    position = copyStrings(envVarValues, block, &QormlLauncherData::envVarValues, position);

    // advance() keeps every position within QormlLauncherDataLayout::maxSize.
    const int size = static_cast<int>(position);
    if (block) {
        LOG_TRACE(TVK_POS("initQormlLauncherData", 316),
                  "Initialized " << static_cast<unsigned>(size) << " bytes at "
                                 << static_cast<const void*>(block) << " address");
    } else {
        LOG_TRACE(TVK_POS("initQormlLauncherData", 319),
                  "Need " << static_cast<unsigned>(size) << " bytes for QormlLauncherData buffer");
    }
    return size;
}

void closeHandle(void* handle) {
    delete static_cast<ZellLaunchData*>(handle);
}

int getQormlLauncherDataSize(void* handle) {
    int size = -1;
    reportFailureAndGoOn(TVK_POS("getQormlLauncherDataSize", 372), [&] {
        size = static_cast<const ZellLaunchData*>(handle)->initQormlLauncherData(nullptr);
    });
    return size;
}

QormlLauncherData* initQormlLauncherData(void* handle, void* buffer, int bufferSize) {
    QormlLauncherData* result = nullptr;
    reportFailureAndGoOn(TVK_POS("initQormlLauncherData", 389), [&] {
        const ZellLaunchData* const data = static_cast<const ZellLaunchData*>(handle);
        const int size = data->initQormlLauncherData(nullptr);
        if (size <= bufferSize) {
            QormlLauncherData* const block = static_cast<QormlLauncherData*>(buffer);
            data->initQormlLauncherData(block);
            result = block;
        }
    });
    return result;
}

constexpr QormlLauncherApiTable api = {closeHandle, getQormlLauncherDataSize,
                                       initQormlLauncherData};

const CfgFile::Values noValues;

// The values of `property` in `table`, or an empty list.
const CfgFile::Values& valuesOf(const CfgFile::PropertyTable& table,
                                const CfgFile::Id<CfgFile::PropertyNameTag>& property) {
    const auto it = table.find(property);
    return it == table.end() ? noValues : it->second;
}

struct FreeDeleter {
    void operator()(QormlLauncherData* block) const { std::free(block); }
};

// The launch-data block of `qorm`, through the function table as the runtime would make it.
std::unique_ptr<QormlLauncherData, FreeDeleter> makeLaunchData(const Qorm& qorm) {
    std::unique_ptr<QormlLauncherData, FreeDeleter> block(
        qormLauncherCreateQormlLauncherData(&api, qorm.exportLauncher(), nullptr));
    if (!block) {
        // Positioned at "launch", where the block is made for the launch: the printed value is
        // fixed by the output.
        throw makeException("Failed to create the launch data for QORM", TVK_POS("launch", 205));
    }
    return block;
}

// Opens the library, resolves the entry, and lets the library object go again: the result
// keeps a reference of its own to the library.
DllFunction<void*> openZellLaunch(const std::string& libraryPath) {
    const Dll library(libraryPath);
    return DllFunction<void*>(library, "ZELL_Launch");
}

} // namespace

namespace QormlLauncherDataLayout {

std::uint64_t advance(std::uint64_t position, std::uint64_t bytes) {
    if (position > maxSize || bytes > maxSize - position) {
        throw makeException(tstrings::any()
                                << "QormlLauncherData buffer would exceed " << maxSize << " bytes",
                            TVK_POS("advance", 262));
    }
    return position + bytes;
}

} // namespace QormlLauncherDataLayout

extern "C" TVK_EXPORT const QormlLauncherApiTable* qormLauncherGetAPI(void) {
    return &api;
}

Qorm::Qorm() : fields(std::make_shared<QormFields>()) {
    LOG_TRACE(TVK_POS("Qorm", 44), "Qorm(" << static_cast<const void*>(this) << ")::Qorm()");
}

Qorm::~Qorm() {
    LOG_TRACE(TVK_POS("~Qorm", 49), "Qorm(" << static_cast<const void*>(this) << ")::~Qorm()");
}

QormFields& Qorm::writableFields() {
    if (fields.use_count() > 1) {
        fields = std::make_shared<QormFields>(*fields);
    }
    return *fields;
}

Qorm& Qorm::setLibraryPath(const std::string& v) {
    writableFields().libraryPath = v;
    return *this;
}

Qorm& Qorm::addArgument(const std::string& value) {
    writableFields().args.push_back(value);
    return *this;
}

Qorm& Qorm::addArgument(std::string&& value) {
    writableFields().args.push_back(std::move(value));
    return *this;
}

Qorm& Qorm::addEnvVariable(const std::string& name, const std::string& value) {
    QormFields& f = writableFields();
    f.envVarNames.push_back(name);
    f.envVarValues.push_back(value);
    return *this;
}

Qorm& Qorm::initFromConfigFile(const CfgFile& cfgFile) {
    return initFromConfigFile(cfgFile, SysInfo::getProcessModulePath());
}

Qorm& Qorm::initFromConfigFile(const CfgFile& cfgFile, const std::string& appPath) {
    return appendConfigured(cfgFile, appPath,
                            [&cfgFile](const CfgFile::Id<CfgFile::SectionNameTag>& section,
                                       const CfgFile::Id<CfgFile::PropertyNameTag>& property)
                                -> const CfgFile::Values& {
                                return valuesOf(cfgFile.getProperties(section), property);
                            });
}

Qorm& Qorm::initFromConfigFile(CfgFile&& cfgFile, const std::string& appPath) {
    return appendConfigured(cfgFile, appPath,
                            [&cfgFile](const CfgFile::Id<CfgFile::SectionNameTag>& section,
                                       const CfgFile::Id<CfgFile::PropertyNameTag>& property) {
                                return cfgFile.takeValues(section, property);
                            });
}

// The vocabulary's entry of each property read here: the section it is read from comes from
// there, and the way each is read below is held to the entry's, so that the bundle check,
// which reads the same entries, cannot tell another story.
namespace {
namespace reading {
using CfgVocabulary::Use;
constexpr const CfgVocabulary::Property& modulepath =
    CfgVocabulary::property(PropertyName::modulepath);
constexpr const CfgVocabulary::Property& classpath =
    CfgVocabulary::property(PropertyName::classpath);
constexpr const CfgVocabulary::Property& splash = CfgVocabulary::property(PropertyName::splash);
constexpr const CfgVocabulary::Property& mainmodule =
    CfgVocabulary::property(PropertyName::mainmodule);
constexpr const CfgVocabulary::Property& mainclass =
    CfgVocabulary::property(PropertyName::mainclass);
constexpr const CfgVocabulary::Property& mainkab = CfgVocabulary::property(PropertyName::mainkab);
constexpr const CfgVocabulary::Property& yeltOptions =
    CfgVocabulary::property(PropertyName::yeltOptions);
constexpr const CfgVocabulary::Property& arguments =
    CfgVocabulary::property(PropertyName::arguments);
static_assert(modulepath.use == Use::EachValue, "each app.modulepath value is read");
static_assert(classpath.use == Use::Joined, "app.classpath is read joined");
static_assert(splash.use == Use::LastValue && mainmodule.use == Use::LastValue &&
                  mainclass.use == Use::LastValue && mainkab.use == Use::LastValue,
              "the main entries and the splash screen are read as their last value");
static_assert(yeltOptions.use == Use::EachValue && arguments.use == Use::EachValue,
              "each option and each argument is read");
// They share one section's table below.
static_assert(modulepath.section == splash.section && classpath.section == splash.section &&
                  mainmodule.section == splash.section && mainclass.section == splash.section &&
                  mainkab.section == splash.section,
              "the paths and main entries are read from one section");
} // namespace reading
} // namespace

// `take` gives the values of a property that become one argument each: a reference to them
// in the configuration, or the values themselves, taken out of it. Everything else is read.
template <class Cfg, class Take>
Qorm& Qorm::appendConfigured(Cfg& cfgFile, const std::string& appPath, Take take) {
    const CfgFile::PropertyTable& appOptions = cfgFile.getProperties(*reading::splash.section);
    const CfgFile::PropertyTable& yeltOptions =
        cfgFile.getProperties(*reading::yeltOptions.section);
    const CfgFile::PropertyTable& argOptions = cfgFile.getProperties(*reading::arguments.section);
    const auto modulepath = appOptions.find(*reading::modulepath.id);
    const auto classpath = appOptions.find(*reading::classpath.id);
    const auto splash = appOptions.find(*reading::splash.id);
    const auto mainmodule = appOptions.find(*reading::mainmodule.id);
    const auto mainclass = appOptions.find(*reading::mainclass.id);
    const auto mainkab = appOptions.find(*reading::mainkab.id);
    const bool hasModulepath = modulepath != appOptions.end();
    const bool hasClasspath = classpath != appOptions.end();
    const bool hasSplash = splash != appOptions.end();
    const bool hasMainmodule = mainmodule != appOptions.end();
    const bool hasMainclass = mainclass != appOptions.end();
    const bool hasMainkab = mainkab != appOptions.end();

    // Room for every argument at once: the list holds no slack, and no string moves twice.
    std::vector<std::string>& args = writableFields().args;
    args.reserve(args.size() + (hasModulepath ? 2 * modulepath->second.size() : 0) +
                 (hasClasspath ? 2 : 0) + (hasSplash ? 1 : 0) +
                 valuesOf(yeltOptions, *reading::yeltOptions.id).size() + 1 +
                 (hasMainmodule ? 2 : 0) + (hasMainclass ? 1 : 0) + (hasMainkab ? 2 : 0) +
                 valuesOf(argOptions, *reading::arguments.id).size());

    // Taking a property's values out of the configuration leaves the other entries in place,
    // so the iterators above stay valid.
    if (hasModulepath) {
        auto&& paths = take(*reading::modulepath.section, *reading::modulepath.id);
        for (auto& path : paths) {
            args.push_back("--module-path");
            args.push_back(std::move(path));
        }
    }

    if (hasClasspath) {
        args.push_back("-classpath");
        args.push_back(CfgFile::asPathList(*classpath));
    }

    if (hasSplash) {
        std::string value = CfgFile::asString(*splash);
        if (FileUtils::isFileExists(value)) {
            args.push_back("-splash:" + value);
        } else {
            // Printed as initFromConfigFile's, the public step this reading belongs to: the
            // position is fixed by the output.
            LOG_WARNING(TVK_POS("initFromConfigFile", 89),
                        "Splash property ignored. File \"" << value << "\" not found");
        }
    }

    {
        auto&& options = take(*reading::yeltOptions.section, *reading::yeltOptions.id);
        for (auto& option : options) {
            args.push_back(std::move(option));
        }
    }

    args.push_back("-Dtavik.app-path=" + appPath);

    if (hasMainmodule) {
        args.push_back("-m");
        args.push_back(CfgFile::asString(*mainmodule));
    }

    if (hasMainclass) {
        args.push_back(CfgFile::asString(*mainclass));
    }

    if (hasMainkab) {
        args.push_back("-kab");
        args.push_back(CfgFile::asString(*mainkab));
    }

    {
        auto&& arguments = take(*reading::arguments.section, *reading::arguments.id);
        for (auto& arg : arguments) {
            args.push_back(std::move(arg));
        }
    }

    return *this;
}

bool Qorm::isWithSplash() const {
    for (const std::string& arg : fields->args) {
        if (tstrings::startsWith(arg, "-splash:", tstrings::MatchCase)) {
            return true;
        }
    }
    return false;
}

void Qorm::setEnvVariables() {
    for (std::size_t i = 0; i < fields->envVarNames.size(); ++i) {
        SysInfo::setEnvVariable(fields->envVarNames[i], fields->envVarValues[i]);
    }
}

void* Qorm::exportLauncher() const {
    // Ownership crosses the plain-function boundary; closeHandle deletes it. The fields are
    // shared, not copied (see QormFields).
    return new ZellLaunchData(fields);
}

void Qorm::launch() const {
    // Declared before the entry so that the library reference is closed first, then the block
    // freed, on every way out.
    const std::unique_ptr<QormlLauncherData, FreeDeleter> block = makeLaunchData(*this);

    LOG_TRACE(TVK_POS("launch", 207), "QORM library: \"" << fields->libraryPath << "\"");

    const DllFunction<void*> zellLaunch = openZellLaunch(fields->libraryPath);
    void* const entry = zellLaunch;

    if (qormLauncherStartQorm(block.get(), entry) != 0) {
        throw makeException("Failed to launch QORM", TVK_POS("launch", 214));
    }
}

void Qorm::checkLaunchData() const {
    makeLaunchData(*this);
}

void Qorm::resolveLaunchEntry() const {
    openZellLaunch(fields->libraryPath);
}
