// convert_to_c.cpp: result values into application buffers.
//
// The value's own type says what it holds (text, an exact or approximate
// number, a bit, bytes, a date-time or an interval); the column's SQL type
// adds what the value type cannot (a REAL is a float, a BIT column holds
// VT_INTEGER 0 or 1, the width of a fixed integer).  Each holding converts
// to each C type by one ODBC conversion rule.  Fixed-size targets are
// written straight from the data with no allocation and no text; text
// targets are rendered into a stack buffer (numbers, date-times, intervals)
// or copied from the value in pieces.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "convert_direct.h"
#include "convert_source.h"
#include "qbdriver/convert.h"
#include "qbsupp/numeric.h"

using namespace qbdriver::convert;

namespace {

enum class Holds { text, exact, approx, bit, binary, date, time, timestamp, interval, none };

// What a value holds, from its type (and, for integers, the column's).
Holds holding(const Value *v, SQLSMALLINT sql_type) {
    switch (v->value_type) {
    case VT_STRING:
    case VT_LONG_VARCHAR:
        return Holds::text;
    case VT_INTEGER:
        return sql_type == SQL_BIT ? Holds::bit : Holds::exact;
    case VT_BIT_STRING:
        return Holds::bit;
    case VT_BIGINT:
    case VT_NUMERIC:
        return Holds::exact;
    case VT_DOUBLE:
        return Holds::approx;
    case VT_BINARY:
    case VT_LONG_VARBINARY:
        return Holds::binary;
    case VT_DATE:
        return Holds::date;
    case VT_TIME:
        return Holds::time;
    case VT_TIMESTAMP:
        return Holds::timestamp;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        return Holds::interval;
    default:
        return Holds::none;
    }
}

Bytes bytes_of(const Value *v) {
    Bytes b;
    if (v->value_type == VT_LONG_VARCHAR || v->value_type == VT_LONG_VARBINARY) {
        b.long_buffer = v->long_buffer;
        b.length = v->long_buffer && v->long_buffer->length > 0
                       ? static_cast<size_t>(v->long_buffer->length)
                       : 0;
        if (!b.long_buffer) b.long_buffer = nullptr;
    } else if (v->value_type == VT_STRING) {
        b.data = reinterpret_cast<const unsigned char *>(v->data.text);
        b.length = v->data.text && v->length > 0 ? static_cast<size_t>(v->length) : 0;
    } else {
        b.data = v->data.binary;
        b.length =
            v->data.binary && v->binary_length > 0 ? static_cast<size_t>(v->binary_length) : 0;
    }
    return b;
}

bool is_null(const Value *v) {
    if (!v || v->null_indicator == -1 || v->value_type == VT_NULL) return true;
    if ((v->value_type == VT_LONG_VARCHAR || v->value_type == VT_LONG_VARBINARY) &&
        v->long_buffer && v->long_buffer->is_null)
        return true;
    return false;
}

// The length and indicator of a delivered value: the length goes to the
// length pointer, 0 to a separate indicator.
void report(const QbdCTarget *t, SQLLEN length) {
    if (t->length) *t->length = length;
    if (t->indicator && t->indicator != t->length) *t->indicator = 0;
}

// Pieces: the bytes already returned, and marking the value finished.
size_t already(const QbdCTarget *t) {
    return t->offset && *t->offset > 0 ? static_cast<size_t>(*t->offset) : 0;
}
void finished(const QbdCTarget *t) {
    if (t->offset) *t->offset = QBD_OFFSET_DONE;
}
void advanced(const QbdCTarget *t, size_t n) {
    if (t->offset) *t->offset = static_cast<SQLLEN>(already(t) + n);
}

// A fixed-size result: bytes copied, length reported, value finished.
SQLRETURN put_fixed(const QbdCTarget *t, const void *data, size_t size, QbdConvStatus *st,
                    const char *warning = nullptr) {
    if (t->data) std::memcpy(t->data, data, size);
    report(t, static_cast<SQLLEN>(size));
    finished(t);
    return warning ? warn(st, warning) : succeed(st);
}

// ---- Character and binary output, in pieces --------------------------------

// SQL_C_CHAR from bytes (the value's text or a rendered text).
SQLRETURN put_chars(const QbdCTarget *t, const Bytes &src, QbdConvStatus *st) {
    size_t done = already(t);
    if (done > src.length) done = src.length;
    size_t remaining = src.length - done;
    report(t, static_cast<SQLLEN>(remaining));
    if (!t->data) return succeed(st);
    char *out = static_cast<char *>(t->data);
    if (t->buffer_length <= 0) return warn(st, "01004");
    size_t room = static_cast<size_t>(t->buffer_length) - 1;
    size_t n = remaining < room ? remaining : room;
    if (!src.read(done, out, n)) return fail(st, "HY000");
    out[n] = '\0';
    if (remaining > room) {
        advanced(t, n);
        return warn(st, "01004");
    }
    finished(t);
    return succeed(st);
}

// SQL_C_BINARY from bytes.
SQLRETURN put_binary(const QbdCTarget *t, const Bytes &src, QbdConvStatus *st) {
    size_t done = already(t);
    if (done > src.length) done = src.length;
    size_t remaining = src.length - done;
    report(t, static_cast<SQLLEN>(remaining));
    if (!t->data) return succeed(st);
    size_t room = t->buffer_length > 0 ? static_cast<size_t>(t->buffer_length) : 0;
    size_t n = remaining < room ? remaining : room;
    if (!src.read(done, t->data, n)) return fail(st, "HY000");
    if (remaining > room) {
        advanced(t, n);
        return warn(st, "01004");
    }
    finished(t);
    return succeed(st);
}

// Reads UTF-8 from Bytes through a small window, code point by code point.
struct Utf8Reader {
    const Bytes &src;
    size_t pos = 0; // next byte of src not in the window
    unsigned char window[512];
    size_t at = 0, filled = 0;
    bool failed = false;

