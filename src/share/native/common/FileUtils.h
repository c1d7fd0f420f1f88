// Path text and file queries. FileUtils::mkpath joins path components; it makes no directory.
#pragma once

#include <cstddef>
#include <string>

struct SourceCodePos;

// Paths as text, and queries of the file system. The text functions fail only by running out
// of memory (std::bad_alloc).
//
// A query of the file system answers "nothing there" only for a path that names nothing:
// stat() fails with ENOENT or ENOTDIR (isAbsence). Any other failure means something may be
// there that cannot be examined (a failing disk, a directory the user may not search, a link
// loop), and the query throws TvkError 'stat(<path>) failed. Error: <system text>' rather than
// let the caller take the file for absent and go on with something else.
namespace FileUtils {

// Separator between the entries of a path list (search path, class path).
const char pathSeparator = ':';

// Both '/' and '\\' separate directories.
bool isDirSeparator(char c);
// The part before the last separator, with the separators before it dropped ("a//b" gives
// "a", "a/b/" gives "a/b"); "" when there is none ("b", "/a"). A trailing "/." names the
// directory itself, so "/x/y/." gives "/x".
std::string dirname(const std::string& path);
// The part after the last separator ("a/b.cfg" gives "b.cfg", "a/" gives ""); the whole
// path when there is none.
std::string basename(const std::string& path);
// The last component's text from its last '.' on ("a/b.tar.gz" gives ".gz", ".bashrc" gives
// ".bashrc"); "" when it has no '.', and for the component ".." ("a/.." gives "").
std::string suffix(const std::string& path);
// `path` with suffix() replaced by `newSuffix` (appended when there is none).
std::string replaceSuffix(const std::string& path, const std::string& newSuffix);
// `parent` without its trailing separators, '/', then `child` with one leading separator
// dropped: ("a/", "/b") gives "a/b", ("a", "//b") gives "a//b". An empty side gives the
// other unchanged (("", "/b") gives "/b").
std::string combinePath(const std::string& parent, const std::string& child);
// `path` without its trailing separators ("/" gives "").
std::string removeTrailingSlash(const std::string& path);
// `v` with every '\\' made '/'.
std::string normalizePath(std::string v);
// Whether the error number `error` of a failed stat(), lstat() or open() says that the path
// names nothing: ENOENT (no such entry) or ENOTDIR (a component is no directory).
bool isAbsence(int error);
// Whether something of any kind exists at the path, links followed; false when the path names
// nothing (a dangling link included). Throws TvkError when it cannot be examined.
bool isFileExists(const std::string& filePath);
// True when `path` leads to a directory (a symbolic link is followed); false when it names
// something else or nothing. Throws TvkError when it cannot be examined.
bool isDirectory(const std::string& path);
// True when `path` leads to a regular file (a symbolic link is followed), false when it leads
// to something else or nothing. Throws TvkError when it cannot be examined.
bool isRegularFile(const std::string& path);
// True when `path` leads to a regular file that someone may execute (any execute bit set; a
// symbolic link is followed), false when it leads to something else or nothing. Throws
// TvkError when it cannot be examined.
bool isExecutableFile(const std::string& path);
// Throws TvkError at `pos`, '"<path>" is a named pipe, not a regular file' (or a socket, a
// character device, a block device), when `path` names such a file: opening one can block
// for ever and reading one may never end. A regular file, a directory and a path that names
// nothing pass; opening them reports what is wrong as before. A path that cannot be examined
// throws TvkError.
void checkNotSpecialFile(const std::string& path, const SourceCodePos& pos);
// An absolute path as given; a relative one joined to the working directory with combinePath;
// "" gives the working directory. Throws TvkError when the working directory cannot be read.
std::string toAbsolutePath(const std::string& path);
// Writes all `size` bytes of `data` to the descriptor `fd`, going on after an interrupted or a
// short write; false when a write fails. Needs no memory and never throws.
bool writeAll(int fd, const char* data, std::size_t size) noexcept;

// An open file descriptor, closed when it ends (a negative one is held as none).
class Descriptor {
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

// The path without the platform's executable suffix; unchanged here, where there is none.
std::string stripExeSuffix(const std::string& path);

// Path builder: each `<<` joins a component with combinePath. Only text: nothing is made.
class mkpath {
public:
    mkpath& operator<<(const std::string& p);
    operator std::string() const { return path; }

private:
    std::string path;
};

} // namespace FileUtils
