// The owner rule for a file whose content decides what the launcher runs: no one but the
// process's effective user (or root) may have written it, nor changed what its path leads to.
#pragma once

#include <string>

namespace OwnedPath {

// Where the rule is broken, and how.
struct Breach {
    std::string path;   // the folder, link or file at fault, as reached from the top folder
    std::string reason; // "is writable by group or others (mode 0777)" and the like
};

// Walks from the folder `top` along the relative path `below` to the file it names, the way
// the system resolves it (".." and symbolic links included, each link read from a folder
// already judged), and judges `top`, every folder opened on the way and the opened file
// itself (fstat; anything but a regular file at the end is left to the reader, which refuses
// it): each must be owned by the effective user or by root, and none may be
// writable by group or others, except a folder with the sticky bit, whose entries only their
// owners may replace; a link is judged by its owner alone, its mode meaning nothing). Returns
// false and fills `breach` for the first place that breaks the rule; true when none does.
// Mode bits only: an access control list that grants write access is not seen. Throws TvkError
// "open(<path>) failed. Error: <text>" (fstatat, readlink), or "fstat() of \"<path>\" failed.
// Error: <text>", when a step cannot be examined.
bool isOwnedWay(const std::string& top, const std::string& below, Breach& breach);

} // namespace OwnedPath
