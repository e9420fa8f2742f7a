// Intervals: flattening to base units and back, the common type of two
// interval types, comparison, and + and - with intervals, numbers and
// date-times.  Totals are 32-bit by contract and wrap; the wrapping sums
// run in unsigned arithmetic so that none of them is undefined.  The error
// exit can leave interval_operation: nothing in its frames needs
// destroying.
#include <cstdint>
#include <cstring>

#include "qbsupp/eval.h"
#include "qbsupp/interval.h"
#include "qbsupp/value.h"

namespace {

constexpr int64_t nanos_per_second = 1000000000;

// Field positions of the day-time types, most significant first.
enum Field : int8_t { day = 0, hour = 1, minute = 2, second = 3, none = -1 };

struct TypeInfo {
    int32_t multiplier;
    bool year_month;
    Field leading, trailing; // day-time types only
};

constexpr TypeInfo type_info[14] = {
    {0, false, none, none},      // 0: not a type
    {12, true, none, none},      // SQL_IS_YEAR
    {1, true, none, none},       // SQL_IS_MONTH
    {86400, false, day, day},    // SQL_IS_DAY
    {3600, false, hour, hour},   // SQL_IS_HOUR
    {60, false, minute, minute}, // SQL_IS_MINUTE
    {1, false, second, second},  // SQL_IS_SECOND
    {0, true, none, none},       // SQL_IS_YEAR_TO_MONTH
    {0, false, day, hour},       // SQL_IS_DAY_TO_HOUR
    {0, false, day, minute},     // SQL_IS_DAY_TO_MINUTE
    {0, false, day, second},     // SQL_IS_DAY_TO_SECOND
    {0, false, hour, minute},    // SQL_IS_HOUR_TO_MINUTE
    {0, false, hour, second},    // SQL_IS_HOUR_TO_SECOND
    {0, false, minute, second},  // SQL_IS_MINUTE_TO_SECOND
};

// The day-time type running from field `leading` to field `trailing`.
constexpr int32_t span_type[4][4] = {
    {SQL_IS_DAY, SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE, SQL_IS_DAY_TO_SECOND},
    {0, SQL_IS_HOUR, SQL_IS_HOUR_TO_MINUTE, SQL_IS_HOUR_TO_SECOND},
    {0, 0, SQL_IS_MINUTE, SQL_IS_MINUTE_TO_SECOND},
    {0, 0, 0, SQL_IS_SECOND},
};

constexpr bool tables_agree() {
    for (int32_t t = 1; t <= 13; ++t) {
        const TypeInfo &i = type_info[t];
        if (i.year_month != (t == SQL_IS_YEAR || t == SQL_IS_MONTH || t == SQL_IS_YEAR_TO_MONTH))
            return false;
        if (!i.year_month && span_type[i.leading][i.trailing] != t) return false;
    }
    return true;
}
static_assert(tables_agree(), "every day-time type is the span of its own fields");

// The interval type is read and written as the 32-bit word it is: a word
// outside the enumeration's range must not be loaded as the enumeration.
static_assert(sizeof(SQLINTERVAL) == sizeof(int32_t), "interval_type is a 32-bit word");

inline int32_t type_of(const SQL_INTERVAL_STRUCT *interval) {
    int32_t type;
    std::memcpy(&type, &interval->interval_type, sizeof type);
    return type;
}

inline void set_type(SQL_INTERVAL_STRUCT *interval, int32_t type) {
    std::memcpy(&interval->interval_type, &type, sizeof type);
}

constexpr bool known(int32_t type) {
    return type >= 1 && type <= 13;
}

constexpr bool has_seconds(int32_t type) {
    return type == SQL_IS_SECOND || type == SQL_IS_DAY_TO_SECOND || type == SQL_IS_HOUR_TO_SECOND ||
           type == SQL_IS_MINUTE_TO_SECOND;
}

// a + b or a - b, wrapping at 32 bits.
inline int32_t combine(int32_t a, int32_t b, bool add) {
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    return static_cast<int32_t>(add ? ua + ub : ua - ub);
}

inline bool is_interval(const Value *v) {
    return v->value_type == VT_INTERVAL_YM || v->value_type == VT_INTERVAL_DS;
}

// The result becomes a fresh interval of the given kind and type holding
// total and fraction: a reused record keeps no sign or field of before.
void store(Value *result, int32_t value_type, int32_t interval_type, int32_t total,
           int32_t fraction) {
    result->value_type = value_type;
    result->null_indicator = 0;
    result->data.interval = SQL_INTERVAL_STRUCT{};
    set_type(&result->data.interval, interval_type);
    normalise_interval(total, fraction, result);
}

inline int32_t larger(int32_t a, int32_t b) {
    return a > b ? a : b;
}

} // namespace

