// Process-wide mutexes and worker threads.
#include "qbsupp/threads.h"

#include <cerrno>

#include "internal/locks.h"

namespace qbsupp {

// Static initialisers make these usable before any set-up call. They are not recursive: a thread
// must not enter an index it already holds.
pthread_mutex_t mutex_array[QB_MUTEX_COUNT] = {
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
    PTHREAD_MUTEX_INITIALIZER,
};

namespace {
// Guarded by mutex 6.
bool thread_started = false;
long threads_running = 0;

bool valid_index(int32_t index) {
    return index >= 0 && index < QB_MUTEX_COUNT;
}
} // namespace

} // namespace qbsupp

using namespace qbsupp;

int mutex_entry(int32_t index) {
    if (!valid_index(index)) return EINVAL;
    return pthread_mutex_lock(&mutex_array[index]);
}

int mutex_exit(int32_t index) {
    if (!valid_index(index)) return EINVAL;
    return pthread_mutex_unlock(&mutex_array[index]);
}

int odbc_thread_create(pthread_t *thread, qb_thread_start start, void *argument, int32_t *status_a,
                       int32_t *status_b) {
    pthread_mutex_lock(&mutex_array[QB_MUTEX_THREADS]);
    // The first caller runs the initialisation with the mutex held, so odbc_thread_init must not
    // take that mutex itself.
    if (!thread_started) {
        odbc_thread_init();
        thread_started = true;
    }
    // Counted before creation, so a thread that finishes at once is already included. If creation
    // fails, or thread or start is null, the count is taken back below.
    ++threads_running;
    pthread_mutex_unlock(&mutex_array[QB_MUTEX_THREADS]);

    int rc = EINVAL;
    if (thread && start) rc = pthread_create(thread, nullptr, start, argument);
    if (rc == 0) return 0;

    pthread_mutex_lock(&mutex_array[QB_MUTEX_THREADS]);
    --threads_running;
    pthread_mutex_unlock(&mutex_array[QB_MUTEX_THREADS]);
    // Both outputs are written only on failure; the error itself is the return value.
    if (status_a) *status_a = 0;
    if (status_b) *status_b = 0;
    return rc;
}

int thread_cleanup(pthread_t thread) {
    pthread_mutex_lock(&mutex_array[QB_MUTEX_THREADS]);
    if (threads_running > 0) --threads_running;
    // Released before the join, which can block until the thread ends, so other threads can still
    // be created or cleaned up meanwhile.
    pthread_mutex_unlock(&mutex_array[QB_MUTEX_THREADS]);
    return pthread_join(thread, nullptr);
}

void odbc_thread_init(void) {}
void thread_term(void) {}

int can_connect_async(void) {
    return 1;
}
int can_statement_async(void) {
    return 1;
}

// Returns 0 at once without blocking, whatever the arguments.
int thread_wait_on_semaphore(void *, int32_t) {
    return 0;
}
void thread_clear_semaphore(void *) {}
void thread_close_semaphore(void *) {}
