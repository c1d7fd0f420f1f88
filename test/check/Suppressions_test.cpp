// Suppression comments read line by line, what they silence, and what they report when they
// silence nothing.
#include "share/native/check/Suppressions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/native/check/FindingCodes.h"

namespace {

using Lines = std::vector<std::string>;

// Taken from the code table rather than spelled out, so the tests follow a renaming there. It must
// stay above `codes`, which copies it during initialization.
const std::string unusedSuppression = check::findingCode(check::Code::UnusedSuppression).name;

// The codes that unused() is told exist. 'macro-tpyo' is not among them, so its note calls it no
// finding code and suggests 'macro-typo'; a code used in a new case has to be added here, or its
// note would change in the same way.
const Lines codes = {"missing-file", "macro-typo", "no-main", "launcher-error", "not-executable",
                     unusedSuppression};

// Feeds `cfg` line by line (a comment is a line beginning with ';').
check::Suppressions read(const Lines& cfg, const Lines& ignored = {}) {
    check::Suppressions s(ignored);
    for (std::size_t i = 0; i < cfg.size(); ++i) {
        // Lines count from 1, as in the expected notes. Only a ';' in the first column makes a
        // comment: " ; tavik-check: ignore=missing-file" is passed as an ordinary line, so it
        // neither silences nor earns a note.
        s.line(static_cast<std::int64_t>(i + 1), cfg[i], !cfg[i].empty() && cfg[i][0] == ';');
    }
    return s;
}

// Every unused note as "line: message (suggestion)".
Lines unusedNotes(const check::Suppressions& s) {
    Lines out;
    // Notes depend on which findings were asked about before, so callers query silences() first.
    for (const check::Diagnostic& d : s.unused("/a.cfg", codes)) {
        EXPECT_EQ(unusedSuppression, d.code);
        EXPECT_EQ(check::Severity::Note, d.severity);
        EXPECT_EQ("/a.cfg", d.file);
        // A note without a suggestion ends in " ()", as the rows for 'launcher-error' and
        // 'not-executable' expect.
        out.push_back(std::to_string(d.line) + ": " + d.message + " (" + d.suggestion + ")");
    }
    return out;
}

struct Finding {
    std::string code;
    std::int64_t line;
    bool silenced;
};

// `ignored` holds the command line's codes, `findings` are asked in order, and `unused` lists the
// notes expected once all of them were asked.
struct Case {
    const char* name;
    Lines cfg;
    Lines ignored;
    std::vector<Finding> findings;
    Lines unused;
};

const Case cases[] = {
    {"a line comment silences its codes on the next line only",
     {"; tavik-check: ignore=missing-file", "a=1", "b=2"},
     {},
     {{"missing-file", 2, true}, {"missing-file", 3, false}, {"macro-typo", 2, false}},
     {}},
    {"several codes, blanks around commas, a remark, a CR LF line end",
     {";tavik-check:ignore=missing-file , macro-typo  shipped later\r", "a=1"},
     {},
     {{"missing-file", 2, true}, {"macro-typo", 2, true}},
     {}},
    {"comments between are passed over",
     {"; tavik-check: ignore=missing-file", "; a remark", "; tavik-check: ignore=macro-typo",
      "a=1"},
     {},
     {{"missing-file", 4, true}, {"macro-typo", 4, true}},
     {}},
    {"the whole file, a finding of no line too",
     {"a=1", "; tavik-check: ignore-file=no-main,missing-file"},
     {},
     {{"no-main", 0, true}, {"missing-file", 1, true}},
     {}},
    {"a line comment does not reach a finding of no line",
     {"; tavik-check: ignore=no-main", "a=1"},
     {},
     {{"no-main", 0, false}},
     {"1: the suppression of 'no-main' silences nothing on line 2 (remove it)"}},
    {"the command line's codes",
     {"a=1"},
     {"macro-typo"},
     {{"macro-typo", 1, true}, {"macro-typo", 0, true}, {"missing-file", 1, false}},
     {}},
    {"the launcher's failure stays",
     {"; tavik-check: ignore-file=launcher-error"},
     {"launcher-error"},
     {{"launcher-error", 0, false}},
     {"1: 'launcher-error' cannot be suppressed: the launcher would fail ()"}},
    {"a launcher that the system would not start stays",
     {"; tavik-check: ignore-file=not-executable"},
     {"not-executable"},
     {{"not-executable", 0, false}},
     {"1: 'not-executable' cannot be suppressed: the launcher would fail ()"}},
    {"unused, unknown, malformed, and with no line after it",
     {"; tavik-check: ignore=missing-file", "a=1", "; tavik-check: ignore-file=macro-tpyo",
      "; tavik-check: ignore-file=no-main", "; tavik-check: ignore=", "; tavik-check: disable=x",
      "; tavik-check: ignore=missing-file"},
     {},
     {},
     {"1: the suppression of 'missing-file' silences nothing on line 2 (remove it)",
      "3: 'macro-tpyo' is no finding code, so its suppression silences nothing (macro-typo)",
      "4: the suppression of 'no-main' silences nothing in this check (remove it)",
      "5: this comment is no valid suppression and silences nothing: 'tavik-check: ignore=' "
      "(write '; tavik-check: ignore=CODE' or '; tavik-check: ignore-file=CODE')",
      "6: this comment is no valid suppression and silences nothing: 'tavik-check: disable=x' "
      "(write '; tavik-check: ignore=CODE' or '; tavik-check: ignore-file=CODE')",
      "7: the suppression of 'missing-file' has no line after it to silence (remove it)"}},
    {"lines that are no comments, and a suppression without its ':'",
     {"; tavik-check ignore=missing-file", " ; tavik-check: ignore=missing-file", "a=1"},
     {},
     {{"missing-file", 3, false}},
     {"1: this comment lacks the ':' after 'tavik-check', so it is no suppression and silences "
      "nothing: 'tavik-check ignore=missing-file' (; tavik-check: ignore=missing-file)"}},
    {"ordinary comments",
     {"; tavik-check runs in CI", "; tavik-check, ignore=this", "a=1"},
     {},
     {{"missing-file", 3, false}},
     {}},
};

TEST(Suppressions, SilenceCountAndReportTheUnused) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, since count and use build up in it.
        check::Suppressions s = read(c.cfg, c.ignored);
        std::size_t silenced = 0;
        for (const Finding& f : c.findings) {
            // The call also records the use, which count() and unused() report below.
            EXPECT_EQ(f.silenced, s.silences(f.code, f.line)) << f.code << " " << f.line;
            // Adds up the expected answers, not the returned ones. Findings are counted, not
            // suppressions: the single command line code 'macro-typo' silences two findings and
            // gives 2.
            silenced += f.silenced ? 1 : 0;
        }
        EXPECT_EQ(silenced, s.count());
        // Has to follow the loop: before any question, even the first row's suppression would be
        // reported as silencing nothing.
        EXPECT_EQ(c.unused, unusedNotes(s));
    }
}

} // namespace
