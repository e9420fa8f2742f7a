// Memory pools: blocks with descriptors, use counts, release routines, nested
// pools and the node cache.  Every operation runs under mutex 1; calls of the
// general allocator happen outside it wherever the result is the same.
#include <cstring>

#include "internal/alloc.h"
#include "internal/locks.h"
#include "internal/memsys.h"
#include "internal/testing.h"

namespace qbsupp {
namespace {

// The node cache: per node type a chain of free descriptors linked through
// next, at most QB_NODE_CACHE_DEPTH long.  Guarded by mutex 1.
MemBlock *type_cache[QB_NODE_TYPE_COUNT];
int32_t type_count[QB_NODE_TYPE_COUNT];

pthread_mutex_t *const pool_mutex = &mutex_array[QB_MUTEX_MEMORY];

inline void lock() { pthread_mutex_lock(pool_mutex); }
inline void unlock() { pthread_mutex_unlock(pool_mutex); }

inline MemBlock *descriptor_of(void *pointer) {
    MemBlock *block;
    std::memcpy(&block, static_cast<char *>(pointer) - block_header_size, sizeof block);
    return block;
}

inline void *caller_pointer(MemBlock *block) {
    return static_cast<char *>(block->memory) + block_header_size;
}

// Allocates descriptor, header and bytes in one piece; null on failure.
MemBlock *new_block(std::size_t size, int32_t node_type) {
    if (size > UINT32_MAX - block_overhead)
        return nullptr;
    auto *block = static_cast<MemBlock *>(sys_malloc(block_overhead + size));
    if (!block)
        return nullptr;
    char *raw = reinterpret_cast<char *>(block) + sizeof(MemBlock);
    std::memcpy(raw, &block, sizeof block);
    block->memory = raw;
    block->size = static_cast<uint32_t>(size);
    block->release = nullptr;
    block->uses = 1;
    block->node_type = node_type;
    return block;
}

// Links the block as the pool's newest.  Lock held.
inline void link_block(MemHandle *pool, MemBlock *block) {
    block->pool = &pool->blocks;
    block->prior = nullptr;
    block->next = pool->blocks;
    if (pool->blocks)
        pool->blocks->prior = block;
    pool->blocks = block;
}

// Unlinks the block from the pool it belongs to, if any.  Lock held.
inline void unlink_block(MemBlock *block) {
    if (!block->pool)
        return;
    if (block->prior)
        block->prior->next = block->next;
    else
        *block->pool = block->next;
    if (block->next)
        block->next->prior = block->prior;
    block->next = block->prior = nullptr;
    block->pool = nullptr;
}

// Runs the release routine, then caches the block or returns it for freeing
// (null when cached).  Lock held.
inline MemBlock *retire_block(MemBlock *block) {
    if (block->release) {
        qb_release_routine release = block->release;
        block->release = nullptr;
        release(caller_pointer(block));
    }
    int32_t type = block->node_type;
    if (type >= 0 && type_count[type] < QB_NODE_CACHE_DEPTH) {
        block->next = type_cache[type];
        type_cache[type] = block;
        ++type_count[type];
        return nullptr;
    }
    return block;
}

void *alloc_plain(MemHandle *pool, std::size_t size, qb_release_routine release) {
    if (!pool)
        return nullptr;
    MemBlock *block = new_block(size, -1);
    if (!block)
        return nullptr;
    block->release = release;
    lock();
    link_block(pool, block);
    unlock();
    return caller_pointer(block);
}

} // namespace

namespace testing {
void drain_node_cache() {
    lock();
    MemBlock *chain = nullptr;
    for (int t = 0; t < QB_NODE_TYPE_COUNT; ++t) {
        while (MemBlock *block = type_cache[t]) {
            type_cache[t] = block->next;
            block->next = chain;
            chain = block;
        }
        type_count[t] = 0;
    }
    unlock();
    while (chain) {
        MemBlock *next = chain->next;
        sys_free(chain);
        chain = next;
    }
}
} // namespace testing

} // namespace qbsupp

using namespace qbsupp;

