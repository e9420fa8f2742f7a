// Values as text: the ODBC escape and SQL literal forms, the caller's
// delimiters, and interval literals.
//
// Every renderer writes through a Sink that keeps the text within the
// caller's size and counts the full length, so the sized and unsized forms
// share one path: the unsized ones are the sized ones with no limit.
#include "qbsupp/value_text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal/interval_types.h"
#include "internal/text.h"
#include "internal/value_text.h"
#include "qbsupp/numeric.h"

using qbsupp::binary_size;
using qbsupp::value_is_null;

namespace {

namespace types = qbsupp::interval_types;
using types::Field;

// The longest numeric text: 39 digits of a 128-bit magnitude with a sign,
// and either a point with up to 127 scale digits or 128 zeros.
constexpr size_t numeric_text_size = 1 + 39 + 128 + 1;
// The longest interval text (see render_interval): "INTERVAL -'", four
// 10-digit fields with their separators and nine fraction digits, "' DAY",
// the leading precision and " TO SECOND(...)" with 11-character numbers.
constexpr size_t interval_text_max = 11 + (4 * 10 + 3) + 10 + 5 + 13 + 23;

// The unsized value_as_text() cannot check its buffer. These checks are what let a caller rely on
// QB_VALUE_TEXT_SIZE for doubles, numerics and intervals; strings and binaries have no such bound.
static_assert(qbsupp::text::double_text_size <= QB_VALUE_TEXT_SIZE,
              "a double's text fits the fixed size");
static_assert(numeric_text_size <= QB_VALUE_TEXT_SIZE, "a numeric's text fits the fixed size");
// The sum above comes to 105 characters. This line adds 1 for the NUL, the next one 3 for two
// braces and the NUL.
static_assert(interval_text_max + 1 <= QB_INTERVAL_TEXT_SIZE, "every interval text fits");
static_assert(interval_text_max + 3 <= QB_VALUE_TEXT_SIZE, "a braced interval fits");

// Bounded output: keeps at most size - 1 characters and a NUL, counts all.
struct Sink {
    char *buffer;
    size_t size;
    // Characters put so far, including those that did not fit. It is also the write position for
    // as long as there is room.
    size_t length = 0;

    // A null buffer gets size 0, which turns the Sink into a pure counter: neither put() nor
    // finish() then touches memory.
    Sink(char *b, size_t s) : buffer(b), size(b ? s : 0) {}

    void put(const char *text, size_t n) {
        // One byte is always kept for the NUL. With size 5 and length 2, room is 2, so "abc"
        // stores "ab" and length becomes 5. After a cut, length is past the limit, so no later
        // piece can be written behind the gap.
        if (length + 1 < size) {
            size_t room = size - 1 - length;
            std::memcpy(buffer + length, text, n < room ? n : room);
        }
        length += n;
    }
    void put(const char *text) { put(text, std::strlen(text)); }
    void put(char c) {
        if (length + 1 < size) buffer[length] = c;
        ++length;
    }
    void put_unsigned(uint64_t n) {
        // A 64-bit number needs at most 20 characters, sign included, so to_chars cannot fail. It
        // writes no NUL, hence the length taken from the end pointer.
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, n);
        put(digits, static_cast<size_t>(r.ptr - digits));
    }
    void put_signed(int64_t n) {
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, n);
        put(digits, static_cast<size_t>(r.ptr - digits));
    }
    // "%02ld" of an unsigned field.
    void put_two(uint32_t n) {
        // Pads but never cuts: 7 becomes 07, and 123 stays 123.
        if (n < 10) put('0');
        put_unsigned(n);
    }
    void finish() {
        // The NUL follows the text, or takes the last byte if the text was cut. Until this call
        // the buffer is not terminated.
        if (size > 0) buffer[length < size ? length : size - 1] = '\0';
    }
};

// Lets a caller pass null for a delimiter it does not want; Sink::put() would otherwise run strlen
// on it.
const char *text_or_empty(const char *s) {
    return s ? s : "";
}

