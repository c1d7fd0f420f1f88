// Temporary directories for the tests, and the file helpers that fill them.
#include "test/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace testsupport {

std::string tempBase() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

TempDir::TempDir() {
    // Whatever the developer's umask, what the tests make gets the modes of a usual machine
    // (umask 022): the launcher refuses a per-user configuration that group or others could
    // write, so a umask of 002 would change what every such test sees.
    ::umask(022);
    std::string tmpl = tempBase() + "/tvk-test-XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        throw std::runtime_error("mkdtemp failed for " + tmpl);
    }
    // Resolve so that paths compare equal to what the process sees as its own location.
    dir = fs::canonical(tmpl).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Removing entries needs write and search permission on the directory, which a test may have
    // taken away. The error code overloads keep file-system errors from throwing out of the
    // destructor.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

void makeDirs(const std::string& path) {
    fs::create_directories(path);
}

void writeFile(const std::string& path, const std::string& content) {
    const fs::path p(path);
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, as an empty file does.
    text << in.rdbuf();
    return text.str();
}

void copyFile(const std::string& from, const std::string& to) {
    const fs::path p(to);
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

} // namespace testsupport
