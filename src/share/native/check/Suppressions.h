// The --ignore codes and the configuration's suppression comments of a check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "share/native/check/Diagnostic.h"

namespace check {

// What a check leaves out of its report: the codes of the command line's --ignore, and the
// suppression comments of the configuration file, which the launcher skips as comments. Their
// syntax is known here alone; which lines are comments is the parser's to say:
//   ; tavik-check: ignore=CODE[,CODE...]       the findings of the next line that is no comment
//   ; tavik-check: ignore-file=CODE[,CODE...]  every finding of the check
// Text after the codes, past a blank, is a remark.
class Suppressions {
public:
    explicit Suppressions(std::vector<std::string> ignoredCodes = {});

    // Each line of the configuration file in file order; `comment` when the launcher skips it
    // as one. Only comments can be suppression comments.
    void line(std::int64_t number, const std::string& text, bool comment);

    // Whether a finding of `code` is left out; `line` is its line of the configuration file,
    // 0 for a finding of no line or of another file. Counts `findings` (so many alike) when it
    // leaves them out, and marks the suppression as used.
    bool silences(const std::string& code, std::int64_t line, std::size_t findings = 1);

    // How many findings were left out.
    std::size_t count() const { return silenced; }

    // An `unused-suppression` note for each code of a suppression comment that silenced
    // nothing, and for each comment that is no valid one; `knownCodes` are the finding codes.
    Diagnostics unused(const std::string& cfgPath, const std::vector<std::string>& knownCodes) const;

private:
    struct Entry {
        std::int64_t line;   // of the comment
        std::int64_t target; // the line it silences; 0: the whole file; -1: not known yet
        std::string code;
        bool used;
    };
    struct Malformed {
        std::int64_t line;
        std::string text;
        std::string fixed; // the comment as it was meant, when that is plain; else empty
    };

    // The entries of one code, found without a walk of all of them: those for the whole file
    // (the first `wholeFileUsed` of them marked used), and those of each line they silence.
    struct CodeEntries {
        std::vector<std::size_t> wholeFile;
        std::size_t wholeFileUsed = 0;
        std::map<std::int64_t, std::vector<std::size_t>> byTarget;
    };

    std::vector<std::string> ignored;
    std::vector<Entry> entries;
    std::size_t firstPending = 0; // the entries from here on wait for the line they silence
    std::unordered_map<std::string, CodeEntries> byCode;
    std::vector<Malformed> malformed;
    std::size_t silenced = 0;
};

// The codes no suppression can leave out: the launcher's own failure, its refusal of the
// per-user configuration, and a launcher that the system would not start.
bool isSuppressible(const std::string& code);

} // namespace check
