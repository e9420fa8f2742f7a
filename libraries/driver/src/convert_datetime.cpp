// convert_datetime.cpp: date, time, timestamp and interval text for the
// kit's conversions, and the byte reader over inline and long data.
#include <charconv>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "convert_source.h"

namespace qbdriver::convert {

namespace {

// Turns date, time, timestamp and interval structures into text and back, converts intervals
// between types, and reads bytes from inline or stream-backed data. Parsing moves a Scan cursor
// over trimmed text: parse_datetime goes through parse_bare, parse_interval through parse_fields
// and, for a quoted literal, parse_qualifier. Both fill the caller's structure after the whole
// text has matched and report range or precision trouble in separate flags, so the caller picks
// the diagnostic. Formatting rests on put_digits and put_fraction, with room supplied by the
// caller. Interval rebuilding goes through totals in months or seconds, so fields outside the type
// must be zero beforehand.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// ASCII only and independent of the locale; bytes of multi-byte characters pass through unchanged.
constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A cursor over [p, end).
struct Scan {
    // The cursor borrows the text, which need not end in a NUL, so the readers below compare with
    // end before they dereference.
    const char *p;
    const char *end;

    bool at_end() const { return p == end; }
    bool peek(char c) const { return p < end && *p == c; }
    // A mismatch leaves the cursor where it was, which lets callers try an optional sign or point
    // and carry on.
    bool take(char c) {
        if (!peek(c)) return false;
        ++p;
        return true;
    }
    void blanks() {
        while (p < end && is_blank(*p))
            ++p;
    }
    // A case-blind keyword not followed by a letter.
    bool word(const char *w) {
        // The comparison runs on a copy, so a keyword that does not match consumes nothing. The
        // text is raised to upper case but w is not, so w must be given in capitals.
        const char *q = p;
        for (; *w; ++w, ++q)
            if (q == end || upper(*q) != *w) return false;
        // Because a following letter is refused, "T" does not match the start of "TS" and the
        // order in which callers try keywords does not matter. A digit, blank or quote may follow
        // directly.
        if (q < end && upper(*q) >= 'A' && upper(*q) <= 'Z') return false;
        p = q;
        return true;
    }
    // 1 to max_digits digits as an unsigned number (saturating past 32 bits).
    bool number(int max_digits, uint64_t *out, int *count = nullptr) {
        int n = 0;
        uint64_t v = 0;
        while (p < end && is_digit(*p) && n < max_digits) {
            // Adding stops once v has reached 2^40, so v cannot wrap however many digits are
            // consumed. The largest max_digits used here is 12, and 999999999999 lies below that
            // bound, so such values are read exactly.
            if (v < (1ULL << 40)) v = v * 10 + static_cast<unsigned>(*p - '0');
            ++p;
            ++n;
        }
        // Without a single digit the read fails and *out and *count stay untouched.
        if (n == 0) return false;
        if (count) *count = n;
        *out = v;
        return true;
    }
    // A fraction's digits as nanoseconds; digits past the ninth set *cut
    // when nonzero.
    bool fraction(uint32_t *nanos, bool *cut) {
        // The digits are read as an integer and then padded to nine places: "25" gives v = 25 and
        // n = 2, and seven multiplications by ten make 250000000.
        int n = 0;
        uint32_t v = 0;
        while (p < end && is_digit(*p)) {
            // Nine digits give at most 999999999, which fits 32 bits. Later zeros lose nothing and
            // are skipped. The flag is raised here but not cleared, so the caller must initialise
            // it.
            if (n < 9)
                v = v * 10 + static_cast<uint32_t>(*p - '0');
            else if (*p != '0')
                *cut = true;
            ++p;
            ++n;
        }
        if (n == 0) return false;
        for (int i = n; i < 9; ++i)
            v *= 10;
        *nanos = v;
        return true;
    }
};

// Writes v in decimal, padded on the left with zeros to at least width digits. The width is a
// minimum: 7 at width 2 gives "07", and 123 at width 2 gives "123". No NUL is added; the count
// returned lets callers append at out + n.
size_t put_digits(char *out, uint64_t v, int width) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    size_t n = static_cast<size_t>(r.ptr - digits);
    size_t k = 0;
    for (size_t i = n; i < static_cast<size_t>(width); ++i)
        out[k++] = '0';
    std::memcpy(out + k, digits, n);
    return k + n;
}

// ".fffffffff" without trailing zeros; nothing for 0.
size_t put_fraction(char *out, uint32_t nanos, int digits) {
    // The fraction is cut, not rounded, to the given number of digits: 123456789 at 3 digits gives
    // ".123". The digits argument must not exceed 9, the number of places that nanoseconds hold.
    if (digits <= 0) return 0;
    uint32_t v = nanos % 1000000000u;
    for (int i = digits; i < 9; ++i)
        v /= 10;
    if (v == 0) return 0;
    // Dropping a trailing zero also lowers digits, which keeps the zeros that lead: 50000000
    // shrinks to v = 5 with digits = 2, and put_digits pads that to ".05".
    while (digits > 0 && v % 10 == 0) {
        v /= 10;
        --digits;
    }
    out[0] = '.';
    return 1 + put_digits(out + 1, v, digits);
}

// Checks the shape and not the ranges: "2024-2-9" passes, and so does month 13, which
// parse_datetime tests later with valid_date. *ts is written once the three numbers have been
// read.
bool parse_date_part(Scan &s, SQL_TIMESTAMP_STRUCT *ts) {
    uint64_t y, m, d;
    if (!s.number(4, &y) || !s.take('-') || !s.number(2, &m) || !s.take('-') || !s.number(2, &d))
        return false;
    ts->year = static_cast<SQLSMALLINT>(y);
    ts->month = static_cast<SQLUSMALLINT>(m);
    ts->day = static_cast<SQLUSMALLINT>(d);
    return true;
}

// Like the date part, this leaves hour, minute and second ranges to the caller's valid_time check.
// The fraction is optional, but a point with no digit after it is an error.
bool parse_time_part(Scan &s, SQL_TIMESTAMP_STRUCT *ts, bool *cut) {
    uint64_t h, m, sec;
    if (!s.number(2, &h) || !s.take(':') || !s.number(2, &m) || !s.take(':') || !s.number(2, &sec))
        return false;
    ts->hour = static_cast<SQLUSMALLINT>(h);
    ts->minute = static_cast<SQLUSMALLINT>(m);
    ts->second = static_cast<SQLUSMALLINT>(sec);
    ts->fraction = 0;
    if (s.take('.')) {
        uint32_t nanos = 0;
        if (!s.fraction(&nanos, cut)) return false;
        ts->fraction = nanos;
    }
    return true;
}

// The bare forms: a date, a time, or a date, one blank and a time.
bool parse_bare(Scan &s, DatetimeText *out) {
    // A copy looks past the first number to decide between a date and a time, since "13:05:00" and
    // "2024-02-29" both begin with digits. The real cursor s has not moved when the chosen part is
    // parsed from the start.
    Scan probe = s;
    uint64_t first;
    int digits = 0;
    if (!probe.number(4, &first, &digits)) return false;
    if (probe.peek(':')) {
        if (!parse_time_part(s, &out->ts, &out->fraction_cut)) return false;
        out->kind = DatetimeKind::time;
        return true;
    }
    if (!parse_date_part(s, &out->ts)) return false;
    // The separator must begin with a space; further blanks of the other kinds are then skipped.
    // Once something follows them it has to be a time, so a date with other text behind it fails
    // instead of passing as a date.
    if (s.peek(' ')) {
        Scan rest = s;
        rest.blanks();
        if (!rest.at_end()) {
            if (!parse_time_part(rest, &out->ts, &out->fraction_cut)) return false;
            s = rest;
            out->kind = DatetimeKind::timestamp;
            return true;
        }
    }
    out->kind = DatetimeKind::date;
    return true;
}

} // namespace

