#include "share/native/check/CfgFindings.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "share/native/common/FileUtils.h"
#include "share/native/common/tstrings.h"

namespace check {

namespace {

typedef CfgFile::Id<CfgFile::SectionNameTag> SectionId;
typedef CfgFile::Id<CfgFile::PropertyNameTag> PropertyId;

// The vocabulary's entry of a property the parser stored.
const CfgVocabulary::Property& entryOf(const PropertyId& property) {
    for (const CfgVocabulary::Property& p : CfgVocabulary::properties) {
        if (*p.id == property) {
            return p;
        }
    }
    // The parser stores only the vocabulary's properties.
    throw std::logic_error(std::string("no vocabulary entry for ") + property.name());
}

// Properties read as their last value: a repetition in the block is lost.
bool isReadAsLastValue(const PropertyId& property) {
    return entryOf(property).use == CfgVocabulary::Use::LastValue;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Edits between two byte strings: insertions, deletions, substitutions and swaps of two
// neighbours, each counting one. Stops early once every row passes `limit`.
std::size_t editDistance(const std::string& a, const std::string& b, std::size_t limit) {
    const std::size_t n = b.size();
    std::vector<std::size_t> before(n + 1), prev(n + 1), cur(n + 1);
    for (std::size_t j = 0; j <= n; ++j) {
        prev[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        std::size_t rowMin = cur[0];
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                cur[j] = std::min(cur[j], before[j - 2] + 1);
            }
            rowMin = std::min(rowMin, cur[j]);
        }
        if (rowMin > limit) {
            return limit + 1;
        }
        before.swap(prev);
        prev.swap(cur);
    }
    return prev[n];
}

// The names of the vocabulary's entries, in its order.
template <class Entry, std::size_t N> std::vector<std::string> names(const Entry (&entries)[N]) {
    std::vector<std::string> out;
    for (const Entry& e : entries) {
        out.push_back(e.id->name());
    }
    return out;
}

const std::vector<std::string>& knownSections() {
    static const std::vector<std::string> known = names(CfgVocabulary::sections);
    return known;
}

const std::vector<std::string>& knownProperties() {
    static const std::vector<std::string> known = names(CfgVocabulary::properties);
    return known;
}

// The macro names without their '$', in the vocabulary's order.
const std::vector<std::string>& macroWords() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        for (const CfgVocabulary::Macro& m : CfgVocabulary::macros) {
            out.push_back(m.name + 1);
        }
        return out;
    }();
    return words;
}

// The properties whose values are paths, in the order their findings are made: lists first,
// then those that must name a file, then the rest, each group in the vocabulary's order. The
// order decides which findings are listed when a code passes maxFindingsPerCode.
const std::vector<const CfgVocabulary::Property*>& pathProperties() {
    static const std::vector<const CfgVocabulary::Property*> ordered = [] {
        std::vector<const CfgVocabulary::Property*> out;
        for (const CfgVocabulary::Property& p : CfgVocabulary::properties) {
            if (p.path != CfgVocabulary::Path::None) {
                out.push_back(&p);
            }
        }
        const auto rank = [](const CfgVocabulary::Property* p) {
            return p->use != CfgVocabulary::Use::LastValue ? 0
                   : p->path == CfgVocabulary::Path::File  ? 1
                                                           : 2;
        };
        std::stable_sort(out.begin(), out.end(),
                         [&](const CfgVocabulary::Property* a, const CfgVocabulary::Property* b) {
                             return rank(a) < rank(b);
                         });
        return out;
    }();
    return ordered;
}

bool isKnown(const std::string& name, const std::vector<std::string>& known) {
    return std::find(known.begin(), known.end(), name) != known.end();
}

// The name with blanks, tabs and carriage returns around it removed, when that is a known
// one; else the nearest known name.
std::string suggestName(const std::string& name, const std::vector<std::string>& known) {
    const std::string trimmed = tstrings::trim(name, " \t\r");
    if (isKnown(trimmed, known)) {
        return trimmed;
    }
    return nearestName(trimmed, known);
}

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string nearestName(const std::string& name, const std::vector<std::string>& known) {
    const std::string lower = tstrings::toLower(name);
    for (const std::string& k : known) {
        if (tstrings::toLower(k) == lower) {
            return k;
        }
    }
    std::string best;
    std::size_t bestDistance = 3;
    bool tie = false;
    for (const std::string& k : known) {
        const std::size_t d = editDistance(name, k, 2);
        if (d < bestDistance) {
            best = k;
            bestDistance = d;
            tie = false;
        } else if (d == bestDistance) {
            tie = true;
        }
    }
    return bestDistance <= 2 && !tie ? best : std::string();
}

