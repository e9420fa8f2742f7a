// convert_from_c.cpp: parameters (and a driver's text) into values.
//
// The C data is read once into what it holds (text, an exact or
// approximate number, bytes, a date-time, an interval); each SQL type then
// takes what it can by the ODBC conversion rules and makes its value in the
// caller's pool.  Character columns get VT_STRING values (long ones too:
// a parameter is in memory already), binary columns VT_BINARY.  Text
// arrives as UTF-8; SQL_C_WCHAR is UTF-16 and is made UTF-8 first.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "convert_direct.h"
#include "convert_source.h"
#include "qbdriver/convert.h"
#include "qbdriver/evaluate.h"

using namespace qbdriver::convert;

namespace {

// Converts one C parameter into a typed value in the caller's pool. qbd_c_to_value first offers
// character data to text_to_value_direct, which handles plain forms and otherwise declines before
// allocating; the rest goes to c_to_value_general. That one reads the data into an Input, whose
// Holds member says which fields count, and passes it to the to_ function for the SQL type. Those
// validate before they allocate, copy what they keep and record an SQLSTATE through fail, warn or
// succeed. Input borrows its bytes, so the source buffer must last until the conversion returns.
enum class Holds { text, number, bit, binary, datetime, interval };

struct Input {
    Holds holds = Holds::text;
    // Borrowed, not owned: this points at the caller's buffer or at transcoded text that
    // c_to_value_general keeps until the value is made.
    Bytes bytes; // text (UTF-8) or binary data
    Number num;
    bool exact_c = true; // an exact numeric C type (intervals may take it)
    DatetimeKind kind = DatetimeKind::none;
    SQL_TIMESTAMP_STRUCT ts{};
    // An impossible date or time is recorded here and not rejected on reading, because the
    // diagnostic depends on the target: to_char answers 22008 and to_datetime 22007.
    bool datetime_valid = true;
    SQL_INTERVAL_STRUCT iv{};
};

bool is_char_sql(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR ||
           t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
}
bool is_wide_sql(SQLSMALLINT t) {
    return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
}
bool is_binary_sql(SQLSMALLINT t) {
    return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

// A fresh value of the type in the pool with every field set (a record
// from the node cache holds what its former user left).
Value *new_value(MemHandle *pool, int32_t type, int32_t room) {
    // The result can be null when allocation fails, and callers must turn that into HY001, either
    // themselves or through made.
    Value *v = qbd_new_value(pool, room);
    if (v) v->value_type = type;
    return v;
}

// The UTF-16 units of UTF-8 text, what a wide column's length counts
// (malformed bytes count one each).
size_t utf16_units(const unsigned char *s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n;) {
        uint16_t u[2];
        int units;
        // The loop ends only because utf8_next moves forward, also over malformed bytes. A
        // character outside the basic plane adds two units, so one four-byte character takes two
        // places of a wide column.
        i += utf8_next(s + i, s + n, u, &units);
        count += static_cast<size_t>(units);
    }
    return count;
}

// UTF-16 units as UTF-8 into out (room for 3 bytes a unit); an unpaired
// surrogate becomes U+FFFD.  Returns the bytes written.
size_t utf16_to_utf8(const unsigned char *w, size_t units, char *out) {
    size_t n = 0;
    for (size_t i = 0; i < units; ++i) {
        SQLWCHAR c16;
        // The bytes are copied out because the caller's buffer need not be aligned for 16-bit
        // access.
        std::memcpy(&c16, w + 2 * i, 2);
        uint32_t c = c16;
        // A high surrogate joins with the next unit when that is a low one: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80. Four bytes for two
        // units stay within the three bytes a unit that callers reserve.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            SQLWCHAR low;
            std::memcpy(&low, w + 2 * (i + 1), 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00u);
                ++i;
            }
        }
        // What is still a surrogate here had no partner. The unit after an unpaired high surrogate
        // was not consumed and is read by itself in the next round.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            out[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[n++] = static_cast<char>(0xC0 | (c >> 6));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = static_cast<char>(0xE0 | (c >> 12));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[n++] = static_cast<char>(0xF0 | (c >> 18));
            out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return n;
}

// ---- Making values ---------------------------------------------------------------

SQLRETURN made(Value **out, Value *v, QbdConvStatus *st, const char *warning = nullptr) {
    // Takes the null check for a new value, so callers may pass the result of string_value or
    // binary_value directly. With a warning state the value is still handed over.
    if (!v) return fail(st, "HY001");
    *out = v;
    return warning ? warn(st, warning) : succeed(st);
}

// A VT_STRING of n bytes.
Value *string_value(MemHandle *pool, const void *text, size_t n) {
    // One byte more than the text is requested for the NUL; the length stored leaves it out.
    Value *v = new_value(pool, VT_STRING, static_cast<int32_t>(n) + 1);
    if (!v) return nullptr;
    std::memcpy(v->data.text, text, n);
    v->data.text[n] = '\0';
    v->length = static_cast<int32_t>(n);
    return v;
}

Value *binary_value(MemHandle *pool, const unsigned char *bytes, size_t n) {
    Value *v = new_value(pool, VT_BINARY, static_cast<int32_t>(n) + 1);
    if (!v) return nullptr;
    // The room that came with the value is reached through data.text, so data.binary is pointed at
    // the same block and needs no allocation of its own.
    v->data.binary = reinterpret_cast<unsigned char *>(v->data.text);
    // An empty value may come with a null source pointer, as to_binary passes it, hence the test
    // before the copy.
    if (n) std::memcpy(v->data.binary, bytes, n);
    v->length = v->binary_length = static_cast<int32_t>(n);
    return v;
}

// The text of a non-text input for a character column: numbers, bits,
// date-times and intervals in the forms SQL-to-C writes them.
size_t render_input(const Input &in, char *text) {
    // Text and binary inputs give 0 here; to_char copies those itself before it calls this. The
    // buffer must have room for the longest form, value_text_room bytes in to_char.
    switch (in.holds) {
    case Holds::number:
        return in.num.approximate ? format_approximate(text, in.num.approx, in.num.single)
                                  : format_decimal(text, in.num.exact);
    case Holds::bit:
        return format_decimal(text, in.num.exact);
    case Holds::datetime:
        // A temporary date or time structure is built because the input keeps its fields in a
        // timestamp whatever the kind.
        if (in.kind == DatetimeKind::date)
            return format_date(text, SQL_DATE_STRUCT{in.ts.year, in.ts.month, in.ts.day});
        if (in.kind == DatetimeKind::time)
            return format_time(text, SQL_TIME_STRUCT{in.ts.hour, in.ts.minute, in.ts.second});
        return format_timestamp(text, in.ts);
    case Holds::interval:
        return format_interval(text, in.iv);
    default:
        return 0;
    }
}

