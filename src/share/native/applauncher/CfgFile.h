// The launcher's configuration file: its parse into sections and properties, told line by line
// to a listener, and the expansion of macros in its values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "share/native/applauncher/CfgVocabulary.h"

class CfgFile {
public:
    // Identifiers of the vocabulary's sections and properties (CfgVocabulary.h), where the
    // constants SectionName::* and PropertyName::* are defined.
    template <class Tag> using Id = CfgId<Tag>;
    typedef CfgVocabulary::SectionTag SectionNameTag;
    typedef CfgVocabulary::PropertyTag PropertyNameTag;

    typedef std::vector<std::string> Values;
    typedef std::map<Id<PropertyNameTag>, Values> PropertyTable;
    typedef std::map<Id<SectionNameTag>, PropertyTable> SectionTable;
    typedef std::map<std::string, std::string> Macros;

    // A read-only view of one of the parser's tables of known names.
    template <class IdT> class Names {
    public:
        Names(const IdT* const* first, std::size_t count) : b(first), e(first + count) {}
        const IdT* const* begin() const { return b; }
        const IdT* const* end() const { return e; }
        std::size_t size() const { return static_cast<std::size_t>(e - b); }

    private:
        const IdT* const* b;
        const IdT* const* e;
    };

    // The section and property names that load() recognises, in its own order.
    static Names<Id<SectionNameTag>> knownSectionNames();
    static Names<Id<PropertyNameTag>> knownPropertyNames();

    // How load() took one line of the file.
    enum class LineKind {
        Empty,          // ignored
        Comment,        // first byte ';', ignored
        Header,         // header of a known section
        UnknownHeader,  // header of no known section: its property lines are dropped
        Property,       // property line stored in the open block
        OutsideSection, // property line dropped: no known section is open
        UnknownName,    // property line dropped: its name is no known property
    };

    // One line as load() classified it. The references live for the call only.
    struct Line {
        std::int64_t number;     // 1 for the first line
        const std::string& text; // the bytes of the line, without its line feed
        LineKind kind;
        // Header: the bytes between "[" and the last "]". Property lines: the bytes before the
        // split point, or the whole line when there is none.
        const std::string& name;
        // Property lines: the bytes after the split point; empty otherwise.
        const std::string& value;
        // Header: position of the last "]"; property lines: of the split "=", or npos.
        std::string::size_type split;
        // The known section open after the line (null when none), and the stored property.
        const Id<SectionNameTag>* section;
        const Id<PropertyNameTag>* property;
    };

    // What became of a finished block of a known section.
    enum class BlockOutcome {
        Stored,   // the first block of its section that holds a recognised property
        Replaced, // it replaces everything an earlier block stored for the section
        Ignored,  // no recognised property: earlier blocks keep their values
    };

    // Told by load() about every line and every finished block of a known section, in file
    // order. Not told about a failing line: load() throws as it would without a listener.
    class LoadListener {
    public:
        virtual ~LoadListener() = default;
        virtual void line(const Line& line) = 0;
        // `headerLine` is the number of the block's header line.
        virtual void blockEnd(const Id<SectionNameTag>& section, std::int64_t headerLine,
                              BlockOutcome outcome) = 0;
    };

    CfgFile() {}

    // Throws TvkError when the file cannot be opened, has a header without "]", or cannot
    // be read to its end. A listener, when given, changes nothing in the result.
    static CfgFile load(const std::string& path, LoadListener* listener = nullptr);

    // The section's table, or an empty one when the file did not hold the section.
    const PropertyTable& getProperties(const Id<SectionNameTag>& sectionName) const;

    CfgFile& setPropertyValue(const Id<SectionNameTag>& sectionName,
                              const Id<PropertyNameTag>& name, const Values& value);
    CfgFile& setPropertyValue(const Id<SectionNameTag>& sectionName,
                              const Id<PropertyNameTag>& name, Values&& value);

    // Moves the property's values out of the section and removes the property; an empty list
    // when the section or the property is missing.
    Values takeValues(const Id<SectionNameTag>& sectionName, const Id<PropertyNameTag>& name);

    // A copy with every macro name in every value replaced, repeatedly, until it settles.
    // Passes that never settle stop after macros.size() + 1 passes, or when the values as
    // a whole would grow by more than maxExpansionGrowth bytes; the values reached are kept.
    //
    // A report, when given, receives every value whose expansion was cut off.
    struct UnsettledValue {
        Id<SectionNameTag> section;
        Id<PropertyNameTag> property;
        std::size_t index; // position of the value in the property's list
    };
    typedef std::vector<UnsettledValue> ExpansionReport;
    CfgFile expandMacros(const Macros& macros, ExpansionReport* report = nullptr) const&;
    // The same on a configuration that is not needed afterwards: its values are expanded where
    // they are, and a value that names no macro is neither copied nor rebuilt.
    CfgFile expandMacros(const Macros& macros, ExpansionReport* report = nullptr) &&;
    static const std::size_t maxExpansionGrowth = std::size_t(64) << 20;

    // The last value of the entry ("" for an empty list).
    static std::string asString(const PropertyTable::value_type& property);
    // All values joined with FileUtils::pathSeparator.
    static std::string asPathList(const PropertyTable::value_type& property);

    const SectionTable& getSections() const { return sections; }

private:
    void expandValues(const Macros& macros, ExpansionReport* report);

    SectionTable sections;
    PropertyTable emptyProperties;
};
