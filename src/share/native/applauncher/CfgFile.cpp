// The configuration file's parser, which tells its listener every line and block, and the
// bounded expansion of macros in the values.
#include "share/native/applauncher/CfgFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "share/native/common/ErrorHandling.h"
#include "share/native/common/FileUtils.h"
#include "share/native/common/tstrings.h"

namespace {

const char thisSourceFile[] = "share/native/applauncher/CfgFile";

typedef CfgFile::Id<CfgFile::SectionNameTag> SectionId;
typedef CfgFile::Id<CfgFile::PropertyNameTag> PropertyId;

// Marks that no recognised section is open; never stored.
constexpr SectionId UnknownSection("");

// The vocabulary's names as the parser looks them up, in the vocabulary's order.
template <class IdT, class Entry, std::size_t N>
constexpr std::array<const IdT*, N> idsOf(const Entry (&entries)[N]) {
    std::array<const IdT*, N> ids{};
    for (std::size_t i = 0; i < N; ++i) {
        ids[i] = entries[i].id;
    }
    return ids;
}

constexpr auto knownSections = idsOf<SectionId>(CfgVocabulary::sections);
constexpr auto knownProperties = idsOf<PropertyId>(CfgVocabulary::properties);

// The length of each known name, so that a name is looked up by length and bytes.
template <class IdT, std::size_t N>
constexpr std::array<std::size_t, N> lengthsOf(const std::array<const IdT*, N>& known) {
    std::array<std::size_t, N> lengths{};
    for (std::size_t i = 0; i < N; ++i) {
        lengths[i] = std::char_traits<char>::length(known[i]->name());
    }
    return lengths;
}

constexpr auto knownSectionLengths = lengthsOf(knownSections);
constexpr auto knownPropertyLengths = lengthsOf(knownProperties);
constexpr std::size_t knownPropertyCount = knownPropertyLengths.size();

// Index of the constant whose name equals the `length` bytes at `name` byte for byte
// (embedded NULs included), or N. Nothing is allocated.
template <class IdT, std::size_t N>
std::size_t findKnown(const std::array<const IdT*, N>& known,
                      const std::array<std::size_t, N>& lengths, const char* name,
                      std::size_t length) {
    for (std::size_t i = 0; i < N; ++i) {
        if (lengths[i] == length && std::memcmp(known[i]->name(), name, length) == 0) {
            return i;
        }
    }
    return N;
}

struct ParseState {
    ParseState(CfgFile::SectionTable& target, CfgFile::LoadListener* loadListener)
        : sections(target), listener(loadListener) {}

    CfgFile::SectionTable& sections;
    CfgFile::LoadListener* const listener;
    SectionId currentSection = UnknownSection;
    CfgFile::PropertyTable block;
    // The open block's list of each known property once it has one (indexed as
    // knownProperties), so that a line finds its list without a lookup in the table.
    CfgFile::Values* lists[knownPropertyCount] = {};
    // 64 bits: a file of more than 2^31 lines must not overflow the count.
    std::int64_t lineNumber = 0;
    // Kept only for the listener: the line of the open block's header.
    std::int64_t headerLine = 0;
};

// Records one property line of the open block; lines outside a recognised section and
// unknown names are dropped. The name is the `nameLength` bytes the line starts with, the
// value the bytes from `valueStart` on (none when valueStart is npos); the value is built
// once, in its place in the list. Returns the property stored, or null.
class AddProperty {
public:
    explicit AddProperty(ParseState& parseState) : state(parseState) {}

