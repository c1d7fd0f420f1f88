// Tests of permission failures run their subject as an ordinary user: root would pass every
// permission check. Root can drop its privileges only with CAP_SETUID and CAP_SETGID, which
// a container may withhold; such tests skip then instead of failing.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include "test/support/ChildProcess.h"

namespace testsupport {

constexpr uid_t nobodyUid = 65534;
constexpr gid_t nobodyGid = 65534;

// Makes this process uid/gid 65534 without supplementary groups; false when that fails. For
// a forked child: there is no way back.
inline bool dropToNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(nobodyGid) == 0 && ::setuid(nobodyUid) == 0;
}

// Whether this process may need to and cannot drop its privileges: it runs as root and
// dropToNobody() fails, tried in a child so that this process keeps its identity.
inline bool rootCannotDropPrivileges() {
    return ::geteuid() == 0 && runInChild([] { return dropToNobody() ? 0 : 1; }).exitCode != 0;
}

} // namespace testsupport

// Skips the current test when it runs as root and cannot become an ordinary user (a test
// file that uses it includes GoogleTest).
#define SKIP_IF_ROOT_CANNOT_DROP_PRIVILEGES()                                                      \
    do {                                                                                           \
        if (::testsupport::rootCannotDropPrivileges()) {                                           \
            GTEST_SKIP() << "running as root without the right to switch to uid/gid 65534 "        \
                            "(CAP_SETUID/CAP_SETGID): permissions cannot be checked";              \
        }                                                                                          \
    } while (0)
