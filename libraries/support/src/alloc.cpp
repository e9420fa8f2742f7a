// The general allocator's test hooks.
#include "internal/alloc.h"

#include "internal/testing.h"

namespace qbsupp {

// Counts allocations and makes a chosen one fail, so that tests can exercise out-of-memory paths.
// Arming sets the countdown and zeroes both counters; each hooked allocation then passes through
// should_fail before reaching the C library, and successes and frees adjust the live count.
std::atomic<bool> alloc_hooks_armed{false};

namespace {
std::atomic<long> fail_countdown{0};
std::atomic<long> calls{0};
std::atomic<long> live{0};

// True when this call is the one armed to fail.
bool should_fail() {
    calls.fetch_add(1, std::memory_order_relaxed);
    long left = fail_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        // A failed exchange reloads left, so concurrent calls each take a distinct step. Armed
        // with 3, the calls see 3, 2 and 1; the third fails, and later ones pass because the count
        // rests at 0.
        if (fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 1;
    }
    return false;
}
} // namespace

void *hooked_malloc(std::size_t size) {
    if (should_fail()) return nullptr;
    void *p = std::malloc(size);
    if (p) live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void *hooked_calloc(std::size_t count, std::size_t size) {
    if (should_fail()) return nullptr;
    void *p = std::calloc(count, size);
    if (p) live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void *hooked_realloc(void *pointer, std::size_t size) {
    if (should_fail()) return nullptr;
    void *p = std::realloc(pointer, size);
    // Resizing an existing block leaves the number of live blocks unchanged.
    if (p && !pointer) live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void hooked_free(void *pointer) {
    if (pointer) live.fetch_sub(1, std::memory_order_relaxed);
    std::free(pointer);
}

// Counts as a call and can fail, but leaves the live count alone.
bool hooked_carve() {
    return !should_fail();
}

namespace testing {

void fail_alloc_at(long n) {
    // With n of 0 or less, calls are counted but none fails.
    fail_countdown.store(n, std::memory_order_relaxed);
    calls.store(0, std::memory_order_relaxed);
    live.store(0, std::memory_order_relaxed);
    alloc_hooks_armed.store(true, std::memory_order_seq_cst);
}

void disarm_alloc() {
    // The counters keep their values for reading afterwards.
    alloc_hooks_armed.store(false, std::memory_order_seq_cst);
    fail_countdown.store(0, std::memory_order_relaxed);
}

long alloc_calls() {
    return calls.load(std::memory_order_relaxed);
}
long live_allocs() {
    return live.load(std::memory_order_relaxed);
}

} // namespace testing
} // namespace qbsupp
