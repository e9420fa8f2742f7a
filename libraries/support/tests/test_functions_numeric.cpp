// The numeric functions, one call per row, and the results whose exact
// double or representation the rendering does not show.
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "support.h"
#include "support_evaluator.h"

namespace {

// Checks the numeric SQL functions by calling them through an evaluator and comparing the outcome.
// The table rows pass textual arguments and compare only the rendered text, where a leading "!"
// introduces an SQLSTATE and message. Later tests read the result record, either through a helper
// that insists on a double or after building argument values by hand for types the text rows do
// not reach. The RAND test also shares the C library's generator with the function under test, so
// the order of its seeding and drawing calls matters.
struct Case {
    const char *name;
    std::vector<std::string> arguments;
    const char *expected;
};

const char *const domain = "!HY000 DOMAIN error";

// The range limit applies to the rounded result, not the argument: CEILING of 2147483646.5 gives
// 2147483647 and fits, while 2147483647.5 would give 2147483648 and is an error. Likewise
// -2147483648.5 is fine for CEILING but not for FLOOR, which would reach -2147483649. The MOD rows
// fix an order too: NULL with a zero divisor yields NULL, not the division error. In the ROUND
// rows, 1.005 * 100 is just under 100.5 as a double and drops to 100, whereas 2.675 * 100 comes
// out as 267.5 and goes up to 268.
const Case cases[] = {
    {"ABS", {"-5"}, "5"},
    {"ABS", {"7"}, "7"},
    {"ABS", {"-2147483648"}, "!22003 Numeric value out of range"}, // no such magnitude
    {"ABS", {"-2147483647"}, "2147483647"},
    {"ABS", {"-2.5"}, "2.5"},
    {"ACOS", {"1"}, "0"},
    {"ACOS", {"-1"}, "3.141592653589793"},
    {"ACOS", {"1.0000001"}, domain},
    {"ACOS", {"-1.0000001"}, domain},
    {"ASIN", {"0.5"}, "0.5235987755982989"},
    {"ASIN", {"-1.5"}, domain},
    {"ATAN", {"1"}, "0.7853981633974483"},
    {"ATAN2", {"1", "0"}, "1.5707963267948966"}, // the first argument is the ordinate
    {"ATAN2", {"0", "-1"}, "3.141592653589793"},
    {"CEILING", {"1.2"}, "2"},
    {"CEILING", {"-1.2"}, "-1"},
    {"CEILING", {"1e12"}, "!22003 Numeric value out of range"},
    {"CEILING", {"-1e12"}, "!22003 Numeric value out of range"},
    {"CEILING", {"2147483646.5"}, "2147483647"},
    {"CEILING", {"2147483647.5"}, "!22003 Numeric value out of range"},
    {"CEILING", {"-2147483648.5"}, "-2147483648"},
    {"CEILING", {"nan"}, "!22003 Numeric value out of range"},
    {"FLOOR", {"-1.2"}, "-2"},
    {"FLOOR", {"1.8"}, "1"},
    {"FLOOR", {"1e12"}, "!22003 Numeric value out of range"},
    {"FLOOR", {"-2147483647.5"}, "-2147483648"},
    {"FLOOR", {"-2147483648.5"}, "!22003 Numeric value out of range"},
    {"COS", {"0"}, "1"},
    {"COT", {"1"}, "0.6420926159343306"},
    {"COT", {"0"}, domain},
    {"DEGREES", {"3.141592653589793"}, "180"}, // pi, the nearest double
    {"DEGREES", {"3.14159"}, "179.99984796050427"},
    {"RADIANS", {"180"}, "3.141592653589793"},
    {"RADIANS", {"90"}, "1.5707963267948966"},
    {"EXP", {"0"}, "1"},
    {"EXP", {"1"}, "2.718281828459045"},
    {"LOG", {"1"}, "0"},
    {"LOG", {"0"}, domain},
    {"LOG", {"-1"}, domain},
    {"LOG10", {"1000"}, "3"},
    {"LOG10", {"-1"}, domain},
    {"LOG10", {"0"}, domain},
    {"MOD", {"-7", "3"}, "-1"},
    {"MOD", {"7", "-3"}, "1"},
    {"MOD", {"7", "0"}, "!22012 Division by zero"},
    {"MOD", {"NULL", "0"}, "NULL"},
    {"MOD", {"7", "NULL"}, "NULL"},
    {"MOD", {"-2147483648", "-1"}, "0"},
    {"MOD", {"7.9", "3"}, "1"}, // operands are read as integers
    {"PI", {}, "3.141592653589793"},
    {"POWER", {"2", "10"}, "1024"},
    {"POWER", {"4", "0.5"}, "2"}, // a real exponent
    {"POWER", {"8", "-1.5"}, "0.04419417382415922"},
    {"POWER", {"2.5", "2"}, "6.25"},
    {"POWER", {"2", "-1"}, "0.5"},
    {"ROUND", {"1.25", "1"}, "1.3"},
    {"ROUND", {"7", "-1"}, "10"},
    {"ROUND", {"2.5", "0"}, "3"},
    {"ROUND", {"-2.5", "0"}, "-3"}, // halves away from zero on both sides
    {"ROUND", {"-1.25", "1"}, "-1.3"},
    {"ROUND", {"-1.24", "1"}, "-1.2"},
    {"ROUND", {"1234.5", "-2"}, "1200"},
    {"ROUND", {"-1250", "-2"}, "-1300"},
    {"ROUND", {"1.005", "2"}, "1"}, // double arithmetic: 1.005 is below itself
    {"ROUND", {"2.675", "2"}, "2.68"},
    {"ROUND", {"1.5", "400"}, "1.5"},
    {"ROUND", {"1.5", "-400"}, "0"},
    {"SIGN", {"-3"}, "-1"},
    {"SIGN", {"2.5"}, "1"},
    {"SIGN", {"0"}, "0"},
    {"SIGN", {"-0.0"}, "0"},
    {"SIGN", {"nan"}, "0"},
    {"SIN", {"0"}, "0"},
    {"SQRT", {"16"}, "4"},
    {"SQRT", {"0"}, "0"},
    {"SQRT", {"-0.5"}, domain},
    {"TAN", {"0"}, "0"},
    {"TRUNCATE", {"-2.57", "1"}, "-2.5"},
    {"TRUNCATE", {"1234.5", "-2"}, "1200"},
    {"TRUNCATE", {"7.99", "0"}, "7"},
    {"TRUNCATE", {"1.5", "400"}, "1.5"},
    {"TRUNCATE", {"1.5", "-400"}, "0"},
    {"TRUNCATE", {"1.5", "-2147483648"}, "0"},
    {"TRUNCATE", {"1.5", "-309"}, "0"}, // 10^309 is no double, 10^-309 still is
    {"TRUNCATE", {"1e308", "-320"}, "0"},
    {"ROUND", {"1.5", "-320"}, "0"},
};

TEST(NumericFunctions, Table) {
    // One evaluator serves all rows, so a row that ends in an error must not disturb the rows
    // after it.
    qbtest::Evaluator e;
    for (const Case &c : cases) {
        // Every row fails at the same source line, so the message spells out the call, for example
        // "MOD 7 -3".
        std::string call = c.name;
        for (const std::string &a : c.arguments)
            call += " " + a;
        EXPECT_EQ(e.call(c.name, c.arguments).text, c.expected) << call;
    }
}

// Uses EXPECT checks because the fatal ASSERT macros need a function returning void. The type
// check matters because the caller gets the real member of the record's data, which is meaningful
// only for a double.
double real(qbtest::Evaluator &e, const char *name, const std::vector<std::string> &arguments) {
    qbtest::Outcome out = e.call(name, arguments);
    EXPECT_TRUE(out.value) << name << " " << out.text;
    EXPECT_EQ(out.record.value_type, VT_DOUBLE) << name;
    return out.record.data.real;
}

TEST(NumericFunctions, ExactDoubles) {
    qbtest::Evaluator e;
    // Compared with exact equality, without a tolerance, so a result one bit away fails.
    EXPECT_EQ(real(e, "PI", {}), std::numbers::pi);
    EXPECT_EQ(real(e, "DEGREES", {"3.141592653589793"}), 180.0);
    EXPECT_EQ(real(e, "RADIANS", {"180"}), std::numbers::pi);
    EXPECT_TRUE(std::isnan(real(e, "POWER", {"-8", "0.5"}))); // no real root
    // Scaling 1e300 by 10^10 would overflow to infinity; the argument has no digits that far down
    // and must come back unchanged.
    EXPECT_EQ(real(e, "ROUND", {"1e300", "10"}), 1e300);
    EXPECT_EQ(real(e, "TRUNCATE", {"1e300", "10"}), 1e300);
    // Negative zero compares equal to zero, so only the sign bit can show that -0.4 rounds to
    // plain zero.
    EXPECT_FALSE(std::signbit(real(e, "ROUND", {"-0.4", "0"})));
    // Not-a-number passes the domain tests; overflow is no error.
    EXPECT_TRUE(std::isnan(real(e, "SQRT", {"nan"})));
    EXPECT_TRUE(std::isnan(real(e, "LOG", {"nan"})));
    EXPECT_TRUE(std::isnan(real(e, "ACOS", {"nan"})));
    EXPECT_TRUE(std::isinf(real(e, "POWER", {"10", "400"})));
    EXPECT_TRUE(std::isinf(real(e, "EXP", {"1000"})));
}

// ABS keeps its argument's representation.
TEST(NumericFunctions, AbsKeepsTheRepresentation) {
    qbtest::Evaluator e;
    // The function is looked up by its identifier because these arguments are built as values and
    // not parsed from text.
    const ScalarFunctionDef *abs = sql92_get_function_info(QB_FN_ABS);

    Value *big = e.make("0");
    big->value_type = VT_BIGINT;
    // Too large for 32 bits, so a detour through a plain integer would show in the result.
    big->data.bigint = -5000000000;
    qbtest::Outcome out = e.call_values(abs, {big});
    EXPECT_EQ(out.record.value_type, VT_BIGINT);
    EXPECT_EQ(out.record.data.bigint, 5000000000);
    // The smallest value whose magnitude still fits, giving INT64_MAX; one lower has no positive
    // counterpart.
    big->data.bigint = INT64_MIN + 1;
    EXPECT_EQ(e.call_values(abs, {big}).record.data.bigint, INT64_MAX);
    big->data.bigint = INT64_MIN;
    EXPECT_EQ(e.call_values(abs, {big}).text, "!22003 Numeric value out of range");

    Value *numeric = e.make("0"); // -1.50
    // Precision and scale are stored both in the value and inside the numeric structure, and both
    // copies are set here and checked in the result. The unscaled 150 with scale 2 means 1.50, and
    // sign 0 marks it negative, 1 positive.
    numeric->value_type = VT_NUMERIC;
    numeric->precision = 5;
    numeric->scale = 2;
    numeric->data.numeric.precision = 5;
    numeric->data.numeric.scale = 2;
    numeric->data.numeric.sign = 0;
    numeric->data.numeric.val[0] = 150;
    out = e.call_values(abs, {numeric});
    EXPECT_EQ(out.record.value_type, VT_NUMERIC);
    EXPECT_EQ(out.record.precision, 5);
    EXPECT_EQ(out.record.scale, 2);
    EXPECT_EQ(out.record.data.numeric.precision, 5);
    EXPECT_EQ(out.record.data.numeric.scale, 2);
    EXPECT_EQ(out.record.data.numeric.sign, 1);
    EXPECT_EQ(out.record.data.numeric.val[0], 150);
    EXPECT_EQ(out.text, "1.5"); // rendered without trailing fraction zeros

    // The text "5" would look the same for a double, so the type is checked separately.
    EXPECT_EQ(e.call("ABS", {"-5"}).record.value_type, VT_INTEGER);
    // Nothing else has an absolute value.
    EXPECT_EQ(e.call("ABS", {"'x'"}).text, "(no value)");
    // An argument of the wrong type leaves no diagnostic record, and the earlier range error is no
    // longer counted either.
    EXPECT_EQ(e.record_count(), 0);
}

// RAND seeds the process's generator; without a seed it continues the
// sequence.  Each result is the generator's number scaled into [0, 1).  A
// NULL seed gives NULL and leaves the generator alone.
TEST(NumericFunctions, RandFollowsTheGenerator) {
    qbtest::Evaluator e;
    // Adding 1.0 after the conversion avoids integer overflow where RAND_MAX is the largest int,
    // and keeps the quotient below 1.
    const double scale = static_cast<double>(RAND_MAX) + 1.0;
    double first = real(e, "RAND", {"5"});
    EXPECT_EQ(real(e, "RAND", {"5"}), first);
    // Follows the second seeding with 5, so this is the second number of that sequence.
    double second = real(e, "RAND", {});
    std::srand(5);
    EXPECT_EQ(first, std::rand() / scale);
    EXPECT_EQ(second, std::rand() / scale);

    std::srand(11);
    int expected = std::rand();
    // Rewinds the generator after peeking at its first number; had the NULL call seeded or drawn,
    // the next RAND would not match it.
    std::srand(11);
    EXPECT_EQ(e.call("RAND", {"NULL"}).text, "NULL");
    EXPECT_EQ(real(e, "RAND", {}), expected / scale);

    // Many draws stay in [0, 1) and are not all whole numbers.
    bool fractional = false;
    for (int i = 0; i < 1000; ++i) {
        const double r = real(e, "RAND", {});
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        // Guards against a result truncated to 0, which would pass both range checks.
        fractional = fractional || r != std::floor(r);
    }
    EXPECT_TRUE(fractional);
}

// The error code must agree in three places: the exit taken, the environment and the statement's
// diagnostics.
TEST(NumericFunctions, DiagnosticFieldsOfTheErrorExit) {
    qbtest::Evaluator e;
    qbtest::Outcome out = e.call("MOD", {"1", "0"});
    EXPECT_EQ(out.jumped, -1);
    EXPECT_EQ(e.env.result_code, -1);
    EXPECT_EQ(e.statement.diagnostics->return_code, -1);
    EXPECT_EQ(e.record_count(), 1);
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_SQLSTATE), "22012");
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_MESSAGE_TEXT), "[Quillbay ODBC]Division by zero");
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_SUBCLASS_ORIGIN), "ODBC3.0");
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_CLASS_ORIGIN), "ODBC 3.0");
    // The new error takes position 1, replacing the division record there.
    e.call("SQRT", {"-1"});
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_SQLSTATE), "HY000");
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_MESSAGE_TEXT), "[Quillbay ODBC]DOMAIN error");
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_SUBCLASS_ORIGIN), "ODBC3.0");
}

} // namespace