SQLRETURN to_char(const Input &in, SQLSMALLINT sql_type, SQLULEN column_size, MemHandle *pool,
                  Value **out, QbdConvStatus *st) {
    bool wide = is_wide_sql(sql_type);
    if (in.holds == Holds::text || in.holds == Holds::binary) {
        size_t n = in.bytes.length;
        // Wide columns measure in UTF-16 units and the others in bytes: a two-byte UTF-8 letter
        // counts 1 in a wide column and 2 in a narrow one. The value itself is stored as UTF-8 in
        // both cases.
        size_t size = wide ? utf16_units(in.bytes.data, n) : n;
        // A column size of 0 means no limit. Text that is too long is an error here, not a
        // truncation with a warning.
        if (column_size > 0 && size > column_size) return fail(st, "22001");
        return made(out, string_value(pool, in.bytes.data, n), st);
    }
    if (in.holds == Holds::datetime && !in.datetime_valid) return fail(st, "22008");
    char text[value_text_room];
    size_t n = render_input(in, text);
    // Rendered text is plain ASCII, so its byte count equals its UTF-16 count and no separate wide
    // measure is needed.
    if (column_size > 0 && n > column_size) return fail(st, "22001");
    return made(out, string_value(pool, text, n), st);
}

// Text read as a number: not a literal "22018"; for exact columns a
// dropped fraction is "22001" (a fixed-size number's is "01S07").
struct ExactTarget {
    int32_t value_type;
    __int128 lo, hi; // integer columns
};

// Works in three steps: bring the input to a Decimal, fit it to the column, then build the value.
// Binary input skips the first two, since its bytes are taken as the column's own representation.
// The range is tested before the fraction, so a number that is both too large and fractional
// reports 22003.
SQLRETURN to_exact(const Input &in, SQLSMALLINT sql_type, SQLULEN column_size,
                   SQLSMALLINT decimal_digits, MemHandle *pool, Value **out, QbdConvStatus *st) {
    Decimal d;
    bool from_text = in.holds == Holds::text;
    if (from_text) {
        if (!parse_numeric_literal(reinterpret_cast<const char *>(in.bytes.data), in.bytes.length,
                                   &d, nullptr))
            return fail(st, "22018");
    } else if (in.holds == Holds::number || in.holds == Holds::bit) {
        // An exact number is used as it is; an approximate one replaces d with its decimal form,
        // and a value with none, such as one out of range, gives 22003.
        d = in.num.exact;
        if (in.num.approximate && !approx_to_decimal(in.num.approx, in.num.single, &d))
            return fail(st, "22003");
    } else if (in.holds == Holds::interval) {
        if (!interval_count(in.iv, &d)) return fail(st, "07006");
    } else if (in.holds == Holds::binary) {
        // The column's own bytes.
        size_t want = sql_type == SQL_TINYINT    ? 1
                      : sql_type == SQL_SMALLINT ? 2
                      : sql_type == SQL_INTEGER  ? 4
                      : sql_type == SQL_BIGINT   ? 8
                                                 : sizeof(SQL_NUMERIC_STRUCT);
        // The length must match exactly; shorter data is not padded and longer data is not cut.
        if (in.bytes.length != want) return fail(st, "22003");
        Value *v = new_value(pool,
                             sql_type == SQL_BIGINT                               ? VT_BIGINT
                             : sql_type == SQL_DECIMAL || sql_type == SQL_NUMERIC ? VT_NUMERIC
                                                                                  : VT_INTEGER,
                             0);
        if (!v) return fail(st, "HY001");
        // A single byte is read as signed: 0xFF becomes 255 - 256 = -1.
        if (want == 1)
            v->data.integer = in.bytes.data[0] >= 128 ? in.bytes.data[0] - 256 : in.bytes.data[0];
        else if (want == 2) {
            // The two bytes go through an int16_t so that the sign extends into the 32-bit field;
            // copying them straight into the field would leave negative numbers positive.
            int16_t x;
            std::memcpy(&x, in.bytes.data, 2);
            v->data.integer = x;
        } else if (want == 4)
            std::memcpy(&v->data.integer, in.bytes.data, 4);
        else if (want == 8)
            std::memcpy(&v->data.bigint, in.bytes.data, 8);
        else
            std::memcpy(&v->data.numeric, in.bytes.data, want);
        return made(out, v, st);
    } else {
        return fail(st, "07006");
    }
    // A lost fraction is treated by source: the text "1.5" for an integer column fails with 22001,
    // while the double 1.5 converts with the warning 01S07.
    const char *dropped = from_text ? "22001" : "01S07";
    if (sql_type == SQL_DECIMAL || sql_type == SQL_NUMERIC) {
        // A size of 0, or one beyond the supported powers of ten, falls back to the largest
        // precision.
        int precision = column_size > 0 && column_size <= static_cast<SQLULEN>(max_pow10)
                            ? static_cast<int>(column_size)
                            : max_pow10;
        int scale = decimal_digits;
        // The scale is brought into 0 to precision, so the rescaling below works with a usable
        // exponent.
        if (scale < 0 || scale > precision) scale = scale < 0 ? 0 : precision;
        u128 m = 0;
        bool fraction = false;
        // The magnitude is taken at the column's scale before its digits are counted: "123.4" for
        // DECIMAL(4,2) becomes 12340, five digits, and gives 22003.
        if (!decimal_rescale(d, scale, &m, &fraction) || digit_count(m) > precision)
            return fail(st, "22003");
        if (fraction && from_text) return fail(st, dropped);
        Value *v = new_value(pool, VT_NUMERIC, 0);
        if (!v) return fail(st, "HY001");
        SQL_NUMERIC_STRUCT &num = v->data.numeric;
        num.precision = static_cast<SQLCHAR>(precision);
        num.scale = static_cast<SQLSCHAR>(scale);
        // In SQL_NUMERIC_STRUCT the sign is 1 for positive and 0 for negative. A zero magnitude is
        // stored as positive, so "-0.00" does not produce a negative zero.
        num.sign = d.negative && m != 0 ? 0 : 1;
        // The magnitude is laid out with its lowest byte first, as ODBC defines val: 1250 is
        // 0x04E2 and becomes E2, 04 and then zeros.
        for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
            num.val[i] = static_cast<SQLCHAR>(m & 0xFF);
            m >>= 8;
        }
        v->precision = precision;
        v->scale = scale;
        return made(out, v, st, fraction ? dropped : nullptr);
    }
    __int128 w = 0;
    bool fraction = false;
    // False means the number is beyond the wide integer itself; the column's own limits are tested
    // separately below.
    if (!decimal_to_whole(d, &w, &fraction)) return fail(st, "22003");
    __int128 lo, hi;
    switch (sql_type) {
    case SQL_TINYINT:
        lo = INT8_MIN, hi = INT8_MAX;
        break;
    case SQL_SMALLINT:
        lo = INT16_MIN, hi = INT16_MAX;
        break;
    case SQL_INTEGER:
        lo = INT32_MIN, hi = INT32_MAX;
        break;
    // SQL_BIGINT takes this branch.
    default:
        lo = INT64_MIN, hi = INT64_MAX;
        break;
    }
    if (w < lo || w > hi) return fail(st, "22003");
    if (fraction && from_text) return fail(st, dropped);
    // The smaller integer types share VT_INTEGER and its 32-bit field, so the range test above is
    // what holds TINYINT and SMALLINT to their limits.
    Value *v = new_value(pool, sql_type == SQL_BIGINT ? VT_BIGINT : VT_INTEGER, 0);
    if (!v) return fail(st, "HY001");
    if (sql_type == SQL_BIGINT)
        v->data.bigint = static_cast<int64_t>(w);
    else
        v->data.integer = static_cast<int32_t>(w);
    return made(out, v, st, fraction ? dropped : nullptr);
}

