// Date-time addition with 64-bit counts: timestamp_add, time_add and
// date_add are these with 32-bit counts.  Seconds and days past the 32-bit
// range carry into days exactly (the day number keeps its low 32 bits, the
// year its low 16, as the narrow forms do); months are added to a 64-bit
// month index.
#pragma once

#include <cstdint>

#include "qbsupp/value.h"

namespace qbsupp {

void timestamp_add_wide(Value *result, const Value *source, int64_t months, int64_t seconds,
                        int64_t nanoseconds);
void time_add_wide(Value *result, const Value *source, int64_t seconds, int64_t nanoseconds);
void date_add_wide(Value *result, const Value *source, int64_t months, int64_t days);

} // namespace qbsupp