// Copies n bytes from offset pos. For inline data the caller must keep pos + n within the length,
// as no bound is tested here. For long data the stream is positioned on each call, so reads may
// come in any order, and a short read counts as failure.
bool Bytes::read(size_t pos, void *out, size_t n) const {
    if (n == 0) return true;
    if (!long_buffer) {
        std::memcpy(out, data + pos, n);
        return true;
    }
    if (!long_buffer->stream || file_seek(long_buffer->stream, static_cast<long>(pos)) != 0)
        return false;
    return file_read(out, n, long_buffer->stream) == n;
}

// Returns the length without the NUL. The sign is written apart from the digits, so year -5
// becomes "-0005"; the negation happens in int, where even the lowest 16-bit year fits.
size_t format_date(char *out, const SQL_DATE_STRUCT &d) {
    size_t n = 0;
    if (d.year < 0) out[n++] = '-';
    n += put_digits(out + n, static_cast<uint64_t>(d.year < 0 ? -d.year : d.year), 4);
    out[n++] = '-';
    n += put_digits(out + n, d.month, 2);
    out[n++] = '-';
    n += put_digits(out + n, d.day, 2);
    out[n] = '\0';
    return n;
}

size_t format_time(char *out, const SQL_TIME_STRUCT &t) {
    size_t n = put_digits(out, t.hour, 2);
    out[n++] = ':';
    n += put_digits(out + n, t.minute, 2);
    out[n++] = ':';
    n += put_digits(out + n, t.second, 2);
    out[n] = '\0';
    return n;
}

