// Node allocation: cleared nodes from the node cache.
#include <cstring>

#include "qbsupp/memory.h"

namespace {
// Offset of the pool field in a value record (node type 154): ten 32-bit
// fields, the long-buffer pointer, the reference count and its padding.
constexpr std::size_t value_pool_offset = 56;
} // namespace

void *newNode(size_t size, int32_t node_type, MemHandle *pool) {
    void *node = qb_mem_alloc_node(pool, size, node_type);
    if (!node)
        return nullptr;
    std::memset(node, 0, size);
    std::memcpy(node, &node_type, sizeof node_type);
    if (node_type == NODE_VALUE && size >= value_pool_offset + sizeof pool)
        std::memcpy(static_cast<char *>(node) + value_pool_offset, &pool, sizeof pool);
    return node;
}
