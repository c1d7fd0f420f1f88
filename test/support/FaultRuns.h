// What the fault sweeps (allocation failures, file-system faults) share: running many launches
// at once, and comparing a run's call of the runtime with the undisturbed one's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test/support/runtime/RuntimeRecord.h"

namespace testsupport {

// Calls job(i) for every i below `count`, on as many threads as the machine has: each job
// starts launches of its own. Under the sanitizers on one thread only: their runtime's locks
// are not made safe across fork(), so a child forked while another thread holds one hangs
// before it can start the program.
inline void runInParallel(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
#ifdef TVK_TEST_SANITIZED
    const unsigned threads = 1;
#else
    const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
#endif
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                job(i);
            }
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }
}

// What differs between two calls of the runtime, or "" when they are the same.
inline std::string callDifference(const RuntimeCall& expected, const RuntimeCall& actual) {
    if (expected.args != actual.args) {
        return "other arguments";
    }
    if (expected.env != actual.env) {
        return "other environment variables";
    }
    if (expected.strings != actual.strings || expected.terminated != actual.terminated ||
        expected.zerosOk != actual.zerosOk) {
        return "other entry arguments";
    }
    if (expected.cwd != actual.cwd) {
        return "another working directory";
    }
    return "";
}

} // namespace testsupport