size_t format_timestamp(char *out, const SQL_TIMESTAMP_STRUCT &ts) {
    SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
    SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
    size_t n = format_date(out, d);
    // The blank overwrites the NUL that format_date left at out[n], and the fraction later
    // overwrites the one from format_time, which is why the end is marked again below.
    out[n++] = ' ';
    n += format_time(out + n, t);
    n += put_fraction(out + n, ts.fraction, 9);
    out[n] = '\0';
    return n;
}

size_t format_interval(char *out, const SQL_INTERVAL_STRUCT &iv) {
    const SQL_YEAR_MONTH_STRUCT &ym = iv.intval.year_month;
    const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    size_t n = 0;
    // The sign is a separate member and the fields are unsigned, so one minus in front covers the
    // whole interval.
    if (iv.interval_sign == SQL_TRUE) out[n++] = '-';
    // The leading field is written at its natural width and the fields after it with two digits,
    // so 1 day, 2 hours, 3 minutes and 4.5 seconds become "1 02:03:04.5". An unknown type adds no
    // fields.
    switch (iv.interval_type) {
    case SQL_IS_YEAR:
        n += put_digits(out + n, ym.year, 1);
        break;
    case SQL_IS_MONTH:
        n += put_digits(out + n, ym.month, 1);
        break;
    case SQL_IS_YEAR_TO_MONTH:
        n += put_digits(out + n, ym.year, 1);
        out[n++] = '-';
        n += put_digits(out + n, ym.month, 2);
        break;
    case SQL_IS_DAY:
        n += put_digits(out + n, ds.day, 1);
        break;
    case SQL_IS_HOUR:
        n += put_digits(out + n, ds.hour, 1);
        break;
    case SQL_IS_MINUTE:
        n += put_digits(out + n, ds.minute, 1);
        break;
    case SQL_IS_SECOND:
        n += put_digits(out + n, ds.second, 1);
        n += put_fraction(out + n, ds.fraction, 9);
        break;
    case SQL_IS_DAY_TO_HOUR:
        n += put_digits(out + n, ds.day, 1);
        out[n++] = ' ';
        n += put_digits(out + n, ds.hour, 2);
        break;
    case SQL_IS_DAY_TO_MINUTE:
        n += put_digits(out + n, ds.day, 1);
        out[n++] = ' ';
        n += put_digits(out + n, ds.hour, 2);
        out[n++] = ':';
        n += put_digits(out + n, ds.minute, 2);
        break;
    case SQL_IS_DAY_TO_SECOND:
        n += put_digits(out + n, ds.day, 1);
        out[n++] = ' ';
        n += put_digits(out + n, ds.hour, 2);
        out[n++] = ':';
        n += put_digits(out + n, ds.minute, 2);
        out[n++] = ':';
        n += put_digits(out + n, ds.second, 2);
        n += put_fraction(out + n, ds.fraction, 9);
        break;
    case SQL_IS_HOUR_TO_MINUTE:
        n += put_digits(out + n, ds.hour, 1);
        out[n++] = ':';
        n += put_digits(out + n, ds.minute, 2);
        break;
    case SQL_IS_HOUR_TO_SECOND:
        n += put_digits(out + n, ds.hour, 1);
        out[n++] = ':';
        n += put_digits(out + n, ds.minute, 2);
        out[n++] = ':';
        n += put_digits(out + n, ds.second, 2);
        n += put_fraction(out + n, ds.fraction, 9);
        break;
    case SQL_IS_MINUTE_TO_SECOND:
        n += put_digits(out + n, ds.minute, 1);
        out[n++] = ':';
        n += put_digits(out + n, ds.second, 2);
        n += put_fraction(out + n, ds.fraction, 9);
        break;
    default:
        break;
    }
    out[n] = '\0';
    return n;
}

