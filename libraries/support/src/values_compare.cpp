// Ordering values: NULL first, blank-padded strings, zero-padded binaries,
// exact numerics, field-by-field dates and intervals.
//
// Strings and binaries of different lengths are compared in place: the
// common part first, then the rest of the longer one against the padding,
// which gives the order of the padded copies without making them.
#include "qbsupp/value_compare.h"

#include <cstring>

#include "internal/value_text.h"
#include "qbsupp/interval.h"
#include "qbsupp/numeric.h"
#include "qbsupp/value_text.h"

using qbsupp::binary_size;
using qbsupp::value_is_null;

namespace {

template <class T> int32_t order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

size_t text_length(const Value *v) {
    return v->length > 0 ? static_cast<size_t>(v->length) : 0;
}

// strcmp of the two texts, the shorter padded with blanks to the longer
// length.  Ends where both texts end early, as strcmp of the padded copies
// would; reads each text within its length.
int32_t compare_padded_text(const unsigned char *a, size_t la, const unsigned char *b, size_t lb) {
    const size_t common = la < lb ? la : lb;
    const unsigned char *rest = (la > lb ? a : b) + common;
    const int32_t longer = la > lb ? 1 : -1;
    if (int c = std::memcmp(a, b, common)) {
        // strcmp stops at a NUL of a before the difference, where b ends too.
        const void *nul = std::memchr(a, '\0', common);
        if (!nul) return order(c, 0);
        const size_t until = static_cast<size_t>(static_cast<const unsigned char *>(nul) - a);
        if (int d = std::memcmp(a, b, until)) return order(d, 0);
        return b[until] == '\0' ? 0 : -1;
    }
    // The rest of the longer text against blanks, unless both texts ended
    // together inside the common part; a NUL in the rest sorts below the
    // blank.
    const unsigned char *odd = qbsupp::first_unlike<' '>(rest, (la > lb ? la : lb) - common);
    if (!odd || std::memchr(a, '\0', common)) return 0;
    return *odd > ' ' ? longer : -longer;
}

int32_t compare_strings(const Value *a, const Value *b) {
    const char *ta = a->data.text ? a->data.text : "";
    const char *tb = b->data.text ? b->data.text : "";
    const size_t la = text_length(a), lb = text_length(b);
    if (la == lb) return order(std::strcmp(ta, tb), 0);
    return compare_padded_text(reinterpret_cast<const unsigned char *>(ta), la,
                               reinterpret_cast<const unsigned char *>(tb), lb);
}

int32_t compare_binaries(const Value *a, const Value *b) {
    const size_t la = binary_size(a), lb = binary_size(b);
    const size_t common = la < lb ? la : lb;
    if (common > 0) {
        if (int c = std::memcmp(a->data.binary, b->data.binary, common)) return order(c, 0);
    }
    if (la == lb) return 0;
    // The rest of the longer one against zero bytes.
    const unsigned char *rest = (la > lb ? a->data.binary : b->data.binary) + common;
    if (!qbsupp::first_unlike<'\0'>(rest, (la > lb ? la : lb) - common)) return 0;
    return la > lb ? 1 : -1;
}

// strcmp-style step: the next n characters of a rendered text against the
// text at `a`, which moves past them when they match.
int32_t step(const unsigned char *&a, const char *piece, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(piece[i]);
        if (a[i] != c) return a[i] < c ? -1 : 1; // a's NUL sorts below any rendered character
    }
    a += n;
    return 0;
}

// strcmp of a's text with the text of binary b, B'hex', produced as it goes
// so that a long binary needs no buffer.
int32_t compare_with_binary_text(const char *text, const Value *b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const unsigned char *a = reinterpret_cast<const unsigned char *>(text);
    int32_t c = step(a, "B'", 2);
    const size_t n = binary_size(b);
    for (size_t i = 0; c == 0 && i < n; ++i) {
        const char pair[2] = {digits[b->data.binary[i] >> 4], digits[b->data.binary[i] & 15]};
        c = step(a, pair, 2);
    }
    if (c == 0) c = step(a, "'", 1);
    if (c == 0) c = *a ? 1 : 0;
    return c;
}

// a's text against b's value_as_text rendering.
int32_t compare_with_text_of(const Value *a, const Value *b) {
    const char *text = a->data.text ? a->data.text : "";
    if (b->value_type == VT_BINARY) return compare_with_binary_text(text, b);
    // Every other type renders within the fixed size.
    char rendered[QB_VALUE_TEXT_SIZE];
    value_as_text_n(b, rendered, sizeof rendered, nullptr);
    return order(std::strcmp(text, rendered), 0);
}

int32_t compare_as_doubles(const Value *a, const Value *b) {
    const double d = get_double_from_value(a) - get_double_from_value(b);
    return d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
}

} // namespace

int32_t compare_values(const Value *a, const Value *b) {
    const bool a_null = value_is_null(a), b_null = value_is_null(b);
    if (a_null || b_null) return a_null == b_null ? 0 : (a_null ? -1 : 1);

    switch (a->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        return order(get_int_from_value(a), get_int_from_value(b));
    case VT_DOUBLE:
        return compare_as_doubles(a, b);
    case VT_STRING:
        return b->value_type == VT_STRING ? compare_strings(a, b) : compare_with_text_of(a, b);
    case VT_BINARY:
        return compare_binaries(a, b);
    case VT_DATE:
        return date_compare(&a->data.date, &b->data.date);
    case VT_TIME:
        return time_compare(&a->data.time, &b->data.time);
    case VT_TIMESTAMP:
        return timestamp_compare(&a->data.timestamp, &b->data.timestamp);
    case VT_NUMERIC:
        if (b->value_type == VT_NUMERIC) return numeric_compare(&a->data.numeric, &b->data.numeric);
        return compare_as_doubles(a, b);
    case VT_BIGINT:
        return order(get_bigint_from_value(a), get_bigint_from_value(b));
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        return interval_compare(&a->data.interval, &b->data.interval);
    default:
        return 0;
    }
}

int32_t date_compare(const SQL_DATE_STRUCT *a, const SQL_DATE_STRUCT *b) {
    if (a->year != b->year) return a->year - b->year;
    if (a->month != b->month) return a->month - b->month;
    return a->day - b->day;
}

int32_t time_compare(const SQL_TIME_STRUCT *a, const SQL_TIME_STRUCT *b) {
    if (a->hour != b->hour) return a->hour - b->hour;
    if (a->minute != b->minute) return a->minute - b->minute;
    return a->second - b->second;
}

int32_t timestamp_compare(const SQL_TIMESTAMP_STRUCT *a, const SQL_TIMESTAMP_STRUCT *b) {
    if (a->year != b->year) return a->year - b->year;
    if (a->month != b->month) return a->month - b->month;
    if (a->day != b->day) return a->day - b->day;
    if (a->hour != b->hour) return a->hour - b->hour;
    if (a->minute != b->minute) return a->minute - b->minute;
    if (a->second != b->second) return a->second - b->second;
    return order(a->fraction, b->fraction);
}
