// The kit's expression evaluator: see evaluate.h.
//
// The library's error exit long-jumps out of this file's frames (from the
// operators, the scalar functions and our own eval_error_exit calls), so no
// frame here holds an object with a destructor: values and scratch text
// come from env.pool or fixed stack buffers, and the code is plain C in
// C++ clothing.
#include "qbdriver/evaluate.h"

#include "evaluate_internal.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "qbsupp/functions.h"
#include "qbsupp/interval.h"
#include "qbsupp/list.h"
#include "qbsupp/numeric.h"
#include "qbsupp/value_compare.h"
#include "qbsupp/value_text.h"

namespace {

using Ctx = QbdEvalContext;

template <class T> const T *as(const Node *n) {
    return reinterpret_cast<const T *>(n);
}

inline const Node *node_of(const void *record) {
    return static_cast<const Node *>(record);
}

[[noreturn]] void fail(Ctx *ctx, const char *sqlstate, const char *message) {
    eval_error_exit(&ctx->env, "ISO 9075", sqlstate, message);
}

// Copies a whole value record 16 bytes at a time: compilers copy such
// pieces with vector moves, and the record as one block with a string
// instruction that costs more than the copy itself.
template <size_t... I> void copy_pieces(char *to, const char *from, std::index_sequence<I...>) {
    (std::memcpy(to + 16 * I, from + 16 * I, 16), ...);
}

void copy_record(Value *to, const Value *from) {
    constexpr size_t pieces = sizeof(Value) / 16, tail = sizeof(Value) % 16;
    char *t = reinterpret_cast<char *>(to);
    const char *f = reinterpret_cast<const char *>(from);
    copy_pieces(t, f, std::make_index_sequence<pieces>{});
    if constexpr (tail != 0) std::memcpy(t + 16 * pieces, f + 16 * pieces, tail);
}

// The record of a fresh value without text, as qbd_reset_value leaves it
// (type VT_NULL, no pool yet; every other byte zero, being static): copied
// whole, it costs a few stores where clearing field by field costs a
// string instruction.  Constant-initialized, so it is right even for a
// value made while other statics are still being constructed.
constinit const Value blank_record{.node_type = NODE_VALUE,
                                   .value_type = VT_NULL,
                                   .length = 0,
                                   .binary_length = 0,
                                   .no_share = 0,
                                   .precision = 0,
                                   .scale = 0,
                                   .leading_precision = 2,
                                   .seconds_precision = 6,
                                   .null_indicator = 0,
                                   .long_buffer = nullptr,
                                   .ref_count = 0,
                                   .pool = nullptr,
                                   .driver_words = {0, 0, 0, 0},
                                   .inline_data = 0,
                                   .data = {}};

// A value record with every field set: NewValue leaves a bare record's
// fields to its caller.
Value *clear_value(Value *v, MemHandle *pool, bool inline_text) {
    if (!inline_text) {
        copy_record(v, &blank_record);
        v->pool = pool;
        return v;
    }
    std::memset(static_cast<void *>(v), 0, offsetof(Value, data));
    v->node_type = NODE_VALUE;
    v->pool = pool;
    if (inline_text) {
        v->inline_data = 1;
        v->data.text = v->inline_buffer;
    }
    qbd_reset_value(v, VT_NULL);
    return v;
}

Value *new_value(Ctx *ctx, int32_t value_type) {
    Value *v = NewValue(ctx->env.pool, 0);
    if (!v) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
    clear_value(v, ctx->env.pool, false);
    v->value_type = value_type;
    return v;
}

Value *null_value(Ctx *ctx, int32_t value_type) {
    Value *v = new_value(ctx, value_type);
    v->null_indicator = -1;
    return v;
}

Value *truth(Ctx *ctx, int32_t tv) {
    Value *v = new_value(ctx, VT_INTEGER);
    return set_trivalue_in_value(v, tv);
}

Value *string_value(Ctx *ctx, const char *text, size_t length) {
    if (length >= static_cast<size_t>(INT32_MAX))
        fail(ctx, "22001", "String data, right truncated");
    Value *v = NewValue(ctx->env.pool, static_cast<int32_t>(length + 1));
    if (!v) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
    clear_value(v, ctx->env.pool, true);
    v->value_type = VT_STRING;
    v->null_indicator = 0;
    v->length = static_cast<int32_t>(length);
    if (length) std::memcpy(v->data.text, text, length);
    v->data.text[length] = '\0';
    return v;
}

bool is_null(const Value *v) {
    return !v || v->null_indicator == -1 || v->value_type == VT_NULL;
}

bool is_integer_type(int32_t t) {
    return t == VT_INTEGER || t == VT_BIGINT || t == VT_BIT_STRING;
}

bool is_number_type(int32_t t) {
    return is_integer_type(t) || t == VT_DOUBLE || t == VT_NUMERIC;
}

bool is_interval_type(int32_t t) {
    return t == VT_INTERVAL_YM || t == VT_INTERVAL_DS;
}

bool is_datetime_type(int32_t t) {
    return t == VT_DATE || t == VT_TIME || t == VT_TIMESTAMP;
}

int64_t integer_of(const Value *v) {
    return v->value_type == VT_BIGINT ? v->data.bigint : static_cast<int64_t>(v->data.integer);
}

// A character value's text and length in bytes.
const char *text_of(const Value *v, size_t *length) {
    const char *t = v->value_type == VT_STRING && v->data.text ? v->data.text : "";
    *length = v->value_type == VT_STRING && v->length > 0 ? static_cast<size_t>(v->length)
                                                          : std::strlen(t);
    return t;
}

// Any value as the text a character context sees (no quotes, no escape
// braces), made in the pool.
Value *as_string(Ctx *ctx, const Value *v) {
    if (v->value_type == VT_STRING) return const_cast<Value *>(v);
    char buffer[QB_VALUE_TEXT_SIZE];
    size_t full = 0;
    value_as_text_ex_n(v, buffer, sizeof buffer, &full, "", "", "", "", "", "", "", "", 0);
    if (v->value_type == VT_INTERVAL_YM || v->value_type == VT_INTERVAL_DS)
        interval_as_text(v, buffer, 0);
    return string_value(ctx, buffer, std::strlen(buffer));
}

// Reads a character value as an exact number ("22018" when it is none).
Value *string_as_number(Ctx *ctx, const Value *v) {
    size_t length = 0;
    const char *t = text_of(v, &length);
    char work[128];
    size_t start = 0, end = length;
    while (start < end && t[start] == ' ')
        ++start;
    while (end > start && t[end - 1] == ' ')
        --end;
    if (end - start == 0 || end - start >= sizeof work)
        fail(ctx, "22018", "Invalid character value for cast specification");
    std::memcpy(work, t + start, end - start);
    work[end - start] = '\0';
    // Digits with an optional sign and point; an exponent makes a double.
    bool digits = false, point = false, exponent = false;
    for (size_t i = 0; work[i]; ++i) {
        char c = work[i];
        if (c >= '0' && c <= '9')
            digits = true;
        else if ((c == '+' || c == '-') && (i == 0 || work[i - 1] == 'e' || work[i - 1] == 'E'))
            continue;
        else if (c == '.' && !point && !exponent)
            point = true;
        else if ((c == 'e' || c == 'E') && digits && !exponent)
            exponent = true;
        else
            fail(ctx, "22018", "Invalid character value for cast specification");
    }
    if (!digits) fail(ctx, "22018", "Invalid character value for cast specification");
    if (exponent) {
        Value *d = new_value(ctx, VT_DOUBLE);
        // from_chars reads the C form whatever the locale.
        const char *from = work[0] == '+' ? work + 1 : work;
        std::from_chars(from, work + std::strlen(work), d->data.real);
        return d;
    }
    Value *n = new_value(ctx, VT_NUMERIC);
    if (string_to_numeric(work, &n->data.numeric, 38, 0) != 0)
        fail(ctx, "22003", "Numeric value out of range");
    n->precision = 38;
    n->scale = n->data.numeric.scale;
    return n;
}

using u64 = uint64_t;
using u128 = unsigned __int128;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && sizeof(u128) == 16,
              "a numeric's magnitude bytes read as one little-endian 128-bit word");