// Accepts a bare form or an ODBC escape such as {ts '2024-02-29 13:05:00'}. False means the text
// has the wrong shape and leaves *out and *valid alone. True with *valid false means the shape is
// right but a field is out of range, which callers report with a different state.
bool parse_datetime(const char *text, size_t n, DatetimeText *out, bool *valid) {
    trim_blanks(&text, &n);
    Scan s{text, text + n};
    DatetimeText r;
    if (s.take('{')) {
        s.blanks();
        DatetimeKind want;
        if (s.word("TS"))
            want = DatetimeKind::timestamp;
        else if (s.word("D"))
            want = DatetimeKind::date;
        else if (s.word("T"))
            want = DatetimeKind::time;
        else
            return false;
        s.blanks();
        if (!s.take('\'')) return false;
        // The keyword must agree with what the quotes hold: {d '13:05:00'} is refused although the
        // time by itself would parse.
        if (!parse_bare(s, &r) || r.kind != want || !s.take('\'')) return false;
        s.blanks();
        if (!s.take('}')) return false;
    } else if (!parse_bare(s, &r)) {
        return false;
    }
    if (!s.at_end()) return false;
    bool ok = true;
    // The checks follow the kind, because a bare time leaves no date to test and a bare date has
    // no time.
    if (r.kind != DatetimeKind::time) ok = valid_date(r.ts.year, r.ts.month, r.ts.day);
    if (r.kind != DatetimeKind::date) ok = ok && valid_time(r.ts.hour, r.ts.minute, r.ts.second);
    *out = r;
    *valid = ok;
    return true;
}