    const PropertyId* operator()(const std::string& line, std::size_t nameLength,
                                 std::string::size_type valueStart) const {
        if (state.currentSection == UnknownSection) {
            return nullptr;
        }
        const std::size_t index =
            findKnown(knownProperties, knownPropertyLengths, line.data(), nameLength);
        if (index == knownPropertyCount) {
            return nullptr;
        }
        const PropertyId* const id = knownProperties[index];
        CfgFile::Values*& list = state.lists[index];
        if (!list) {
            list = &state.block[*id];
        }
        if (valueStart == std::string::npos) {
            list->emplace_back();
        } else {
            list->emplace_back(line, valueStart);
        }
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
        std::fill(std::begin(state.lists), std::end(state.lists), nullptr);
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

// Tells the listener about a property line. Only here are the name and, for a dropped line,
// the value made as strings of their own: without a listener nothing is built for them.
void tellProperty(CfgFile::LoadListener& listener, const ParseState& state, const std::string& line,
                  std::string::size_type split, const PropertyId* stored) {
    const CfgFile::LineKind kind = stored ? CfgFile::LineKind::Property
                                   : state.currentSection == UnknownSection
                                       ? CfgFile::LineKind::OutsideSection
                                       : CfgFile::LineKind::UnknownName;
    const std::string name = split == std::string::npos ? line : line.substr(0, split);
    std::string dropped;
    if (!stored && split != std::string::npos) {
        dropped.assign(line, split + 1, std::string::npos);
    }
    // A stored value is the last of its property's list in the open block.
    const std::string& value = stored ? state.block.at(*stored).back() : dropped;
    listener.line(CfgFile::Line{state.lineNumber, line, kind, name, value, split,
                                openSection(state), stored});
}

// Position of the first "=" not preceded by a backslash; one in the first position counts.
std::string::size_type findPropertySplit(const std::string& line) {
    std::string::size_type pos = line.find('=');
    while (pos != std::string::npos && pos > 0 && line[pos - 1] == '\\') {
        pos = line.find('=', pos + 1);
    }
    return pos;
}

// The macro table as expandValue walks it, made once per expansion: the entries in table
// order, and the distinct first bytes of their names. A text that holds none of those bytes
// holds no macro name, so one search of it stands for one per macro.
struct MacroList {
    explicit MacroList(const CfgFile::Macros& macros) {
        entries.reserve(macros.size());
        for (const auto& macro : macros) {
            if (macro.first.empty()) {
                continue; // an empty name occurs nowhere
            }
            entries.push_back(Entry{&macro.first, &macro.second});
            if (firstBytes.find(macro.first[0]) == std::string::npos) {
                firstBytes += macro.first[0];
            }
        }
    }

    // Whether some macro name may start in `text`.
    bool mayOccurIn(const std::string& text) const {
        for (const char c : firstBytes) {
            if (std::memchr(text.data(), c, text.size())) {
                return true;
            }
        }
        return false;
    }

    struct Entry {
        const std::string* name;
        const std::string* replacement;
    };
    std::vector<Entry> entries;
    std::string firstBytes;
};

// Expands one value in place by repeated passes over the macro table until a pass changes
// nothing; returns true when a pass confirmed the value, false when the expansion was cut off.
//
// A pass applies the macros one after the other, in the order of the table: each replaces
// every occurrence of its name, found left to right without overlap in the text that the
// earlier macros of the pass left, and its own inserted text is not searched again. A macro
// whose name does not occur costs at most one search and copies nothing; a pass that finds
// no name leaves the value as it is.
//
// Passes that never settle (a replacement text holding its own name, or names of macros
// holding each other's) are cut off, and the value reached is kept:
// - after maxPasses passes (macros.size() + 1): a chain of distinct macros, each naming the
//   next, is fully expanded within one pass per macro, and the pass after that confirms it;
// - when a macro would make the value grow by more than what is left of `budget`, the
//   growth allowance of the whole configuration, measured from the start of its pass; that
//   pass is not applied. Every pass that is applied takes its growth from the budget.
bool expandValue(std::string& value, const MacroList& macros, std::size_t maxPasses,
                 std::size_t& budget) {
    // The positions of the first occurrences of a name, kept from counting them for
    // building the result; later ones are searched again.
    constexpr std::size_t keptPositions = 8;
    std::string::size_type positions[keptPositions];

    for (std::size_t pass = 0; pass < maxPasses; ++pass) {
        if (!macros.mayOccurIn(value)) {
            return true;
        }
        const std::size_t limit = value.size() + budget;
        bool replaced = false;
        std::string result; // the text of the pass so far, once a macro has replaced a name
        for (const MacroList::Entry& macro : macros.entries) {
            const std::string& name = *macro.name;
            const std::string& replacement = *macro.replacement;
            const std::string& text = replaced ? result : value;
            std::string::size_type pos = text.find(name);
            if (pos == std::string::npos) {
                continue;
            }
            std::size_t count = 0;
            for (; pos != std::string::npos; pos = text.find(name, pos + name.size())) {
                if (count < keptPositions) {
                    positions[count] = pos;
                }
                ++count;
            }
            const std::size_t size = text.size() - count * name.size() + count * replacement.size();
            if (size > limit) {
                return false;
            }
            // Sized once, then filled piece by piece.
            std::string built(size, '\0');
            char* out = &built[0];
            std::string::size_type start = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const std::string::size_type at =
                    i < keptPositions ? positions[i] : text.find(name, start);
                out = std::copy(text.data() + start, text.data() + at, out);
                out = std::copy(replacement.data(), replacement.data() + replacement.size(), out);
                start = at + name.size();
            }
            std::copy(text.data() + start, text.data() + text.size(), out);
            result = std::move(built);
            replaced = true;
            if (!macros.mayOccurIn(result)) {
                break; // no later macro of the pass can find its name
            }
        }
        if (!replaced || result == value) {
            return true;
        }
        if (result.size() > value.size()) {
            budget -= result.size() - value.size();
        }
        value = std::move(result);
    }
    return false;
}

} // namespace

CfgFile CfgFile::load(const std::string& path, LoadListener* listener) {
    // A named pipe would block the open, a device would never end.
    FileUtils::checkNotSpecialFile(path, TVK_POS("load", 155));
    std::ifstream input(path.c_str(), std::ios::in | std::ios::binary);
    if (!input.good()) {
        const int code = errno;
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "Error opening \"" << path << "\" file: " << error,
                            TVK_POS("load", 157), fileFailure(path, code, error));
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
                                    TVK_POS("load", 184),
                                    FailureCause{FailureKind::Installation, path, std::string()});
            }
            purgeSection();
            const std::size_t index =
                findKnown(knownSections, knownSectionLengths, line.data() + 1, end - 1);
            const SectionId* const id =
                index == knownSectionLengths.size() ? nullptr : knownSections[index];
            state.currentSection = id ? *id : UnknownSection;
            if (listener) {
                state.headerLine = state.lineNumber;
                listener->line(
                    Line{state.lineNumber, line, id ? LineKind::Header : LineKind::UnknownHeader,
                         line.substr(1, end - 1), noText, end, openSection(state), nullptr});
            }
            continue;
        }
        const std::string::size_type split = findPropertySplit(line);
        const std::size_t nameLength = split == std::string::npos ? line.size() : split;
        const std::string::size_type valueStart =
            split == std::string::npos ? std::string::npos : split + 1;
        const PropertyId* const stored = addProperty(line, nameLength, valueStart);
        if (listener) {
            tellProperty(*listener, state, line, split, stored);
        }
    }

    // A read error sets badbit (the file buffer reports it by an exception that the
    // stream turns into badbit); only a clean end of file completes the configuration.
    if (!input.eof() || input.bad()) {
        const int code = errno;
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "Failed to read \"" << path
                                            << "\" file up to the end: " << error,
                            TVK_POS("load", 220), fileFailure(path, code, error));
    }
    purgeSection();
    return result;
}