u128 magnitude_of(const SQL_NUMERIC_STRUCT &n) {
    u128 m;
    std::memcpy(&m, n.val, sizeof m);
    return m;
}

void set_magnitude(SQL_NUMERIC_STRUCT &n, u128 m) {
    std::memcpy(n.val, &m, sizeof m);
}

// An integer as the exact numeric the operators take (what
// bigint_to_numeric gives at precision 19, scale 0), written in `held` (a
// record of the caller's frame) or, without one, made in the pool.
Value *integer_to_numeric(Ctx *ctx, const Value *v, Value *held = nullptr) {
    Value *n = held ? clear_value(held, ctx->env.pool, false) : new_value(ctx, VT_NUMERIC);
    n->value_type = VT_NUMERIC;
    const int64_t i = integer_of(v);
    const u64 m = i < 0 ? u64(0) - static_cast<u64>(i) : static_cast<u64>(i);
    n->data.numeric.precision = 19;
    n->data.numeric.scale = 0;
    n->data.numeric.sign = i < 0 ? 0 : 1;
    set_magnitude(n->data.numeric, m);
    n->precision = 19;
    n->scale = 0;
    return n;
}

// 10^k for k = 0..19, the powers that fit 64 bits.
constexpr auto pow10_64 = [] {
    struct {
        u64 at[20];
    } t{};
    u64 p = 1;
    for (int i = 0; i < 20; ++i, p *= 10)
        t.at[i] = p;
    return t;
}();
static_assert(pow10_64.at[19] == 10000000000000000000ull);

// numeric_operation's sum, difference or product of two numerics whose
// magnitudes fit 64 bits and whose scales (0..38) differ by at most 19:
// in 128 bits nothing can overflow, so it is computed here, with the same
// record the operator gives (a sum and a product take y's record, a
// difference x's; a sum keeps the precision it takes, a product has 0; an
// exact zero keeps the sign the operator leaves it).  False, with nothing
// written, for any other operands.
bool small_exact(int32_t op, const Value *x, const Value *y, Value *result) {
    const SQL_NUMERIC_STRUCT &nx = x->data.numeric, &ny = y->data.numeric;
    const u128 mx = magnitude_of(nx), my = magnitude_of(ny);
    if ((mx >> 64) != 0 || (my >> 64) != 0) return false;
    const int sx = nx.scale, sy = ny.scale; // NOLINT(bugprone-signed-char-misuse): signed scales
    if (sx < 0 || sy < 0 || sx > 38 || sy > 38 || sx - sy > 19 || sy - sx > 19) return false;
    const bool px = nx.sign != 0, py = ny.sign != 0;
    const int32_t ref_count = result->ref_count;
    MemHandle *pool = result->pool;
    copy_record(result, op == OP_SUBTRACT ? x : y);
    result->ref_count = ref_count;
    result->pool = pool;
    SQL_NUMERIC_STRUCT &r = result->data.numeric;
    if (op == OP_MULTIPLY) {
        set_magnitude(r, mx * my);
        r.scale = static_cast<SQLSCHAR>(sx + sy);
        r.sign = px == py ? 1 : 0;
        r.precision = 0;
        return true;
    }
    // r + o: a sum is y + x, a difference x + (-y).
    const bool difference = op == OP_SUBTRACT;
    u128 mr = difference ? mx : my, mo = difference ? my : mx;
    const int sr = difference ? sx : sy, so = difference ? sy : sx;
    const bool pr = difference ? px : py, po = difference ? !py : px;
    if (sr < so)
        mr *= pow10_64.at[so - sr];
    else if (sr > so)
        mo *= pow10_64.at[sr - so];
    u128 sum;
    bool sign = pr;
    if (pr == po) {
        sum = mr + mo;
    } else if (mr >= mo) {
        sum = mr - mo; // equal magnitudes keep r's sign
    } else {
        sum = mo - mr;
        sign = po;
    }
    set_magnitude(r, sum);
    r.scale = static_cast<SQLSCHAR>(sr > so ? sr : so);
    r.sign = sign ? 1 : 0;
    return true;
}

// numeric_compare of two numerics whose magnitudes fit 64 bits and whose
// scales (0..38) differ by at most 19, in 128 bits: the signs first (so a
// negative zero sorts below a positive one, as the operator has it), then
// the magnitudes at one scale.  False for any other operands.
bool small_compare(const SQL_NUMERIC_STRUCT &x, const SQL_NUMERIC_STRUCT &y, int32_t &sign) {
    u128 mx = magnitude_of(x), my = magnitude_of(y);
    if ((mx >> 64) != 0 || (my >> 64) != 0) return false;
    const int sx = x.scale, sy = y.scale; // NOLINT(bugprone-signed-char-misuse): signed scales
    if (sx < 0 || sy < 0 || sx > 38 || sy > 38 || sx - sy > 19 || sy - sx > 19) return false;
    const bool px = x.sign != 0, py = y.sign != 0;
    if (px != py) {
        sign = px ? 1 : -1;
        return true;
    }
    if (sx < sy)
        mx *= pow10_64.at[sy - sx];
    else if (sx > sy)
        my *= pow10_64.at[sx - sy];
    const int32_t c = static_cast<int32_t>(mx > my) - static_cast<int32_t>(mx < my);
    sign = px ? c : -c;
    return true;
}

// A result's record: `into` made fresh when the caller gave one (a record
// it owns and that no operand still reads), else a new value in the pool.
Value *result_value(Ctx *ctx, Value *into, int32_t value_type) {
    if (!into) return new_value(ctx, value_type);
    clear_value(into, ctx->env.pool, false);
    into->value_type = value_type;
    return into;
}

// ---- arithmetic ---------------------------------------------------------

Value *exact_result(Value *v);

// Drops a numeric's trailing zero fraction digits down to `floor` digits,
// so that the widened quotient 2.500000 is 2.5 again.
void trim_scale(Value *v, int32_t floor) {
    unsigned __int128 m = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i)
        m = (m << 8) | v->data.numeric.val[i];
    int32_t scale = v->data.numeric.scale;
    while (scale > floor && m % 10 == 0 && m != 0) {
        m /= 10;
        --scale;
    }
    if (m == 0 && scale > floor) scale = floor;
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
        v->data.numeric.val[i] = static_cast<SQLCHAR>(m & 0xFF);
        m >>= 8;
    }
    v->data.numeric.scale = static_cast<SQLSCHAR>(scale);
    v->scale = scale;
}

// A quotient keeps its dividend's scale, so the dividend is first taken to
// at least six fraction digits and the divisor's scale: 10 / 4.0 is 2.5,
// not 2.  When the digits would not fit, the dividend stays as it is.
const Value *widened_dividend(Ctx *ctx, const Value *x, const Value *y) {
    int32_t have = x->data.numeric.scale, want = y->data.numeric.scale;
    if (want < 6) want = 6;
    if (have >= want) return x;
    char one[48] = "1.";
    for (int32_t i = 0; i < want - have && i < 40; ++i)
        one[2 + i] = '0';
    Value *wide = new_value(ctx, VT_NUMERIC);
    SQL_NUMERIC_STRUCT factor{};
    if (create_numeric(one, &factor, 38, want - have) != 0) return x;
    wide->data.numeric = x->data.numeric;
    if (mult_numeric(&wide->data.numeric, &factor) != 0) return x;
    return exact_result(wide);
}

