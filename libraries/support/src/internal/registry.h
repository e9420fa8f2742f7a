// Profile helpers shared with the long-data and trace families, and the
// reader-writer lock both the profile cache and the trace log use.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "qbsupp/profile.h"

namespace qbsupp {

// Bounded copy: a null text gives the empty output; otherwise the text cut
// at size - 1 characters, always ended with a NUL (nothing for size < 1).
void safe_strcpy(char *output, const char *text, int32_t size);

// get_default with get_profile_string's result: 0, or -1 with errno saying
// why the profile could not be read (ENOENT: it does not exist).
int32_t profile_default(ProfileContext *context, const char *key, char *output, int32_t size);

// A private copy of the context's file, data source and reader, so that a
// context shared by buffers or trace calls of several threads is only read
// (the copy's error_text is the one written).
void copy_profile(ProfileContext *copy, const ProfileContext *context);

// Fills a context as open_registry does, for callers that keep it on the
// stack.
void init_profile(ProfileContext *context);

// Registers (once) the fork handlers of the profile cache.  A family whose
// own fork handlers take its lock before calling the profile functions
// calls this first: handlers run last-registered first, so the profile
// cache's lock is then always taken after the caller's, in lock order.
void register_profile_fork_handlers();

// A reader-writer lock that survives fork, on one atomic word: the count
// of readers and a writer bit.  A writer sets its bit first (new readers
// then wait: writers are preferred, so a steady stream of readers never
// starves the rare writer) and waits for the readers to leave.  Waiting is
// on a futex; the uncontended paths are one atomic operation each.  The
// fork prepare handler of its user takes it for writing, the parent
// releases it, and the child clears it (the lock of the platform records
// the writing thread, which the child could not release).
class SharedLock {
  public:
    void lock_shared() {
        for (;;) {
            uint32_t s = state_.load(std::memory_order_relaxed);
            if (s & writer_bit) {
                wait(s);
                continue;
            }
            if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
        }
    }
    void unlock_shared() {
        uint32_t before = state_.fetch_sub(1, std::memory_order_release);
        if ((before & writer_bit) && (before & ~writer_bit) == 1)
            wake(); // the last reader out lets the waiting writer in
    }
    void lock() {
        for (;;) {
            uint32_t s = state_.load(std::memory_order_relaxed);
            if (s & writer_bit) {
                wait(s);
                continue;
            }
            if (state_.compare_exchange_weak(s, s | writer_bit, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                break;
        }
        for (uint32_t s; ((s = state_.load(std::memory_order_acquire)) & ~writer_bit) != 0;)
            wait(s);
    }
    void unlock() {
        state_.fetch_and(~writer_bit, std::memory_order_release);
        wake();
    }
    // In the child of a fork, whose other threads (and their holds) are gone.
    void reset_in_child() { state_.store(0, std::memory_order_release); }

  private:
    static constexpr uint32_t writer_bit = 1u << 31;

    void wait(uint32_t seen) {
        (void)::syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    void wake() {
        (void)::syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    }

    std::atomic<uint32_t> state_{0};
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free);
};

} // namespace qbsupp

namespace qbsupp::testing {

// How long after its last change (its status-change time) a profile must
// have stood still before its parsed copy is trusted, in nanoseconds: a
// file rewritten twice within one tick of the file system's clock, to the
// same size, would otherwise look unchanged.  2 s by default (the coarsest
// time stamps in use); 0 trusts every copy at once; a negative value turns
// the cache off (every call reads and scans the file).  Returns the
// previous setting.
long long set_profile_settle_time(long long nanoseconds);

// Parses of the profile file since the start (cache misses that read it).
long profile_reads();

} // namespace qbsupp::testing
