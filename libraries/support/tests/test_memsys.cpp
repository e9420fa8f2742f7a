// Memory pools: ownership, release, sharing, the node cache, allocation
// failure and concurrent use.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "internal/locks.h"
#include "qbsupp/memory.h"
#include "qbsupp/value.h"
#include "support.h"

namespace {

// Release routines record which pointers they saw and how often.
std::vector<void *> released;
void record_release(void *p) {
    released.push_back(p);
}

MemBlock *descriptor(void *p) {
    MemBlock *b;
    std::memcpy(&b, static_cast<char *>(p) - 8, sizeof b);
    return b;
}

bool pool_holds(MemHandle *pool, void *p) {
    for (MemBlock *b = pool->blocks; b; b = b->next)
        if (static_cast<char *>(b->memory) + 8 == p) return true;
    return false;
}

class Pools : public ::testing::Test {
  protected:
    void SetUp() override {
        released.clear();
        qbsupp::testing::drain_node_cache();
    }
};

TEST_F(Pools, NestedPoolsReleaseEverythingWithTheRoot) {
    long live = qbtest::live_after([] {
        MemHandle *env = qb_mem_alloc_handle(nullptr);
        MemHandle *conn = qb_mem_alloc_handle(env);
        MemHandle *stmt1 = qb_mem_alloc_handle(conn);
        MemHandle *stmt2 = qb_mem_alloc_handle(conn);
        MemHandle *deep = qb_mem_alloc_handle(stmt2);
        ASSERT_EQ(conn->children, stmt2); // newest child first
        ASSERT_EQ(stmt2->sibling, stmt1);
        for (MemHandle *p : {env, conn, stmt1, stmt2, deep}) {
            ASSERT_NE(qb_mem_alloc(p, 10), nullptr);
            ASSERT_NE(qb_mem_alloc_ex(p, 20, record_release), nullptr);
            ASSERT_NE(newNode(48, 200, p), nullptr);
        }
        qb_mem_release_handle(env);
    });
    EXPECT_EQ(live, 0);
    EXPECT_EQ(released.size(), 5u); // each release routine exactly once
}

TEST_F(Pools, ReleasingAChildUnlinksItFromItsSiblings) {
    MemHandle *parent = qb_mem_alloc_handle(nullptr);
    MemHandle *a = qb_mem_alloc_handle(parent);
    MemHandle *b = qb_mem_alloc_handle(parent);
    MemHandle *c = qb_mem_alloc_handle(parent); // children: c, b, a
    qb_mem_release_handle(b);
    EXPECT_EQ(parent->children, c);
    EXPECT_EQ(c->sibling, a);
    qb_mem_release_handle(c);
    EXPECT_EQ(parent->children, a);
    EXPECT_EQ(a->sibling, nullptr);
    qb_mem_release_handle(parent);
}

TEST_F(Pools, ReleaseRoutineRunsOnceWhetherFreedOrReleased) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    void *freed = qb_mem_alloc_ex(pool, 8, record_release);
    void *kept = qb_mem_alloc_ex(pool, 8, record_release);
    qb_mem_free(pool, freed);
    ASSERT_EQ(released, std::vector<void *>{freed});
    qb_mem_release_handle(pool);
    EXPECT_EQ(released, (std::vector<void *>{freed, kept}));
}

// Release routines record a tag: which block went, in what order.
std::vector<int> order;
void tag_release(void *p) {
    order.push_back(*static_cast<int *>(p));
}
int *tagged(MemHandle *pool, int tag) {
    auto *p = static_cast<int *>(qb_mem_alloc_ex(pool, sizeof(int), tag_release));
    *p = tag;
    return p;
}

TEST_F(Pools, ReleaseGoesChildrenFirstThenBlocksNewestFirst) {
    order.clear();
    MemHandle *root = qb_mem_alloc_handle(nullptr);
    tagged(root, 1);
    MemHandle *older = qb_mem_alloc_handle(root);
    tagged(older, 10);
    tagged(older, 11);
    MemHandle *newer = qb_mem_alloc_handle(root);
    MemHandle *grandchild = qb_mem_alloc_handle(newer);
    tagged(newer, 20);
    tagged(grandchild, 30);
    tagged(root, 2);
    qb_mem_release_handle(root);
    // Children in the order they hang from the pool (newest first), each
    // after its own children; every pool's blocks newest first.
    EXPECT_EQ(order, (std::vector<int>{30, 20, 11, 10, 2, 1}));
}

