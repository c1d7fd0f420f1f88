// The bundle check's findings on a configuration file: its lines as they are parsed, and its
// values once expanded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "share/native/applauncher/CfgFile.h"
#include "share/native/check/Diagnostic.h"
#include "share/native/check/FindingCodes.h"
#include "share/native/check/Suppressions.h"

namespace check {

// Findings about the lines of one configuration file, from what CfgFile::load tells its
// listener, and about its values once the launcher has expanded them.
class CfgFindings : public CfgFile::LoadListener {
public:
    // Each line is also handed to `suppressions`, which the findings then pass through.
    CfgFindings(std::string cfgPath, Suppressions& suppressions);

    void line(const CfgFile::Line& line) override;
    void blockEnd(const CfgFile::Id<CfgFile::SectionNameTag>& section, std::int64_t headerLine,
                  CfgFile::BlockOutcome outcome) override;

    // Findings that need the whole file (the last block, a run of dropped lines) are made
    // here; call once the parse has ended, whether or not it succeeded.
    void endOfFile();

    // Findings about the values the launcher will use: unsettled expansions, relative paths,
    // missing files, no main entry. `expanded` is the configuration after macro expansion.
    void checkExpanded(const CfgFile& expanded, const CfgFile::ExpansionReport& unsettled);

    // A relative path value (or entry of a list) the launcher will use, as checkExpanded found it.
    struct RelativePath {
        std::int64_t line;
        std::string property;
        std::string path; // empty: an empty entry, the working directory itself
    };
    const std::vector<RelativePath>& relativePaths() const { return relative; }

    // The first maxFindingsPerCode findings of each code that no suppression silenced when it
    // was found, in the order found.
    const Diagnostics& diagnostics() const { return found; }
    // How many findings of each code there were in all.
    const std::map<std::string, std::size_t>& counts() const { return foundPerCode; }

private:
    typedef CfgFile::Id<CfgFile::SectionNameTag> SectionId;
    typedef CfgFile::Id<CfgFile::PropertyNameTag> PropertyId;

    struct StoredLine {
        std::int64_t number;
        PropertyId property;
    };

    // A finding of `code` with its default severity, or with `other` the other one the code
    // documents. True when it is listed (neither silenced nor past the code's limit).
    bool add(Code code, std::int64_t line, const std::string& message,
             const std::string& suggestion = std::string(), bool other = false);
    // The same for a finding on which the app fails once the runtime runs.
    void addFailingAfterCall(Code code, std::int64_t line, const std::string& message,
                             const std::string& suggestion);
    // Line-shape findings; true when the line got one, so that no vaguer one follows.
    bool checkShape(const CfgFile::Line& line);
    // The line-shape checks, in the order tried; each true when the line got its finding.
    bool checkCarriageReturn(const CfgFile::Line& line); // CR LF line end in a known section
    bool checkHashComment(const CfgFile::Line& line);    // '#' taken for a comment
    bool checkIndented(const CfgFile::Line& line);       // a blank before a name, ';' or '['

    void checkProperty(const CfgFile::Line& line);
    void checkMacroNames(const CfgFile::Line& line);
    // Values as the runtime gets them although hardly meant so: options run together, blanks
    // at an end, a comment, quotes.
    void checkValueShape(const CfgFile::Line& line);
    // The main class against the class path's archives and directories, where all can be read.
    void checkMainClass(const CfgFile& expanded);
    void endDroppedRun();
    // The carriage-return findings held back until the end: one for the whole file when every
    // line ends with CR, else one per line.
    void endCarriageReturns();
    // The line of value `index` of `property` in the block that `section` keeps; 0 if none.
    std::int64_t lineOf(const SectionId& section, const PropertyId& property,
                        std::size_t index) const;
    // The line of each value of `property` in the block that `section` keeps, in order.
    std::vector<std::int64_t> linesOf(const SectionId& section, const PropertyId& property) const;
    void checkPathValue(std::int64_t line, const char* name, const std::string& value, bool isList,
                        bool mustExist);

    std::string path;
    Suppressions& suppressions;
    Diagnostics found;
    std::vector<RelativePath> relative;
    std::map<std::string, std::size_t> foundPerCode;
    std::map<std::string, std::string> suggestions; // unknown property name to suggestion

    bool seenHeader = false;
    // The open run of dropped property lines: before the first header (no header name) or
    // in a block of an unknown section.
    bool inUnknownSection = false;
    std::string unknownSectionName;
    std::int64_t runStart = 0;
    std::int64_t runLines = 0;

    std::int64_t lines = 0;                  // lines told so far
    std::int64_t linesWithCarriageReturn = 0; // of them, those ending with CR
    bool lastLineEndsWithCr = false;          // whether the line told last ends with CR
    struct HeldFinding {
        std::int64_t line;
        std::string message;
    };
    std::vector<HeldFinding> carriageReturns;

    // Property lines stored in the open block, and in the block each section keeps.
    std::vector<StoredLine> openBlock;
    std::map<SectionId, std::vector<StoredLine>> keptBlocks;
};

} // namespace check