// A numeric result declares the precision and scale its digits have, so
// that 1.10 * 3 is 3.30 wherever the value goes next.
Value *exact_result(Value *v) {
    v->precision = v->data.numeric.precision;
    v->scale = v->data.numeric.scale;
    return v;
}

// The type a NULL operand's result has: the other operand's, or none.
int32_t null_result_type(const Value *a, const Value *b) {
    if (!is_null(a)) return a->value_type;
    if (!is_null(b)) return b->value_type;
    return a->value_type != VT_NULL ? a->value_type : b->value_type;
}

// a op b.  The result is written in `into` when it is given (it may be an
// operand's record: the operands are read first), else made in the pool.
Value *arithmetic(Ctx *ctx, int32_t op, const Value *a, const Value *b, Value *into = nullptr) {
    Value held_a, held_b; // operands copied out of `into` before it is written
    if (into && a == into) {
        copy_record(&held_a, a);
        a = &held_a;
    }
    if (into && b == into) {
        copy_record(&held_b, b);
        b = &held_b;
    }
    if (is_null(a) || is_null(b)) {
        Value *v = result_value(ctx, into, null_result_type(a, b));
        v->null_indicator = -1;
        return v;
    }
    const int32_t ta = a->value_type, tb = b->value_type;
    if (is_interval_type(ta) || is_interval_type(tb) || is_datetime_type(ta) ||
        is_datetime_type(tb)) {
        // interval_operation wants the interval second; a + interval reads
        // the same either way round.
        if (op == OP_ADD && is_interval_type(ta) && !is_interval_type(tb)) {
            const Value *swap = a;
            a = b;
            b = swap;
        }
        if (!is_interval_type(b->value_type) || (op != OP_ADD && op != OP_SUBTRACT))
            fail(ctx, "HYC00", "Optional feature not implemented");
        if (is_null(a) || is_null(b))
            return null_value(ctx, is_datetime_type(a->value_type) ? a->value_type : b->value_type);
        Value *result = result_value(ctx, into, b->value_type);
        interval_operation(a, b, result, &ctx->env, op);
        return result;
    }
    if (ta == VT_STRING || tb == VT_STRING) {
        if (is_null(a) || is_null(b)) return null_value(ctx, VT_NUMERIC);
        return arithmetic(ctx, op, ta == VT_STRING ? string_as_number(ctx, a) : a,
                          tb == VT_STRING ? string_as_number(ctx, b) : b, into);
    }
    if (!is_number_type(ta) || !is_number_type(tb))
        fail(ctx, "HYC00", "Optional feature not implemented");
    if (ta == VT_DOUBLE || tb == VT_DOUBLE) {
        if (is_null(a) || is_null(b)) return null_value(ctx, VT_DOUBLE);
        double x = get_double_from_value(a), y = get_double_from_value(b), r = 0;
        switch (op) {
        case OP_ADD:
            r = x + y;
            break;
        case OP_SUBTRACT:
            r = x - y;
            break;
        case OP_MULTIPLY:
            r = x * y;
            break;
        case OP_DIVIDE:
            if (y == 0) eval_error_exit(&ctx->env, "ISO 9075", "22012", "Division by zero");
            r = x / y;
            break;
        default:
            fail(ctx, "HYC00", "Optional feature not implemented");
        }
        if (std::isinf(r) && !std::isinf(x) && !std::isinf(y))
            fail(ctx, "22003", "Numeric value out of range");
        Value *v = result_value(ctx, into, VT_DOUBLE);
        v->data.real = r;
        return v;
    }
    if (ta == VT_NUMERIC || tb == VT_NUMERIC) {
        if (is_null(a) || is_null(b)) return null_value(ctx, VT_NUMERIC);
        Value wide_a, wide_b;
        const Value *x = ta == VT_NUMERIC ? a : integer_to_numeric(ctx, a, &wide_a);
        const Value *y = tb == VT_NUMERIC ? b : integer_to_numeric(ctx, b, &wide_b);
        if (op == OP_DIVIDE) x = widened_dividend(ctx, x, y);
        Value *result = result_value(ctx, into, VT_NUMERIC);
        const bool small = op == OP_ADD || op == OP_SUBTRACT || op == OP_MULTIPLY;
        if (!small || !small_exact(op, x, y, result))
            numeric_operation(x, y, result, &ctx->env, op);
        exact_result(result);
        if (op == OP_DIVIDE) {
            int32_t sa = ta == VT_NUMERIC ? a->data.numeric.scale : 0;
            int32_t sb = tb == VT_NUMERIC ? b->data.numeric.scale : 0;
            trim_scale(result, sa > sb ? sa : sb);
        }
        return result;
    }
    // Integers: in 64 bits, wider than that as an exact numeric.
    const bool wide = ta == VT_BIGINT || tb == VT_BIGINT;
    if (is_null(a) || is_null(b)) return null_value(ctx, wide ? VT_BIGINT : VT_INTEGER);
    int64_t x = integer_of(a), y = integer_of(b), r = 0;
    bool overflow = false;
    switch (op) {
    case OP_ADD:
        overflow = __builtin_add_overflow(x, y, &r);
        break;
    case OP_SUBTRACT:
        overflow = __builtin_sub_overflow(x, y, &r);
        break;
    case OP_MULTIPLY:
        overflow = __builtin_mul_overflow(x, y, &r);
        break;
    case OP_DIVIDE:
        if (y == 0) eval_error_exit(&ctx->env, "ISO 9075", "22012", "Division by zero");
        if (x == INT64_MIN && y == -1)
            overflow = true;
        else
            r = x / y;
        break;
    default:
        fail(ctx, "HYC00", "Optional feature not implemented");
    }
    if (overflow) {
        Value wide_a, wide_b;
        const Value *na = integer_to_numeric(ctx, a, &wide_a);
        const Value *nb = integer_to_numeric(ctx, b, &wide_b);
        Value *result = result_value(ctx, into, VT_NUMERIC);
        numeric_operation(na, nb, result, &ctx->env, op);
        return exact_result(result);
    }
    if (!wide && r >= INT32_MIN && r <= INT32_MAX) {
        Value *v = result_value(ctx, into, VT_INTEGER);
        v->data.integer = static_cast<int32_t>(r);
        return v;
    }
    Value *v = result_value(ctx, into, VT_BIGINT);
    v->data.bigint = r;
    return v;
}

Value *negate(Ctx *ctx, const Value *a) {
    if (is_null(a)) return null_value(ctx, a ? a->value_type : VT_NULL);
    switch (a->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        if (a->data.integer == INT32_MIN) {
            Value *v = new_value(ctx, VT_BIGINT);
            v->data.bigint = -static_cast<int64_t>(INT32_MIN);
            return v;
        } else {
            Value *v = new_value(ctx, VT_INTEGER);
            v->data.integer = -a->data.integer;
            return v;
        }
    case VT_BIGINT: {
        if (a->data.bigint == INT64_MIN) {
            Value *zero = new_value(ctx, VT_INTEGER);
            return arithmetic(ctx, OP_SUBTRACT, integer_to_numeric(ctx, zero),
                              integer_to_numeric(ctx, a));
        }
        Value *v = new_value(ctx, VT_BIGINT);
        v->data.bigint = -a->data.bigint;
        return v;
    }
    case VT_DOUBLE: {
        Value *v = new_value(ctx, VT_DOUBLE);
        v->data.real = -a->data.real;
        return v;
    }
    case VT_NUMERIC: {
        Value *v = new_value(ctx, VT_NUMERIC);
        v->data.numeric = a->data.numeric;
        v->precision = a->precision;
        v->scale = a->scale;
        v->data.numeric.sign = a->data.numeric.sign ? 0 : 1;
        return v;
    }
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        Value *v = new_value(ctx, a->value_type);
        set_value_to_interval(v, a);
        v->data.interval.interval_sign = a->data.interval.interval_sign ? SQL_FALSE : SQL_TRUE;
        return v;
    }
    case VT_STRING:
        return negate(ctx, string_as_number(ctx, a));
    default:
        fail(ctx, "HYC00", "Optional feature not implemented");
    }
}

