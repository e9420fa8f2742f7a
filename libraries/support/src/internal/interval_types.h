// The one table of the thirteen interval types: which fields each holds,
// from its leading field to its trailing one, and the helpers that read and
// write those fields.  Arithmetic, storage, rendering, EXTRACT and the
// interval literals all walk this table instead of switching over the
// codes, so a type is described once.
//
// An interval_type word is read as the 32-bit word it is: a damaged record
// may hold any value, and loading one outside the enumeration as the
// enumeration is undefined.  Unknown codes have no row (info gives null).
// Header-only and allocation-free: safe on paths the error exit can cross.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "qbsupp/odbc_types.h"

namespace qbsupp::interval_types {

// The fields, most significant first within each family.  The order is
// also that of EXTRACT's field codes (0 to 5), and of the parser's FIELD_*
// codes less one (FIELD_YEAR 1 to FIELD_SECOND 6).
enum class Field : int8_t { year, month, day, hour, minute, second };

constexpr int field_count = 6;

struct TypeInfo {
    int32_t code;   // SQL_IS_*
    Field leading;  // the first field the type holds
    Field trailing; // the last field the type holds
};

constexpr TypeInfo types[] = {
    {SQL_IS_YEAR, Field::year, Field::year},
    {SQL_IS_MONTH, Field::month, Field::month},
    {SQL_IS_DAY, Field::day, Field::day},
    {SQL_IS_HOUR, Field::hour, Field::hour},
    {SQL_IS_MINUTE, Field::minute, Field::minute},
    {SQL_IS_SECOND, Field::second, Field::second},
    {SQL_IS_YEAR_TO_MONTH, Field::year, Field::month},
    {SQL_IS_DAY_TO_HOUR, Field::day, Field::hour},
    {SQL_IS_DAY_TO_MINUTE, Field::day, Field::minute},
    {SQL_IS_DAY_TO_SECOND, Field::day, Field::second},
    {SQL_IS_HOUR_TO_MINUTE, Field::hour, Field::minute},
    {SQL_IS_HOUR_TO_SECOND, Field::hour, Field::second},
    {SQL_IS_MINUTE_TO_SECOND, Field::minute, Field::second},
};

constexpr int type_count = sizeof types / sizeof *types;

constexpr bool is_year_month(Field f) {
    return f == Field::year || f == Field::month;
}

// The row of a code, or null for a code outside the enumeration.
constexpr const TypeInfo *info(int32_t code) {
    return code >= 1 && code <= type_count ? &types[code - 1] : nullptr;
}

constexpr bool year_month(const TypeInfo &t) {
    return is_year_month(t.leading);
}

constexpr bool has_seconds(const TypeInfo &t) {
    return t.trailing == Field::second;
}

constexpr bool includes(const TypeInfo &t, Field f) {
    return f >= t.leading && f <= t.trailing;
}

// Base units (months or seconds) in one unit of the field.
constexpr uint32_t base_units(Field f) {
    constexpr uint32_t units[field_count] = {12, 1, 86400, 3600, 60, 1};
    const auto i = static_cast<unsigned>(f);
    return i < field_count ? units[i] : 1;
}

// The field's keyword.
constexpr const char *field_name(Field f) {
    constexpr const char *names[field_count] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    const auto i = static_cast<unsigned>(f);
    return i < field_count ? names[i] : "";
}

// The type running from `leading` to `trailing`, or 0 when no type does.
constexpr int32_t span_type(Field leading, Field trailing) {
    for (const TypeInfo &t : types)
        if (t.leading == leading && t.trailing == trailing) return t.code;
    return 0;
}

constexpr Field next(Field f) {
    return static_cast<Field>(static_cast<int>(f) + 1);
}

constexpr bool table_agrees() {
    for (int i = 0; i < type_count; ++i) {
        const TypeInfo &t = types[i];
        if (t.code != i + 1 || t.leading > t.trailing) return false;
        if (is_year_month(t.leading) != is_year_month(t.trailing)) return false;
        if (span_type(t.leading, t.trailing) != t.code) return false;
    }
    // Within a family each field is a whole number of the next one.
    for (Field f : {Field::day, Field::hour, Field::minute})
        if (base_units(f) % base_units(next(f)) != 0) return false;
    return base_units(Field::year) % base_units(Field::month) == 0;
}
static_assert(table_agrees(), "the interval table lists each type once, by code, as its span");
static_assert(sizeof(SQLINTERVAL) == sizeof(int32_t), "interval_type is a 32-bit word");

inline int32_t type_of(const SQL_INTERVAL_STRUCT *interval) {
    int32_t type;
    std::memcpy(&type, &interval->interval_type, sizeof type);
    return type;
}

inline void set_type(SQL_INTERVAL_STRUCT *interval, int32_t type) {
    std::memcpy(&interval->interval_type, &type, sizeof type);
}

// The row of the interval's type, or null.
inline const TypeInfo *info_of(const SQL_INTERVAL_STRUCT *interval) {
    return info(type_of(interval));
}

inline uint32_t field_value(const SQL_INTERVAL_STRUCT &iv, Field f) {
    switch (f) {
    case Field::year:
        return iv.intval.year_month.year;
    case Field::month:
        return iv.intval.year_month.month;
    case Field::day:
        return iv.intval.day_second.day;
    case Field::hour:
        return iv.intval.day_second.hour;
    case Field::minute:
        return iv.intval.day_second.minute;
    case Field::second:
        return iv.intval.day_second.second;
    }
    return 0;
}

inline void set_field(SQL_INTERVAL_STRUCT &iv, Field f, uint32_t n) {
    switch (f) {
    case Field::year:
        iv.intval.year_month.year = n;
        break;
    case Field::month:
        iv.intval.year_month.month = n;
        break;
    case Field::day:
        iv.intval.day_second.day = n;
        break;
    case Field::hour:
        iv.intval.day_second.hour = n;
        break;
    case Field::minute:
        iv.intval.day_second.minute = n;
        break;
    case Field::second:
        iv.intval.day_second.second = n;
        break;
    }
}

// The type's fields as a count of units of `unit` (a field of the type, or
// a finer one of the same family), wrapping at 32 bits.
inline uint32_t units_of(const SQL_INTERVAL_STRUCT &iv, const TypeInfo &t, Field unit) {
    uint32_t total = 0;
    for (Field f = t.leading;; f = next(f)) {
        total += field_value(iv, f) * (base_units(f) / base_units(unit));
        if (f == t.trailing) break;
    }
    return total;
}

} // namespace qbsupp::interval_types
