// The path-text part of FileUtils: directory and file names, suffixes, and paths joined and
// normalised.
#include "share/native/common/FileUtils.h"

#include <algorithm>

namespace FileUtils {

namespace {

// Position of the last separator in path[0, end), or npos.
std::string::size_type lastSeparator(const std::string& path, std::string::size_type end) {
    // i is one past the character tested, so the unsigned index can stop at 0 without wrapping.
    for (std::string::size_type i = end; i > 0; --i) {
        if (isDirSeparator(path[i - 1])) {
            return i - 1;
        }
    }
    return std::string::npos;
}

} // namespace

bool isDirSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string dirname(const std::string& path) {
    std::string::size_type end = path.size();
    // A trailing "/." names the directory itself, so its parent is the directory part.
    if (end >= 2 && path[end - 1] == '.' && isDirSeparator(path[end - 2])) {
        end -= 2;
    }
    std::string::size_type pos = lastSeparator(path, end);
    if (pos == std::string::npos) {
        return std::string();
    }
    // Stops at 0, so a path whose only separators lead it, such as "//a", gives "".
    while (pos > 0 && isDirSeparator(path[pos - 1])) {
        --pos;
    }
    return path.substr(0, pos);
}

std::string basename(const std::string& path) {
    const std::string::size_type pos = lastSeparator(path, path.size());
    if (pos == std::string::npos) {
        return path;
    }
    return path.substr(pos + 1);
}

std::string suffix(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    // A dot in a directory name is no suffix: in "a.d/b" the last dot is followed by a separator.
    if (std::any_of(path.begin() + static_cast<std::ptrdiff_t>(dot) + 1, path.end(),
                    isDirSeparator)) {
        return std::string();
    }
    if (dot == 0 || path[dot - 1] != '.') {
        return path.substr(dot);
    }
    // The dot follows another dot: ".." as a whole component has no suffix.
    const std::string::size_type prev = dot - 1;
    if (prev == 0 || isDirSeparator(path[prev - 1])) {
        return std::string();
    }
    return path.substr(dot);
}

std::string replaceSuffix(const std::string& path, const std::string& newSuffix) {
    const std::string oldSuffix = suffix(path);
    // The suffix is always the tail of the path, so cutting its length is enough: "a/b.cfg" loses
    // 4 of 7 characters and ".xml" makes it "a/b.xml".
    return path.substr(0, path.size() - oldSuffix.size()) + newSuffix;
}

std::string combinePath(const std::string& parent, const std::string& child) {
    if (parent.empty()) {
        return child;
    }
    if (child.empty()) {
        return parent;
    }
    // A parent of "/" becomes empty here and gets its slash back on the next line, so "/" and "b"
    // give "/b".
    std::string result = removeTrailingSlash(parent);
    result += '/';
    if (isDirSeparator(child[0])) {
        result.append(child, 1, std::string::npos);
    } else {
        result += child;
    }
    return result;
}

std::string removeTrailingSlash(const std::string& path) {
    std::string::size_type end = path.size();
    while (end > 0 && isDirSeparator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

std::string normalizePath(std::string v) {
    std::replace(v.begin(), v.end(), '\\', '/');
    return v;
}

mkpath& mkpath::operator<<(const std::string& p) {
    // The first component meets an empty path and is taken unchanged, so a leading separator
    // survives and the path stays absolute.
    path = combinePath(path, p);
    return *this;
}

} // namespace FileUtils