CfgFindings::CfgFindings(std::string cfgPath) : path(std::move(cfgPath)) {}

void CfgFindings::add(Code code, std::int64_t line, const std::string& message,
                      const std::string& suggestion) {
    const FindingCode& entry = findingCode(code);
    if (++foundPerCode[entry.name] <= maxFindingsPerCode) {
        found.push_back(Diagnostic{entry.severity, entry.name, line ? path : std::string(), line,
                                   message, suggestion});
    }
}

void CfgFindings::line(const CfgFile::Line& l) {
    if (l.number == 1 && l.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        add(Code::ByteOrderMark, 1,
            "the file begins with a UTF-8 byte-order mark, which the launcher reads as part of "
            "the first line, so that line is no header",
            "save the file as UTF-8 without a byte-order mark");
    }

    switch (l.kind) {
    case CfgFile::LineKind::Empty:
    case CfgFile::LineKind::Comment:
        return;
    case CfgFile::LineKind::Header:
    case CfgFile::LineKind::UnknownHeader: {
        endDroppedRun();
        seenHeader = true;
        const std::string tail = l.text.substr(l.split + 1);
        if (!tail.empty() && tail != "\r") {
            add(Code::TextAfterHeader, l.number, "text after ']' is ignored: " + quoted(tail));
        }
        if (l.kind == CfgFile::LineKind::UnknownHeader) {
            inUnknownSection = true;
            unknownSectionName = l.name;
            runStart = l.number;
            runLines = 0;
        }
        return;
    }
    case CfgFile::LineKind::Property:
        if (!checkShape(l)) {
            checkProperty(l);
        }
        checkMacroNames(l);
        openBlock.push_back(StoredLine{l.number, *l.property});
        return;
    case CfgFile::LineKind::OutsideSection:
        if (l.number == 1 && l.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            return; // the byte-order mark's finding covers the line
        }
        if (!inUnknownSection && runLines == 0) {
            runStart = l.number;
        }
        ++runLines;
        checkShape(l);
        return;
    case CfgFile::LineKind::UnknownName:
        if (!checkShape(l)) {
            // A file tends to repeat its mistakes: each name is looked up once.
            auto cached = suggestions.find(l.name);
            if (cached == suggestions.end()) {
                cached = suggestions.emplace(l.name, suggestName(l.name, knownProperties())).first;
            }
            const std::string& suggestion = cached->second;
            add(Code::UnknownProperty, l.number,
                "unknown property " + quoted(l.name) + " in [" + l.section->name() +
                    "]; the line is dropped",
                suggestion);
        }
        return;
    }
}

bool CfgFindings::checkShape(const CfgFile::Line& l) {
    return checkCarriageReturn(l) || checkHashComment(l) || checkIndented(l);
}

bool CfgFindings::checkCarriageReturn(const CfgFile::Line& l) {
    const std::string& text = l.text;
    // A carriage return matters in a known section: it stays in the value, or in the name.
    if (l.section && text.back() == '\r') {
        if (l.property) {
            add(Code::CarriageReturn, l.number,
                "the line ends with a carriage return (CR LF line end), which the value of " +
                    quoted(l.property->name()) + " keeps",
                "save the file with LF line ends");
            // The value's check follows. A stored name is a known one, so no check after
            // this one finds anything on the line.
            return false;
        }
        if (l.split == std::string::npos &&
            isKnown(l.name.substr(0, l.name.size() - 1), knownProperties())) {
            add(Code::CarriageReturn, l.number,
                "the line ends with a carriage return (CR LF line end), which makes the name " +
                    quoted(l.name) + " unknown; the line is dropped",
                "save the file with LF line ends");
            return true;
        }
        if (text == "\r") {
            add(Code::CarriageReturn, l.number,
                "the line ends with a carriage return (CR LF line end), so the empty line is a "
                "property line with the name '\\r', which is dropped",
                "save the file with LF line ends");
            return true;
        }
    }
    return false;
}

bool CfgFindings::checkHashComment(const CfgFile::Line& l) {
    if (l.text[0] == '#') {
        add(Code::NotAComment, l.number,
            "'#' does not begin a comment; the line is read as a property line",
            "begin the line with ';'");
        return true;
    }
    return false;
}

