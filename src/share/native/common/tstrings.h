// String helpers. tstrings::any builds messages: each `<<` appends a value's text.
#pragma once

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "share/native/common/export.h"

namespace tstrings {

// Printf-style formatting into a new string. Throws std::invalid_argument for a null
// format and std::runtime_error when the C library reports an encoding error.
std::string unsafe_format(const char* format, ...) TVK_PRINTF_FORMAT(1, 2);

// Any value other than FoldCase compares byte for byte. The fixed underlying type makes
// such values well defined.
enum CompareType : int { MatchCase = 0, FoldCase = 1 };

// KeepAllTokens keeps every token. SkipEmptyTokens drops an empty last token and every
// empty token that lies between two delimiters; the first token is always kept. Any value
// other than KeepAllTokens acts as SkipEmptyTokens.
enum SplitType : int { KeepAllTokens = 0, SkipEmptyTokens = 1 };

// Byte for byte, or with FoldCase after toLower of both sides.
bool equals(const std::string& a, const std::string& b, CompareType ct = MatchCase);
// Each byte lowered by tolower; the launcher keeps the "C" locale, so only 'A'-'Z' change.
std::string toLower(const std::string& s);

// The length of the valid UTF-8 sequence at `pos` of `s` (pos < s.size()), or 0 when the byte
// there begins none. Overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t utf8SequenceLength(const std::string& s, std::size_t pos);
// What escaped() writes as escapes besides the bytes that are not valid UTF-8.
enum class EscapeSet {
    InvalidBytes,        // nothing else: control characters are kept
    Controls,            // every character a terminal or a log reader could act on
    ControlsButLineFeed, // the same with line feeds kept, for text of several lines
};
// `s` as valid UTF-8 for a terminal, a log or an alert: every byte that is not part of valid
// UTF-8 as \xNN and, with a control set, the C0 controls and DEL (tab, line feed and carriage
// return as \t, \n and \r, the others as \xNN), the C1 controls U+0080 to U+009F, the line and
// paragraph separators U+2028 and U+2029 and the bidirectional controls U+061C, U+200E, U+200F,
// U+202A to U+202E and U+2066 to U+2069, each byte of these as \xNN. Everything else is kept.
std::string escaped(const std::string& s, EscapeSet set);
// Whether `str` begins (ends) with `prefix` (`suffix`), compared as equals() does.
bool startsWith(const std::string& str, const std::string& prefix, CompareType ct = MatchCase);
bool endsWith(const std::string& str, const std::string& suffix, CompareType ct = MatchCase);

// Appends the tokens of `str` to `out`, which is never cleared; "" or an empty delimiter
// appends nothing ("a::b" at ":" gives "a", "", "b").
void split(std::vector<std::string>& out, const std::string& str, const std::string& delimiter,
           SplitType st = KeepAllTokens);

// Every occurrence of `search`, left to right, replaced; the inserted text is not searched
// again. An empty `search` leaves `str` unchanged.
std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement);
// `str` without the characters of `chars` at either end; an empty `chars` trims nothing.
std::string trim(const std::string& str, const std::string& chars);

// The items in order, `separator` between each two.
template <class It> std::string join(It first, It last, const std::string& separator) {
    std::string result;
    for (It it = first; it != last; ++it) {
        if (it != first) {
            result += separator;
        }
        result += *it;
    }
    return result;
}

// Message builder: strings are appended unchanged, other values in the stream's default form.
// Throws std::bad_alloc when the text cannot grow: it never hands out text cut short.
class any {
public:
    any() {}
    any(const std::string& v) { append(v); }
    any(const char* v) { append(v); }

    template <class T> any& operator<<(const T& v) {
        append(v);
        return *this;
    }

    std::string str() const { return data.str(); }

private:
    // A string stream that cannot grow fails quietly: it sets badbit and drops the rest.
    template <class T> void append(const T& v) {
        data << v;
        if (data.bad()) {
            throw std::bad_alloc();
        }
    }

    std::ostringstream data;
};

} // namespace tstrings

// tstrings::join with a one-character separator.
std::string join(const std::vector<std::string>& items, char separator);
