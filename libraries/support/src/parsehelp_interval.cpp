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

#include "internal/interval_types.h"
#include "internal/parsehelp.h"
#include "qbsupp/parsetree.h"

namespace {

constexpr int32_t default_leading_precision = 2;
constexpr int32_t default_seconds_precision = 6;

const IntervalField *as_field(const Node *node) {
    if (!node || node->node_type != NODE_INTERVAL_FIELD) return nullptr;
    return reinterpret_cast<const IntervalField *>(node);
}

namespace types = qbsupp::interval_types;

// The table's field of a parser field code (FIELD_YEAR 1 to FIELD_SECOND
// 6, each the table's field plus one); false for any other code.
bool field_of(int code, types::Field &field) {
    if (code < FIELD_YEAR || code > FIELD_SECOND) return false;
    field = static_cast<types::Field>(code - FIELD_YEAR);
    return true;
}

// The interval type of start TO end (a single field is start TO start),
// with the value type of its family; 0 for a pair that does not combine.
int span_type(int start, int end, Value *v) {
    types::Field leading, trailing;
    if (!field_of(start, leading) || !field_of(end, trailing)) return 0;
    if (types::is_year_month(leading)) v->value_type = VT_INTERVAL_YM;
    return types::span_type(leading, trailing);
}

// The interval type of a single-field qualifier, with its precisions; 0 for
// a field that cannot stand alone.
int single_field_type(const IntervalField *field, Value *v) {
    if (field->precision != 0) v->leading_precision = field->precision;
    if (field->field_code == FIELD_SECOND_EX) {
        const Node *pair = field->precision_node;
        if (pair && pair->node_type == NODE_PRECISION_SCALE) {
            auto *ps = reinterpret_cast<const PrecisionScale *>(pair);
            if (ps->precision != 0) v->leading_precision = ps->precision;
            if (ps->scale != 0) v->seconds_precision = ps->scale;
        }
        return SQL_IS_SECOND;
    }
    // The end field SECOND cannot stand alone.
    if (field->field_code == FIELD_SECOND) return 0;
    return span_type(field->field_code, field->field_code, v);
}

// Second and fraction from the seconds value.  The fraction is scaled to
// 10^10, rounded up and divided by ten, which absorbs the binary error of
// decimal fractions (4.1 gives 4 s and 100000000 ns).  A fraction that
// rounds up to a whole second carries into the seconds; a value that is
// negative, not a number or beyond the field's range is refused.
bool set_seconds(const Value *seconds, SQL_DAY_SECOND_STRUCT &ds) {
    double d = get_double_from_value(seconds);
    if (!(d >= 0.0 && d < 4294967296.0)) return false;
    double whole = std::trunc(d);
    double fraction = std::trunc(std::ceil((d - whole) * 1e10) / 10);
    if (fraction >= 1e9) {
        whole += 1;
        fraction = 0;
        if (whole >= 4294967296.0) return false;
    }
    ds.second = static_cast<SQLUINTEGER>(whole);
    ds.fraction = static_cast<SQLUINTEGER>(fraction);
    return true;
}

} // namespace