// Release routines run while mutex 1 is held, whether the block is freed or
// its pool released.
std::vector<int> lock_seen;
void note_lock(void *) {
    int rc = pthread_mutex_trylock(&qbsupp::mutex_array[QB_MUTEX_MEMORY]);
    if (rc == 0) pthread_mutex_unlock(&qbsupp::mutex_array[QB_MUTEX_MEMORY]);
    lock_seen.push_back(rc);
}

TEST_F(Pools, ReleaseRoutinesRunUnderThePoolMutex) {
    lock_seen.clear();
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    qb_mem_free(pool, qb_mem_alloc_ex(pool, 8, note_lock));
    qb_mem_alloc_ex(pool, 8, note_lock);
    qb_mem_release_handle(pool);
    EXPECT_EQ(lock_seen, (std::vector<int>{EBUSY, EBUSY}));
}

TEST_F(Pools, BlocksAreNewestFirstAndDoublyLinked) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    void *p1 = qb_mem_alloc(pool, 1);
    void *p2 = qb_mem_alloc(pool, 2);
    void *p3 = qb_mem_alloc(pool, 3);
    MemBlock *b3 = pool->blocks;
    ASSERT_EQ(b3, descriptor(p3));
    EXPECT_EQ(b3->prior, nullptr);
    EXPECT_EQ(b3->next, descriptor(p2));
    EXPECT_EQ(descriptor(p2)->prior, b3);
    EXPECT_EQ(descriptor(p2)->next, descriptor(p1));
    EXPECT_EQ(descriptor(p1)->size, 1u);
    EXPECT_EQ(descriptor(p1)->uses, 1);
    EXPECT_EQ(descriptor(p1)->node_type, -1);
    EXPECT_EQ(descriptor(p1)->pool, &pool->blocks);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p1) % 16, 0u);
    qb_mem_free(pool, p2); // middle
    EXPECT_EQ(b3->next, descriptor(p1));
    EXPECT_EQ(descriptor(p1)->prior, b3);
    qb_mem_free(pool, p3); // newest
    EXPECT_EQ(pool->blocks, descriptor(p1));
    EXPECT_EQ(descriptor(p1)->prior, nullptr);
    qb_mem_release_handle(pool);
}

TEST_F(Pools, ClonedBlockSurvivesOneFree) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    void *p = qb_mem_alloc_ex(pool, 16, record_release);
    EXPECT_EQ(qb_mem_clone(nullptr, p), p);
    qb_mem_free(pool, p);
    EXPECT_TRUE(released.empty());
    EXPECT_TRUE(pool_holds(pool, p));
    qb_mem_free(pool, p);
    EXPECT_EQ(released.size(), 1u);
    EXPECT_EQ(pool->blocks, nullptr);
    qb_mem_release_handle(pool);
}

TEST_F(Pools, ClonedBlockOutlivesItsPool) {
    long live = qbtest::live_after([] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        auto *p = static_cast<char *>(qb_mem_alloc_ex(pool, 16, record_release));
        qb_mem_clone(pool, p);
        qb_mem_release_handle(pool);
        EXPECT_TRUE(released.empty());
        std::memset(p, 'x', 16); // still usable (ASan would object otherwise)
        qb_mem_free(nullptr, p);
        EXPECT_EQ(released.size(), 1u);
    });
    EXPECT_EQ(live, 0);
}

TEST_F(Pools, FreeWithAnotherPoolUnlinksFromItsOwn) {
    MemHandle *a = qb_mem_alloc_handle(nullptr);
    MemHandle *b = qb_mem_alloc_handle(nullptr);
    void *keep = qb_mem_alloc(a, 4);
    void *p = qb_mem_alloc(a, 4);
    void *other = qb_mem_alloc(b, 4);
    qb_mem_free(b, p);
    EXPECT_FALSE(pool_holds(a, p));
    EXPECT_TRUE(pool_holds(a, keep));
    EXPECT_TRUE(pool_holds(b, other));
    EXPECT_EQ(b->blocks, descriptor(other));
    qb_mem_release_handle(a);
    qb_mem_release_handle(b);
}

