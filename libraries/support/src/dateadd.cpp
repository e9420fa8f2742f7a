// Date-time addition: months, seconds and nanoseconds added to dates, times
// and timestamps.  The time fields carry into each other by floor division
// in 64 bits, so a negative count borrows and no 32-bit count can overflow;
// whole days go through the calendar's day numbers, months through a
// month index with the day clamped to the new month's length.
#include <cstdint>
#include <cstring>

#include "internal/dateadd.h"
#include "internal/value_record.h"
#include "qbsupp/calendar.h"
#include "qbsupp/interval.h"
#include "qbsupp/value.h"

namespace {

constexpr int32_t automatic = JDN_AUTOMATIC;

// A date and time of day as the operand holds it, widened.
struct Moment {
    int32_t year, month, day;
    int64_t hour, minute, second, fraction;
};

inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Splits `value` into 0 .. unit-1 and returns the carry.
inline int64_t carry(int64_t &value, int64_t unit) {
    if (value >= 0 && value < unit) return 0;
    int64_t q = floor_div(value, unit);
    value -= q * unit;
    return q;
}

bool read(const Value *v, Moment &m) {
    m = Moment{};
    switch (v->value_type) {
    case VT_DATE:
        m.year = v->data.date.year;
        m.month = v->data.date.month;
        m.day = v->data.date.day;
        return true;
    case VT_TIME:
        m.hour = v->data.time.hour;
        m.minute = v->data.time.minute;
        m.second = v->data.time.second;
        return true;
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT &t = v->data.timestamp;
        m.year = t.year;
        m.month = t.month;
        m.day = t.day;
        m.hour = t.hour;
        m.minute = t.minute;
        m.second = t.second;
        m.fraction = t.fraction;
        return true;
    }
    default:
        return false;
    }
}

// Years without a year 0, as the calendar numbers them, and back.
inline int64_t astronomical(int64_t year) {
    return year < 0 ? year + 1 : year;
}
inline int64_t civil(int64_t year) {
    return year <= 0 ? year - 1 : year;
}

// Years travel in 16 bits (modular, like the stored field).
inline int32_t year16(int64_t year) {
    return static_cast<int16_t>(year);
}

int32_t last_day(int32_t year, int32_t month) {
    int32_t next_year = year, next_month = month + 1;
    if (next_month > 12) {
        next_month = 1;
        next_year = year16(civil(astronomical(year) + 1));
    }
    int32_t y, m, d;
    jdnl_to_ymd(ymd_to_jdnl(next_year, next_month, 1, automatic) - 1, &y, &m, &d, automatic);
    return d;
}

bool exists(int32_t year, int32_t month, int32_t day) {
    int32_t y, m, d;
    jdnl_to_ymd(ymd_to_jdnl(year, month, day, automatic), &y, &m, &d, automatic);
    return y == year && m == month && d == day;
}

// Adds whole days, then months, to a date of a year above 0.
void shift_date(Moment &m, int64_t days, int64_t months) {
    // The day number keeps its low 32 bits, like the calendar's own.
    uint32_t n = static_cast<uint32_t>(ymd_to_jdnl(m.year, m.month, m.day, automatic));
    n += static_cast<uint32_t>(days);
    jdnl_to_ymd(static_cast<int32_t>(n), &m.year, &m.month, &m.day, automatic);
    if (months == 0) return;
    int64_t index = astronomical(m.year) * 12 + (m.month - 1) + months;
    int64_t month0 = index;
    int64_t year = carry(month0, 12);
    m.year = year16(civil(year));
    m.month = static_cast<int32_t>(month0) + 1;
    if (!exists(m.year, m.month, m.day)) m.day = last_day(m.year, m.month);
}

// The arithmetic of timestamp_add: everything but the writing.
void add(Moment &m, int64_t months, int64_t seconds, int64_t nanoseconds) {
    m.fraction += nanoseconds;
    m.second += seconds + carry(m.fraction, 1000000000);
    m.minute += carry(m.second, 60);
    m.hour += carry(m.minute, 60);
    const int64_t days = carry(m.hour, 24);
    if (m.year > 0) shift_date(m, days, months);
}

