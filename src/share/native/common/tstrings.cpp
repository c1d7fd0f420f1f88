// The string helpers: formatting, comparing, splitting, replacing, trimming and joining, the
// escaping of control characters, and UTF-8 sequence lengths.
#include "share/native/common/tstrings.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tstrings {

std::string unsafe_format(const char* format, ...) {
    if (!format) {
        throw std::invalid_argument("Destination buffer can't be NULL");
    }
    // The buffer grows in steps of 256 bytes until the whole output fits. The needed size
    // is known after the first attempt, so the buffer jumps straight to the step that fits.
    const std::size_t step = 256;
    std::vector<char> buf(step);
    for (;;) {
        // vsnprintf uses up the argument list, so each attempt has to start it afresh.
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buf.data(), buf.size(), format, args);
        // Saved at once, because later calls may overwrite errno.
        const int error = errno;
        va_end(args);
        // A negative result is an encoding error, not a short buffer: growing would not help.
        if (n < 0) {
            throw std::runtime_error(std::string("vsnprintf(") + format +
                                     ") failed. Error: " + std::strerror(error));
        }
        // One more for the terminating null: n = 256 needs 257 bytes and does not fit the first
        // buffer.
        const std::size_t needed = static_cast<std::size_t>(n) + 1;
        if (needed <= buf.size()) {
            return std::string(buf.data(), static_cast<std::size_t>(n));
        }
        // Rounds up to a multiple of 256: needed = 257 gives 512 / 256 * 256 = 512.
        buf.assign((needed + step - 1) / step * step, 0);
    }
}

std::string toLower(const std::string& s) {
    std::string result(s);
    for (char& c : result) {
        // tolower is undefined for negative values other than EOF, which a plain char above 0x7F
        // may be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

bool equals(const std::string& a, const std::string& b, CompareType ct) {
    if (ct == FoldCase) {
        return toLower(a) == toLower(b);
    }
    return a == b;
}

bool startsWith(const std::string& str, const std::string& prefix, CompareType ct) {
    if (str.size() < prefix.size()) {
        return false;
    }
    return equals(str.substr(0, prefix.size()), prefix, ct);
}

bool endsWith(const std::string& str, const std::string& suffix, CompareType ct) {
    // Also keeps the subtraction below from wrapping around.
    if (str.size() < suffix.size()) {
        return false;
    }
    return equals(str.substr(str.size() - suffix.size()), suffix, ct);
}

void split(std::vector<std::string>& out, const std::string& str, const std::string& delimiter,
           SplitType st) {
    // An empty delimiter would match at `start` without moving it, and the loop would never end.
    if (str.empty() || delimiter.empty()) {
        return;
    }
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const std::size_t pos = str.find(delimiter, start);
        if (pos == std::string::npos) {
            // `start` equals the size when `str` ends with a delimiter: "a:" yields a final ""
            // only with KeepAllTokens.
            if (st == KeepAllTokens || start < str.size()) {
                out.push_back(str.substr(start));
            }
            return;
        }
        // With SkipEmptyTokens, ":a" gives "" and "a", while "a::b" gives "a" and "b".
        if (st == KeepAllTokens || first || pos > start) {
            out.push_back(str.substr(start, pos - start));
        }
        first = false;
        start = pos + delimiter.size();
    }
}

std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement) {
    if (search.empty()) {
        return str;
    }
    // Built by appending, so the cost stays linear in the number of occurrences. The search
    // resumes after each occurrence in the original text, so inserted text is never searched.
    std::string result;
    std::size_t start = 0;
    std::size_t pos;
    while ((pos = str.find(search, start)) != std::string::npos) {
        result.append(str, start, pos - start);
        result += replacement;
        start = pos + search.size();
    }
    result.append(str, start, std::string::npos);
    return result;
}

namespace {

void appendHexByte(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

// Whether the valid sequence of `n` bytes at `p` is a control character of escaped()'s set
// beyond C0 and DEL: C1, U+2028/2029 or a bidirectional control.
bool isWideControl(const unsigned char* p, std::size_t n) {
    if (n == 2) {
        // U+0080 to U+009F; U+061C is D8 9C.
        return (p[0] == 0xC2 && p[1] < 0xA0) || (p[0] == 0xD8 && p[1] == 0x9C);
    }
    if (n == 3 && p[0] == 0xE2 && p[1] == 0x80) {
        // U+200E, U+200F, U+2028 to U+202E.
        return p[2] == 0x8E || p[2] == 0x8F || (p[2] >= 0xA8 && p[2] <= 0xAE);
    }
    if (n == 3 && p[0] == 0xE2 && p[1] == 0x81) {
        // U+2066 to U+2069.
        return p[2] >= 0xA6 && p[2] <= 0xA9;
    }
    return false;
}

} // namespace

std::string escaped(const std::string& s, EscapeSet set) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const unsigned char* const p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
        const std::size_t n = utf8SequenceLength(s, pos);
        if (n == 0) {
            appendHexByte(out, p[0]);
            ++pos;
            continue;
        }
        const bool controls = set != EscapeSet::InvalidBytes;
        if (controls && n == 1 && (p[0] < 0x20 || p[0] == 0x7F) &&
            !(p[0] == '\n' && set == EscapeSet::ControlsButLineFeed)) {
            if (p[0] == '\t' || p[0] == '\n' || p[0] == '\r') {
                out += p[0] == '\t' ? "\\t" : p[0] == '\n' ? "\\n" : "\\r";
            } else {
                appendHexByte(out, p[0]);
            }
        } else if (controls && isWideControl(p, n)) {
            for (std::size_t i = 0; i < n; ++i) {
                appendHexByte(out, p[i]);
            }
        } else {
            out.append(s, pos, n);
        }
        pos += n;
    }
    return out;
}

std::string trim(const std::string& str, const std::string& chars) {
    if (str.empty()) {
        return std::string();
    }
    if (chars.empty()) {
        return str;
    }
    const std::size_t first = str.find_first_not_of(chars);
    // Every character is to be trimmed; substr would throw for this position.
    if (first == std::string::npos) {
        return std::string();
    }
    // Cannot fail, since a character to keep was found above. Trimming spaces from "  ab " gives
    // first = 2, last = 3, length 2.
    const std::size_t last = str.find_last_not_of(chars);
    return str.substr(first, last - first + 1);
}

std::size_t utf8SequenceLength(const std::string& s, std::size_t pos) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0x80-0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After 0xE0 a lower second byte would encode less than U+0800; after 0xED a higher one
        // would give a surrogate.
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // Limits the result to U+10000 through U+10FFFF.
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid; this also keeps the reads below in
    // bounds.
    if (pos + n > s.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(s[pos + i]);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) {
            return 0;
        }
    }
    return n;
}

} // namespace tstrings

std::string join(const std::vector<std::string>& items, char separator) {
    return tstrings::join(items.begin(), items.end(), std::string(1, separator));
}
