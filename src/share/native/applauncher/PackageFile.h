// The package file of an application directory, which names the application's package.
#pragma once

#include <string>

// The optional package file ".package" of an application directory: its first line is the
// package name.
class PackageFile {
public:
    explicit PackageFile(const std::string& packageName);

    // Reads `appDir`/.package when it exists; no file gives an empty package name.
    // Throws TvkError when the file exists but cannot be opened.
    static PackageFile loadFromAppDir(const std::string& appDir);

    // Empty when no package name is known.
    const std::string& packageName() const { return name; }

private:
    std::string name;
};