bool CfgFindings::checkIndented(const CfgFile::Line& l) {
    const std::string& text = l.text;
    if (isBlank(text[0])) {
        const std::string::size_type first = text.find_first_not_of(" \t");
        if (first == std::string::npos) {
            return true; // only blanks: a dropped line without a name
        }
        const std::string rest = text.substr(first);
        if (rest[0] == ';') {
            add(Code::NotAComment, l.number,
                "blanks before ';': the line is no comment but a property line",
                "begin the line with ';'");
            return true;
        }
        if (rest[0] == '[') {
            const std::string::size_type end = rest.rfind(']');
            const std::string name =
                end == std::string::npos ? std::string() : rest.substr(1, end - 1);
            add(Code::IndentedLine, l.number,
                "the header begins with a blank, so it is no header but a dropped property line",
                isKnown(name, knownSections()) ? "[" + name + "]" : std::string());
            return true;
        }
        const std::string::size_type eq = rest.find('=');
        const std::string name =
            tstrings::trim(eq == std::string::npos ? rest : rest.substr(0, eq), " \t\r");
        add(Code::IndentedLine, l.number,
            "the property line begins with a blank, so its name " + quoted(l.name) +
                " is no known one and the line is dropped",
            isKnown(name, knownProperties()) ? name : std::string());
        return true;
    }
    return false;
}

void CfgFindings::checkProperty(const CfgFile::Line& l) {
    const PropertyId& property = *l.property;
    const SectionId& section = *l.section;
    if (l.split == std::string::npos) {
        add(Code::MissingEquals, l.number,
            quoted(property.name()) + " has no '=', so the launcher stores an empty value",
            std::string(property.name()) + "=VALUE");
    }
    const CfgVocabulary::Property& entry = entryOf(property);
    const SectionId* const reader = entry.section;
    if (entry.use == CfgVocabulary::Use::NotRead) {
        add(Code::UnusedProperty, l.number,
            quoted(property.name()) + " is stored, but the launcher never reads it");
    } else if (!(*reader == section)) {
        add(Code::UnusedProperty, l.number,
            quoted(property.name()) + " in [" + section.name() +
                "] is never read; the launcher reads it only in [" + reader->name() + "]",
            std::string("[") + reader->name() + "]");
    }
}

void CfgFindings::checkMacroNames(const CfgFile::Line& l) {
    const std::string& value = l.value;
    for (std::string::size_type pos = value.find('$'); pos != std::string::npos;
         pos = value.find('$', pos + 1)) {
        std::string::size_type end = pos + 1;
        while (end < value.size() && isNameChar(value[end])) {
            ++end;
        }
        const std::string word = value.substr(pos + 1, end - pos - 1);
        if (word.empty()) {
            continue;
        }
        bool expands = false;
        for (const std::string& macro : macroWords()) {
            // Macro names are found as plain text: "$APPDIRx" expands as "$APPDIR" + "x".
            expands = expands || word.compare(0, macro.size(), macro) == 0;
        }
        if (expands) {
            continue;
        }
        const std::string near = nearestName(word, macroWords());
        if (!near.empty()) {
            add(Code::MacroTypo, l.number,
                quoted("$" + word) + " in the value of " + quoted(l.name) +
                    " is no macro and stays as it is",
                "$" + near);
        }
    }
}

void CfgFindings::endDroppedRun() {
    if (inUnknownSection) {
        add(Code::UnknownSection, runStart,
            "unknown section [" + unknownSectionName + "]; " +
                (runLines == 0
                     ? std::string("it holds no property line")
                     : "its " + plural(runLines, "property line is", "property lines are") +
                           " dropped"),
            [this] {
                const std::string near = suggestName(unknownSectionName, knownSections());
                return near.empty() ? near : "[" + near + "]";
            }());
    } else if (!seenHeader && runLines > 0) {
        add(Code::OutsideSection, runStart,
            plural(runLines, "property line", "property lines") +
                " before the first section header " + (runLines == 1 ? "is" : "are") + " dropped",
            "put them below a section header such as [Application]");
    }
    inUnknownSection = false;
    runLines = 0;
}

