// Test-only controls of the library (hidden from the shared library's
// interface; the tests link the static library).
#pragma once

namespace qbsupp::testing {

// Arms the general allocator: the n-th call from now (1 = the next one)
// fails and returns null; every later call succeeds.  n = 0 fails nothing
// but still counts.  Counting of calls and live blocks starts here.
void fail_alloc_at(long n);
// Disarms the hooks; counting stops.
void disarm_alloc();
// Allocator calls (malloc, calloc, realloc) since the last fail_alloc_at.
long alloc_calls();
// Blocks allocated and not yet freed since the last fail_alloc_at.
long live_allocs();
// Empties the calling thread's node and chunk caches (so leak checks see
// zero); other threads' caches go when those threads end.
void drain_node_cache();

} // namespace qbsupp::testing