    explicit Utf8Reader(const Bytes &b) : src(b) {}
    bool more() {
        refill();
        return at < filled;
    }
    void refill() {
        if (filled - at >= 4 || pos >= src.length) return;
        std::memmove(window, window + at, filled - at);
        filled -= at;
        at = 0;
        size_t n = src.length - pos;
        if (n > sizeof window - filled) n = sizeof window - filled;
        if (!src.read(pos, window + filled, n)) {
            failed = true;
            pos = src.length;
            return;
        }
        pos += n;
        filled += n;
    }
    int next(uint16_t u[2]) {
        int units = 0;
        at += utf8_next(window + at, window + filled, u, &units);
        return units;
    }
};

// SQL_C_WCHAR from UTF-8 bytes: UTF-16 units, lengths and pieces in bytes.
SQLRETURN put_wchars(const QbdCTarget *t, const Bytes &src, QbdConvStatus *st) {
    // One pass: units before `done` are skipped, those that fit are
    // written, and all are counted for the length.
    size_t done = already(t) / 2;
    size_t room = 0;
    unsigned char *out = static_cast<unsigned char *>(t->data);
    if (out && t->buffer_length >= 2) room = static_cast<size_t>(t->buffer_length) / 2 - 1;
    size_t total = 0, written = 0;
    uint16_t u[2];
    auto take = [&](int units) {
        for (int i = 0; i < units; ++i, ++total) {
            if (total < done || written >= room) continue;
            std::memcpy(out + 2 * written, &u[i], 2);
            ++written;
        }
    };
    if (!src.long_buffer) {
        // Inline text is decoded where it lies; ASCII needs no decoder.
        const unsigned char *p = src.data;
        const unsigned char *end = p + src.length;
        while (p < end) {
            int units = 1;
            if (*p < 0x80)
                u[0] = *p++;
            else
                p += utf8_next(p, end, u, &units);
            take(units);
        }
    } else {
        Utf8Reader r(src);
        while (r.more())
            take(r.next(u));
        if (r.failed) return fail(st, "HY000");
    }
    if (done > total) done = total;
    size_t remaining = total - done;
    report(t, static_cast<SQLLEN>(remaining * 2));
    if (!out) return succeed(st);
    if (t->buffer_length < 2) return warn(st, "01004");
    const SQLWCHAR nul = 0;
    std::memcpy(out + 2 * written, &nul, 2);
    if (remaining > room) {
        advanced(t, written * 2);
        return warn(st, "01004");
    }
    finished(t);
    return succeed(st);
}

// Binary as hexadecimal text, two digits per byte.  A piece fills the
// buffer, so a byte's two digits may fall in two pieces: applications size
// the next buffer from the length left, and a piece that wrote less than
// the buffer holds would leave them asking for the same text again.
SQLRETURN put_hex(const QbdCTarget *t, const Bytes &src, bool wide, QbdConvStatus *st) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const size_t unit = wide ? 2 : 1;
    const size_t total = src.length * 2; // characters
    size_t done = already(t) / unit;     // characters already returned
    if (done > total) done = total;
    const size_t remaining = total - done;
    report(t, static_cast<SQLLEN>(remaining * unit));
    if (!t->data) return succeed(st);
    if (t->buffer_length < static_cast<SQLLEN>(unit)) return warn(st, "01004");
    size_t n = static_cast<size_t>(t->buffer_length) / unit - 1; // characters this piece
    if (n > remaining) n = remaining;
    unsigned char *out = static_cast<unsigned char *>(t->data);
    unsigned char chunk[256];
    size_t k = 0;
    while (k < n) {
        const size_t first = (done + k) / 2; // the byte of the next digit
        const size_t last = (done + n - 1) / 2;
        size_t m = last - first + 1;
        if (m > sizeof chunk) m = sizeof chunk;
        if (!src.read(first, chunk, m)) return fail(st, "HY000");
        for (size_t j = 0; j < m && k < n; ++j) {
            for (size_t half = (done + k) % 2; half < 2 && k < n; ++half) {
                const char c = digits[half == 0 ? chunk[j] >> 4 : chunk[j] & 15];
                if (wide) {
                    const SQLWCHAR w = static_cast<unsigned char>(c);
                    std::memcpy(out + 2 * k, &w, 2);
                } else {
                    out[k] = static_cast<unsigned char>(c);
                }
                ++k;
            }
        }
    }
    if (wide) {
        const SQLWCHAR nul = 0;
        std::memcpy(out + 2 * k, &nul, 2);
    } else {
        out[k] = 0;
    }
    if (n < remaining) {
        advanced(t, n * unit);
        return warn(st, "01004");
    }
    finished(t);
    return succeed(st);
}

