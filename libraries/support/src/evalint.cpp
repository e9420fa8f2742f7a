// Intervals: flattening to base units and back, the common type of two
// interval types, comparison, and + and - with intervals, numbers and
// date-times.  Totals are 32-bit by contract and wrap; the wrapping sums
// run in unsigned arithmetic so that none of them is undefined.  The error
// exit can leave interval_operation: nothing in its frames needs
// destroying.
#include <cstdint>
#include <cstring>

#include "internal/interval_types.h"
#include "qbsupp/eval.h"
#include "qbsupp/interval.h"
#include "qbsupp/value.h"

namespace {

constexpr int64_t nanos_per_second = 1000000000;

namespace types = qbsupp::interval_types;
using types::Field;
using types::set_type;
using types::type_of;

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
    const types::TypeInfo *t = types::info_of(interval);
    uint32_t total = 0, nanos = 0;
    if (t) {
        total =
            types::units_of(*interval, *t, types::year_month(*t) ? Field::month : Field::second);
        if (types::has_seconds(*t)) nanos = interval->intval.day_second.fraction;
    }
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

    // The leading field takes the whole count of its units; each field
    // after it what is left below the field before.
    const types::TypeInfo *type = types::info_of(&iv);
    if (!type) return;
    int64_t rest = t;
    for (Field field = type->leading;; field = types::next(field)) {
        const int64_t unit = types::base_units(field);
        types::set_field(iv, field, static_cast<uint32_t>(rest / unit));
        rest %= unit;
        if (field == type->trailing) break;
    }
    if (types::has_seconds(*type)) iv.intval.day_second.fraction = static_cast<uint32_t>(f);
}

int32_t get_multiplier(const SQL_INTERVAL_STRUCT *interval) {
    const types::TypeInfo *t = types::info_of(interval);
    return t && t->leading == t->trailing ? static_cast<int32_t>(types::base_units(t->leading)) : 0;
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
    const types::TypeInfo *x = types::info(a), *y = types::info(b);
    if (!x || !y || types::year_month(*y)) return 0;
    const Field leading = x->leading < y->leading ? x->leading : y->leading;
    const Field trailing = x->trailing > y->trailing ? x->trailing : y->trailing;
    return types::span_type(leading, trailing);
}

int32_t interval_compare(const SQL_INTERVAL_STRUCT *a, const SQL_INTERVAL_STRUCT *b) {
    int32_t fa, fb;
    const int32_t ta = get_base_value(a, &fa), tb = get_base_value(b, &fb);
    if (ta != tb) return ta < tb ? -1 : 1;
    const types::TypeInfo *type = types::info_of(a);
    if ((type && types::year_month(*type)) || fa == fb) return 0;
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
