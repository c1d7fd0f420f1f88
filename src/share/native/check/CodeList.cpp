// The bundle's code in signing order, for `tavik-check --list-code`.
#include "share/native/check/CodeList.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "macosx/native/applauncher/BundleLayout.h"
#include "share/native/check/BundleCheck.h"
#include "share/native/check/MachO.h"
#include "share/native/common/FileUtils.h"

namespace check {

namespace {

namespace fs = std::filesystem;

// Directories that the signing tool signs as bundles of their own.
const char* const bundleExtensions[] = {".app",    ".framework", ".bundle",
                                        ".plugin", ".appex",     ".xpc"};

bool isNestedBundle(const fs::path& dir) {
    const std::string extension = dir.extension().string();
    return std::find_if(std::begin(bundleExtensions), std::end(bundleExtensions),
                        [&](const char* e) { return extension == e; }) !=
           std::end(bundleExtensions);
}

bool isBelow(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

} // namespace

const char* codeKindName(CodePiece::Kind kind) {
    switch (kind) {
    case CodePiece::Kind::Code:
        return "code";
    case CodePiece::Kind::Executable:
        return "executable";
    case CodePiece::Kind::Helper:
        return "helper";
    case CodePiece::Kind::Bundle:
        return "bundle";
    }
    return "code";
}

std::vector<CodePiece> listCode(const std::string& bundle) {
    const std::string launcher = findLauncher(bundle);
    // The bundle around a launcher named by its path, also as `B.app/Contents/MacOS/../MacOS/B`.
    const fs::path binDir = fs::path(launcher).lexically_normal().parent_path();
    const std::string root =
        FileUtils::isDirectory(bundle) ? bundle : binDir.parent_path().parent_path().string();
    const std::string contents = FileUtils::mkpath() << root << BundleLayout::contentsDir;
    const std::string resources = FileUtils::mkpath() << root << BundleLayout::resourcesDir;
    const std::string helpers = FileUtils::mkpath() << root << BundleLayout::helpersDir;
    // A program beside the launcher (a crash reporter, an updater) is a helper too: it starts
    // no virtual machine, so it gets none of the app's code-generation entitlements.
    const std::string programs = FileUtils::mkpath() << root << BundleLayout::binDir;

    // Each piece with the key it sorts by: its path, and for a nested bundle its path and a
    // '/' followed by the greatest byte, so that it follows everything inside it (and an inner
    // bundle precedes the one around it).
    std::vector<std::pair<std::string, CodePiece>> pieces;
    std::error_code ec;
    fs::recursive_directory_iterator it(contents, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        if (path == resources || isBelow(path, resources)) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code typeError;
        const fs::file_type type = it->symlink_status(typeError).type();
        if (typeError) {
            throw CodeListError("cannot examine " + path + ": " + typeError.message());
        }
        if (type == fs::file_type::directory) {
            if (isNestedBundle(it->path())) {
                pieces.emplace_back(path + "/\xff", CodePiece{CodePiece::Kind::Bundle, path});
            }
            continue;
        }
        // A symbolic link is no code of its own, and the launcher is signed with the bundle (the
        // file itself, however its path is written).
        std::error_code same;
        if (type != fs::file_type::regular || fs::equivalent(it->path(), launcher, same)) {
            continue;
        }
        const macho::File file = macho::readFile(path);
        if (file.kind == macho::File::Kind::NotMachO && !file.problem.empty()) {
            throw CodeListError("cannot read " + path + ": " + file.problem);
        }
        // A broken file is the check's finding; the signing tool could not sign it either.
        if (file.kind != macho::File::Kind::MachO || file.slices.empty()) {
            continue;
        }
        CodePiece::Kind kind = CodePiece::Kind::Code;
        if (file.slices.front().fileType == macho::fileExecute) {
            kind = isBelow(path, helpers) || isBelow(path, programs) ? CodePiece::Kind::Helper
                                                                     : CodePiece::Kind::Executable;
        }
        pieces.emplace_back(path, CodePiece{kind, path});
    }
    if (ec) {
        throw CodeListError("cannot read the bundle's files below " + contents + ": " +
                            ec.message());
    }
    // Compared byte by byte as unsigned values, so the greatest byte sorts last.
    std::sort(pieces.begin(), pieces.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CodePiece> out;
    for (auto& p : pieces) {
        out.push_back(std::move(p.second));
    }
    return out;
}

std::string formatCodeList(const std::vector<CodePiece>& pieces) {
    std::string text;
    for (const CodePiece& p : pieces) {
        if (p.path.find_first_of("\n\r") != std::string::npos) {
            throw CodeListError("cannot list " + p.path + ": its name holds a line break");
        }
        text += std::string(codeKindName(p.kind)) + "\t" + p.path + "\n";
    }
    return text;
}

} // namespace check
