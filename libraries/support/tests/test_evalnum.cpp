// The numeric and big-integer operators: promotion, inherited records,
// comparisons and the error exits.
#include <csetjmp>
#include <cstring>
#include <string>

#include "qbsupp/eval.h"
#include "qbsupp/numeric.h"
#include "qbsupp/value.h"
#include "support.h"

namespace {

// Operands written as "N:1.50" (numeric at the scale of its text),
// results as numeric_to_string renders them (no trailing fraction zeros);
// "I:2", "D:1.004", "S:12.5", "B:123".
class Operators : public ::testing::Test {
  protected:
    // Operands, results and diagnostics all come from this pool, so the helpers below can create
    // values freely and TearDown gives them back together.
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    EnvContext environment{3};
    StmtContext statement{};
    EvalEnv env{};
    void SetUp() override {
        // Needed before any operator runs: the error exit posts its record here, and exits() reads
        // the header without testing it for null.
        statement.diagnostics = CreateErrorHeader(pool, &environment);
        env.statement = &statement;
        env.pool = pool;
    }
    void TearDown() override { qb_mem_release_handle(pool); }

    // The letter before the colon picks the type and the text after it is the value. The memory
    // belongs to the pool, so the pointer stays valid until TearDown.
    Value *operand(const std::string &spec) {
        Value *v = NewValue(pool, 0);
        // Clears all but the first four bytes, which stay as NewValue left them. Fields such as
        // the pool must be assigned after this step, or they would be wiped.
        std::memset(reinterpret_cast<char *>(v) + 4, 0, sizeof(Value) - 4);
        v->pool = pool;
        std::string text = spec.substr(2);
        switch (spec[0]) {
        case 'N': {
            size_t point = text.find('.');
            // The scale is the number of digits after the point: for 1.50 the size is 4 and the
            // point is at 1, so 4 - 1 - 1 = 2. Trailing zeros therefore count, which lets a test
            // choose the scale by how it writes the number.
            int scale = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
            v->value_type = VT_NUMERIC;
            create_numeric(text.c_str(), &v->data.numeric, 38, scale);
            // The record carries a precision and scale of its own beside those inside the numeric.
            // Tests overwrite the outer precision to see whose record a result took over.
            v->precision = 38;
            v->scale = scale;
            break;
        }
        case 'I':
            v->value_type = VT_INTEGER;
            v->data.integer = std::stoi(text);
            break;
        case 'D':
            v->value_type = VT_DOUBLE;
            v->data.real = std::stod(text);
            break;
        case 'S': {
            v->value_type = VT_STRING;
            // The text is copied into the pool because the local string ends with this function.
            // The extra byte holds the closing zero, which the length set below does not count.
            char *copy = static_cast<char *>(qb_mem_alloc(pool, text.size() + 1));
            std::memcpy(copy, text.c_str(), text.size() + 1);
            v->data.text = copy;
            v->length = static_cast<int32_t>(text.size());
            break;
        }
        case 'B':
            v->value_type = VT_BIGINT;
            v->data.bigint = std::stoll(text);
            break;
        }
        return v;
    }

    // The result as text: a numeric's digits, a big integer's, or T/F.
    static std::string show(const Value *r) {
        // The operator sets the type of the result, so the type tells what happened: a number for
        // arithmetic, an integer for a comparison, and anything else means that the operator wrote
        // nothing.
        if (r->value_type == VT_NUMERIC) {
            char text[64];
            numeric_to_string(&r->data.numeric, text, sizeof text, nullptr);
            return text;
        }
        if (r->value_type == VT_BIGINT) return std::to_string(r->data.bigint);
        if (r->value_type == VT_INTEGER)
            return r->null_indicator == -1 ? "?" : (r->data.integer ? "T" : "F");
        return "untouched";
    }

