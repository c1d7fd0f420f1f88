// The suppression comments of a configuration file and the --ignore codes: what they leave
// out of a report, and the notes on those that silence nothing.
#include "share/native/check/Suppressions.h"

#include <algorithm>
#include <utility>

#include "share/native/check/FindingCodes.h"
#include "share/native/check/NearestName.h"

namespace check {

namespace {

// Matched byte for byte, so case counts. `sizeof` includes the terminating NUL: `sizeof
// directiveTag - 1` is the tag's 12 characters, and `- 2` is the 11 before the colon.
const char directiveTag[] = "tavik-check:";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Upper case is not accepted: a list stops at such a character, and parseDirective() then rejects
// the whole comment.
bool isCodeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::size_t skipBlanks(const std::string& s, std::size_t pos) {
    while (pos < s.size() && isBlank(s[pos])) {
        ++pos;
    }
    return pos;
}

// The codes of a suppression comment's text after the tag, and whether they are for the whole
// file; false when the text is no valid list.
bool parseDirective(const std::string& text, bool& wholeFile, std::vector<std::string>& codes) {
    // A position of 0 after the loop means that no keyword matched, since both keywords are longer
    // than that.
    std::size_t pos = 0;
    for (const char* keyword : {"ignore-file=", "ignore="}) {
        const std::string k(keyword);
        if (text.compare(0, k.size(), k) == 0) {
            wholeFile = k == "ignore-file=";
            pos = k.size();
            break;
        }
    }
    if (pos == 0) {
        return false;
    }
    while (true) {
        pos = skipBlanks(text, pos);
        const std::size_t start = pos;
        while (pos < text.size() && isCodeChar(text[pos])) {
            ++pos;
        }
        // An empty code fails the list, as in "ignore=" or after the trailing comma of
        // "ignore=a,". Codes read before it are already in `codes`, so callers must not use them
        // on false.
        if (pos == start) {
            return false;
        }
        codes.push_back(text.substr(start, pos - start));
        // Looks past blanks for a comma without moving `pos`, so that the return below can still
        // test the character right after the code. "a , b" gives a and b; "a b, c" gives only a,
        // the rest being a remark; "a;b" is rejected.
        const std::size_t next = skipBlanks(text, pos);
        if (next < text.size() && text[next] == ',') {
            pos = next + 1;
            continue;
        }
        // The list ends at the end of the line, or at a blank before a remark.
        return pos == text.size() || isBlank(text[pos]);
    }
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

} // namespace

// Used twice: silences() refuses these codes even when they are ignored by option or comment, and
// unused() words its note on them differently.
bool isSuppressible(const std::string& code) {
    return code != findingCode(Code::LauncherError).name &&
           code != findingCode(Code::UnsafeUserConfiguration).name &&
           code != findingCode(Code::NotExecutable).name;
}

Suppressions::Suppressions(std::vector<std::string> ignoredCodes)
    : ignored(std::move(ignoredCodes)) {}

// Takes the lines in file order. A comment adds entries with target -1, and the next line that is
// no comment becomes the target of all those waiting, so several comments in a row share one
// target line. Whole-file entries get target 0 at once and never wait.
void Suppressions::line(std::int64_t number, const std::string& text, bool comment) {
    if (!comment) {
        // Entries before `firstPending` all have their target, so each is visited here once
        // however many lines follow. Only now does a line entry get into `byCode`; until then
        // silences() cannot find it.
        for (; firstPending < entries.size(); ++firstPending) {
            Entry& e = entries[firstPending];
            if (e.target < 0) {
                e.target = number;
                byCode[e.code].byTarget[number].push_back(firstPending);
            }
        }
        return;
    }
    // Drops the character that starts the comment.
    std::string body = text.substr(text.empty() ? 0 : 1);
    // Left in place, the '\r' would follow the last code directly and, being no blank, make the
    // list invalid.
    if (!body.empty() && body.back() == '\r') {
        body.pop_back(); // a CR LF file
    }
    const std::size_t start = skipBlanks(body, 0);
    if (body.compare(start, sizeof directiveTag - 1, directiveTag) != 0) {
        // The tag without its ':' ("; tavik-check ignore=CODE") reads as a plain comment.
        const std::size_t tagEnd = start + sizeof directiveTag - 2;
        const std::size_t after = skipBlanks(body, tagEnd);
        bool wholeFile = false;
        std::vector<std::string> codes;
        // The comparison must come first: it fails when the body ends before `tagEnd`, which keeps
        // `substr(after)` within the string. At least one blank must follow the tag, and only a
        // valid list counts, so prose that mentions the tag is left alone.
        if (body.compare(start, tagEnd - start, directiveTag, tagEnd - start) == 0 &&
            after > tagEnd && parseDirective(body.substr(after), wholeFile, codes)) {
            malformed.push_back(
                Malformed{number, body.substr(start),
                          "; " + std::string(directiveTag) + " " + body.substr(after)});
        }
        return;
    }
    const std::string rest = body.substr(skipBlanks(body, start + sizeof directiveTag - 1));
    bool wholeFile = false;
    std::vector<std::string> codes;
    if (!parseDirective(rest, wholeFile, codes)) {
        // The empty third field tells unused() that there is no corrected text to offer, so it
        // gives the general advice.
        malformed.push_back(Malformed{number, body.substr(start), std::string()});
        return;
    }
    for (const std::string& code : codes) {
        if (wholeFile) {
            // The index the entry is about to get, so this must stay ahead of the push_back.
            byCode[code].wholeFile.push_back(entries.size());
        }
        entries.push_back(Entry{number, wholeFile ? 0 : -1, code, false});
    }
}

// Besides answering, this marks the matching entries as used, which unused() relies on, and adds
// `findings` to the silenced count. Comments are looked up even when the code is in `ignored`, so
// one that matches is not reported as idle.
bool Suppressions::silences(const std::string& code, std::int64_t line, std::size_t findings) {
    if (!isSuppressible(code)) {
        return false;
    }
    bool found = std::find(ignored.begin(), ignored.end(), code) != ignored.end();
    const auto known = byCode.find(code);
    if (known != byCode.end()) {
        CodeEntries& c = known->second;
        if (!c.wholeFile.empty()) {
            found = true;
            // One match uses all whole-file entries of the code, duplicates included. The cursor
            // stays at the end afterwards, so later calls do not walk them again.
            for (; c.wholeFileUsed < c.wholeFile.size(); ++c.wholeFileUsed) {
                entries[c.wholeFile[c.wholeFileUsed]].used = true;
            }
        }
        // Targets of 0 and -1 are no lines, so a finding without a positive line can be silenced
        // only by option or for the whole file.
        const auto onLine = line > 0 ? c.byTarget.find(line) : c.byTarget.end();
        if (onLine != c.byTarget.end()) {
            found = true;
            for (const std::size_t i : onLine->second) {
                entries[i].used = true;
            }
        }
    }
    silenced += found ? findings : 0;
    return found;
}

// Meaningful only after the file's lines have gone through line() and the findings through
// silences(); before that, entries still count as unused.
Diagnostics Suppressions::unused(const std::string& cfgPath,
                                 const std::vector<std::string>& knownCodes) const {
    Diagnostics out;
    const auto note = [&](std::int64_t line, const std::string& message,
                          const std::string& suggestion) {
        out.push_back(Diagnostic{severityOf(Code::UnusedSuppression),
                                 findingCode(Code::UnusedSuppression).name, cfgPath, line, message,
                                 suggestion});
    };
    for (const Malformed& m : malformed) {
        if (!m.fixed.empty()) {
            note(m.line,
                 "this comment lacks the ':' after 'tavik-check', so it is no suppression and "
                 "silences nothing: " +
                     quoted(m.text),
                 m.fixed);
            continue;
        }
        note(m.line,
             "this comment is no valid suppression and silences nothing: " + quoted(m.text),
             "write '; tavik-check: ignore=CODE' or '; tavik-check: ignore-file=CODE'");
    }
    // The entries come in line order, and a report lists the first notes of a code only: the
    // nearest code is looked for where the note can be listed, so that a comment of thousands
    // of names costs no more than one of a few.
    std::size_t entryNotes = 0;
    for (const Entry& e : entries) {
        if (e.used) {
            continue;
        }
        // Counts entry notes only. Malformed notes sorted in between can only push an entry
        // further down the report, so no note that can be listed misses its suggestion.
        const bool listed = entryNotes++ < maxFindingsPerCode;
        const bool known = std::find(knownCodes.begin(), knownCodes.end(), e.code) != knownCodes.end();
        if (!known) {
            note(e.line, quoted(e.code) + " is no finding code, so its suppression silences nothing",
                 listed ? nearestName(e.code, knownCodes) : std::string());
        } else if (!isSuppressible(e.code)) {
            note(e.line, quoted(e.code) + " cannot be suppressed: the launcher would fail", "");
        } else if (e.target == 0) {
            note(e.line, "the suppression of " + quoted(e.code) + " silences nothing in this check",
                 "remove it");
        } else if (e.target < 0) {
            note(e.line, "the suppression of " + quoted(e.code) +
                             " has no line after it to silence",
                 "remove it");
        } else {
            note(e.line, "the suppression of " + quoted(e.code) + " silences nothing on line " +
                             std::to_string(e.target),
                 "remove it");
        }
    }
    // Merges the malformed notes with the entry notes by line; being stable, it keeps the codes of
    // one comment in their written order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    return out;
}

} // namespace check
