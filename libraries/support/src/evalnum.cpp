// Arithmetic and comparison with at least one exact numeric operand.
// The error exit can leave any frame here: nothing in them needs
// destroying, and nothing here allocates.
#include "internal/value_record.h"
#include "qbsupp/eval.h"
#include "qbsupp/numeric.h"
#include "qbsupp/value.h"

namespace {

constexpr const char *numeric_origin = "ISO 9075";

[[noreturn]] void out_of_range(EvalEnv *env) {
    eval_error_exit(env, numeric_origin, "22003", "Numeric value out of range");
}

// The text of a string operand as a numeric: precision 20, the scale its
// digits after the point (the conversion adds them to the scale it is
// given, so a given scale of 0 stores exactly those digits).  The
// conversion reads its text and never writes it, so the operand's own text
// serves as is: no copy, nothing allocated, nothing to fail.
void text_to_numeric(const char *text, SQL_NUMERIC_STRUCT *n) {
    string_to_numeric(const_cast<char *>(text ? text : ""), n, 20, 0);
}

// The operand that is not numeric, as a numeric; `like` is the numeric
// operand (its precision and scale round a double).  A conversion that
// fails (a NaN, an infinity, a text beyond 128 bits) writes at most the
// sign, so *n must arrive as zero: such an operand then reads as zero.
void promote(const Value *other, const Value *like, SQL_NUMERIC_STRUCT *n) {
    switch (other->value_type) {
    case VT_DOUBLE:
        double_to_numeric(other->data.real, n, like->data.numeric.precision,
                          like->data.numeric.scale);
        break;
    case VT_INTEGER:
        int_to_numeric_noscale(other->data.integer, n, 15);
        break;
    case VT_STRING:
        text_to_numeric(other->data.text, n);
        break;
    default:
        bigint_to_numeric_noscale(other->data.bigint, n, 20);
        break;
    }
}

// result <- result op operand; overflow leaves through the exit.
void apply(SQL_NUMERIC_STRUCT *result, const SQL_NUMERIC_STRUCT *operand, int32_t op,
           EvalEnv *env) {
    int status = 0;
    switch (op) {
    case OP_ADD:
        status = add_numeric(result, operand);
        break;
    case OP_SUBTRACT:
        status = subtract_numeric(result, operand);
        break;
    case OP_MULTIPLY:
        status = mult_numeric(result, operand);
        break;
    case OP_DIVIDE:
        status = div_numeric(result, operand, env);
        break;
    }
    if (status == -2 && env) out_of_range(env);
}

bool holds(int32_t op, int c) {
    switch (op) {
    case OP_LT:
        return c < 0;
    case OP_GT:
        return c > 0;
    case OP_GE:
        return c >= 0;
    case OP_LE:
        return c <= 0;
    case OP_EQ:
        return c == 0;
    default:
        return c != 0;
    }
}

} // namespace

void numeric_operation(const Value *a, const Value *b, Value *result, EvalEnv *env, int32_t op) {
    const bool a_numeric = a->value_type == VT_NUMERIC, b_numeric = b->value_type == VT_NUMERIC;
    if (!a_numeric && !b_numeric) return; // outside the operator's contract: nothing to do
    const bool arithmetic =
        op == OP_ADD || op == OP_SUBTRACT || op == OP_MULTIPLY || op == OP_DIVIDE;
    const bool comparison = op >= OP_LT && op <= OP_NE;
    if (!arithmetic && !comparison) return;

    SQL_NUMERIC_STRUCT converted{};
    converted.sign = 1; // positive zero unless the conversion says otherwise
    const SQL_NUMERIC_STRUCT *left = &a->data.numeric, *right = &b->data.numeric;
    if (!a_numeric) {
        promote(a, b, &converted);
        left = &converted;
    } else if (!b_numeric) {
        promote(b, a, &converted);
        right = &converted;
    }

    if (comparison) {
        int c = numeric_compare(left, right);
        set_trivalue_in_value(result, holds(op, c) ? TV_TRUE : TV_FALSE);
        return;
    }

    if (a_numeric && b_numeric) {
        // Sums and products take b's record, differences and quotients a's.
        const bool from_b = op == OP_ADD || op == OP_MULTIPLY;
        SQL_NUMERIC_STRUCT other = from_b ? a->data.numeric : b->data.numeric;
        qbsupp::inherit_record(result, from_b ? b : a);
        apply(&result->data.numeric, &other, op, env);
    } else if (a_numeric) {
        qbsupp::inherit_record(result, a);
        apply(&result->data.numeric, &converted, op, env);
    } else if (op == OP_ADD || op == OP_MULTIPLY) {
        qbsupp::inherit_record(result, b);
        apply(&result->data.numeric, &converted, op, env);
    } else {
        // a - b and a / b with a converted: computed in the converted
        // record, which then replaces the result's whole.
        qbsupp::inherit_record(result, b);
        apply(&converted, &result->data.numeric, op, env);
        result->data.numeric = converted;
    }
}
