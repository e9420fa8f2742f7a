// Intervals: base values, normalising, type promotion, comparison and the
// + and - operator with intervals, numbers and date-times, including the
// error exit for interval pairs without a common type.
#include <climits>
#include <csetjmp>
#include <cstring>
#include <string>

#include "datetime_text.h"
#include "qbsupp/eval.h"
#include "qbsupp/interval.h"
#include "qbsupp/value.h"
#include "support.h"

namespace {

using qbtest::make_value;
using qbtest::show;

// Each test works on its own pool, from which its operands, results and the diagnostics header
// come, and env ties that pool and the statement together for the operators. An operation either
// writes its result record or leaves through the jump buffer in env, so a pair that may fail has
// to run inside exits(), which arms that buffer first.
class Intervals : public ::testing::Test {
  protected:
    // Set up with the fixture object, hence ready before SetUp passes it to CreateErrorHeader.
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    EnvContext environment{3};
    StmtContext statement{};
    EvalEnv env{};
    void SetUp() override {
        statement.diagnostics = CreateErrorHeader(pool, &environment);
        env.statement = &statement;
        env.pool = pool;
    }
    // The tests give back no value singly; releasing the pool here ends the life of every record
    // taken from it.
    void TearDown() override { qb_mem_release_handle(pool); }

    Value *value(const std::string &text) { return make_value(pool, text); }

    // A result record as a reused one may come: negative sign, every field
    // and precision set, marked NULL.
    Value *dirty_result() {
        Value *r = qbtest::blank_value(pool);
        if (!r) return nullptr;
        // Fills the fields with a nonzero pattern, so a field that an operation fails to write
        // shows up in the text of the result. The sign is set afterwards because this fill would
        // overwrite it.
        std::memset(&r->data, 0x5a, sizeof r->data);
        r->data.interval.interval_sign = 1;
        // Since the record starts as NULL, a result shown as an interval or date proves that the
        // operation cleared the mark.
        r->null_indicator = -1;
        r->leading_precision = r->seconds_precision = 77;
        r->value_type = VT_STRING + 100;
        return r;
    }

    // Every byte of the record, to prove it untouched.
    static std::string bytes(const Value *v) {
        // The explicit length matters: without it the string would end at the first zero byte of
        // the record.
        return std::string(reinterpret_cast<const char *>(v), sizeof(Value));
    }

    // Arms no jump buffer, so a pair that takes the error exit may be passed only from within
    // exits(). The result record is fresh and dirty on each call, so nothing carries over between
    // table rows.
    std::string operate(const std::string &a, int32_t op, const std::string &b) {
        Value *r = dirty_result();
        interval_operation(value(a), value(b), r, &env, op);
        return show(r);
    }