// "%f" in the C locale with the fraction's trailing zeros and a trailing
// point removed, wherever that text reads back as the same double; else the
// shortest text that does (1e-07, not 0).  No locale is read.
void render_double(Sink &out, double d) {
    char text[qbsupp::text::double_text_size];
    size_t n = qbsupp::text::format_double_exact(text, d);
    // Only zeros behind a point may go. Without the test "100" would become "10", and "1.5e-10"
    // would become "1.5e-1".
    if (std::memchr(text, '.', n) && !std::memchr(text, 'e', n)) {
        // The point ends this loop at the latest: "2.500000" becomes "2.5", and "3.000000" becomes
        // "3." and then loses its point.
        while (text[n - 1] == '0')
            --n;
        if (text[n - 1] == '.') --n;
    }
    out.put(text, n);
}

void render_numeric(Sink &out, const SQL_NUMERIC_STRUCT *num) {
    char text[QB_VALUE_TEXT_SIZE];
    // Makes the text empty if numeric_to_string() writes nothing.
    text[0] = '\0';
    numeric_to_string(num, text, static_cast<int32_t>(sizeof text), nullptr);
    out.put(text);
}

// 'text' with every quote doubled.
void render_string(Sink &out, const char *text) {
    out.put('\'');
    if (text) {
        // The text ends at its first NUL; the Value's length is not consulted. A null pointer
        // renders as two quotes with nothing between.
        const char *end = text + std::strlen(text);
        while (text < end) {
            const char *quote =
                static_cast<const char *>(std::memchr(text, '\'', static_cast<size_t>(end - text)));
            if (!quote) {
                out.put(text, static_cast<size_t>(end - text));
                break;
            }
            // The run is copied with its quote and a second quote follows. For it's the pieces are
            // it' then ' then s, giving 'it''s'.
            out.put(text, static_cast<size_t>(quote - text) + 1);
            out.put('\'');
            text = quote + 1;
        }
    }
    out.put('\'');
}

void render_hex(Sink &out, const unsigned char *bytes, size_t n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Works in chunks of up to 128 bytes, 256 digits, so the Sink is called once per chunk and not
    // per digit. The high half of a byte comes first: 63 is written 3F.
    char chunk[256];
    while (n > 0) {
        size_t take = n < sizeof chunk / 2 ? n : sizeof chunk / 2;
        for (size_t i = 0; i < take; ++i) {
            chunk[2 * i] = digits[bytes[i] >> 4];
            chunk[2 * i + 1] = digits[bytes[i] & 15];
        }
        out.put(chunk, 2 * take);
        bytes += take;
        n -= take;
    }
}

void render_date(Sink &out, const SQL_DATE_STRUCT &d, const char *prefix, const char *suffix) {
    // Fields are padded but not checked for range. Even the widest 16-bit values, as in
    // -32768-65535-65535, take 18 characters, so n is never more than the buffer holds.
    char text[32];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    out.put(prefix);
    out.put(text, static_cast<size_t>(n));
    out.put(suffix);
}

void render_time(Sink &out, const SQL_TIME_STRUCT &t, const char *prefix, const char *suffix) {
    char text[32];
    int n = std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    out.put(prefix);
    out.put(text, static_cast<size_t>(n));
    out.put(suffix);
}

void render_timestamp(Sink &out, const SQL_TIMESTAMP_STRUCT &t, const char *prefix,
                      const char *suffix) {
    // Writes whole seconds; the fraction field does not appear in the text. The widest field
    // values take 36 characters, well within the buffer.
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month,
                          t.day, t.hour, t.minute, t.second);
    out.put(prefix);
    out.put(text, static_cast<size_t>(n));
    out.put(suffix);
}

// "(%d)" with a precision that is neither the default nor 0.
void put_precision(Sink &out, int32_t precision, int32_t usual) {
    // A precision of 0 is treated as not given. With a usual value of 2, a precision of 3 writes
    // (3), while 2 and 0 write nothing.
    if (precision == usual || precision == 0) return;
    out.put('(');
    out.put_signed(precision);
    out.put(')');
}

