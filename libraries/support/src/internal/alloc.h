// The library's general allocator.  Everything the library takes from the
// platform's allocator goes through these calls, so that tests can make the
// N-th allocation fail and count what is still live.  When no test has armed
// the hooks the cost is one relaxed load and a predicted branch.
//
// The pools carve small blocks out of chunks they took from here; each carve
// that takes no new chunk still counts as one call (sys_carve), so a test
// that fails the N-th call reaches every block allocation exactly as if each
// block had come from the allocator itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace qbsupp {

extern std::atomic<bool> alloc_hooks_armed;

void *hooked_malloc(std::size_t size);
void *hooked_calloc(std::size_t count, std::size_t size);
void *hooked_realloc(void *pointer, std::size_t size);
void hooked_free(void *pointer);
bool hooked_carve();

inline void *sys_malloc(std::size_t size) {
    if (__builtin_expect(alloc_hooks_armed.load(std::memory_order_relaxed), 0))
        return hooked_malloc(size);
    return std::malloc(size);
}

inline void *sys_calloc(std::size_t count, std::size_t size) {
    if (__builtin_expect(alloc_hooks_armed.load(std::memory_order_relaxed), 0))
        return hooked_calloc(count, size);
    return std::calloc(count, size);
}

inline void *sys_realloc(void *pointer, std::size_t size) {
    if (__builtin_expect(alloc_hooks_armed.load(std::memory_order_relaxed), 0))
        return hooked_realloc(pointer, size);
    return std::realloc(pointer, size);
}

// True when a block may be carved from memory a pool already holds: always,
// unless a test has armed this call to fail.  Counts a call, never a live
// block (the chunk it comes from is the live block).
inline bool sys_carve() {
    if (__builtin_expect(alloc_hooks_armed.load(std::memory_order_relaxed), 0))
        return hooked_carve();
    return true;
}

inline void sys_free(void *pointer) {
    if (__builtin_expect(alloc_hooks_armed.load(std::memory_order_relaxed), 0))
        return hooked_free(pointer);
    std::free(pointer);
}

} // namespace qbsupp
