#include "share/native/applauncher/CfgFile.h"

#include <cstdint>
#include <fstream>
#include <utility>

#include "share/native/common/ErrorHandling.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/tstrings.h"

namespace SectionName {
constexpr CfgFile::Id<CfgFile::SectionNameTag> Application("Application");
constexpr CfgFile::Id<CfgFile::SectionNameTag> YeltOptions("YeltOptions");
constexpr CfgFile::Id<CfgFile::SectionNameTag> AppCDSYeltOptions("AppCDSYeltOptions");
constexpr CfgFile::Id<CfgFile::SectionNameTag>
    AppCDSGenerateCacheYeltOptions("AppCDSGenerateCacheYeltOptions");
constexpr CfgFile::Id<CfgFile::SectionNameTag> ArgOptions("ArgOptions");
} // namespace SectionName

namespace PropertyName {
constexpr CfgFile::Id<CfgFile::PropertyNameTag> version("app.version");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> mainkab("app.mainkab");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> mainmodule("app.mainmodule");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> mainclass("app.mainclass");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> classpath("app.classpath");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> modulepath("app.modulepath");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> runtime("app.runtime");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> splash("app.splash");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> memory("app.memory");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> arguments("arguments");
constexpr CfgFile::Id<CfgFile::PropertyNameTag> yeltOptions("yelt-options");
} // namespace PropertyName

namespace {

const char thisSourceFile[] = "share/native/applauncher/CfgFile";

typedef CfgFile::Id<CfgFile::SectionNameTag> SectionId;
typedef CfgFile::Id<CfgFile::PropertyNameTag> PropertyId;

// Marks that no recognised section is open; never stored.
constexpr SectionId UnknownSection("");

const SectionId* const knownSections[] = {
    &SectionName::Application,       &SectionName::YeltOptions,
    &SectionName::AppCDSYeltOptions, &SectionName::AppCDSGenerateCacheYeltOptions,
    &SectionName::ArgOptions,
};

const PropertyId* const knownProperties[] = {
    &PropertyName::version,   &PropertyName::mainkab,     &PropertyName::mainmodule,
    &PropertyName::mainclass, &PropertyName::classpath,   &PropertyName::modulepath,
    &PropertyName::runtime,   &PropertyName::splash,      &PropertyName::memory,
    &PropertyName::arguments, &PropertyName::yeltOptions,
};

// The constant whose name equals `name` byte for byte (embedded NULs included), or null.
template <class IdT, std::size_t N>
const IdT* findKnown(const IdT* const (&known)[N], const std::string& name) {
    for (const IdT* id : known) {
        if (name == id->name()) {
            return id;
        }
    }
    return nullptr;
}

struct ParseState {
    ParseState(CfgFile::SectionTable& target, CfgFile::LoadListener* loadListener)
        : sections(target), listener(loadListener) {}

    CfgFile::SectionTable& sections;
    CfgFile::LoadListener* const listener;
    SectionId currentSection = UnknownSection;
    CfgFile::PropertyTable block;
    // 64 bits: a file of more than 2^31 lines must not overflow the count.
    std::int64_t lineNumber = 0;
    // Kept only for the listener: the line of the open block's header.
    std::int64_t headerLine = 0;
};

// Records one property line of the open block; lines outside a recognised section and
// unknown names are dropped. Returns the property stored, or null.
class AddProperty {
public:
    explicit AddProperty(ParseState& parseState) : state(parseState) {}

    const PropertyId* operator()(const std::string& name, const std::string& value) const {
        if (state.currentSection == UnknownSection) {
            return nullptr;
        }
        const PropertyId* const id = findKnown(knownProperties, name);
        if (!id) {
            return nullptr;
        }
        state.block[*id].push_back(value);
        return id;
    }

private:
    ParseState& state;
};

// Moves a finished block into the result. A block with at least one recognised property
// replaces whatever earlier blocks stored for its section; an empty one changes nothing.
class PurgeSection {
public:
    explicit PurgeSection(ParseState& parseState) : state(parseState) {}