SQLRETURN to_approx(const Input &in, SQLSMALLINT sql_type, MemHandle *pool, Value **out,
                    QbdConvStatus *st) {
    bool single = sql_type == SQL_REAL;
    double d = 0;
    if (in.holds == Holds::text) {
        const char *p = reinterpret_cast<const char *>(in.bytes.data);
        size_t n = in.bytes.length;
        Decimal check;
        // The shape is checked first, so text that is no number gives 22018 and a number too large
        // for the type gives 22003. The parsed form is also handed on to read_approximate.
        if (!parse_numeric_literal(p, n, &check, nullptr)) return fail(st, "22018");
        if (!read_approximate(p, n, check, single, &d)) return fail(st, "22003");
    } else if (in.holds == Holds::number || in.holds == Holds::bit) {
        d = in.num.approximate ? in.num.approx : decimal_to_double(in.num.exact, single);
        // An infinity that arises from the conversion is out of range, but one the application
        // passed in a float or double is kept.
        if (std::isinf(d) && !(in.num.approximate && std::isinf(in.num.approx)))
            return fail(st, "22003");
    } else if (in.holds == Holds::binary) {
        if (in.bytes.length != (single ? sizeof(float) : sizeof(double))) return fail(st, "22003");
        if (single) {
            float f;
            std::memcpy(&f, in.bytes.data, sizeof f);
            d = f;
        } else {
            std::memcpy(&d, in.bytes.data, sizeof d);
        }
    } else {
        return fail(st, "07006");
    }
    // Infinities and NaN skip the range test, which would otherwise refuse an infinity passed on
    // purpose.
    if (single && std::isfinite(d)) {
        if (std::fabs(d) > static_cast<double>(FLT_MAX)) return fail(st, "22003");
        // The value is stored as a double but must hold what a REAL can: 0.1 becomes the nearest
        // float, about 0.100000001490116, before it is widened again.
        d = static_cast<float>(d);
    }
    Value *v = new_value(pool, VT_DOUBLE, 0);
    if (!v) return fail(st, "HY001");
    v->data.real = d;
    return made(out, v, st);
}

