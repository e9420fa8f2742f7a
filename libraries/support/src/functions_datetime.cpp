// The date and time handlers of the scalar function catalogue.  Dates go
// through the calendar's day numbers (always the automatic calendar), the
// current date and time come from the statement clock, one instant for the
// whole statement, and additions are the date-time family's, with 64-bit
// counts.  Fields are read as the value holds them; only DAYNAME and
// MONTHNAME check theirs, so that a name is never looked up outside its
// table.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "internal/clock.h"
#include "internal/dateadd.h"
#include "internal/functions.h"
#include "internal/interval_types.h"
#include "qbsupp/calendar.h"
#include "qbsupp/interval.h"
#include "qbsupp/parsetree.h"

namespace qbsupp {

namespace {

constexpr int32_t automatic = JDN_AUTOMATIC;

constexpr const char *day_names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char *month_names[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
static_assert(sizeof day_names / sizeof *day_names == 7);
static_assert(sizeof month_names / sizeof *month_names == 12);

// EXTRACT's field codes are the table's fields in order.
static_assert(QB_EXTRACT_YEAR == static_cast<int>(interval_types::Field::year) &&
              QB_EXTRACT_SECOND == static_cast<int>(interval_types::Field::second));

// The interval units of TIMESTAMPADD and TIMESTAMPDIFF, in the order of
// their keywords.
enum class Unit { frac_second, second, minute, hour, day, week, month, quarter, year, none };

constexpr const char *unit_keywords[] = {
    "SQL_TSI_FRAC_SECOND", "SQL_TSI_SECOND", "SQL_TSI_MINUTE",  "SQL_TSI_HOUR", "SQL_TSI_DAY",
    "SQL_TSI_WEEK",        "SQL_TSI_MONTH",  "SQL_TSI_QUARTER", "SQL_TSI_YEAR",
};
static_assert(sizeof unit_keywords / sizeof *unit_keywords == static_cast<size_t>(Unit::none));

constexpr int64_t nanoseconds_per_second = 1000000000;
constexpr int64_t seconds_per_day = 86400;

// A date and time of day with every field; a date is one at midnight.
using Moment = SQL_TIMESTAMP_STRUCT;

// The statement clock in local broken-down time, fraction 0.  The
// conversion is the re-entrant one, after tzset, so that a change of TZ is
// seen as the calendar's current-date functions see it.  An environment
// without a statement reads the library's clock; an instant that cannot be
// converted gives all fields 0.
Moment statement_clock(const EvalEnv *env) {
    std::time_t now = env->statement ? env->statement->now : clock_now();
    struct tm local;
    tzset();
    if (!localtime_r(&now, &local)) return Moment{};
    Moment m{};
    m.year = static_cast<SQLSMALLINT>(int64_t{local.tm_year} + 1900);
    m.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    m.day = static_cast<SQLUSMALLINT>(local.tm_mday);
    m.hour = static_cast<SQLUSMALLINT>(local.tm_hour);
    m.minute = static_cast<SQLUSMALLINT>(local.tm_min);
    m.second = static_cast<SQLUSMALLINT>(local.tm_sec);
    return m;
}

// An operand as a full date and time: a timestamp as it is, a date at
// 00:00:00, anything else as a time of day on the statement clock's date.
Moment moment_of(const EvalEnv *env, const Value *v) {
    if (v->value_type == VT_TIMESTAMP) return v->data.timestamp;
    if (v->value_type == VT_DATE) {
        Moment m{};
        m.year = v->data.date.year;
        m.month = v->data.date.month;
        m.day = v->data.date.day;
        return m;
    }
    Moment m = statement_clock(env);
    m.hour = v->data.time.hour;
    m.minute = v->data.time.minute;
    m.second = v->data.time.second;
    return m;
}

// A date and a timestamp share their first three fields.
inline const SQL_DATE_STRUCT &date_of(const Value *v) {
    return v->data.date;
}

inline int32_t day_number(int32_t year, int32_t month, int32_t day) {
    return ymd_to_jdnl(year, month, day, automatic);
}

inline int32_t day_number(const SQL_DATE_STRUCT &d) {
    return day_number(d.year, d.month, d.day);
}

// True when the fields name a day of the calendar (no month 13, no
// 30 February, no year 0, none of the days dropped in 1752).
bool exists(int32_t year, int32_t month, int32_t day) {
    int32_t y, m, d;
    jdnl_to_ymd(day_number(year, month, day), &y, &m, &d, automatic);
    return y == year && m == month && d == day;
}

// Years without a year 0 as consecutive numbers (1 BC is 0), and back.
inline int64_t astronomical(int64_t year) {
    return year < 0 ? year + 1 : year;
}
inline int64_t civil(int64_t year) {
    return year <= 0 ? year - 1 : year;
}

int32_t last_day(int32_t year, int32_t month) {
    int64_t next_year = year, next_month = int64_t{month} + 1;
    if (next_month > 12) {
        next_month = 1;
        next_year = civil(astronomical(year) + 1);
    }
    const int32_t first_of_next =
        day_number(static_cast<int32_t>(next_year), static_cast<int32_t>(next_month), 1);
    int32_t d;
    jdnl_to_ymd(first_of_next - 1, nullptr, nullptr, &d, automatic);
    return d;
}

inline int32_t weekday(const SQL_DATE_STRUCT &d) {
    return jdnl_to_dow(day_number(d));
}

inline int32_t day_of_year(const SQL_DATE_STRUCT &d) {
    return static_cast<int32_t>(int64_t{day_number(d)} - day_number(d.year, 1, 1) + 1);
}

// Weeks begin on Sunday; week 1 holds 1 January.
inline int32_t week_of_year(const SQL_DATE_STRUCT &d) {
    int32_t first = day_number(d.year, 1, 1);
    return static_cast<int32_t>((int64_t{day_number(d)} - first + jdnl_to_dow(first)) / 7 + 1);
}

inline int32_t quarter_of(const SQL_DATE_STRUCT &d) {
    return (static_cast<int32_t>(d.month) - 1) / 3 + 1;
}

// The text of the keyword argument: the column-name identifier of a
// column reference node, or null for anything else.
const char *keyword_text(const Value *argument) {
    const Node *node = reinterpret_cast<const Node *>(argument);
    if (!node || node->node_type != NODE_COLUMN_NAME) return nullptr;
    const Node *column = reinterpret_cast<const ColumnName *>(node)->column;
    if (!column || column->node_type != NODE_IDENTIFIER) return nullptr;
    return reinterpret_cast<const Identifier *>(column)->name;
}

// Keywords compare exactly, letter case included.
Unit unit_of(const Value *argument) {
    const char *text = keyword_text(argument);
    if (!text) return Unit::none;
    for (size_t i = 0; i < static_cast<size_t>(Unit::none); ++i)
        if (std::strcmp(text, unit_keywords[i]) == 0) return static_cast<Unit>(i);
    return Unit::none;
}

Value *integer_result(Value *result, int32_t n) {
    result->data.integer = n;
    return result;
}

Value *name_result(EvalEnv *env, Value *result, const char *name) {
    size_t length = std::strlen(name);
    std::memcpy(result_text(env, result, length), name, length);
    return result;
}

// Handlers of one date, time or timestamp that give an integer.
#define QB_DATE_FUNCTION(handler, expression)                                                      \
    QB_SCALAR_HANDLER(handler) {                                                                   \
        Value *result;                                                                             \
        const Value *v;                                                                            \
        if (opening(env, argument_count, arguments, VT_INTEGER, result, v)) return result;         \
        return integer_result(result, (expression));                                               \
    }

// HOUR, MINUTE and SECOND read a time's fields, or a timestamp's.
inline int32_t time_field(const Value *v, SQLUSMALLINT SQL_TIME_STRUCT::*of_time,
                          SQLUSMALLINT SQL_TIMESTAMP_STRUCT::*of_timestamp) {
    return v->value_type == VT_TIME ? v->data.time.*of_time : v->data.timestamp.*of_timestamp;
}

[[noreturn]] void cannot_extract(EvalEnv *env, const char *message) {
    exec_distinct_error(env, "HY000", message);
}

// The one field of an interval, with the interval's sign; 0 for a field
// of its family that its type lacks (and for an unknown type or field
// code).  A field of the other family takes the error exit.
int32_t extract_from_interval(EvalEnv *env, int32_t field, const Value *source) {
    namespace types = interval_types;
    const SQL_INTERVAL_STRUCT &iv = source->data.interval;
    const bool year_month_interval = source->value_type == VT_INTERVAL_YM;
    if (field < QB_EXTRACT_YEAR || field > QB_EXTRACT_SECOND) return 0;
    const types::Field f = static_cast<types::Field>(field);
    if (year_month_interval && !types::is_year_month(f)) {
        switch (field) {
        case QB_EXTRACT_DAY:
            cannot_extract(env, "Cannot extract DAY from INTERVAL YEAR/MONTH");
        case QB_EXTRACT_HOUR:
            cannot_extract(env, "Cannot extract HOUR from INTERVAL YEAR/MONTH");
        case QB_EXTRACT_MINUTE:
            cannot_extract(env, "Cannot extract MINUTE from INTERVAL YEAR/MONTH");
        default:
            cannot_extract(env, "Cannot extract SECOND from INTERVAL YEAR/MONTH");
        }
    }
    if (!year_month_interval && types::is_year_month(f))
        cannot_extract(env, "Cannot extract YEAR/MONTH from INTERVAL DAY");
    const types::TypeInfo *type = types::info_of(&iv);
    if (!type || !types::includes(*type, f)) return 0;
    // Fields are 32-bit magnitudes; the result keeps the low 32 bits.
    const uint32_t n = types::field_value(iv, f);
    return static_cast<int32_t>(iv.interval_sign == 1 ? 0u - n : n);
}

// The fields of a date, time or timestamp; 0 for a field the type lacks.
int32_t extract_field(int32_t field, const Value *v) {
    const bool has_date = v->value_type == VT_DATE || v->value_type == VT_TIMESTAMP;
    const bool has_time = v->value_type == VT_TIME || v->value_type == VT_TIMESTAMP;
    if (has_date) {
        const SQL_DATE_STRUCT &d = date_of(v);
        if (field == QB_EXTRACT_YEAR) return d.year;
        if (field == QB_EXTRACT_MONTH) return d.month;
        if (field == QB_EXTRACT_DAY) return d.day;
    }
    if (has_time) {
        if (field == QB_EXTRACT_HOUR) return time_field(v, &SQL_TIME_STRUCT::hour, &Moment::hour);
        if (field == QB_EXTRACT_MINUTE)
            return time_field(v, &SQL_TIME_STRUCT::minute, &Moment::minute);
        if (field == QB_EXTRACT_SECOND)
            return time_field(v, &SQL_TIME_STRUCT::second, &Moment::second);
    }
    return 0;
}

// Nanoseconds from a to b, exactly: whole days from the day numbers, then
// the time of day.
__int128 nanoseconds_between(const Moment &a, const Moment &b) {
    auto of_day = [](const Moment &m) {
        return (int64_t{m.hour} * 3600 + int64_t{m.minute} * 60 + m.second) *
                   nanoseconds_per_second +
               m.fraction;
    };
    int64_t days = int64_t{day_number(b.year, b.month, b.day)} - day_number(a.year, a.month, a.day);
    return static_cast<__int128>(days) * seconds_per_day * nanoseconds_per_second + of_day(b) -
           of_day(a);
}

// The whole months n, toward zero, for which start + n months (the day
// becoming the month's last when the month lacks it, as date-time addition
// has it) does not pass the end.
int64_t months_between(const Moment &start, const Moment &end) {
    auto index = [](const Moment &m) { return astronomical(m.year) * 12 + m.month - 1; };
    int64_t n = index(end) - index(start);
    if (n == 0) return 0;
    // start + n months lands in the end's month, on this day:
    int32_t day =
        exists(end.year, end.month, start.day) ? start.day : last_day(end.year, end.month);
    // -1, 0 or 1 as day d1 at t1's time of day is before, at or after d2 at t2's.
    auto order = [](int64_t d1, const Moment &t1, int64_t d2, const Moment &t2) {
        if (d1 != d2) return d1 > d2 ? 1 : -1;
        int64_t a = (int64_t{t1.hour} * 60 + t1.minute) * 60 + t1.second;
        int64_t b = (int64_t{t2.hour} * 60 + t2.minute) * 60 + t2.second;
        if (a != b) return a > b ? 1 : -1;
        if (t1.fraction != t2.fraction) return t1.fraction > t2.fraction ? 1 : -1;
        return 0;
    };
    const int landing = order(day, start, end.day, end);
    if (n > 0 && landing > 0) return n - 1;
    if (n < 0 && landing < 0) return n + 1;
    return n;
}

// count / unit toward zero; "22003" when that is beyond the 32-bit result.
int32_t whole_units(EvalEnv *env, __int128 count, int64_t unit) {
    const __int128 n = count / unit;
    if (n > INT32_MAX || n < INT32_MIN)
        exec_distinct_error(env, "22003", "Numeric value out of range");
    return static_cast<int32_t>(n);
}

Value *current_timestamp(EvalEnv *env) {
    Value *result = new_result(env, VT_TIMESTAMP);
    if (result) result->data.timestamp = statement_clock(env);
    return result;
}

} // namespace

QB_SCALAR_HANDLER(func_curdate) {
    Value *result;
    if (opening(env, argument_count, arguments, VT_DATE, result)) return result;
    Moment now = statement_clock(env);
    result->data.date = {now.year, now.month, now.day};
    return result;
}

QB_SCALAR_HANDLER(func_curtime) {
    Value *result;
    if (opening(env, argument_count, arguments, VT_TIME, result)) return result;
    Moment now = statement_clock(env);
    result->data.time = {now.hour, now.minute, now.second};
    return result;
}

QB_SCALAR_HANDLER(func_curtstamp) {
    return current_timestamp(env);
}

QB_SCALAR_HANDLER(func_now) {
    return current_timestamp(env);
}

QB_DATE_FUNCTION(func_dayofmonth, date_of(v).day)
QB_DATE_FUNCTION(func_month, date_of(v).month)
QB_DATE_FUNCTION(func_dayofweek, weekday(date_of(v)) + 1)
QB_DATE_FUNCTION(func_dayofyear, day_of_year(date_of(v)))
QB_DATE_FUNCTION(func_week, week_of_year(date_of(v)))
QB_DATE_FUNCTION(func_quarter, quarter_of(date_of(v)))
QB_DATE_FUNCTION(func_hour, time_field(v, &SQL_TIME_STRUCT::hour, &Moment::hour))
QB_DATE_FUNCTION(func_minute, time_field(v, &SQL_TIME_STRUCT::minute, &Moment::minute))
QB_DATE_FUNCTION(func_second, time_field(v, &SQL_TIME_STRUCT::second, &Moment::second))

QB_SCALAR_HANDLER(func_year) {
    Value *result;
    const Value *v;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, v)) return result;
    if (v->value_type != VT_STRING && v->value_type != VT_LONG_VARCHAR)
        return integer_result(result, date_of(v).year);
    // The number at the start of the text, as atoi reads it: clamped to 64
    // bits, its low 32 bits kept.
    ArgumentText t = argument_text(env, v);
    int32_t year = static_cast<int32_t>(std::strtoll(t.text, nullptr, 10));
    release_text(env, t);
    return integer_result(result, year);
}