// A rendered text (a number, date-time or interval) into SQL_C_CHAR or
// SQL_C_WCHAR.  The first piece must hold its first `whole` characters (the
// whole digits, the date and time up to the seconds), or "22003".
SQLRETURN put_rendered(const QbdCTarget *t, const char *text, size_t n, size_t whole, bool wide,
                       QbdConvStatus *st) {
    if (t->data && already(t) == 0) {
        size_t room = t->buffer_length <= 0 ? 0
                      : wide ? static_cast<size_t>(t->buffer_length) / 2 - (t->buffer_length >= 2)
                             : static_cast<size_t>(t->buffer_length) - 1;
        if (room < n && room < whole) return fail(st, "22003");
    }
    Bytes b;
    b.data = reinterpret_cast<const unsigned char *>(text);
    b.length = n;
    return wide ? put_wchars(t, b, st) : put_chars(t, b, st);
}

// The characters of a number's text that truncation may not cut: up to the
// point, or all of it in exponent form.
size_t whole_part(const char *text, size_t n) {
    if (std::memchr(text, 'e', n) || std::memchr(text, 'E', n)) return n;
    const void *point = std::memchr(text, '.', n);
    return point ? static_cast<size_t>(static_cast<const char *>(point) - text) : n;
}

// ---- Numbers -----------------------------------------------------------------

// The integer target's range holds v.
bool fits(const IntTarget &it, __int128 v) {
    if (it.is_signed) {
        __int128 hi = (static_cast<__int128>(1) << (it.size * 8 - 1)) - 1;
        return v >= -hi - 1 && v <= hi;
    }
    __int128 hi = (static_cast<__int128>(1) << (it.size * 8)) - 1;
    return v >= 0 && v <= hi;
}

SQLRETURN put_int(const QbdCTarget *t, const IntTarget &it, __int128 v, bool fraction,
                  QbdConvStatus *st) {
    if (!fits(it, v)) return fail(st, "22003");
    unsigned char bytes[8];
    switch (it.size) {
    case 1: {
        int8_t x = static_cast<int8_t>(v);
        std::memcpy(bytes, &x, 1);
        break;
    }
    case 2: {
        int16_t x = static_cast<int16_t>(v);
        std::memcpy(bytes, &x, 2);
        break;
    }
    case 4: {
        int32_t x = static_cast<int32_t>(v);
        std::memcpy(bytes, &x, 4);
        break;
    }
    default: {
        uint64_t x = static_cast<uint64_t>(v);
        std::memcpy(bytes, &x, 8);
        break;
    }
    }
    return put_fixed(t, bytes, static_cast<size_t>(it.size), st, fraction ? "01S07" : nullptr);
}

// The whole part of a number toward zero; false when it is out of every
// target's range (past 128 bits, infinite or not a number).
bool whole_of(const Number &num, __int128 *v, bool *fraction) {
    if (!num.approximate) return decimal_to_whole(num.exact, v, fraction);
    double d = num.approx;
    if (!std::isfinite(d)) return false;
    double w = std::trunc(d);
    *fraction = w != d;
    if (!(w > -1.7e38 && w < 1.7e38)) return false;
    *v = static_cast<__int128>(w);
    return true;
}

SQLRETURN number_to_int(const QbdCTarget *t, const IntTarget &it, const Number &num,
                        QbdConvStatus *st) {
    __int128 v = 0;
    bool fraction = false;
    if (!whole_of(num, &v, &fraction)) return fail(st, "22003");
    return put_int(t, it, v, fraction, st);
}

SQLRETURN number_to_bit(const QbdCTarget *t, const Number &num, QbdConvStatus *st) {
    __int128 v = 0;
    bool fraction = false;
    bool negative =
        num.approximate ? num.approx < 0 : num.exact.negative && num.exact.magnitude != 0;
    if (!whole_of(num, &v, &fraction) || negative || v >= 2) return fail(st, "22003");
    unsigned char b = static_cast<unsigned char>(v);
    return put_fixed(t, &b, 1, st, fraction ? "01S07" : nullptr);
}

SQLRETURN number_to_real(const QbdCTarget *t, const Number &num, bool single, QbdConvStatus *st) {
    double d = num.approximate ? num.approx : decimal_to_double(num.exact, single);
    if (std::isinf(d) && !(num.approximate && std::isinf(num.approx))) return fail(st, "22003");
    if (single) {
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX))
            return fail(st, "22003");
        float f = static_cast<float>(d);
        return put_fixed(t, &f, sizeof f, st);
    }
    return put_fixed(t, &d, sizeof d, st);
}

