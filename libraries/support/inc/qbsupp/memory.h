/*
 * memory.h: memory pools and node allocation.
 *
 * A pool (MemHandle) owns blocks and child pools.  A driver gives each ODBC
 * handle a pool under its parent's: environment, connection, statement.
 * Releasing a pool releases its children first, then every block it still
 * holds, running each block's release routine once; nothing has to be freed
 * one by one, though blocks may be.
 *
 * Every block carries an 8-byte header holding the address of its
 * descriptor (MemBlock), so freeing, cloning and finding a block's pool take
 * constant time.  A block has a use count: qb_mem_clone adds a use,
 * qb_mem_free drops one and frees the block at the last.  A block that is
 * still shared when its pool is released is detached from the pool and lives
 * until its last qb_mem_free.
 *
 * Small plain blocks (up to 256 bytes, no release routine) are carved from
 * chunks the pool holds; one freed singly is kept for the pool's next block
 * of its size, and the chunks go whole when the pool is released.  Larger
 * blocks, blocks with release routines and nodes have allocations of their
 * own.
 *
 * Nodes (records beginning with a 32-bit node type, 0 to 999) are recycled
 * through a cache of up to 10 free blocks per node type kept by each thread:
 * a node freed in one thread is reused by that thread.  Every caller
 * allocates a given node type with one size.  A thread's cache (and up to
 * 2 MiB of free chunks it keeps) goes back to the allocator when the thread
 * ends.
 *
 * Pools may be used from several threads.  Each operation is atomic for the
 * pools and blocks it touches, through a lock of each pool (and atomic use
 * counts), not through a process-wide mutex: operations on different pools
 * never wait for each other, and mutex 1 (threads.h) no longer blocks pool
 * operations.  A pool is cheapest in the thread that made it; the first use
 * from another thread costs a process-wide memory barrier once.  A pool must
 * not be used while it, or a pool above it, is being released.  Release
 * routines run one at a time under mutex 1, with no pool locked, and must
 * not call the functions of this header; so a thread holding mutex 1 must
 * not free or release a block that has one.  Allocation failure gives a null
 * result; nothing is posted.
 */
#ifndef QBSUPP_MEMORY_H
#define QBSUPP_MEMORY_H

#include "qbsupp/common.h"

QBSUPP_BEGIN_DECLS

/* Node types the library allocates itself. */
#define NODE_VALUE 154
#define NODE_VALUE_INLINE 166
#define NODE_ERROR_HEADER 300
#define NODE_ERROR_RECORD 301
/* Node types are 0 to QB_NODE_TYPE_COUNT - 1. */
#define QB_NODE_TYPE_COUNT 1000
/* Free blocks kept per node type by each thread. */
#define QB_NODE_CACHE_DEPTH 10

/* Called with the caller's pointer when a block is finally freed. */
typedef void (*qb_release_routine)(void *pointer);

/* The descriptor of one block. */
typedef struct MemBlock {
    void *memory;               /* raw allocation: 8-byte header, then the caller's bytes */
    uint32_t size;              /* bytes asked for (a reused node keeps its first size) */
    struct MemBlock *next;      /* next older block of the pool */
    struct MemBlock *prior;     /* next newer block, null for the newest */
    qb_release_routine release; /* null, or run when the block is freed */
    int32_t uses;               /* use count, 1 when allocated */
    int32_t node_type;          /* node type of a node block, -1 for a plain block */
    struct MemBlock **pool;     /* the owning pool's blocks field; null once detached */
} MemBlock;

/* A memory pool. */
typedef struct MemHandle {
    MemBlock *blocks;                /* newest block; a doubly linked list, newest first */
    struct MemHandle *parent;        /* parent pool or null */
    struct MemHandle *sibling;       /* next child of the same parent */
    struct MemHandle *children;      /* first child pool */
    struct MemHandle *prior_sibling; /* previous child of the same parent (O(1) unlinking) */
} MemHandle;

/* Any record made by newNode: it begins with its node type. */
typedef struct Node {
    int32_t node_type;
} Node;

/* Makes an empty pool, the first child of `parent` when one is given.
 * Returns null when memory is exhausted. */
QBSUPP_API MemHandle *qb_mem_alloc_handle(MemHandle *parent);
/* Releases the pool, its child pools and all their blocks.  A null pool does
 * nothing. */
QBSUPP_API void qb_mem_release_handle(MemHandle *pool);

/* Returns `size` uncleared bytes in the pool, or null. */
QBSUPP_API void *qb_mem_alloc(MemHandle *pool, size_t size);
/* As qb_mem_alloc; `release` (may be null) runs with the pointer when the
 * block is freed or its pool released. */
QBSUPP_API void *qb_mem_alloc_ex(MemHandle *pool, size_t size, qb_release_routine release);
/* As qb_mem_alloc for a node of type `node_type` (0 to 999), reusing a cached
 * block of that type when one is large enough.  A reused block is not
 * cleared.  Returns null on failure or for a node type outside 0 to 999. */
QBSUPP_API void *qb_mem_alloc_node(MemHandle *pool, size_t size, int32_t node_type);
/* Returns a node of `size` bytes, all zero except its node type (and, for a
 * value, its pool field), or null. */
QBSUPP_API void *newNode(size_t size, int32_t node_type, MemHandle *pool);

/* Drops one use of the block; at the last use unlinks it from the pool it
 * belongs to (whatever `pool` is given), runs its release routine and frees
 * or caches it.  A null pointer does nothing. */
QBSUPP_API void qb_mem_free(MemHandle *pool, void *pointer);
/* Adds one use to the block and returns the same pointer (`pool` is not
 * used). */
QBSUPP_API void *qb_mem_clone(MemHandle *pool, void *pointer);

/* Tracing hooks; they do nothing. */
QBSUPP_API void qb_mem_trace_init(void);
QBSUPP_API void qb_mem_trace_term(void);

QBSUPP_END_DECLS

#endif /* QBSUPP_MEMORY_H */
