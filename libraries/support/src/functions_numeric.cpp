// The numeric handlers of the scalar function catalogue.  Apart from ABS,
// which keeps its argument's representation, every computation is double
// arithmetic on the platform's math functions.
#include <climits>
#include <cmath>
#include <cstdlib>

#include "internal/functions.h"

namespace qbsupp {

namespace {

// The circle constant of PI, DEGREES and RADIANS: the double nearest to
// 3.14159, not full-precision pi.
constexpr double circle = 3.14159;

[[noreturn]] void domain_error(EvalEnv *env) {
    exec_distinct_error(env, "HY000", "DOMAIN error");
}

Value *double_result(Value *result, double d) {
    result->data.real = d;
    return result;
}

// A double as a 32-bit integer, beyond the range the nearest limit (a NaN
// reads as the most negative integer, as the value accessors read it).
int32_t saturate(double d) {
    if (std::isnan(d) || d <= -2147483648.0) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(d);
}

// The frame of a function of one number giving a double: the argument as
// a double, or null for a NULL result already made.
struct Unary {
    Value *result;
    double x;
    bool null;
};

Unary unary(EvalEnv *env, int32_t argument_count, Value **arguments, int32_t value_type) {
    Unary u{new_result(env, value_type), 0.0, true};
    if (!u.result) return u;
    const Value *a = argument(argument_count, arguments, 0);
    if (is_null(a)) {
        null_result(u.result);
        return u;
    }
    u.x = get_double_from_value(a);
    u.null = false;
    return u;
}

// Handlers of one number that give a double: f(x), with an optional domain
// test first.
#define QB_DOUBLE_FUNCTION(handler, domain_fails, expression)                                      \
    QB_SCALAR_HANDLER(handler) {                                                                   \
        Unary u = unary(env, argument_count, arguments, VT_DOUBLE);                                \
        if (u.null) return u.result;                                                               \
        double x = u.x;                                                                            \
        if (domain_fails) domain_error(env);                                                       \
        return double_result(u.result, expression);                                                \
    }

} // namespace

QB_DOUBLE_FUNCTION(func_acos, x<-1.0 || x> 1.0, std::acos(x))
QB_DOUBLE_FUNCTION(func_asin, x<-1.0 || x> 1.0, std::asin(x))
QB_DOUBLE_FUNCTION(func_atan, false, std::atan(x))
QB_DOUBLE_FUNCTION(func_cos, false, std::cos(x))
QB_DOUBLE_FUNCTION(func_degrees, false, x * 180.0 / circle)
QB_DOUBLE_FUNCTION(func_exp, false, std::exp(x))
QB_DOUBLE_FUNCTION(func_log, x <= 0.0, std::log(x))
QB_DOUBLE_FUNCTION(func_log10, x <= 0.0, std::log10(x))
QB_DOUBLE_FUNCTION(func_radians, false, x *circle / 180.0)
QB_DOUBLE_FUNCTION(func_sin, false, std::sin(x))
QB_DOUBLE_FUNCTION(func_sqrt, x < 0.0, std::sqrt(x))
QB_DOUBLE_FUNCTION(func_tan, false, std::tan(x))

QB_SCALAR_HANDLER(func_cot) {
    Unary u = unary(env, argument_count, arguments, VT_DOUBLE);
    if (u.null) return u.result;
    double t = std::tan(u.x);
    if (t == 0.0) domain_error(env);
    return double_result(u.result, 1.0 / t);
}

QB_SCALAR_HANDLER(func_ceiling) {
    Unary u = unary(env, argument_count, arguments, VT_INTEGER);
    if (!u.null) u.result->data.integer = saturate(std::ceil(u.x));
    return u.result;
}

QB_SCALAR_HANDLER(func_floor) {
    Unary u = unary(env, argument_count, arguments, VT_INTEGER);
    if (!u.null) u.result->data.integer = saturate(std::floor(u.x));
    return u.result;
}

QB_SCALAR_HANDLER(func_sign) {
    Unary u = unary(env, argument_count, arguments, VT_INTEGER);
    if (!u.null) u.result->data.integer = u.x < 0.0 ? -1 : u.x > 0.0 ? 1 : 0;
    return u.result;
}

QB_SCALAR_HANDLER(func_pi) {
    Value *result = new_result(env, VT_DOUBLE);
    return result ? double_result(result, circle) : nullptr;
}

QB_SCALAR_HANDLER(func_abs) {
    // The result takes the argument's type; a missing argument has none.
    const Value *a = argument(argument_count, arguments, 0);
    Value *result = new_result(env, a ? a->value_type : VT_NULL);
    if (!result) return nullptr;
    if (is_null(a)) return null_result(result);
    switch (a->value_type) {
    case VT_INTEGER:
        // The most negative value stays as it is (two's-complement wrap).
        result->data.integer =
            a->data.integer < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a->data.integer))
                                : a->data.integer;
        return result;
    case VT_BIGINT:
        result->data.bigint = a->data.bigint < 0
                                  ? static_cast<int64_t>(0u - static_cast<uint64_t>(a->data.bigint))
                                  : a->data.bigint;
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
    Value *result = new_result(env, VT_DOUBLE);
    if (!result) return nullptr;
    const Value *y = argument(argument_count, arguments, 0);
    const Value *x = argument(argument_count, arguments, 1);
    if (is_null(y) || is_null(x)) return null_result(result);
    return double_result(result, std::atan2(get_double_from_value(y), get_double_from_value(x)));
}

QB_SCALAR_HANDLER(func_mod) {
    Value *result = new_result(env, VT_INTEGER);
    if (!result) return nullptr;
    const Value *a = argument(argument_count, arguments, 0);
    const Value *b = argument(argument_count, arguments, 1);
    if (is_null(a) || is_null(b)) return null_result(result);
    int32_t dividend = get_int_from_value(a), divisor = get_int_from_value(b);
    if (divisor == 0) exec_distinct_error(env, "22012", "Division by zero");
    // The most negative value divided by -1 overflows the quotient; the
    // remainder is 0 all the same.
    result->data.integer = divisor == -1 ? 0 : dividend % divisor;
    return result;
}

QB_SCALAR_HANDLER(func_power) {
    Value *result = new_result(env, VT_DOUBLE);
    if (!result) return nullptr;
    const Value *x = argument(argument_count, arguments, 0);
    const Value *n = argument(argument_count, arguments, 1);
    if (is_null(x) || is_null(n)) return null_result(result);
    // The exponent is an integer: a fraction is dropped.
    return double_result(
        result, std::pow(get_double_from_value(x), static_cast<double>(get_int_from_value(n))));
}

QB_SCALAR_HANDLER(func_round) {
    Value *result = new_result(env, VT_DOUBLE);
    if (!result) return nullptr;
    const Value *xv = argument(argument_count, arguments, 0);
    const Value *nv = argument(argument_count, arguments, 1);
    if (is_null(xv) || is_null(nv)) return null_result(result);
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
    Value *result = new_result(env, VT_DOUBLE);
    if (!result) return nullptr;
    const Value *xv = argument(argument_count, arguments, 0);
    const Value *nv = argument(argument_count, arguments, 1);
    if (is_null(xv) || is_null(nv)) return null_result(result);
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
    Value *result = new_result(env, VT_DOUBLE);
    if (!result) return nullptr;
    if (argument_count >= 1) {
        const Value *seed = argument(argument_count, arguments, 0);
        if (is_null(seed)) return null_result(result); // the generator is not touched
        std::srand(static_cast<unsigned>(get_int_from_value(seed)));
    }
    return double_result(result, static_cast<double>(std::rand()));
}

} // namespace qbsupp