MemHandle *qb_mem_alloc_handle(MemHandle *parent) {
    auto *pool = static_cast<MemHandle *>(sys_malloc(sizeof(MemHandle)));
    if (!pool)
        return nullptr;
    pool->blocks = nullptr;
    pool->parent = parent;
    pool->children = nullptr;
    pool->sibling = nullptr;
    pool->prior_sibling = nullptr;
    if (parent) {
        lock();
        pool->sibling = parent->children;
        if (parent->children)
            parent->children->prior_sibling = pool;
        parent->children = pool;
        unlock();
    }
    return pool;
}

void qb_mem_release_handle(MemHandle *pool) {
    if (!pool)
        return;
    MemBlock *to_free = nullptr; // freed after the lock is dropped
    MemHandle *pools_to_free = nullptr;

    lock();
    // Detach the pool from its parent, then release its subtree children
    // first, without recursion: descend to a leaf, release it, climb back.
    if (MemHandle *parent = pool->parent) {
        if (pool->prior_sibling)
            pool->prior_sibling->sibling = pool->sibling;
        else
            parent->children = pool->sibling;
        if (pool->sibling)
            pool->sibling->prior_sibling = pool->prior_sibling;
    }
    MemHandle *current = pool;
    for (;;) {
        while (current->children)
            current = current->children;
        // current has no children left: release its blocks, newest first.
        MemBlock *block = current->blocks;
        while (block) {
            MemBlock *next = block->next;
            if (block->uses > 1) {
                // Still shared: it lives on, detached, until its last free.
                --block->uses;
                block->next = block->prior = nullptr;
                block->pool = nullptr;
            } else {
                block->pool = nullptr;
                if (MemBlock *dead = retire_block(block)) {
                    dead->next = to_free;
                    to_free = dead;
                }
            }
            block = next;
        }
        current->blocks = nullptr;
        MemHandle *done = current;
        current = current->parent;
        if (done != pool) {
            // An inner pool is always its parent's first child here.
            current->children = done->sibling;
            if (done->sibling)
                done->sibling->prior_sibling = nullptr;
        }
        done->sibling = pools_to_free;
        pools_to_free = done;
        if (done == pool)
            break;
    }
    unlock();

    while (to_free) {
        MemBlock *next = to_free->next;
        sys_free(to_free);
        to_free = next;
    }
    while (pools_to_free) {
        MemHandle *next = pools_to_free->sibling;
        sys_free(pools_to_free);
        pools_to_free = next;
    }
}

void *qb_mem_alloc(MemHandle *pool, size_t size) { return alloc_plain(pool, size, nullptr); }

void *qb_mem_alloc_ex(MemHandle *pool, size_t size, qb_release_routine release) {
    return alloc_plain(pool, size, release);
}

void *qb_mem_alloc_node(MemHandle *pool, size_t size, int32_t node_type) {
    if (!pool || node_type < 0 || node_type >= QB_NODE_TYPE_COUNT)
        return nullptr;
    lock();
    MemBlock *block = type_cache[node_type];
    if (block && block->size >= size) {
        type_cache[node_type] = block->next;
        --type_count[node_type];
        block->release = nullptr;
        block->uses = 1;
        link_block(pool, block);
        unlock();
        return caller_pointer(block);
    }
    unlock();
    block = new_block(size, node_type);
    if (!block)
        return nullptr;
    lock();
    link_block(pool, block);
    unlock();
    return caller_pointer(block);
}

void qb_mem_free(MemHandle *, void *pointer) {
    if (!pointer)
        return;
    MemBlock *block = descriptor_of(pointer);
    lock();
    if (block->uses > 1) {
        --block->uses;
        unlock();
        return;
    }
    unlink_block(block);
    MemBlock *dead = retire_block(block);
    unlock();
    if (dead)
        sys_free(dead);
}

void *qb_mem_clone(MemHandle *, void *pointer) {
    if (!pointer)
        return nullptr;
    MemBlock *block = descriptor_of(pointer);
    lock();
    ++block->uses;
    unlock();
    return pointer;
}

void qb_mem_trace_init(void) {}
void qb_mem_trace_term(void) {}