SQLRETURN number_to_numeric(const QbdCTarget *t, const Number &num, QbdConvStatus *st) {
    Decimal d = num.exact;
    if (num.approximate && !approx_to_decimal(num.approx, num.single, &d)) return fail(st, "22003");
    int precision = t->precision > 0 ? t->precision : max_pow10;
    if (precision > max_pow10) precision = max_pow10;
    int scale = t->scale;
    if (scale > precision || scale < -127) return fail(st, "22003");
    u128 m = 0;
    bool fraction = false;
    if (!decimal_rescale(d, scale, &m, &fraction) || digit_count(m) > precision)
        return fail(st, "22003");
    SQL_NUMERIC_STRUCT out{};
    out.precision = static_cast<SQLCHAR>(precision);
    out.scale = static_cast<SQLSCHAR>(scale);
    out.sign = d.negative && m != 0 ? 0 : 1;
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
        out.val[i] = static_cast<SQLCHAR>(m & 0xFF);
        m >>= 8;
    }
    return put_fixed(t, &out, sizeof out, st, fraction ? "01S07" : nullptr);
}

// Single-field interval C types from an exact number: the number is the
// field's count ("22015" when it passes 32 bits; "01S07" when a fraction is
// dropped, but for seconds, which keep it to the target's precision).
SQLRETURN number_to_interval(const QbdCTarget *t, int code, const Number &num, QbdConvStatus *st);

SQLRETURN number_to_c(const QbdCTarget *t, const Number &num, SQLSMALLINT c_type,
                      QbdConvStatus *st) {
    if (const IntTarget *it = find_int_target(c_type)) return number_to_int(t, *it, num, st);
    switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
        char text[value_text_room];
        size_t n;
        if (num.approximate) {
            n = format_approximate(text, num.approx, num.single);
        } else {
            n = format_decimal(text, num.exact);
        }
        return put_rendered(t, text, n, whole_part(text, n), c_type == SQL_C_WCHAR, st);
    }
    case SQL_C_BIT:
        return number_to_bit(t, num, st);
    case SQL_C_FLOAT:
        return number_to_real(t, num, true, st);
    case SQL_C_DOUBLE:
        return number_to_real(t, num, false, st);
    case SQL_C_NUMERIC:
        return number_to_numeric(t, num, st);
    default:
        break;
    }
    int code = interval_code(c_type);
    if (code != 0 && !num.approximate) return number_to_interval(t, code, num, st);
    return fail(st, "07006");
}

bool single_field(int code) {
    return code >= SQL_IS_YEAR && code <= SQL_IS_SECOND;
}

SQLRETURN put_interval(const QbdCTarget *t, SQL_INTERVAL_STRUCT iv, bool cut, QbdConvStatus *st);

SQLRETURN number_to_interval(const QbdCTarget *t, int code, const Number &num, QbdConvStatus *st) {
    if (!single_field(code)) return fail(st, "22015");
    SQL_INTERVAL_STRUCT iv{};
    bool fraction = false, cut = false;
    if (!number_to_interval_units(num.exact, code, &iv, &fraction, &cut)) return fail(st, "22015");
    if (fraction) {
        SQLRETURN rc = put_interval(t, iv, false, st);
        return rc == SQL_SUCCESS ? warn(st, "01S07") : rc;
    }
    return put_interval(t, iv, cut, st);
}

// ---- Intervals -----------------------------------------------------------------

// An interval of the library's form (fraction in nanoseconds) into the C
// structure, its fraction in units of the target's seconds precision.
SQLRETURN put_interval(const QbdCTarget *t, SQL_INTERVAL_STRUCT iv, bool cut, QbdConvStatus *st) {
    int code = iv.interval_type;
    if (t->leading_precision > 0 && t->leading_precision < 10 &&
        digit_count(interval_leading_field(iv)) > t->leading_precision)
        return fail(st, "22015");
    bool seconds = code == SQL_IS_SECOND || code == SQL_IS_DAY_TO_SECOND ||
                   code == SQL_IS_HOUR_TO_SECOND || code == SQL_IS_MINUTE_TO_SECOND;
    if (seconds) {
        int precision = t->precision < 0 ? 0 : t->precision > 9 ? 9 : t->precision;
        uint32_t nanos = iv.intval.day_second.fraction % 1000000000u;
        uint32_t unit = 1;
        for (int i = precision; i < 9; ++i)
            unit *= 10;
        if (nanos % unit != 0) cut = true;
        iv.intval.day_second.fraction = nanos / unit;
    }
    return put_fixed(t, &iv, sizeof iv, st, cut ? "01S07" : nullptr);
}

// An interval rebuilt in another interval type of the same kind: "22015"
// when the leading field passes 32 bits, trailing fields dropped with
// "01S07".
SQLRETURN interval_to_interval(const QbdCTarget *t, const SQL_INTERVAL_STRUCT &src, int code,
                               QbdConvStatus *st) {
    SQL_INTERVAL_STRUCT iv{};
    bool cut = false;
    switch (rebuild_interval(src, code, &iv, &cut)) {
    case RebuildResult::kinds_differ:
        return fail(st, "07006");
    case RebuildResult::overflow:
        return fail(st, "22015");
    default:
        return put_interval(t, iv, cut, st);
    }
}

// ---- Dates and times ----------------------------------------------------------

