/*
 * threads.h: process-wide mutexes and the worker threads of asynchronous
 * statements.
 *
 * The mutex array holds 7 non-recursive mutexes, indices 0 to 6, statically
 * initialised: nothing needs calling at load or unload.  Index 1 runs the
 * pools' release routines one at a time (pool operations themselves take
 * each pool's own lock, not this one) and index 6 guards the thread
 * bookkeeping; indices 0, 2, 3, 4 and 5 belong to the drivers.  A thread must not lock an
 * index it already holds.
 *
 * Worker threads are created with odbc_thread_create and reclaimed (joined)
 * with thread_cleanup; the library keeps no list of them.  The semaphore and
 * capability entry points answer trivially in this build.
 */
#ifndef QBSUPP_THREADS_H
#define QBSUPP_THREADS_H

#include <pthread.h>

#include "qbsupp/common.h"

QBSUPP_BEGIN_DECLS

/* Number of mutexes in the process-wide array. */
#define QB_MUTEX_COUNT 7
/* The mutex held while a pool's release routines run. */
#define QB_MUTEX_MEMORY 1
/* The mutex that guards the thread bookkeeping. */
#define QB_MUTEX_THREADS 6

/* The start routine of a worker thread. */
typedef void *(*qb_thread_start)(void *argument);

/* Locks mutex `index` (0 to 6), blocking until it is held.  Returns 0, the
 * platform's error code, or EINVAL for an index outside 0 to 6. */
QBSUPP_API int mutex_entry(int32_t index);
/* Unlocks mutex `index`.  Returns 0, the platform's error code, or EINVAL for
 * an index outside 0 to 6. */
QBSUPP_API int mutex_exit(int32_t index);

/* Starts a worker thread running start(argument); its identifier goes to
 * *thread.  Returns 0, or the platform's error code, in which case each of
 * the optional words status_a and status_b that is given is set to 0. */
QBSUPP_API int odbc_thread_create(pthread_t *thread, qb_thread_start start, void *argument,
                                  int32_t *status_a, int32_t *status_b);
/* Waits until the thread has ended and reclaims it.  Returns the status of
 * the join (0 or the platform's error code). */
QBSUPP_API int thread_cleanup(pthread_t thread);

/* Hooks around the first and after the last worker thread; they do nothing. */
QBSUPP_API void odbc_thread_init(void);
QBSUPP_API void thread_term(void);

/* Capabilities: both always 1 (connections and statements may run
 * asynchronously). */
QBSUPP_API int can_connect_async(void);
QBSUPP_API int can_statement_async(void);

/* Semaphores are not needed by this build: waiting returns 0 at once,
 * clearing and closing do nothing. */
QBSUPP_API int thread_wait_on_semaphore(void *semaphore, int32_t timeout);
QBSUPP_API void thread_clear_semaphore(void *semaphore);
QBSUPP_API void thread_close_semaphore(void *semaphore);

QBSUPP_END_DECLS

#endif /* QBSUPP_THREADS_H */
