// The output of tavik-check: the reports as text, compiler-style lines, JSON and SARIF, and
// the escaping their texts need.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "share/native/check/BundleCheck.h"

namespace check {

// What became of one bundle of the command line: its report, or why there is none.
struct Outcome {
    std::optional<Report> report;
    std::optional<BundleError> error;

    int exitStatus(FailOn failOn) const;
};

// A finding code as the SARIF output describes it.
struct Rule {
    std::string code;
    Severity severity; // its default
    std::string description;
    std::string help; // where the reference explains it
};

// `s` for a terminal, escaped as the launcher's failure notices are
// (tstrings::escaped with EscapeSet::Controls): control characters as \t, \n, \r or \xNN, the
// line separators and bidirectional controls as \xNN per byte, invalid bytes as \xNN.
std::string escapeText(const std::string& s);

// `s` made valid UTF-8 for JSON: every byte that is not part of valid UTF-8 becomes the four
// characters \xNN; everything else (control characters included) is kept.
std::string jsonText(const std::string& s);

// Every finding code of the registry, with where the installed reference describes it.
std::vector<Rule> findingRules();

// The findings, one per line in the form compilers use, then (unless `quiet`) the outcome.
std::string formatText(const Report& report, bool quiet = false);

// Only the finding lines, each with a file: the bundle directory for a finding of no file.
// Paths below `base` (when not empty) are written relative to it.
std::string formatGcc(const Report& report, const std::string& base);

// One JSON object per outcome (see docs/packaging.md for its schema), an array of them when
// `array`, ending with a line feed. `rules` gives each finding code's place in the reference.
std::string formatJson(const std::vector<Outcome>& outcomes, bool array, FailOn failOn,
                       const std::vector<Rule>& rules);

// One report as formatJson() gives it for one bundle under the default --fail-on.
std::string formatJson(const Report& report);

// A SARIF 2.1.0 log of one run over all outcomes: every rule, each finding a result located in
// its file (relative to `base` when it lies below it, else a file URI).
std::string formatSarif(const std::vector<Outcome>& outcomes, FailOn failOn,
                        const std::vector<Rule>& rules, const std::string& base,
                        const std::string& version);

// A usage error as the JSON output's one object, and as a SARIF log without results.
std::string usageErrorJson(const std::string& message);
std::string usageErrorSarif(const std::string& message, const std::vector<Rule>& rules,
                            const std::string& version);

// `path` as a file URI, every byte outside the unreserved characters and '/' percent-encoded.
std::string fileUri(const std::string& path);

} // namespace check