SQLRETURN put_date(const QbdCTarget *t, const SQL_TIMESTAMP_STRUCT &ts, bool cut,
                   QbdConvStatus *st) {
    SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
    return put_fixed(t, &d, sizeof d, st, cut ? "01S07" : nullptr);
}
SQLRETURN put_time(const QbdCTarget *t, const SQL_TIMESTAMP_STRUCT &ts, bool cut,
                   QbdConvStatus *st) {
    SQL_TIME_STRUCT v{ts.hour, ts.minute, ts.second};
    return put_fixed(t, &v, sizeof v, st, cut ? "01S07" : nullptr);
}
SQLRETURN put_timestamp(const QbdCTarget *t, const SQL_TIMESTAMP_STRUCT &ts, bool cut,
                        QbdConvStatus *st) {
    return put_fixed(t, &ts, sizeof ts, st, cut ? "01S07" : nullptr);
}

bool is_date_c(SQLSMALLINT c) {
    return c == SQL_C_TYPE_DATE || c == SQL_C_DATE;
}
bool is_time_c(SQLSMALLINT c) {
    return c == SQL_C_TYPE_TIME || c == SQL_C_TIME;
}
bool is_timestamp_c(SQLSMALLINT c) {
    return c == SQL_C_TYPE_TIMESTAMP || c == SQL_C_TIMESTAMP;
}

// A date, time or timestamp (as a timestamp of that kind) into a C type.
SQLRETURN datetime_to_c(const QbdCTarget *t, DatetimeKind kind, SQL_TIMESTAMP_STRUCT ts,
                        SQLSMALLINT c_type, QbdConvStatus *st) {
    bool time_zero = ts.hour == 0 && ts.minute == 0 && ts.second == 0 && ts.fraction == 0;
    if (c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR) {
        char text[value_text_room];
        size_t n;
        if (kind == DatetimeKind::date)
            n = format_date(text, SQL_DATE_STRUCT{ts.year, ts.month, ts.day});
        else if (kind == DatetimeKind::time)
            n = format_time(text, SQL_TIME_STRUCT{ts.hour, ts.minute, ts.second});
        else
            n = format_timestamp(text, ts);
        return put_rendered(t, text, n, whole_part(text, n), c_type == SQL_C_WCHAR, st);
    }
    if (c_type == SQL_C_BINARY) {
        unsigned char raw[sizeof(SQL_TIMESTAMP_STRUCT)];
        size_t size;
        if (kind == DatetimeKind::date) {
            SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
            std::memcpy(raw, &d, size = sizeof d);
        } else if (kind == DatetimeKind::time) {
            SQL_TIME_STRUCT v{ts.hour, ts.minute, ts.second};
            std::memcpy(raw, &v, size = sizeof v);
        } else {
            std::memcpy(raw, &ts, size = sizeof ts);
        }
        if (t->data && t->buffer_length < static_cast<SQLLEN>(size)) return fail(st, "22003");
        return put_fixed(t, raw, size, st);
    }
    if (is_date_c(c_type)) {
        if (kind == DatetimeKind::time) return fail(st, "07006");
        return put_date(t, ts, kind == DatetimeKind::timestamp && !time_zero, st);
    }
    if (is_time_c(c_type)) {
        if (kind == DatetimeKind::date) return fail(st, "07006");
        return put_time(t, ts, kind == DatetimeKind::timestamp && ts.fraction != 0, st);
    }
    if (is_timestamp_c(c_type)) {
        if (kind == DatetimeKind::time) {
            SQL_DATE_STRUCT today;
            current_date(&today);
            ts.year = today.year;
            ts.month = today.month;
            ts.day = today.day;
        }
        return put_timestamp(t, ts, false, st);
    }
    return fail(st, "07006");
}

// ---- Text sources ---------------------------------------------------------------

// The text of a long value for parsing: the blanks around it dropped and
// the rest copied to out; false when that is longer than `room` (no
// number, date-time or interval is) or the file cannot be read (*failed).
bool long_text_core(const Bytes &src, char *out, size_t room, size_t *n, bool *failed) {
    char chunk[512];
    size_t used = 0, pending = 0;
    bool started = false;
    for (size_t pos = 0; pos < src.length; pos += sizeof chunk) {
        size_t m = src.length - pos < sizeof chunk ? src.length - pos : sizeof chunk;
        if (!src.read(pos, chunk, m)) {
            *failed = true;
            return false;
        }
        for (size_t i = 0; i < m; ++i) {
            char c = chunk[i];
            bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
            if (blank) {
                if (started) ++pending;
                continue;
            }
            if (used + pending + 1 > room) return false;
            std::memset(out + used, ' ',
                        pending); // blanks inside the text stay (and fail to parse)
            used += pending;
            pending = 0;
            out[used++] = c;
            started = true;
        }
    }
    *n = used;
    return true;
}

// Room for the core of long text read for parsing.
constexpr size_t parse_room = 1024;

