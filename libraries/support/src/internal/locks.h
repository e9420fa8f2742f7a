// Direct access to the process-wide mutexes for the library's own hot paths.
#pragma once

#include <pthread.h>

#include "qbsupp/threads.h"

namespace qbsupp {

extern pthread_mutex_t mutex_array[QB_MUTEX_COUNT];

// Holds one mutex of the array for the lifetime of the object.  Only for
// frames the evaluation error exit never crosses.
class MutexHold {
  public:
    explicit MutexHold(int index) : mutex_(&mutex_array[index]) { pthread_mutex_lock(mutex_); }
    ~MutexHold() { pthread_mutex_unlock(mutex_); }
    MutexHold(const MutexHold &) = delete;
    MutexHold &operator=(const MutexHold &) = delete;

  private:
    pthread_mutex_t *mutex_;
};

} // namespace qbsupp
