// Direct access to the process-wide mutexes for the library's own hot paths,
// and the small lock each memory pool carries.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "qbsupp/threads.h"

namespace qbsupp {

extern pthread_mutex_t mutex_array[QB_MUTEX_COUNT];

// A pool's lock: taken with one atomic exchange, dropped with a plain
// release store, so an uncontended lock and unlock cost one atomic
// operation.  What it guards is a few pointer stores long and never calls
// the allocator or a release routine, so a waiter spins briefly and then
// yields its processor to whoever holds it.
class PoolLock {
  public:
    void lock() noexcept {
        if (!held_.exchange(true, std::memory_order_acquire)) [[likely]]
            return;
        lock_contended();
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

  private:
    void lock_contended() noexcept {
        for (unsigned spins = 0;;) {
            while (held_.load(std::memory_order_relaxed)) {
                if (spins < 128) {
                    ++spins;
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    sched_yield();
                }
            }
            if (!held_.exchange(true, std::memory_order_acquire)) return;
        }
    }

    std::atomic<bool> held_{false};
};

} // namespace qbsupp
