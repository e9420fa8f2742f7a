// Pieces of the value renderers shared with the comparison.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbsupp/value.h"

namespace qbsupp {

// Room make_int_fract_str needs: nine digits and the NUL.
constexpr size_t fraction_text_size = 10;

// The nanoseconds as nine digits with leading zeros and without trailing
// zeros (500000000 gives "5", 7 gives "000000007", 0 gives "").  A fraction
// beyond 999999999 is written as 999999999: nine digits are all the form
// can hold.
void make_int_fract_str(uint32_t nanoseconds, char *out);

inline bool value_is_null(const Value *v) {
    return !v || v->null_indicator == -1;
}

// The bytes a VT_BINARY value shows and compares: binary_length bytes at
// data.binary, none when the length is below 1 or there are no bytes.
inline size_t binary_size(const Value *v) {
    return v->data.binary && v->binary_length > 0 ? static_cast<size_t>(v->binary_length) : 0;
}

} // namespace qbsupp
