// Node allocation: cleared nodes from the node cache.
#include <cstring>

#include <cstddef>

#include "qbsupp/memory.h"
#include "qbsupp/value.h"

namespace {
constexpr std::size_t value_pool_offset = offsetof(Value, pool);
} // namespace

void *newNode(size_t size, int32_t node_type, MemHandle *pool) {
    void *node = qb_mem_alloc_node(pool, size, node_type);
    if (!node) return nullptr;
    std::memset(node, 0, size);
    std::memcpy(node, &node_type, sizeof node_type);
    // The pool's address itself is stored, hence the pointer's size.
    if (node_type == NODE_VALUE && size >= value_pool_offset + sizeof(MemHandle *))
        std::memcpy(static_cast<char *>(node) + value_pool_offset, &pool, sizeof(MemHandle *));
    return node;
}