    void operator()() const {
        if (state.listener && !(state.currentSection == UnknownSection)) {
            tell();
        }
        if (!(state.currentSection == UnknownSection) && !state.block.empty()) {
            state.sections[state.currentSection].swap(state.block);
        }
        state.currentSection = UnknownSection;
        state.block.clear();
    }

private:
    void tell() const {
        CfgFile::BlockOutcome outcome = CfgFile::BlockOutcome::Ignored;
        if (!state.block.empty()) {
            outcome = state.sections.count(state.currentSection) ? CfgFile::BlockOutcome::Replaced
                                                                 : CfgFile::BlockOutcome::Stored;
        }
        state.listener->blockEnd(state.currentSection, state.headerLine, outcome);
    }

    ParseState& state;
};

// The section open after a line, for the listener.
const SectionId* openSection(const ParseState& state) {
    return state.currentSection == UnknownSection ? nullptr : &state.currentSection;
}

const std::string noText;

// Position of the first "=" not preceded by a backslash; one in the first position counts.
std::string::size_type findPropertySplit(const std::string& line) {
    std::string::size_type pos = line.find('=');
    while (pos != std::string::npos && pos > 0 && line[pos - 1] == '\\') {
        pos = line.find('=', pos + 1);
    }
    return pos;
}

// Size of tstrings::replace(value, name, replacement) without building it.
std::size_t replacedSize(const std::string& value, const std::string& name,
                         const std::string& replacement) {
    if (name.empty()) {
        return value.size();
    }
    std::size_t count = 0;
    for (std::string::size_type pos = value.find(name); pos != std::string::npos;
         pos = value.find(name, pos + name.size())) {
        ++count;
    }
    return value.size() - count * name.size() + count * replacement.size();
}

// Expands one value by repeated passes over the macro table until a pass changes nothing.
//
// Passes that never settle (a replacement text holding its own name, or names of macros
// holding each other's) are cut off, and the value reached is kept:
// - after macros.size() + 1 passes: a chain of distinct macros, each naming the next, is
//   fully expanded within one pass per macro, and the pass after that confirms it;
// - when a pass would make the value grow by more than what is left of `budget`, the
//   growth allowance of the whole configuration; that pass is not applied. Every pass that
//   is applied takes its growth from the budget.
//
// `settled` tells whether a pass confirmed the value.
std::string expandValue(const std::string& original, const CfgFile::Macros& macros,
                        std::size_t maxPasses, std::size_t& budget, bool& settled) {
    std::string value = original;
    settled = false;
    for (std::size_t pass = 0; pass < maxPasses; ++pass) {
        const std::size_t limit = value.size() + budget;
        std::string next = value;
        for (const auto& macro : macros) {
            if (replacedSize(next, macro.first, macro.second) > limit) {
                return value;
            }
            next = tstrings::replace(next, macro.first, macro.second);
        }
        if (next == value) {
            settled = true;
            break;
        }
        if (next.size() > value.size()) {
            budget -= next.size() - value.size();
        }
        value.swap(next);
    }
    return value;
}

} // namespace

