// Shared fixtures of the library's tests.
#pragma once

#include <gtest/gtest.h>

#include "internal/testing.h"

namespace qbtest {

// Runs `scenario` once for every allocation it makes, with that allocation
// failing.  The scenario must cope with the null and clean up after itself;
// after each run nothing the library allocated may still be live (the node
// cache is drained first, so cached blocks do not count).  Stops after the
// first run in which the armed failure was never reached.  Returns the number
// of allocations of a clean run.
template <class Scenario> long sweep_alloc_failures(Scenario &&scenario) {
    namespace t = qbsupp::testing;
    for (long n = 1;; ++n) {
        t::drain_node_cache();
        t::fail_alloc_at(n);
        scenario();
        t::drain_node_cache();
        long calls = t::alloc_calls();
        long live = t::live_allocs();
        t::disarm_alloc();
        EXPECT_EQ(live, 0) << "blocks left live when allocation " << n << " fails";
        if (calls < n) return calls;
        if (::testing::Test::HasFailure()) return calls;
    }
}

// Counts the blocks a scenario leaves live (cache drained).
template <class Scenario> long live_after(Scenario &&scenario) {
    namespace t = qbsupp::testing;
    t::drain_node_cache();
    t::fail_alloc_at(0);
    scenario();
    t::drain_node_cache();
    long live = t::live_allocs();
    t::disarm_alloc();
    return live;
}

} // namespace qbtest
