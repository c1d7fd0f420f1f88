// The owner rule for a file whose content decides what the launcher runs: no one but the
// process's effective user (or root) may have written it, nor changed what its path leads to.
#pragma once

#include <string>

struct stat;

namespace OwnedPath {

// Whether someone but its owner may write to what `info` describes: a write bit for the group
// or others, except on a folder with the sticky bit, whose entries only their owners may
// remove or replace.
bool othersMayWrite(const struct stat& info);

// Where the rule is broken, and how.
struct Breach {
    std::string path;   // the folder, link or file at fault, as reached from the top folder
    std::string reason; // "is writable by group or others (mode 0777)" and the like
};

enum class Verdict {
    Owned,    // no one else could have written the file or what leads to it
    Breached, // someone else could have: the breach says where and how
    Absent,   // the path names nothing (any more)
};

// Walks from the folder `top` along the relative path `below` to the file it names, the way
// the system resolves it (".." and symbolic links included, each link read from a folder
// already judged), and judges `top`, every entry on the way and the file, opened (fstat): each
// must be owned by the effective user or by root, and none may be writable by group or others,
// except a folder with the sticky bit, whose entries only their owners may replace. A link is
// judged by its owner alone, its mode meaning nothing. Anything but a regular file at the end,
// and a file that cannot be opened, are left to the reader, which refuses them with its own
// reason. Mode bits only: an access control list that grants write access is not seen.
// Throws TvkError "stat(<path>) failed. Error: <text>" (lstat, readlink), or "fstat() of
// \"<path>\" failed. Error: <text>", when a step cannot be examined.
Verdict judgeWay(const std::string& top, const std::string& below, Breach& breach);

} // namespace OwnedPath