Value *concatenate(Ctx *ctx, const Value *a, const Value *b) {
    if (is_null(a) || is_null(b)) return null_value(ctx, VT_STRING);
    const Value *sa = as_string(ctx, a), *sb = as_string(ctx, b);
    size_t la = 0, lb = 0;
    const char *ta = text_of(sa, &la), *tb = text_of(sb, &lb);
    Value *v = string_value(ctx, "", 0);
    if (la + lb > 0) {
        v = NewValue(ctx->env.pool, static_cast<int32_t>(la + lb + 1));
        if (!v) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
        clear_value(v, ctx->env.pool, true);
        v->value_type = VT_STRING;
        v->null_indicator = 0;
        v->length = static_cast<int32_t>(la + lb);
        std::memcpy(v->data.text, ta, la);
        std::memcpy(v->data.text + la, tb, lb);
        v->data.text[la + lb] = '\0';
    }
    return v;
}

// ---- comparison ---------------------------------------------------------

bool comparison_holds(int32_t op, int32_t sign) {
    switch (op) {
    case OP_LT:
        return sign < 0;
    case OP_GT:
        return sign > 0;
    case OP_LE:
        return sign <= 0;
    case OP_GE:
        return sign >= 0;
    case OP_EQ:
        return sign == 0;
    case OP_NE:
        return sign != 0;
    default:
        return false;
    }
}