SQLRETURN text_to_c(const QbdCTarget *t, const Value *v, SQLSMALLINT c_type, QbdConvStatus *st) {
    Bytes src = bytes_of(v);
    switch (c_type) {
    case SQL_C_CHAR:
        return put_chars(t, src, st);
    case SQL_C_WCHAR:
        return put_wchars(t, src, st);
    case SQL_C_BINARY:
        return put_binary(t, src, st);
    default:
        break;
    }
    // Everything else parses the text: fixed-size results, delivered once.
    // Inline text is parsed where it is (a CHAR column's padding included).
    char core[parse_room];
    const char *text = reinterpret_cast<const char *>(src.data);
    size_t n = src.length;
    if (src.long_buffer) {
        bool failed = false;
        if (!long_text_core(src, core, sizeof core, &n, &failed))
            return fail(st, failed ? "HY000" : "22018");
        text = core;
    }
    if (!text) n = 0, text = "";
    bool numeric_target = find_int_target(c_type) || c_type == SQL_C_BIT || c_type == SQL_C_FLOAT ||
                          c_type == SQL_C_DOUBLE || c_type == SQL_C_NUMERIC;
    if (numeric_target) {
        Number num;
        bool exponent = false;
        if (!parse_numeric_literal(text, n, &num.exact, &exponent)) return fail(st, "22018");
        if (c_type == SQL_C_FLOAT || c_type == SQL_C_DOUBLE) {
            // Read the literal itself, so the number is the nearest to its text.
            double d = 0;
            if (!read_approximate(text, n, num.exact, c_type == SQL_C_FLOAT, &d))
                return fail(st, "22003");
            num.approximate = true;
            num.approx = d;
            return number_to_real(t, num, c_type == SQL_C_FLOAT, st);
        }
        return number_to_c(t, num, c_type, st);
    }
    if (is_date_c(c_type) || is_time_c(c_type) || is_timestamp_c(c_type)) {
        DatetimeText dt;
        bool valid = false;
        if (!parse_datetime(text, n, &dt, &valid)) return fail(st, "22018");
        if (!valid) return fail(st, "22008");
        if (is_date_c(c_type) && dt.kind == DatetimeKind::time) return fail(st, "22018");
        if (is_time_c(c_type) && dt.kind == DatetimeKind::date) return fail(st, "22018");
        if (is_timestamp_c(c_type) && dt.fraction_cut) {
            SQLRETURN rc = datetime_to_c(t, dt.kind, dt.ts, c_type, st);
            return rc == SQL_SUCCESS ? warn(st, "01S07") : rc;
        }
        if (is_time_c(c_type) && dt.kind == DatetimeKind::time && dt.ts.fraction != 0) {
            // A time with a fraction: the fraction is dropped.
            return put_time(t, dt.ts, true, st);
        }
        return datetime_to_c(t, dt.kind, dt.ts, c_type, st);
    }
    if (int code = interval_code(c_type)) {
        SQL_INTERVAL_STRUCT iv{};
        bool cut = false, overflow = false;
        if (!parse_interval(text, n, code, &iv, &cut, &overflow)) return fail(st, "22018");
        if (overflow) return fail(st, "22015");
        return put_interval(t, iv, cut, st);
    }
    return fail(st, "07006");
}

// ---- The rest of the sources -----------------------------------------------------

SQLRETURN binary_to_c(const QbdCTarget *t, const Value *v, SQLSMALLINT c_type, QbdConvStatus *st) {
    Bytes src = bytes_of(v);
    switch (c_type) {
    case SQL_C_CHAR:
        return put_hex(t, src, false, st);
    case SQL_C_WCHAR:
        return put_hex(t, src, true, st);
    case SQL_C_BINARY:
        return put_binary(t, src, st);
    default:
        return fail(st, "07006");
    }
}

// The natural bytes of a number for SQL_C_BINARY: the integer of the
// column's width, the numeric record, the double (a float for REAL).
SQLRETURN number_to_binary(const QbdCTarget *t, const Value *v, SQLSMALLINT sql_type,
                           QbdConvStatus *st) {
    unsigned char raw[sizeof(SQL_NUMERIC_STRUCT)];
    size_t size = 0;
    if (v->value_type == VT_NUMERIC) {
        std::memcpy(raw, &v->data.numeric, size = sizeof v->data.numeric);
    } else if (v->value_type == VT_DOUBLE) {
        if (sql_type == SQL_REAL) {
            float f = static_cast<float>(v->data.real);
            std::memcpy(raw, &f, size = sizeof f);
        } else {
            std::memcpy(raw, &v->data.real, size = sizeof v->data.real);
        }
    } else if (v->value_type == VT_BIGINT) {
        std::memcpy(raw, &v->data.bigint, size = sizeof v->data.bigint);
    } else if (sql_type == SQL_SMALLINT) {
        int16_t x = static_cast<int16_t>(v->data.integer);
        std::memcpy(raw, &x, size = sizeof x);
    } else if (sql_type == SQL_TINYINT || sql_type == SQL_BIT || v->value_type == VT_BIT_STRING) {
        int8_t x = static_cast<int8_t>(v->data.integer);
        std::memcpy(raw, &x, size = sizeof x);
    } else {
        std::memcpy(raw, &v->data.integer, size = sizeof v->data.integer);
    }
    if (t->data && t->buffer_length < static_cast<SQLLEN>(size)) return fail(st, "22003");
    return put_fixed(t, raw, size, st);
}

