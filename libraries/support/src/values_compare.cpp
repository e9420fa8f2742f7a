// Ordering values: NULL first, blank-padded strings, zero-padded binaries,
// exact numerics, field-by-field dates and intervals.
//
// Strings and binaries of different lengths are compared in place: the
// common part first, then the rest of the longer one against the padding,
// which gives the order of the padded copies without making them.
#include "qbsupp/value_compare.h"

#include <cstdint>
#include <cstring>

#include "internal/text.h"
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

inline uint64_t word_at(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// True when the n bytes at p are all blanks, a word at a time: short tails
// (the usual ones) by two or four words that may overlap, longer ones by a
// loop whose last word overlaps the one before.
inline bool all_blanks(const unsigned char *p, size_t n) {
    constexpr uint64_t blanks = 0x2020202020202020u;
    if (n < 8) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] != ' ') return false;
        return true;
    }
    if (n <= 16) return ((word_at(p) ^ blanks) | (word_at(p + n - 8) ^ blanks)) == 0;
    if (n <= 32)
        return ((word_at(p) ^ blanks) | (word_at(p + 8) ^ blanks) | (word_at(p + n - 16) ^ blanks) |
                (word_at(p + n - 8) ^ blanks)) == 0;
    for (size_t i = 0; i + 8 < n; i += 8)
        if (word_at(p + i) != blanks) return false;
    return word_at(p + n - 8) == blanks;
}

