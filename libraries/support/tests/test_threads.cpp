// Mutexes and worker threads.
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "qbsupp/threads.h"
#include "support.h"

namespace {

// Runs the thread layer's calls and checks their return codes and effects. Workers are started
// with odbc_thread_create and joined with thread_cleanup, so results are read only after the
// worker has ended. The mutexes are reached by index and shared by the whole process, so a test
// that left one held would block later users of that index.
TEST(Threads, CapabilitiesAndSemaphoresAnswerTrivially) {
    EXPECT_EQ(can_connect_async(), 1);
    EXPECT_EQ(can_statement_async(), 1);
    EXPECT_EQ(thread_wait_on_semaphore(nullptr, 1000000), 0);
    thread_clear_semaphore(nullptr);
    thread_close_semaphore(nullptr);
    odbc_thread_init();
    thread_term();
}

TEST(Threads, MutexIndicesOutsideTheArrayAreRefused) {
    for (int32_t index : {-1, 7, 1000})
        EXPECT_EQ(mutex_entry(index), EINVAL) << index;
    for (int32_t index : {-1, 7})
        EXPECT_EQ(mutex_exit(index), EINVAL) << index;
    // Taking and releasing each index in turn shows that the valid range is 0 to QB_MUTEX_COUNT -
    // 1.
    for (int32_t index = 0; index < QB_MUTEX_COUNT; ++index) {
        EXPECT_EQ(mutex_entry(index), 0) << index;
        EXPECT_EQ(mutex_exit(index), 0) << index;
    }
}

TEST(Threads, DriverMutexSerialisesWorkers) {
    // Static storage lets the captureless worker function reach it. One lost increment would leave
    // the total below 8 * 2000 = 16000.
    static long counter = 0; // guarded by mutex 3 only
    constexpr int workers = 8, rounds = 2000;
    std::vector<pthread_t> ids(workers);
    for (auto &id : ids)
        ASSERT_EQ(odbc_thread_create(
                      &id,
                      [](void *) -> void * {
                          for (int i = 0; i < rounds; ++i) {
                              mutex_entry(3);
                              ++counter;
                              mutex_exit(3);
                          }
                          return nullptr;
                      },
                      nullptr, nullptr, nullptr),
                  0);
    for (auto id : ids)
        EXPECT_EQ(thread_cleanup(id), 0);
    EXPECT_EQ(counter, long{workers} * rounds);
}

TEST(Threads, WorkerReceivesItsArgumentAndCleanupWaits) {
    std::atomic<int> value{0};
    pthread_t id;
    ASSERT_EQ(odbc_thread_create(
                  &id,
                  [](void *arg) -> void * {
                      // The delay makes it likely that thread_cleanup is called while the worker
                      // still runs, so a cleanup that did not wait would read 0.
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                      static_cast<std::atomic<int> *>(arg)->store(42);
                      return nullptr;
                  },
                  &value, nullptr, nullptr),
              0);
    EXPECT_EQ(thread_cleanup(id), 0);
    EXPECT_EQ(value.load(), 42); // the join waited for the end
}

TEST(Threads, FailedCreationClearsWordsAndFreesMutexSix) {
    pthread_t id;
    // Both start non-zero, so the zeros below must come from the failing call.
    int32_t a = 7, b = 9;
    EXPECT_NE(odbc_thread_create(&id, nullptr, nullptr, &a, &b), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // Mutex 6 was not left held: a second call does not block.
    EXPECT_NE(odbc_thread_create(&id, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(mutex_entry(QB_MUTEX_THREADS), 0);
    EXPECT_EQ(mutex_exit(QB_MUTEX_THREADS), 0);
}

} // namespace