CfgFile CfgFile::load(const std::string& path, LoadListener* listener) {
    // A named pipe would block the open, a device would never end.
    FileUtils::checkNotSpecialFile(path, TVK_POS("load", 155));
    std::ifstream input(path.c_str(), std::ios::in | std::ios::binary);
    if (!input.good()) {
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "Error opening \"" << path << "\" file: " << error,
                            TVK_POS("load", 157));
    }

    CfgFile result;
    ParseState state(result.sections, listener);
    const AddProperty addProperty(state);
    const PurgeSection purgeSection(state);

    std::string line;
    while (std::getline(input, line)) {
        ++state.lineNumber;
        if (line.empty() || line[0] == ';') {
            if (listener) {
                listener->line(Line{state.lineNumber, line,
                                    line.empty() ? LineKind::Empty : LineKind::Comment, noText,
                                    noText, std::string::npos, openSection(state), nullptr});
            }
            continue;
        }
        if (line[0] == '[') {
            const std::string::size_type end = line.rfind(']');
            if (end == std::string::npos) {
                throw makeException(tstrings::any()
                                        << "Error parsing [" << path << "] file at "
                                        << state.lineNumber << ": Missing ']' character",
                                    TVK_POS("load", 184));
            }
            purgeSection();
            const std::string name = line.substr(1, end - 1);
            const SectionId* const id = findKnown(knownSections, name);
            state.currentSection = id ? *id : UnknownSection;
            if (listener) {
                state.headerLine = state.lineNumber;
                listener->line(Line{state.lineNumber, line,
                                    id ? LineKind::Header : LineKind::UnknownHeader, name, noText,
                                    end, openSection(state), nullptr});
            }
            continue;
        }
        const std::string::size_type split = findPropertySplit(line);
        std::string splitName;
        std::string value;
        if (split != std::string::npos) {
            splitName = line.substr(0, split);
            value = line.substr(split + 1);
        }
        const std::string& name = split == std::string::npos ? line : splitName;
        const PropertyId* const stored = addProperty(name, value);
        if (listener) {
            const LineKind kind = stored ? LineKind::Property
                                  : state.currentSection == UnknownSection
                                      ? LineKind::OutsideSection
                                      : LineKind::UnknownName;
            listener->line(
                Line{state.lineNumber, line, kind, name, value, split, openSection(state), stored});
        }
    }

    // A read error sets badbit (the file buffer reports it by an exception that the
    // stream turns into badbit); only a clean end of file completes the configuration.
    if (!input.eof() || input.bad()) {
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "Failed to read \"" << path
                                            << "\" file up to the end: " << error,
                            TVK_POS("load", 220));
    }
    purgeSection();
    return result;
}

CfgFile::Names<CfgFile::Id<CfgFile::SectionNameTag>> CfgFile::knownSectionNames() {
    return Names<SectionId>(knownSections, sizeof knownSections / sizeof knownSections[0]);
}

CfgFile::Names<CfgFile::Id<CfgFile::PropertyNameTag>> CfgFile::knownPropertyNames() {
    return Names<PropertyId>(knownProperties, sizeof knownProperties / sizeof knownProperties[0]);
}

const CfgFile::PropertyTable& CfgFile::getProperties(const Id<SectionNameTag>& sectionName) const {
    const SectionTable::const_iterator it = sections.find(sectionName);
    return it == sections.end() ? emptyProperties : it->second;
}

CfgFile& CfgFile::setPropertyValue(const Id<SectionNameTag>& sectionName,
                                   const Id<PropertyNameTag>& name, const Values& value) {
    sections[sectionName][name] = value;
    return *this;
}

CfgFile& CfgFile::setPropertyValue(const Id<SectionNameTag>& sectionName,
                                   const Id<PropertyNameTag>& name, Values&& value) {
    sections[sectionName][name] = std::move(value);
    return *this;
}

CfgFile::Values CfgFile::takeValues(const Id<SectionNameTag>& sectionName,
                                    const Id<PropertyNameTag>& name) {
    Values values;
    const SectionTable::iterator section = sections.find(sectionName);
    if (section != sections.end()) {
        const PropertyTable::iterator property = section->second.find(name);
        if (property != section->second.end()) {
            values.swap(property->second);
            section->second.erase(property);
        }
    }
    return values;
}

CfgFile CfgFile::expandMacros(const Macros& macros, ExpansionReport* report) const {
    CfgFile copy(*this);
    const std::size_t maxPasses = macros.size() + 1;
    std::size_t budget = maxExpansionGrowth;
    for (auto& section : copy.sections) {
        for (auto& property : section.second) {
            for (std::size_t i = 0; i < property.second.size(); ++i) {
                bool settled = false;
                property.second[i] =
                    expandValue(property.second[i], macros, maxPasses, budget, settled);
                if (report && !settled) {
                    report->push_back(UnsettledValue{section.first, property.first, i});
                }
            }
        }
    }
    return copy;
}

std::string CfgFile::asString(const PropertyTable::value_type& property) {
    return property.second.empty() ? std::string() : property.second.back();
}

std::string CfgFile::asPathList(const PropertyTable::value_type& property) {
    return join(property.second, FileUtils::pathSeparator);
}
