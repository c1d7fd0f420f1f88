// The string helpers: splitting, replacing, trimming, comparing, joining, formatting, and the
// message builder when memory runs out.
#include "share/native/common/tstrings.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/FailingAllocations.h"

namespace {

using Tokens = std::vector<std::string>;

// The brackets mark both ends of a value in a failure trace, so an empty string prints as [] and
// leading or trailing blanks can be counted.
std::string show(const std::string& s) {
    return "[" + s + "]";
}

// ---------------------------------------------------------------------------------------
// split

struct SplitCase {
    // The expected result comes first in each row, then the call's inputs in argument order. Text
    // and delimiter are both strings, so swapping them in a row still compiles and silently tests
    // something else.
    Tokens expected;
    std::string text;
    std::string delimiter;
};

// With a non-empty text and delimiter, n matches give n + 1 tokens, so ",," gives three empty
// ones. An empty text or an empty delimiter gives no token, not one empty token. Matches are taken
// from the left without overlap: in ":::" the delimiter "::" is found at offset 0 and the
// remaining ":" becomes the last token.
TEST(TstringsSplit, KeepAllTokens) {
    const SplitCase cases[] = {
        {{}, "", ","},
        {{}, "", ""},
        {{}, "a,b", ""},
        {{"a"}, "a", ","},
        {{"a", "b", "c"}, "a,b,c", ","},
        {{"", "a"}, ",a", ","},
        {{"a", ""}, "a,", ","},
        {{"a", "", "b"}, "a,,b", ","},
        {{"", ""}, ",", ","},
        {{"", "", ""}, ",,", ","},
        {{"a", "b,c"}, "a::b,c", "::"},
        {{"a:b", "c"}, "a:b::c", "::"},
        {{"", ":"}, ":::", "::"},
        {{"", "", ""}, "::::", "::"},
        {{"ab"}, "ab", "abc"},
        {{"x"}, "x", "::"},
        {{"", ""}, "abc", "abc"},
        {{"/usr/lib", "", "/opt/lib"}, "/usr/lib;;/opt/lib", ";"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(show(c.text) + " at " + show(c.delimiter));
        Tokens out;
        tstrings::split(out, c.text, c.delimiter);
        EXPECT_EQ(c.expected, out);
        // Leaving out the mode must give the same tokens as naming KeepAllTokens, so each row is
        // run both ways.
        Tokens explicitMode;
        tstrings::split(explicitMode, c.text, c.delimiter, tstrings::KeepAllTokens);
        EXPECT_EQ(c.expected, explicitMode);
    }
}

// split adds to the vector it is given and never clears it, and the empty token that is already
// there stays. A caller that reuses a vector must clear it first.
TEST(TstringsSplit, AppendsAfterExistingTokens) {
    Tokens out{"keep", ""};
    tstrings::split(out, "a,,b", ",");
    EXPECT_EQ((Tokens{"keep", "", "a", "", "b"}), out);

    // Both calls hit the cases that yield no token, so the vector must still hold the five entries
    // from the first call.
    tstrings::split(out, "", ",");
    tstrings::split(out, "zz", "");
    EXPECT_EQ((Tokens{"keep", "", "a", "", "b"}), out);
}

// The second mode keeps the first token, drops an empty last token and drops inner tokens
// only when they are empty: one-byte tokens are data and stay.
TEST(TstringsSplit, SkipEmptyTokens) {
    // For ",,," the token before the first comma is empty but kept as the first one, the two inner
    // empties are dropped and so is the empty last one, which leaves {""}. A leading delimiter
    // therefore still produces an empty token in this mode.
    const SplitCase cases[] = {
        {{}, "", ","},
        {{}, "a,b", ""},
        {{"a"}, "a", ","},
        {{"a", "b", "c"}, "a,b,c", ","},
        {{"", "a"}, ",a", ","},
        {{"a"}, "a,", ","},
        {{"a", "b"}, "a,,b", ","},
        {{"a", "b"}, "a,,,,b", ","},
        {{""}, ",", ","},
        {{""}, ",,,", ","},
        {{"ab", "c", "de"}, "ab,c,de", ","},
        {{"ab", "c", "de"}, "ab,,c,,de,,", ","},
        {{"a", "b"}, "a::::b::", "::"},
        {{"xy"}, "xy", "xyz"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(show(c.text) + " at " + show(c.delimiter));
        // The vector is new for each row because split appends; a shared one would carry over the
        // tokens of earlier rows.
        Tokens out;
        tstrings::split(out, c.text, c.delimiter, tstrings::SkipEmptyTokens);
        EXPECT_EQ(c.expected, out);
    }
}

TEST(TstringsSplit, AnyNonZeroModeSkips) {
    Tokens out{"pre"};
    // 7 is passed as a mode without using a named constant, and it drops the inner and the last
    // empty token as SkipEmptyTokens does. The "pre" entry already in the vector is left alone.
    tstrings::split(out, "a,,b,", ",", static_cast<tstrings::SplitType>(7));
    EXPECT_EQ((Tokens{"pre", "a", "b"}), out);
}

// ---------------------------------------------------------------------------------------
// replace and trim

struct ReplaceCase {
    std::string expected;
    std::string text;
    std::string search;
    std::string replacement;
};

// The scan goes on behind each inserted replacement and never looks at it again. That is why
// "$APPDIR" can be replaced by text containing "$APPDIR" without looping, and why "aaa" with "aa"
// to "a" gives "aa": the first two letters become "a", the third is copied, and the new pair is
// not matched. An empty search string returns the text unchanged.
TEST(TstringsReplace, Table) {
    const ReplaceCase cases[] = {
        {"", "", "a", "b"},
        {"abc", "abc", "", "x"},
        {"abc", "abc", "x", "y"},
        {"xbc", "abc", "a", "x"},
        {"x-x-x", "a-a-a", "a", "x"},
        {"aa-aa", "a-a", "a", "aa"},
        {"$APPDIR$APPDIR/lib", "$APPDIR/lib", "$APPDIR", "$APPDIR$APPDIR"},
        {"bc", "abc", "a", ""},
        {"", "aaaa", "a", ""},
        {"aa", "aaa", "aa", "a"},
        {"ba", "aaa", "aa", "b"},
        {"/opt/app/lib:/opt/app", "$X/lib:$X", "$X", "/opt/app"},
        {"abc", "abc", "abcd", "z"},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(show(c.text) + " " + show(c.search) + " -> " + show(c.replacement));
        EXPECT_EQ(c.expected, tstrings::replace(c.text, c.search, c.replacement));
    }
}

struct TrimCase {
    std::string expected;
    std::string text;
    // This is a set of single characters, not a substring; order and repeats make no difference,
    // so "ab" and "baab" trim alike.
    std::string chars;
};

// Characters are removed from both ends until one outside the set is met, and inner ones stay. "ab
// ab ab" with the set "ab" loses its outer pairs and keeps " ab ", since the blank is not in the
// set. The last row gives explicit lengths because a string built from a plain literal would end
// at the first NUL.
TEST(TstringsTrim, Table) {
    const TrimCase cases[] = {
        {"", "", " "},
        {"", "", ""},
        {"  a  ", "  a  ", ""},
        {"a", "  a  ", " "},
        {"a b", " a b ", " "},
        {"", "   ", " "},
        {"", "\t \t", " \t"},
        {"x", "\t x\n", "\n \t"},
        {"x", "abxba", "ab"},
        {"x", "abxba", "baab"},
        {"a b", "a b", "x"},
        {" ab ", "ab ab ab", "ab"},
        {std::string("x", 1), std::string("\0x\0", 3), std::string("\0", 1)},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(show(c.text) + " by " + show(c.chars));
        EXPECT_EQ(c.expected, tstrings::trim(c.text, c.chars));
    }
}

// ---------------------------------------------------------------------------------------
// equals, startsWith, endsWith, toLower

struct CompareCase {
    bool expected;
    // In the prefix and suffix tables, a is the text looked at and b is the prefix or suffix
    // looked for.
    std::string a;
    std::string b;
    tstrings::CompareType mode;
};

// Length counts as well as content: "abc" differs from the four-byte "abc" plus NUL, which a C
// string comparison would call equal. The bytes C0 and E0 differ by 0x20, just as ASCII upper and
// lower case do, yet they must not fold.
TEST(TstringsCompare, Equals) {
    const CompareCase cases[] = {
        {true, "", "", tstrings::MatchCase},
        {false, "", "a", tstrings::MatchCase},
        {false, "a", "", tstrings::MatchCase},
        {true, "abc", "abc", tstrings::MatchCase},
        {false, "abc", "ABC", tstrings::MatchCase},
        {false, "abc", "abcd", tstrings::MatchCase},
        {false, "abc", std::string("abc\0", 4), tstrings::MatchCase},
        {true, "", "", tstrings::FoldCase},
        {false, "", " ", tstrings::FoldCase},
        {true, "abc", "ABC", tstrings::FoldCase},
        {true, "MiXeD-1", "mIxEd-1", tstrings::FoldCase},
        {false, "abc", "abd", tstrings::FoldCase},
        {false, "abc", "ABCD", tstrings::FoldCase},
        // Non-ASCII bytes are compared exactly: "é" (C3 A9) and "É" (C3 89) differ.
        {false, "\xC3\xA9", "\xC3\x89", tstrings::FoldCase},
        {true, "A\xC3\xA9", "a\xC3\xA9", tstrings::FoldCase},
        {false, "\xC0", "\xE0", tstrings::FoldCase},
        // Only 1 folds; every other mode value compares exactly.
        {false, "abc", "ABC", static_cast<tstrings::CompareType>(2)},
        {true, "abc", "abc", static_cast<tstrings::CompareType>(2)},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(show(c.a) + " vs " + show(c.b) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(c.expected, tstrings::equals(c.a, c.b, c.mode));
    }
    // Without a mode argument the comparison is case-sensitive.
    EXPECT_FALSE(tstrings::equals("abc", "ABC"));
}

// An empty prefix matches every text, including the empty one, and a prefix longer than the text
// never matches, even if the text agrees as far as it goes, as with "ab" and "ABC".
TEST(TstringsCompare, StartsWith) {
    const CompareCase cases[] = {
        {true, "", "", tstrings::MatchCase},
        {true, "abc", "", tstrings::MatchCase},
        {true, "abc", "ab", tstrings::MatchCase},
        {true, "abc", "abc", tstrings::MatchCase},
        {false, "abc", "abcd", tstrings::MatchCase},
        {false, "", "a", tstrings::MatchCase},
        {false, "abc", "AB", tstrings::MatchCase},
        {false, "abc", "bc", tstrings::MatchCase},
        {true, "", "", tstrings::FoldCase},
        {true, "abc", "", tstrings::FoldCase},
        {true, "abc", "AB", tstrings::FoldCase},
        {true, "-PSN_0_1", "-psn_", tstrings::FoldCase},
        {false, "ab", "ABC", tstrings::FoldCase},
        {false, "\xC3\x89t\xC3\xA9", "\xC3\xA9", tstrings::FoldCase},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(show(c.a) + " starts with " + show(c.b) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(c.expected, tstrings::startsWith(c.a, c.b, c.mode));
    }
    // The default mode is exact here too; the same pair matches in the table under FoldCase.
    EXPECT_FALSE(tstrings::startsWith("abc", "AB"));
}

// The rows with a suffix longer than the text matter because the start offset is a difference of
// sizes: for "abc" and "zabc" it would be 3 - 4, which wraps around in an unsigned type. The
// result must be false.
TEST(TstringsCompare, EndsWith) {
    const CompareCase cases[] = {
        {true, "", "", tstrings::MatchCase},
        {true, "abc", "", tstrings::MatchCase},
        {true, "abc", "bc", tstrings::MatchCase},
        {true, "abc", "abc", tstrings::MatchCase},
        {false, "abc", "zabc", tstrings::MatchCase},
        {false, "", "c", tstrings::MatchCase},
        {false, "abc", "BC", tstrings::MatchCase},
        {false, "abc", "ab", tstrings::MatchCase},
        {true, "", "", tstrings::FoldCase},
        {true, "app.CFG", ".cfg", tstrings::FoldCase},
        {false, "bc", "ABC", tstrings::FoldCase},
        {false, "t\xC3\xA9", "\xC3\x89", tstrings::FoldCase},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(show(c.a) + " ends with " + show(c.b) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(c.expected, tstrings::endsWith(c.a, c.b, c.mode));
    }
    EXPECT_FALSE(tstrings::endsWith("app.CFG", ".cfg"));
}

// The characters @, [, ` and { lie directly beside the ranges A to Z and a to z in ASCII, so an
// off-by-one range check would change one of them. Bytes above 0x7F pass through, and an embedded
// NUL does not end the conversion.
TEST(TstringsCompare, ToLower) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc", "ABC"},
        {"az@[`{09", "AZ@[`{09"},
        {"mixed case 12", "MiXeD CaSe 12"},
        {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.second));
        EXPECT_EQ(c.first, tstrings::toLower(c.second));
    }
}

// ---------------------------------------------------------------------------------------
// join

TEST(TstringsJoin, Table) {
    // Separators go between elements, even empty ones, so two empty strings give ", ". No elements
    // and one empty element both give "", so the joined text cannot tell them apart.
    const std::pair<std::string, Tokens> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"", {""}},
        {"a, b", {"a", "b"}},
        {"a, , b", {"a", "", "b"}},
        {", ", {"", ""}},
        {"x, y, z", {"x", "y", "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.first));
        EXPECT_EQ(c.first, tstrings::join(c.second.begin(), c.second.end(), std::string(", ")));
    }
}

TEST(TstringsJoin, SeparatorCharacterAndEmptySeparator) {
    // The empty third element shows up as two colons in a row; it is not skipped.
    EXPECT_EQ("/a:/b::/c", join({"/a", "/b", "", "/c"}, ':'));
    EXPECT_EQ("", join({}, ':'));
    EXPECT_EQ("only", join({"only"}, ':'));
    const Tokens parts{"a", "b", "c"};
    EXPECT_EQ("abc", tstrings::join(parts.begin(), parts.end(), std::string()));
    // Moving both iterators inwards leaves only "b", so no separator is written. join works on
    // whatever range it gets, not on a whole container.
    EXPECT_EQ("b", tstrings::join(parts.begin() + 1, parts.end() - 1, std::string("-")));
}

// ---------------------------------------------------------------------------------------
// unsafe_format

const char* nullFormat() {
    // The pointer itself is volatile, so the compiler has to read it at run time and cannot treat
    // the format argument as a known null, which could draw a warning or be optimised on.
    static const char* volatile format = nullptr;
    return format;
}

// The arguments are variadic, so each must have the type its conversion expects: %ld takes -7L,
// not -7. The # flag adds the 0x in front of 1f, and %% prints one percent sign.
TEST(TstringsFormat, FormatsValues) {
    // A result of length zero is a valid outcome and must not be taken for a failure.
    EXPECT_EQ("", tstrings::unsafe_format("%s", ""));
    EXPECT_EQ("plain", tstrings::unsafe_format("plain"));
    EXPECT_EQ("x=42 y=-7 s=abc 0x1f 3.50 %",
              tstrings::unsafe_format("x=%d y=%ld s=%s %#x %.2f %%", 42, -7L, "abc", 31, 3.5));
}

// The angle brackets add two characters, so size 254 gives 256 characters, or 257 bytes with the
// terminating NUL. The sizes step across 256 and 512, where a buffer that is one byte short would
// cut off the closing bracket.
TEST(TstringsFormat, OutputAroundAndBeyondTheFirstBuffer) {
    for (const std::size_t size : {254u, 255u, 256u, 257u, 511u, 512u, 513u, 5000u}) {
        SCOPED_TRACE(size);
        const std::string text(size, 'q');
        const std::string expected = "<" + text + ">";
        const std::string result = tstrings::unsafe_format("<%s>", text.c_str());
        EXPECT_EQ(expected.size(), result.size());
        EXPECT_EQ(expected, result);
    }
    // Here the length comes from the field width, not from a long argument: 299 blanks and the 5
    // fill the 300 columns, and the rest follows uncut.
    const std::string padded = tstrings::unsafe_format("%300d|%s", 5, "tail");
    EXPECT_EQ(std::string(299, ' ') + "5|tail", padded);
}

TEST(TstringsFormat, NullFormatIsRejected) {
    try {
        tstrings::unsafe_format(nullFormat(), 1);
        // Reaching this line means that the call returned normally. FAIL records the failure and
        // leaves the test; it throws nothing by default, so the handler below does not catch it.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Destination buffer can't be NULL", e.what());
    }
}

// A wide character that the C locale cannot encode makes vsnprintf fail with a negative
// result; growing the buffer cannot help, so the call throws instead of looping.
TEST(TstringsFormat, EncodingErrorThrows) {
    // The first character can be encoded and the second cannot, so the conversion breaks off in
    // the middle of the argument. This relies on the program still running in the C locale it
    // starts with.
    const wchar_t wide[] = {L'a', static_cast<wchar_t>(0x100), L'\0'};
    try {
        tstrings::unsafe_format("[%ls]", wide);
        FAIL() << "no exception";
    } catch (const std::invalid_argument&) {
        // std::invalid_argument is a logic_error, not a runtime_error, so the next handler would
        // not see it. This one separates a rejected argument from a failed conversion.
        FAIL() << "wrong exception type";
    } catch (const std::runtime_error& e) {
        // The message holds the format as passed, not expanded. The error text is taken from
        // strerror because its wording depends on the platform, and it matches only if errno still
        // holds EILSEQ when the message is built.
        EXPECT_EQ(std::string("vsnprintf([%ls]) failed. Error: ") + std::strerror(EILSEQ),
                  e.what());
    }
}

// ---------------------------------------------------------------------------------------
// the message builder

TEST(TstringsAny, BuildsText) {
    EXPECT_EQ("", tstrings::any().str());
    EXPECT_EQ("from string", tstrings::any(std::string("from string")).str());
    EXPECT_EQ("from chars", tstrings::any("from chars").str());

    // The expected digits are 2^64 - 1, so this check assumes a 64-bit size_t.
    const std::size_t size = std::numeric_limits<std::size_t>::max();
    tstrings::any builder("n=");
    // The text given to the constructor must stay in front. A plain std::ostringstream built from
    // "n=" starts writing at its beginning and would overwrite it.
    builder << 42 << " u=" << size << " neg=" << -3 << " c=" << 'x' << " s=" << std::string("str");
    EXPECT_EQ("n=42 u=18446744073709551615 neg=-3 c=x s=str", builder.str());
    // str() is a copy: the builder keeps its text and goes on appending.
    EXPECT_EQ("n=42 u=18446744073709551615 neg=-3 c=x s=str!", (builder << "!").str());

    // The address is only printed and never dereferenced. It is expected as 0x and lower-case hex
    // digits without zero padding.
    const void* pointer = reinterpret_cast<const void*>(std::uintptr_t{0x1234abcd});
    EXPECT_EQ("p=0x1234abcd", (tstrings::any() << "p=" << pointer).str());

    // The string is inserted by its length: one bracket, three bytes and another bracket make
    // five, with the NUL in the middle.
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(std::string("[a\0b]", 5), (tstrings::any("[") << withNul << "]").str());
}

// However its growth fails, the builder raises std::bad_alloc or gives the whole text: a
// string stream that cannot grow would otherwise drop the rest of the text quietly.
TEST(TstringsAny, OutOfMemoryRaisesInsteadOfCuttingTheText) {
    // 300 characters are more than a small string holds in place, so building the message has to
    // allocate memory.
    const std::string tail(300, 'x');
    // Each run does exactly the same work, so allocation n falls on the same step every time and a
    // count taken from one run holds for the next.
    const auto build = [&tail] {
        return (tstrings::any("Failed to find QORM in \"")
                << tail << "\" directory, " << 12345 << " candidates")
            .str();
    };
    const std::string whole = build();
    const long allocations = testsupport::allocationsOf(build);
    // With a count of zero the loop below would not run at all and the test would pass without
    // checking anything.
    ASSERT_LT(0, allocations);
    for (long n = 1; n <= allocations; ++n) {
        // Each position is tried with both values of persist; the trace marks the true case with
        // "on" after the number.
        for (const bool persist : {false, true}) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << (persist ? " on" : ""));
            std::string text;
            bool raised = false;
            long failed = 0;
            {
                // The inner block limits how long this object lives. The trace is set up before it
                // and the expectations run after it, since both may allocate memory themselves and
                // would disturb the count or fail.
                const testsupport::FailingAllocations failing(n, persist);
                try {
                    text = build();
                } catch (const std::bad_alloc&) {
                    raised = true;
                }
                // The count has to be copied out here because the object is gone after the closing
                // brace.
                failed = failing.failed();
            }
            // At least one allocation must really have failed, or this round says nothing about
            // running out of memory.
            EXPECT_LT(0, failed);
            // Text is compared only if build returned. After an exception it is still empty, as
            // the assignment never took place.
            if (!raised) {
                EXPECT_EQ(whole, text);
            }
        }
    }
}

} // namespace