SQLRETURN interval_to_c(const QbdCTarget *t, const Value *v, SQLSMALLINT c_type,
                        QbdConvStatus *st) {
    const SQL_INTERVAL_STRUCT iv = clean_interval(v->data.interval);
    if (c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR) {
        char text[value_text_room];
        size_t n = format_interval(text, iv);
        return put_rendered(t, text, n, whole_part(text, n), c_type == SQL_C_WCHAR, st);
    }
    if (int code = interval_code(c_type)) return interval_to_interval(t, iv, code, st);
    if (c_type == SQL_C_BINARY) { // the structure itself, its fraction in nanoseconds
        if (t->data && t->buffer_length < static_cast<SQLLEN>(sizeof iv)) return fail(st, "22003");
        return put_fixed(t, &iv, sizeof iv, st);
    }
    // A single-field interval is a count of its unit.
    Number num;
    if ((find_int_target(c_type) || c_type == SQL_C_NUMERIC) && interval_count(iv, &num.exact))
        return number_to_c(t, num, c_type, st);
    return fail(st, "07006");
}

// The C types an application may name (SQL_C_GUID among them, though no
// kit SQL type converts to it).
bool known_c_type(SQLSMALLINT c) {
    return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY || c == SQL_C_BIT ||
           c == SQL_C_FLOAT || c == SQL_C_DOUBLE || c == SQL_C_NUMERIC || c == SQL_C_GUID ||
           find_int_target(c) || is_date_c(c) || is_time_c(c) || is_timestamp_c(c) ||
           interval_code(c) != 0;
}

} // namespace

extern "C" {

SQLSMALLINT qbd_default_c_type(SQLSMALLINT sql_type) {
    switch (sql_type) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return SQL_C_WCHAR;
    case SQL_SMALLINT:
        return SQL_C_SSHORT;
    case SQL_INTEGER:
        return SQL_C_SLONG;
    case SQL_BIGINT:
        return SQL_C_SBIGINT;
    case SQL_TINYINT:
        return SQL_C_STINYINT;
    case SQL_BIT:
        return SQL_C_BIT;
    case SQL_REAL:
        return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return SQL_C_DOUBLE;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return SQL_C_BINARY;
    case SQL_TYPE_DATE:
        return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME:
        return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP:
        return SQL_C_TYPE_TIMESTAMP;
    case SQL_DATE:
        return SQL_C_DATE;
    case SQL_TIME:
        return SQL_C_TIME;
    case SQL_TIMESTAMP:
        return SQL_C_TIMESTAMP;
    default:
        if (interval_code(sql_type)) return sql_type; // the C and SQL interval codes agree
        return SQL_C_CHAR; // character, DECIMAL, NUMERIC and anything unknown
    }
}

SQLRETURN qbd_value_to_c(const Value *value, SQLSMALLINT sql_type, const QbdCTarget *target,
                         QbdConvStatus *status) {
    SQLRETURN rc;
    if (target && value_to_c_direct(value, sql_type, target, status, &rc)) return rc;
    return value_to_c_general(value, sql_type, target, status);
}

} // extern "C"