inline void write_date(SQL_DATE_STRUCT &d, const Moment &m) {
    d.year = static_cast<SQLSMALLINT>(m.year);
    d.month = static_cast<SQLUSMALLINT>(m.month);
    d.day = static_cast<SQLUSMALLINT>(m.day);
}

inline void write_time(SQL_TIME_STRUCT &t, const Moment &m) {
    t.hour = static_cast<SQLUSMALLINT>(m.hour);
    t.minute = static_cast<SQLUSMALLINT>(m.minute);
    t.second = static_cast<SQLUSMALLINT>(m.second);
}

void write_timestamp(SQL_TIMESTAMP_STRUCT &t, const Moment &m) {
    t.year = static_cast<SQLSMALLINT>(m.year);
    t.month = static_cast<SQLUSMALLINT>(m.month);
    t.day = static_cast<SQLUSMALLINT>(m.day);
    t.hour = static_cast<SQLUSMALLINT>(m.hour);
    t.minute = static_cast<SQLUSMALLINT>(m.minute);
    t.second = static_cast<SQLUSMALLINT>(m.second);
    t.fraction = static_cast<SQLUINTEGER>(m.fraction);
}

} // namespace

namespace qbsupp {

void timestamp_add_wide(Value *result, const Value *source, int64_t months, int64_t seconds,
                        int64_t nanoseconds) {
    Moment m;
    if (!read(source, m)) return;
    add(m, months, seconds, nanoseconds);
    const int32_t type = source->value_type;
    qbsupp::inherit_record(result, source);
    if (type == VT_DATE)
        write_date(result->data.date, m);
    else if (type == VT_TIME)
        write_time(result->data.time, m);
    else
        write_timestamp(result->data.timestamp, m);
}

void time_add_wide(Value *result, const Value *source, int64_t seconds, int64_t nanoseconds) {
    Moment m;
    read(source, m); // a date or any other source reads as 00:00:00
    m.second += seconds;
    if (nanoseconds < 0 || nanoseconds > 999999999)
        m.second += nanoseconds / 1000000000; // truncated; the rest is dropped
    m.minute += carry(m.second, 60);
    m.hour += carry(m.minute, 60);
    carry(m.hour, 24); // whole days are dropped
    switch (result->value_type) {
    case VT_TIME:
        write_time(result->data.time, m);
        break;
    case VT_DATE:
    case VT_TIMESTAMP: {
        // A date's record reads its time of day in the timestamp layout.
        SQL_TIMESTAMP_STRUCT &t = result->data.timestamp;
        t.hour = static_cast<SQLUSMALLINT>(m.hour);
        t.minute = static_cast<SQLUSMALLINT>(m.minute);
        t.second = static_cast<SQLUSMALLINT>(m.second);
        t.fraction = 0;
        break;
    }
    default:
        break;
    }
}

void date_add_wide(Value *result, const Value *source, int64_t months, int64_t days) {
    Moment m;
    read(source, m);
    m.hour = m.minute = m.second = m.fraction = 0;
    if (m.year > 0) shift_date(m, days, months);
    switch (result->value_type) {
    case VT_DATE:
        write_date(result->data.date, m);
        break;
    case VT_TIME:
        result->data.time = SQL_TIME_STRUCT{};
        break;
    case VT_TIMESTAMP:
        write_timestamp(result->data.timestamp, m);
        break;
    default:
        break;
    }
}

} // namespace qbsupp

void timestamp_add(Value *result, const Value *source, int32_t months, int32_t seconds,
                   int32_t nanoseconds) {
    qbsupp::timestamp_add_wide(result, source, months, seconds, nanoseconds);
}

void timestamp_add_noconvert(Value *result, const Value *source, int32_t months, int32_t seconds,
                             int32_t nanoseconds) {
    Moment m;
    if (!read(source, m)) return;
    add(m, months, seconds, nanoseconds);
    qbsupp::inherit_record(result, source);
    result->value_type = VT_TIMESTAMP;
    write_timestamp(result->data.timestamp, m);
}

void time_add(Value *result, const Value *source, int32_t seconds, int32_t nanoseconds) {
    qbsupp::time_add_wide(result, source, seconds, nanoseconds);
}

void date_add(Value *result, const Value *source, int32_t months, int32_t days) {
    qbsupp::date_add_wide(result, source, months, days);
}
