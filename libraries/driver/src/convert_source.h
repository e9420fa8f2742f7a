// convert_source.h: a result value seen as the conversions read it, and
// the date, time and interval text both directions share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert_util.h"
#include "qbsupp/longdata.h"
#include "qbsupp/value.h"

namespace qbdriver::convert {

// The bytes of a string or binary value: inline, or in a long buffer's
// file (read at any position without moving the buffer's own place).
struct Bytes {
    const unsigned char *data = nullptr;
    size_t length = 0;
    LongBuffer *long_buffer = nullptr;

    // Copies n bytes from pos (pos + n <= length) to out; false when the
    // file could not be read.
    bool read(size_t pos, void *out, size_t n) const;
};

// Room for the text of any non-string value (a double's shortest form, a
// numeric with its scale, a timestamp, an interval), with the NUL.
inline constexpr size_t value_text_room = 224;

// Date, time and timestamp text in ODBC's forms: "yyyy-mm-dd",
// "hh:mm:ss", "yyyy-mm-dd hh:mm:ss[.f...]" with the fraction's trailing
// zeros dropped (none when it is zero).  Returns the length; out holds a
// NUL after it.
size_t format_date(char *out, const SQL_DATE_STRUCT &d);
size_t format_time(char *out, const SQL_TIME_STRUCT &t);
size_t format_timestamp(char *out, const SQL_TIMESTAMP_STRUCT &ts);

// An interval's fields as an interval value's text ("-1-06", "5 10:20:30.5",
// "90"); the fraction keeps at most `seconds_precision` digits (0..9) with
// trailing zeros dropped.
size_t format_interval(char *out, const SQL_INTERVAL_STRUCT &iv);

// What a date-time text holds.
enum class DatetimeKind { none, date, time, timestamp };

struct DatetimeText {
    DatetimeKind kind = DatetimeKind::none;
    SQL_TIMESTAMP_STRUCT ts{}; // date fields 0 for a time, time fields 0 for a date
    bool fraction_cut = false; // digits past the ninth were nonzero
};

// Reads a date, time or timestamp in ODBC's text forms, blanks around it
// ignored: yyyy-mm-dd, hh:mm:ss, yyyy-mm-dd hh:mm:ss[.fffffffff], or one of
// them in its escape {d '...'}, {t '...'}, {ts '...'}.  Returns false when
// the text has none of these shapes.  *valid is false when the shape is
// right but a field is out of range (month 13, 30 February, hour 24).
bool parse_datetime(const char *text, size_t n, DatetimeText *out, bool *valid);

// True when the fields form a real date (year 1..9999, the month's days,
// leap years Gregorian).  Inline: every date read from a file asks.
constexpr int days_in_month(int year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}
static_assert(days_in_month(2000, 2) == 29 && days_in_month(1900, 2) == 28 &&
                  days_in_month(2024, 2) == 29 && days_in_month(2023, 12) == 31,
              "Gregorian leap years");
constexpr bool valid_date(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= days_in_month(year, month);
}
constexpr bool valid_time(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Interval helpers: the SQL_IS_* code of an interval SQL or C type code
// (SQL_INTERVAL_YEAR ... SQL_INTERVAL_MINUTE_TO_SECOND), or 0.
inline int interval_code(int type) {
    return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND ? type - 100 : 0;
}
inline bool interval_is_year_month(int code) {
    return code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH;
}

// Reads an interval value's text for the SQL_IS_* code: its bare fields
// ("1-06", "5 10:20:30.5", "-90") or a literal INTERVAL '...' <qualifier>
// whose qualifier is the code's.  Blanks around it are ignored.  False when
// the text is not such a value; *fraction_cut when second digits past the
// ninth were dropped; *overflow when a trailing field is out of its range
// or a field passes 32 bits.
bool parse_interval(const char *text, size_t n, int code, SQL_INTERVAL_STRUCT *out,
                    bool *fraction_cut, bool *overflow);

inline bool interval_has_seconds(int code) {
    return code == SQL_IS_SECOND || code == SQL_IS_DAY_TO_SECOND || code == SQL_IS_HOUR_TO_SECOND ||
           code == SQL_IS_MINUTE_TO_SECOND;
}

// The value of the interval's leading field.
uint32_t interval_leading_field(const SQL_INTERVAL_STRUCT &iv);

// The interval with only its type's fields and a sign of SQL_TRUE or
// SQL_FALSE, whatever else the record's words hold.
SQL_INTERVAL_STRUCT clean_interval(const SQL_INTERVAL_STRUCT &src);

// A single-field interval's count of its unit as an exact number (seconds
// with their nanoseconds); false for the types of several fields.
bool interval_count(const SQL_INTERVAL_STRUCT &iv, Decimal *out);

// An interval (fraction in nanoseconds) rebuilt as another interval type
// of its kind: the fields recomputed from its total of months or seconds,
// *cut when nonzero trailing units were dropped.
enum class RebuildResult { done, kinds_differ, overflow };
RebuildResult rebuild_interval(const SQL_INTERVAL_STRUCT &src, int code, SQL_INTERVAL_STRUCT *out,
                               bool *cut);

// The current local date (for a time converted to a timestamp).
void current_date(SQL_DATE_STRUCT *out);

} // namespace qbdriver::convert