// Accepts 0 and 1 and nothing that needs rounding. Unlike to_exact, a fraction is an error for
// numeric sources as well as for text.
SQLRETURN to_bit(const Input &in, MemHandle *pool, Value **out, QbdConvStatus *st) {
    Decimal d;
    if (in.holds == Holds::text) {
        if (!parse_numeric_literal(reinterpret_cast<const char *>(in.bytes.data), in.bytes.length,
                                   &d, nullptr))
            return fail(st, "22018");
    } else if (in.holds == Holds::number || in.holds == Holds::bit) {
        d = in.num.exact;
        if (in.num.approximate && !approx_to_decimal(in.num.approx, in.num.single, &d))
            return fail(st, "22003");
    } else if (in.holds == Holds::binary) {
        if (in.bytes.length != 1) return fail(st, "22003");
        d = decimal_from_int(in.bytes.data[0]);
    } else {
        return fail(st, "07006");
    }
    __int128 w = 0;
    bool fraction = false;
    // Order decides the state: 2 and -0.5 are out of range and give 22003, whereas 0.5 passes this
    // test and gives 22001 on the next line. A negative zero is let through as 0.
    if (!decimal_to_whole(d, &w, &fraction) || (d.negative && (w != 0 || fraction)) || w >= 2)
        return fail(st, "22003");
    if (fraction) return fail(st, "22001");
    Value *v = new_value(pool, VT_INTEGER, 0);
    if (!v) return fail(st, "HY001");
    v->data.integer = static_cast<int32_t>(w);
    return made(out, v, st);
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

SQLRETURN to_binary(const Input &in, SQLULEN column_size, MemHandle *pool, Value **out,
                    QbdConvStatus *st) {
    if (in.holds == Holds::binary) {
        // The column size counts bytes, and 0 sets no limit.
        if (column_size > 0 && in.bytes.length > column_size) return fail(st, "22001");
        return made(out, binary_value(pool, in.bytes.data, in.bytes.length), st);
    }
    if (in.holds != Holds::text) return fail(st, "07006");
    // Pairs of hexadecimal digits; an odd last digit is not converted.
    size_t n = in.bytes.length / 2;
    // The digits are checked before a value is allocated, so no half-filled value is left in the
    // pool when a bad one turns up.
    for (size_t i = 0; i < 2 * n; ++i)
        if (hex_digit(in.bytes.data[i]) < 0) return fail(st, "22018");
    // The unpaired digit is dropped from the result but must still be hexadecimal: "4A6" gives the
    // one byte 4A, while "4AZ" is refused.
    if (in.bytes.length % 2 && hex_digit(in.bytes.data[in.bytes.length - 1]) < 0)
        return fail(st, "22018");
    if (column_size > 0 && n > column_size) return fail(st, "22001");
    // Empty text, or one lone digit, gives an empty binary value and not a null.
    if (n == 0) return made(out, binary_value(pool, nullptr, 0), st);
    Value *v = nullptr;
    {
        v = new_value(pool, VT_BINARY, static_cast<int32_t>(n) + 1);
        if (!v) return fail(st, "HY001");
        v->data.binary = reinterpret_cast<unsigned char *>(v->data.text);
        // The high half comes first: "4A" gives 4 << 4 | 10, which is 0x4A. The -1 of hex_digit
        // cannot occur here after the checks above.
        for (size_t i = 0; i < n; ++i)
            v->data.binary[i] = static_cast<unsigned char>(hex_digit(in.bytes.data[2 * i]) << 4 |
                                                           hex_digit(in.bytes.data[2 * i + 1]));
        v->length = v->binary_length = static_cast<int32_t>(n);
    }
    return made(out, v, st);
}

SQLRETURN to_datetime(const Input &in, SQLSMALLINT sql_type, SQLSMALLINT decimal_digits,
                      MemHandle *pool, Value **out, QbdConvStatus *st) {
    // Both the ODBC 3 and ODBC 2 type codes are recognised; what is neither a date nor a time is
    // handled as a timestamp.
    DatetimeKind want = sql_type == SQL_TYPE_DATE || sql_type == SQL_DATE ? DatetimeKind::date
                        : sql_type == SQL_TYPE_TIME || sql_type == SQL_TIME
                            ? DatetimeKind::time
                            : DatetimeKind::timestamp;
    DatetimeKind kind;
    SQL_TIMESTAMP_STRUCT ts{};
    bool cut = false;
    if (in.holds == Holds::text) {
        DatetimeText dt;
        bool valid = false;
        if (!parse_datetime(reinterpret_cast<const char *>(in.bytes.data), in.bytes.length, &dt,
                            &valid))
            return fail(st, "22018");
        if (!valid) return fail(st, "22008");
        // A date has no time to give and a time has no date, so those two pairs fail. A timestamp
        // may still go to either, provided the part being dropped is zero. The same mismatch from
        // a C structure gives 07006 below, since there the types and not the text are at fault.
        if ((want == DatetimeKind::date && dt.kind == DatetimeKind::time) ||
            (want == DatetimeKind::time && dt.kind == DatetimeKind::date))
            return fail(st, "22018");
        kind = dt.kind;
        ts = dt.ts;
        cut = dt.fraction_cut;
    } else if (in.holds == Holds::datetime) {
        if (!in.datetime_valid) return fail(st, "22007");
        if ((want == DatetimeKind::date && in.kind == DatetimeKind::time) ||
            (want == DatetimeKind::time && in.kind == DatetimeKind::date))
            return fail(st, "07006");
        kind = in.kind;
        ts = in.ts;
    } else if (in.holds == Holds::binary) {
        size_t want_size = want == DatetimeKind::date   ? sizeof(SQL_DATE_STRUCT)
                           : want == DatetimeKind::time ? sizeof(SQL_TIME_STRUCT)
                                                        : sizeof(SQL_TIMESTAMP_STRUCT);
        // Binary input must be the image of the matching C structure, so its size is compared
        // exactly before the copy.
        if (in.bytes.length != want_size) return fail(st, "22003");
        kind = want;
        if (want == DatetimeKind::date) {
            SQL_DATE_STRUCT d;
            std::memcpy(&d, in.bytes.data, sizeof d);
            ts.year = d.year, ts.month = d.month, ts.day = d.day;
        } else if (want == DatetimeKind::time) {
            SQL_TIME_STRUCT t;
            std::memcpy(&t, in.bytes.data, sizeof t);
            ts.hour = t.hour, ts.minute = t.minute, ts.second = t.second;
        } else {
            std::memcpy(&ts, in.bytes.data, sizeof ts);
        }
        // The parts tested depend on the kind, because a time structure leaves the date fields
        // zero, and month 0 would not pass as a date.
        bool ok = (kind == DatetimeKind::time || valid_date(ts.year, ts.month, ts.day)) &&
                  (kind == DatetimeKind::date || valid_time(ts.hour, ts.minute, ts.second)) &&
                  ts.fraction <= 999999999u;
        if (!ok) return fail(st, "22007");
    } else {
        return fail(st, "07006");
    }
    bool time_zero = ts.hour == 0 && ts.minute == 0 && ts.second == 0 && ts.fraction == 0;
    if (want == DatetimeKind::date) {
        // Dropping a time of day is refused, not warned about: "2024-02-29 00:00:00" converts to a
        // date and "2024-02-29 13:05:00" gives 22008.
        if (kind == DatetimeKind::timestamp && !time_zero) return fail(st, "22008");
        Value *v = new_value(pool, VT_DATE, 0);
        if (!v) return fail(st, "HY001");
        v->data.date = SQL_DATE_STRUCT{ts.year, ts.month, ts.day};
        return made(out, v, st);
    }
    if (want == DatetimeKind::time) {
        // SQL_TIME_STRUCT has no fraction member, so a nonzero fraction is refused. The date part
        // of a timestamp is dropped silently.
        if (ts.fraction != 0) return fail(st, "22008");
        Value *v = new_value(pool, VT_TIME, 0);
        if (!v) return fail(st, "HY001");
        v->data.time = SQL_TIME_STRUCT{ts.hour, ts.minute, ts.second};
        return made(out, v, st);
    }
    // A time alone is completed with today's local date, so the result depends on when the
    // conversion runs. A date alone needs nothing, as its time fields are already zero, meaning
    // midnight.
    if (kind == DatetimeKind::time) {
        SQL_DATE_STRUCT today;
        current_date(&today);
        ts.year = today.year, ts.month = today.month, ts.day = today.day;
    }
    // The column's fractional digits (when given) bound the fraction.
    if (decimal_digits > 0 && decimal_digits < 9) {
        // The unit is the smallest step the column keeps. With 3 digits it is 1000000 nanoseconds:
        // a fraction of 120000000 passes, but 123456000 leaves 456000 and gives 22008.
        uint32_t unit = 1;
        for (int i = decimal_digits; i < 9; ++i)
            unit *= 10;
        if (ts.fraction % unit != 0) cut = true;
    }
    if (cut) return fail(st, "22008");
    Value *v = new_value(pool, VT_TIMESTAMP, 0);
    if (!v) return fail(st, "HY001");
    v->data.timestamp = ts;
    if (decimal_digits > 0) v->scale = decimal_digits;
    return made(out, v, st);
}

SQLRETURN to_interval(const Input &in, int code, MemHandle *pool, Value **out, QbdConvStatus *st) {
    SQL_INTERVAL_STRUCT iv{};
    if (in.holds == Holds::text) {
        bool cut = false, overflow = false;
        if (!parse_interval(reinterpret_cast<const char *>(in.bytes.data), in.bytes.length, code,
                            &iv, &cut, &overflow))
            return fail(st, "22018");
        // The parser returned true, so the text is well formed; a leading field above 32 bits or
        // nonzero digits past the ninth still do not fit.
        if (overflow || cut) return fail(st, "22015");
    } else if (in.holds == Holds::interval) {
        bool cut = false;
        // Units may change within one kind, for example 120 minutes into 2 hours. A remainder is
        // an error for a parameter, so 90 minutes do not become an hour.
        switch (rebuild_interval(in.iv, code, &iv, &cut)) {
        case RebuildResult::kinds_differ:
            return fail(st, "07006");
        case RebuildResult::overflow:
            return fail(st, "22015");
        default:
            break;
        }
        if (cut) return fail(st, "22015");
    } else if (in.holds == Holds::number && !in.num.approximate && in.exact_c) {
        // An exact number counts the units of a single-field interval.
        if (!(code >= SQL_IS_YEAR && code <= SQL_IS_SECOND)) return fail(st, "07006");
        bool fraction = false, cut = false;
        if (!number_to_interval_units(in.num.exact, code, &iv, &fraction, &cut) || fraction || cut)
            return fail(st, "22015");
    } else {
        return fail(st, "07006");
    }
    Value *v = new_value(pool, interval_is_year_month(code) ? VT_INTERVAL_YM : VT_INTERVAL_DS, 0);
    if (!v) return fail(st, "HY001");
    v->data.interval = iv;
    // Leading precision wide enough for the leading field, fractional
    // digits for the fraction held.
    uint32_t lead = interval_leading_field(iv);
    int digits = digit_count(lead);
    // A leading field of 365 gives precision 3, and one of 7 gives 2, the least used here.
    v->leading_precision = digits > 2 ? digits : 2;
    // Nanosecond precision is set just when the fraction is finer than microseconds, as 123456789
    // is; for 123456000 the precision from the new value stays.
    if (interval_has_seconds(code) && iv.intval.day_second.fraction % 1000 != 0)
        v->seconds_precision = 9;
    return made(out, v, st);
}

// ---- Reading the C data ------------------------------------------------------------

// Reads fixed-size C data of the type into *in; false for a C type the kit
// does not know.
bool read_fixed(const void *data, SQLSMALLINT c_type, SQLSMALLINT c_precision, SQLSMALLINT c_scale,
                Input *in) {
    // Integers of the various C types are handled together by size and signedness. As elsewhere in
    // this function, data is copied with memcpy since parameter buffers need not be aligned.
    if (const IntTarget *it = find_int_target(c_type)) {
        in->holds = Holds::number;
        const unsigned char *p = static_cast<const unsigned char *>(data);
        switch (it->size) {
        case 1:
            in->num.exact = it->is_signed ? decimal_from_int(static_cast<int8_t>(p[0]))
                                          : decimal_from_uint(p[0]);
            break;
        case 2: {
            uint16_t u;
            std::memcpy(&u, p, 2);
            // The unsigned bits are reinterpreted at their own width before widening: 0xFFFF
            // becomes -1 for a signed type and 65535 for an unsigned one.
            in->num.exact =
                it->is_signed ? decimal_from_int(static_cast<int16_t>(u)) : decimal_from_uint(u);
            break;
        }
        case 4: {
            uint32_t u;
            std::memcpy(&u, p, 4);
            in->num.exact =
                it->is_signed ? decimal_from_int(static_cast<int32_t>(u)) : decimal_from_uint(u);
            break;
        }
        default: {
            uint64_t u;
            std::memcpy(&u, p, 8);
            in->num.exact =
                it->is_signed ? decimal_from_int(static_cast<int64_t>(u)) : decimal_from_uint(u);
            break;
        }
        }
        return true;
    }
    switch (c_type) {
    case SQL_C_BIT: {
        unsigned char b;
        std::memcpy(&b, data, 1);
        in->holds = Holds::number; // any byte: 0 and 1 convert, the rest is out of range
        in->num.exact = decimal_from_uint(b);
        return true;
    }
    case SQL_C_FLOAT: {
        float f;
        std::memcpy(&f, data, sizeof f);
        in->holds = Holds::number;
        in->exact_c = false;
        in->num.approximate = true;
        // Remembering the single precision lets later steps convert and format the number as a
        // float and not with the extra digits of its double form.
        in->num.single = true;
        in->num.approx = f;
        return true;
    }
    case SQL_C_DOUBLE: {
        std::memcpy(&in->num.approx, data, sizeof(double));
        in->holds = Holds::number;
        in->exact_c = false;
        in->num.approximate = true;
        return true;
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT num;
        std::memcpy(&num, data, sizeof num);
        // The descriptor's scale reads the magnitude when it was set.
        if (c_precision > 0) num.scale = static_cast<SQLSCHAR>(c_scale);
        in->holds = Holds::number;
        in->num.exact = decimal_from_numeric(num);
        return true;
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
        SQL_DATE_STRUCT d;
        std::memcpy(&d, data, sizeof d);
        in->holds = Holds::datetime;
        in->kind = DatetimeKind::date;
        in->ts.year = d.year, in->ts.month = d.month, in->ts.day = d.day;
        // The result is recorded and true is still returned, since false would mean an unknown C
        // type and give HY003.
        in->datetime_valid = valid_date(d.year, d.month, d.day);
        return true;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, data, sizeof t);
        in->holds = Holds::datetime;
        in->kind = DatetimeKind::time;
        in->ts.hour = t.hour, in->ts.minute = t.minute, in->ts.second = t.second;
        in->datetime_valid = valid_time(t.hour, t.minute, t.second);
        return true;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
        std::memcpy(&in->ts, data, sizeof in->ts);
        in->holds = Holds::datetime;
        in->kind = DatetimeKind::timestamp;
        in->datetime_valid = valid_date(in->ts.year, in->ts.month, in->ts.day) &&
                             valid_time(in->ts.hour, in->ts.minute, in->ts.second) &&
                             in->ts.fraction <= 999999999u;
        return true;
    }
    default:
        break;
    }
    // interval_code gives 0 for a type that is no interval, so the declaration doubles as the
    // test.
    if (int code = interval_code(c_type)) {
        SQL_INTERVAL_STRUCT iv;
        std::memcpy(&iv, data, sizeof iv);
        iv.interval_type = static_cast<SQLINTERVAL>(code); // the C type says which fields count
        iv = clean_interval(iv);
        // The structure's fraction counts units of the descriptor's
        // precision; the value's counts nanoseconds.
        if (interval_has_seconds(code)) {
            // Scales the fraction to nanoseconds: with precision 6, 250000 is multiplied by ten
            // three times and becomes 250000000. At precision 0 the largest 32-bit value times
            // 10^9 still fits 64 bits, and the cap then keeps the fraction below one second.
            int precision = c_precision < 0 ? 0 : c_precision > 9 ? 9 : c_precision;
            uint64_t f = iv.intval.day_second.fraction;
            for (int i = precision; i < 9; ++i)
                f *= 10;
            if (f > 999999999u) f = 999999999u;
            iv.intval.day_second.fraction = static_cast<SQLUINTEGER>(f);
        }
        in->holds = Holds::interval;
        in->iv = iv;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

// The direct path is tried just for character data with usable pointers and a length or SQL_NTS.
// Null data, other indicators and bad arguments are left to the general path, which owns their
// diagnostics. A declined attempt has written nothing, so the general path starts from the same
// state.
SQLRETURN qbd_c_to_value(const void *data, SQLLEN length_or_indicator, SQLSMALLINT c_type,
                         SQLSMALLINT c_precision, SQLSMALLINT c_scale, SQLSMALLINT sql_type,
                         SQLULEN column_size, SQLSMALLINT decimal_digits, MemHandle *pool,
                         Value **out, QbdConvStatus *status) {
    if (c_type == SQL_C_CHAR && data && out && pool &&
        (length_or_indicator >= 0 || length_or_indicator == SQL_NTS)) {
        const char *text = static_cast<const char *>(data);
        const size_t n = length_or_indicator == SQL_NTS ? std::strlen(text)
                                                        : static_cast<size_t>(length_or_indicator);
        SQLRETURN rc;
        if (text_to_value_direct(text, n, sql_type, column_size, decimal_digits, pool, out, status,
                                 &rc))
            return rc;
    }
    return c_to_value_general(data, length_or_indicator, c_type, c_precision, c_scale, sql_type,
                              column_size, decimal_digits, pool, out, status);
}

} // extern "C"

namespace qbdriver::convert {

SQLRETURN c_to_value_general(const void *data, SQLLEN length_or_indicator, SQLSMALLINT c_type,
                             SQLSMALLINT c_precision, SQLSMALLINT c_scale, SQLSMALLINT sql_type,
                             SQLULEN column_size, SQLSMALLINT decimal_digits, MemHandle *pool,
                             Value **out, QbdConvStatus *status) {
    // Arguments are checked before *out is cleared; from there on a failure leaves it null.
    if (!out || !pool) return fail(status, "HY009");
    *out = nullptr;
    // The default C type has to be resolved first, as the later branches test c_type for its
    // concrete kind.
    if (c_type == SQL_C_DEFAULT) c_type = qbd_default_c_type(sql_type);
    // Character, binary and interval types are sorted out by hand, and sql_to_value_type covers
    // the rest. Long character columns therefore become ordinary VT_STRING values.
    int32_t value_type =
        is_char_sql(sql_type)     ? VT_STRING
        : is_binary_sql(sql_type) ? VT_BINARY
        : interval_code(sql_type)
            ? (interval_is_year_month(interval_code(sql_type)) ? VT_INTERVAL_YM : VT_INTERVAL_DS)
            : sql_to_value_type(sql_type);
    if (value_type == VT_NONE) return fail(status, "HYC00");
    // This comes before the test of data, because a null parameter may have no data pointer. The
    // value still carries the column's type.
    if (length_or_indicator == SQL_NULL_DATA) {
        Value *v = new_value(pool, value_type, 0);
        if (v) v->null_indicator = -1;
        return made(out, v, status);
    }
    if (!data) return fail(status, "HY009");

    Input in;
    // Transcoded SQL_C_WCHAR text: short text on the stack, longer text in
    // a block of the pool, freed before returning.
    char stack_text[512];
    char *wide_text = nullptr;
    if (c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY) {
        size_t n;
        if (length_or_indicator == SQL_NTS) {
            // Binary data may contain zero bytes, so it has no terminator to search for and needs
            // an explicit length.
            if (c_type == SQL_C_BINARY) return fail(status, "HY090");
            if (c_type == SQL_C_CHAR) {
                n = std::strlen(static_cast<const char *>(data));
            } else {
                const unsigned char *w = static_cast<const unsigned char *>(data);
                n = 0;
                // Steps by two bytes until a unit is zero; n ends as the byte count without the
                // terminator, the same measure that an explicit length gives.
                for (;; n += 2) {
                    SQLWCHAR u;
                    std::memcpy(&u, w + n, 2);
                    if (u == 0) break;
                }
            }
        } else if (length_or_indicator >= 0) {
            n = static_cast<size_t>(length_or_indicator);
        } else {
            return fail(status, "HY090");
        }
        // Fixed-size C types do not come through here, so their length argument is not looked at
        // beyond the null indicator.
        in.holds = c_type == SQL_C_BINARY ? Holds::binary : Holds::text;
        in.bytes.data = static_cast<const unsigned char *>(data);
        in.bytes.length = n;
        if (c_type == SQL_C_WCHAR) {
            // The length counts bytes, so a last odd byte is not part of a unit and is ignored.
            size_t units = n / 2;
            char *room = stack_text;
            // Sized for the worst case of three bytes a unit: 170 units need 510 bytes and stay on
            // the stack, while 171 need 513 and take a block.
            if (units * 3 > sizeof stack_text) {
                wide_text = static_cast<char *>(qb_mem_alloc(pool, units * 3 + 1));
                if (!wide_text) return fail(status, "HY001");
                room = wide_text;
            }
            in.bytes.length = utf16_to_utf8(static_cast<const unsigned char *>(data), units, room);
            in.bytes.data = reinterpret_cast<const unsigned char *>(room);
        }
    } else if (!read_fixed(data, c_type, c_precision, c_scale, &in)) {
        return fail(status, "HY003");
    }

    // From here to the release of wide_text there must be no early return, or the transcoded block
    // would stay allocated in the pool. This is why the results are collected in rc.
    SQLRETURN rc;
    if (is_char_sql(sql_type)) {
        rc = to_char(in, sql_type, column_size, pool, out, status);
    } else if (is_binary_sql(sql_type)) {
        rc = to_binary(in, column_size, pool, out, status);
    } else if (int code = interval_code(sql_type)) {
        rc = to_interval(in, code, pool, out, status);
    } else {
        switch (value_type) {
        case VT_INTEGER:
            // SQL_BIT shares VT_INTEGER with the small integers but has its own range and fraction
            // rules, hence the separate function.
            rc = sql_type == SQL_BIT
                     ? to_bit(in, pool, out, status)
                     : to_exact(in, sql_type, column_size, decimal_digits, pool, out, status);
            break;
        case VT_BIGINT:
        case VT_NUMERIC:
            rc = to_exact(in, sql_type, column_size, decimal_digits, pool, out, status);
            break;
        case VT_DOUBLE:
            rc = to_approx(in, sql_type, pool, out, status);
            break;
        case VT_DATE:
        case VT_TIME:
        case VT_TIMESTAMP:
            rc = to_datetime(in, sql_type, decimal_digits, pool, out, status);
            break;
        default:
            rc = fail(status, "HYC00");
            break;
        }
    }
    // The value has its own copy of the bytes by now, so the transcoded text is no longer needed,
    // whether the conversion succeeded or not.
    if (wide_text) qb_mem_free(pool, wide_text);
    return rc;
}

namespace {

constexpr bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Two digits at p as a number, or -1.
int two_digits(const char *p) {
    // Reads two bytes without a bound, so the caller must know that they exist; the result is 0 to
    // 99 or -1.
    return digit(p[0]) && digit(p[1]) ? (p[0] - '0') * 10 + (p[1] - '0') : -1;
}

// The fields of a plain date or time, in ints until the value is made (a
// structure of 16-bit fields filled and read back stalls the loads).
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "yyyy-mm-dd" at p (10 bytes) that forms a real date.
bool plain_date(const char *p, Fields *f) {
    // The year is read as two pairs: "2024" gives 20 and 24, then 20 * 100 + 24. The caller must
    // have checked that ten bytes are there.
    int hi = two_digits(p), lo = two_digits(p + 2);
    f->month = two_digits(p + 5);
    f->day = two_digits(p + 8);
    // Fields are stored before this check and may hold -1 afterwards, so *f counts only when the
    // function returns true.
    if (hi < 0 || lo < 0 || f->month < 0 || f->day < 0 || p[4] != '-' || p[7] != '-') return false;
    f->year = hi * 100 + lo;
    return valid_date(f->year, f->month, f->day);
}

// "hh:mm:ss" at p (8 bytes) that forms a real time.
bool plain_time(const char *p, Fields *f) {
    // Needs eight readable bytes. The date fields of *f are left as they are, which lets a
    // timestamp fill one Fields in two calls.
    f->hour = two_digits(p);
    f->minute = two_digits(p + 3);
    f->second = two_digits(p + 6);
    if (f->hour < 0 || f->minute < 0 || f->second < 0 || p[2] != ':' || p[5] != ':') return false;
    return valid_time(f->hour, f->minute, f->second);
}

// Entry i is 10^i, up to 10^18, the largest power needed for the 18 digits that plain_number
// accepts.
constexpr uint64_t pow10_u64[] = {1ULL,
                                  10ULL,
                                  100ULL,
                                  1000ULL,
                                  10000ULL,
                                  100000ULL,
                                  1000000ULL,
                                  10000000ULL,
                                  100000000ULL,
                                  1000000000ULL,
                                  10000000000ULL,
                                  100000000000ULL,
                                  1000000000000ULL,
                                  10000000000000ULL,
                                  100000000000000ULL,
                                  1000000000000000ULL,
                                  10000000000000000ULL,
                                  100000000000000000ULL,
                                  1000000000000000000ULL};
static_assert(pow10_u64[18] == 1000000000000000000ULL && pow10_u64[1] == 10, "powers of ten");

// A plain number "[sign]digits[.digits]" of at most 18 digits: its
// magnitude, sign and count of fraction digits.
struct PlainNumber {
    uint64_t magnitude = 0;
    int whole_digits = 0;
    int fraction_digits = 0;
    bool negative = false;
};

bool plain_number(const char *p, const char *end, PlainNumber *out) {
    // The sign is consumed by the increment whichever it is; a plus just leaves negative false.
    if (p < end && (*p == '-' || *p == '+')) out->negative = *p++ == '-';
    // Whole and fraction digits run into one integer and are counted apart: "-12.50" gives
    // magnitude 1250, two whole digits, two fraction digits and a negative sign. Blanks and
    // exponents stop the scan early and make the text not plain.
    uint64_t m = 0;
    int whole = 0, fraction = 0;
    for (; p < end && digit(*p); ++p, ++whole)
        m = m * 10 + static_cast<unsigned>(*p - '0');
    if (p < end && *p == '.')
        for (++p; p < end && digit(*p); ++p, ++fraction)
            m = m * 10 + static_cast<unsigned>(*p - '0');
    // Past 18 digits the magnitude may have wrapped: the general path reads it.
    if (p != end || whole + fraction == 0 || whole + fraction > 18) return false;
    out->magnitude = m;
    out->whole_digits = whole;
    out->fraction_digits = fraction;
    return true;
}

int digit_count_u64(uint64_t m) {
    int n = 1;
    // Zero counts as one digit. The bound of 19 keeps the index within the table.
    while (n < 19 && m >= pow10_u64[n])
        ++n;
    return n;
}

} // namespace

// Each case returns false before new_value is called, so a declined text costs no allocation.
// Leaving the switch by break means the text was accepted; a null v at that point can only be a
// failed allocation, and it is reported as HY001 with true, so the general path does not try
// again.
bool text_to_value_direct(const char *text, size_t n, SQLSMALLINT sql_type, SQLULEN column_size,
                          SQLSMALLINT decimal_digits, MemHandle *pool, Value **out,
                          QbdConvStatus *st, SQLRETURN *rc) {
    const char *end = text + n;
    Value *v = nullptr;
    switch (sql_type) {
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
        // Digits that fit the column as they are: no fraction digit
        // dropped (22001 or a rounding question), none past the precision.
        const int precision = column_size > 0 && column_size <= static_cast<SQLULEN>(max_pow10)
                                  ? static_cast<int>(column_size)
                                  : max_pow10;
        int scale = decimal_digits;
        if (scale < 0 || scale > precision) scale = scale < 0 ? 0 : precision;
        PlainNumber num;
        // Limiting whole digits plus scale to 18 keeps the scaled magnitude within 64 bits. Extra
        // fraction digits are declined even when they are zeros, and the general path decides
        // about them.
        if (!plain_number(text, end, &num) || num.fraction_digits > scale ||
            num.whole_digits + scale > 18)
            return false;
        // Brings the number to the column's scale: "12.5" with scale 2 is 125 * 10^1 = 1250.
        uint64_t m = num.magnitude * pow10_u64[scale - num.fraction_digits];
        if (digit_count_u64(m) > precision) return false;
        v = new_value(pool, VT_NUMERIC, 0);
        if (!v) break;
        SQL_NUMERIC_STRUCT &numeric = v->data.numeric;
        numeric.precision = static_cast<SQLCHAR>(precision);
        numeric.scale = static_cast<SQLSCHAR>(scale);
        // The same sign and byte layout as in to_exact; the two must stay alike, since either path
        // may produce a column's value.
        numeric.sign = num.negative && m != 0 ? 0 : 1;
        for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
            numeric.val[i] = static_cast<SQLCHAR>(m & 0xFF);
            m >>= 8;
        }
        v->precision = precision;
        v->scale = scale;
        break;
    }
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
        PlainNumber num;
        // "5." and ".0" read as integers too, but rarely come: left to the general path.
        if (!plain_number(text, end, &num) || num.fraction_digits > 0 || text[n - 1] == '.')
            return false;
        // Eighteen digits stay below the 64-bit limit, so neither the cast nor the negation can
        // overflow.
        const int64_t x = num.negative ? -static_cast<int64_t>(num.magnitude)
                                       : static_cast<int64_t>(num.magnitude);
        const int64_t hi = sql_type == SQL_TINYINT    ? INT8_MAX
                           : sql_type == SQL_SMALLINT ? INT16_MAX
                           : sql_type == SQL_INTEGER  ? INT32_MAX
                                                      : INT64_MAX;
        // The lower bound is written as -hi - 1, which is -128 for TINYINT, and does not overflow
        // even for the 64-bit type. Out of range is declined so that the general path reports it.
        if (x > hi || x < -hi - 1) return false;
        v = new_value(pool, sql_type == SQL_BIGINT ? VT_BIGINT : VT_INTEGER, 0);
        if (!v) break;
        if (sql_type == SQL_BIGINT)
            v->data.bigint = x;
        else
            v->data.integer = static_cast<int32_t>(x);
        break;
    }
    case SQL_TYPE_DATE:
    case SQL_DATE: {
        Fields f;
        // The length is tested first because plain_date reads ten bytes unconditionally.
        if (n != 10 || !plain_date(text, &f)) return false;
        v = new_value(pool, VT_DATE, 0);
        if (v)
            v->data.date = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(f.year),
                                           static_cast<SQLUSMALLINT>(f.month),
                                           static_cast<SQLUSMALLINT>(f.day)};
        break;
    }
    case SQL_TYPE_TIME:
    case SQL_TIME: {
        Fields f;
        if (n != 8 || !plain_time(text, &f)) return false;
        v = new_value(pool, VT_TIME, 0);
        if (v)
            v->data.time = SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(f.hour),
                                           static_cast<SQLUSMALLINT>(f.minute),
                                           static_cast<SQLUSMALLINT>(f.second)};
        break;
    }
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: {
        // A date, or a date, one blank and a time with up to nine fraction
        // digits that the column's fractional digits keep.
        Fields f;
        uint32_t fraction = 0;
        if (n < 10 || !plain_date(text, &f)) return false;
        if (n > 10) {
            // Lengths 11 to 18 cannot hold a full time and are declined; from 19 on, the eight
            // bytes at offset 11 exist.
            if (n < 19 || text[10] != ' ' || !plain_time(text + 11, &f)) return false;
            if (n > 19) {
                const char *p = text + 20;
                // In "2024-02-29 13:05:00.25" the fraction starts at offset 20 and has 2 digits;
                // 25 is then multiplied by 10^7 to give 250000000 nanoseconds.
                const int digits = static_cast<int>(end - p);
                if (text[19] != '.' || digits < 1 || digits > 9) return false;
                for (; p < end; ++p) {
                    if (!digit(*p)) return false;
                    fraction = fraction * 10 + static_cast<uint32_t>(*p - '0');
                }
                fraction *= static_cast<uint32_t>(pow10_u64[9 - digits]);
            }
        }
        // The same precision rule as in to_datetime, but here a fraction finer than the column
        // makes the function decline, and the general path returns 22008.
        if (decimal_digits > 0 && decimal_digits < 9 &&
            fraction % static_cast<uint32_t>(pow10_u64[9 - decimal_digits]) != 0)
            return false;
        const SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(f.year),
                                      static_cast<SQLUSMALLINT>(f.month),
                                      static_cast<SQLUSMALLINT>(f.day),
                                      static_cast<SQLUSMALLINT>(f.hour),
                                      static_cast<SQLUSMALLINT>(f.minute),
                                      static_cast<SQLUSMALLINT>(f.second),
                                      fraction};
        v = new_value(pool, VT_TIMESTAMP, 0);
        if (!v) break;
        v->data.timestamp = ts;
        if (decimal_digits > 0) v->scale = decimal_digits;
        break;
    }
    // Character, binary, approximate, bit and interval columns have no direct form here.
    default:
        return false;
    }
    *out = v;
    *rc = v ? succeed(st) : fail(st, "HY001");
    return true;
}

} // namespace qbdriver::convert