int32_t get_base_value(const SQL_INTERVAL_STRUCT *interval, int32_t *fraction) {
    const SQL_YEAR_MONTH_STRUCT &ym = interval->intval.year_month;
    const SQL_DAY_SECOND_STRUCT &ds = interval->intval.day_second;
    const int32_t type = type_of(interval);
    uint32_t total = 0;
    switch (type) {
    case SQL_IS_YEAR:
        total = ym.year * 12u;
        break;
    case SQL_IS_MONTH:
        total = ym.month;
        break;
    case SQL_IS_YEAR_TO_MONTH:
        total = ym.year * 12u + ym.month;
        break;
    case SQL_IS_DAY:
        total = ds.day * 86400u;
        break;
    case SQL_IS_HOUR:
        total = ds.hour * 3600u;
        break;
    case SQL_IS_MINUTE:
        total = ds.minute * 60u;
        break;
    case SQL_IS_SECOND:
        total = ds.second;
        break;
    case SQL_IS_DAY_TO_HOUR:
        total = ds.day * 86400u + ds.hour * 3600u;
        break;
    case SQL_IS_DAY_TO_MINUTE:
        total = ds.day * 86400u + ds.hour * 3600u + ds.minute * 60u;
        break;
    case SQL_IS_DAY_TO_SECOND:
        total = ds.day * 86400u + ds.hour * 3600u + ds.minute * 60u + ds.second;
        break;
    case SQL_IS_HOUR_TO_MINUTE:
        total = ds.hour * 3600u + ds.minute * 60u;
        break;
    case SQL_IS_HOUR_TO_SECOND:
        total = ds.hour * 3600u + ds.minute * 60u + ds.second;
        break;
    case SQL_IS_MINUTE_TO_SECOND:
        total = ds.minute * 60u + ds.second;
        break;
    default:
        break;
    }
    uint32_t nanos = has_seconds(type) ? ds.fraction : 0;
    if (interval->interval_sign == 1) {
        total = 0u - total;
        nanos = 0u - nanos;
    }
    if (fraction) *fraction = static_cast<int32_t>(nanos);
    return static_cast<int32_t>(total);
}

void normalise_interval(int32_t total, int32_t fraction, Value *result) {
    SQL_INTERVAL_STRUCT &iv = result->data.interval;
    // 64 bits: the magnitude of the most negative total is 2^31.
    int64_t t = total, f = fraction;
    if (t * nanos_per_second + f < 0) {
        iv.interval_sign = 1;
        t = -t;
        f = -f;
    }
    // Floor division: the quantity is no longer negative, so t ends >= 0.
    int64_t carry = f / nanos_per_second;
    f -= carry * nanos_per_second;
    if (f < 0) {
        f += nanos_per_second;
        --carry;
    }
    t += carry;

    SQL_YEAR_MONTH_STRUCT &ym = iv.intval.year_month;
    SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    const uint32_t nanos = static_cast<uint32_t>(f);
    switch (type_of(&iv)) {
    case SQL_IS_YEAR:
        ym.year = static_cast<uint32_t>(t / 12);
        break;
    case SQL_IS_MONTH:
        ym.month = static_cast<uint32_t>(t);
        break;
    case SQL_IS_YEAR_TO_MONTH:
        ym.year = static_cast<uint32_t>(t / 12);
        ym.month = static_cast<uint32_t>(t % 12);
        break;
    case SQL_IS_DAY:
        ds.day = static_cast<uint32_t>(t / 86400);
        break;
    case SQL_IS_HOUR:
        ds.hour = static_cast<uint32_t>(t / 3600);
        break;
    case SQL_IS_MINUTE:
        ds.minute = static_cast<uint32_t>(t / 60);
        break;
    case SQL_IS_SECOND:
        ds.second = static_cast<uint32_t>(t);
        ds.fraction = nanos;
        break;
    case SQL_IS_DAY_TO_HOUR:
        ds.day = static_cast<uint32_t>(t / 86400);
        ds.hour = static_cast<uint32_t>(t % 86400 / 3600);
        break;
    case SQL_IS_DAY_TO_MINUTE:
        ds.day = static_cast<uint32_t>(t / 86400);
        ds.hour = static_cast<uint32_t>(t % 86400 / 3600);
        ds.minute = static_cast<uint32_t>(t % 3600 / 60);
        break;
    case SQL_IS_DAY_TO_SECOND:
        ds.day = static_cast<uint32_t>(t / 86400);
        ds.hour = static_cast<uint32_t>(t % 86400 / 3600);
        ds.minute = static_cast<uint32_t>(t % 3600 / 60);
        ds.second = static_cast<uint32_t>(t % 60);
        ds.fraction = nanos;
        break;
    case SQL_IS_HOUR_TO_MINUTE:
        ds.hour = static_cast<uint32_t>(t / 3600);
        ds.minute = static_cast<uint32_t>(t % 3600 / 60);
        break;
    case SQL_IS_HOUR_TO_SECOND:
        ds.hour = static_cast<uint32_t>(t / 3600);
        ds.minute = static_cast<uint32_t>(t % 3600 / 60);
        ds.second = static_cast<uint32_t>(t % 60);
        ds.fraction = nanos;
        break;
    case SQL_IS_MINUTE_TO_SECOND:
        ds.minute = static_cast<uint32_t>(t / 60);
        ds.second = static_cast<uint32_t>(t % 60);
        ds.fraction = nanos;
        break;
    default:
        break;
    }
}