TEST_F(Pools, NodeCacheKeepsTenBlocksPerType) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    void *nodes[11];
    for (auto &n : nodes)
        n = newNode(120, NODE_VALUE, pool);
    for (auto &n : nodes)
        qb_mem_free(pool, n);
    // The next ten allocations reuse the ten cached blocks; the eleventh is new.
    qbsupp::testing::fail_alloc_at(0);
    for (int i = 0; i < 10; ++i)
        ASSERT_NE(newNode(120, NODE_VALUE, pool), nullptr);
    EXPECT_EQ(qbsupp::testing::alloc_calls(), 0);
    ASSERT_NE(newNode(120, NODE_VALUE, pool), nullptr);
    EXPECT_EQ(qbsupp::testing::alloc_calls(), 1);
    qbsupp::testing::disarm_alloc();
    qb_mem_release_handle(pool);
}

TEST_F(Pools, NodesOfAReleasedPoolGoToTheCache) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    for (int i = 0; i < 11; ++i)
        ASSERT_NE(newNode(96, 240, pool), nullptr);
    qb_mem_release_handle(pool);
    pool = qb_mem_alloc_handle(nullptr);
    qbsupp::testing::fail_alloc_at(0);
    for (int i = 0; i < 10; ++i)
        ASSERT_NE(newNode(96, 240, pool), nullptr);
    EXPECT_EQ(qbsupp::testing::alloc_calls(), 0);
    ASSERT_NE(newNode(96, 240, pool), nullptr); // the eleventh was freed
    EXPECT_EQ(qbsupp::testing::alloc_calls(), 1);
    qbsupp::testing::disarm_alloc();
    qb_mem_release_handle(pool);
}

TEST_F(Pools, ACachedBlockTooSmallIsNotReused) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    void *small = newNode(32, 245, pool);
    qb_mem_free(pool, small);
    qbsupp::testing::fail_alloc_at(0);
    auto *large = static_cast<char *>(newNode(64, 245, pool));
    EXPECT_EQ(qbsupp::testing::alloc_calls(), 1);
    qbsupp::testing::disarm_alloc();
    ASSERT_NE(large, small);
    std::memset(large, 1, 64);
    EXPECT_EQ(qb_mem_alloc_node(pool, 16, 245), small); // a smaller request may take it
    qb_mem_release_handle(pool);
}

TEST_F(Pools, ReusedNodesAreClearedAndReset) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    MemHandle *other = qb_mem_alloc_handle(nullptr);
    auto *n = static_cast<unsigned char *>(qb_mem_alloc_node(pool, 64, 210));
    std::memset(n, 0xAB, 64);
    qb_mem_free(pool, n);
    auto *again = static_cast<unsigned char *>(qb_mem_alloc_node(other, 64, 210));
    ASSERT_EQ(again, n);        // same block back from the cache
    EXPECT_EQ(again[10], 0xAB); // qb_mem_alloc_node does not clear
    EXPECT_EQ(descriptor(again)->uses, 1);
    EXPECT_EQ(descriptor(again)->release, nullptr);
    EXPECT_EQ(descriptor(again)->pool, &other->blocks); // now in the new pool
    EXPECT_EQ(other->blocks, descriptor(again));
    qb_mem_release_handle(pool); // its former pool no longer holds it
    EXPECT_EQ(descriptor(again)->uses, 1);
    qb_mem_free(other, again);
    pool = other;
    auto *cleared = static_cast<unsigned char *>(newNode(64, 210, pool));
    int32_t type;
    std::memcpy(&type, cleared, 4);
    EXPECT_EQ(type, 210);
    for (int i = 4; i < 64; ++i)
        ASSERT_EQ(cleared[i], 0) << i;
    qb_mem_release_handle(pool);
}

