// Pieces shared by the value renderers and comparisons.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Chunks of padding to compare the rest of a longer text or binary against.
template <char Fill> struct Padding {
    static constexpr std::array<char, 64> bytes = [] {
        std::array<char, 64> b{};
        b.fill(Fill);
        return b;
    }();
};

// The first of n bytes that is not `Fill`, or null: whole chunks by memcmp,
// the differing chunk byte by byte.
template <char Fill> inline const unsigned char *first_unlike(const unsigned char *p, size_t n) {
    const char *pad = Padding<Fill>::bytes.data();
    const size_t chunk = Padding<Fill>::bytes.size();
    while (n > 0) {
        const size_t k = n < chunk ? n : chunk;
        if (std::memcmp(p, pad, k) != 0) {
            while (*p == static_cast<unsigned char>(Fill))
                ++p;
            return p;
        }
        p += k;
        n -= k;
    }
    return nullptr;
}

} // namespace qbsupp
