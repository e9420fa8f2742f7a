// The library's wall clock (whole seconds), replaceable by tests.
#pragma once

#include <ctime>

namespace qbsupp {

std::time_t clock_now();

namespace testing {
// Makes clock_now return `fixed`; 0 restores the real clock.
void set_clock(std::time_t fixed);
} // namespace testing

} // namespace qbsupp
