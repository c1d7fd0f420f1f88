// The bundle's code in signing order, for `tavik-check --list-code`.
#include "share/native/check/CodeList.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "macosx/native/applauncher/BundleLayout.h"
#include "share/native/check/BundleCheck.h"
#include "share/native/check/FileAccess.h"
#include "share/native/check/MachO.h"
#include "share/native/common/FileUtils.h"

namespace check {

namespace {

namespace fs = std::filesystem;

// Directories that the signing tool signs as bundles of their own.
const char* const bundleExtensions[] = {".app",    ".framework", ".bundle",
                                        ".plugin", ".appex",     ".xpc"};

bool isNestedBundle(const std::string& dir) {
    const std::string extension = fs::path(dir).extension().string();
    return std::find_if(std::begin(bundleExtensions), std::end(bundleExtensions),
                        [&](const char* e) { return extension == e; }) !=
           std::end(bundleExtensions);
}

bool isBelow(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

// The places that decide a piece's kind, and the launcher, which is left out.
struct Walk {
    std::string contents;
    std::string resources;
    std::string helpers;
    std::string programs;
    struct stat launcher;
    bool launcherFound = false;
};

// Adds the code below the folder `dir` to `pieces`, each with the key it sorts by: its path,
// and for a nested bundle its path and a '/' followed by the greatest byte, so that it follows
// everything inside it (and an inner bundle precedes the one around it). Listed with
// listDirectory, as everywhere in the check; links are neither listed nor followed.
void collect(const std::string& dir, const Walk& walk,
             std::vector<std::pair<std::string, CodePiece>>& pieces) {
    std::vector<std::string> names;
    if (const int error = listDirectory(dir, names)) {
        throw CodeListError("cannot read the bundle's files below " + walk.contents + ": " +
                            std::strerror(error));
    }
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        if (path == walk.resources) {
            continue;
        }
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            throw CodeListError("cannot examine " + path + ": " + std::strerror(errno));
        }
        if (S_ISDIR(info.st_mode)) {
            if (isNestedBundle(path)) {
                pieces.emplace_back(path + "/\xff", CodePiece{CodePiece::Kind::Bundle, path});
            }
            collect(path, walk, pieces);
            continue;
        }
        // A symbolic link is no code of its own.
        if (!S_ISREG(info.st_mode) || (walk.launcherFound && info.st_dev == walk.launcher.st_dev &&
                                       info.st_ino == walk.launcher.st_ino)) {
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
            // A program beside the launcher (a crash reporter, an updater) is a helper too: it
            // starts no virtual machine, so it gets none of the app's code-generation
            // entitlements.
            kind = isBelow(path, walk.helpers) || isBelow(path, walk.programs)
                       ? CodePiece::Kind::Helper
                       : CodePiece::Kind::Executable;
        }
        pieces.emplace_back(path, CodePiece{kind, path});
    }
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
    const std::string programs = FileUtils::mkpath() << root << BundleLayout::binDir;

    // Each piece with the key it sorts by: its path, and for a nested bundle its path and a
    // '/' followed by the greatest byte, so that it follows everything inside it (and an inner
    // bundle precedes the one around it).
    Walk walk{contents, resources, helpers, programs, {}, false};
    // The launcher is signed with the bundle: the file itself, however its path is written.
    walk.launcherFound = ::stat(launcher.c_str(), &walk.launcher) == 0;
    std::vector<std::pair<std::string, CodePiece>> pieces;
    collect(contents, walk, pieces);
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
