// The numeric handlers of the scalar function catalogue.  Apart from ABS,
// which keeps its argument's representation, every computation is double
// arithmetic on the platform's math functions.  Results that the result
// type cannot hold (ABS of the most negative integer, CEILING and FLOOR
// beyond 32 bits) post "22003" rather than wrap or clamp.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "internal/functions.h"

namespace qbsupp {

namespace {

// pi as the nearest double.
constexpr double pi = std::numbers::pi;

[[noreturn]] void domain_error(EvalEnv *env) {
    exec_distinct_error(env, "HY000", "DOMAIN error");
}

[[noreturn]] void out_of_range(EvalEnv *env) {
    exec_distinct_error(env, "22003", "Numeric value out of range");
}

Value *double_result(Value *result, double d) {
    result->data.real = d;
    return result;
}

// A whole double as a 32-bit integer; "22003" beyond the range (and for a
// NaN, which is no integer at all).
int32_t whole_integer(EvalEnv *env, double d) {
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) out_of_range(env);
    return static_cast<int32_t>(d);
}

// Handlers of one number that give a double: f(x), with an optional domain
// test first.
#define QB_DOUBLE_FUNCTION(handler, domain_fails, expression)                                      \
    QB_SCALAR_HANDLER(handler) {                                                                   \
        Value *result;                                                                             \
        const Value *a;                                                                            \
        if (opening(env, argument_count, arguments, VT_DOUBLE, result, a)) return result;          \
        const double x = get_double_from_value(a);                                                 \
        if (domain_fails) domain_error(env);                                                       \
        return double_result(result, expression);                                                  \
    }

} // namespace

QB_DOUBLE_FUNCTION(func_acos, x<-1.0 || x> 1.0, std::acos(x))
QB_DOUBLE_FUNCTION(func_asin, x<-1.0 || x> 1.0, std::asin(x))
QB_DOUBLE_FUNCTION(func_atan, false, std::atan(x))
QB_DOUBLE_FUNCTION(func_cos, false, std::cos(x))
QB_DOUBLE_FUNCTION(func_degrees, false, x * 180.0 / pi)
QB_DOUBLE_FUNCTION(func_exp, false, std::exp(x))
QB_DOUBLE_FUNCTION(func_log, x <= 0.0, std::log(x))
QB_DOUBLE_FUNCTION(func_log10, x <= 0.0, std::log10(x))
QB_DOUBLE_FUNCTION(func_radians, false, x *pi / 180.0)
QB_DOUBLE_FUNCTION(func_sin, false, std::sin(x))
QB_DOUBLE_FUNCTION(func_sqrt, x < 0.0, std::sqrt(x))
QB_DOUBLE_FUNCTION(func_tan, false, std::tan(x))
QB_DOUBLE_FUNCTION(func_cot, std::tan(x) == 0.0, 1.0 / std::tan(x))

QB_SCALAR_HANDLER(func_ceiling) {
    Value *result;
    const Value *a;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, a)) return result;
    result->data.integer = whole_integer(env, std::ceil(get_double_from_value(a)));
    return result;
}

QB_SCALAR_HANDLER(func_floor) {
    Value *result;
    const Value *a;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, a)) return result;
    result->data.integer = whole_integer(env, std::floor(get_double_from_value(a)));
    return result;
}

QB_SCALAR_HANDLER(func_sign) {
    Value *result;
    const Value *a;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, a)) return result;
    const double x = get_double_from_value(a);
    result->data.integer = x < 0.0 ? -1 : x > 0.0 ? 1 : 0;
    return result;
}

QB_SCALAR_HANDLER(func_pi) {
    Value *result;
    if (opening(env, argument_count, arguments, VT_DOUBLE, result)) return result;
    return double_result(result, pi);
}