    // A result takes over much of an operand's record, and the count of 3 is there to show that
    // the reference count is not among what is copied.
    std::string numeric(const std::string &a, const std::string &b, int32_t op) {
        Value *result = NewValue(pool, 0);
        std::memset(reinterpret_cast<char *>(result) + 4, 0, sizeof(Value) - 4);
        result->ref_count = 3;
        numeric_operation(operand(a), operand(b), result, &env, op);
        EXPECT_EQ(result->ref_count, 3) << "the result keeps its own reference count";
        result->ref_count = 0;
        return show(result);
    }

    // The result of a numeric operation as "value@scale".
    std::string scaled(const std::string &a, const std::string &b, int32_t op) {
        // Needed because show() drops trailing zeros: a product of scale 2 and one of scale 3
        // would both read 10, and only the scale after the @ tells them apart.
        Value *result = NewValue(pool, 0);
        std::memset(reinterpret_cast<char *>(result) + 4, 0, sizeof(Value) - 4);
        numeric_operation(operand(a), operand(b), result, &env, op);
        if (result->value_type != VT_NUMERIC) return "not numeric";
        return show(result) + "@" + std::to_string(result->data.numeric.scale);
    }

    std::string bigint(const std::string &a, const std::string &b, int32_t op) {
        Value *result = NewValue(pool, 0);
        std::memset(reinterpret_cast<char *>(result) + 4, 0, sizeof(Value) - 4);
        bigint_operation(operand(a), operand(b), result, &env, op);
        return show(result);
    }