QB_SCALAR_HANDLER(func_dayname) {
    Value *result;
    const Value *v;
    if (opening(env, argument_count, arguments, VT_STRING, result, v)) return result;
    const SQL_DATE_STRUCT &d = date_of(v);
    if (!exists(d.year, d.month, d.day)) return null_result(result);
    return name_result(env, result, day_names[weekday(d)]);
}

QB_SCALAR_HANDLER(func_monthname) {
    Value *result;
    const Value *v;
    if (opening(env, argument_count, arguments, VT_STRING, result, v)) return result;
    const SQL_DATE_STRUCT &d = date_of(v);
    if (d.month < 1 || d.month > 12) return null_result(result);
    return name_result(env, result, month_names[d.month - 1]);
}

QB_SCALAR_HANDLER(func_extract) {
    Value *result;
    const Value *field, *source;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, field, source)) return result;
    const int32_t f = get_int_from_value(field);
    if (source->value_type == VT_INTERVAL_YM || source->value_type == VT_INTERVAL_DS)
        return integer_result(result, extract_from_interval(env, f, source));
    return integer_result(result, extract_field(f, source));
}

QB_SCALAR_HANDLER(func_timestampadd) {
    // A NULL result carries no value type: the type is the one asked for.
    Value *result;
    if (opening(env, argument_count, arguments, 0, result)) return result;
    // The first argument is the unit's keyword node, not a value.
    const Value *count = argument(argument_count, arguments, 1);
    const Value *source = argument(argument_count, arguments, 2);
    if (is_null(count) || is_null(source)) return null_result(result);
    const int64_t n = get_int_from_value(count);

    // The caller asks for a date or a time in the last argument-mask slot;
    // anything else there (the catalogue's 0) asks for a timestamp.
    const int32_t wanted = function ? function->arg_types[QB_FUNCTION_ARG_SLOTS - 1] : 0;
    const Moment m = moment_of(env, source);
    if (wanted == SQL_TYPE_DATE) {
        result->value_type = VT_DATE;
        result->data.date = {m.year, m.month, m.day};
    } else if (wanted == SQL_TYPE_TIME) {
        result->value_type = VT_TIME;
        result->data.time = {m.hour, m.minute, m.second};
    } else {
        result->value_type = VT_TIMESTAMP;
        result->data.timestamp = m;
    }

    // Every product and sum in 64 bits.
    int64_t months = 0, seconds = 0, nanoseconds = 0, days = 0;
    const Unit unit = unit_of(argument(argument_count, arguments, 0));
    switch (unit) {
    case Unit::frac_second:
        nanoseconds = n;
        break;
    case Unit::second:
        seconds = n;
        break;
    case Unit::minute:
        seconds = 60 * n;
        break;
    case Unit::hour:
        seconds = 3600 * n;
        break;
    case Unit::day:
        days = n;
        seconds = seconds_per_day * n;
        break;
    case Unit::week:
        days = 7 * n;
        seconds = 7 * seconds_per_day * n;
        break;
    case Unit::month:
        months = n;
        break;
    case Unit::quarter:
        months = 3 * n;
        break;
    case Unit::year:
        months = 12 * n;
        break;
    case Unit::none:
        return result;
    }
    const bool of_time_of_day = unit <= Unit::hour;
    if (result->value_type == VT_TIME && of_time_of_day)
        time_add_wide(result, result, seconds, nanoseconds);
    else if (result->value_type == VT_DATE && !of_time_of_day)
        date_add_wide(result, result, months, days);
    else
        timestamp_add_wide(result, result, months, seconds, nanoseconds);
    return result;
}

