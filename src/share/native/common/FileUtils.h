#pragma once

#include <string>

struct SourceCodePos;

namespace FileUtils {

// Separator between the entries of a path list (search path, class path).
const char pathSeparator = ':';

bool isDirSeparator(char c);
std::string dirname(const std::string& path);
std::string basename(const std::string& path);
std::string suffix(const std::string& path);
std::string replaceSuffix(const std::string& path, const std::string& newSuffix);
std::string combinePath(const std::string& parent, const std::string& child);
std::string removeTrailingSlash(const std::string& path);
std::string normalizePath(std::string v);
bool isFileExists(const std::string& filePath);
// Throws TvkError at `pos`, '"<path>" is a named pipe, not a regular file' (or a socket, a
// character device, a block device), when `path` names such a file: opening one can block
// for ever and reading one may never end. A regular file, a directory and a path that
// cannot be examined pass; opening them reports what is wrong as before.
void checkNotSpecialFile(const std::string& path, const SourceCodePos& pos);
// Throws TvkError when the working directory cannot be read.
std::string toAbsolutePath(const std::string& path);
std::string stripExeSuffix(const std::string& path);

// Path builder: each `<<` joins a component with combinePath.
class mkpath {
public:
    mkpath& operator<<(const std::string& p);
    operator std::string() const { return path; }

private:
    std::string path;
};

} // namespace FileUtils
