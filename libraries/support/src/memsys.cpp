// Memory pools: blocks with descriptors, use counts, release routines, nested
// pools, per-pool chunks for small blocks and the per-thread node cache.
//
// Locking.  Every pool has its own lock (PoolLock), guarding its block list,
// its child list, its chunks and its free lists; a child's sibling links
// belong to its parent's lock.  An operation holds one pool lock at a time;
// none is held while the general allocator or a release routine runs.  So
// pools of different trees, and different pools of one tree, never wait for
// each other, and there is no lock order to get wrong.  Release routines run
// one at a time under mutex 1, with no pool lock held.
//
// Even an uncontended lock is one atomic exchange per operation, which costs
// more than the platform allocator's whole thread-cached malloc and free.
// So a pool starts biased to the thread that made it: that thread enters by
// raising a flag of its own with plain stores.  The first operation from any
// other thread revokes the bias for good: it clears the owner, makes every
// thread of the process pass a full memory barrier (membarrier), waits for
// the owner's flag to drop, and from then on everyone takes the lock.  Where
// membarrier is unavailable, or under ThreadSanitizer (which cannot see that
// barrier), pools are never biased.
//
// A released subtree is unlinked from its parent first; from then on no
// other thread may reach its lists (the contract: a pool is not used while
// it is released), so the release walks it without entering its pools.
//
// Use counts are atomic (std::atomic_ref on the descriptor's field).  The
// one race the contract allows is a holder dropping its use of a shared
// block while another thread releases the block's pool.  The release
// detaches a shared block (pool field null) before it drops the pool's use
// with release order; whoever then sees the count at 1 has acquired that
// store, finds the block detached and never touches the released pool.
//
// Small plain blocks (no release routine, at most small_limit bytes) are
// carved from chunks the pool takes from the general allocator, and freed
// singly onto a per-size free list of that pool; the pool's release frees
// its chunks whole.  A small block still shared when its pool goes pins its
// chunk, which lives until the block's last qb_mem_free.  Nodes, large
// blocks and blocks with release routines have allocations of their own.
#include <cstring>

#include <atomic>
#include <cstddef>
#include <new>

