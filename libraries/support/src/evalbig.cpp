// Arithmetic and comparison of operands read as 64-bit integers.
#include "qbsupp/eval.h"
#include "qbsupp/value.h"

namespace {

// Reads both operands as 64-bit integers, then switches on the operation: arithmetic stores a
// VT_BIGINT, comparisons a true or false trivalue. With an environment, overflow and division by
// zero leave through the error exit; without one, a fallback value is stored. An unknown operation
// leaves the result untouched.
constexpr const char *bigint_origin = "ODBC3.0";

[[noreturn]] void fail(EvalEnv *env, const char *state, const char *message) {
    eval_error_exit(env, bigint_origin, state, message);
}

} // namespace

void bigint_operation(const Value *a, const Value *b, Value *result, EvalEnv *env, int32_t op) {
    // Both operands are copied out before the result is written, so the result may be the same
    // record as an operand.
    const int64_t x = get_bigint_from_value(a), y = get_bigint_from_value(b);
    int64_t r = 0;
    switch (op) {
    case OP_ADD:
    case OP_SUBTRACT:
    case OP_MULTIPLY: {
        bool overflow = op == OP_ADD        ? __builtin_add_overflow(x, y, &r)
                        : op == OP_SUBTRACT ? __builtin_sub_overflow(x, y, &r)
                                            : __builtin_mul_overflow(x, y, &r);
        result->value_type = VT_BIGINT;
        // Without an environment the builtin's wrapped value is kept: INT64_MAX + 1 stores
        // INT64_MIN.
        if (overflow && env) fail(env, "22003", "Numeric value out of range");
        result->data.bigint = r;
        return;
    }
    case OP_DIVIDE:
        result->value_type = VT_BIGINT;
        if (y == 0) {
            if (env) fail(env, "22012", "Division by zero");
            result->data.bigint = 0;
            return;
        }
        // The true quotient, 2^63, is one above INT64_MAX, and computing it would be undefined
        // behaviour.
        if (x == INT64_MIN && y == -1) {
            if (env) fail(env, "22003", "Numeric value out of range");
            result->data.bigint = INT64_MIN;
            return;
        }
        result->data.bigint = x / y;
        return;
    case OP_LT:
        set_trivalue_in_value(result, x < y ? TV_TRUE : TV_FALSE);
        return;
    case OP_GT:
        set_trivalue_in_value(result, x > y ? TV_TRUE : TV_FALSE);
        return;
    case OP_GE:
        set_trivalue_in_value(result, x >= y ? TV_TRUE : TV_FALSE);
        return;
    case OP_LE:
        set_trivalue_in_value(result, x <= y ? TV_TRUE : TV_FALSE);
        return;
    case OP_EQ:
        set_trivalue_in_value(result, x == y ? TV_TRUE : TV_FALSE);
        return;
    case OP_NE:
        set_trivalue_in_value(result, x != y ? TV_TRUE : TV_FALSE);
        return;
    default:
        return;
    }
}
