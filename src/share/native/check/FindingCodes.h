// Every finding code of the bundle check, once: its stable name, its severity and when it
// fires. CfgFindings, BundleCheck and InfoPlist make their findings from these entries; the
// packagers' reference lists the same codes with the same severities (sections 10 and 11),
// which test/check/FindingCodes_test.cpp holds it to.
//
// A new code is one enumerator in Code and one entry, at the same place, in findingCodes.
// A code whose findings take another severity in some cases names it as `other`; the reference
// then gives both.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "share/native/check/Diagnostic.h"

namespace check {

// The enumerators take the values 0, 1, 2 and so on, and each value is the index of its entry in
// findingCodes; giving one an explicit value would break that. The order also carries meaning,
// since referencePlace() sorts codes by ranges of it. Inserting a code shifts the values behind
// it, so what has to stay the same between builds is the entry's name, not the number.
enum class Code {
    // The configuration file's lines (CfgFindings).
    ByteOrderMark,
    CarriageReturn,
    IndentedLine,
    NotAComment,
    UnknownSection,
    OutsideSection,
    UnknownProperty,
    MissingEquals,
    // The first code with two severities: severityOf(Code::UnusedProperty) is Warning, and with
    // `other` true it is Note.
    UnusedProperty,
    ReplacedBlock,
    RepeatedProperty,
    TextAfterHeader,
    // The last code about the file's lines as they are written; the next group judges values once
    // their macros are expanded.
    UnusedSuppression,
    // The configuration's values after expansion (CfgFindings).
    UnsettledMacro,
    MacroTypo,
    NotExpanded,
    RelativePath,
    MissingFile,
    NoMain,
    NulByte,
    UnexaminablePath,
    // For instance the single value "-a -b" reaches the runtime as one argument with a blank in
    // it, not as two options.
    OptionsInOneValue,
    BlankAroundValue,
    CommentInValue,
    QuotedValue,
    MainClassNotFound,
    // The bundle and the environment (BundleCheck).
    LauncherLocation,
    UserConfiguration,
    NoHome,
    LibraryPath,
    FinderDiffers,
    LauncherError,
    NotExecutable,
    // Kept apart from LauncherError because it tells of the check's own limits, not of a start
    // that is known to fail; both are errors, so only the code tells them apart.
    CheckError,
    UnsafeUserConfiguration,
    PackageNameEscapes,
    LinkLeavesBundle,
    // Contents/Info.plist (InfoPlist).
    NoInfoPlist,
    // Here the other severity is the milder one: Error by default, Warning with `other`.
    BadInfoPlist,
    BundleExecutable,
    MinimumSystemVersion,
    MissingIcon,
    // This enumerator closes the range that referencePlace() files under "Info.plist". A new
    // Info.plist code belongs before it, or the bound there must name the new last one; otherwise
    // the code is looked for under the wrong heading.
    BundleIdentifier,
    // The binaries, when the launcher is a Mach-O file (BinaryFindings).
    Architecture,
    BinaryMinimumSystem,
    UnsignedCode,
    // The one code whose other severity is the stronger: Note by default, Warning with `other`.
    // Passing `other` therefore does not always soften a finding.
    AdHocSignature,
    // This code and the three after it belong to --distribution alone, so they need no second
    // severity; AdHocSignature above is reported without that option too and only changes its
    // severity with it.
    NoHardenedRuntime,
    NoTimestamp,
    DebugEntitlement,
    OldSdk,
    CodeOutsideCodePlaces,
    UnsignedCodeInArchive,
    // The default is Error and the other severity Note, so no finding of this code is a warning.
    UnresolvedLibrary,
    // Differs from BadBinary in that the file is no Mach-O file at all, while a bad binary has the
    // magic but a broken structure. It concerns only files the process needs, hence no milder
    // severity.
    NotMachO,
    BadBinary,
    ArchiveLimit,
    // Must stay the last enumerator: findingCodesInEnumOrder() measures the table's length by it,
    // and referencePlace() ends the range of the binaries with it. A new binary code goes before
    // it, or takes over its place in both functions.
    Platform,
};

// An aggregate of literal types without constructors, so that the whole table can be a
// compile-time constant and be checked by the static_assert below.
struct FindingCode {
    Code code;
    const char* name; // as printed and in the JSON output
    Severity severity;
    // This flag, not a comparison of the two severities, decides whether severityOf() accepts
    // `other`.
    bool hasOther;  // whether some findings of the code take `other` instead
    // Entries without another severity repeat their default here, because the aggregate's fields
    // are filled by position and `when` follows.
    Severity other; // meaningful only when hasOther
    // For a code with two severities the text says in parentheses which cases take which one, so
    // it has to change together with the severities.
    const char* when;
};

// Being `inline constexpr`, the table is one object shared by all sources that include the header,
// and it is ready before any code runs. Entries are found by position, so two swapped ones would
// give findings each other's name and severity; the check below stops the build in that case.
inline constexpr FindingCode findingCodes[] = {
    {Code::ByteOrderMark, "byte-order-mark", Severity::Warning, false, Severity::Warning,
     "the file begins with a UTF-8 byte-order mark"},
    {Code::CarriageReturn, "carriage-return", Severity::Warning, false, Severity::Warning,
     "a line in a known section ends with CR (CR LF line ends)"},
    {Code::IndentedLine, "indented-line", Severity::Warning, false, Severity::Warning,
     "a header or property line begins with a blank or a tab"},
    {Code::NotAComment, "not-a-comment", Severity::Warning, false, Severity::Warning,
     "a line begins with '#', or with blanks before ';'"},
    {Code::UnknownSection, "unknown-section", Severity::Warning, false, Severity::Warning,
     "a header with an unknown name; one finding for the block"},
    {Code::OutsideSection, "outside-section", Severity::Warning, false, Severity::Warning,
     "property lines before the first header; one finding for the run"},
    {Code::UnknownProperty, "unknown-property", Severity::Warning, false, Severity::Warning,
     "an unknown name in a known section"},
    {Code::MissingEquals, "missing-equals", Severity::Warning, false, Severity::Warning,
     "a known name without '='"},
    {Code::UnusedProperty, "unused-property", Severity::Warning, true, Severity::Note,
     "a known property in a section that does not read it (a note where it is stored but never "
     "read anywhere)"},
    {Code::ReplacedBlock, "replaced-block", Severity::Warning, false, Severity::Warning,
     "a later block of a section replaces an earlier one"},
    {Code::RepeatedProperty, "repeated-property", Severity::Warning, false, Severity::Warning,
     "a property read as its last value is given twice in its block"},
    {Code::TextAfterHeader, "text-after-header", Severity::Note, false, Severity::Note,
     "text after the last ']' of a header"},
    {Code::UnusedSuppression, "unused-suppression", Severity::Note, false, Severity::Note,
     "a suppression comment that silences nothing"},
    {Code::UnsettledMacro, "unsettled-macro", Severity::Warning, false, Severity::Warning,
     "macro expansion of a value was cut off before it settled"},
    {Code::MacroTypo, "macro-typo", Severity::Warning, false, Severity::Warning,
     "a $NAME one or two letters or a case away from a macro name, or a macro name written "
     "${NAME}, $(NAME) or %NAME%"},
    {Code::NotExpanded, "not-expanded", Severity::Warning, false, Severity::Warning,
     "an environment variable's name such as $HOME, which the launcher does not expand"},
    {Code::RelativePath, "relative-path", Severity::Warning, false, Severity::Warning,
     "a path value that is not absolute after expansion"},
    {Code::MissingFile, "missing-file", Severity::Warning, false, Severity::Warning,
     "a path value that must name a file names none"},
    {Code::NoMain, "no-main", Severity::Warning, false, Severity::Warning,
     "none of app.mainclass, app.mainmodule, app.mainkab"},
    {Code::NulByte, "nul-byte", Severity::Warning, false, Severity::Warning,
     "a line holds a NUL byte, where the runtime's copy of the value ends"},
    {Code::UnexaminablePath, "unexaminable-path", Severity::Warning, false, Severity::Warning,
     "a path value that must name a file cannot be examined (a name too long, a folder that "
     "may not be searched)"},
    {Code::OptionsInOneValue, "options-in-one-value", Severity::Warning, false, Severity::Warning,
     "a value of yelt-options or arguments holds a blank before what begins like another option, "
     "but the runtime gets it as one argument"},
    {Code::BlankAroundValue, "blank-around-value", Severity::Warning, false, Severity::Warning,
     "a value begins or ends with a blank or a tab, which the runtime gets as part of it"},
    {Code::CommentInValue, "comment-in-value", Severity::Warning, false, Severity::Warning,
     "a value goes on after a blank with ';', a comment the launcher takes as part of it"},
    {Code::QuotedValue, "quoted-value", Severity::Warning, false, Severity::Warning,
     "a value wrapped in one pair of '\"' or '\'', which the runtime gets with the quotes"},
    {Code::MainClassNotFound, "main-class-not-found", Severity::Warning, false, Severity::Warning,
     "app.mainclass names a class that no entry of the class path holds, where all of them can "
     "be read"},
    {Code::LauncherLocation, "launcher-location", Severity::Warning, false, Severity::Warning,
     "the launcher is not at <root>/Contents/MacOS/<name>"},
    {Code::UserConfiguration, "user-configuration", Severity::Note, false, Severity::Note,
     "a per-user configuration replaces the bundle's"},
    {Code::NoHome, "no-home", Severity::Warning, false, Severity::Warning,
     "a package name is set but HOME is unset or empty"},
    {Code::LibraryPath, "library-path", Severity::Warning, false, Severity::Warning,
     "the runtime's library path would hold an empty entry"},
    {Code::FinderDiffers, "finder-differs", Severity::Warning, false, Severity::Warning,
     "a start from Finder would differ from this one (working directory, environment, "
     "arguments)"},
    {Code::LauncherError, "launcher-error", Severity::Error, false, Severity::Error,
     "the launcher would fail before calling the runtime"},
    {Code::NotExecutable, "not-executable", Severity::Error, false, Severity::Error,
     "the launcher is no regular file that may be executed, so the system would not start it"},
    {Code::CheckError, "check-error", Severity::Error, false, Severity::Error,
     "the check itself could not examine part of the bundle (the launcher may not fail there)"},
    {Code::UnsafeUserConfiguration, "unsafe-user-configuration", Severity::Error, false,
     Severity::Error,
     "the launcher refuses the per-user configuration: another user could have written the file "
     "or a folder from HOME down to it"},
    {Code::PackageNameEscapes, "package-name-escapes", Severity::Error, false, Severity::Error,
     "the package name has a '..' component, so the per-user configuration is looked for outside "
     "Library/Application Support"},
    {Code::LinkLeavesBundle, "link-leaves-bundle", Severity::Warning, false, Severity::Warning,
     "the runtime library's path passes a symbolic link of the bundle that leads out of it, which "
     "strict signature checks and the notary service refuse"},
    {Code::NoInfoPlist, "no-info-plist", Severity::Warning, false, Severity::Warning,
     "there is no Contents/Info.plist, or it is no file"},
    {Code::BadInfoPlist, "bad-info-plist", Severity::Error, true, Severity::Warning,
     "the Info.plist cannot be read, or is no property list holding a dictionary, so Finder "
     "cannot open the bundle (warning for one above 256 KiB, which the check does not read)"},
    {Code::BundleExecutable, "bundle-executable", Severity::Error, true, Severity::Warning,
     "CFBundleExecutable names no file or another one than the launcher, so Finder cannot open "
     "the bundle (warning when it is missing or differs only in case)"},
    {Code::MinimumSystemVersion, "minimum-system-version", Severity::Warning, false,
     Severity::Warning, "LSMinimumSystemVersion is missing, no version, or below the minimum"},
    {Code::MissingIcon, "missing-icon", Severity::Warning, false, Severity::Warning,
     "CFBundleIconFile names a file that is not in Contents/Resources"},
    {Code::BundleIdentifier, "bundle-identifier", Severity::Note, false, Severity::Note,
     "CFBundleIdentifier differs from the package name"},
    {Code::Architecture, "architecture", Severity::Error, true, Severity::Warning,
     "the runtime library, or a library of the bundle that it or the launcher needs, lacks an "
     "architecture the launcher runs as (error when it holds none of them)"},
    {Code::BinaryMinimumSystem, "binary-minimum-system", Severity::Warning, false,
     Severity::Warning, "a binary's minimum macOS is above LSMinimumSystemVersion"},
    {Code::UnsignedCode, "unsigned-code", Severity::Error, true, Severity::Warning,
     "a Mach-O file without a code signature (error for an arm64 slice)"},
    {Code::AdHocSignature, "ad-hoc-signature", Severity::Note, true, Severity::Warning,
     "a Mach-O file signed ad hoc or only by the linker (warning with --distribution)"},
    {Code::NoHardenedRuntime, "no-hardened-runtime", Severity::Warning, false, Severity::Warning,
     "with --distribution: an identity signature without the hardened runtime"},
    {Code::NoTimestamp, "no-timestamp", Severity::Warning, false, Severity::Warning,
     "with --distribution: an identity signature without a secure timestamp"},
    {Code::DebugEntitlement, "debug-entitlement", Severity::Warning, false, Severity::Warning,
     "with --distribution: an executable's entitlements hold get-task-allow"},
    {Code::OldSdk, "old-sdk", Severity::Warning, false, Severity::Warning,
     "with --distribution: a binary built against an SDK older than macOS 10.9"},
    {Code::CodeOutsideCodePlaces, "code-outside-code-places", Severity::Warning, false,
     Severity::Warning, "a Mach-O file in Contents/Resources or Contents/app"},
    {Code::UnsignedCodeInArchive, "unsigned-code-in-archive", Severity::Warning, false,
     Severity::Warning,
     "an archive's Mach-O entry is not signed with an identity, the hardened runtime and a "
     "timestamp"},
    {Code::UnresolvedLibrary, "unresolved-library", Severity::Error, true, Severity::Note,
     "a library the launcher or the runtime library needs resolves to no file of the bundle "
     "(note for a weak import, and for a slice never loaded)"},
    {Code::NotMachO, "not-mach-o", Severity::Error, false, Severity::Error,
     "the runtime library chosen, or a library it or the launcher needs, is no Mach-O file"},
    {Code::BadBinary, "bad-binary", Severity::Error, true, Severity::Warning,
     "a file with a Mach-O magic whose structure is broken (warning unless it is the launcher, "
     "the runtime library or a library they need)"},
    {Code::ArchiveLimit, "archive-limit", Severity::Warning, false, Severity::Warning,
     "the bundle's archives hold more than the check reads: more entries, or more bytes "
     "unpacked, than its limits; the rest is not checked"},
    {Code::Platform, "platform", Severity::Error, true, Severity::Warning,
     "a Mach-O file built for another platform than macOS, such as iOS or Mac Catalyst (error "
     "for code the launcher's process loads)"},
};
// Counted from the table itself, so it follows when an entry is added or removed; at present it is
// 58.
inline constexpr std::size_t findingCodeCount = sizeof findingCodes / sizeof findingCodes[0];

// Proves at compile time what findingCode() relies on: that the entry at index i is the one for
// the code of value i. It runs in the static_assert and costs nothing when the program runs.
constexpr bool findingCodesInEnumOrder() {
    for (std::size_t i = 0; i < findingCodeCount; ++i) {
        // With the first two entries swapped, index 0 would hold CarriageReturn, whose value is 1,
        // and the function would return false at once. A missing entry in the middle shows too, as
        // the ones behind it move up by one.
        if (static_cast<std::size_t>(findingCodes[i].code) != i) {
            return false;
        }
    }
    // Platform is the last enumerator.
    return static_cast<std::size_t>(Code::Platform) + 1 == findingCodeCount;
}
// Breaks the build of every source that includes this header, so a mismatch cannot wait for a test
// to find it.
static_assert(findingCodesInEnumOrder(),
              "findingCodes holds one entry per Code, in the order of the enumeration");

// A plain index without a search or a bounds check: `code` must be one of the enumerators, not a
// number cast to Code. The reference is to the static table, so it stays valid for the whole run
// and may be kept.
constexpr const FindingCode& findingCode(Code code) {
    return findingCodes[static_cast<std::size_t>(code)];
}

// Where the packagers' reference lists a code in a table: its section and the heading there.
struct ReferencePlace {
    // The number of the section in the packagers' reference, 10 or 11 as referencePlace() gives
    // it.
    int section;
    // Points to a string literal, so nobody owns or frees it. It has to match the heading in the
    // reference word for word to be found there.
    const char* heading;
};

// Chooses by position in the enumeration, so a code put within a group gets its place without a
// change here. Scoped enumerators of one type compare by their values, which makes the range tests
// valid in a constant expression.
constexpr ReferencePlace referencePlace(Code code) {
    // Both ends belong to the range, 37 to 42: MissingIcon, with the value 41, gives section 10.
    if (code >= Code::NoInfoPlist && code <= Code::BundleIdentifier) {
        return {10, "Info.plist"};
    }
    // The values 43 to 57; OldSdk, with 50, gives "The binaries".
    if (code >= Code::Architecture && code <= Code::Platform) {
        return {11, "The binaries"};
    }
    // The remaining values, 0 to 36, are the findings on the configuration, the launcher and the
    // environment. They share section 11 with the binaries, so the heading is needed to tell the
    // two tables apart. A new group of codes would also land here unless it gets a range of its
    // own above.
    return {11, "The findings"};
}

// The severity of a finding of `code`: its default, or with `other` the other one that the
// code documents. Asking for another severity of a code that has none fails the compile where
// evaluated at compile time.
constexpr Severity severityOf(Code code, bool other = false) {
    // The usual case returns before `hasOther` is looked at, so it works for each code.
    if (!other) {
        return findingCode(code).severity;
    }
    if (!findingCode(code).hasOther) {
        // A throw cannot be part of a constant expression, which is what turns a wrong request
        // into a compile error. In a call evaluated at run time it throws a `const char*`, which a
        // handler for std::exception does not catch.
        throw "the finding code has no other severity";
    }
    // For BadBinary this gives Warning where the default is Error.
    return findingCode(code).other;
}

// The names of all codes, in the registry's order.
inline std::vector<std::string> findingCodeNames() {
    // Built anew on each call and owned by the caller; the names are copied into strings.
    std::vector<std::string> names;
    // Goes by table position, so the list starts with "byte-order-mark" and ends with "platform",
    // and the name at index i belongs to the code of value i.
    for (const FindingCode& entry : findingCodes) {
        names.push_back(entry.name);
    }
    return names;
}

} // namespace check