QB_SCALAR_HANDLER(func_timestampdiff) {
    Value *result;
    if (opening(env, argument_count, arguments, VT_INTEGER, result)) return result;
    // The first argument is the unit's keyword node, not a value.
    const Value *start = argument(argument_count, arguments, 1);
    const Value *end = argument(argument_count, arguments, 2);
    if (is_null(start) || is_null(end)) return null_result(result);
    const Unit unit = unit_of(argument(argument_count, arguments, 0));
    if (unit == Unit::none) return integer_result(result, 0);
    const Moment a = moment_of(env, start), b = moment_of(env, end);
    switch (unit) {
    case Unit::month:
    case Unit::quarter:
    case Unit::year: {
        // Months differ by far less than 32 bits: years are 16 bits wide.
        const int64_t months = months_between(a, b);
        const int64_t per = unit == Unit::month ? 1 : unit == Unit::quarter ? 3 : 12;
        return integer_result(result, static_cast<int32_t>(months / per));
    }
    default:
        break;
    }
    constexpr int64_t units[] = {1,
                                 nanoseconds_per_second,
                                 60 * nanoseconds_per_second,
                                 3600 * nanoseconds_per_second,
                                 seconds_per_day * nanoseconds_per_second,
                                 7 * seconds_per_day * nanoseconds_per_second};
    return integer_result(
        result, whole_units(env, nanoseconds_between(a, b), units[static_cast<int>(unit)]));
}

} // namespace qbsupp
