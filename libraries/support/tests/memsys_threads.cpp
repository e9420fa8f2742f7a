// Pools under concurrent use: pools shared between threads, blocks cloned
// into other threads and freed there while their own pools are released,
// subtrees released while their siblings are in use, and per-thread caches
// handed back when their threads end.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "qbsupp/memory.h"
#include "qbsupp/threads.h"
#include "support.h"

namespace {

std::atomic<long> stress_releases{0};
void count_release(void *) {
    stress_releases.fetch_add(1, std::memory_order_relaxed);
}

// Every block carries its maker and a serial, checked by whoever frees it
// last: a block freed early or reused while still held shows up here (and
// in the sanitizers).
struct Stamp {
    int32_t thread;
    int32_t serial;
};

void *stamped(void *p, int thread, int serial) {
    Stamp s{thread, serial};
    std::memcpy(p, &s, sizeof s);
    return p;
}

bool stamp_is(const void *p, int thread, int serial) {
    Stamp s;
    std::memcpy(&s, p, sizeof s);
    return s.thread == thread && s.serial == serial;
}

// A posted block: the pointer and the stamp it must still have.
struct Post {
    void *block;
    int thread, serial;
};

TEST(PoolStress, SixteenThreadsShareCloneAcrossPoolsAndReleaseSubtrees) {
    constexpr int threads = 16, rounds = 150;
    stress_releases = 0;
    qbsupp::testing::drain_node_cache();
    qbsupp::testing::fail_alloc_at(0); // count, fail nothing
    MemHandle *env = qb_mem_alloc_handle(nullptr);
    MemHandle *common = qb_mem_alloc_handle(env); // every thread allocates here
    std::vector<std::atomic<Post *>> mailbox(threads);
    std::atomic<long> bad{0}, ex_blocks{0};

    auto take = [&](Post *post) {
        if (!post) return;
        if (!stamp_is(post->block, post->thread, post->serial)) ++bad;
        qb_mem_free(nullptr, post->block);
        delete post;
    };

    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                MemHandle *conn = qb_mem_alloc_handle(env);
                MemHandle *stmt = qb_mem_alloc_handle(conn);
                MemHandle *scratch = qb_mem_alloc_handle(stmt);
                void *small[6];
                for (int i = 0; i < 6; ++i)
                    small[i] = stamped(
                        qb_mem_alloc(i % 2 ? stmt : scratch, 8 + 40 * static_cast<size_t>(i)), t,
                        r * 8 + i);
                void *node = stamped(newNode(96, 240 + t % 4, stmt), t, r);
                void *ex = stamped(qb_mem_alloc_ex(conn, 24, count_release), t, r);
                ++ex_blocks;
                void *big = stamped(qb_mem_alloc(stmt, 600), t, r);
                void *mine =
                    stamped(qb_mem_alloc(common, 16 + static_cast<size_t>(r % 5) * 16), t, r);

                // Hand clones of a small block and of the release-routine
                // block to the next thread; it frees them whenever it gets
                // to them, racing this thread's releases below.
                take(mailbox[(t + 1) % threads].exchange(
                    new Post{qb_mem_clone(stmt, small[1]), t, r * 8 + 1}));
                take(mailbox[(t + 2) % threads].exchange(new Post{qb_mem_clone(conn, ex), t, r}));
                take(mailbox[t].exchange(nullptr));

                if (!stamp_is(small[3], t, r * 8 + 3) || !stamp_is(node, t, r) ||
                    !stamp_is(big, t, r))
                    ++bad;
                qb_mem_free(conn, small[3]); // through another pool than its own
                qb_mem_free(stmt, node);
                if (r % 3 == 0) qb_mem_release_handle(scratch); // a leaf first
                if (r % 2) qb_mem_release_handle(stmt);         // a middle subtree
                qb_mem_release_handle(conn);                    // the rest
                if (!stamp_is(mine, t, r)) ++bad;
                qb_mem_free(common, mine);
            }
        });
    }
    for (auto &w : workers)
        w.join();
    for (auto &slot : mailbox)
        take(slot.exchange(nullptr));
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(env->children, common); // every connection went
    EXPECT_EQ(common->blocks, nullptr);
    qb_mem_release_handle(env);
    EXPECT_EQ(stress_releases.load(), ex_blocks.load()); // each routine once
    qbsupp::testing::drain_node_cache();
    // The workers' caches went back to the allocator as they ended.
    EXPECT_EQ(qbsupp::testing::live_allocs(), 0);
    qbsupp::testing::disarm_alloc();
}

