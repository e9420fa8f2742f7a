// Pool allocation against the platform allocator.
#include <cstdlib>
#include <vector>

#include "paired.h"
#include "qbsupp/memory.h"
#include "qbsupp/threads.h"

namespace {

void BM_PlainBlock64(benchmark::State &state) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    qbbench::paired(
        state,
        [&] {
            void *p = qb_mem_alloc(pool, 64);
            benchmark::DoNotOptimize(p);
            qb_mem_free(pool, p);
        },
        [] {
            void *p = std::malloc(64);
            benchmark::DoNotOptimize(p);
            std::free(p);
        });
    qb_mem_release_handle(pool);
}
BENCHMARK(BM_PlainBlock64);

void BM_NodeWarmCache64(benchmark::State &state) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    qb_mem_free(pool, newNode(64, 250, pool)); // warm the cache
    qbbench::paired(
        state,
        [&] {
            void *p = newNode(64, 250, pool);
            benchmark::DoNotOptimize(p);
            qb_mem_free(pool, p);
        },
        [] {
            void *p = std::malloc(64);
            benchmark::DoNotOptimize(p);
            std::free(p);
        });
    qb_mem_release_handle(pool);
}
BENCHMARK(BM_NodeWarmCache64);

// Releasing a pool of 10,000 blocks against 10,000 free calls.  Filling is
// outside the measured part for both.
void BM_Release10000(benchmark::State &state) {
    constexpr int blocks = 10000;
    using clock = std::chrono::steady_clock;
    std::vector<void *> plain(blocks);
    double library_ns = 0, baseline_ns = 0;
    for (auto _ : state) {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        for (int i = 0; i < blocks; ++i)
            qb_mem_alloc(pool, 64);
        auto t0 = clock::now();
        qb_mem_release_handle(pool);
        auto t1 = clock::now();
        for (auto &p : plain)
            p = std::malloc(64);
        auto t2 = clock::now();
        for (void *p : plain)
            std::free(p);
        auto t3 = clock::now();
        library_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        baseline_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
    }
    state.counters["lib_ns"] = library_ns / state.iterations();
    state.counters["base_ns"] = baseline_ns / state.iterations();
    state.counters["ratio"] = library_ns / baseline_ns;
}
BENCHMARK(BM_Release10000);

// The floor every pool operation pays: one round trip of mutex 1 for the
// allocation and one for the free, against malloc+free.
void BM_PoolMutexFloor(benchmark::State &state) {
    qbbench::paired(
        state,
        [] {
            mutex_entry(QB_MUTEX_MEMORY);
            benchmark::ClobberMemory();
            mutex_exit(QB_MUTEX_MEMORY);
            mutex_entry(QB_MUTEX_MEMORY);
            benchmark::ClobberMemory();
            mutex_exit(QB_MUTEX_MEMORY);
        },
        [] {
            void *p = std::malloc(64);
            benchmark::DoNotOptimize(p);
            std::free(p);
        });
}
BENCHMARK(BM_PoolMutexFloor);

} // namespace

BENCHMARK_MAIN();
