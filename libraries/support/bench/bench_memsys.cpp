// Pool allocation against the platform allocator and against talloc, a
// hierarchical allocator with the same job: trees of pools, blocks freed
// singly or with their tree.
#include <talloc.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "paired.h"
#include "qbsupp/memory.h"

namespace {

using clock_type = std::chrono::steady_clock;

double elapsed_ns(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::nano>(to - from).count();
}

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
    state.counters["goal"] = 1.5;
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
            void *p = std::calloc(1, 64);
            benchmark::DoNotOptimize(p);
            std::free(p);
        });
    state.counters["goal"] = 1.0;
    qb_mem_release_handle(pool);
}
BENCHMARK(BM_NodeWarmCache64);

// Releasing a pool of 10,000 blocks against 10,000 free calls of blocks of
// the same size.  Filling is outside the measured part for both.
void BM_Release10000(benchmark::State &state) {
    constexpr int blocks = 10000;
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<void *> plain(blocks);
    double library_ns = 0, baseline_ns = 0;
    for (auto _ : state) {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        for (int i = 0; i < blocks; ++i)
            qb_mem_alloc(pool, size);
        auto t0 = clock_type::now();
        qb_mem_release_handle(pool);
        auto t1 = clock_type::now();
        for (auto &p : plain)
            p = std::malloc(size);
        auto t2 = clock_type::now();
        for (void *p : plain)
            std::free(p);
        auto t3 = clock_type::now();
        library_ns += elapsed_ns(t0, t1);
        baseline_ns += elapsed_ns(t2, t3);
    }
    state.counters["lib_ns"] = library_ns / static_cast<double>(state.iterations());
    state.counters["base_ns"] = baseline_ns / static_cast<double>(state.iterations());
    state.counters["ratio"] = library_ns / baseline_ns;
    state.counters["goal"] = 1.0;
}
BENCHMARK(BM_Release10000)->Arg(64)->Arg(512);

// The handle-tree job: an environment, a connection and a statement pool;
// n small blocks (16 to 128 bytes) in the statement pool, every fourth freed
// singly; the tree released from the top.
int block_size(int i) {
    return 16 + (i * 7 % 8) * 16;
}

void pool_tree(std::vector<void *> &blocks) {
    MemHandle *env = qb_mem_alloc_handle(nullptr);
    MemHandle *conn = qb_mem_alloc_handle(env);
    MemHandle *stmt = qb_mem_alloc_handle(conn);
    const int n = static_cast<int>(blocks.size());
    for (int i = 0; i < n; ++i) {
        auto *p = static_cast<char *>(qb_mem_alloc(stmt, static_cast<std::size_t>(block_size(i))));
        p[0] = static_cast<char>(i);
        blocks[static_cast<std::size_t>(i)] = p;
    }
    for (int i = 0; i < n; i += 4)
        qb_mem_free(stmt, blocks[static_cast<std::size_t>(i)]);
    qb_mem_release_handle(env);
}

void talloc_tree(std::vector<void *> &blocks) {
    void *env = talloc_new(nullptr);
    void *conn = talloc_new(env);
    void *stmt = talloc_new(conn);
    const int n = static_cast<int>(blocks.size());
    for (int i = 0; i < n; ++i) {
        auto *p = static_cast<char *>(talloc_size(stmt, static_cast<std::size_t>(block_size(i))));
        p[0] = static_cast<char>(i);
        blocks[static_cast<std::size_t>(i)] = p;
    }
    for (int i = 0; i < n; i += 4)
        talloc_free(blocks[static_cast<std::size_t>(i)]);
    talloc_free(env);
}

// A team of threads that run one phase of work together; run() returns the
// wall time of the phase, from the common start to the last finisher.
class Team {
  public:
    explicit Team(int size) : start_(size + 1), finish_(size + 1) {
        for (int t = 0; t < size; ++t)
            threads_.emplace_back([this, t] {
                for (;;) {
                    start_.arrive_and_wait();
                    if (stop_) return;
                    work_(t);
                    finish_.arrive_and_wait();
                }
            });
    }
    ~Team() {
        stop_ = true;
        start_.arrive_and_wait();
        for (auto &thread : threads_)
            thread.join();
    }
    double run(std::function<void(int)> work) {
        work_ = std::move(work);
        auto t0 = clock_type::now();
        start_.arrive_and_wait();
        finish_.arrive_and_wait();
        return elapsed_ns(t0, clock_type::now());
    }

  private:
    std::barrier<> start_, finish_;
    std::function<void(int)> work_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Jobs per thread and phase: enough that a phase lasts about a millisecond.
int rounds_for(int n) {
    return n >= 100000 ? 1 : 100000 / (n * 10) + 1;
}

// One phase: every thread of the team does `rounds` tree jobs.
double tree_phase(Team &team, std::vector<std::vector<void *>> &blocks, int rounds,
                  void (*job)(std::vector<void *> &)) {
    return team.run([&, rounds, job](int t) {
        for (int r = 0; r < rounds; ++r)
            job(blocks[static_cast<std::size_t>(t)]);
    });
}

// Pools against talloc, each thread with its own tree: ns per job.
void BM_TreeVsTalloc(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int rounds = rounds_for(n);
    std::vector<std::vector<void *>> blocks(static_cast<std::size_t>(threads),
                                            std::vector<void *>(static_cast<std::size_t>(n)));
    Team team(threads);
    double library_ns = 0, baseline_ns = 0;
    for (auto _ : state) {
        library_ns += tree_phase(team, blocks, rounds, pool_tree);
        baseline_ns += tree_phase(team, blocks, rounds, talloc_tree);
    }
    const double jobs = static_cast<double>(state.iterations()) * rounds;
    state.counters["lib_ns"] = library_ns / jobs;
    state.counters["base_ns"] = baseline_ns / jobs;
    state.counters["ratio"] = library_ns / baseline_ns;
    state.counters["goal"] = 1.0;
}
BENCHMARK(BM_TreeVsTalloc)
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{10, 1000, 100000}, {1, 8}})
    ->UseRealTime();

// Throughput of the pool job with eight threads against one: lib_ns is the
// wall time per job with eight threads, base_ns with one, so the ratio is
// one thread's throughput over eight threads' (1/8 when it scales
// perfectly, above 1 when threads slow each other down).  talloc_ratio is
// the same figure for talloc.
void BM_TreeScaling(benchmark::State &state) {
    constexpr int many = 8;
    const int n = static_cast<int>(state.range(0));
    const int rounds = rounds_for(n);
    std::vector<std::vector<void *>> blocks(many, std::vector<void *>(static_cast<std::size_t>(n)));
    Team one(1), team(many);
    double one_ns = 0, many_ns = 0, talloc_one_ns = 0, talloc_many_ns = 0;
    for (auto _ : state) {
        one_ns += tree_phase(one, blocks, rounds, pool_tree);
        many_ns += tree_phase(team, blocks, rounds, pool_tree);
        talloc_one_ns += tree_phase(one, blocks, rounds, talloc_tree);
        talloc_many_ns += tree_phase(team, blocks, rounds, talloc_tree);
    }
    const double jobs = static_cast<double>(state.iterations()) * rounds;
    state.counters["lib_ns"] = many_ns / (jobs * many);
    state.counters["base_ns"] = one_ns / jobs;
    state.counters["ratio"] = many_ns / (one_ns * many);
    state.counters["talloc_ratio"] = talloc_many_ns / (talloc_one_ns * many);
    state.counters["goal"] = 0.25;
}
BENCHMARK(BM_TreeScaling)->ArgName("n")->Arg(10)->Arg(1000)->Arg(100000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
