// The end-to-end tests' vocabulary: the temporary bundle from test/support, whose every run of
// the launcher is also a test of tavik-check (the same bundle is checked and the check must
// agree with what the launcher did, test/check/Agreement.h), and the expected lines of
// test/support/Messages.h under the names these tests use.
#pragma once

#include <utility>

#include <gtest/gtest.h>

#include "test/check/Agreement.h"
#include "test/support/LaunchData.h"
#include "test/support/Messages.h"
#include "test/support/PrivilegeDrop.h"
#include "test/support/TempBundle.h"

namespace e2e {

// A temporary bundle (testsupport::Bundle) whose runs of the launcher are compared with
// tavik-check's report on it.
class Bundle : public testsupport::Bundle {
public:
    template <class... Args>
    explicit Bundle(Args&&... args) : testsupport::Bundle(std::forward<Args>(args)...) {
        observeRuns(&checkagreement::compare);
    }
};

using testsupport::launcherBinary;
using testsupport::LaunchResult;
using testsupport::RunOptions;
using testsupport::Runtime;

using testsupport::cfgPathTrace;
using testsupport::concat;
using testsupport::defaultRuntimeTrace;
using testsupport::enteringLaunch;
using testsupport::errorTrace;
using testsupport::exitingLaunch;
using testsupport::launchTrace;
using testsupport::maskAddresses;
using testsupport::qormCreated;
using testsupport::qormDestroyed;
using testsupport::startUpTrace;

// Fails the current test when the launcher was not built (the target appears once its
// process entry exists; re-configure then).
#define E2E_REQUIRE_LAUNCHER()                                                                     \
    do {                                                                                           \
        if (*::e2e::launcherBinary() == '\0') {                                                    \
            GTEST_FAIL() << "the launcher executable was not built; re-configure the tree";        \
        }                                                                                          \
    } while (0)

} // namespace e2e
