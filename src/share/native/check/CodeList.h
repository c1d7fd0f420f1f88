// The code of a bundle in the order it is signed in: every Mach-O file below Contents but the
// launcher and what lies in Contents/Resources, and each nested bundle after what it holds.
// The signing step of tavik_add_bundle() reads it through `tavik-check --list-code`.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace check {

struct CodePiece {
    enum class Kind {
        Code,       // a Mach-O file that is no executable: a library, a plug-in
        Executable, // a Mach-O executable, which may start a virtual machine of its own
        Helper,     // a Mach-O executable below Contents/Helpers
        Bundle,     // a nested bundle (.app, .framework, ...), signed after its contents
    };
    Kind kind;
    std::string path; // the bundle's path as given, then the path inside it
};

// "code", "executable", "helper" or "bundle".
const char* codeKindName(CodePiece::Kind kind);

// A part of the bundle that could not be examined, so that the list may lack code.
class CodeListError : public std::runtime_error {
public:
    explicit CodeListError(const std::string& what) : std::runtime_error(what) {}
};

// The pieces of the bundle that `bundle` names (its directory, or the launcher in its
// Contents/MacOS), inside out and otherwise in the order of their paths. Throws BundleError
// when it names no launcher, CodeListError when a directory or file cannot be read.
std::vector<CodePiece> listCode(const std::string& bundle);

// The list as `tavik-check --list-code` prints it: one piece a line, its kind, a tab, its path.
// Throws CodeListError for a path with a line break, which a line cannot hold.
std::string formatCodeList(const std::vector<CodePiece>& pieces);

} // namespace check