TEST_F(Pools, ValueNodesRecordTheirPool) {
    MemHandle *first = qb_mem_alloc_handle(nullptr);
    MemHandle *second = qb_mem_alloc_handle(nullptr);
    auto *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, first));
    EXPECT_EQ(v->pool, first);
    qb_mem_free(first, v);
    auto *reused = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, second));
    ASSERT_EQ(reused, v); // from the cache, with the pool it now lives in
    EXPECT_EQ(reused->pool, second);
    auto *other = static_cast<char *>(newNode(sizeof(Value), 155, first));
    for (size_t i = 4; i < sizeof(Value); ++i) // other node types: all zero
        ASSERT_EQ(other[i], 0) << i;
    qb_mem_release_handle(first);
    qb_mem_release_handle(second);
}

TEST_F(Pools, ArgumentsOutsideTheContract) {
    struct Case {
        const char *what;
        void *result;
    };
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    const Case cases[] = {
        {"alloc in a null pool", qb_mem_alloc(nullptr, 8)},
        {"node in a null pool", newNode(8, 5, nullptr)},
        {"node type -1", qb_mem_alloc_node(pool, 8, -1)},
        {"node type 1000", qb_mem_alloc_node(pool, 8, 1000)},
        {"size past 32 bits", qb_mem_alloc(pool, size_t{1} << 33)},
        {"clone of null", qb_mem_clone(pool, nullptr)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, nullptr) << c.what;
    qb_mem_free(pool, nullptr);
    qb_mem_release_handle(nullptr);
    EXPECT_EQ(pool->blocks, nullptr);
    qb_mem_release_handle(pool);
}

TEST_F(Pools, EveryAllocationFailsCleanly) {
    long clean_calls = qbtest::sweep_alloc_failures([] {
        MemHandle *env = qb_mem_alloc_handle(nullptr);
        if (!env) return;
        MemHandle *conn = qb_mem_alloc_handle(env);
        MemHandle *stmt = conn ? qb_mem_alloc_handle(conn) : nullptr;
        MemHandle *target = stmt ? stmt : env;
        void *shared = qb_mem_alloc(target, 30);
        if (shared) qb_mem_clone(target, shared);
        qb_mem_alloc_ex(target, 40, record_release);
        for (int i = 0; i < 3; ++i)
            if (void *n = newNode(72, 220, target); n && i == 1) qb_mem_free(target, n);
        qb_mem_release_handle(env); // must cope with whatever exists
        qb_mem_free(nullptr, shared);
    });
    EXPECT_GE(clean_calls, 7); // three pools, four blocks, two fresh nodes
}

// A block still shared when its pool goes lives on whatever it is made of:
// a small block (its chunk stays), a large one, one with a release routine,
// a node.  The last free gives everything back.
TEST_F(Pools, EveryKindOfSharedBlockOutlivesItsPool) {
    struct Case {
        const char *what;
        void *(*make)(MemHandle *);
        size_t bytes;
        size_t releases;
    };
    const Case cases[] = {
        {"small plain", [](MemHandle *p) { return qb_mem_alloc(p, 40); }, 40, 0},
        {"large plain", [](MemHandle *p) { return qb_mem_alloc(p, 4000); }, 4000, 0},
        {"release routine", [](MemHandle *p) { return qb_mem_alloc_ex(p, 40, record_release); }, 40,
         1},
        {"node", [](MemHandle *p) { return newNode(80, 262, p); }, 80, 0},
    };
    for (const Case &c : cases) {
        released.clear();
        long live = qbtest::live_after([&] {
            MemHandle *root = qb_mem_alloc_handle(nullptr);
            MemHandle *pool = qb_mem_alloc_handle(root);
            for (int i = 0; i < 50; ++i) // neighbours in the same chunk
                qb_mem_alloc(pool, 40);
            auto *p = static_cast<char *>(c.make(pool));
            std::memset(p, 'x', c.bytes);
            qb_mem_clone(pool, p);
            qb_mem_clone(pool, p);
            qb_mem_free(pool, p); // two uses left: the pool's and one more
            qb_mem_release_handle(root);
            EXPECT_TRUE(released.empty()) << c.what;
            EXPECT_EQ(descriptor(p)->pool, nullptr) << c.what;
            std::memset(p, 'y', c.bytes); // still ours (ASan would object otherwise)
            qb_mem_clone(nullptr, p);     // shared again after its pool went
            qb_mem_free(nullptr, p);
            qb_mem_free(nullptr, p);
            qbsupp::testing::drain_node_cache();
        });
        EXPECT_EQ(live, 0) << c.what;
        EXPECT_EQ(released.size(), c.releases) << c.what;
    }
}

// A small block freed singly is handed to the next allocation of its size
// class in the same pool, and only there.
TEST_F(Pools, FreedSmallBlocksAreReusedWithinTheirPoolBySizeClass) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    MemHandle *other = qb_mem_alloc_handle(nullptr);
    void *a = qb_mem_alloc(pool, 40); // 33 to 48 bytes share a class
    void *b = qb_mem_alloc(pool, 100);
    qb_mem_free(pool, a);
    qb_mem_free(pool, b);
    EXPECT_NE(qb_mem_alloc(other, 40), a);
    EXPECT_NE(qb_mem_alloc(pool, 60), a); // another class
    void *again = qb_mem_alloc(pool, 33);
    ASSERT_EQ(again, a);
    EXPECT_EQ(descriptor(again)->size, 33u);
    EXPECT_EQ(descriptor(again)->uses, 1);
    EXPECT_EQ(pool->blocks, descriptor(again));
    EXPECT_FALSE(pool_holds(pool, b));
    EXPECT_EQ(qb_mem_alloc(pool, 100), b);
    qb_mem_release_handle(pool);
    qb_mem_release_handle(other);
}