namespace {

struct Qualifier {
    const char *leading;
    const char *trailing; // null for a single field
    int code;
};
// The pairs listed here are the ones accepted; a combination without a row, such as YEAR TO HOUR,
// makes parse_qualifier return 0.
constexpr Qualifier qualifiers[] = {
    {"YEAR", nullptr, SQL_IS_YEAR},
    {"MONTH", nullptr, SQL_IS_MONTH},
    {"DAY", nullptr, SQL_IS_DAY},
    {"HOUR", nullptr, SQL_IS_HOUR},
    {"MINUTE", nullptr, SQL_IS_MINUTE},
    {"SECOND", nullptr, SQL_IS_SECOND},
    {"YEAR", "MONTH", SQL_IS_YEAR_TO_MONTH},
    {"DAY", "HOUR", SQL_IS_DAY_TO_HOUR},
    {"DAY", "MINUTE", SQL_IS_DAY_TO_MINUTE},
    {"DAY", "SECOND", SQL_IS_DAY_TO_SECOND},
    {"HOUR", "MINUTE", SQL_IS_HOUR_TO_MINUTE},
    {"HOUR", "SECOND", SQL_IS_HOUR_TO_SECOND},
    {"MINUTE", "SECOND", SQL_IS_MINUTE_TO_SECOND},
};

// Passes over an optional "(p)" or "(p,s)" after a qualifier keyword. The numbers are checked for
// shape and then dropped. Having no parenthesis counts as success; an unfinished one is a failure.
bool skip_precision(Scan &s) {
    s.blanks();
    if (!s.take('(')) return true;
    uint64_t v;
    s.blanks();
    if (!s.number(2, &v)) return false;
    s.blanks();
    if (s.take(',')) {
        s.blanks();
        if (!s.number(2, &v)) return false;
        s.blanks();
    }
    return s.take(')');
}

// The qualifier after the quoted fields; 0 when there is none.
int parse_qualifier(Scan &s) {
    s.blanks();
    // The matched words are kept as pointers to the literals in the lists, so null can stand for
    // "no such keyword" in the table search below.
    const char *lead = nullptr;
    for (const char *w : {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"})
        if (s.word(w)) {
            lead = w;
            break;
        }
    if (!lead || !skip_precision(s)) return 0;
    s.blanks();
    const char *trail = nullptr;
    if (s.word("TO")) {
        s.blanks();
        for (const char *w : {"MONTH", "HOUR", "MINUTE", "SECOND"})
            if (s.word(w)) {
                trail = w;
                break;
            }
        if (!trail || !skip_precision(s)) return 0;
    }
    // A row must agree in both parts: a row without a trailing field matches when no TO was read,
    // which keeps DAY apart from DAY TO HOUR.
    for (const Qualifier &q : qualifiers)
        if (std::strcmp(q.leading, lead) == 0 &&
            (q.trailing ? trail && std::strcmp(q.trailing, trail) == 0 : !trail))
            return q.code;
    return 0;
}

// The fields of an interval of the code: the leading one up to 32 bits,
// the others up to two digits and within their ranges.
bool parse_fields(Scan &s, int code, SQL_INTERVAL_STRUCT *iv, bool *cut, bool *overflow) {
    SQL_YEAR_MONTH_STRUCT &ym = iv->intval.year_month;
    SQL_DAY_SECOND_STRUCT &ds = iv->intval.day_second;
    // The field order of each code: Y M D H I(minute) S.
    const char *order = nullptr;
    switch (code) {
    case SQL_IS_YEAR:
        order = "Y";
        break;
    case SQL_IS_MONTH:
        order = "M";
        break;
    case SQL_IS_YEAR_TO_MONTH:
        order = "YM";
        break;
    case SQL_IS_DAY:
        order = "D";
        break;
    case SQL_IS_HOUR:
        order = "H";
        break;
    case SQL_IS_MINUTE:
        order = "I";
        break;
    case SQL_IS_SECOND:
        order = "S";
        break;
    case SQL_IS_DAY_TO_HOUR:
        order = "DH";
        break;
    case SQL_IS_DAY_TO_MINUTE:
        order = "DHI";
        break;
    case SQL_IS_DAY_TO_SECOND:
        order = "DHIS";
        break;
    case SQL_IS_HOUR_TO_MINUTE:
        order = "HI";
        break;
    case SQL_IS_HOUR_TO_SECOND:
        order = "HIS";
        break;
    case SQL_IS_MINUTE_TO_SECOND:
        order = "IS";
        break;
    default:
        return false;
    }
    // The letters drive one loop for the interval types: for "DHIS" the text "1 02:03:04.5" gives
    // day 1, hour 2, minute 3, second 4 and a fraction of 500000000.
    for (int i = 0; order[i]; ++i) {
        char f = order[i];
        if (i > 0) {
            // M can come second just after Y, and H just after D, so the letter of the field alone
            // settles the separator in front of it.
            char separator = f == 'M' ? '-' : f == 'H' ? ' ' : ':';
            if (!s.take(separator)) return false;
        }
        uint64_t v;
        if (!s.number(i == 0 ? 12 : 2, &v)) return false;
        if (i == 0) {
            // An oversized leading field is flagged and parsing goes on, so malformed text later
            // in the string still returns false and takes precedence over the overflow.
            if (v > 0xFFFFFFFFULL) *overflow = true;
        } else {
            // Later fields must stay below one unit of the field before them: 11 months, 23 hours,
            // 59 minutes or seconds. The leading field has no such limit, so 90 minutes is valid
            // for a MINUTE interval.
            uint64_t limit = f == 'M' ? 11 : f == 'H' ? 23 : 59;
            if (v > limit) return false;
        }
        SQLUINTEGER u = static_cast<SQLUINTEGER>(v);
        switch (f) {
        case 'Y':
            ym.year = u;
            break;
        case 'M':
            ym.month = u;
            break;
        case 'D':
            ds.day = u;
            break;
        case 'H':
            ds.hour = u;
            break;
        case 'I':
            ds.minute = u;
            break;
        case 'S':
            ds.second = u;
            break;
        default:
            break;
        }
        if (f == 'S' && s.take('.')) {
            uint32_t nanos = 0;
            if (!s.fraction(&nanos, cut)) return false;
            ds.fraction = nanos;
        }
    }
    return true;
}

} // namespace

// Reads either bare fields, as in "-1 02:03", or a literal such as INTERVAL '1 02:03' DAY TO
// MINUTE. The flags are reset on entry, and *out is written only on success. A true result can
// still carry a set flag, so callers must test both flags before using the interval.
bool parse_interval(const char *text, size_t n, int code, SQL_INTERVAL_STRUCT *out,
                    bool *fraction_cut, bool *overflow) {
    trim_blanks(&text, &n);
    Scan s{text, text + n};
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    *fraction_cut = false;
    *overflow = false;
    bool negative = false;
    if (s.word("INTERVAL")) {
        s.blanks();
        if (s.take('-'))
            negative = true;
        else
            s.take('+');
        s.blanks();
        if (!s.take('\'')) return false;
        s.blanks();
        // A minus inside the quotes reverses the one outside, so INTERVAL -'-5' DAY is positive.
        if (s.take('-'))
            negative = !negative;
        else
            s.take('+');
        if (!parse_fields(s, code, &iv, fraction_cut, overflow)) return false;
        s.blanks();
        if (!s.take('\'')) return false;
        // The literal's own qualifier must name exactly the requested type; an interval of another
        // type is not converted here.
        if (parse_qualifier(s) != code) return false;
    } else {
        if (s.take('-'))
            negative = true;
        else
            s.take('+');
        if (!parse_fields(s, code, &iv, fraction_cut, overflow)) return false;
    }
    s.blanks();
    if (!s.at_end()) return false;
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    *out = iv;
    return true;
}

// The interval with only its type's fields and a sign of SQL_TRUE or
// SQL_FALSE, whatever else the record's words hold.
SQL_INTERVAL_STRUCT clean_interval(const SQL_INTERVAL_STRUCT &src) {
    // Starting from zeros and copying field by field matters because interval_totals adds up the
    // fields without looking at the type; a leftover hour in a DAY interval would otherwise count.
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = src.interval_type;
    iv.interval_sign = src.interval_sign == SQL_TRUE ? SQL_TRUE : SQL_FALSE;
    const SQL_YEAR_MONTH_STRUCT &ym = src.intval.year_month;
    const SQL_DAY_SECOND_STRUCT &ds = src.intval.day_second;
    switch (src.interval_type) {
    case SQL_IS_YEAR:
        iv.intval.year_month.year = ym.year;
        break;
    case SQL_IS_MONTH:
        iv.intval.year_month.month = ym.month;
        break;
    case SQL_IS_YEAR_TO_MONTH:
        iv.intval.year_month = ym;
        break;
    case SQL_IS_DAY:
        iv.intval.day_second.day = ds.day;
        break;
    case SQL_IS_HOUR:
        iv.intval.day_second.hour = ds.hour;
        break;
    case SQL_IS_MINUTE:
        iv.intval.day_second.minute = ds.minute;
        break;
    case SQL_IS_SECOND:
        iv.intval.day_second.second = ds.second;
        iv.intval.day_second.fraction = ds.fraction;
        break;
    case SQL_IS_DAY_TO_HOUR:
        iv.intval.day_second.day = ds.day;
        iv.intval.day_second.hour = ds.hour;
        break;
    case SQL_IS_DAY_TO_MINUTE:
        iv.intval.day_second = ds;
        iv.intval.day_second.second = iv.intval.day_second.fraction = 0;
        break;
    case SQL_IS_DAY_TO_SECOND:
        iv.intval.day_second = ds;
        break;
    case SQL_IS_HOUR_TO_MINUTE:
        iv.intval.day_second.hour = ds.hour;
        iv.intval.day_second.minute = ds.minute;
        break;
    case SQL_IS_HOUR_TO_SECOND:
        iv.intval.day_second = ds;
        iv.intval.day_second.day = 0;
        break;
    case SQL_IS_MINUTE_TO_SECOND:
        iv.intval.day_second = ds;
        iv.intval.day_second.day = iv.intval.day_second.hour = 0;
        break;
    default:
        break;
    }
    return iv;
}

// An interval's count of its single field's units as an exact number.
bool interval_count(const SQL_INTERVAL_STRUCT &iv, Decimal *out) {
    // Both references view the same union, so the type decides which one may be read. Intervals of
    // several fields have no single unit and return false with *out untouched.
    const SQL_YEAR_MONTH_STRUCT &ym = iv.intval.year_month;
    const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    Decimal d;
    switch (iv.interval_type) {
    case SQL_IS_YEAR:
        d.magnitude = ym.year;
        break;
    case SQL_IS_MONTH:
        d.magnitude = ym.month;
        break;
    case SQL_IS_DAY:
        d.magnitude = ds.day;
        break;
    case SQL_IS_HOUR:
        d.magnitude = ds.hour;
        break;
    case SQL_IS_MINUTE:
        d.magnitude = ds.minute;
        break;
    case SQL_IS_SECOND:
        // Seconds and nanoseconds join into one integer of scale 9: 5 seconds and 250000000
        // nanoseconds give 5250000000, which is 5.25. The wide type holds the product for the
        // largest 32-bit second count.
        d.magnitude = static_cast<u128>(ds.second) * 1000000000u + ds.fraction % 1000000000u;
        d.scale = 9;
        break;
    default:
        return false;
    }
    d.negative = iv.interval_sign == SQL_TRUE;
    *out = d;
    return true;
}

// Months, or seconds and nanoseconds, of an interval: 64 bits are plenty
// for 32-bit fields.
static void interval_totals(const SQL_INTERVAL_STRUCT &iv, int64_t *months, int64_t *seconds) {
    // The two views share storage, so just the total of the interval's own kind means something;
    // the caller picks it after comparing the kinds.
    const SQL_YEAR_MONTH_STRUCT &ym = iv.intval.year_month;
    const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    *months = static_cast<int64_t>(ym.year) * 12 + ym.month;
    *seconds = ((static_cast<int64_t>(ds.day) * 24 + ds.hour) * 60 + ds.minute) * 60 + ds.second;
}

// Converts an interval to another type of the same kind by splitting its total again. *cut reports
// a remainder that the target cannot hold, and *out is written only with done. For 90061 seconds,
// DAY TO MINUTE gives 1 day, 1 hour and 1 minute, and the last second sets *cut.
RebuildResult rebuild_interval(const SQL_INTERVAL_STRUCT &src, int code, SQL_INTERVAL_STRUCT *out,
                               bool *cut) {
    *cut = false;
    // Months and seconds have no fixed ratio, so year-month and day-time intervals are not
    // converted into each other.
    if (interval_is_year_month(src.interval_type) != interval_is_year_month(code))
        return RebuildResult::kinds_differ;
    int64_t months, seconds;
    interval_totals(src, &months, &seconds);
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    iv.interval_sign = src.interval_sign == SQL_TRUE ? SQL_TRUE : SQL_FALSE;
    // The leading field takes the whole quotient, which can outgrow 32 bits when the target unit
    // is smaller, for instance a large day count turned into seconds.
    auto lead = [&](int64_t v, SQLUINTEGER *field) {
        if (v > 0xFFFFFFFFLL) return false;
        *field = static_cast<SQLUINTEGER>(v);
        return true;
    };
    SQL_YEAR_MONTH_STRUCT &ym = iv.intval.year_month;
    SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    bool ok = true;
    // The fraction is read just for source types that have seconds; it travels beside the
    // whole-second total and is put back or reported as cut at the end.
    uint32_t nanos =
        interval_has_seconds(src.interval_type) ? src.intval.day_second.fraction % 1000000000u : 0;
    switch (code) {
    case SQL_IS_YEAR:
        ok = lead(months / 12, &ym.year);
        *cut = months % 12 != 0;
        break;
    case SQL_IS_MONTH:
        ok = lead(months, &ym.month);
        break;
    case SQL_IS_YEAR_TO_MONTH:
        ok = lead(months / 12, &ym.year);
        ym.month = static_cast<SQLUINTEGER>(months % 12);
        break;
    case SQL_IS_DAY:
        ok = lead(seconds / 86400, &ds.day);
        *cut = seconds % 86400 != 0;
        break;
    case SQL_IS_HOUR:
        ok = lead(seconds / 3600, &ds.hour);
        *cut = seconds % 3600 != 0;
        break;
    case SQL_IS_MINUTE:
        ok = lead(seconds / 60, &ds.minute);
        *cut = seconds % 60 != 0;
        break;
    case SQL_IS_SECOND:
        ok = lead(seconds, &ds.second);
        break;
    case SQL_IS_DAY_TO_HOUR:
        ok = lead(seconds / 86400, &ds.day);
        // Taking the remainder of the larger unit before dividing by the smaller keeps a trailing
        // field in range: 90061 % 86400 is 3661, and 3661 / 3600 is 1 hour.
        ds.hour = static_cast<SQLUINTEGER>(seconds % 86400 / 3600);
        *cut = seconds % 3600 != 0;
        break;
    case SQL_IS_DAY_TO_MINUTE:
        ok = lead(seconds / 86400, &ds.day);
        ds.hour = static_cast<SQLUINTEGER>(seconds % 86400 / 3600);
        ds.minute = static_cast<SQLUINTEGER>(seconds % 3600 / 60);
        *cut = seconds % 60 != 0;
        break;
    case SQL_IS_DAY_TO_SECOND:
        ok = lead(seconds / 86400, &ds.day);
        ds.hour = static_cast<SQLUINTEGER>(seconds % 86400 / 3600);
        ds.minute = static_cast<SQLUINTEGER>(seconds % 3600 / 60);
        ds.second = static_cast<SQLUINTEGER>(seconds % 60);
        break;
    case SQL_IS_HOUR_TO_MINUTE:
        ok = lead(seconds / 3600, &ds.hour);
        ds.minute = static_cast<SQLUINTEGER>(seconds % 3600 / 60);
        *cut = seconds % 60 != 0;
        break;
    case SQL_IS_HOUR_TO_SECOND:
        ok = lead(seconds / 3600, &ds.hour);
        ds.minute = static_cast<SQLUINTEGER>(seconds % 3600 / 60);
        ds.second = static_cast<SQLUINTEGER>(seconds % 60);
        break;
    case SQL_IS_MINUTE_TO_SECOND:
        ok = lead(seconds / 60, &ds.minute);
        ds.second = static_cast<SQLUINTEGER>(seconds % 60);
        break;
    default:
        return RebuildResult::kinds_differ;
    }
    if (!ok) return RebuildResult::overflow;
    // A target without seconds loses a nonzero fraction even if the whole seconds divided evenly,
    // so *cut has to be raised here as well.
    if (interval_has_seconds(code))
        ds.fraction = nanos;
    else if (nanos != 0)
        *cut = true;
    *out = iv;
    return RebuildResult::done;
}

// Gives the field that takes the interval's full range, used when working out the leading
// precision. The default branch also serves SQL_IS_SECOND.
uint32_t interval_leading_field(const SQL_INTERVAL_STRUCT &iv) {
    switch (iv.interval_type) {
    case SQL_IS_YEAR:
    case SQL_IS_YEAR_TO_MONTH:
        return iv.intval.year_month.year;
    case SQL_IS_MONTH:
        return iv.intval.year_month.month;
    case SQL_IS_DAY:
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_DAY_TO_MINUTE:
    case SQL_IS_DAY_TO_SECOND:
        return iv.intval.day_second.day;
    case SQL_IS_HOUR:
    case SQL_IS_HOUR_TO_MINUTE:
    case SQL_IS_HOUR_TO_SECOND:
        return iv.intval.day_second.hour;
    case SQL_IS_MINUTE:
    case SQL_IS_MINUTE_TO_SECOND:
        return iv.intval.day_second.minute;
    default:
        return iv.intval.day_second.second;
    }
}

void current_date(SQL_DATE_STRUCT *out) {
    time_t now = time(nullptr);
    struct tm local {};
    // The date is that of the process's local time zone. If the conversion fails, a fixed valid
    // date is given, so callers get a usable structure in either case.
    if (!localtime_r(&now, &local)) {
        *out = SQL_DATE_STRUCT{1970, 1, 1};
        return;
    }
    // struct tm counts years from 1900 and months from 0.
    out->year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    out->month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    out->day = static_cast<SQLUSMALLINT>(local.tm_mday);
}

} // namespace qbdriver::convert
