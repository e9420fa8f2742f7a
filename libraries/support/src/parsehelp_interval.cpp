// Interval literals: the parser's numbers and the qualifier node become an
// interval value, or null when the literal does not fit its qualifier.
//
// The qualifier decides the interval type and the precisions; the shape of
// the literal (how many numbers, a day part, a year-month form, a seconds
// value with a fraction) decides which fields the numbers fill.  The leading
// field is unbounded except by its precision; the fields after it must be
// in range.
#include <cmath>
#include <cstdio>

#include "internal/parsehelp.h"
#include "qbsupp/parsetree.h"

namespace {

constexpr int32_t default_leading_precision = 2;
constexpr int32_t default_seconds_precision = 6;

const IntervalField *as_field(const Node *node) {
    if (!node || node->node_type != NODE_INTERVAL_FIELD)
        return nullptr;
    return reinterpret_cast<const IntervalField *>(node);
}

// The interval type of a single-field qualifier, with its precisions; 0 for
// a field that cannot stand alone.
int single_field_type(const IntervalField *field, Value *v) {
    if (field->precision != 0)
        v->leading_precision = field->precision;
    switch (field->field_code) {
    case FIELD_YEAR:
        v->value_type = VT_INTERVAL_YM;
        return SQL_IS_YEAR;
    case FIELD_MONTH:
        v->value_type = VT_INTERVAL_YM;
        return SQL_IS_MONTH;
    case FIELD_DAY:
        return SQL_IS_DAY;
    case FIELD_HOUR:
        return SQL_IS_HOUR;
    case FIELD_MINUTE:
        return SQL_IS_MINUTE;
    case FIELD_SECOND_EX: {
        const Node *pair = field->precision_node;
        if (pair && pair->node_type == NODE_PRECISION_SCALE) {
            auto *ps = reinterpret_cast<const PrecisionScale *>(pair);
            if (ps->precision != 0)
                v->leading_precision = ps->precision;
            if (ps->scale != 0)
                v->seconds_precision = ps->scale;
        }
        return SQL_IS_SECOND;
    }
    default:
        return 0;
    }
}

// The interval type of start TO end; 0 for a pair that does not combine.
int range_type(int start, int end, Value *v) {
    switch (start) {
    case FIELD_YEAR:
        v->value_type = VT_INTERVAL_YM;
        if (end == FIELD_YEAR)
            return SQL_IS_YEAR;
        if (end == FIELD_MONTH)
            return SQL_IS_YEAR_TO_MONTH;
        return 0;
    case FIELD_MONTH:
        v->value_type = VT_INTERVAL_YM;
        return end == FIELD_MONTH ? SQL_IS_MONTH : 0;
    case FIELD_DAY:
        switch (end) {
        case FIELD_DAY:
            return SQL_IS_DAY;
        case FIELD_HOUR:
            return SQL_IS_DAY_TO_HOUR;
        case FIELD_MINUTE:
            return SQL_IS_DAY_TO_MINUTE;
        case FIELD_SECOND:
            return SQL_IS_DAY_TO_SECOND;
        default:
            return 0;
        }
    case FIELD_HOUR:
        switch (end) {
        case FIELD_HOUR:
            return SQL_IS_HOUR;
        case FIELD_MINUTE:
            return SQL_IS_HOUR_TO_MINUTE;
        case FIELD_SECOND:
            return SQL_IS_HOUR_TO_SECOND;
        default:
            return 0;
        }
    case FIELD_MINUTE:
        switch (end) {
        case FIELD_MINUTE:
            return SQL_IS_MINUTE;
        case FIELD_SECOND:
            return SQL_IS_MINUTE_TO_SECOND;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

// Second and fraction from the seconds value.  The fraction is scaled to
// 10^10, rounded up and divided by ten, which absorbs the binary error of
// decimal fractions (4.1 gives 4 s and 100000000 ns).  A fraction that
// rounds up to a whole second carries into the seconds; a value that is
// negative, not a number or beyond the field's range is refused.
bool set_seconds(const Value *seconds, SQL_DAY_SECOND_STRUCT &ds) {
    double d = get_double_from_value(seconds);
    if (!(d >= 0.0 && d < 4294967296.0))
        return false;
    double whole = std::trunc(d);
    double fraction = std::trunc(std::ceil((d - whole) * 1e10) / 10);
    if (fraction >= 1e9) {
        whole += 1;
        fraction = 0;
        if (whole >= 4294967296.0)
            return false;
    }
    ds.second = static_cast<SQLUINTEGER>(whole);
    ds.fraction = static_cast<SQLUINTEGER>(fraction);
    return true;
}

bool has_seconds_field(int type) {
    return type == SQL_IS_SECOND || type == SQL_IS_DAY_TO_SECOND ||
           type == SQL_IS_HOUR_TO_SECOND || type == SQL_IS_MINUTE_TO_SECOND;
}

} // namespace

namespace qbsupp {

Value *extract_interval(const IntervalFields *f, Value *value) {
    SQL_INTERVAL_STRUCT &iv = value->data.interval;
    SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    SQL_YEAR_MONTH_STRUCT &ym = iv.intval.year_month;
    const int type = iv.interval_type;
    if (f->has_year_month) {
        if (type != SQL_IS_YEAR_TO_MONTH && type != SQL_IS_MONTH)
            return nullptr;
    } else if (f->has_day) {
        if (type != SQL_IS_DAY_TO_HOUR && type != SQL_IS_DAY_TO_MINUTE &&
            type != SQL_IS_DAY_TO_SECOND)
            return nullptr;
    }
    const bool sec = f->seconds != nullptr;
    const bool day = f->has_day != 0;
    const auto n1 = static_cast<SQLUINTEGER>(f->num1);
    const auto n2 = static_cast<SQLUINTEGER>(f->num2);
    const bool one = f->count == 1 && !sec, two = f->count == 2 && !sec;
    switch (type) {
    case SQL_IS_YEAR:
        if (!one)
            return nullptr;
        ym.year = n1;
        return value;
    case SQL_IS_MONTH:
        if (!one)
            return nullptr;
        ym.month = n1;
        return value;
    case SQL_IS_DAY:
        if (!one)
            return nullptr;
        ds.day = n1;
        return value;
    case SQL_IS_HOUR:
        if (!one)
            return nullptr;
        ds.hour = n1;
        return value;
    case SQL_IS_MINUTE:
        if (!one)
            return nullptr;
        ds.minute = n1;
        return value;
    case SQL_IS_SECOND:
        if (one) {
            ds.second = n1;
            return value;
        }
        if (f->count == 0 && sec)
            return set_seconds(f->seconds, ds) ? value : nullptr;
        return nullptr;
    case SQL_IS_YEAR_TO_MONTH:
        if (one) {
            ym.year = n1;
            return value;
        }
        if (two && f->has_year_month) {
            ym.year = n1;
            ym.month = n2;
            return value;
        }
        return nullptr;
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_DAY_TO_MINUTE:
    case SQL_IS_DAY_TO_SECOND:
        if (one && !day) {
            ds.day = n1;
            return value;
        }
        if (one && day) {
            ds.day = static_cast<SQLUINTEGER>(f->day);
            ds.hour = n1;
            return value;
        }
        if (type == SQL_IS_DAY_TO_HOUR || !day)
            return nullptr;
        if (two) {
            ds.day = static_cast<SQLUINTEGER>(f->day);
            ds.hour = n1;
            ds.minute = n2;
            return value;
        }
        if (type == SQL_IS_DAY_TO_SECOND && f->count == 2 && sec) {
            ds.day = static_cast<SQLUINTEGER>(f->day);
            ds.hour = n1;
            ds.minute = n2;
            return set_seconds(f->seconds, ds) ? value : nullptr;
        }
        return nullptr;
    case SQL_IS_HOUR_TO_MINUTE:
    case SQL_IS_HOUR_TO_SECOND:
        if (one) {
            ds.hour = n1;
            return value;
        }
        if (two) {
            ds.hour = n1;
            ds.minute = n2;
            return value;
        }
        if (type == SQL_IS_HOUR_TO_SECOND && f->count == 2 && sec) {
            ds.hour = n1;
            ds.minute = n2;
            return set_seconds(f->seconds, ds) ? value : nullptr;
        }
        return nullptr;
    case SQL_IS_MINUTE_TO_SECOND:
        if (one) {
            ds.minute = n1;
            return value;
        }
        if (two) {
            ds.minute = n1;
            ds.second = n2;
            return value;
        }
        if (f->count == 1 && sec) {
            ds.minute = n1;
            return set_seconds(f->seconds, ds) ? value : nullptr;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

int check_interval(const SQL_INTERVAL_STRUCT *interval) {
    if (interval->interval_type == SQL_IS_YEAR || interval->interval_type == SQL_IS_YEAR_TO_MONTH)
        return interval->intval.year_month.month <= 11;
    const SQL_DAY_SECOND_STRUCT &ds = interval->intval.day_second;
    constexpr SQLUINTEGER max_fraction = 999999999;
    if (ds.day)
        return ds.hour <= 23 && ds.minute <= 59 && ds.second <= 59 && ds.fraction <= max_fraction;
    if (ds.hour)
        return ds.minute <= 59 && ds.second <= 59 && ds.fraction <= max_fraction;
    if (ds.minute)
        return ds.second <= 59 && ds.fraction <= max_fraction;
    return 1;
}

int check_interval_precision(const Value *value) {
    const SQL_INTERVAL_STRUCT &iv = value->data.interval;
    const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    SQLUINTEGER leading;
    switch (iv.interval_type) {
    case SQL_IS_YEAR:
    case SQL_IS_YEAR_TO_MONTH:
        leading = iv.intval.year_month.year;
        break;
    case SQL_IS_MONTH:
        leading = iv.intval.year_month.month;
        break;
    case SQL_IS_DAY:
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_DAY_TO_MINUTE:
    case SQL_IS_DAY_TO_SECOND:
        leading = ds.day;
        break;
    case SQL_IS_HOUR:
    case SQL_IS_HOUR_TO_MINUTE:
    case SQL_IS_HOUR_TO_SECOND:
        leading = ds.hour;
        break;
    case SQL_IS_MINUTE:
    case SQL_IS_MINUTE_TO_SECOND:
        leading = ds.minute;
        break;
    case SQL_IS_SECOND:
        leading = ds.second;
        break;
    default:
        return 1;
    }
    if (get_prec_len(leading) > value->leading_precision)
        return 0;
    if (has_seconds_field(iv.interval_type) &&
        get_sec_prec_len(static_cast<int>(ds.fraction)) > value->seconds_precision)
        return 0;
    return 1;
}

int get_prec_len(unsigned int v) {
    int digits = 1;
    while (v >= 10) {
        v /= 10;
        ++digits;
    }
    return digits;
}

int get_sec_prec_len(int nanoseconds) {
    char text[24];
    int n = std::snprintf(text, sizeof text, "%09ld", static_cast<long>(nanoseconds));
    if (n <= 0)
        return 0;
    for (int i = n; i > 0; --i)
        if (text[i - 1] >= '1' && text[i - 1] <= '9')
            return i;
    return 0;
}

} // namespace qbsupp

Value *MakeInterval(char sign, const IntervalFields *fields, const Node *qualifier,
                    MemHandle *pool) {
    if (!fields || !qualifier || qualifier->node_type != NODE_INTERVAL_QUALIFIER)
        return nullptr;
    auto *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
    if (!v)
        return nullptr;
    v->value_type = VT_INTERVAL_DS;
    v->data.interval.interval_sign = sign == '-' ? 1 : 0;
    v->leading_precision = default_leading_precision;
    v->seconds_precision = default_seconds_precision;
    auto *q = reinterpret_cast<const IntervalQualifier *>(qualifier);
    int type;
    if (q->single_field) {
        const IntervalField *field = as_field(q->single_field);
        if (!field)
            return nullptr;
        type = single_field_type(field, v);
    } else {
        const IntervalField *start = as_field(q->start_field), *end = as_field(q->end_field);
        if (!start || !end)
            return nullptr;
        if (start->precision != 0)
            v->leading_precision = start->precision;
        type = range_type(start->field_code, end->field_code, v);
        if (type && end->field_code == FIELD_SECOND && end->precision != 0)
            v->seconds_precision = end->precision;
    }
    if (!type)
        return nullptr;
    v->data.interval.interval_type = static_cast<SQLINTERVAL>(type);
    if (!qbsupp::extract_interval(fields, v) || !qbsupp::check_interval(&v->data.interval) ||
        !qbsupp::check_interval_precision(v))
        return nullptr;
    return v;
}
