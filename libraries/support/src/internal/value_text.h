// Pieces shared by the value renderers and comparisons.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "internal/text.h"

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

// Whether the decimal number at the start of [digits, end) (digits with at
// most one point, then an optional e, sign and digits: the form from_chars
// and strtod read), which the doubles cannot hold, lies above them rather
// than below: the power of ten of its first significant digit decides, as
// the doubles end near 10^308 and 10^-324.
inline bool decimal_above_doubles(const char *digits, const char *end) {
    int64_t magnitude = 0;
    bool found = false, point = false;
    int64_t place = 0;
    const char *c = digits;
    for (; c < end; ++c) {
        if (*c == '.' && !point) {
            point = true;
            continue;
        }
        if (!text::ascii_digit(*c)) break;
        if (point) ++place;
        if (!found && *c != '0') {
            found = true;
            magnitude = point ? -place : 0;
        } else if (found && !point) {
            ++magnitude;
        }
    }
    if (!found) return false;
    int64_t exponent = 0;
    if (c < end && (*c == 'e' || *c == 'E')) {
        const char *e = c + 1;
        const bool negative = e < end && *e == '-';
        if (e < end && (*e == '-' || *e == '+')) ++e;
        for (; e < end && text::ascii_digit(*e); ++e)
            if (exponent < 1000000) exponent = exponent * 10 + (*e - '0');
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// The double at the start of a text as strtod reads it in the C locale,
// whatever the process locale: blanks, a sign, then decimal digits with a
// point and an exponent, a 0x hexadecimal form, or inf, infinity and nan;
// nothing readable is 0.0, a magnitude beyond the doubles is infinite, one
// below them 0.0.  The point is always '.'.
inline double read_double(const char *text) {
    while (text::ascii_space(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (*text == '-') return 0.0; // one sign only
    const char *end = text + std::strlen(text);
    double d = 0.0;
    std::from_chars_result r;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex)
        r = std::from_chars(text + 2, end, d, std::chars_format::hex);
    else
        r = std::from_chars(text, end, d);
    if (r.ec == std::errc::result_out_of_range) {
        const bool above = hex ? !std::memchr(text, '-', static_cast<size_t>(r.ptr - text))
                               : decimal_above_doubles(text, end);
        d = above ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc()) {
        d = 0.0;
    }
    return negative ? -d : d;
}

} // namespace qbsupp
