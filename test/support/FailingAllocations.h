// Replaces the global operator new and delete of the executable that includes this header, so
// that a test can make allocations fail as an exhausted heap does (std::bad_alloc). Include it
// in one source file of an executable only: it defines the replacement functions.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace testsupport {

// While alive, counts every operator new of the process and makes the `failAt`th (1 is the
// first) throw std::bad_alloc, and with `persist` every later one too; 0 fails none and
// only counts. One at a time.
class FailingAllocations {
public:
    explicit FailingAllocations(long failAt = 0, bool persist = false) {
        state().failAt = failAt;
        state().persist = persist;
        state().counted = 0;
        state().failed = 0;
        state().active = true;
    }
    ~FailingAllocations() { state().active = false; }

    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Allocations asked for so far, and how many of them failed.
    long counted() const { return state().counted; }
    long failed() const { return state().failed; }

    struct State {
        bool active = false;
        long failAt = 0;
        bool persist = false;
        long counted = 0;
        long failed = 0;
    };
    static State& state() {
        static State s;
        return s;
    }

    // Counts one allocation; true when it is to fail.
    static bool failThisOne() {
        State& s = state();
        if (!s.active) {
            return false;
        }
        ++s.counted;
        if (s.failAt != 0 && (s.counted == s.failAt || (s.persist && s.counted > s.failAt))) {
            ++s.failed;
            return true;
        }
        return false;
    }
};

// How many allocations `step` makes when none fails.
template <class Step> long allocationsOf(Step step) {
    const FailingAllocations counter;
    step();
    return counter.counted();
}

} // namespace testsupport

void* operator new(std::size_t size) {
    if (!testsupport::FailingAllocations::failThisOne()) {
        if (void* p = std::malloc(size ? size : 1)) {
            return p;
        }
    }
    throw std::bad_alloc();
}

// The replacements pair malloc with free on purpose; optimising g++ inlines them into
// new and delete expressions and would take that for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