void put_seconds(Sink &out, uint32_t second, uint32_t fraction, bool two_digits) {
    if (two_digits)
        out.put_two(second);
    else
        out.put_unsigned(second);
    // The fraction is in nanoseconds and drops its trailing zeros: second 5 with 250000000 gives
    // 5.25, or 05.25 with two_digits. A zero fraction leaves out the point too.
    if (fraction != 0) {
        char digits[qbsupp::fraction_text_size];
        qbsupp::make_int_fract_str(fraction, digits);
        out.put('.');
        out.put(digits);
    }
}

// The separator written before a field that is not the leading one.
char separator(Field f) {
    // Month can only follow a year and hour only a day; minutes and seconds take the colon. This
    // yields forms such as 1-02 and 3 04:05:06.
    return f == Field::month ? '-' : f == Field::hour ? ' ' : ':';
}

// Without keywords only the sign and fields are written, as in -3 04:05:06. With them the sign
// stands before the quote: INTERVAL -'3 04:05:06' DAY TO SECOND, when both precisions have their
// usual values.
void render_interval(Sink &out, const Value *value, bool keywords) {
    const SQL_INTERVAL_STRUCT &iv = value->data.interval;
    // The precisions come from the Value, not the interval struct, and affect only the closing
    // keywords. The fields and fraction are not cut to fit them.
    const int32_t leading = value->leading_precision;
    const int32_t seconds = value->seconds_precision;

    if (keywords) out.put("INTERVAL ");
    if (iv.interval_sign == SQL_TRUE) out.put('-');
    if (keywords) out.put('\'');

    // A code outside the enumeration (a damaged record) has no fields to
    // show; the quote is still closed so the text stays one literal.
    const types::TypeInfo *type = types::info_of(&iv);
    if (!type) {
        if (keywords) out.put('\'');
        return;
    }

    // The fields: the leading one as it is, the others with two digits.
    for (Field f = type->leading;; f = types::next(f)) {
        const bool first = f == type->leading;
        if (!first) out.put(separator(f));
        // Seconds go their own way because they carry the fraction. As the leading field they are
        // not padded, like any other leading field.
        if (f == Field::second)
            put_seconds(out, iv.intval.day_second.second, iv.intval.day_second.fraction, !first);
        else if (first)
            out.put_unsigned(types::field_value(iv, f));
        else
            out.put_two(types::field_value(iv, f));
        // The test comes after the write, so a type with a single field still shows it once. The
        // loop has no other end, so the trailing field must be reachable from the leading one
        // through next().
        if (f == type->trailing) break;
    }
    if (!keywords) return;

    // The closing quote, the leading keyword, its precision and the end
    // field; SECOND alone carries both precisions.
    out.put("' ");
    out.put(types::field_name(type->leading));
    if (type->code == SQL_IS_SECOND) {
        // Both numbers appear unless they are exactly 2 and 6; leading 2 with seconds 3 gives
        // (2,3). Unlike in put_precision(), a 0 is written out.
        if (!(leading == 2 && seconds == 6)) {
            out.put('(');
            out.put_signed(leading);
            out.put(',');
            out.put_signed(seconds);
            out.put(')');
        }
        return;
    }
    put_precision(out, leading, 2);
    // A type with one field has no TO part.
    if (type->leading == type->trailing) return;
    out.put(" TO ");
    out.put(types::field_name(type->trailing));
    if (types::has_seconds(*type)) put_precision(out, seconds, 6);
}

