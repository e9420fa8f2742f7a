// A compact text form of dates, times, timestamps, intervals and numbers
// for the tables of the interval and date-time tests.
//
//   D:2001-03-15   T:23:30:00   TS:2001-12-31 23:59:59.999999999
//   1y 6mo   -0d 1h   1m 30.25s   (units y mo d h m s; the first and the
//                                  last unit present give the type)
//   I:3 (integer)   F:2.5 (double)   NULL
//
// show() writes a value back in the same form; an interval whose value type
// does not match its interval type gets " !kind", one with non-zero fields
// outside its type " !junk".
#pragma once

#include <locale.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qbsupp/memory.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/value.h"

namespace qbtest {

// strtod in the C locale whatever locale the test has set: literals are
// written with a point.
inline double c_strtod(const char *text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text, nullptr, c_locale);
}

// A cleared value of the pool: not NULL, default interval precisions (null
// when memory runs out).
inline Value *blank_value(MemHandle *pool) {
    Value *v = NewValue(pool, 0);
    if (!v) return nullptr;
    std::memset(reinterpret_cast<char *>(v) + sizeof v->node_type, 0,
                sizeof(Value) - sizeof v->node_type);
    v->pool = pool;
    v->leading_precision = 2;
    v->seconds_precision = 6;
    return v;
}

namespace detail {

// Units in order of significance; the day-time ones are 2 to 5.
constexpr const char *units[] = {"y", "mo", "d", "h", "m", "s"};

// The interval type spanning unit positions first..last, or 0.
inline int32_t span(int first, int last) {
    if (first == 0) return last == 0 ? SQL_IS_YEAR : last == 1 ? SQL_IS_YEAR_TO_MONTH : 0;
    if (first == 1) return last == 1 ? SQL_IS_MONTH : 0;
    static const int32_t day_time[4][4] = {
        {SQL_IS_DAY, SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE, SQL_IS_DAY_TO_SECOND},
        {0, SQL_IS_HOUR, SQL_IS_HOUR_TO_MINUTE, SQL_IS_HOUR_TO_SECOND},
        {0, 0, SQL_IS_MINUTE, SQL_IS_MINUTE_TO_SECOND},
        {0, 0, 0, SQL_IS_SECOND}};
    return last >= first ? day_time[first - 2][last - 2] : 0;
}

// The unit positions of an interval type: first and last.
inline bool positions(int32_t type, int &first, int &last) {
    for (first = 0; first < 6; ++first)
        for (last = first; last < 6; ++last)
            if (span(first, last) == type) return true;
    return false;
}

inline uint32_t *field(SQL_INTERVAL_STRUCT &iv, int unit) {
    switch (unit) {
    case 0:
        return &iv.intval.year_month.year;
    case 1:
        return &iv.intval.year_month.month;
    case 2:
        return &iv.intval.day_second.day;
    case 3:
        return &iv.intval.day_second.hour;
    case 4:
        return &iv.intval.day_second.minute;
    default:
        return &iv.intval.day_second.second;
    }
}

} // namespace detail

// The interval of the text form into iv; false when the text is not one.
inline bool parse_interval(const std::string &text, SQL_INTERVAL_STRUCT &iv) {
    iv = SQL_INTERVAL_STRUCT{};
    const char *p = text.c_str();
    if (*p == '-') {
        iv.interval_sign = 1;
        ++p;
    }
    int first = -1, last = -1;
    while (*p) {
        char *end;
        unsigned long long n = std::strtoull(p, &end, 10);
        uint32_t nanos = 0;
        if (*end == '.') {
            uint32_t scale = 100000000;
            for (++end; *end >= '0' && *end <= '9'; ++end, scale /= 10)
                nanos += static_cast<uint32_t>(*end - '0') * scale;
        }
        int unit = -1;
        for (int u = 0; u < 6; ++u) {
            size_t len = std::strlen(detail::units[u]);
            if (std::strncmp(end, detail::units[u], len) == 0 &&
                (end[len] == ' ' || end[len] == '\0') && (unit < 0 || len > 1))
                unit = u;
        }
        if (end == p || unit < 0) return false;
        *detail::field(iv, unit) = static_cast<uint32_t>(n);
        if (unit == 5) iv.intval.day_second.fraction = nanos;
        if (first < 0) first = unit;
        last = unit;
        p = end + std::strlen(detail::units[unit]);
        while (*p == ' ')
            ++p;
    }
    int32_t type = first < 0 ? 0 : detail::span(first, last);
    iv.interval_type = static_cast<SQLINTERVAL>(type);
    return type != 0;
}