// The sign of a compared with b, the SQL way: numbers by value whatever
// their types, a number against a character value by the text's number.
int32_t compare(Ctx *ctx, const Value *a, const Value *b) {
    int32_t ta = a->value_type, tb = b->value_type;
    if (((is_datetime_type(ta) || is_interval_type(ta)) && is_number_type(tb)) ||
        ((is_datetime_type(tb) || is_interval_type(tb)) && is_number_type(ta)))
        fail(ctx, "42000", "A date, time or interval cannot be compared with a number");
    if (is_number_type(ta) && tb == VT_STRING) return compare(ctx, a, string_as_number(ctx, b));
    if (ta == VT_STRING && is_number_type(tb)) return compare(ctx, string_as_number(ctx, a), b);
    if (is_number_type(ta) && is_number_type(tb)) {
        if (ta == VT_DOUBLE || tb == VT_DOUBLE) {
            double x = get_double_from_value(a), y = get_double_from_value(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        if (ta == VT_NUMERIC || tb == VT_NUMERIC) {
            Value wide_a, wide_b;
            const Value *na = ta == VT_NUMERIC ? a : integer_to_numeric(ctx, a, &wide_a);
            const Value *nb = tb == VT_NUMERIC ? b : integer_to_numeric(ctx, b, &wide_b);
            int32_t sign = 0;
            if (small_compare(na->data.numeric, nb->data.numeric, sign)) return sign;
            return numeric_compare(&na->data.numeric, &nb->data.numeric);
        }
        int64_t x = integer_of(a), y = integer_of(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (is_interval_type(ta) && is_interval_type(tb)) return compare_interval(a, b);
    return compare_values(a, b);
}

int32_t comparison(Ctx *ctx, int32_t op, const Value *a, const Value *b) {
    if (is_null(a) || is_null(b)) return TV_UNKNOWN;
    return comparison_holds(op, compare(ctx, a, b)) ? TV_TRUE : TV_FALSE;
}

// ---- the tree -------------------------------------------------------------

Value *evaluate(Ctx *ctx, const Node *n);
int32_t condition(Ctx *ctx, const Node *n);
Value *operator_chain(Ctx *ctx, const Expression *e, Value *into);
Value *transient(Ctx *ctx, const Node *n, Value *scratch);

int32_t value_truth(const Value *v) {
    if (is_null(v)) return TV_UNKNOWN;
    return get_trivalue_from_value(v) == TV_TRUE ? TV_TRUE : TV_FALSE;
}

int32_t and3(int32_t a, int32_t b) {
    if (a == TV_FALSE || b == TV_FALSE) return TV_FALSE;
    if (a == TV_UNKNOWN || b == TV_UNKNOWN) return TV_UNKNOWN;
    return TV_TRUE;
}

int32_t or3(int32_t a, int32_t b) {
    if (a == TV_TRUE || b == TV_TRUE) return TV_TRUE;
    if (a == TV_UNKNOWN || b == TV_UNKNOWN) return TV_UNKNOWN;
    return TV_FALSE;
}

int32_t not3(int32_t a) {
    return a == TV_TRUE ? TV_FALSE : a == TV_FALSE ? TV_TRUE : TV_UNKNOWN;
}

int32_t expression_truth(Ctx *ctx, const Expression *e) {
    switch (e->kind) {
    case EXPR_AND: {
        // Left-deep chains of AND are walked without recursing on the left.
        int32_t result = TV_TRUE;
        const Expression *at = e;
        while (at->kind == EXPR_AND && at->left && at->left->node_type == NODE_EXPRESSION &&
               as<Expression>(at->left)->kind == EXPR_AND) {
            result = and3(result, condition(ctx, at->right));
            if (result == TV_FALSE) return TV_FALSE;
            at = as<Expression>(at->left);
        }
        result = and3(result, condition(ctx, at->right));
        if (result == TV_FALSE) return TV_FALSE;
        return and3(result, condition(ctx, at->left));
    }
    case EXPR_OR: {
        int32_t result = TV_FALSE;
        const Expression *at = e;
        while (at->kind == EXPR_OR && at->left && at->left->node_type == NODE_EXPRESSION &&
               as<Expression>(at->left)->kind == EXPR_OR) {
            result = or3(result, condition(ctx, at->right));
            if (result == TV_TRUE) return TV_TRUE;
            at = as<Expression>(at->left);
        }
        result = or3(result, condition(ctx, at->right));
        if (result == TV_TRUE) return TV_TRUE;
        return or3(result, condition(ctx, at->left));
    }
    case EXPR_NOT: {
        // NOT NOT ... NOT x: count, then evaluate x once.
        int32_t nots = 0;
        const Node *at = node_of(e);
        while (at && at->node_type == NODE_EXPRESSION && as<Expression>(at)->kind == EXPR_NOT) {
            ++nots;
            at = as<Expression>(at)->right;
        }
        int32_t t = condition(ctx, at);
        return nots % 2 ? not3(t) : t;
    }
    case EXPR_OPERATOR:
        if (e->operator_code >= OP_LT && e->operator_code <= OP_NE) {
            if (e->right && (e->right->node_type == NODE_QUERY_SPECIFICATION ||
                             e->right->node_type == NODE_QUERY_EXPRESSION)) {
                Value *a = evaluate(ctx, e->left);
                Value *b = nullptr;
                if (!ctx->subquery) fail(ctx, "HYC00", "Optional feature not implemented");
                b = ctx->subquery(ctx, e->right, QBD_SUBQUERY_SCALAR, nullptr, 0);
                return comparison(ctx, e->operator_code, a, b);
            }
            Value left, right;
            return comparison(ctx, e->operator_code, transient(ctx, e->left, &left),
                              transient(ctx, e->right, &right));
        }
        return value_truth(evaluate(ctx, node_of(e)));
    default:
        fail(ctx, "HYC00", "Optional feature not implemented");
    }
}

int32_t list_truth_in(Ctx *ctx, const Value *operand, const ListNode *values) {
    if (is_null(operand)) return TV_UNKNOWN;
    int32_t result = TV_FALSE;
    for (ListItem *i = ListFirst(values ? values->list : nullptr); i; i = ListNext(i)) {
        Value *v = evaluate(ctx, static_cast<const Node *>(ListData(i)));
        result = or3(result, comparison(ctx, OP_EQ, operand, v));
        if (result == TV_TRUE) return TV_TRUE;
    }
    return result;
}

Value *subquery_value(Ctx *ctx, const Node *query, int32_t question, const Value *operand,
                      int32_t op) {
    if (!ctx->subquery) fail(ctx, "HYC00", "Optional feature not implemented");
    Value *v = ctx->subquery(ctx, query, question, operand, op);
    if (!v) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
    return v;
}

int32_t predicate_truth(Ctx *ctx, const Node *n) {
    switch (n->node_type) {
    case NODE_NULL_PREDICATE: {
        auto *p = as<NullPredicate>(n);
        bool null = is_null(evaluate(ctx, p->operand));
        return (null != (p->negated != 0)) ? TV_TRUE : TV_FALSE;
    }
    case NODE_LIKE_PREDICATE: {
        auto *p = as<LikePredicate>(n);
        Value *v = evaluate(ctx, p->operand);
        Value *pattern = evaluate(ctx, p->pattern);
        Value *escape = p->escape ? evaluate(ctx, p->escape) : nullptr;
        if (is_null(v) || is_null(pattern) || (escape && is_null(escape))) return TV_UNKNOWN;
        size_t lt = 0, lp = 0, le = 0;
        const char *t = text_of(as_string(ctx, v), &lt);
        const char *pt = text_of(as_string(ctx, pattern), &lp);
        const char *et = escape ? text_of(as_string(ctx, escape), &le) : nullptr;
        if (escape && (le == 0 || (static_cast<unsigned char>(et[0]) < 0x80 && le != 1)))
            fail(ctx, "22019", "Invalid escape character");
        int32_t m = qbd_like(t, lt, pt, lp, et, le);
        if (m < 0) fail(ctx, "22025", "Invalid escape sequence");
        return (m == 1) != (p->negated != 0) ? TV_TRUE : TV_FALSE;
    }
    case NODE_IN_PREDICATE: {
        auto *p = as<InPredicate>(n);
        Value *operand = evaluate(ctx, p->operand);
        int32_t t;
        if (p->subquery)
            t = value_truth(subquery_value(ctx, p->subquery, QBD_SUBQUERY_IN, operand, OP_EQ));
        else
            t = list_truth_in(ctx, operand, as<ListNode>(p->value_list));
        return p->negated ? not3(t) : t;
    }
    case NODE_EXISTS_PREDICATE: {
        auto *p = as<ExistsPredicate>(n);
        int32_t t = value_truth(subquery_value(ctx, p->subquery, QBD_SUBQUERY_EXISTS, nullptr, 0));
        return p->negated ? not3(t) : t;
    }
    case NODE_QUANTIFIED_PREDICATE: {
        auto *p = as<QuantifiedPredicate>(n);
        Value *operand = evaluate(ctx, p->operand);
        int32_t question = p->quantifier == 1 ? QBD_SUBQUERY_ALL : QBD_SUBQUERY_ANY;
        int32_t t =
            value_truth(subquery_value(ctx, p->subquery, question, operand, p->operator_code));
        return p->negated ? not3(t) : t;
    }
    case NODE_EXPRESSION:
        return expression_truth(ctx, as<Expression>(n));
    default:
        return value_truth(evaluate(ctx, n));
    }
}

int32_t condition(Ctx *ctx, const Node *n) {
    if (!n) return TV_TRUE;
    return predicate_truth(ctx, n);
}

Value *trim(Ctx *ctx, const TrimExpression *t);

// ---- positions and lengths in characters ---------------------------------
//
// The library's string functions count bytes; the data is UTF-8 and ODBC
// counts characters.  For text with characters beyond ASCII the evaluator
// turns character positions and lengths into byte ones on the way in, and
// byte results back into characters on the way out; the functions' own
// logic stays the library's.

bool beyond_ascii(const Value *v) {
    if (is_null(v) || v->value_type != VT_STRING || !v->data.text) return false;
    size_t n = 0;
    const char *t = text_of(v, &n);
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(t[i]) >= 0x80) return true;
    return false;
}

// Characters in the first `bytes` bytes.
int64_t characters_in(const char *t, size_t bytes) {
    int64_t count = 0;
    for (size_t i = 0; i < bytes; ++i)
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) ++count;
    return count;
}

// The byte offset of character `index` (from 0); the text's length when it
// has fewer characters.
size_t byte_offset(const char *t, size_t n, int64_t index) {
    size_t i = 0;
    for (int64_t c = 0; i < n; ++i) {
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
            if (c == index) return i;
            ++c;
        }
    }
    return n;
}

Value *int_value(Ctx *ctx, int64_t n) {
    Value *v = new_value(ctx, VT_INTEGER);
    v->data.integer = n > INT32_MAX   ? INT32_MAX
                      : n < INT32_MIN ? INT32_MIN
                                      : static_cast<int32_t>(n);
    return v;
}

// A character position (from 1) and count in text s as the byte position
// (from 1) and byte count that cover the same characters.
void to_bytes(const char *t, size_t n, int64_t position, int64_t count, int64_t &byte_position,
              int64_t &byte_count) {
    if (position < 1) {
        // Before the text: the characters before 1 cover nothing.
        count += position - 1;
        position = 1;
    }
    size_t from = byte_offset(t, n, position - 1);
    size_t to = count < 0 ? from : byte_offset(t, n, position - 1 + count);
    byte_position = static_cast<int64_t>(from) + 1;
    byte_count = count < 0 ? count : static_cast<int64_t>(to - from);
}

Value *call_library(Ctx *ctx, const ScalarFunctionDef *row, int32_t count, Value **arguments) {
    Value *v = execute_function(row, &ctx->env, count, arguments, 0, 0);
    if (!v) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
    return v;
}

// Null when the call needs no translation.
Value *character_function(Ctx *ctx, const ScalarFunctionDef *row, int32_t id, int32_t count,
                          Value **a) {
    for (int32_t i = 0; i < count; ++i)
        if (is_null(a[i])) return nullptr;
    switch (id) {
    case QB_FN_LENGTH:
    case QB_FN_CHAR_LENGTH:
    case QB_FN_SQL92_CHARACTER_LENGTH: {
        if (count != 1 || !beyond_ascii(a[0])) return nullptr;
        Value *bytes = call_library(ctx, row, count, a);
        if (is_null(bytes)) return bytes;
        size_t n = 0;
        const char *t = text_of(a[0], &n);
        size_t upto = static_cast<size_t>(get_bigint_from_value(bytes));
        return int_value(ctx, characters_in(t, upto < n ? upto : n));
    }
    case QB_FN_SUBSTRING:
    case QB_FN_SQL92_SUBSTRING: {
        if (count < 2 || !beyond_ascii(a[0])) return nullptr;
        size_t n = 0;
        const char *t = text_of(a[0], &n);
        int64_t position = get_bigint_from_value(a[1]);
        int64_t length = count > 2 ? get_bigint_from_value(a[2]) : INT32_MAX;
        int64_t bp = 0, bl = 0;
        to_bytes(t, n, position, length, bp, bl);
        Value *args[3] = {a[0], int_value(ctx, bp), int_value(ctx, bl)};
        return call_library(ctx, row, 3, args);
    }
    case QB_FN_LEFT:
    case QB_FN_RIGHT: {
        if (count != 2 || !beyond_ascii(a[0])) return nullptr;
        size_t n = 0;
        const char *t = text_of(a[0], &n);
        int64_t want = get_bigint_from_value(a[1]);
        int64_t total = characters_in(t, n);
        if (want < 0 || want >= total) return nullptr;
        size_t bytes =
            id == QB_FN_LEFT ? byte_offset(t, n, want) : n - byte_offset(t, n, total - want);
        Value *args[2] = {a[0], int_value(ctx, static_cast<int64_t>(bytes))};
        return call_library(ctx, row, 2, args);
    }
    case QB_FN_LOCATE:
    case QB_FN_POSITION:
    case QB_FN_SQL92_POSITION: {
        if (count < 2 || !(beyond_ascii(a[0]) || beyond_ascii(a[1]))) return nullptr;
        size_t n = 0;
        const char *t = text_of(a[1], &n);
        Value *args[3] = {a[0], a[1], count > 2 ? a[2] : nullptr};
        if (count > 2) {
            int64_t start = get_bigint_from_value(a[2]);
            args[2] = int_value(
                ctx, start < 1 ? start : static_cast<int64_t>(byte_offset(t, n, start - 1)) + 1);
        }
        Value *found = call_library(ctx, row, count, args);
        if (is_null(found)) return found;
        int64_t at = get_bigint_from_value(found);
        if (at <= 0) return found;
        return int_value(ctx, characters_in(t, static_cast<size_t>(at - 1)) + 1);
    }
    case QB_FN_INSERT: {
        if (count != 4 || !beyond_ascii(a[0])) return nullptr;
        size_t n = 0;
        const char *t = text_of(a[0], &n);
        int64_t bp = 0, bl = 0;
        int64_t start = get_bigint_from_value(a[1]), length = get_bigint_from_value(a[2]);
        if (start < 1) return nullptr;
        to_bytes(t, n, start, length, bp, bl);
        Value *args[4] = {a[0], int_value(ctx, bp), int_value(ctx, bl), a[3]};
        return call_library(ctx, row, 4, args);
    }
    default:
        return nullptr;
    }
}

Value *scalar_function(Ctx *ctx, const ScalarFunction *f) {
    // TRIM is a form of its own: its operand is the TRIM node.
    if (f->function_id == SQL92_FORM_TRIM && f->operand1 && f->operand1->node_type == NODE_TRIM)
        return trim(ctx, as<TrimExpression>(f->operand1));
    const ScalarFunctionDef *row = sql92_get_function_info(f->function_id);
    if (!row) fail(ctx, "HYC00", "Optional feature not implemented");
    Value *arguments[QB_FUNCTION_ARG_SLOTS];
    int32_t count = 0;
    if (f->function_id < 0 && !f->arguments) {
        const Node *operands[] = {f->operand1, f->operand2, f->operand3};
        for (const Node *o : operands)
            if (o) arguments[count++] = evaluate(ctx, o);
    } else {
        // Arguments the function reads as nodes (IFNULL's, the interval
        // unit of TIMESTAMPADD and TIMESTAMPDIFF) are marked so in its row
        // and go unevaluated.
        const ListNode *list = as<ListNode>(f->arguments);
        int32_t position = 0;
        for (ListItem *i = ListFirst(list ? list->list : nullptr); i; i = ListNext(i), ++position) {
            if (count >= QB_FUNCTION_ARG_SLOTS)
                fail(ctx, "HYC00", "Optional feature not implemented");
            auto *arg = static_cast<Node *>(ListData(i));
            bool as_node = position < QB_FUNCTION_ARG_SLOTS &&
                           (row->arg_types[position] & FT_UNEVALUATED) != 0;
            if (f->function_id == QB_FN_CONVERT && position == 1) {
                // CONVERT(value, SQL_type): the driver's conversion.
                if (!ctx->convert || arg->node_type != NODE_COLUMN_NAME)
                    fail(ctx, "HYC00", "Optional feature not implemented");
                auto *name = as<Identifier>(as<ColumnName>(arg)->column);
                static constexpr struct {
                    const char *name;
                    int32_t type;
                } types[] = {
                    {"SQL_BIGINT", SQL_BIGINT},
                    {"SQL_BINARY", SQL_BINARY},
                    {"SQL_BIT", SQL_BIT},
                    {"SQL_CHAR", SQL_CHAR},
                    {"SQL_DATE", SQL_TYPE_DATE},
                    {"SQL_DECIMAL", SQL_DECIMAL},
                    {"SQL_DOUBLE", SQL_DOUBLE},
                    {"SQL_FLOAT", SQL_FLOAT},
                    {"SQL_INTEGER", SQL_INTEGER},
                    {"SQL_LONGVARBINARY", SQL_LONGVARBINARY},
                    {"SQL_LONGVARCHAR", SQL_LONGVARCHAR},
                    {"SQL_NUMERIC", SQL_NUMERIC},
                    {"SQL_REAL", SQL_REAL},
                    {"SQL_SMALLINT", SQL_SMALLINT},
                    {"SQL_TIME", SQL_TYPE_TIME},
                    {"SQL_TIMESTAMP", SQL_TYPE_TIMESTAMP},
                    {"SQL_TINYINT", SQL_TINYINT},
                    {"SQL_TYPE_DATE", SQL_TYPE_DATE},
                    {"SQL_TYPE_TIME", SQL_TYPE_TIME},
                    {"SQL_TYPE_TIMESTAMP", SQL_TYPE_TIMESTAMP},
                    {"SQL_VARBINARY", SQL_VARBINARY},
                    {"SQL_VARCHAR", SQL_VARCHAR},
                    {"SQL_WCHAR", SQL_WCHAR},
                    {"SQL_WVARCHAR", SQL_WVARCHAR},
                    {"SQL_WLONGVARCHAR", SQL_WLONGVARCHAR},
                };
                for (const auto &t : types)
                    if (name && std::strcmp(name->name, t.name) == 0)
                        return ctx->convert(ctx, arguments[0], nullptr, t.type);
                fail(ctx, "HY004", "Invalid SQL data type");
            }
            arguments[count++] = as_node ? reinterpret_cast<Value *>(arg) : evaluate(ctx, arg);
        }
    }
    if (Value *in_characters = character_function(ctx, row, f->function_id, count, arguments))
        return in_characters;
    Value *v = execute_function(row, &ctx->env, count, arguments, 0, 0);
    if (!v) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
    return v;
}

Value *trim(Ctx *ctx, const TrimExpression *t) {
    Value *source = evaluate(ctx, t->source);
    Value *characters = t->characters ? evaluate(ctx, t->characters) : nullptr;
    if (is_null(source) || (characters && is_null(characters))) return null_value(ctx, VT_STRING);
    size_t ls = 0, lc = 1;
    const char *s = text_of(as_string(ctx, source), &ls);
    const char *c = characters ? text_of(as_string(ctx, characters), &lc) : " ";
    if (lc != 1) fail(ctx, "22027", "Trim error");
    size_t start = 0, end = ls;
    if (t->specification != 2)
        while (start < end && s[start] == c[0])
            ++start;
    if (t->specification != 1)
        while (end > start && s[end - 1] == c[0])
            --end;
    return string_value(ctx, s + start, end - start);
}

// The clock values: the statement's one instant through the catalogue.
Value *special_value(Ctx *ctx, const Value *v) {
    const char *name = v->value_type == VT_CURRENT_DATE   ? "CURDATE"
                       : v->value_type == VT_CURRENT_TIME ? "CURTIME"
                       : v->value_type == VT_USER         ? "USER"
                                                          : "NOW";
    const ScalarFunctionDef *row = sql92_get_function_info(sql92_get_function_id(name, 0));
    if (!row) fail(ctx, "HYC00", "Optional feature not implemented");
    Value *r = execute_function(row, &ctx->env, 0, nullptr, 0, 0);
    if (!r) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
    return r;
}

// An operand that is read at once and then dropped (a comparison's, an
// operator's): arithmetic leaves its result in `scratch`, a record of the
// caller's frame, instead of the pool.
Value *transient(Ctx *ctx, const Node *n, Value *scratch) {
    if (n && n->node_type == NODE_EXPRESSION) {
        auto *e = as<Expression>(n);
        if (e->kind == EXPR_OPERATOR && e->operator_code != OP_MINUS &&
            !(e->operator_code >= OP_LT && e->operator_code <= OP_NE))
            return operator_chain(ctx, e, scratch);
    }
    return evaluate(ctx, n);
}

// A chain of binary operators; the result goes in `into` when given.
Value *operator_chain(Ctx *ctx, const Expression *e, Value *into) {
    // Left-deep chains recurse on the left: a depth the parser bounds
    // through its own loops is still one frame per operator here, so
    // walk the chain down first and come back up.
    const Expression *chain[64];
    int32_t depth = 0;
    const Expression *at = e;
    while (depth < 64 && at->left && at->left->node_type == NODE_EXPRESSION &&
           as<Expression>(at->left)->kind == EXPR_OPERATOR &&
           as<Expression>(at->left)->operator_code != OP_MINUS &&
           !(as<Expression>(at->left)->operator_code >= OP_LT &&
             as<Expression>(at->left)->operator_code <= OP_NE)) {
        chain[depth++] = at;
        at = as<Expression>(at->left);
    }
    Value *left = evaluate(ctx, at->left);
    // Once a step has made the running value, the next steps write over
    // it: no one else holds it.
    bool owned = false;
    for (;;) {
        Value scratch;
        Value *right = transient(ctx, at->right, &scratch);
        if (at->operator_code == OP_CONCAT) {
            left = concatenate(ctx, left, right);
            owned = false;
        } else {
            left = arithmetic(ctx, at->operator_code, left, right,
                              into    ? into
                              : owned ? left
                                      : nullptr);
            owned = true;
        }
        if (depth == 0) return left;
        at = chain[--depth];
    }
}

Value *evaluate(Ctx *ctx, const Node *n) {
    if (!n) return null_value(ctx, VT_NULL);
    switch (n->node_type) {
    case NODE_VALUE: {
        auto *v = as<Value>(n);
        if (v->value_type == VT_CURRENT_DATE || v->value_type == VT_CURRENT_TIME ||
            v->value_type == VT_CURRENT_TIMESTAMP || v->value_type == VT_USER)
            return special_value(ctx, v);
        return const_cast<Value *>(v);
    }
    case NODE_PARAMETER: {
        int32_t number = as<ParameterNode>(n)->parameter_number;
        if (number < 1 || number > ctx->parameter_count || !ctx->parameters ||
            !ctx->parameters[number - 1])
            eval_error_exit(&ctx->env, "ODBC 3.0", "07002", "COUNT field incorrect");
        return ctx->parameters[number - 1];
    }
    case NODE_COLUMN_NAME: {
        if (!ctx->column) fail(ctx, "HYC00", "Optional feature not implemented");
        Value *v = ctx->column(ctx, as<ColumnName>(n));
        if (!v) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
        return v;
    }
    case NODE_EXPRESSION: {
        auto *e = as<Expression>(n);
        if (e->kind != EXPR_OPERATOR || (e->operator_code >= OP_LT && e->operator_code <= OP_NE)) {
            int32_t t = expression_truth(ctx, e);
            return t == TV_UNKNOWN ? null_value(ctx, VT_INTEGER) : truth(ctx, t);
        }
        if (e->operator_code == OP_MINUS) return negate(ctx, evaluate(ctx, e->right));
        return operator_chain(ctx, e, nullptr);
    }
    case NODE_NULL_PREDICATE:
    case NODE_LIKE_PREDICATE:
    case NODE_IN_PREDICATE:
    case NODE_EXISTS_PREDICATE:
    case NODE_QUANTIFIED_PREDICATE: {
        int32_t t = predicate_truth(ctx, n);
        return t == TV_UNKNOWN ? null_value(ctx, VT_INTEGER) : truth(ctx, t);
    }
    case NODE_SCALAR_FUNCTION:
        return scalar_function(ctx, as<ScalarFunction>(n));
    case NODE_SET_FUNCTION: {
        if (!ctx->aggregate) fail(ctx, "HYC00", "Optional feature not implemented");
        Value *v = ctx->aggregate(ctx, as<SetFunction>(n));
        if (!v) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
        return v;
    }
    case NODE_CASE: {
        auto *c = as<CaseExpression>(n);
        Value *operand = c->operand ? evaluate(ctx, c->operand) : nullptr;
        for (ListItem *i =
                 ListFirst(c->when_clauses ? as<ListNode>(c->when_clauses)->list : nullptr);
             i; i = ListNext(i)) {
            auto *w = as<WhenClause>(static_cast<const Node *>(ListData(i)));
            int32_t t = operand ? comparison(ctx, OP_EQ, operand, evaluate(ctx, w->condition))
                                : condition(ctx, w->condition);
            if (t == TV_TRUE) return evaluate(ctx, w->result);
        }
        return c->else_result ? evaluate(ctx, c->else_result) : null_value(ctx, VT_NULL);
    }
    case NODE_COALESCE: {
        auto *c = as<CoalesceExpression>(n);
        Value *last = nullptr;
        for (ListItem *i = ListFirst(c->arguments ? as<ListNode>(c->arguments)->list : nullptr); i;
             i = ListNext(i)) {
            last = evaluate(ctx, static_cast<const Node *>(ListData(i)));
            if (!is_null(last)) return last;
        }
        return last ? last : null_value(ctx, VT_NULL);
    }
    case NODE_NULLIF: {
        auto *f = as<NullifExpression>(n);
        Value *a = evaluate(ctx, f->first);
        Value *b = evaluate(ctx, f->second);
        if (comparison(ctx, OP_EQ, a, b) == TV_TRUE) return null_value(ctx, a->value_type);
        return a;
    }
    case NODE_CAST: {
        auto *c = as<CastExpression>(n);
        Value *v = c->operand ? evaluate(ctx, c->operand) : null_value(ctx, VT_NULL);
        if (!ctx->convert) fail(ctx, "HYC00", "Optional feature not implemented");
        auto *type = as<DataType>(c->data_type);
        Value *r = ctx->convert(ctx, v, type, type ? type->sql_type : 0);
        if (!r) eval_error_exit(&ctx->env, "ODBC 3.0", "HY001", "Memory allocation error");
        return r;
    }
    case NODE_TRIM:
        return trim(ctx, as<TrimExpression>(n));
    case NODE_QUERY_SPECIFICATION:
    case NODE_QUERY_EXPRESSION:
        return subquery_value(ctx, n, QBD_SUBQUERY_SCALAR, nullptr, 0);
    default:
        fail(ctx, "HYC00", "Optional feature not implemented");
    }
}

// One UTF-8 character's length from its first byte (1 for a stray byte).
size_t utf8_length(unsigned char c) {
    return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

} // namespace

namespace {

enum class LikeKind { literal, any_run, any_one };

struct LikeToken {
    LikeKind kind;
    size_t start, length; // the literal's bytes
    size_t next;          // where the next token starts
};

// The pattern token at p; false when an escape stands last or before
// anything but %, _ or itself.
bool like_token(const char *pattern, size_t n, const char *escape, size_t el, size_t p,
                LikeToken &out) {
    auto escape_at = [&](size_t at) {
        return el > 0 && at + el <= n && std::memcmp(pattern + at, escape, el) == 0;
    };
    if (escape_at(p)) {
        size_t at = p + el;
        if (at >= n) return false;
        if (escape_at(at)) {
            out = {LikeKind::literal, at, el, at + el};
            return true;
        }
        if (pattern[at] != '%' && pattern[at] != '_') return false;
        out = {LikeKind::literal, at, 1, at + 1};
        return true;
    }
    if (pattern[p] == '%') {
        out = {LikeKind::any_run, p, 0, p + 1};
        return true;
    }
    if (pattern[p] == '_') {
        out = {LikeKind::any_one, p, 0, p + 1};
        return true;
    }
    size_t length = utf8_length(static_cast<unsigned char>(pattern[p]));
    if (p + length > n) length = n - p;
    out = {LikeKind::literal, p, length, p + length};
    return true;
}

} // namespace

int32_t qbd::like_general(const char *text, size_t text_length, const char *pattern,
                          size_t pattern_length, const char *escape, size_t escape_length) {
    if (!escape) escape_length = 0;
    // Every escape is checked first, so a bad pattern fails whatever the text.
    for (size_t p = 0; p < pattern_length;) {
        LikeToken token;
        if (!like_token(pattern, pattern_length, escape, escape_length, p, token)) return -1;
        p = token.next;
    }
    // Matching with one backtrack point, the last %: never recursive.
    size_t t = 0, p = 0;
    size_t star_p = SIZE_MAX, star_t = 0;
    while (t < text_length || p < pattern_length) {
        LikeToken token{LikeKind::literal, 0, 0, 0};
        bool have = p < pattern_length;
        if (have) like_token(pattern, pattern_length, escape, escape_length, p, token);
        if (have && token.kind == LikeKind::any_run) {
            star_p = token.next;
            star_t = t;
            p = token.next;
            continue;
        }
        if (have && t < text_length) {
            size_t tc = utf8_length(static_cast<unsigned char>(text[t]));
            if (t + tc > text_length) tc = text_length - t;
            if (token.kind == LikeKind::any_one ||
                (token.length == tc && std::memcmp(text + t, pattern + token.start, tc) == 0)) {
                t += tc;
                p = token.next;
                continue;
            }
        }
        if (star_p == SIZE_MAX || star_t >= text_length) return 0;
        size_t skip = utf8_length(static_cast<unsigned char>(text[star_t]));
        star_t += star_t + skip > text_length ? text_length - star_t : skip;
        t = star_t;
        p = star_p;
    }
    return 1;
}

namespace {

// The shapes nearly every pattern has: a literal, or a literal after or
// before (or between) runs of %.
enum class LikeShape { general, exact, prefix, suffix, infix, anything };

struct LikePlan {
    LikeShape shape;
    size_t start, length; // the literal's bytes in the pattern
};

// A pattern's shape.  The literal must hold no % or _ and no escape, and
// its characters must end where it ends: a lead byte that claimed the %
// after it would make that % part of a character.  Then the literal's
// characters are the text's wherever the same bytes start on one of the
// text's characters, and the byte comparisons below decide as the general
// matcher does.
LikePlan like_plan(const char *pattern, size_t n, const char *escape, size_t el) {
    constexpr LikePlan general{LikeShape::general, 0, 0};
    if (el > 0 && n > 0 && memmem(pattern, n, escape, el)) return general;
    size_t start = 0, end = n;
    while (start < end && pattern[start] == '%')
        ++start;
    if (start == end) return {start > 0 ? LikeShape::anything : LikeShape::exact, 0, 0};
    while (pattern[end - 1] == '%')
        --end;
    for (size_t i = start; i < end; ++i)
        if (pattern[i] == '%' || pattern[i] == '_') return general;
    size_t at = start;
    while (at < end)
        at += utf8_length(static_cast<unsigned char>(pattern[at]));
    if (at != end) return general;
    const bool lead = start > 0, trail = end < n;
    const LikeShape shape = lead && trail ? LikeShape::infix
                            : lead        ? LikeShape::suffix
                            : trail       ? LikeShape::prefix
                                          : LikeShape::exact;
    return {shape, start, end - start};
}

// Whether byte `to` starts a character of the text, reading characters on
// from `from`, which does; `from` is left at the first start at or past `to`.
bool starts_character(const char *text, size_t n, size_t to, size_t &from) {
    while (from < to) {
        size_t step = utf8_length(static_cast<unsigned char>(text[from]));
        from += from + step > n ? n - from : step;
    }
    return from == to;
}

} // namespace

int32_t qbd_like(const char *text, size_t text_length, const char *pattern, size_t pattern_length,
                 const char *escape, size_t escape_length) {
    if (!escape) escape_length = 0;
    const LikePlan plan = like_plan(pattern, pattern_length, escape, escape_length);
    const char *literal = pattern + plan.start;
    const size_t length = plan.length;
    switch (plan.shape) {
    case LikeShape::anything:
        return 1;
    case LikeShape::exact:
        return text_length == length && (length == 0 || std::memcmp(text, literal, length) == 0)
                   ? 1
                   : 0;
    case LikeShape::prefix:
        return text_length >= length && std::memcmp(text, literal, length) == 0 ? 1 : 0;
    case LikeShape::suffix: {
        if (text_length < length) return 0;
        size_t at = text_length - length, from = 0;
        return std::memcmp(text + at, literal, length) == 0 &&
                       starts_character(text, text_length, at, from)
                   ? 1
                   : 0;
    }
    case LikeShape::infix: {
        size_t from = 0, searched = 0;
        while (searched + length <= text_length) {
            const void *hit = memmem(text + searched, text_length - searched, literal, length);
            if (!hit) return 0;
            size_t at = static_cast<size_t>(static_cast<const char *>(hit) - text);
            if (starts_character(text, text_length, at, from)) return 1;
            searched = at + 1;
        }
        return 0;
    }
    case LikeShape::general:
        break;
    }
    return qbd::like_general(text, text_length, pattern, pattern_length, escape, escape_length);
}

void qbd_reset_value(Value *v, int32_t value_type) {
    v->value_type = value_type;
    v->length = 0;
    v->binary_length = 0;
    v->no_share = 0;
    v->precision = 0;
    v->scale = 0;
    v->leading_precision = 2;
    v->seconds_precision = 6;
    v->null_indicator = 0;
    v->long_buffer = nullptr;
    v->ref_count = 0;
    for (intptr_t &w : v->driver_words)
        w = 0;
    if (!v->inline_data) std::memset(&v->data, 0, sizeof v->data);
}

Value *qbd_new_value(MemHandle *pool, int32_t length) {
    Value *v = NewValue(pool, length);
    return v ? clear_value(v, pool, length > 0) : nullptr;
}

int32_t qbd_compare(const Value *a, const Value *b) {
    bool na = is_null(a), nb = is_null(b);
    if (na || nb) return na && nb ? 0 : na ? -1 : 1;
    int32_t ta = a->value_type, tb = b->value_type;
    if (is_number_type(ta) && is_number_type(tb)) {
        if (ta == VT_DOUBLE || tb == VT_DOUBLE) {
            double x = get_double_from_value(a), y = get_double_from_value(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        if (ta == VT_NUMERIC || tb == VT_NUMERIC) {
            SQL_NUMERIC_STRUCT x = a->data.numeric, y = b->data.numeric;
            if (ta != VT_NUMERIC) bigint_to_numeric(integer_of(a), &x, 19, 0);
            if (tb != VT_NUMERIC) bigint_to_numeric(integer_of(b), &y, 19, 0);
            int32_t sign = 0;
            if (small_compare(x, y, sign)) return sign;
            return numeric_compare(&x, &y);
        }
        int64_t x = integer_of(a), y = integer_of(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (is_interval_type(ta) && is_interval_type(tb)) return compare_interval(a, b);
    return compare_values(a, b);
}

namespace {

// IFNULL evaluates its arguments through the environment's evaluator.
Value *library_evaluate(Node *expression, EvalEnv *env, intptr_t, intptr_t) {
    return evaluate(reinterpret_cast<QbdEvalContext *>(env), expression);
}

} // namespace

Value *qbd_evaluate(QbdEvalContext *ctx, const Node *expression) {
    if (!ctx->env.evaluate) ctx->env.evaluate = library_evaluate;
    return evaluate(ctx, expression);
}

int32_t qbd_evaluate_condition(QbdEvalContext *ctx, const Node *c) {
    if (!ctx->env.evaluate) ctx->env.evaluate = library_evaluate;
    return condition(ctx, c);
}