namespace qbsupp {

// The literal's numbers fill the type's fields in order from its leading
// field: the day part (with a blank after it), then up to two numbers, then
// a seconds value with its fraction, which must land on the seconds field.
// A day part needs a type led by DAY and a number after it, and a type led
// by DAY takes more than one number only after a day part; the year-month
// form fills YEAR TO MONTH alone (a single number there is the year).
Value *extract_interval(const IntervalFields *f, Value *value) {
    SQL_INTERVAL_STRUCT &iv = value->data.interval;
    const types::TypeInfo *type = types::info_of(&iv);
    if (!type || f->count < 0 || f->count > 2) return nullptr;
    const bool year_month_form = f->has_year_month != 0;
    const bool day_part = f->has_day != 0 && !year_month_form;
    const bool sec = f->seconds != nullptr;
    SQLUINTEGER numbers[3];
    int count = 0;
    if (day_part) numbers[count++] = static_cast<SQLUINTEGER>(f->day);
    if (f->count >= 1) numbers[count++] = static_cast<SQLUINTEGER>(f->num1);
    if (f->count >= 2) numbers[count++] = static_cast<SQLUINTEGER>(f->num2);
    const int total = count + (sec ? 1 : 0);
    const int fields = static_cast<int>(type->trailing) - static_cast<int>(type->leading) + 1;
    if (total == 0 || total > fields) return nullptr;
    if (year_month_form && type->code != SQL_IS_YEAR_TO_MONTH &&
        !(type->code == SQL_IS_MONTH && total == 1))
        return nullptr;
    if (type->code == SQL_IS_YEAR_TO_MONTH && total == 2 && !year_month_form) return nullptr;
    const bool day_led = type->leading == types::Field::day;
    if (f->has_day != 0 && !year_month_form && (!day_led || total < 2)) return nullptr;
    if (day_led && !day_part && total > 1) return nullptr;
    if (sec &&
        static_cast<int>(type->leading) + total - 1 != static_cast<int>(types::Field::second))
        return nullptr;
    types::Field field = type->leading;
    for (int i = 0; i < count; ++i, field = types::next(field))
        types::set_field(iv, field, numbers[i]);
    if (sec && !set_seconds(f->seconds, iv.intval.day_second)) return nullptr;
    return value;
}

int check_interval(const SQL_INTERVAL_STRUCT *interval) {
    const int type = types::type_of(interval);
    if (type == SQL_IS_YEAR || type == SQL_IS_YEAR_TO_MONTH)
        return interval->intval.year_month.month <= 11;
    const SQL_DAY_SECOND_STRUCT &ds = interval->intval.day_second;
    constexpr SQLUINTEGER max_fraction = 999999999;
    if (ds.day)
        return ds.hour <= 23 && ds.minute <= 59 && ds.second <= 59 && ds.fraction <= max_fraction;
    if (ds.hour) return ds.minute <= 59 && ds.second <= 59 && ds.fraction <= max_fraction;
    if (ds.minute) return ds.second <= 59 && ds.fraction <= max_fraction;
    return 1;
}

int check_interval_precision(const Value *value) {
    const SQL_INTERVAL_STRUCT &iv = value->data.interval;
    const types::TypeInfo *type = types::info_of(&iv);
    if (!type) return 1;
    if (get_prec_len(types::field_value(iv, type->leading)) > value->leading_precision) return 0;
    if (types::has_seconds(*type) && get_sec_prec_len(static_cast<int>(
                                         iv.intval.day_second.fraction)) > value->seconds_precision)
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
    if (n <= 0) return 0;
    for (int i = n; i > 0; --i)
        if (text[i - 1] >= '1' && text[i - 1] <= '9') return i;
    return 0;
}

} // namespace qbsupp

Value *MakeInterval(char sign, const IntervalFields *fields, const Node *qualifier,
                    MemHandle *pool) {
    if (!fields || !qualifier || qualifier->node_type != NODE_INTERVAL_QUALIFIER) return nullptr;
    auto *v = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, pool));
    if (!v) return nullptr;
    v->value_type = VT_INTERVAL_DS;
    v->data.interval.interval_sign = sign == '-' ? 1 : 0;
    v->leading_precision = default_leading_precision;
    v->seconds_precision = default_seconds_precision;
    auto *q = reinterpret_cast<const IntervalQualifier *>(qualifier);
    int type;
    if (q->single_field) {
        const IntervalField *field = as_field(q->single_field);
        if (!field) return nullptr;
        type = single_field_type(field, v);
    } else {
        const IntervalField *start = as_field(q->start_field), *end = as_field(q->end_field);
        if (!start || !end) return nullptr;
        if (start->precision != 0) v->leading_precision = start->precision;
        // SECOND leads no range: it is only ever the end field.
        type = start->field_code == FIELD_SECOND ? 0
                                                 : span_type(start->field_code, end->field_code, v);
        if (type && end->field_code == FIELD_SECOND && end->precision != 0)
            v->seconds_precision = end->precision;
    }
    if (!type) return nullptr;
    types::set_type(&v->data.interval, type);
    if (!qbsupp::extract_interval(fields, v) || !qbsupp::check_interval(&v->data.interval) ||
        !qbsupp::check_interval_precision(v))
        return nullptr;
    return v;
}
