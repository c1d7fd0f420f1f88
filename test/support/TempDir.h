// Temporary directories for the tests, removed with their contents, and the file helpers that
// fill them.
#pragma once

#include <string>

namespace testsupport {

// Where temporary files and directories go: $TMPDIR when it is set and not empty, else /tmp.
std::string tempBase();

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    // Joins `rel` to the directory.
    std::string operator/(const std::string& rel) const { return dir + "/" + rel; }

private:
    std::string dir;
};

// Writes `content` to `path`, creating parent directories.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
void makeDirs(const std::string& path);
// Copies a file, keeping its permission bits.
void copyFile(const std::string& from, const std::string& to);

} // namespace testsupport