// The value_as_text forms.  False for a type without one.
bool render_value(Sink &out, const Value *value) {
    switch (value->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        out.put_signed(value->data.integer);
        return true;
    case VT_DOUBLE:
        render_double(out, value->data.real);
        return true;
    case VT_NUMERIC:
        render_numeric(out, &value->data.numeric);
        return true;
    case VT_BIGINT:
        out.put_signed(value->data.bigint);
        return true;
    case VT_STRING:
        render_string(out, value->data.text);
        return true;
    case VT_BINARY:
        out.put("B'");
        render_hex(out, value->data.binary, binary_size(value));
        out.put('\'');
        return true;
    case VT_DATE:
        render_date(out, value->data.date, "{d'", "'}");
        return true;
    case VT_TIME:
        render_time(out, value->data.time, "{t'", "'}");
        return true;
    case VT_TIMESTAMP:
        render_timestamp(out, value->data.timestamp, "{ts'", "'}");
        return true;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        out.put('{');
        render_interval(out, value, true);
        out.put('}');
        return true;
    case VT_NULL:
        // Reached by the type VT_NULL only when value_is_null() did not report the value: all
        // callers test that first and give NULL without blanks.
        out.put(" NULL ");
        return true;
    default:
        // Nothing has been put at this point. The unsized callers take false as a sign to leave
        // the buffer alone.
        return false;
    }
}

// Borrows the caller's strings for the length of one call. delimiters() has replaced null pointers
// by empty strings, so the renderers can use every member directly.
struct Delimiters {
    const char *date_prefix, *date_suffix, *time_prefix, *time_suffix;
    const char *timestamp_prefix, *timestamp_suffix, *binary_prefix, *binary_suffix;
};

// The value_as_text_ex forms.  False for a type without one.
bool render_value_ex(Sink &out, const Value *value, const Delimiters &d, int32_t mode) {
    if (value_is_null(value)) {
        out.put("NULL");
        return true;
    }
    switch (value->value_type) {
    case VT_DATE:
        render_date(out, value->data.date, d.date_prefix, d.date_suffix);
        return true;
    case VT_TIME:
        render_time(out, value->data.time, d.time_prefix, d.time_suffix);
        return true;
    case VT_BINARY: {
        size_t n = binary_size(value);
        // An empty binary is always two quotes, whatever delimiters the caller gave.
        if (n == 0) {
            out.put("''");
            return true;
        }
        out.put(d.binary_prefix);
        render_hex(out, value->data.binary, n);
        out.put(d.binary_suffix);
        return true;
    }
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT &t = value->data.timestamp;
        // A nonzero mode shortens timestamps that lack a part. Both parts zero must be tested
        // first, or such a value would be written as the date 0000-00-00. With only the time zero,
        // 2024-05-01 00:00:00 becomes 2024-05-01, still in the timestamp delimiters and not the
        // date ones.
        if (mode != 0) {
            const bool no_date = t.year == 0 && t.month == 0 && t.day == 0;
            const bool no_time = t.hour == 0 && t.minute == 0 && t.second == 0;
            if (no_date && no_time) {
                out.put("NULL");
                return true;
            }
            if (no_time) {
                SQL_DATE_STRUCT date = {t.year, t.month, t.day};
                render_date(out, date, d.timestamp_prefix, d.timestamp_suffix);
                return true;
            }
            if (no_date) {
                char text[32];
                int n =
                    std::snprintf(text, sizeof text, "%02d-%02d-%02d", t.hour, t.minute, t.second);
                out.put(d.timestamp_prefix);
                out.put(text, static_cast<size_t>(n));
                out.put(d.timestamp_suffix);
                return true;
            }
        }
        render_timestamp(out, t, d.timestamp_prefix, d.timestamp_suffix);
        return true;
    }
    default:
        // The remaining types keep their value_as_text() form; the caller's delimiters do not
        // apply to them.
        return render_value(out, value);
    }
}

Delimiters delimiters(const char *dp, const char *ds, const char *tp, const char *ts,
                      const char *sp, const char *ss, const char *bp, const char *bs) {
    // Filled by position, so this order must follow the members of Delimiters. All are of one
    // type, and a swapped pair would still compile.
    return {text_or_empty(dp), text_or_empty(ds), text_or_empty(tp), text_or_empty(ts),
            text_or_empty(sp), text_or_empty(ss), text_or_empty(bp), text_or_empty(bs)};
}

} // namespace