void CfgFindings::blockEnd(const SectionId& section, std::int64_t headerLine,
                           CfgFile::BlockOutcome outcome) {
    std::vector<StoredLine> block;
    block.swap(openBlock);
    if (outcome == CfgFile::BlockOutcome::Ignored) {
        return;
    }
    if (outcome == CfgFile::BlockOutcome::Replaced) {
        std::vector<std::string> lostLines;
        for (const StoredLine& s : keptBlocks[section]) {
            lostLines.push_back(std::to_string(s.number));
        }
        const std::string lost = tstrings::join(lostLines.begin(), lostLines.end(), ", ");
        const bool one = keptBlocks[section].size() == 1;
        add(Code::ReplacedBlock, headerLine,
            std::string("this [") + section.name() + "] block replaces the earlier one; the " +
                (one ? "value of line " : "values of lines ") + lost + (one ? " is" : " are") +
                " lost",
            "merge the blocks into one");
    }
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Only where the launcher reads the property does its last value win.
        if (!isReadAsLastValue(block[i].property) ||
            !(*entryOf(block[i].property).section == section)) {
            continue;
        }
        for (std::size_t j = i + 1; j < block.size(); ++j) {
            if (block[j].property == block[i].property) {
                add(Code::RepeatedProperty, block[i].number,
                    quoted(block[i].property.name()) + " is given again at line " +
                        std::to_string(block[j].number) + "; only the last value counts");
                break;
            }
        }
    }
    keptBlocks[section] = block;
}

void CfgFindings::endOfFile() {
    endDroppedRun();
}

std::int64_t CfgFindings::lineOf(const SectionId& section, const PropertyId& property,
                                 std::size_t index) const {
    const auto it = keptBlocks.find(section);
    if (it == keptBlocks.end()) {
        return 0;
    }
    for (const StoredLine& s : it->second) {
        if (s.property == property && index-- == 0) {
            return s.number;
        }
    }
    return 0;
}

void CfgFindings::checkPathValue(std::int64_t line, const char* name, const std::string& value,
                                 bool isList, bool mustExist) {
    std::vector<std::string> entries;
    if (isList && !value.empty()) {
        tstrings::split(entries, value, std::string(1, FileUtils::pathSeparator),
                        tstrings::KeepAllTokens);
    } else {
        entries.push_back(value);
    }
    const std::string what = std::string(isList ? "an entry of " : "the value of ") + quoted(name);
    for (const std::string& entry : entries) {
        if (entry.empty() || entry[0] != '/') {
            relative.push_back(RelativePath{line, name, entry});
        }
        if (entry.empty()) {
            add(Code::RelativePath, line,
                what + " is empty, which stands for the working directory",
                "remove the empty entry");
            continue;
        }
        if (entry[0] != '/') {
            add(Code::RelativePath, line,
                what + ", " + quoted(entry) +
                    ", is not absolute after expansion, so it depends on the working directory",
                "begin it with $APPDIR/ or $ROOTDIR/");
        }
        if (mustExist && !FileUtils::isFileExists(entry)) {
            add(Code::MissingFile, line,
                what + ", " + quoted(entry) + ", does not exist" +
                    (std::string(name) == PropertyName::splash.name()
                         ? "; the launcher leaves out the splash screen"
                         : ""));
        }
    }
}

void CfgFindings::checkExpanded(const CfgFile& expanded,
                                const CfgFile::ExpansionReport& unsettled) {
    for (const CfgFile::UnsettledValue& u : unsettled) {
        add(Code::UnsettledMacro, lineOf(u.section, u.property, u.index),
            "the macro expansion of the value of " + quoted(u.property.name()) +
                " was cut off before it settled (a macro's value holds a macro name)");
    }

    for (const CfgVocabulary::Property* p : pathProperties()) {
        const CfgFile::PropertyTable& table = expanded.getProperties(*p->section);
        const auto it = table.find(*p->id);
        if (it == table.end()) {
            continue;
        }
        const bool isList = p->use != CfgVocabulary::Use::LastValue;
        // Values read as the last one are checked only as the last one.
        const std::size_t first = isList ? 0 : it->second.size() - 1;
        for (std::size_t i = first; i < it->second.size(); ++i) {
            checkPathValue(lineOf(*p->section, *p->id, i), p->id->name(), it->second[i], isList,
                           p->path == CfgVocabulary::Path::File);
        }
    }

    const CfgFile::PropertyTable& app = expanded.getProperties(SectionName::Application);
    if (!app.count(PropertyName::mainclass) && !app.count(PropertyName::mainmodule) &&
        !app.count(PropertyName::mainkab)) {
        add(Code::NoMain, 0,
            "none of 'app.mainclass', 'app.mainmodule', 'app.mainkab' is set in [Application], "
            "so the runtime is given no main entry",
            "set app.mainclass (or app.mainmodule, or app.mainkab) in [Application]");
    }
}

} // namespace check
