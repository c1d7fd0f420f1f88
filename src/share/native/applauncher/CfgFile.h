#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

class CfgFile {
public:
    // Identifier over a name with static lifetime; compared by the name, never the pointer.
    template <class Tag> class Id {
    public:
        explicit constexpr Id(const char* name) : str(name) {}

        bool operator<(const Id& other) const { return std::strcmp(str, other.str) < 0; }
        bool operator==(const Id& other) const { return std::strcmp(str, other.str) == 0; }
        bool operator!=(const Id& other) const { return !(*this == other); }

        const char* name() const { return str; }

    private:
        const char* str;
    };

    struct SectionNameTag {};
    struct PropertyNameTag {};

    typedef std::vector<std::string> Values;
    typedef std::map<Id<PropertyNameTag>, Values> PropertyTable;
    typedef std::map<Id<SectionNameTag>, PropertyTable> SectionTable;
    typedef std::map<std::string, std::string> Macros;

    CfgFile() {}

    // Throws TvkError when the file cannot be opened, has a header without "]", or cannot
    // be read to its end.
    static CfgFile load(const std::string& path);

    // The section's table, or an empty one when the file did not hold the section.
    const PropertyTable& getProperties(const Id<SectionNameTag>& sectionName) const;

    CfgFile& setPropertyValue(const Id<SectionNameTag>& sectionName,
                              const Id<PropertyNameTag>& name, const Values& value);

    // A copy with every macro name in every value replaced, repeatedly, until it settles.
    // Passes that never settle stop after macros.size() + 1 passes, or when the values as
    // a whole would grow by more than maxExpansionGrowth bytes; the values reached are kept.
    CfgFile expandMacros(const Macros& macros) const;
    static const std::size_t maxExpansionGrowth = std::size_t(64) << 20;

    // The last value of the entry ("" for an empty list).
    static std::string asString(const PropertyTable::value_type& property);
    // All values joined with FileUtils::pathSeparator.
    static std::string asPathList(const PropertyTable::value_type& property);

    const SectionTable& getSections() const { return sections; }

private:
    SectionTable sections;
    PropertyTable emptyProperties;
};

namespace SectionName {
extern const CfgFile::Id<CfgFile::SectionNameTag> Application;
extern const CfgFile::Id<CfgFile::SectionNameTag> YeltOptions;
extern const CfgFile::Id<CfgFile::SectionNameTag> AppCDSYeltOptions;
extern const CfgFile::Id<CfgFile::SectionNameTag> AppCDSGenerateCacheYeltOptions;
extern const CfgFile::Id<CfgFile::SectionNameTag> ArgOptions;
} // namespace SectionName

namespace PropertyName {
extern const CfgFile::Id<CfgFile::PropertyNameTag> version;
extern const CfgFile::Id<CfgFile::PropertyNameTag> mainkab;
extern const CfgFile::Id<CfgFile::PropertyNameTag> mainmodule;
extern const CfgFile::Id<CfgFile::PropertyNameTag> mainclass;
extern const CfgFile::Id<CfgFile::PropertyNameTag> classpath;
extern const CfgFile::Id<CfgFile::PropertyNameTag> modulepath;
extern const CfgFile::Id<CfgFile::PropertyNameTag> runtime;
extern const CfgFile::Id<CfgFile::PropertyNameTag> splash;
extern const CfgFile::Id<CfgFile::PropertyNameTag> memory;
extern const CfgFile::Id<CfgFile::PropertyNameTag> arguments;
extern const CfgFile::Id<CfgFile::PropertyNameTag> yeltOptions;
} // namespace PropertyName