CfgFile::Names<CfgFile::Id<CfgFile::SectionNameTag>> CfgFile::knownSectionNames() {
    return Names<SectionId>(knownSections.data(), knownSections.size());
}

CfgFile::Names<CfgFile::Id<CfgFile::PropertyNameTag>> CfgFile::knownPropertyNames() {
    return Names<PropertyId>(knownProperties.data(), knownProperties.size());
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

CfgFile CfgFile::expandMacros(const Macros& macros, ExpansionReport* report) const& {
    CfgFile copy(*this);
    copy.expandValues(macros, report);
    return copy;
}

CfgFile CfgFile::expandMacros(const Macros& macros, ExpansionReport* report) && {
    expandValues(macros, report);
    return std::move(*this);
}

void CfgFile::expandValues(const Macros& macros, ExpansionReport* report) {
    const std::size_t maxPasses = macros.size() + 1;
    const MacroList list(macros);
    std::size_t budget = maxExpansionGrowth;
    for (auto& section : sections) {
        for (auto& property : section.second) {
            for (std::size_t i = 0; i < property.second.size(); ++i) {
                const bool settled = expandValue(property.second[i], list, maxPasses, budget);
                if (report && !settled) {
                    report->push_back(UnsettledValue{section.first, property.first, i});
                }
            }
        }
    }
}

std::string CfgFile::asString(const PropertyTable::value_type& property) {
    return property.second.empty() ? std::string() : property.second.back();
}

std::string CfgFile::asPathList(const PropertyTable::value_type& property) {
    return join(property.second, FileUtils::pathSeparator);
}