    // Runs f, which must take the error exit; returns "state|subclass".
    template <class F> std::string exits(F f) {
        // Empties the header and zeroes the code, so that the checks after the jump see only what
        // this run of f has left.
        SetupErrorHeader(statement.diagnostics, 0);
        env.result_code = 0;
        // Control comes back here a second time, with a nonzero value, when an operator takes the
        // error exit. An operator that merely returns yields the text "returned", which matches no
        // expected diagnostic.
        if (setjmp(env.jump) == 0) {
            f();
            return "returned";
        }
        EXPECT_EQ(env.result_code, -1);
        EXPECT_EQ(statement.diagnostics->return_code, -1);
        ErrorRecord *r = statement.diagnostics->first;
        return r ? std::string(r->sqlstate) + "|" + r->subclass_origin + "|" + r->message : "none";
    }
};

TEST_F(Operators, NumericArithmeticPromotesTheOtherOperand) {
    struct Case {
        const char *a, *b;
        int32_t op;
        const char *result;
    };
    // The conversion happens before the arithmetic and can change the value: 2.26 becomes 2.3
    // beside a numeric of scale 1, and 1.5 * 2.3 = 3.45. Rows marked untouched show that an
    // operator code outside the supported set, or a pair without a numeric, leaves the result
    // unwritten.
    const Case cases[] = {
        {"N:1.50", "I:2", OP_ADD, "3.5"},
        {"I:2", "N:1.50", OP_ADD, "3.5"},
        {"I:7", "N:2.5", OP_SUBTRACT, "4.5"},
        {"N:2.5", "I:7", OP_SUBTRACT, "-4.5"},
        {"N:10.00", "I:4", OP_DIVIDE, "2.5"},
        {"I:10", "N:3.00", OP_DIVIDE, "3"},
        {"N:1.5", "N:2.25", OP_ADD, "3.75"}, // the larger scale
        {"N:1.5", "N:2.25", OP_SUBTRACT, "-0.75"},
        {"N:1.5", "N:2.25", OP_MULTIPLY, "3.375"}, // the sum of the scales
        {"N:2.25", "N:1.5", OP_DIVIDE, "1.5"},     // the dividend's scale
        {"N:1.5", "D:2.26", OP_MULTIPLY, "3.45"},  // the double at the numeric's scale: 2.3
        {"D:0.5", "N:1.5", OP_ADD, "2"},
        {"N:1.5", "B:10", OP_ADD, "11.5"},
        {"B:10", "N:0.5", OP_DIVIDE, "20"},
        {"N:1.5", "S:2.25", OP_ADD, "3.75"}, // a text converts as its digits say
        {"S:10", "N:4", OP_SUBTRACT, "6"},
        {"N:1.5", "I:2", OP_CONCAT, "untouched"},
        {"N:1.5", "I:2", OP_MINUS, "untouched"},
        {"I:1", "I:2", OP_ADD, "untouched"}, // no numeric operand
    };
    for (const Case &c : cases)
        EXPECT_EQ(numeric(c.a, c.b, c.op), c.result) << c.a << " op " << c.op << " " << c.b;
}

// Every row of the promotion table on either side of every arithmetic
// operator: 2.5 (scale 1) with 4 as an integer, a double (4.04, rounded to
// the numeric's scale), a big integer and a text of scale 2.  The result's
// scale shows which conversion ran: integers scale 0, the double the
// numeric's scale, the text its own digits.
TEST_F(Operators, EveryPromotionRowForEveryOperator) {
    struct Case {
        const char *other;
        int32_t op;
        // The first column is 2.5 op other and the second is other op 2.5, so differences change
        // sign and quotients take their scale from the other operand.
        const char *numeric_first, *numeric_second; // "value@scale"
    };
    // A sum has the larger scale, a product the sum of both and a quotient that of the dividend.
    // With the text 4.00 this gives max(1, 2) = 2 for the sum, 1 + 2 = 3 for the product, and 1 or
    // 2 for the quotient depending on which side the text is on.
    const Case cases[] = {
        {"I:4", OP_ADD, "6.5@1", "6.5@1"},
        {"I:4", OP_SUBTRACT, "-1.5@1", "1.5@1"},
        {"I:4", OP_MULTIPLY, "10@1", "10@1"},
        {"I:4", OP_DIVIDE, "0.6@1", "2@0"}, // 0.625 to even at 1; 1.6 at the integer's 0
        {"D:4.04", OP_ADD, "6.5@1", "6.5@1"},
        {"D:4.04", OP_SUBTRACT, "-1.5@1", "1.5@1"},
        {"D:4.04", OP_MULTIPLY, "10@2", "10@2"},
        {"D:4.04", OP_DIVIDE, "0.6@1", "1.6@1"},
        {"B:4", OP_ADD, "6.5@1", "6.5@1"},
        {"B:4", OP_SUBTRACT, "-1.5@1", "1.5@1"},
        {"B:4", OP_MULTIPLY, "10@1", "10@1"},
        {"B:4", OP_DIVIDE, "0.6@1", "2@0"},
        {"S:4.00", OP_ADD, "6.5@2", "6.5@2"},
        {"S:4.00", OP_SUBTRACT, "-1.5@2", "1.5@2"},
        {"S:4.00", OP_MULTIPLY, "10@3", "10@3"},
        {"S:4.00", OP_DIVIDE, "0.6@1", "1.6@2"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(scaled("N:2.5", c.other, c.op), c.numeric_first)
            << "2.5 op " << c.op << " " << c.other;
        EXPECT_EQ(scaled(c.other, "N:2.5", c.op), c.numeric_second)
            << c.other << " op " << c.op << " 2.5";
    }
}

// A result in one pool computed from operands of another records its own
// pool, so that a holder in the operands' pool gets a copy, not a share.
TEST_F(Operators, ResultKeepsItsOwnPool) {
    // The operands live in the fixture's pool and the results in this one, so a pool pointer
    // copied along with an operand's record is noticed.
    MemHandle *rows = qb_mem_alloc_handle(pool);
    Value *a = operand("N:1.5"), *b = operand("I:2");
    for (int32_t op : {OP_ADD, OP_SUBTRACT, OP_MULTIPLY, OP_DIVIDE}) {
        // Which operand lends its record depends on the operator and on which side had to be
        // converted, so both orders are run.
        for (bool swap : {false, true}) {
            Value *r = NewValue(rows, 0);
            std::memset(reinterpret_cast<char *>(r) + 4, 0, sizeof(Value) - 4);
            r->pool = rows;
            numeric_operation(swap ? b : a, swap ? a : b, r, &env, op);
            EXPECT_EQ(r->pool, rows) << op;
            // A different pointer means that a copy was made. Had the result claimed the operands'
            // pool, the holder would share a record that disappears when the rows pool is
            // released.
            EXPECT_NE(duplicate_value_ex(pool, r), r) << op;
        }
    }
    qb_mem_release_handle(rows);
}

TEST_F(Operators, NumericComparisons) {
    // Declared before the table, which keeps only a pointer into it; a temporary string would be
    // gone by the time the row is used.
    const std::string long_text = "S:" + std::string(300, ' ') + "12.50";
    struct Case {
        const char *a, *b;
        // Only three patterns make sense: TFFTFT for less, FFTTTF for equal and FTTFFT for
        // greater.
        const char *lt_gt_ge_le_eq_ne; // truth of each operator in turn
    };
    // The double is brought to the numeric's scale before comparing, so at scale 2 the value 1.004
    // equals 1.00, while 1.006 becomes 1.01 and is greater.
    const Case cases[] = {
        {"N:1.00", "D:1.004", "FFTTTF"}, // the double rounds to 1.00 first
        {"N:1.00", "D:1.006", "TFFTFT"},
        {"N:12.5", "S:12.5", "FFTTTF"},
        {"S:12.50", "N:12.5", "FFTTTF"},
        {"N:-0.0", "N:0.0", "TFFTFT"}, // a negative zero is below a positive zero
        {"N:2", "I:10", "TFFTFT"},
        {"B:-5", "N:-5.0", "FFTTTF"},
        {"N:-3.2", "N:-3.15", "TFFTFT"},
        {"N:2.5", "I:4", "TFFTFT"},
        {"I:4", "N:2.5", "FTTFFT"},
        {"N:2.5", "B:4", "TFFTFT"},
        {"B:4", "N:2.5", "FTTFFT"},
        {"D:4.04", "N:4.0", "FFTTTF"},
        {"N:12.5", long_text.c_str(), "FFTTTF"}, // leading blanks past any fixed buffer
        {"N:0", "D:nan", "FFTTTF"},              // a double that does not convert reads as 0
    };
    // The order has to match the letters in the table, as the same index is used for both.
    const int32_t ops[] = {OP_LT, OP_GT, OP_GE, OP_LE, OP_EQ, OP_NE};
    for (const Case &c : cases)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(numeric(c.a, c.b, ops[i]), std::string(1, c.lt_gt_ge_le_eq_ne[i]))
                << c.a << " op " << ops[i] << " " << c.b;
}

TEST_F(Operators, TextOperandIsNotChanged) {
    Value *text = operand("S:12.5"), *n = operand("N:12.5");
    Value *result = NewValue(pool, 0);
    numeric_operation(n, text, result, &env, OP_EQ);
    EXPECT_STREQ(text->data.text, "12.5");
    EXPECT_EQ(result->data.integer, 1);
    // Runs the same comparison again with the same operand, since a conversion that altered the
    // text in place would spoil later uses of the value.
    numeric_operation(n, text, result, &env, OP_EQ);
    EXPECT_EQ(result->data.integer, 1);
}

TEST_F(Operators, ResultInheritsTheDocumentedOperandsRecord) {
    Value *a = operand("N:1.5"), *b = operand("N:2.25");
    // Two distinct marks in the outer records; the one found in the result tells which operand it
    // was copied from.
    a->precision = 11;
    b->precision = 22;
    struct Case {
        int32_t op;
        int32_t precision;
    };
    // Sums and products take over the record of b, differences and quotients that of a, the
    // minuend or dividend.
    for (Case c :
         {Case{OP_ADD, 22}, Case{OP_SUBTRACT, 11}, Case{OP_MULTIPLY, 22}, Case{OP_DIVIDE, 11}}) {
        Value *r = NewValue(pool, 0);
        numeric_operation(a, b, r, &env, c.op);
        EXPECT_EQ(r->precision, c.precision) << c.op;
    }
    // With an integer as minuend there is no numeric record in a, so the record of b is used
    // although b is the subtrahend. The numeric inside still starts from the converted integer,
    // which is why the two precisions differ.
    Value *i = operand("I:7"), *r = NewValue(pool, 0);
    numeric_operation(i, b, r, &env, OP_SUBTRACT);
    EXPECT_EQ(r->precision, 22);              // b's record
    EXPECT_EQ(r->data.numeric.precision, 15); // the converted operand's numeric
}

TEST_F(Operators, BigIntegers) {
    struct Case {
        const char *a, *b;
        int32_t op;
        const char *result;
    };
    // Operands of other types are first converted to big integers, so 2.9 counts as 2 and 2.9 + 1
    // gives 3. Division truncates towards zero: -7 / 2 is -3, not -4.
    const Case cases[] = {
        {"B:5", "B:3", OP_ADD, "8"},
        {"B:5", "B:3", OP_SUBTRACT, "2"},
        {"B:5", "B:-3", OP_MULTIPLY, "-15"},
        {"B:-7", "B:2", OP_DIVIDE, "-3"},
        {"I:5", "S:40", OP_ADD, "45"},
        {"D:2.9", "B:1", OP_ADD, "3"},
        {"B:5", "B:3", OP_GT, "T"},
        {"B:5", "B:3", OP_LE, "F"},
        {"B:-1", "B:-1", OP_EQ, "T"},
        {"B:-1", "B:0", OP_NE, "T"},
        {"B:4", "B:4", OP_GE, "T"},
        {"B:4", "B:5", OP_LT, "T"},
        {"B:1", "B:2", OP_CONCAT, "untouched"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bigint(c.a, c.b, c.op), c.result) << c.a << " op " << c.op << " " << c.b;
}

TEST_F(Operators, ErrorsLeaveThroughTheExit) {
    const std::string max = "B:9223372036854775807", min = "B:-9223372036854775808";
    // This is 2^128 - 1, the largest magnitude that fits in 128 bits, so adding 1, subtracting -1,
    // doubling it or dividing it by 0.5 all overflow.
    const std::string huge = "N:340282366920938463463374607431768211455";
    struct Case {
        const char *what;
        bool numeric;
        std::string a, b;
        int32_t op;
        const char *diagnostic;
    };
    // The numeric and big-integer operators post the same states under different subclass origins,
    // so the whole text is compared. In the scale row the second factor has 126 zeros and a 1
    // after the point, scale 127, and the product would need 1 + 127 = 128. The smallest big
    // integer divided by -1 would be 2^63, one more than the largest.
    const Case cases[] = {
        {"numeric / 0", true, "N:1.5", "N:0.00", OP_DIVIDE,
         "22012|ISO 9075|[Quillbay ODBC]Division by zero"},
        {"numeric / integer 0", true, "N:1.5", "I:0", OP_DIVIDE,
         "22012|ISO 9075|[Quillbay ODBC]Division by zero"},
        {"integer / numeric 0", true, "I:1", "N:0.0", OP_DIVIDE,
         "22012|ISO 9075|[Quillbay ODBC]Division by zero"},
        {"text / numeric 0", true, "S:7", "N:0", OP_DIVIDE,
         "22012|ISO 9075|[Quillbay ODBC]Division by zero"},
        {"numeric quotient past 128 bits", true, huge, "N:0.5", OP_DIVIDE,
         "22003|ISO 9075|[Quillbay ODBC]Numeric value out of range"},
        {"numeric difference past 128 bits", true, huge, "N:-1", OP_SUBTRACT,
         "22003|ISO 9075|[Quillbay ODBC]Numeric value out of range"},
        {"numeric scale past 127", true, "N:1.5", "N:0." + std::string(126, '0') + "1", OP_MULTIPLY,
         "22003|ISO 9075|[Quillbay ODBC]Numeric value out of range"},
        {"bigint / 0", false, "B:1", "B:0", OP_DIVIDE,
         "22012|ODBC3.0|[Quillbay ODBC]Division by zero"},
        {"bigint max + 1", false, max, "B:1", OP_ADD,
         "22003|ODBC3.0|[Quillbay ODBC]Numeric value out of range"},
        {"bigint min - 1", false, min, "B:1", OP_SUBTRACT,
         "22003|ODBC3.0|[Quillbay ODBC]Numeric value out of range"},
        {"bigint max * 2", false, max, "B:2", OP_MULTIPLY,
         "22003|ODBC3.0|[Quillbay ODBC]Numeric value out of range"},
        {"bigint min / -1", false, min, "B:-1", OP_DIVIDE,
         "22003|ODBC3.0|[Quillbay ODBC]Numeric value out of range"},
        {"numeric sum past 128 bits", true, huge, "N:1", OP_ADD,
         "22003|ISO 9075|[Quillbay ODBC]Numeric value out of range"},
        {"numeric product past 128 bits", true, huge, "N:2", OP_MULTIPLY,
         "22003|ISO 9075|[Quillbay ODBC]Numeric value out of range"},
    };
    for (const Case &c : cases) {
        // Prepared outside the function given to exits(), so that the jump does not pass over
        // strings that are still to be destroyed.
        Value *a = operand(c.a), *b = operand(c.b), *r = NewValue(pool, 0);
        a->precision = 11;
        b->precision = 22;
        std::string got = exits([&] {
            if (c.numeric)
                numeric_operation(a, b, r, &env, c.op);
            else
                bigint_operation(a, b, r, &env, c.op);
        });
        EXPECT_EQ(got, c.diagnostic) << c.what;
        // The result type is already set when the exit is taken, so the record is checked even
        // though it holds no usable value.
        if (!c.numeric) {
            EXPECT_EQ(r->value_type, VT_BIGINT) << c.what;
        } else {
            // The result holds the record it inherited before the exit: the
            // dividend's or minuend's, or the numeric one's when the other
            // was converted; b's for sums and products.
            const bool from_b =
                (c.op == OP_ADD || c.op == OP_MULTIPLY) || a->value_type != VT_NUMERIC;
            EXPECT_EQ(r->value_type, VT_NUMERIC) << c.what;
            // For 1 / 0.0 the integer has no numeric record, so the mark of b, 22, is expected;
            // for 1.5 / 0 with an integer zero it is the 11 of a.
            EXPECT_EQ(r->precision, from_b ? 22 : 11) << c.what;
        }
    }
}

// The operators take nothing from the allocator on any path, long texts
// included: there is no allocation to fail.  (Without an environment
// nothing is posted, so the sweep sees the operators' own calls only.)
TEST(OperatorAllocation, OperatorsAllocateNothing) {
    // The pool and values are created outside the sweep, so their allocations do not enter its
    // count.
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    Value *n = NewValue(pool, 0), *text = NewValue(pool, 0), *zero = NewValue(pool, 0),
          *r = NewValue(pool, 0);
    for (Value *v : {n, text, zero, r})
        std::memset(reinterpret_cast<char *>(v) + 4, 0, sizeof(Value) - 4);
    n->value_type = VT_NUMERIC;
    create_numeric("1", &n->data.numeric, 10, 0);
    // The cleared data already reads as 0, so setting the type is enough to make this the zero
    // divisor.
    zero->value_type = VT_BIGINT;
    const std::string digits = std::string(300, ' ') + "1.5";
    text->value_type = VT_STRING;
    // The value borrows the buffer of the string, which must therefore outlive the sweep. The cast
    // only fits the field's type; the operators do not write to a text operand.
    text->data.text = const_cast<char *>(digits.c_str());
    const long calls = qbtest::sweep_alloc_failures([&] {
        // Steps through every code between the two ends, including those that the operators
        // ignore, and so depends on the codes being consecutive.
        for (int32_t op = OP_ADD; op <= OP_NE; ++op) {
            numeric_operation(n, text, r, nullptr, op);
            numeric_operation(text, n, r, nullptr, op);
            bigint_operation(text, n, r, nullptr, op);
        }
        // Reaches the division by zero path as well. Without an environment it returns instead of
        // jumping, so no setjmp is needed here.
        bigint_operation(n, zero, r, nullptr, OP_DIVIDE);
    });
    EXPECT_EQ(calls, 0);
    qb_mem_release_handle(pool);
}

} // namespace