void qbsupp::make_int_fract_str(uint32_t nanoseconds, char *out) {
    // Keeps the value to nine digits. Without the limit 1000000000 would lose its top digit below
    // and come out as an empty text.
    if (nanoseconds > 999999999u) nanoseconds = 999999999u;
    int last = -1;
    // Digits are made from the right, and last marks the first nonzero one met, where the text
    // will end. 5000000 fills 005000000, last is 2, and the result is 005. Leading zeros stay
    // because they carry the place value.
    for (int i = 8; i >= 0; --i) {
        char digit = static_cast<char>('0' + nanoseconds % 10);
        nanoseconds /= 10;
        out[i] = digit;
        if (last < 0 && digit != '0') last = i;
    }
    // For 0 last is still -1, so the text is empty. The buffer needs 10 bytes, as all nine digits
    // are written before the cut.
    out[last + 1] = '\0';
}

const char *value_as_text(const Value *value, char *buffer) {
    // The buffer is left untouched for a null, so callers must use the returned pointer and not
    // their buffer.
    if (value_is_null(value)) return "NULL";
    // With no limit set, the caller must provide the room. A string of n characters may need 2n +
    // 3 bytes, when each is a quote; n bytes of binary need 2n + 4.
    Sink out(buffer, SIZE_MAX);
    if (render_value(out, value)) out.finish();
    return buffer;
}

// A full_length of size or more means the text was cut. With a null buffer nothing is written and
// only the length is found.
const char *value_as_text_n(const Value *value, char *buffer, size_t size, size_t *full_length) {
    const char *text = buffer;
    Sink out(buffer, size);
    if (value_is_null(value)) {
        // The constant text bypasses the Sink, so its length is set by hand; the buffer stays
        // untouched.
        out.length = 4;
        text = "NULL";
    } else {
        // The result is not needed: a type without a text ends as an empty string of length 0,
        // while value_as_text() leaves the buffer as it was.
        render_value(out, value);
        out.finish();
    }
    if (full_length) *full_length = out.length;
    return text;
}

char *value_as_text_ex(const Value *value, char *buffer, const char *date_prefix,
                       const char *date_suffix, const char *time_prefix, const char *time_suffix,
                       const char *timestamp_prefix, const char *timestamp_suffix,
                       const char *binary_prefix, const char *binary_suffix,
                       int32_t timestamp_mode) {
    // Here a null is written into the buffer as NULL, so the result is always the buffer itself. A
    // type without a text leaves it unchanged.
    Sink out(buffer, SIZE_MAX);
    if (render_value_ex(out, value,
                        delimiters(date_prefix, date_suffix, time_prefix, time_suffix,
                                   timestamp_prefix, timestamp_suffix, binary_prefix,
                                   binary_suffix),
                        timestamp_mode))
        out.finish();
    return buffer;
}

char *value_as_text_ex_n(const Value *value, char *buffer, size_t size, size_t *full_length,
                         const char *date_prefix, const char *date_suffix, const char *time_prefix,
                         const char *time_suffix, const char *timestamp_prefix,
                         const char *timestamp_suffix, const char *binary_prefix,
                         const char *binary_suffix, int32_t timestamp_mode) {
    Sink out(buffer, size);
    render_value_ex(out, value,
                    delimiters(date_prefix, date_suffix, time_prefix, time_suffix, timestamp_prefix,
                               timestamp_suffix, binary_prefix, binary_suffix),
                    timestamp_mode);
    // Always terminates, so a type without a text gives an empty string here, unlike in the
    // unsized form.
    out.finish();
    if (full_length) *full_length = out.length;
    return buffer;
}

void interval_as_text(const Value *value, char *buffer, int32_t keywords) {
    // The value is fully read into a local text before buffer is written.
    char text[QB_INTERVAL_TEXT_SIZE];
    Sink out(text, sizeof text);
    render_interval(out, value, keywords != 0);
    out.finish();
    // Copies the text and its NUL and nothing beyond, so the caller's buffer needs only that much
    // room. The bound matches where finish() puts the NUL.
    std::memcpy(buffer, text, (out.length < sizeof text ? out.length : sizeof text - 1) + 1);
}
