// convert_util.h: what both directions of the kit's conversions share.
//
// Exact numbers travel as a Decimal: a sign, an unsigned 128-bit magnitude
// and a decimal scale (the value is magnitude * 10^-scale), which holds
// every SQL_NUMERIC_STRUCT and every 64-bit integer exactly.  Text is read
// and written without the C library's locale (std::from_chars and
// std::to_chars), so '.' is the point whatever the process has set.
// Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbdriver/convert.h"

namespace qbdriver::convert {

using u128 = unsigned __int128;

// The status texts; each code has one.
inline constexpr const char *state_message(const char *state) {
    struct Row {
        const char *state;
        const char *message;
    };
    constexpr Row rows[] = {
        {"01004", "String data, right truncated"},
        {"01S07", "Fractional truncation"},
        {"07006", "Restricted data type attribute violation"},
        {"22001", "String data, right truncated"},
        {"22002", "Indicator variable required but not supplied"},
        {"22003", "Numeric value out of range"},
        {"22007", "Invalid datetime format"},
        {"22008", "Datetime field overflow"},
        {"22015", "Interval field overflow"},
        {"22018", "Invalid character value for cast specification"},
        {"HY000", "General error: the long data could not be read"},
        {"HY001", "Memory allocation error"},
        {"HY003", "Invalid application buffer type"},
        {"HY009", "Invalid use of null pointer"},
        {"HY090", "Invalid string or buffer length"},
        {"HYC00", "Optional feature not implemented"},
    };
    for (const Row &row : rows) {
        const char *a = row.state;
        const char *b = state;
        while (*a && *a == *b)
            ++a, ++b;
        if (*a == *b) return row.message;
    }
    return "";
}

// Sets the status: rc, the five-character state ("" for none) and its
// message.  Returns rc.
SQLRETURN set_status(QbdConvStatus *status, SQLRETURN rc, const char *state);
// Success is the common outcome and costs three stores: the empty state
// and message are their first bytes.
inline SQLRETURN set_plain(QbdConvStatus *status, SQLRETURN rc) {
    if (status) {
        status->rc = rc;
        status->sqlstate[0] = '\0';
        status->message[0] = '\0';
    }
    return rc;
}
inline SQLRETURN succeed(QbdConvStatus *status) {
    return set_plain(status, SQL_SUCCESS);
}
inline SQLRETURN fail(QbdConvStatus *status, const char *state) {
    return set_status(status, SQL_ERROR, state);
}
inline SQLRETURN warn(QbdConvStatus *status, const char *state) {
    return set_status(status, SQL_SUCCESS_WITH_INFO, state);
}

// 10^n for n in 0..38, the powers a 128-bit magnitude can hold.
inline constexpr int max_pow10 = 38;
u128 pow10(int n);

struct Decimal {
    bool negative = false;
    u128 magnitude = 0;
    int32_t scale = 0;          // may be negative: units of 10^-scale
    bool lost_fraction = false; // nonzero fraction digits that did not fit were dropped
    bool overflow = false;      // the whole part does not fit 128 bits
};

Decimal decimal_from_numeric(const SQL_NUMERIC_STRUCT &num);
Decimal decimal_from_int(int64_t v);
Decimal decimal_from_uint(uint64_t v);

// Reads an ODBC numeric literal: blanks, an optional sign, digits with one
// optional point (at least one digit), an optional exponent (E, an optional
// sign, digits), blanks.  False when the text is not such a literal.
bool parse_numeric_literal(const char *text, size_t n, Decimal *out, bool *has_exponent);

// The whole part of d (toward zero) into *out when it fits the signed
// 128-bit range; *fraction says a nonzero fraction was dropped.  False when
// the whole part does not fit.
bool decimal_to_whole(const Decimal &d, __int128 *out, bool *fraction);

// d at exactly `scale`, dropping (truncating) fraction digits, into the
// magnitude *out; *fraction says nonzero digits were dropped.  False when
// the magnitude passes 2^128 - 1.
bool decimal_rescale(const Decimal &d, int scale, u128 *out, bool *fraction);

// The number of decimal digits of m (1 for zero).
int digit_count(u128 m);

// |d| >= 1: which side of the range a value out of a binary type's range
// is on.
bool at_least_one(const Decimal &d);

// An exact number as a count of a single-field interval's units (code
// SQL_IS_YEAR to SQL_IS_SECOND): iv gets the type, the sign and the field,
// a second's fraction in nanoseconds.  *fraction says the number had a
// fraction the field dropped (a unit other than the second), *cut that a
// second's fraction had more than nine digits.  False when the count does
// not fit a field (22015).
bool number_to_interval_units(const Decimal &exact, int code, SQL_INTERVAL_STRUCT *iv,
                              bool *fraction, bool *cut);

// The shortest text that reads back as d (the float's for `single`), in
// the form std::to_chars chooses; "inf", "-inf", "nan" for those.  out has
// room for 64 bytes.  Returns the length.
size_t format_approximate(char *out, double d, bool single);

// The decimal's text: "-" when negative and nonzero, the digits, the point
// before the last `scale` digits ("0.5", "12.25"), trailing zeros kept,
// -scale zeros appended for a negative scale.  out has room for 200 bytes.
size_t format_decimal(char *out, const Decimal &d);

// The nearest double to d, or for `single` the nearest float (correctly
// rounded through its decimal text); HUGE_VAL with d's sign past the range.
double decimal_to_double(const Decimal &d, bool single = false);

// ASCII blanks trimmed from both ends of [*text, *text + *n).
void trim_blanks(const char **text, size_t *n);

// UTF-8 to UTF-16.  One code point from [s, end): its units into u (one or
// two) and returns the bytes it took; a malformed sequence is one byte that
// reads as U+FFFD.
size_t utf8_next(const unsigned char *s, const unsigned char *end, uint16_t u[2], int *units);

// A fixed integer C type: its size in bytes and signedness.
struct IntTarget {
    SQLSMALLINT c_type;
    int size;
    bool is_signed;
};
// The integer C type's row, or null for other C types.
const IntTarget *find_int_target(SQLSMALLINT c_type);

// A numeric literal (already read into `literal` by parse_numeric_literal)
// as the nearest double, or for `single` the nearest float: correctly
// rounded from the text itself.  A value too small for the type is zero;
// false when it is too large.
bool read_approximate(const char *text, size_t n, const Decimal &literal, bool single, double *out);

// A double as a Decimal through its shortest text (the float's for
// `single`), so 0.1 is 0.1.  False for infinities and NaN.
bool approx_to_decimal(double d, bool single, Decimal *out);

// A number read for conversion: exact numbers as a Decimal, approximate
// ones as a double.
struct Number {
    bool approximate = false;
    bool single = false; // a REAL or SQL_C_FLOAT
    Decimal exact;
    double approx = 0;
};

} // namespace qbdriver::convert