// Describes a value as C data: returns the C type and points *data into the value itself, so the
// pointer is good only as long as v is. Types without a case, strings among them, return 0 with
// *data null. The null indicator is not consulted, so a caller has to test for null separately.
SQLSMALLINT qbd_value_c_form(const Value *v, const void **data, SQLSMALLINT *precision,
                             SQLSMALLINT *scale) {
    *data = nullptr;
    *precision = 0;
    *scale = 0;
    switch (v->value_type) {
    case VT_INTEGER:
        *data = &v->data.integer;
        return SQL_C_SLONG;
    case VT_BIGINT:
        *data = &v->data.bigint;
        return SQL_C_SBIGINT;
    case VT_DOUBLE:
        *data = &v->data.real;
        return SQL_C_DOUBLE;
    // A stored precision of 0 is given as 38. That matters if the result is passed on to
    // qbd_c_to_value, because read_fixed uses the separate scale only when the precision is above
    // 0.
    case VT_NUMERIC:
        *data = &v->data.numeric;
        *precision = (SQLSMALLINT)(v->data.numeric.precision ? v->data.numeric.precision : 38);
        *scale = v->data.numeric.scale;
        return SQL_C_NUMERIC;
    case VT_DATE:
        *data = &v->data.date;
        return SQL_C_TYPE_DATE;
    case VT_TIME:
        *data = &v->data.time;
        return SQL_C_TYPE_TIME;
    case VT_TIMESTAMP:
        *data = &v->data.timestamp;
        return SQL_C_TYPE_TIMESTAMP;
    default:
        return 0;
    }
}
