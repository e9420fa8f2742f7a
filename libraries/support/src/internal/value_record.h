// Results that take over another value's record.
#pragma once

#include <cstring>

#include "qbsupp/value.h"

namespace qbsupp {

// `to` becomes a byte copy of `from`'s record but keeps what belongs to its
// own block: its holders (ref_count) and the pool it was made in.  Copying
// either would let a release free a value that others still hold, or let
// duplicate_value_ex share a value that lives in another pool.
inline void inherit_record(Value *to, const Value *from) {
    if (to == from) return;
    const int32_t ref_count = to->ref_count;
    MemHandle *pool = to->pool;
    std::memcpy(to, from, sizeof(Value));
    to->ref_count = ref_count;
    to->pool = pool;
}

} // namespace qbsupp