// A pool made in one thread and then used by others while its maker keeps
// working in it: the list stays whole and every block keeps its bytes.
TEST(PoolStress, APoolServesOtherThreadsWhileItsMakerWorksInIt) {
    constexpr int guests = 3, rounds = 4000;
    for (int trial = 0; trial < 4; ++trial) {
        MemHandle *pool = qb_mem_alloc_handle(nullptr); // made here, in the maker
        std::atomic<bool> go{false};
        std::atomic<long> bad{0};
        auto work = [&](int who) {
            void *held[4] = {};
            for (int r = 0; r < rounds; ++r) {
                int slot = r % 4;
                if (held[slot]) {
                    if (!stamp_is(held[slot], who, r - 4)) ++bad;
                    qb_mem_free(pool, held[slot]);
                }
                held[slot] =
                    stamped(r % 3 ? qb_mem_alloc(pool, 24 + static_cast<size_t>(r % 5) * 24)
                                  : newNode(64, 263, pool),
                            who, r);
            }
            for (void *p : held)
                qb_mem_free(pool, p);
        };
        std::vector<std::thread> others;
        for (int g = 1; g <= guests; ++g)
            others.emplace_back([&, g] {
                while (!go.load())
                    std::this_thread::yield();
                work(g);
            });
        go = true;
        work(0); // the maker, racing the guests' first use of its pool
        for (auto &t : others)
            t.join();
        EXPECT_EQ(bad.load(), 0);
        EXPECT_EQ(pool->blocks, nullptr) << "every block was freed";
        qb_mem_release_handle(pool);
    }
}

// The node cache belongs to the thread: a block one thread frees is not
// handed to another, and an ending thread gives its cache back.
TEST(PoolStress, NodeCacheIsPerThreadAndEmptiedWhenItsThreadEnds) {
    qbsupp::testing::drain_node_cache();
    qbsupp::testing::fail_alloc_at(0);
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    void *freed_there = nullptr;
    std::thread([&] {
        freed_there = newNode(64, 260, pool);
        qb_mem_free(pool, freed_there); // into this thread's cache
        void *big = qb_mem_alloc(pool, 300);
        qb_mem_free(pool, big);
    }).join();
    long before = qbsupp::testing::alloc_calls();
    void *here = newNode(64, 260, pool);
    EXPECT_EQ(qbsupp::testing::alloc_calls(), before + 1); // not the other thread's block
    qb_mem_release_handle(pool);
    qbsupp::testing::drain_node_cache();
    EXPECT_EQ(qbsupp::testing::live_allocs(), 0);
    qbsupp::testing::disarm_alloc();
    (void)here;
}

// Pool operations no longer wait for mutex 1: a thread may use pools while
// another holds it (blocks without release routines; those run under it).
TEST(PoolStress, PoolsWorkWhileAnotherThreadHoldsMutexOne) {
    ASSERT_EQ(mutex_entry(QB_MUTEX_MEMORY), 0);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        MemHandle *child = qb_mem_alloc_handle(pool);
        void *p = qb_mem_alloc(child, 40);
        qb_mem_clone(child, p); // outlives the release below
        qb_mem_free(child, newNode(48, 261, child));
        qb_mem_free(child, qb_mem_alloc(pool, 1000));
        qb_mem_release_handle(pool);
        qb_mem_free(nullptr, p);
        done = true;
    });
    worker.join(); // would never return if pools waited for mutex 1
    EXPECT_TRUE(done.load());
    EXPECT_EQ(mutex_exit(QB_MUTEX_MEMORY), 0);
}

} // namespace