namespace qbdriver::convert {

SQLRETURN value_to_c_general(const Value *value, SQLSMALLINT sql_type, const QbdCTarget *target,
                             QbdConvStatus *status) {
    if (!target) return fail(status, "HY009");
    if (target->offset && *target->offset < 0) return set_status(status, SQL_NO_DATA, "");
    SQLSMALLINT c_type = target->c_type;
    if (c_type == SQL_C_DEFAULT) c_type = qbd_default_c_type(sql_type);
    if (!known_c_type(c_type)) return fail(status, "HY003");
    bool variable = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
    if (variable && target->data && target->buffer_length < 0) return fail(status, "HY090");
    if (is_null(value)) {
        if (!target->indicator) return fail(status, "22002");
        *target->indicator = SQL_NULL_DATA;
        finished(target);
        return succeed(status);
    }
    Holds holds = holding(value, sql_type);
    switch (holds) {
    case Holds::text:
        return text_to_c(target, value, c_type, status);
    case Holds::binary:
        return binary_to_c(target, value, c_type, status);
    case Holds::exact:
    case Holds::approx:
    case Holds::bit: {
        if (c_type == SQL_C_BINARY) return number_to_binary(target, value, sql_type, status);
        Number num;
        if (holds == Holds::approx) {
            num.approximate = true;
            num.single = sql_type == SQL_REAL;
            num.approx = value->data.real;
            if (num.single) num.approx = static_cast<float>(num.approx);
        } else if (value->value_type == VT_NUMERIC) {
            num.exact = decimal_from_numeric(value->data.numeric);
        } else if (value->value_type == VT_BIGINT) {
            num.exact = decimal_from_int(value->data.bigint);
        } else {
            int64_t i = value->data.integer;
            if (holds == Holds::bit) i = i != 0;
            // The common case goes straight to the integer target.
            if (const IntTarget *it = find_int_target(c_type))
                return put_int(target, *it, i, false, status);
            num.exact = decimal_from_int(i);
        }
        if (holds == Holds::bit && interval_code(c_type)) return fail(status, "07006");
        return number_to_c(target, num, c_type, status);
    }
    case Holds::date: {
        const SQL_DATE_STRUCT &d = value->data.date;
        SQL_TIMESTAMP_STRUCT ts{d.year, d.month, d.day, 0, 0, 0, 0};
        return datetime_to_c(target, DatetimeKind::date, ts, c_type, status);
    }
    case Holds::time: {
        const SQL_TIME_STRUCT &tm = value->data.time;
        SQL_TIMESTAMP_STRUCT ts{0, 0, 0, tm.hour, tm.minute, tm.second, 0};
        return datetime_to_c(target, DatetimeKind::time, ts, c_type, status);
    }
    case Holds::timestamp:
        return datetime_to_c(target, DatetimeKind::timestamp, value->data.timestamp, c_type,
                             status);
    case Holds::interval:
        return interval_to_c(target, value, c_type, status);
    default:
        return fail(status, "07006");
    }
}

bool value_to_c_direct(const Value *v, SQLSMALLINT sql_type, const QbdCTarget *t, QbdConvStatus *st,
                       SQLRETURN *rc) {
    // A later piece, or a value already returned whole, is the general
    // path's; so is every outcome below that carries a diagnostic.
    if (t->offset && *t->offset != 0) return false;
    const SQLSMALLINT c = t->c_type == SQL_C_DEFAULT ? qbd_default_c_type(sql_type) : t->c_type;
    switch (c) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
        if (t->data && t->buffer_length < 0) return false;
        break;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE:
    case SQL_C_NUMERIC:
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        break;
    default:
        return false;
    }
    if (is_null(v)) {
        if (!t->indicator) return false;
        *t->indicator = SQL_NULL_DATA;
        finished(t);
        *rc = succeed(st);
        return true;
    }
    char text[value_text_room];
    size_t n = 0;
    switch (v->value_type) {
    case VT_INTEGER:
    case VT_BIGINT: {
        if (v->value_type == VT_INTEGER && sql_type == SQL_BIT) return false;
        const int64_t i = v->value_type == VT_BIGINT ? v->data.bigint : v->data.integer;
        if (c == SQL_C_SBIGINT) {
            *rc = put_fixed(t, &i, sizeof i, st);
            return true;
        }
        if (c == SQL_C_LONG || c == SQL_C_SLONG) {
            if (i < INT32_MIN || i > INT32_MAX) return false;
            const int32_t x = static_cast<int32_t>(i);
            *rc = put_fixed(t, &x, sizeof x, st);
            return true;
        }
        if (c != SQL_C_CHAR) return false;
        n = static_cast<size_t>(std::to_chars(text, text + sizeof text, i).ptr - text);
        break;
    }
    case VT_NUMERIC: {
        Number num;
        num.exact = decimal_from_numeric(v->data.numeric);
        if (c == SQL_C_NUMERIC) {
            *rc = number_to_numeric(t, num, st);
            return true;
        }
        if (c == SQL_C_DOUBLE) {
            *rc = number_to_real(t, num, false, st);
            return true;
        }
        if (c != SQL_C_CHAR) return false;
        n = format_decimal(text, num.exact);
        break;
    }
    case VT_DOUBLE: {
        const bool single = sql_type == SQL_REAL;
        const double d = single ? static_cast<float>(v->data.real) : v->data.real;
        if (c == SQL_C_DOUBLE) {
            *rc = put_fixed(t, &d, sizeof d, st);
            return true;
        }
        if (c != SQL_C_CHAR) return false;
        n = format_approximate(text, d, single);
        break;
    }
    case VT_STRING:
        if (c == SQL_C_CHAR)
            *rc = put_chars(t, bytes_of(v), st);
        else if (c == SQL_C_WCHAR)
            *rc = put_wchars(t, bytes_of(v), st);
        else
            return false;
        return true;
    case VT_DATE:
        if (is_date_c(c)) {
            *rc = put_fixed(t, &v->data.date, sizeof v->data.date, st);
            return true;
        }
        if (c != SQL_C_CHAR) return false;
        n = format_date(text, v->data.date);
        break;
    case VT_TIME:
        if (is_time_c(c)) {
            *rc = put_fixed(t, &v->data.time, sizeof v->data.time, st);
            return true;
        }
        if (c != SQL_C_CHAR) return false;
        n = format_time(text, v->data.time);
        break;
    case VT_TIMESTAMP:
        if (is_timestamp_c(c)) {
            *rc = put_fixed(t, &v->data.timestamp, sizeof v->data.timestamp, st);
            return true;
        }
        if (c != SQL_C_CHAR) return false;
        n = format_timestamp(text, v->data.timestamp);
        break;
    default:
        return false;
    }
    // A rendered text that fits whole; a cut one (01004, or 22003 for its
    // whole part) and a length-only call are the general path's.
    if (c != SQL_C_CHAR || !t->data || static_cast<size_t>(t->buffer_length) <= n) return false;
    char *out = static_cast<char *>(t->data);
    std::memcpy(out, text, n);
    out[n] = '\0';
    report(t, static_cast<SQLLEN>(n));
    finished(t);
    *rc = succeed(st);
    return true;
}

} // namespace qbdriver::convert
