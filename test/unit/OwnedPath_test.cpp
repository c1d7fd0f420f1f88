// The owner rule's walk on small trees: where it looks (links, "..", the end of the path) and
// what it refuses to guess.
#include "share/native/common/OwnedPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "share/native/common/ErrorHandling.h"
#include "test/support/TempDir.h"

namespace {

using testsupport::TempDir;

// A row is read in one of three ways. With `failure` set, an exception is expected and `at` and
// `reason` are not looked at. Otherwise an empty `at` expects Owned, and a filled one expects
// Breached with that path and reason.
struct Row {
    const char* name;
    // Builds the tree below the top folder `top` (made 0755) and returns what the walk is
    // given below it.
    std::function<std::string(const std::string& top)> setup;
    bool needsRoot;      // gives a file away (lchown)
    // Compared as text after `top`, so it starts with a slash and keeps any ".." just as the walk
    // joined it.
    std::string at;      // below `top`: where the breach is; empty: none
    std::string reason;  // the breach's reason
    // `top` goes in right after the first "(", so this text must contain one.
    std::string failure; // instead: the failure thrown (its raw message, after `top`)
};

void dirs(const std::string& path, mode_t mode) {
    testsupport::makeDirs(path);
    // chmod sets the exact mode whatever the umask, but on the last folder of `path` only.
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

const Row rows[] = {
    {"folders and file of the user's",
     [](const std::string& top) {
         testsupport::writeFile(top + "/a/b/f", "x");
         return "a/b/f";
     },
     false, "", "", ""},
    {"a relative link, resolved from its folder, to a folder anyone may write",
     [](const std::string& top) {
         // `x` lies beside `top`. The breach is expected at "/../x", the link's target joined to
         // the link's folder, and not at "/a".
         testsupport::writeFile(top + "/../x/f", "x");
         ::chmod((top + "/../x").c_str(), 0777);
         ::symlink("../x", (top + "/a").c_str());
         return "a/f";
     },
     false, "/../x", "is writable by group or others (mode 0777)", ""},
    {"'..' above the top folder judges the folder it reaches",
     [](const std::string& top) {
         // "/.." is the test's own temporary folder, set to 0755 before setup runs. 0773 gives
         // write permission to group (7) and others (3), and the walk must stop there before it
         // gets to `y`.
         testsupport::writeFile(top + "/../y/f", "x");
         ::chmod((top + "/..").c_str(), 0773);
         return "../y/f";
     },
     false, "/..", "is writable by group or others (mode 0773)", ""},
    {"a link's own mode means nothing; a link to a file that others may write is the file",
     [](const std::string& top) {
         testsupport::writeFile(top + "/real", "x");
         ::chmod((top + "/real").c_str(), 0622);
         ::symlink("real", (top + "/f").c_str());
         return "f";
     },
     false, "/real", "is writable by group or others (mode 0622)", ""},
    {"a named pipe at the end is left to the reader, which refuses it",
     [](const std::string& top) {
         ::mkfifo((top + "/f").c_str(), 0666);
         // A plain open for reading would wait for a writer that never comes, so the verdict has
         // to be reached without one.
         return "f";
     },
     false, "", "", ""},
    {"a link that leads to itself",
     [](const std::string& top) {
         ::symlink("a", (top + "/a").c_str());
         return "a/f";
     },
     false, "", "", "stat(/a) failed. Error: " + std::string(std::strerror(ELOOP))},
    {"a sticky folder's entry that another user made",
     [](const std::string& top) {
         // Anyone may write here, yet the breach is expected one step further, at the entry: the
         // sticky bit keeps other users from replacing entries they don't own, so the entry's
         // owner decides.
         dirs(top + "/shared", 01777);
         // This folder stays the running user's, which leaves the link's owner as the sole cause
         // of a breach.
         testsupport::writeFile(top + "/elsewhere/f", "x");
         ::symlink("../elsewhere", (top + "/shared/d").c_str());
         ::lchown((top + "/shared/d").c_str(), 4242, static_cast<gid_t>(-1));
         return "shared/d/f";
     },
     true, "/shared/d", "", ""},
};

TEST(OwnedPath, FollowsThePathAsTheSystemDoes) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) {
            continue;
        }
        // A new tree for each row, so modes loosened by one setup don't reach the next.
        const TempDir tmp;
        const std::string top = tmp / "top";
        dirs(tmp.path(), 0755);
        dirs(top, 0755);
        const std::string below = row.setup(top);
        OwnedPath::Breach breach;
        if (!row.failure.empty()) {
            try {
                OwnedPath::judgeWay(top, below, breach);
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& e) {
                // The raw message is read through the other base class. A failed ASSERT leaves the
                // test, so the null pointer is not used below.
                const TvkErrorBase* tvk = dynamic_cast<const TvkErrorBase*>(&e);
                ASSERT_NE(nullptr, tvk);
                // For "stat(/a) failed" the bracket is at 4 and `at` is 5, giving "stat(" + top +
                // "/a) failed".
                const std::string::size_type at = row.failure.find('(') + 1;
                EXPECT_EQ(row.failure.substr(0, at) + top + row.failure.substr(at),
                          tvk->rawMessage());
            }
            continue;
        }
        const OwnedPath::Verdict verdict = OwnedPath::judgeWay(top, below, breach);
        EXPECT_EQ(row.at.empty() ? OwnedPath::Verdict::Owned : OwnedPath::Verdict::Breached,
                  verdict);
        if (!row.at.empty()) {
            EXPECT_EQ(top + row.at, breach.path);
            // The text holds the effective uid, known only at run time, so the row leaves it
            // empty.
            const std::string reason = row.reason.empty()
                                           ? "is owned by uid 4242, not by this user (uid " +
                                                 std::to_string(::geteuid()) + ") or root"
                                           : row.reason;
            EXPECT_EQ(reason, breach.reason);
        }
    }
}

// A path that names nothing, at the top or below it, is absent: what the caller does when
// there is no file.
TEST(OwnedPath, NothingThereIsAbsent) {
    const TempDir tmp;
    // `f` is a plain file, so "a/f/g" tries to pass through something that is no folder. That must
    // count as absent too, like a missing name.
    testsupport::writeFile(tmp / "top/a/f", "x");
    ::symlink("gone", (tmp / "top/dangling").c_str());
    OwnedPath::Breach breach;
    for (const auto& walk : {std::make_pair(tmp / "none", "f"), std::make_pair(tmp / "top", "b/f"),
                             std::make_pair(tmp / "top", "a/f/g"),
                             std::make_pair(tmp / "top", "dangling")}) {
        SCOPED_TRACE(walk.first + " " + walk.second);
        EXPECT_EQ(OwnedPath::Verdict::Absent, OwnedPath::judgeWay(walk.first, walk.second, breach));
    }
}

} // namespace