// Many small blocks, so that they span several chunks: every block
// allocation can fail on its own, cleanly, whether it needs a new chunk or
// is carved from one the pool holds.
TEST_F(Pools, EverySmallBlockFailsCleanlyAcrossChunks) {
    constexpr int blocks = 60;
    long clean_calls = qbtest::sweep_alloc_failures([] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        void *kept = nullptr;
        for (int i = 0; i < blocks; ++i) {
            void *p = qb_mem_alloc(pool, 200);
            if (p && i % 7 == 0)
                qb_mem_free(pool, p); // refilled from the free list
            else if (p && !kept)
                kept = qb_mem_clone(pool, p);
        }
        qb_mem_release_handle(pool);
        qb_mem_free(nullptr, kept);
    });
    EXPECT_GE(clean_calls, blocks + 1); // the pool and one call per block
}

// Sixteen threads share one environment pool: each makes connection and
// statement pools under it, allocates, clones, frees across pools and
// releases, while others do the same.
TEST(PoolThreads, SixteenThreadsHammerSharedPools) {
    static std::atomic<int> releases{0};
    MemHandle *env = qb_mem_alloc_handle(nullptr);
    constexpr int threads = 16, rounds = 200;
    std::vector<std::thread> workers;
    std::vector<void *> handoff(threads, nullptr); // one cloned block per thread
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                MemHandle *conn = qb_mem_alloc_handle(env);
                MemHandle *stmt = qb_mem_alloc_handle(conn);
                void *blocks[8];
                for (int i = 0; i < 8; ++i) {
                    blocks[i] = (i % 2) ? newNode(64 + 16 * (t % 3), 230 + t % 3, stmt)
                                        : qb_mem_alloc_ex(stmt, 32 + i, [](void *) { ++releases; });
                    std::memset(blocks[i], t, 32);
                }
                qb_mem_free(conn, blocks[1]); // another pool than its own
                qb_mem_clone(stmt, blocks[2]);
                qb_mem_free(stmt, blocks[3]);
                if (r % 2) qb_mem_release_handle(stmt); // stmt first, conn later
                qb_mem_release_handle(conn);
                qb_mem_free(nullptr, blocks[2]); // detached by the release
            }
            handoff[t] = qb_mem_clone(env, qb_mem_alloc(env, 24));
        });
    }
    for (auto &w : workers)
        w.join();
    // Each pointer handed over has two uses: free one, the pool the other.
    for (void *p : handoff)
        qb_mem_free(env, p);
    EXPECT_EQ(env->children, nullptr);
    qb_mem_release_handle(env);
    EXPECT_EQ(releases.load(), threads * rounds * 4);
}

} // namespace
