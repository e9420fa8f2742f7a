// Direct access to the process-wide mutexes for the library's own hot paths.
#pragma once

#include <pthread.h>

#include "qbsupp/threads.h"

namespace qbsupp {

extern pthread_mutex_t mutex_array[QB_MUTEX_COUNT];

} // namespace qbsupp