int32_t get_multiplier(const SQL_INTERVAL_STRUCT *interval) {
    const int32_t type = type_of(interval);
    return known(type) ? type_info[type].multiplier : 0;
}

int32_t promote_type(int32_t a, int32_t b) {
    switch (a) {
    case SQL_IS_YEAR:
    case SQL_IS_MONTH:
        return b == a ? a : SQL_IS_YEAR_TO_MONTH;
    case SQL_IS_YEAR_TO_MONTH:
    case SQL_IS_DAY_TO_SECOND:
        return a;
    default:
        break;
    }
    if (!known(a) || !known(b) || type_info[b].year_month) return 0;
    const TypeInfo &x = type_info[a], &y = type_info[b];
    Field leading = x.leading < y.leading ? x.leading : y.leading;
    Field trailing = x.trailing > y.trailing ? x.trailing : y.trailing;
    return span_type[leading][trailing];
}

int32_t interval_compare(const SQL_INTERVAL_STRUCT *a, const SQL_INTERVAL_STRUCT *b) {
    int32_t fa, fb;
    const int32_t ta = get_base_value(a, &fa), tb = get_base_value(b, &fb);
    if (ta != tb) return ta < tb ? -1 : 1;
    const int32_t type = type_of(a);
    if ((known(type) && type_info[type].year_month) || fa == fb) return 0;
    return fa < fb ? -1 : 1;
}

int32_t compare_interval(const Value *a, const Value *b) {
    return interval_compare(&a->data.interval, &b->data.interval);
}

void interval_operation(const Value *a, const Value *b, Value *result, EvalEnv *env, int32_t op) {
    if (a->null_indicator == -1 || b->null_indicator == -1) {
        result->null_indicator = -1;
        return;
    }
    if ((op != OP_ADD && op != OP_SUBTRACT) || !is_interval(b)) return;
    const bool add = op == OP_ADD;
    // Everything is read before the result is written: it may be a or b.
    int32_t fb;
    const int32_t tb = get_base_value(&b->data.interval, &fb);

    switch (a->value_type) {
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        const int32_t type = promote_type(type_of(&a->data.interval), type_of(&b->data.interval));
        if (type == 0) {
            if (env) eval_error_exit(env, "ODBC3.0", "HY000", "Incompatible interval types");
            result->null_indicator = -1;
            return;
        }
        int32_t fa;
        const int32_t ta = get_base_value(&a->data.interval, &fa);
        const int32_t kind = a->value_type;
        const int32_t leading = larger(a->leading_precision, b->leading_precision);
        const int32_t seconds = larger(a->seconds_precision, b->seconds_precision);
        store(result, kind, type, combine(ta, tb, add),
              kind == VT_INTERVAL_YM ? 0 : combine(fa, fb, add));
        result->leading_precision = leading;
        if (kind == VT_INTERVAL_DS) result->seconds_precision = seconds;
        return;
    }
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP: {
        const int32_t total = combine(0, tb, add), fraction = combine(0, fb, add);
        if (b->value_type == VT_INTERVAL_YM)
            timestamp_add(result, a, total, 0, 0);
        else
            timestamp_add(result, a, 0, total, fraction);
        return;
    }
    default: {
        // A number of units of b's single field; the product keeps its low
        // 32 bits.
        const int32_t type = type_of(&b->data.interval);
        const uint32_t units = static_cast<uint32_t>(get_int_from_value(a)) *
                               static_cast<uint32_t>(get_multiplier(&b->data.interval));
        const int32_t kind = b->value_type;
        const int32_t leading = b->leading_precision, seconds = b->seconds_precision;
        store(result, kind, type, combine(tb, static_cast<int32_t>(units), add), fb);
        result->leading_precision = leading;
        result->seconds_precision = seconds;
        return;
    }
    }
}
