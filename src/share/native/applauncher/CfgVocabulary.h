// The configuration's vocabulary, in one place: every section and property the launcher
// recognises, the section that reads each property and how it reads it, which values are
// paths, and the macros with their expansion order. The parser (CfgFile), the launcher's
// reading of the configuration (Qorm::appendConfigured, findQormLib, createQormLauncher) and
// the bundle check (check::CfgFindings) all read it here. The CMake function's macro
// expression, the fuzzer's dictionary and the packagers' reference (sections 3, 4 and 12)
// spell parts of it again; test/unit/CfgVocabulary_test.cpp holds them to it.
//
// A new property is one constant in PropertyName and one entry in `properties`; a new
// section one constant in SectionName and one entry in `sections`; a new macro one entry in
// `macros` and its value in AppLauncher::macroValue.
#pragma once

#include <cstddef>
#include <cstring>

// Identifier over a name with static lifetime; compared by the name, never the pointer.
template <class Tag> class CfgId {
public:
    explicit constexpr CfgId(const char* name) : str(name) {}

    bool operator<(const CfgId& other) const { return std::strcmp(str, other.str) < 0; }
    bool operator==(const CfgId& other) const { return std::strcmp(str, other.str) == 0; }
    bool operator!=(const CfgId& other) const { return !(*this == other); }

    constexpr const char* name() const { return str; }

private:
    const char* str;
};

namespace CfgVocabulary {

struct SectionTag {};
struct PropertyTag {};
typedef CfgId<SectionTag> SectionId;
typedef CfgId<PropertyTag> PropertyId;

// Byte-wise comparison of two NUL-terminated names at compile time (std::strcmp is not
// constexpr): negative, zero or positive as the first sorts before, with or after the second.
constexpr int compareNames(const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

} // namespace CfgVocabulary

namespace SectionName {
inline constexpr CfgVocabulary::SectionId Application("Application");
inline constexpr CfgVocabulary::SectionId YeltOptions("YeltOptions");
inline constexpr CfgVocabulary::SectionId AppCDSYeltOptions("AppCDSYeltOptions");
inline constexpr CfgVocabulary::SectionId
    AppCDSGenerateCacheYeltOptions("AppCDSGenerateCacheYeltOptions");
inline constexpr CfgVocabulary::SectionId ArgOptions("ArgOptions");
} // namespace SectionName

namespace PropertyName {
inline constexpr CfgVocabulary::PropertyId version("app.version");
inline constexpr CfgVocabulary::PropertyId mainkab("app.mainkab");
inline constexpr CfgVocabulary::PropertyId mainmodule("app.mainmodule");
inline constexpr CfgVocabulary::PropertyId mainclass("app.mainclass");
inline constexpr CfgVocabulary::PropertyId classpath("app.classpath");
inline constexpr CfgVocabulary::PropertyId modulepath("app.modulepath");
inline constexpr CfgVocabulary::PropertyId runtime("app.runtime");
inline constexpr CfgVocabulary::PropertyId splash("app.splash");
inline constexpr CfgVocabulary::PropertyId memory("app.memory");
inline constexpr CfgVocabulary::PropertyId arguments("arguments");
inline constexpr CfgVocabulary::PropertyId yeltOptions("yelt-options");
} // namespace PropertyName

namespace CfgVocabulary {

// A section the parser recognises. Every known section's blocks are parsed and stored; only
// some are read.
struct Section {
    const SectionId* id;
    bool isRead; // false: recognised and stored, never read by the launcher
};

// In the parser's order, which is the order of its lookup.
inline constexpr Section sections[] = {
    {&SectionName::Application, true},        {&SectionName::YeltOptions, true},
    {&SectionName::AppCDSYeltOptions, false}, {&SectionName::AppCDSGenerateCacheYeltOptions, false},
    {&SectionName::ArgOptions, true},
};
inline constexpr std::size_t sectionCount = sizeof sections / sizeof sections[0];

// How the launcher reads a property's values in its section.
enum class Use {
    LastValue, // only the last value of the block counts; earlier ones are lost
    EachValue, // every value, in file order, each on its own
    Joined,    // every value, in file order, joined with ':' into one
    NotRead,   // stored, never read
};

// What a property's value names.
enum class Path {
    None,      // no path
    File,      // a file or directory the runtime is given, which must exist
    Directory, // the runtime directory, in which the library candidates are looked for
};

// A property the parser recognises. The parser accepts every known property in every known
// section; the launcher reads it only in `section`.
struct Property {
    const PropertyId* id;
    const SectionId* section;
    Use use;
    Path path;
};

// In the parser's order, which is the order of its lookup.
inline constexpr Property properties[] = {
    {&PropertyName::version, &SectionName::Application, Use::NotRead, Path::None},
    {&PropertyName::mainkab, &SectionName::Application, Use::LastValue, Path::File},
    {&PropertyName::mainmodule, &SectionName::Application, Use::LastValue, Path::None},
    {&PropertyName::mainclass, &SectionName::Application, Use::LastValue, Path::None},
    {&PropertyName::classpath, &SectionName::Application, Use::Joined, Path::File},
    {&PropertyName::modulepath, &SectionName::Application, Use::EachValue, Path::File},
    {&PropertyName::runtime, &SectionName::Application, Use::LastValue, Path::Directory},
    {&PropertyName::splash, &SectionName::Application, Use::LastValue, Path::File},
    {&PropertyName::memory, &SectionName::Application, Use::NotRead, Path::None},
    {&PropertyName::arguments, &SectionName::ArgOptions, Use::EachValue, Path::None},
    {&PropertyName::yeltOptions, &SectionName::YeltOptions, Use::EachValue, Path::None},
};
inline constexpr std::size_t propertyCount = sizeof properties / sizeof properties[0];

// The entry of `id`; naming a property that is not in the table fails the compile when
// evaluated at compile time.
constexpr const Property& property(const PropertyId& id) {
    for (const Property& p : properties) {
        if (compareNames(p.id->name(), id.name()) == 0) {
            return p;
        }
    }
    throw "no such property in CfgVocabulary::properties";
}

// The value a macro stands for, computed by AppLauncher::macroValue.
enum class MacroValue {
    AppDir,  // the application directory, <root>/Contents/app
    BinDir,  // the directory of the launcher executable
    RootDir, // the bundle root
};

struct Macro {
    const char* name; // with its '$'
    MacroValue value;
};

// In ascending byte order of the names. The expansion applies the macros in the order of
// CfgFile::Macros, a map and so ascending: this table states that order, which packagers are
// told (a replacement text holding a later macro's name is expanded in the same pass), and the
// assertion below keeps the table in it.
inline constexpr Macro macros[] = {
    {"$APPDIR", MacroValue::AppDir},
    {"$BINDIR", MacroValue::BinDir},
    {"$ROOTDIR", MacroValue::RootDir},
};
inline constexpr std::size_t macroCount = sizeof macros / sizeof macros[0];

constexpr bool macrosAscending() {
    for (std::size_t i = 1; i < macroCount; ++i) {
        if (compareNames(macros[i - 1].name, macros[i].name) >= 0) {
            return false;
        }
    }
    return true;
}
static_assert(macrosAscending(), "CfgVocabulary::macros must be in ascending order of name");

} // namespace CfgVocabulary