QB_SCALAR_HANDLER(func_abs) {
    // The result takes the argument's type; a missing argument has none.
    const Value *a = argument(argument_count, arguments, 0);
    Value *result = new_result(env, a ? a->value_type : VT_NULL);
    if (!result) return nullptr;
    if (is_null(a)) return null_result(result);
    switch (a->value_type) {
    case VT_INTEGER:
        // The most negative value has no magnitude of its own type.
        if (a->data.integer == INT32_MIN) out_of_range(env);
        result->data.integer = a->data.integer < 0 ? -a->data.integer : a->data.integer;
        return result;
    case VT_BIGINT:
        if (a->data.bigint == INT64_MIN) out_of_range(env);
        result->data.bigint = a->data.bigint < 0 ? -a->data.bigint : a->data.bigint;
        return result;
    case VT_DOUBLE:
        result->data.real = a->data.real >= 0.0 ? a->data.real : -a->data.real;
        return result;
    case VT_NUMERIC:
        result->data.numeric = a->data.numeric;
        result->data.numeric.sign = 1;
        result->precision = a->precision;
        result->scale = a->scale;
        return result;
    default:
        // No absolute value of anything else.
        qb_mem_free(env->pool, result);
        return nullptr;
    }
}

QB_SCALAR_HANDLER(func_atan2) {
    Value *result;
    const Value *y, *x;
    if (opening(env, argument_count, arguments, VT_DOUBLE, result, y, x)) return result;
    return double_result(result, std::atan2(get_double_from_value(y), get_double_from_value(x)));
}

QB_SCALAR_HANDLER(func_mod) {
    Value *result;
    const Value *a, *b;
    if (opening(env, argument_count, arguments, VT_INTEGER, result, a, b)) return result;
    int32_t dividend = get_int_from_value(a), divisor = get_int_from_value(b);
    if (divisor == 0) exec_distinct_error(env, "22012", "Division by zero");
    // The most negative value divided by -1 overflows the quotient; the
    // remainder is 0 all the same.
    result->data.integer = divisor == -1 ? 0 : dividend % divisor;
    return result;
}

QB_SCALAR_HANDLER(func_power) {
    Value *result;
    const Value *x, *y;
    if (opening(env, argument_count, arguments, VT_DOUBLE, result, x, y)) return result;
    // A real exponent: POWER(4, 0.5) is 2.  A negative base with a
    // fractional exponent has no real power (pow gives NaN).
    return double_result(result, std::pow(get_double_from_value(x), get_double_from_value(y)));
}

QB_SCALAR_HANDLER(func_round) {
    Value *result;
    const Value *xv, *nv;
    if (opening(env, argument_count, arguments, VT_DOUBLE, result, xv, nv)) return result;
    double x = get_double_from_value(xv);
    double r = std::pow(10.0, static_cast<double>(get_int_from_value(nv)));
    // Halves go away from zero on both sides: a negative x is rounded as
    // its magnitude.
    double magnitude = x >= 0.0 ? x : -x;
    double scaled = magnitude * r, whole, rounded;
    if (r == 0.0)
        rounded = 0.0; // places far above the double's range
    else if (!std::isfinite(scaled))
        rounded = magnitude; // places far below what a double resolves
    else {
        std::modf(scaled + 0.5, &whole);
        rounded = whole / r;
    }
    // A negative x that rounds to zero gives zero, not negative zero.
    return double_result(result, x >= 0.0 || rounded == 0.0 ? rounded : -rounded);
}

QB_SCALAR_HANDLER(func_truncate) {
    Value *result;
    const Value *xv, *nv;
    if (opening(env, argument_count, arguments, VT_DOUBLE, result, xv, nv)) return result;
    double x = get_double_from_value(xv);
    double n = static_cast<double>(get_int_from_value(nv));
    double up = std::pow(10.0, n), down = std::pow(10.0, -n), whole;
    double scaled = x * up;
    if (up == 0.0 || std::isinf(down))
        // Places far above the double's range (10^-n beyond it): every
        // finite x truncates to zero, with x's sign.
        whole = 0.0 * x;
    else if (!std::isfinite(scaled) && std::isfinite(x))
        return double_result(result, x); // places far below what a double resolves
    else {
        std::modf(scaled, &whole);
        whole *= down;
    }
    return double_result(result, whole);
}

QB_SCALAR_HANDLER(func_rand) {
    Value *result;
    if (opening(env, argument_count, arguments, VT_DOUBLE, result)) return result;
    if (argument_count >= 1) {
        const Value *seed = argument(argument_count, arguments, 0);
        if (is_null(seed)) return null_result(result); // the generator is not touched
        std::srand(static_cast<unsigned>(get_int_from_value(seed)));
    }
    // The process's generator scaled into [0, 1): RAND_MAX + 1 is a power
    // of two, so the quotient is exact and never reaches 1.
    return double_result(result, std::rand() / (static_cast<double>(RAND_MAX) + 1.0));
}

} // namespace qbsupp
