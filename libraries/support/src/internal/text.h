// Locale-free text helpers: the one implementation of ASCII case folding,
// case-blind comparison and double formatting that every family uses.
// Nothing here reads the C library's locale, so the library produces and
// matches the same text whatever locale the host process has set.
// Header-only and allocation-free: safe on paths the error exit can cross.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace qbsupp::text {

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// strcmp's sign convention over ASCII-folded (upper-case) bytes; bytes
// beyond ASCII compare as themselves (unsigned).
inline int ascii_casecmp(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(ascii_upper(*a));
        unsigned char y = static_cast<unsigned char>(ascii_upper(*b));
        if (x != y || x == 0) return x < y ? -1 : x > y ? 1 : 0;
    }
}

// The same over at most n bytes.
inline int ascii_ncasecmp(const char *a, const char *b, size_t n) {
    for (; n > 0; --n, ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(ascii_upper(*a));
        unsigned char y = static_cast<unsigned char>(ascii_upper(*b));
        if (x != y || x == 0) return x < y ? -1 : x > y ? 1 : 0;
    }
    return 0;
}

// Two counted texts equal but for ASCII case.
inline bool ascii_equal_nocase(const char *a, size_t an, const char *b, size_t bn) {
    if (an != bn) return false;
    for (size_t i = 0; i < an; ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Room for any double in "%f" form (316 characters for the largest) or in
// the shortest round-trip form, with the NUL.
constexpr size_t double_text_size = 330;

// d as "%f" writes it in the C locale (six fraction digits, '.' as the
// point), without the locale.  Returns the length; out holds a NUL after it.
// out must have room for double_text_size bytes.
inline size_t format_double_fixed(char *out, double d) {
    auto r = std::to_chars(out, out + double_text_size - 1, d, std::chars_format::fixed, 6);
    size_t n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
    out[n] = '\0';
    return n;
}

// d as text that reads back as the same double: the "%f" form wherever that
// reads back exactly (so such text stays what it always was), otherwise the
// shortest form that does ("1e-07", "1.2345678901234567e+300").  Infinities
// and NaN give "inf", "-inf" and "nan".  Returns the length; out holds a NUL
// after it and must have room for double_text_size bytes.
inline size_t format_double_exact(char *out, double d) {
    size_t n = format_double_fixed(out, d);
    double back = 0;
    auto parsed = std::from_chars(out, out + n, back);
    // The same double bit for bit: -0.0 must not pass for 0.0.
    if (parsed.ec == std::errc() && parsed.ptr == out + n &&
        std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(d))
        return n;
    auto r = std::to_chars(out, out + double_text_size - 1, d);
    n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
    out[n] = '\0';
    return n;
}

} // namespace qbsupp::text