    // Runs f, which must take the error exit; returns "state|subclass|message".
    template <class F> std::string exits(F f) {
        // Drops what an earlier run posted, so that the first record read below belongs to this
        // run. The result code is zeroed for the same reason: a -1 found later must come from the
        // exit.
        SetupErrorHeader(statement.diagnostics, 0);
        env.result_code = 0;
        // The first pass yields 0 and runs f; the error exit jumps back here with a nonzero value
        // and falls through to the checks. The buffer is valid only while this function is active,
        // so f has to run inside it.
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

// Year-month intervals flatten to months and day-time intervals to seconds, with the fraction in
// billionths of a second carrying the same sign. The multiplier is the number of units in one step
// of a single-field interval and 0 when there are several fields, which is what later makes a
// number added to such an interval count for nothing.
TEST_F(Intervals, BaseValueFlattensToSignedUnits) {
    struct Case {
        const char *interval;
        int32_t total, fraction, multiplier;
    };
    // For example, 1d 2h 3m 4.25s gives 86400 + 7200 + 180 + 4 = 93784 with a fraction of
    // 250000000. The last row multiplies in unsigned arithmetic, where wrapping is defined:
    // 2147558400 becomes -2147408896 as a signed word.
    const Case cases[] = {
        {"2y", 24, 0, 12},
        {"14mo", 14, 0, 1},
        {"1y 6mo", 18, 0, 0},
        {"-1y 6mo", -18, 0, 0},
        {"3d", 259200, 0, 86400},
        {"2h", 7200, 0, 3600},
        {"5m", 300, 0, 60},
        {"1.5s", 1, 500000000, 1},
        {"-1.5s", -1, -500000000, 1},
        {"-0.000000001s", 0, -1, 1},
        {"-1d 2h", -93600, 0, 0},
        {"1d 2h 3m", 93780, 0, 0},
        {"1d 2h 3m 4.25s", 93784, 250000000, 0},
        {"2h 30m", 9000, 0, 0},
        {"1h 0m 1.000000007s", 3601, 7, 0},
        {"1m 30.25s", 90, 250000000, 0},
        // 24856 days is past 2^31 seconds: the total keeps its low 32 bits.
        {"24856d", static_cast<int32_t>(24856u * 86400u), 0, 86400},
    };
    for (const Case &c : cases) {
        Value *v = value(c.interval);
        // A stale value, so that the rows expecting 0 prove that the fraction is written even when
        // the interval has none.
        int32_t fraction = 12345;
        EXPECT_EQ(get_base_value(&v->data.interval, &fraction), c.total) << c.interval;
        EXPECT_EQ(fraction, c.fraction) << c.interval;
        // The fraction pointer is optional; passing null must not change the total.
        EXPECT_EQ(get_base_value(&v->data.interval, nullptr), c.total) << c.interval;
        EXPECT_EQ(get_multiplier(&v->data.interval), c.multiplier) << c.interval;
    }

    // A word outside the type codes: nothing to count, no multiplier.
    SQL_INTERVAL_STRUCT odd{};
    // The word goes in through memcpy because it is no enumerator of the interval type and a plain
    // assignment would not compile.
    const int32_t word = 42;
    std::memcpy(&odd.interval_type, &word, sizeof word);
    // The fields are nonzero, so a total of 0 can only come from the type word being rejected, not
    // from adding up empty fields.
    odd.intval.day_second = {1, 2, 3, 4, 5};
    int32_t fraction = 9;
    EXPECT_EQ(get_base_value(&odd, &fraction), 0);
    EXPECT_EQ(fraction, 0);
    EXPECT_EQ(get_multiplier(&odd), 0);
}

// The reverse of flattening: the total is split from the leading field down, and what is smaller
// than the last field is dropped. The leading field has no upper limit, so 90000 seconds as
// hour-to-minute stay 25h 0m instead of becoming a day.
TEST_F(Intervals, NormaliseSplitsTotalsAndCarriesTheFraction) {
    struct Case {
        int32_t type, total, fraction;
        const char *expected;
    };
    // A fraction may have the other sign or exceed a second, so it is combined with the total
    // before the sign is decided: -1 and 500000000 make -0.5s, while 2 and -1500000000 make 0.5s.
    // At the top end, 2147483647 seconds plus 2147483647 billionths carry two seconds into the
    // total, giving 2147483649.147483647s.
    const Case cases[] = {
        {SQL_IS_YEAR, 14, 0, "1y"}, // remainders of the leading field drop
        {SQL_IS_MONTH, 14, 0, "14mo"},
        {SQL_IS_YEAR_TO_MONTH, 14, 0, "1y 2mo"},
        {SQL_IS_YEAR_TO_MONTH, -14, 0, "-1y 2mo"},
        {SQL_IS_DAY, 172799, 0, "1d"},
        {SQL_IS_HOUR, 7199, 0, "1h"},
        {SQL_IS_MINUTE, 60, 999999999, "1m"}, // no seconds field: fraction dropped
        {SQL_IS_DAY_TO_HOUR, -3600, 0, "-0d 1h"},
        {SQL_IS_DAY_TO_MINUTE, 93780, 0, "1d 2h 3m"},
        {SQL_IS_DAY_TO_SECOND, 93784, 5, "1d 2h 3m 4.000000005s"},
        {SQL_IS_HOUR_TO_MINUTE, 90000, 0, "25h 0m"},
        {SQL_IS_HOUR_TO_SECOND, -3661, -500000000, "-1h 1m 1.5s"},
        {SQL_IS_MINUTE_TO_SECOND, -61, -1, "-1m 1.000000001s"},
        // The sign belongs to the whole quantity total + fraction.
        {SQL_IS_SECOND, -1, 500000000, "-0.5s"},
        {SQL_IS_SECOND, 1, -500000000, "0.5s"},
        {SQL_IS_SECOND, 0, -1500000000, "-1.5s"},
        {SQL_IS_SECOND, 2, -1500000000, "0.5s"},
        {SQL_IS_SECOND, 1, -1000000000, "0s"},
        {SQL_IS_SECOND, 0, 0, "0s"},
        {SQL_IS_DAY_TO_SECOND, 0, 1999999999, "0d 0h 0m 1.999999999s"},
        // The 32-bit extremes: magnitudes up to 2^31 plus a carried fraction.
        {SQL_IS_MONTH, INT_MIN, 0, "-2147483648mo"},
        {SQL_IS_DAY, INT_MIN, 0, "-24855d"},
        {SQL_IS_SECOND, INT_MAX, INT_MAX, "2147483649.147483647s"},
        {SQL_IS_SECOND, INT_MIN, INT_MIN, "-2147483650.147483648s"},
        {SQL_IS_DAY_TO_SECOND, INT_MAX, 0, "24855d 3h 14m 7s"},
    };
    for (const Case &c : cases) {
        Value *r = qbtest::blank_value(pool);
        // The record must name its family and exact type before the call, since normalise_interval
        // receives only the two numbers and takes the fields to fill from the record.
        r->value_type = VT_INTERVAL_DS;
        if (c.type == SQL_IS_YEAR || c.type == SQL_IS_MONTH || c.type == SQL_IS_YEAR_TO_MONTH)
            r->value_type = VT_INTERVAL_YM;
        r->data.interval.interval_type = static_cast<SQLINTERVAL>(c.type);
        normalise_interval(c.total, c.fraction, r);
        EXPECT_EQ(show(r), c.expected) << c.type << " " << c.total << " " << c.fraction;
    }
}

// The common type runs from the larger leading field to the smaller trailing field, so
// hour-to-minute with second gives hour-to-second. 0 means that there is none, and it is also the
// answer for a code that is not an interval type.
TEST_F(Intervals, PromotionSpansTheFieldsOfBothTypes) {
    struct Case {
        int32_t a, b, expected;
    };
    // Order matters across the two families. A year-month type in first place gives year-to-month
    // with a day or second type after it, and day-to-second accepts a year, yet a plain day
    // followed by a year has no common type.
    const Case cases[] = {
        {SQL_IS_YEAR, SQL_IS_YEAR, SQL_IS_YEAR},
        {SQL_IS_YEAR, SQL_IS_MONTH, SQL_IS_YEAR_TO_MONTH},
        {SQL_IS_MONTH, SQL_IS_MONTH, SQL_IS_MONTH},
        {SQL_IS_MONTH, SQL_IS_YEAR, SQL_IS_YEAR_TO_MONTH},
        {SQL_IS_YEAR, SQL_IS_DAY, SQL_IS_YEAR_TO_MONTH},
        {SQL_IS_YEAR_TO_MONTH, SQL_IS_SECOND, SQL_IS_YEAR_TO_MONTH},
        {SQL_IS_DAY_TO_SECOND, SQL_IS_YEAR, SQL_IS_DAY_TO_SECOND},
        {SQL_IS_DAY_TO_SECOND, SQL_IS_HOUR, SQL_IS_DAY_TO_SECOND},
        {SQL_IS_DAY, SQL_IS_MINUTE, SQL_IS_DAY_TO_MINUTE},
        {SQL_IS_MINUTE, SQL_IS_DAY, SQL_IS_DAY_TO_MINUTE},
        {SQL_IS_HOUR_TO_MINUTE, SQL_IS_SECOND, SQL_IS_HOUR_TO_SECOND},
        {SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE, SQL_IS_DAY_TO_MINUTE},
        {SQL_IS_DAY_TO_MINUTE, SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE},
        {SQL_IS_MINUTE_TO_SECOND, SQL_IS_HOUR, SQL_IS_HOUR_TO_SECOND},
        {SQL_IS_SECOND, SQL_IS_DAY, SQL_IS_DAY_TO_SECOND},
        {SQL_IS_HOUR, SQL_IS_HOUR, SQL_IS_HOUR},
        {SQL_IS_HOUR_TO_MINUTE, SQL_IS_MINUTE_TO_SECOND, SQL_IS_HOUR_TO_SECOND},
        // No common type.
        {SQL_IS_DAY, SQL_IS_YEAR, 0},
        {SQL_IS_HOUR_TO_SECOND, SQL_IS_YEAR_TO_MONTH, 0},
        {SQL_IS_SECOND, SQL_IS_MONTH, 0},
        {SQL_IS_DAY, 0, 0},
        {SQL_IS_DAY, 14, 0},
        {99, SQL_IS_DAY, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(promote_type(c.a, c.b), c.expected) << c.a << " with " << c.b;

    // Among day-time types the order of the operands does not matter.
    const int32_t day_time[] = {3, 4, 5, 6, 8, 9, 10, 11, 12, 13};
    for (int32_t a : day_time)
        for (int32_t b : day_time)
            EXPECT_EQ(promote_type(a, b), promote_type(b, a)) << a << " with " << b;
}

TEST_F(Intervals, ComparisonUsesTotalsThenFractions) {
    struct Case {
        const char *a, *b;
        int32_t expected;
    };
    // With equal totals the signed fractions decide: -1.5s and -1.2s both total -1, and -500000000
    // is below -200000000, hence -1. Where families mix, the bare totals meet, so 1mo and 1.5s are
    // both 1 and only the fraction could tell them apart.
    const Case cases[] = {
        {"1h", "60m", 0},
        {"-1.5s", "-1.2s", -1},
        {"1.5s", "1.2s", 1},
        {"2s", "1.999999999s", 1},
        {"-0.5s", "0s", -1},
        {"1d 0h", "24h 0m 0s", 0},
        {"1y", "12mo", 0},
        {"1y 1mo", "1y", 1},
        {"-1y 1mo", "-13mo", 0},
        {"-1mo", "1mo", -1},
        // Only the first operand's type chooses: a month interval ignores
        // the fraction of the other, a second interval does not.
        {"1mo", "1.5s", 0},
        {"1.5s", "1mo", 1},
    };
    for (const Case &c : cases) {
        Value *a = value(c.a), *b = value(c.b);
        EXPECT_EQ(interval_compare(&a->data.interval, &b->data.interval), c.expected)
            << c.a << " : " << c.b;
        // The entry point for whole values must agree with the one for bare interval structures on
        // every row.
        EXPECT_EQ(compare_interval(a, b), c.expected) << c.a << " : " << c.b;
    }
}

// Both operands are flattened, their totals and fractions added or subtracted, and the outcome
// normalised into the promoted type. This is why 2y minus 30mo comes out as year-to-month, 24 - 30
// = -6 months, shown as -0y 6mo.
TEST_F(Intervals, IntervalsAddAndSubtract) {
    struct Case {
        const char *a;
        int32_t op;
        const char *b, *expected;
    };
    // In 1h 0m 0.5s minus 2h 0m 0.75s the totals give -3600 and the fractions -250000000, together
    // -1h 0m 0.25s. In the last row 2147472000 doubled wraps to -23296 seconds, less than one day,
    // so only the sign is left: -0d.
    const Case cases[] = {
        {"1y 6mo", OP_ADD, "7mo", "2y 1mo"},
        {"1d", OP_SUBTRACT, "25h", "-0d 1h"},
        {"0.5s", OP_SUBTRACT, "1s", "-0.5s"},
        {"-1.5s", OP_ADD, "0s", "-1.5s"},
        {"1y", OP_ADD, "1y", "2y"},
        {"2y", OP_SUBTRACT, "30mo", "-0y 6mo"},
        {"-3mo", OP_SUBTRACT, "-3mo", "0mo"},
        {"1d 2h", OP_ADD, "30m", "1d 2h 30m"},
        {"59m 59.999999999s", OP_ADD, "0.000000001s", "60m 0s"},
        {"23h 59m", OP_ADD, "1m", "24h 0m"},
        {"1d 0h 0m 0s", OP_SUBTRACT, "0.000000001s", "0d 23h 59m 59.999999999s"},
        {"-0.75s", OP_SUBTRACT, "-0.5s", "-0.25s"},
        {"0.75s", OP_ADD, "0.5s", "1.25s"},
        {"1h 0m 0.5s", OP_SUBTRACT, "2h 0m 0.75s", "-1h 0m 0.25s"},
        // A day-to-second or year-month first operand takes any second one;
        // the totals then mix months with seconds.
        {"1d 0h 0m 0s", OP_ADD, "1y", "1d 0h 0m 12s"},
        {"1mo", OP_ADD, "1s", "0y 2mo"},
        {"-1mo", OP_ADD, "0.5s", "-0y 1mo"}, // year-month results take no fraction
        // Totals past 32 bits keep their low 32 bits (wrapping, not trapping).
        {"24855d", OP_ADD, "24855d", "-0d"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(operate(c.a, c.op, c.b), c.expected)
            << c.a << (c.op == OP_ADD ? " + " : " - ") << c.b;
    }
}

TEST_F(Intervals, ResultPrecisionsAreTheLargerOfTheOperands) {
    // The larger leading precision sits in a and the larger seconds precision in b, so copying
    // both from one operand would fail the checks.
    Value *a = value("1d 2h"), *b = value("3m 4.5s"), *r = dirty_result();
    a->leading_precision = 5;
    a->seconds_precision = 2;
    b->leading_precision = 3;
    b->seconds_precision = 9;
    interval_operation(a, b, r, &env, OP_ADD);
    EXPECT_EQ(show(r), "1d 2h 3m 4.5s");
    EXPECT_EQ(r->leading_precision, 5);
    EXPECT_EQ(r->seconds_precision, 9);

    // The year-month path is checked separately, here with the larger value in the second operand
    // and with subtraction. The result record is the one used above, so its old leading precision
    // of 5 has to be replaced.
    Value *y = value("1y"), *m = value("1mo");
    y->leading_precision = 4;
    m->leading_precision = 7;
    interval_operation(y, m, r, &env, OP_SUBTRACT);
    EXPECT_EQ(show(r), "0y 11mo");
    EXPECT_EQ(r->leading_precision, 7);

    // A number with an interval: the interval's precisions.
    interval_operation(value("I:1"), b, r, &env, OP_ADD);
    // The record held 7 from the previous step. The number itself adds nothing, as b has two
    // fields, but the precisions of b are still taken over.
    EXPECT_EQ(r->leading_precision, 3);
    EXPECT_EQ(r->seconds_precision, 9);
}

TEST_F(Intervals, NumbersCountUnitsOfTheSingleField) {
    struct Case {
        const char *a;
        int32_t op;
        const char *b, *expected;
    };
    // The number is multiplied by the units of the field and combined with the flattened interval,
    // whose type the result keeps. For 3 taken from 2d that is 172800 - 3 * 86400 = -86400, or
    // -1d; for 5 taken from 1.25s it is -3.75s.
    const Case cases[] = {
        {"I:3", OP_ADD, "2d", "5d"},
        {"I:3", OP_SUBTRACT, "2d", "-1d"}, // the number is taken from the interval
        {"I:3", OP_ADD, "1d 2h", "1d 2h"}, // several fields: no multiplier
        {"I:3", OP_SUBTRACT, "1d 2h", "1d 2h"},
        {"I:2", OP_ADD, "1.25s", "3.25s"},
        {"I:5", OP_SUBTRACT, "1.25s", "-3.75s"},
        {"I:-2", OP_ADD, "1h", "-1h"},
        {"F:2.9", OP_ADD, "1m", "3m"}, // read as an integer, truncated
        {"I:3", OP_ADD, "2y", "5y"},
        {"I:1", OP_SUBTRACT, "1mo", "0mo"},
        {"I:25", OP_SUBTRACT, "-1y", "-26y"},
        // The product keeps its low 32 bits: (2^31 - 1) * 12 wraps to -12.
        {"I:2147483647", OP_ADD, "1y", "0y"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(operate(c.a, c.op, c.b), c.expected)
            << c.a << (c.op == OP_ADD ? " + " : " - ") << c.b;
    }
}

TEST_F(Intervals, DateTimesMoveByTheInterval) {
    struct Case {
        const char *a;
        int32_t op;
        const char *b, *expected;
    };
    // Months move the calendar month and pull the day back to the last one that exists, so January
    // 31 becomes February 28. A date moves by whole days only, so 23h leaves it alone, a time
    // wraps around midnight, and months do not touch a time. Fractions carry: 0.25 and 0.75 make a
    // full second.
    const Case cases[] = {
        {"D:2001-01-31", OP_ADD, "1mo", "D:2001-02-28"},
        {"D:2001-03-31", OP_SUBTRACT, "1mo", "D:2001-02-28"},
        {"TS:2000-02-29 12:00:00", OP_ADD, "1y", "TS:2001-02-28 12:00:00"},
        {"D:2001-03-15", OP_SUBTRACT, "-1y 2mo", "D:2002-05-15"},
        {"TS:2001-03-01 00:00:00", OP_SUBTRACT, "1s", "TS:2001-02-28 23:59:59"},
        {"TS:2001-03-01 00:00:00", OP_ADD, "-0.5s", "TS:2001-02-28 23:59:59.500000000"},
        {"TS:2001-12-31 23:00:00.250000000", OP_ADD, "1h 0m 0.75s", "TS:2002-01-01 00:00:01"},
        {"TS:2001-01-01 00:00:00", OP_SUBTRACT, "1d 2h 3m 4.5s",
         "TS:2000-12-30 21:56:55.500000000"},
        {"D:2001-01-15", OP_ADD, "1d 0h", "D:2001-01-16"},
        {"D:2001-01-15", OP_ADD, "23h", "D:2001-01-15"},
        {"T:23:30:00", OP_ADD, "1h", "T:00:30:00"},
        {"T:00:10:00", OP_SUBTRACT, "20m", "T:23:50:00"},
        {"T:10:00:00", OP_ADD, "5mo", "T:10:00:00"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(operate(c.a, c.op, c.b), c.expected)
            << c.a << (c.op == OP_ADD ? " + " : " - ") << c.b;
    }
}

// The result may be either operand: everything is read before anything is
// written.
TEST_F(Intervals, ResultMayBeAnOperand) {
    struct Case {
        const char *a;
        int32_t op;
        const char *b, *expected;
    };
    const Case cases[] = {
        {"1y 6mo", OP_ADD, "7mo", "2y 1mo"},
        {"1d", OP_SUBTRACT, "25h", "-0d 1h"},
        {"1h 0m 0.5s", OP_SUBTRACT, "2h 0m 0.75s", "-1h 0m 0.25s"},
        {"I:3", OP_SUBTRACT, "2d", "-1d"},
        {"I:2", OP_ADD, "1.25s", "3.25s"},
        {"D:2001-01-31", OP_ADD, "1mo", "D:2001-02-28"},
        {"TS:2001-03-01 00:00:00", OP_ADD, "-0.5s", "TS:2001-02-28 23:59:59.500000000"},
    };
    for (const Case &c : cases) {
        for (bool into_a : {true, false}) {
            // Built anew for each direction, because the previous pass has overwritten one of its
            // operands with the result.
            Value *a = value(c.a), *b = value(c.b);
            interval_operation(a, b, into_a ? a : b, &env, c.op);
            EXPECT_EQ(show(into_a ? a : b), c.expected) << c.a << (c.op == OP_ADD ? " + " : " - ")
                                                        << c.b << " into " << (into_a ? "a" : "b");
        }
    }
}

TEST_F(Intervals, NullOperandsAndOtherOperators) {
    EXPECT_EQ(operate("NULL", OP_ADD, "1d"), "NULL");
    EXPECT_EQ(operate("1d", OP_SUBTRACT, "NULL"), "NULL");
    EXPECT_EQ(operate("D:2001-01-01", OP_ADD, "NULL"), "NULL");
    // NULL wins over a pair without a common type: nothing is posted.
    EXPECT_EQ(exits([&] { EXPECT_EQ(operate("NULL", OP_ADD, "1y"), "NULL"); }), "returned");
    // Checks the header too, as a record could have been posted without the exit being taken.
    EXPECT_EQ(statement.diagnostics->record_count, 0);

    // Operators other than + and -, and a second operand that is not an
    // interval, leave the result as it was.
    const int32_t others[] = {OP_MULTIPLY, OP_DIVIDE, OP_CONCAT, OP_EQ, 0};
    for (int32_t op : others) {
        Value *r = dirty_result();
        // Taken after the record was made dirty and compared byte by byte, so that a changed
        // precision or a cleared NULL mark is caught as well.
        const std::string before = bytes(r);
        interval_operation(value("1d"), value("2d"), r, &env, op);
        EXPECT_EQ(bytes(r), before) << op;
    }
    const char *not_intervals[] = {"I:3", "D:2001-01-01", "F:1.5"};
    for (const char *b : not_intervals) {
        Value *r = dirty_result();
        const std::string before = bytes(r);
        // Both an interval and a date stand in first place, and the one comparison after the two
        // calls covers them together.
        interval_operation(value("1d"), value(b), r, &env, OP_ADD);
        interval_operation(value("D:2001-01-01"), value(b), r, &env, OP_ADD);
        EXPECT_EQ(bytes(r), before) << b;
    }
}

TEST_F(Intervals, PairsWithoutACommonTypeTakeTheErrorExit) {
    struct Case {
        const char *a, *b;
    };
    // The day-time interval comes first in each row because the reverse order would promote to
    // year-to-month and succeed. No row starts with day-to-second either, since that type accepts
    // a year-month operand.
    const Case cases[] = {
        {"1d", "1y"}, {"2h", "3mo"}, {"1.5s", "1y 2mo"}, {"1d 2h", "1y"}, {"1m 2s", "1mo"},
    };
    for (const Case &c : cases) {
        for (int32_t op : {OP_ADD, OP_SUBTRACT}) {
            // Made before exits() is entered: the jump must not skip the destructor of a
            // std::string, and value() builds one from the text.
            Value *a = value(c.a), *b = value(c.b), *r = dirty_result();
            EXPECT_EQ(exits([&] { interval_operation(a, b, r, &env, op); }),
                      "HY000|ODBC3.0|[Quillbay ODBC]Incompatible interval types")
                << c.a << " with " << c.b;
            // Without an environment there is nowhere to post: NULL.
            Value *quiet = dirty_result();
            // dirty_result() hands out a record already marked NULL, so the mark is cleared first;
            // otherwise the check for -1 would hold even if nothing were written.
            quiet->null_indicator = 0;
            // With no environment there is no jump buffer either, so the call returns normally and
            // needs no setjmp around it.
            interval_operation(a, b, quiet, nullptr, op);
            EXPECT_EQ(quiet->null_indicator, -1) << c.a << " with " << c.b;
        }
    }
}

// The body has to cope with a failed allocation at any point, in its own preparation as well as in
// the posting of the error.
TEST(IntervalAllocation, ErrorExitLeavesCleanlyWhenPostingFails) {
    qbtest::sweep_alloc_failures([] {
        MemHandle *pool = qb_mem_alloc_handle(nullptr);
        if (!pool) return;
        EnvContext environment{3};
        StmtContext statement{};
        statement.diagnostics = CreateErrorHeader(pool, &environment);
        EvalEnv env{};
        env.statement = &statement;
        env.pool = pool;
        Value *a = qbtest::make_value(pool, "1d"), *b = qbtest::make_value(pool, "1y");
        Value *r = a && b ? qbtest::blank_value(pool) : nullptr;
        // When the preparation itself has failed there is nothing to test, and the run goes
        // straight to releasing the pool.
        if (r && statement.diagnostics) {
            // The pool pointer is set before this point and not changed afterwards, so it still
            // holds its value after the jump and can be released below.
            if (setjmp(env.jump) == 0) {
                interval_operation(a, b, r, &env, OP_ADD);
                ADD_FAILURE() << "the operation returned";
            } else {
                // Only the code is checked, not the text of a record, because the record may be
                // the very thing that could not be allocated.
                EXPECT_EQ(env.result_code, -1);
            }
        }
        qb_mem_release_handle(pool);
    });
}

} // namespace