inline std::string show_interval(const SQL_INTERVAL_STRUCT &given) {
    SQL_INTERVAL_STRUCT iv = given;
    int first, last;
    if (!detail::positions(iv.interval_type, first, last))
        return "bad type " + std::to_string(static_cast<int>(iv.interval_type));
    std::string out = iv.interval_sign == 1 ? "-" : iv.interval_sign == 0 ? "" : "?";
    for (int u = first; u <= last; ++u) {
        if (u > first) out += ' ';
        out += std::to_string(*detail::field(iv, u));
        uint32_t nanos = iv.intval.day_second.fraction;
        if (u == 5 && nanos) {
            char digits[16];
            std::snprintf(digits, sizeof digits, ".%09" PRIu32, nanos);
            std::string f = digits;
            f.erase(f.find_last_not_of('0') + 1);
            out += f;
        }
        out += detail::units[u];
    }
    // The variants overlap: year and month share their words with day and
    // hour, so each kind checks only its own words.
    bool junk = false;
    const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    int lowest = first <= 1 ? 0 : 2, highest = first <= 1 ? 1 : 5;
    for (int u = lowest; u <= highest; ++u)
        if ((u < first || u > last) && *detail::field(iv, u) != 0) junk = true;
    if (first <= 1 && (ds.minute || ds.second)) junk = true;
    if (last < 5 && ds.fraction) junk = true;
    if (junk) out += " !junk";
    return out;
}

// A value of the text form in the pool (null when memory runs out).
inline Value *make_value(MemHandle *pool, const std::string &text) {
    Value *v = blank_value(pool);
    if (!v) return nullptr;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    unsigned nanos = 0;
    if (text == "NULL") {
        v->value_type = VT_INTEGER;
        v->null_indicator = -1;
    } else if (text.rfind("I:", 0) == 0) {
        v->value_type = VT_INTEGER;
        v->data.integer = static_cast<int32_t>(std::strtol(text.c_str() + 2, nullptr, 10));
    } else if (text.rfind("F:", 0) == 0) {
        v->value_type = VT_DOUBLE;
        v->data.real = c_strtod(text.c_str() + 2);
    } else if (text.rfind("TS:", 0) == 0) {
        v->value_type = VT_TIMESTAMP;
        std::sscanf(text.c_str() + 3, "%d-%d-%d %d:%d:%d.%u", &y, &mo, &d, &h, &mi, &s, &nanos);
        v->data.timestamp = {static_cast<SQLSMALLINT>(y),
                             static_cast<SQLUSMALLINT>(mo),
                             static_cast<SQLUSMALLINT>(d),
                             static_cast<SQLUSMALLINT>(h),
                             static_cast<SQLUSMALLINT>(mi),
                             static_cast<SQLUSMALLINT>(s),
                             nanos};
    } else if (text.rfind("D:", 0) == 0) {
        v->value_type = VT_DATE;
        std::sscanf(text.c_str() + 2, "%d-%d-%d", &y, &mo, &d);
        v->data.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo),
                        static_cast<SQLUSMALLINT>(d)};
    } else if (text.rfind("T:", 0) == 0) {
        v->value_type = VT_TIME;
        std::sscanf(text.c_str() + 2, "%d:%d:%d", &h, &mi, &s);
        v->data.time = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi),
                        static_cast<SQLUSMALLINT>(s)};
    } else {
        if (!parse_interval(text, v->data.interval)) ADD_FAILURE() << "not an interval: " << text;
        int32_t t = v->data.interval.interval_type;
        bool ym = t == SQL_IS_YEAR || t == SQL_IS_MONTH || t == SQL_IS_YEAR_TO_MONTH;
        v->value_type = ym ? VT_INTERVAL_YM : VT_INTERVAL_DS;
    }
    return v;
}

inline std::string show(const Value *v) {
    if (v->null_indicator == -1) return "NULL";
    char text[64];
    switch (v->value_type) {
    case VT_INTEGER:
        return "I:" + std::to_string(v->data.integer);
    case VT_DATE: {
        const SQL_DATE_STRUCT &d = v->data.date;
        std::snprintf(text, sizeof text, "D:%d-%02u-%02u", d.year, d.month, d.day);
        return text;
    }
    case VT_TIME: {
        const SQL_TIME_STRUCT &t = v->data.time;
        std::snprintf(text, sizeof text, "T:%02u:%02u:%02u", t.hour, t.minute, t.second);
        return text;
    }
    case VT_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT &t = v->data.timestamp;
        int n = std::snprintf(text, sizeof text, "TS:%d-%02u-%02u %02u:%02u:%02u", t.year, t.month,
                              t.day, t.hour, t.minute, t.second);
        if (t.fraction)
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%09" PRIu32,
                          static_cast<uint32_t>(t.fraction));
        return text;
    }
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        std::string out = show_interval(v->data.interval);
        int32_t t = v->data.interval.interval_type;
        bool ym = t == SQL_IS_YEAR || t == SQL_IS_MONTH || t == SQL_IS_YEAR_TO_MONTH;
        if (ym != (v->value_type == VT_INTERVAL_YM)) out += " !kind";
        return out;
    }
    default:
        return "value type " + std::to_string(v->value_type);
    }
}

} // namespace qbtest
