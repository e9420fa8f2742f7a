// Profile helpers shared with the long-data and trace families, and the
// reader-writer lock both the profile cache and the trace log use.
#pragma once

#include <pthread.h>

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

// A reader-writer lock that survives fork: the prepare handler takes it for
// writing, the parent releases it, the child starts with a fresh one (the
// writer recorded in the old lock is a thread of the parent, so the child
// could not release it).
// Writers are preferred, so that a steady stream of readers never starves
// the rare writer.
class SharedLock {
  public:
    void lock() { pthread_rwlock_wrlock(&lock_); }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }
    void reset_in_child() {
        pthread_rwlock_t fresh = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
        lock_ = fresh;
    }

  private:
    pthread_rwlock_t lock_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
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