#include "internal/alloc.h"
#include "internal/locks.h"
#include "internal/memsys.h"
#include "internal/testing.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QB_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define QB_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define QB_POISON(address, bytes) ((void)(address), (void)(bytes))
#define QB_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace qbsupp {
namespace {

// Plain blocks up to this size come from chunks; one free list per 16 bytes.
constexpr std::size_t small_limit = 256;
constexpr std::size_t size_classes = small_limit / 16 + 1;
// Chunks double from the first size (after two of it) to the largest, which
// stays below the platform allocator's mapping threshold so chunks are
// recycled in its heap.
constexpr std::size_t first_chunk = 1024;
constexpr std::size_t largest_chunk = std::size_t{64} * 1024;
#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every slot ends in a poisoned gap, so a write past a
// small block is still caught as it is for a block of its own.
constexpr std::size_t slot_redzone = 16;
#else
constexpr std::size_t slot_redzone = 0;
#endif

// A chunk: this header, then slots of descriptor, block header and bytes.
struct Chunk {
    Chunk *next;               // the pool's next older chunk
    std::atomic<int32_t> pins; // 1 for the pool, plus one per detached block
    uint32_t bytes;            // the whole allocation
};
static_assert(sizeof(Chunk) % 16 == 0, "slots keep the allocator's alignment");

// A pool record: the public MemHandle first, so that the two addresses, and
// that of its blocks field (a descriptor's pool), are one.
struct Pool {
    MemHandle handle;
    PoolLock lock;
    std::atomic<void *> owner;      // the biased thread, null once revoked
    std::atomic<bool> owner_inside; // the owner is in an operation
    uint32_t next_chunk;            // bytes of the next chunk
    char *bump;                     // unused room of the newest chunk
    char *bump_end;
    Chunk *chunks;           // newest first
    uint32_t own_blocks;     // blocks of their own allocation in the list
    uint32_t routine_blocks; // of them, blocks with a release routine
    // Set when a small block of the pool is first shared (qb_mem_clone
    // taking its count from 1 to 2).  A release of a pool without it and
    // without blocks of their own has nothing to do block by block.
    std::atomic<bool> has_shared;
    MemBlock *free_blocks[size_classes]; // linked through next
};
static_assert(offsetof(MemHandle, blocks) == 0 && offsetof(Pool, handle) == 0,
              "a descriptor's pool field is its pool's address");

// Biasing: which thread is calling (its thread pointer, unique among live
// threads), whether the process can have biased pools, and entering a pool.
inline void *this_thread() {
    return __builtin_thread_pointer();
}

#if defined(__SANITIZE_THREAD__)
bool biasing_available() {
    return false;
}
#else
bool can_bias = false;
pthread_once_t bias_once = PTHREAD_ONCE_INIT;
void register_barrier() {
    can_bias = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
bool biasing_available() {
    pthread_once(&bias_once, register_barrier);
    return can_bias;
}
#endif

inline Pool *pool_of(MemHandle *handle) {
    return reinterpret_cast<Pool *>(handle);
}
inline Pool *pool_of(MemBlock **home) {
    return reinterpret_cast<Pool *>(home);
}

[[gnu::noinline]] void revoke_bias(Pool *pool) {
    pool->lock.lock();
    if (pool->owner.load(std::memory_order_relaxed)) {
        pool->owner.store(nullptr, std::memory_order_relaxed);
        // After this every thread has passed a full barrier: the owner either
        // raised its flag before it (and we wait for it to drop), or it sees
        // the owner cleared and takes the lock.
        syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
        while (pool->owner_inside.load(std::memory_order_acquire))
            sched_yield();
    }
    pool->lock.unlock();
}

// Enters a pool for one operation; returns whether it entered as the owner
// (the lock is held otherwise).  leave() with the same answer.
inline bool enter(Pool *pool) {
    void *self = this_thread();
    if (pool->owner.load(std::memory_order_relaxed) == self) [[likely]] {
        pool->owner_inside.store(true, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (pool->owner.load(std::memory_order_relaxed) == self) [[likely]]
            return true;
        pool->owner_inside.store(false, std::memory_order_release);
    } else if (pool->owner.load(std::memory_order_relaxed)) {
        revoke_bias(pool);
    }
    pool->lock.lock();
    return false;
}

inline void leave(Pool *pool, bool owner) {
    if (owner)
        pool->owner_inside.store(false, std::memory_order_release);
    else
        pool->lock.unlock();
}

inline std::atomic_ref<int32_t> uses_of(MemBlock *block) {
    return std::atomic_ref<int32_t>(block->uses);
}

inline MemBlock *descriptor_of(void *pointer) {
    MemBlock *block;
    std::memcpy(&block, static_cast<char *>(pointer) - block_header_size, block_header_size);
    return block;
}

inline void *caller_pointer(MemBlock *block) {
    return static_cast<char *>(block->memory) + block_header_size;
}

inline std::size_t size_class(std::size_t size) {
    return (size + 15) / 16;
}
inline std::size_t slot_bytes(std::size_t cls) {
    return block_overhead + cls * 16 + slot_redzone;
}

// Which blocks live in chunks: decided by what the block was made with, so
// every path reaches the same answer (read before a release routine runs).
inline bool from_chunk(const MemBlock *block) {
    return block->node_type < 0 && !block->release && block->size <= small_limit;
}

// A detached small block records its chunk where its list links were.
inline Chunk *detached_chunk(const MemBlock *block) {
    return reinterpret_cast<Chunk *>(block->prior);
}

// The per-thread node cache: per node type a chain of free descriptors
// linked through next, at most QB_NODE_CACHE_DEPTH long.  Trivially
// initialised, so reaching it costs no guard; a thread that caches a block
// registers its cache to be emptied back into the allocator when it ends.
// Beside it, up to chunk_cache_depth free chunks of the largest size, so
// that releasing and refilling large pools does not hand the heap's top
// back to the system and fault it in again each time.
constexpr int32_t chunk_cache_depth = 32;

struct NodeCache {
    MemBlock *head[QB_NODE_TYPE_COUNT];
    int32_t count[QB_NODE_TYPE_COUNT];
    Chunk *chunks;
    int32_t chunk_count;
    bool registered;
};
thread_local NodeCache node_cache;

pthread_key_t cache_key;
pthread_once_t cache_key_once = PTHREAD_ONCE_INIT;

void empty_cache(NodeCache *cache) {
    while (Chunk *chunk = cache->chunks) {
        cache->chunks = chunk->next;
        sys_free(chunk);
    }
    cache->chunk_count = 0;
    for (int t = 0; t < QB_NODE_TYPE_COUNT; ++t) {
        MemBlock *block = cache->head[t];
        cache->head[t] = nullptr;
        cache->count[t] = 0;
        while (block) {
            MemBlock *next = block->next;
            sys_free(block);
            block = next;
        }
    }
}

// Empties an ending thread's cache.  Another destructor of the thread may
// still free a node afterwards: it registers the cache again, and the
// platform runs this once more.
void thread_ends(void *cache) {
    auto *ending = static_cast<NodeCache *>(cache);
    empty_cache(ending);
    ending->registered = false;
}
void make_cache_key() {
    pthread_key_create(&cache_key, thread_ends);
}

// Arranges for the thread's cache to be emptied when the thread ends.
inline bool cache_registered(NodeCache &cache) {
    if (cache.registered) [[likely]]
        return true;
    pthread_once(&cache_key_once, make_cache_key);
    if (pthread_setspecific(cache_key, &cache) != 0)
        return false; // could not arrange the emptying: do not cache
    cache.registered = true;
    return true;
}

// Caches a free node block, or returns it to be freed.
inline MemBlock *cache_or_return(MemBlock *block) {
    int32_t type = block->node_type;
    if (type < 0) return block;
    NodeCache &cache = node_cache;
    if (cache.count[type] >= QB_NODE_CACHE_DEPTH || !cache_registered(cache)) return block;
    block->next = cache.head[type];
    cache.head[type] = block;
    ++cache.count[type];
    return nullptr;
}

// Runs a block's release routine under mutex 1.
inline void run_release(MemBlock *block) {
    qb_release_routine release = block->release;
    block->release = nullptr;
    pthread_mutex_lock(&mutex_array[QB_MUTEX_MEMORY]);
    release(caller_pointer(block));
    pthread_mutex_unlock(&mutex_array[QB_MUTEX_MEMORY]);
}

// Finishes a block of its own allocation that has left its pool.
inline void finish_own(MemBlock *block) {
    if (block->release) run_release(block);
    if (MemBlock *dead = cache_or_return(block)) sys_free(dead);
}

// Fills in a descriptor and its block header.
inline void init_block(MemBlock *block, std::size_t size, int32_t node_type,
                       qb_release_routine release) {
    char *raw = reinterpret_cast<char *>(block) + sizeof(MemBlock);
    std::memcpy(raw, &block, block_header_size);
    block->memory = raw;
    block->size = static_cast<uint32_t>(size);
    block->release = release;
    block->uses = 1;
    block->node_type = node_type;
}

// Allocates descriptor, header and bytes in one piece; null on failure.
MemBlock *new_block(std::size_t size, int32_t node_type, qb_release_routine release) {
    if (size > UINT32_MAX - block_overhead) return nullptr;
    auto *block = static_cast<MemBlock *>(sys_malloc(block_overhead + size));
    if (!block) return nullptr;
    init_block(block, size, node_type, release);
    return block;
}

// Links the block as the pool's newest.  Pool entered.
inline void link_block(MemHandle *pool, MemBlock *block) {
    block->pool = &pool->blocks;
    block->prior = nullptr;
    block->next = pool->blocks;
    if (pool->blocks) pool->blocks->prior = block;
    pool->blocks = block;
}

// Unlinks the block from its pool.  That pool entered.
inline void unlink_block(MemBlock *block) {
    if (block->prior)
        block->prior->next = block->next;
    else
        *block->pool = block->next;
    if (block->next) block->next->prior = block->prior;
    block->next = block->prior = nullptr;
    block->pool = nullptr;
}

inline void link_own(MemHandle *handle, MemBlock *block) {
    Pool *pool = pool_of(handle);
    bool owner = enter(pool);
    link_block(handle, block);
    ++pool->own_blocks;
    if (block->release) ++pool->routine_blocks;
    leave(pool, owner);
}

// A new chunk: of the largest size from the thread's cache when it has one
// (which stands for an allocator call, so a test can still make it fail),
// else from the allocator.  Null on failure.
Chunk *take_chunk(std::size_t bytes) {
    NodeCache &cache = node_cache;
    Chunk *chunk = cache.chunks;
    if (bytes != largest_chunk || !chunk) return static_cast<Chunk *>(sys_malloc(bytes));
    if (!sys_carve()) return nullptr;
    cache.chunks = chunk->next;
    --cache.chunk_count;
    return chunk;
}

// Frees a chunk whose last pin is gone, or caches it.
void drop_chunk(Chunk *chunk) {
    NodeCache &cache = node_cache;
    if (chunk->bytes == largest_chunk && cache.chunk_count < chunk_cache_depth &&
        cache_registered(cache)) {
        chunk->next = cache.chunks;
        cache.chunks = chunk;
        ++cache.chunk_count;
        return;
    }
    sys_free(chunk);
}

// Makes a slot's bytes usable for a block of `size` in class `cls`.
inline void open_slot(MemBlock *block, std::size_t size, std::size_t cls) {
    QB_UNPOISON(block, block_overhead + size);
    QB_POISON(reinterpret_cast<char *>(block) + block_overhead + size,
              cls * 16 - size + slot_redzone);
}

// A small plain block: from the pool's free list, else from its newest
// chunk, else from a new chunk taken with the pool unlocked.
void *alloc_small(MemHandle *handle, std::size_t size) {
    Pool *pool = pool_of(handle);
    const std::size_t cls = size_class(size);
    const std::size_t need = slot_bytes(cls);
    bool owner = enter(pool);
    MemBlock *block = pool->free_blocks[cls];
    if (block) {
        if (!sys_carve()) {
            leave(pool, owner);
            return nullptr;
        }
        pool->free_blocks[cls] = block->next;
    } else {
        if (static_cast<std::size_t>(pool->bump_end - pool->bump) >= need) {
            if (!sys_carve()) {
                leave(pool, owner);
                return nullptr;
            }
        } else {
            std::size_t bytes = pool->next_chunk;
            leave(pool, owner);
            Chunk *chunk = take_chunk(bytes);
            if (!chunk) return nullptr;
            chunk->pins.store(1, std::memory_order_relaxed);
            chunk->bytes = static_cast<uint32_t>(bytes);
            QB_POISON(chunk + 1, bytes - sizeof(Chunk));
            owner = enter(pool);
            chunk->next = pool->chunks;
            pool->chunks = chunk;
            pool->bump = reinterpret_cast<char *>(chunk + 1);
            pool->bump_end = reinterpret_cast<char *>(chunk) + bytes;
            // The first two chunks stay small enough for the platform
            // allocator's per-thread cache; then they double.
            if (pool->next_chunk < largest_chunk && chunk->next) pool->next_chunk *= 2;
        }
        block = reinterpret_cast<MemBlock *>(pool->bump);
        pool->bump += need;
    }
    open_slot(block, size, cls);
    init_block(block, size, -1, nullptr);
    link_block(handle, block);
    leave(pool, owner);
    return caller_pointer(block);
}

void *alloc_plain(MemHandle *pool, std::size_t size, qb_release_routine release) {
    if (!pool) return nullptr;
    if (!release && size <= small_limit) return alloc_small(pool, size);
    MemBlock *block = new_block(size, -1, release);
    if (!block) return nullptr;
    link_own(pool, block);
    return caller_pointer(block);
}

// The chunk of the pool that holds a small block.  Only a release that finds
// a small block still shared asks, so a walk of the chunks is enough.
Chunk *chunk_holding(Pool *pool, MemBlock *block) {
    auto *address = reinterpret_cast<char *>(block);
    for (Chunk *chunk = pool->chunks; chunk; chunk = chunk->next) {
        auto *start = reinterpret_cast<char *>(chunk);
        if (address > start && address < start + chunk->bytes) return chunk;
    }
    return nullptr; // not reached: every small block is in a chunk of its pool
}

inline void unpin(Chunk *chunk) {
    if (chunk->pins.fetch_sub(1, std::memory_order_acq_rel) == 1) drop_chunk(chunk);
}

// Whether any pool of a released subtree holds a block with a release
// routine.  Reads the subtree only (it is out of every other pool's reach).
bool subtree_has_routines(MemHandle *root) {
    MemHandle *pool = root;
    for (;;) {
        if (pool_of(pool)->routine_blocks) return true;
        if (pool->children) {
            pool = pool->children;
            continue;
        }
        while (pool != root && !pool->sibling)
            pool = pool->parent;
        if (pool == root) return false; // its sibling is its former parent's
        pool = pool->sibling;
    }
}

// What a release leaves to do once no pool lock is held.
struct Leftovers {
    // No release routine in the subtree: nothing can see when a block goes,
    // so blocks of their own are freed (or cached) as the walk meets them.
    bool free_now = false;
    MemBlock *own = nullptr; // blocks of their own, in release order
    MemBlock **own_tail = &own;
    bool releases = false; // some of them have release routines
    Chunk *chunks = nullptr;
    MemHandle *pools = nullptr; // linked through sibling
};

// Empties one pool of a released subtree, newest block first.
void sweep_pool(Pool *pool, Leftovers &out) {
    MemBlock *block = pool->handle.blocks;
    if (pool->own_blocks == 0 && !pool->has_shared.load(std::memory_order_relaxed))
        block = nullptr; // only small blocks, none shared: they go with the chunks
    while (block) {
        MemBlock *next = block->next;
        const bool small = from_chunk(block);
        auto uses = uses_of(block);
        if (uses.load(std::memory_order_acquire) > 1) {
            // Shared: detach it, then drop the pool's use.  If the other
            // holders let go meanwhile, the block is the pool's again.
            Chunk *chunk = small ? chunk_holding(pool, block) : nullptr;
            if (chunk) chunk->pins.fetch_add(1, std::memory_order_relaxed);
            block->next = nullptr;
            block->prior = reinterpret_cast<MemBlock *>(chunk);
            block->pool = nullptr;
            if (uses.fetch_sub(1, std::memory_order_acq_rel) > 1) {
                block = next;
                continue;
            }
            if (chunk)
                chunk->pins.fetch_sub(1, std::memory_order_relaxed); // the pool's pin remains
        }
        if (!small && out.free_now && !block->release) {
            if (MemBlock *dead = cache_or_return(block)) sys_free(dead);
        } else if (!small) {
            block->pool = nullptr;
            block->next = nullptr;
            *out.own_tail = block;
            out.own_tail = &block->next;
            out.releases |= block->release != nullptr;
        }
        block = next;
    }
    pool->handle.blocks = nullptr;
    while (Chunk *chunk = pool->chunks) {
        pool->chunks = chunk->next;
        chunk->next = out.chunks;
        out.chunks = chunk;
    }
}

void finish_release(Leftovers &out) {
    if (out.releases) {
        pthread_mutex_lock(&mutex_array[QB_MUTEX_MEMORY]);
        for (MemBlock *block = out.own; block; block = block->next)
            if (qb_release_routine release = block->release) {
                block->release = nullptr;
                release(caller_pointer(block));
            }
        pthread_mutex_unlock(&mutex_array[QB_MUTEX_MEMORY]);
    }
    for (MemBlock *block = out.own; block;) {
        MemBlock *next = block->next;
        if (MemBlock *dead = cache_or_return(block)) sys_free(dead);
        block = next;
    }
    for (Chunk *chunk = out.chunks; chunk;) {
        Chunk *next = chunk->next;
        unpin(chunk);
        chunk = next;
    }
    for (MemHandle *pool = out.pools; pool;) {
        MemHandle *next = pool->sibling;
        sys_free(pool);
        pool = next;
    }
}

} // namespace

namespace testing {
void drain_node_cache() {
    empty_cache(&node_cache);
}
} // namespace testing

} // namespace qbsupp

using namespace qbsupp;

MemHandle *qb_mem_alloc_handle(MemHandle *parent) {
    auto *pool = static_cast<Pool *>(sys_malloc(sizeof(Pool)));
    if (!pool) return nullptr;
    new (&pool->lock) PoolLock();
    new (&pool->owner) std::atomic<void *>(biasing_available() ? this_thread() : nullptr);
    new (&pool->owner_inside) std::atomic<bool>(false);
    pool->next_chunk = first_chunk;
    pool->bump = pool->bump_end = nullptr;
    pool->chunks = nullptr;
    pool->own_blocks = 0;
    pool->routine_blocks = 0;
    new (&pool->has_shared) std::atomic<bool>(false);
    for (MemBlock *&list : pool->free_blocks)
        list = nullptr;
    MemHandle *handle = &pool->handle;
    handle->blocks = nullptr;
    handle->parent = parent;
    handle->children = nullptr;
    handle->sibling = nullptr;
    handle->prior_sibling = nullptr;
    if (parent) {
        Pool *up = pool_of(parent);
        bool owner = enter(up);
        handle->sibling = parent->children;
        if (parent->children) parent->children->prior_sibling = handle;
        parent->children = handle;
        leave(up, owner);
    }
    return handle;
}

void qb_mem_release_handle(MemHandle *handle) {
    if (!handle) return;
    if (MemHandle *parent = handle->parent) {
        Pool *up = pool_of(parent);
        bool owner = enter(up);
        if (handle->prior_sibling)
            handle->prior_sibling->sibling = handle->sibling;
        else
            parent->children = handle->sibling;
        if (handle->sibling) handle->sibling->prior_sibling = handle->prior_sibling;
        leave(up, owner);
    }
    // The subtree is now out of reach of every other pool.  Release it
    // children first, without recursion: descend to a leaf, empty it, climb.
    Leftovers out;
    out.free_now = !subtree_has_routines(handle);
    MemHandle *current = handle;
    for (;;) {
        if (MemHandle *child = current->children) {
            current->children = child->sibling;
            if (child->sibling) child->sibling->prior_sibling = nullptr;
            current = child;
            continue;
        }
        sweep_pool(pool_of(current), out);
        MemHandle *done = current;
        current = current->parent;
        done->sibling = out.pools;
        out.pools = done;
        if (done == handle) break;
    }
    finish_release(out);
}

void *qb_mem_alloc(MemHandle *pool, size_t size) {
    return alloc_plain(pool, size, nullptr);
}

void *qb_mem_alloc_ex(MemHandle *pool, size_t size, qb_release_routine release) {
    return alloc_plain(pool, size, release);
}

void *qb_mem_alloc_node(MemHandle *pool, size_t size, int32_t node_type) {
    if (!pool || node_type < 0 || node_type >= QB_NODE_TYPE_COUNT) return nullptr;
    NodeCache &cache = node_cache;
    MemBlock *block = cache.head[node_type];
    if (block && block->size >= size) {
        cache.head[node_type] = block->next;
        --cache.count[node_type];
        block->release = nullptr;
        block->uses = 1;
    } else {
        block = new_block(size, node_type, nullptr);
        if (!block) return nullptr;
    }
    link_own(pool, block);
    return caller_pointer(block);
}

void qb_mem_free(MemHandle *, void *pointer) {
    if (!pointer) return;
    MemBlock *block = descriptor_of(pointer);
    auto uses = uses_of(block);
    int32_t now = uses.load(std::memory_order_acquire);
    while (now > 1)
        if (uses.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
            return;
    // The last use.
    const bool small = from_chunk(block);
    if (!block->pool) { // detached by its pool's release
        if (small)
            unpin(detached_chunk(block));
        else
            finish_own(block);
        return;
    }
    Pool *pool = pool_of(block->pool);
    bool owner = enter(pool);
    unlink_block(block);
    if (small) {
        const std::size_t cls = size_class(block->size);
        QB_POISON(pointer, cls * 16 + slot_redzone);
        block->next = pool->free_blocks[cls];
        pool->free_blocks[cls] = block;
        leave(pool, owner);
        return;
    }
    --pool->own_blocks;
    if (block->release) --pool->routine_blocks;
    leave(pool, owner);
    finish_own(block);
}

void *qb_mem_clone(MemHandle *, void *pointer) {
    if (!pointer) return nullptr;
    MemBlock *block = descriptor_of(pointer);
    // From 1 to 2 the caller holds the pool's own use, so the pool cannot be
    // going away; acquire order sees a detachment done before this.
    if (uses_of(block).fetch_add(1, std::memory_order_acq_rel) == 1 && block->pool &&
        from_chunk(block))
        pool_of(block->pool)->has_shared.store(true, std::memory_order_relaxed);
    return pointer;
}

void qb_mem_trace_init(void) {}
void qb_mem_trace_term(void) {}
