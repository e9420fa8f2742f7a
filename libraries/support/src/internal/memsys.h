// Block layout shared by the pool sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbsupp/memory.h"

namespace qbsupp {

// A block's descriptor and its raw memory are one piece: the descriptor,
// then the 8-byte header holding the descriptor's address, then the caller's
// bytes (16-byte aligned).  The piece is an allocation of its own, or a slot
// of one of its pool's chunks for a small plain block.  The header is still
// what every operation reads to find the descriptor.
inline constexpr std::size_t block_header_size = 8;
inline constexpr std::size_t block_overhead = sizeof(MemBlock) + block_header_size;
static_assert(sizeof(MemBlock) == 56, "descriptor layout on 64-bit systems");
static_assert(block_header_size == sizeof(MemBlock *), "the header is the descriptor's address");
static_assert(block_overhead % 16 == 0, "the caller's bytes keep malloc's alignment");

} // namespace qbsupp
