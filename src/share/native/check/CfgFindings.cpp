// The bundle check's findings on a configuration file: the shape of its lines, its names and
// macros, and its values once expanded (paths, files, the main class).
#include "share/native/check/CfgFindings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <zip.h>

#include "share/native/check/FileAccess.h"
#include "share/native/check/NearestName.h"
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

// Whether the launcher reads anything from `section`.
bool isReadSection(const SectionId& section) {
    for (const CfgVocabulary::Section& s : CfgVocabulary::sections) {
        if (*s.id == section) {
            return s.isRead;
        }
    }
    return false;
}

// Properties read as their last value: a repetition in the block is lost.
bool isReadAsLastValue(const PropertyId& property) {
    return entryOf(property).use == CfgVocabulary::Use::LastValue;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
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

// A line a packager meant as a comment: '#' first, or blanks before ';'.
bool isMeantAsComment(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(" \t");
    return (!text.empty() && text[0] == '#') || (first != std::string::npos && first > 0 &&
                                                 text[first] == ';');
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

// A macro-like spelling in a value that the launcher passes on as it is.
struct LiteralSpelling {
    std::string text;  // as it stands in the value
    std::string macro; // the macro meant, with its '$'; empty for an environment-style name
};

// An environment variable's name as one writes it: a capital, then capitals, digits and '_'.
bool isEnvironmentStyle(const std::string& word) {
    if (word.size() < 2 || word[0] < 'A' || word[0] > 'Z') {
        return false;
    }
    return word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

// The spellings in `value` that look like a macro but stay as they are: `$NAME` a near miss
// of a macro's name; `${NAME}`, `$(NAME)` or `%NAME%` around a macro's name or a near miss;
// and any of these forms around an environment-style name. The launcher expands only the
// plain `$APPDIR`, `$BINDIR` and `$ROOTDIR`. A `$` inside a word, as in the nested class name
// `Outer$Inner`, counts only as a near miss of a macro.
std::vector<LiteralSpelling> literalSpellings(const std::string& value) {
    std::vector<LiteralSpelling> out;
    for (std::size_t pos = 0; pos < value.size(); ++pos) {
        const char c = value[pos];
        if (c != '$' && c != '%') {
            continue;
        }
        std::size_t start = pos + 1;
        char close = 0;
        if (c == '%') {
            close = '%';
        } else if (start < value.size() && (value[start] == '{' || value[start] == '(')) {
            close = value[start] == '{' ? '}' : ')';
            ++start;
        }
        std::size_t end = start;
        while (end < value.size() && isNameChar(value[end])) {
            ++end;
        }
        const std::string word = value.substr(start, end - start);
        if (word.empty() || (close && (end == value.size() || value[end] != close))) {
            continue;
        }
        const std::size_t stop = close ? end + 1 : end;
        bool expands = false;
        for (const std::string& macro : macroWords()) {
            // Macro names are found as plain text: "$APPDIRx" expands as "$APPDIR" + "x".
            expands = expands || (!close && word.compare(0, macro.size(), macro) == 0);
        }
        const bool inWord = pos > 0 && isNameChar(value[pos - 1]);
        const std::string near = expands ? std::string() : nearestName(word, macroWords());
        if (!near.empty()) {
            out.push_back(LiteralSpelling{value.substr(pos, stop - pos), "$" + near});
        } else if (!expands && !inWord && isEnvironmentStyle(word)) {
            out.push_back(LiteralSpelling{value.substr(pos, stop - pos), std::string()});
        } else if (!expands) {
            continue;
        }
        pos = stop - 1;
    }
    return out;
}

// The name of a file beside `path` that it may have been meant for: its name in another case,
// one or two letters off, or with the other of the extensions .kab and .zip. Empty when there
// is none, or two equally near. A directory of very many entries is read only in part.
std::string nearFile(const std::string& path) {
    const std::string name = FileUtils::basename(path);
    const std::string dir = FileUtils::dirname(path);
    const std::size_t maxEntries = 10000;
    std::vector<std::string> names;
    listDirectory(dir.empty() ? "." : dir, names, maxEntries);
    // A link to nothing has the very name.
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    const std::string near = nearestName(name, names);
    if (!near.empty()) {
        return near;
    }
    const std::pair<const char*, const char*> swaps[] = {{".kab", ".zip"}, {".zip", ".kab"}};
    for (const auto& swap : swaps) {
        const std::size_t n = std::strlen(swap.first);
        if (name.size() > n && name.compare(name.size() - n, n, swap.first) == 0) {
            const std::string other = name.substr(0, name.size() - n) + swap.second;
            if (isKnown(other, names)) {
                return other;
            }
        }
    }
    return std::string();
}

// What to do about a path that stat() refuses with `error`; empty when there is no one fix.
std::string unexaminableAdvice(int error) {
    switch (error) {
    case ENAMETOOLONG:
        return "shorten the path: the system allows no longer name";
    case EACCES:
        return "give search permission on each folder on the way to it (chmod +x)";
    case ELOOP:
        return "remove the loop of symbolic links on the way to it";
    default:
        return std::string();
    }
}

std::string quoted(const std::string& s) {
    return "'" + shownValue(s) + "'";
}

// The position of the quote that closes the one at `pos`, or `pos` when it is no quote or no
// quote closes it: a quoted text is part of one option's value.
std::string::size_type quoteEnd(const std::string& value, std::string::size_type pos) {
    if (value[pos] != '"' && value[pos] != '\'') {
        return pos;
    }
    const std::string::size_type close = value.find(value[pos], pos + 1);
    return close == std::string::npos ? pos : close;
}

// Where a comment that the launcher keeps in the value begins: the first blank of a run of
// blanks before ';', outside quotes. npos when there is none.
std::string::size_type commentStart(const std::string& value) {
    for (std::string::size_type pos = 0; pos < value.size(); ++pos) {
        pos = quoteEnd(value, pos);
        if (!isBlank(value[pos])) {
            continue;
        }
        std::string::size_type end = pos;
        while (end < value.size() && isBlank(value[end])) {
            ++end;
        }
        if (end < value.size() && value[end] == ';') {
            return pos;
        }
        pos = end - 1; // what follows the blanks may open quotes
    }
    return std::string::npos;
}

// Whether `word` begins like a command-line option: '-' or "--", then a letter.
bool beginsLikeOption(const std::string& word, std::string::size_type pos) {
    if (pos < word.size() && word[pos] == '-') {
        ++pos;
    }
    if (pos < word.size() && word[pos] == '-') {
        ++pos;
    }
    return pos > 0 && pos < word.size() && word[pos - 1] == '-' &&
           std::isalpha(static_cast<unsigned char>(word[pos]));
}

// The options of a value that is one option followed by others after blanks ("-Xmx1g -Xms1g");
// one part when no blank comes before what begins like another option ("-Dtitle=My App"), or
// when it lies between a pair of quotes, which hold one option's value ("-Dcmd="ls -la"").
std::vector<std::string> optionsRunTogether(const std::string& value) {
    std::vector<std::string> parts;
    if (!beginsLikeOption(value, 0)) {
        return {value};
    }
    std::string::size_type start = 0;
    for (std::string::size_type pos = 0; pos < value.size(); ++pos) {
        pos = quoteEnd(value, pos);
        if (!isBlank(value[pos])) {
            continue;
        }
        std::string::size_type next = pos;
        while (next < value.size() && isBlank(value[next])) {
            ++next;
        }
        if (beginsLikeOption(value, next)) {
            parts.push_back(value.substr(start, pos - start));
            start = next;
        }
        pos = next - 1;
    }
    parts.push_back(value.substr(start));
    return parts;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

CfgFindings::CfgFindings(std::string cfgPath, Suppressions& silencer)
    : path(std::move(cfgPath)), suppressions(silencer) {}

bool CfgFindings::add(Code code, std::int64_t line, const std::string& message,
                      const std::string& suggestion, bool other) {
    const FindingCode& entry = findingCode(code);
    // A suppression comment comes before the lines it silences, so it is known here; one for
    // the whole file may come later, and BundleCheck applies it to what is listed.
    if (suppressions.silences(entry.name, line)) {
        return false;
    }
    if (++foundPerCode[entry.name] <= maxFindingsPerCode) {
        found.push_back(Diagnostic{severityOf(code, other), entry.name,
                                   line ? path : std::string(), line, message, suggestion});
        return true;
    }
    return false;
}

void CfgFindings::addFailingAfterCall(Code code, std::int64_t line, const std::string& message,
                                      const std::string& suggestion) {
    if (add(code, line, message, suggestion)) {
        found.back().failsAfterCall = true;
    }
}

void CfgFindings::line(const CfgFile::Line& l) {
    suppressions.line(l.number, l.text, l.kind == CfgFile::LineKind::Comment);
    ++lines;
    lastLineEndsWithCr = !l.text.empty() && l.text.back() == '\r';
    if (lastLineEndsWithCr) {
        ++linesWithCarriageReturn;
    }
    if (l.number == 1 && l.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        add(Code::ByteOrderMark, 1,
            "the file begins with a UTF-8 byte-order mark, which the launcher reads as part of "
            "the first line, so that line is no header",
            "save the file as UTF-8 without a byte-order mark");
    }

    if (l.kind == CfgFile::LineKind::Property && l.value.find('\0') != std::string::npos) {
        add(Code::NulByte, l.number,
            "the value holds a NUL byte, where the runtime's copy of it ends: it gets " +
                quoted(l.value.substr(0, l.value.find('\0'))),
            "remove the NUL byte");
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
        checkValueShape(l);
        openBlock.push_back(StoredLine{l.number, *l.property});
        return;
    case CfgFile::LineKind::OutsideSection:
        if (l.number == 1 && l.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            return; // the byte-order mark's finding covers the line
        }
        if (isMeantAsComment(l.text)) {
            checkShape(l); // its one fix: a comment begins with ';' in the first column
            return;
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
            carriageReturns.push_back(HeldFinding{
                l.number, "the line ends with a carriage return (CR LF line end), which the value "
                          "of " + quoted(l.property->name()) + " keeps"});
            // The value's check follows. A stored name is a known one, so no check after
            // this one finds anything on the line.
            return false;
        }
        if (l.split == std::string::npos &&
            isKnown(l.name.substr(0, l.name.size() - 1), knownProperties())) {
            carriageReturns.push_back(HeldFinding{
                l.number, "the line ends with a carriage return (CR LF line end), which makes the "
                          "name " + quoted(l.name) + " unknown; the line is dropped"});
            return true;
        }
        if (text == "\r") {
            carriageReturns.push_back(HeldFinding{
                l.number, "the line ends with a carriage return (CR LF line end), so the empty "
                          "line is a property line with the name '\\r', which is dropped"});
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
    // Stored where nothing is read (a property or a section): a note. In a section that is read,
    // a property that the launcher reads elsewhere is a line lost: a warning.
    if (entry.use == CfgVocabulary::Use::NotRead) {
        add(Code::UnusedProperty, l.number,
            quoted(property.name()) + " is stored, but the launcher never reads it", "", true);
    } else if (!(*reader == section)) {
        add(Code::UnusedProperty, l.number,
            quoted(property.name()) + " in [" + section.name() +
                "] is never read; the launcher reads it only in [" + reader->name() + "]",
            std::string("[") + reader->name() + "]", !isReadSection(section));
    }
}

void CfgFindings::checkMacroNames(const CfgFile::Line& l) {
    for (const LiteralSpelling& spelling : literalSpellings(l.value)) {
        if (!spelling.macro.empty()) {
            add(Code::MacroTypo, l.number,
                quoted(spelling.text) + " in the value of " + quoted(l.name) +
                    " is no macro and stays as it is",
                spelling.macro);
        } else {
            add(Code::NotExpanded, l.number,
                quoted(spelling.text) + " in the value of " + quoted(l.name) +
                    " stays as it is: the launcher expands no environment variables",
                "write the value out, or use $APPDIR, $BINDIR or $ROOTDIR");
        }
    }
}

void CfgFindings::checkValueShape(const CfgFile::Line& l) {
    if (l.split == std::string::npos) {
        return;
    }
    // A carriage return at the end has a finding of its own.
    const std::string value = !l.value.empty() && l.value.back() == '\r'
                                  ? l.value.substr(0, l.value.size() - 1)
                                  : l.value;
    const std::string name = l.property->name();
    // What the runtime could not take as meant: a class or module name, or an argument.
    const bool names =
        *l.property == PropertyName::mainclass || *l.property == PropertyName::mainmodule;
    const auto report = [&](Code code, const std::string& message, const std::string& suggestion) {
        if (names) {
            addFailingAfterCall(code, l.number, message, suggestion);
        } else {
            add(code, l.number, message, suggestion);
        }
    };
    const std::string::size_type comment = commentStart(value);
    if (comment != std::string::npos) {
        const std::string kept = tstrings::trim(value.substr(0, comment), " \t");
        report(Code::CommentInValue,
               "the value of " + quoted(name) +
                   " goes on after a blank with ';', which begins no "
                   "comment there: the runtime gets " +
                   quoted(value.substr(comment)) + " as part of it",
               kept.empty() ? std::string("put the comment on a line of its own, beginning "
                                          "with ';', in place of this line, which gives no value")
                            : "put the comment on a line of its own, beginning with ';': " + name +
                                  "=" + shownValue(kept));
        return; // the rest of the value is the comment's
    }
    if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()))) {
        const bool front = isBlank(value.front());
        const bool back = isBlank(value.back());
        report(Code::BlankAroundValue,
               "the value of " + quoted(name) + " " +
                   (front && back ? "begins and ends"
                    : front       ? "begins"
                                  : "ends") +
                   " with a blank, which the runtime gets as part of it: " + quoted(value),
               "remove the blank: " + name + "=" + shownValue(tstrings::trim(value, " \t")));
    }
    const std::string inner = tstrings::trim(value, " \t");
    if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') &&
        inner.back() == inner.front() && inner.find(inner.front(), 1) == inner.size() - 1) {
        report(Code::QuotedValue,
               "the value of " + quoted(name) + " is wrapped in " +
                   (inner.front() == '"' ? "double" : "single") +
                   " quotes, which the launcher passes on: the runtime gets " + quoted(inner),
               "remove the quotes: " + name + "=" + shownValue(inner.substr(1, inner.size() - 2)));
    }
    if (*l.property == PropertyName::yeltOptions || *l.property == PropertyName::arguments) {
        const std::vector<std::string> options = optionsRunTogether(inner);
        if (options.size() > 1) {
            std::vector<std::string> split; // the options listed; the others are counted
            for (std::size_t i = 0; i < options.size() && i < maxListedItems; ++i) {
                split.push_back(quoted(name + "=" + options[i]));
            }
            add(Code::OptionsInOneValue, l.number,
                "the value of " + quoted(name) + " holds " + std::to_string(options.size()) +
                    " options separated by blanks, but the runtime gets it as one argument: " +
                    quoted(inner),
                "give each option a line of its own: " + shortList(split, options.size()));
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

void CfgFindings::endCarriageReturns() {
    const char* const fix = "save the file with LF line ends";
    // A CR LF file often does not end with a line break, so that its last line has no CR.
    const bool allButLast =
        lines > 1 && linesWithCarriageReturn == lines - 1 && !lastLineEndsWithCr;
    if (!carriageReturns.empty() && linesWithCarriageReturn == lines) {
        add(Code::CarriageReturn, 1,
            "every line of the file (" + plural(lines, "line", "lines") +
                ") ends with a carriage return (CR LF line ends): values keep it, and a name "
                "without '=' is unknown",
            fix);
    } else if (!carriageReturns.empty() && allButLast) {
        add(Code::CarriageReturn, 1,
            "every line of the file but the last (" + std::to_string(linesWithCarriageReturn) +
                " of " + std::to_string(lines) +
                " lines) ends with a carriage return (CR LF line ends): values keep it, and a "
                "name without '=' is unknown",
            fix);
    } else {
        for (const HeldFinding& f : carriageReturns) {
            add(Code::CarriageReturn, f.line, f.message, fix);
        }
    }
    carriageReturns.clear();
}

void CfgFindings::endOfFile() {
    endDroppedRun();
    endCarriageReturns();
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

std::vector<std::int64_t> CfgFindings::linesOf(const SectionId& section,
                                               const PropertyId& property) const {
    std::vector<std::int64_t> numbers;
    const auto it = keptBlocks.find(section);
    if (it != keptBlocks.end()) {
        for (const StoredLine& s : it->second) {
            if (s.property == property) {
                numbers.push_back(s.number);
            }
        }
    }
    return numbers;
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
        // A shell's home directory: nothing expands '~'.
        const bool tilde = entry == "~" || entry.compare(0, 2, "~/") == 0;
        // An absolute path inside quotes or after blanks, which the launcher keeps.
        const std::string::size_type inner = entry.find_first_not_of(" \t\"'");
        const bool wrapped = inner != std::string::npos && inner > 0 && entry[inner] == '/';
        if (entry[0] != '/') {
            add(Code::RelativePath, line,
                what + ", " + quoted(entry) + ", is not absolute after expansion" +
                    (tilde     ? ": nothing expands '~', so it is a directory named '~' in the "
                                 "working directory"
                     : wrapped ? ": the quotes or blanks around it are part of the path"
                               : ", so it depends on the working directory"),
                tilde ? "put the file into the bundle and begin the path with $APPDIR/; the "
                        "launcher expands neither '~' nor HOME"
                : wrapped ? "remove the quotes and blanks around the entry"
                          : "begin it with $APPDIR/ or $ROOTDIR/");
        }
        if (!mustExist) {
            continue;
        }
        const PathState state = examinePath(entry);
        if (state.error != 0) {
            // Neither found nor missing: the check says why it cannot tell, and goes on.
            add(Code::UnexaminablePath, line,
                what + ", " + quoted(entry) + ", cannot be examined: " +
                    std::strerror(state.error) + ", so whether it exists is not known",
                unexaminableAdvice(state.error));
        } else if (!state.exists) {
            const bool splash = std::string(name) == PropertyName::splash.name();
            // Entries separated as on another system: one path with a ';' in it. A ';' after
            // a blank is a comment kept in the value, which has a finding of its own.
            const bool otherSeparator = isList && entry.find(';') != std::string::npos &&
                                        commentStart(entry) == std::string::npos;
            const std::string near = nearFile(entry);
            std::string suggestion =
                near.empty() ? near : quoted(near) + " is in the same directory";
            if (otherSeparator) {
                std::string joined = entry;
                std::replace(joined.begin(), joined.end(), ';', FileUtils::pathSeparator);
                suggestion = std::string("separate the entries with '") + FileUtils::pathSeparator +
                             "': " + shownValue(joined);
            }
            const std::string message =
                what + ", " + quoted(entry) + ", does not exist" +
                (splash ? "; the launcher leaves out the splash screen"
                 : otherSeparator
                     ? std::string(": ';' separates no entries here, so it is one path with ';' "
                                   "in it; the separator is '") +
                           FileUtils::pathSeparator + "'"
                     : "");
            if (splash) {
                add(Code::MissingFile, line, message, suggestion);
            } else {
                addFailingAfterCall(Code::MissingFile, line, message, suggestion);
            }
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
        // The lines of all values at once: one walk of the block, however many values it has.
        const std::vector<std::int64_t> numbers = linesOf(*p->section, *p->id);
        for (std::size_t i = first; i < it->second.size(); ++i) {
            checkPathValue(i < numbers.size() ? numbers[i] : 0, p->id->name(), it->second[i], isList,
                           p->path == CfgVocabulary::Path::File);
        }
    }

    const CfgFile::PropertyTable& app = expanded.getProperties(SectionName::Application);
    if (!app.count(PropertyName::mainclass) && !app.count(PropertyName::mainmodule) &&
        !app.count(PropertyName::mainkab)) {
        addFailingAfterCall(
            Code::NoMain, 0,
            "none of 'app.mainclass', 'app.mainmodule', 'app.mainkab' is set in [Application], "
            "so the runtime is given no main entry",
            "set app.mainclass (or app.mainmodule, or app.mainkab) in [Application]");
    }
    checkMainClass(expanded);
}

void CfgFindings::checkMainClass(const CfgFile& expanded) {
    const CfgFile::PropertyTable& app = expanded.getProperties(SectionName::Application);
    const auto mainClass = app.find(PropertyName::mainclass);
    const auto classPath = app.find(PropertyName::classpath);
    // The main archive or module names the class by other means.
    if (mainClass == app.end() || mainClass->second.empty() || classPath == app.end() ||
        app.count(PropertyName::mainkab) || app.count(PropertyName::mainmodule)) {
        return;
    }
    const std::string& name = mainClass->second.back();
    // A name that is no plain class name has a finding of its own, or cannot be told.
    if (name.empty() || name.front() == '.' || name.back() == '.' ||
        name.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$.") !=
            std::string::npos) {
        return;
    }
    std::string classFile = name;
    std::replace(classFile.begin(), classFile.end(), '.', '/');
    const std::string entryName = classFile + ".class";
    std::vector<std::string> entries;
    for (const std::string& value : classPath->second) {
        tstrings::split(entries, value, std::string(1, FileUtils::pathSeparator),
                        tstrings::KeepAllTokens);
    }
    std::size_t archives = 0;
    for (const std::string& entry : entries) {
        // An entry that is relative, missing or no archive leaves it open: the class may be
        // there.
        if (entry.empty() || entry[0] != '/' || entry.find('*') != std::string::npos) {
            return;
        }
        const PathState state = examinePath(entry);
        if (state.error != 0 || !state.exists) {
            return;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(entry, ec)) {
            const PathState held = examinePath(FileUtils::mkpath() << entry << entryName);
            if (held.error != 0 || held.exists) {
                return;
            }
            ++archives;
            continue;
        }
        // Only a regular file is opened: a named pipe would block the check.
        RegularFile opened(entry);
        int error = 0;
        zip_t* const archive =
            opened.isOpen() ? zip_fdopen(opened.descriptor(), ZIP_RDONLY, &error) : nullptr;
        if (archive == nullptr) {
            return;
        }
        opened.release(); // the archive owns the descriptor now
        const bool holds = zip_name_locate(archive, entryName.c_str(), 0) >= 0;
        zip_discard(archive);
        if (holds) {
            return;
        }
        ++archives;
    }
    if (archives == 0) {
        return;
    }
    addFailingAfterCall(
        Code::MainClassNotFound,
        lineOf(SectionName::Application, PropertyName::mainclass, mainClass->second.size() - 1),
        "the main class " + quoted(name) +
            (archives == 1
                 ? std::string(" is not in the class path's one entry")
                 : " is in none of the class path's " + std::to_string(archives) + " entries") +
            " (no " + quoted(entryName) + "), so the runtime would not find it",
        "add the archive that holds " + shownValue(name) +
            " to app.classpath, or correct app.mainclass");
}

} // namespace check