// strcmp of the two texts, the shorter padded with blanks to the longer
// length, once memcmp of the common part gave c.  Ends where both texts
// end early, as strcmp of the padded copies would; reads each text within
// its length.  Out of line: the usual equal case never comes here.
[[gnu::noinline]] int32_t padded_text_order(const unsigned char *a, size_t la,
                                            const unsigned char *b, size_t lb, int c) {
    const size_t common = la < lb ? la : lb;
    const unsigned char *rest = (la > lb ? a : b) + common;
    const int32_t longer = la > lb ? 1 : -1;
    if (c != 0) {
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

// The order of two strings, in full: strcmp when the lengths agree, else
// the padded comparison.
[[gnu::noinline]] int32_t compare_strings(const Value *a, const Value *b) {
    const char *ta = a->data.text ? a->data.text : "";
    const char *tb = b->data.text ? b->data.text : "";
    const size_t la = text_length(a), lb = text_length(b);
    if (la == lb) return order(std::strcmp(ta, tb), 0);
    const auto *x = reinterpret_cast<const unsigned char *>(ta);
    const auto *y = reinterpret_cast<const unsigned char *>(tb);
    return padded_text_order(x, la, y, lb, std::memcmp(x, y, la < lb ? la : lb));
}

// The usual case first: two strings whose common part memcmp finds equal
// and whose longer one goes on with nothing but blanks are equal, whatever
// the common part holds (strcmp of the padded copies would end at the
// same place in both).  Anything else, and texts or lengths that are
// missing or negative, take the full path.
inline int32_t compare_strings_fast(const Value *a, const Value *b) {
    const char *ta = a->data.text, *tb = b->data.text;
    const int32_t la = a->length, lb = b->length;
    if (!ta || !tb || (la | lb) < 0) return compare_strings(a, b);
    const size_t common = static_cast<size_t>(la < lb ? la : lb);
    // The tail first: after memcmp only a and b are still needed.
    const char *rest = (la > lb ? ta : tb) + common;
    const size_t tail = static_cast<size_t>(la > lb ? la - lb : lb - la);
    if (all_blanks(reinterpret_cast<const unsigned char *>(rest), tail) &&
        std::memcmp(ta, tb, common) == 0)
        return 0;
    return compare_strings(a, b);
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

// ODBC date, time and timestamp literal text: yyyy-mm-dd, hh:mm:ss and
// yyyy-mm-dd hh:mm:ss[.fraction], bare or in their escape braces ({d '...'},
// {t '...'}, {ts '...'}), with blanks around.  Read in place, allocating
// nothing; the fields must name a real day and time of day.
struct Scanner {
    const char *p, *end;

    bool at_end() const { return p == end; }
    void blanks() {
        while (p < end && qbsupp::text::ascii_space(*p))
            ++p;
    }
    bool take(char c) {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool word(const char *w) {
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(end - p) < n || qbsupp::text::ascii_ncasecmp(p, w, n) != 0)
            return false;
        p += n;
        return true;
    }
    // Exactly n digits.
    bool digits(int n, int32_t &out) {
        out = 0;
        for (int i = 0; i < n; ++i, ++p) {
            if (p == end || !qbsupp::text::ascii_digit(*p)) return false;
            out = out * 10 + (*p - '0');
        }
        return true;
    }
};

bool leap(int32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool read_date(Scanner &s, SQL_DATE_STRUCT &d) {
    int32_t y, m, day;
    if (!s.digits(4, y) || !s.take('-') || !s.digits(2, m) || !s.take('-') || !s.digits(2, day))
        return false;
    static constexpr int32_t days_in[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || day < 1) return false;
    if (day > days_in[m - 1] + (m == 2 && leap(y) ? 1 : 0)) return false;
    d.year = static_cast<SQLSMALLINT>(y);
    d.month = static_cast<SQLUSMALLINT>(m);
    d.day = static_cast<SQLUSMALLINT>(day);
    return true;
}

bool read_time(Scanner &s, SQL_TIME_STRUCT &t) {
    int32_t h, m, sec;
    if (!s.digits(2, h) || !s.take(':') || !s.digits(2, m) || !s.take(':') || !s.digits(2, sec))
        return false;
    if (h > 23 || m > 59 || sec > 59) return false;
    t.hour = static_cast<SQLUSMALLINT>(h);
    t.minute = static_cast<SQLUSMALLINT>(m);
    t.second = static_cast<SQLUSMALLINT>(sec);
    return true;
}

bool read_timestamp(Scanner &s, SQL_TIMESTAMP_STRUCT &ts) {
    SQL_DATE_STRUCT d{};
    SQL_TIME_STRUCT t{};
    if (!read_date(s, d)) return false;
    ts = SQL_TIMESTAMP_STRUCT{};
    ts.year = d.year;
    ts.month = d.month;
    ts.day = d.day;
    // A date alone stands for its midnight.
    if (s.at_end() || *s.p == '\'') return true;
    if (!s.take(' ')) return false;
    while (s.take(' ')) {
    }
    if (!read_time(s, t)) return false;
    ts.hour = t.hour;
    ts.minute = t.minute;
    ts.second = t.second;
    if (s.take('.')) {
        // One to nine fraction digits, in nanoseconds.
        uint32_t fraction = 0;
        int n = 0;
        for (; !s.at_end() && qbsupp::text::ascii_digit(*s.p) && n < 9; ++n, ++s.p)
            fraction = fraction * 10 + static_cast<uint32_t>(*s.p - '0');
        if (n == 0) return false;
        for (int i = n; i < 9; ++i)
            fraction *= 10;
        ts.fraction = fraction;
    }
    return true;
}

// The text of `text` as a literal of value type `type` (VT_DATE, VT_TIME
// or VT_TIMESTAMP) into `out`'s data area; false when it is no such literal.
bool literal_of(const char *text, size_t length, int32_t type, ValueData &out) {
    Scanner s{text, text + length};
    s.blanks();
    const char *keyword = type == VT_DATE ? "d" : type == VT_TIME ? "t" : "ts";
    const bool braced = s.take('{');
    if (braced) {
        s.blanks();
        if (!s.word(keyword)) return false;
        s.blanks();
        if (!s.take('\'')) return false;
    }
    bool ok = type == VT_DATE   ? read_date(s, out.date)
              : type == VT_TIME ? read_time(s, out.time)
                                : read_timestamp(s, out.timestamp);
    if (!ok) return false;
    if (braced) {
        if (!s.take('\'')) return false;
        s.blanks();
        if (!s.take('}')) return false;
    }
    s.blanks();
    return s.at_end();
}

// A date, time or timestamp a against a string b: b's literal of a's type
// when it is one, else a's rendering against b's text.
int32_t compare_date_time_with_text(const Value *a, const Value *b) {
    const char *text = b->data.text ? b->data.text : "";
    ValueData literal{};
    if (literal_of(text, std::strlen(text), a->value_type, literal)) {
        switch (a->value_type) {
        case VT_DATE:
            return date_compare(&a->data.date, &literal.date);
        case VT_TIME:
            return time_compare(&a->data.time, &literal.time);
        default:
            return timestamp_compare(&a->data.timestamp, &literal.timestamp);
        }
    }
    return -compare_with_text_of(b, a);
}

bool is_date_time(const Value *v) {
    return v->value_type == VT_DATE || v->value_type == VT_TIME || v->value_type == VT_TIMESTAMP;
}

// Two date-time values of different types: a date stands for its midnight,
// and a time against a timestamp compares with the timestamp's time of day,
// so that no structure is read as another.
int32_t compare_mixed_date_times(const Value *a, const Value *b) {
    auto time_of = [](const Value *v) {
        if (v->value_type == VT_TIME) return v->data.time;
        SQL_TIME_STRUCT t{};
        if (v->value_type == VT_TIMESTAMP)
            t = {v->data.timestamp.hour, v->data.timestamp.minute, v->data.timestamp.second};
        return t;
    };
    if (a->value_type == VT_TIME || b->value_type == VT_TIME) {
        SQL_TIME_STRUCT x = time_of(a), y = time_of(b);
        return time_compare(&x, &y);
    }
    auto stamp_of = [](const Value *v) {
        if (v->value_type == VT_TIMESTAMP) return v->data.timestamp;
        SQL_TIMESTAMP_STRUCT t{};
        t.year = v->data.date.year;
        t.month = v->data.date.month;
        t.day = v->data.date.day;
        return t;
    };
    SQL_TIMESTAMP_STRUCT x = stamp_of(a), y = stamp_of(b);
    return timestamp_compare(&x, &y);
}

int32_t compare_as_doubles(const Value *a, const Value *b) {
    const double d = get_double_from_value(a) - get_double_from_value(b);
    return d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
}

} // namespace

namespace {

// Every pair but two strings.  Out of line, so that the string path pays
// for none of its frame.
[[gnu::noinline]] int32_t compare_general(const Value *a, const Value *b) {
    const bool a_null = value_is_null(a), b_null = value_is_null(b);
    if (a_null || b_null) return a_null == b_null ? 0 : (a_null ? -1 : 1);

    switch (a->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        // A big integer is not cut to 32 bits: 1 is not 4294967297.
        if (b->value_type == VT_BIGINT) return order(int64_t{a->data.integer}, b->data.bigint);
        return order(get_int_from_value(a), get_int_from_value(b));
    case VT_DOUBLE:
        return compare_as_doubles(a, b);
    case VT_STRING:
        if (b->value_type == VT_STRING) return compare_strings(a, b);
        if (is_date_time(b)) return -compare_date_time_with_text(b, a);
        return compare_with_text_of(a, b);
    case VT_BINARY:
        return compare_binaries(a, b);
    case VT_DATE:
        if (b->value_type == VT_STRING) return compare_date_time_with_text(a, b);
        if (is_date_time(b) && b->value_type != VT_DATE) return compare_mixed_date_times(a, b);
        return date_compare(&a->data.date, &b->data.date);
    case VT_TIME:
        if (b->value_type == VT_STRING) return compare_date_time_with_text(a, b);
        if (is_date_time(b) && b->value_type != VT_TIME) return compare_mixed_date_times(a, b);
        return time_compare(&a->data.time, &b->data.time);
    case VT_TIMESTAMP:
        if (b->value_type == VT_STRING) return compare_date_time_with_text(a, b);
        if (is_date_time(b) && b->value_type != VT_TIMESTAMP) return compare_mixed_date_times(a, b);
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

} // namespace

int32_t compare_values(const Value *a, const Value *b) {
    // Two strings, the commonest pair, go straight to the padded comparison.
    if (a && b &&
        ((a->value_type ^ VT_STRING) | (b->value_type ^ VT_STRING) |
         ((a->null_indicator == -1) | (b->null_indicator == -1))) == 0)
        return compare_strings_fast(a, b);
    return compare_general(a, b);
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
