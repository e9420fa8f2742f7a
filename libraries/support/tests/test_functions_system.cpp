// The system and conversion functions through the test evaluator: DATABASE
// and USER from the connection, IFNULL evaluating its second expression
// only when the first is NULL, CONVERT, CCUR against printf's "%f", and VAL
// on text of every kind, short and long.
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal/functions.h"
#include "qbsupp/connstr.h"
#include "support.h"
#include "support_evaluator.h"

namespace {

const ScalarFunctionDef *row(const char *name) {
    return sql92_get_function_info(sql92_get_function_id(name, 0));
}

bool parse(qbtest::Evaluator &e, const char *text) {
    return parse_connection_string(&e.connection.attributes, e.pool, text, SQL_NTS,
                                   QB_CONNSTR_NO_DEFAULT_DSN) == 0;
}

TEST(ConnectionFunctions, DatabaseAndUser) {
    struct Row {
        const char *database;   // the connection's, or null
        const char *attributes; // its connection string
        const char *database_text, *user_text;
    } rows[] = {
        {nullptr, "", "NULL", "NULL"},
        {"sales", "UID=ann", "'sales'", "'ann'"},
        {"", "uid=bob;DSN=x", "''", "'bob'"},        // keys in any case
        {"o'hara", "DSN=x;UID=", "'o''hara'", "''"}, // present without a value: empty
        {"x", "DSN=x;PWD=secret", "'x'", "NULL"},
        {"x", "UID={a;b}", "'x'", "'a;b'"},
    };
    for (const Row &r : rows) {
        qbtest::Evaluator e;
        char database[32];
        if (r.database) {
            std::snprintf(database, sizeof database, "%s", r.database);
            e.connection.database = database;
        }
        ASSERT_TRUE(parse(e, r.attributes));
        qbtest::Outcome db = e.call("DATABASE", {});
        qbtest::Outcome user = e.call("USER", {});
        EXPECT_EQ(db.text, r.database_text) << r.attributes;
        EXPECT_EQ(user.text, r.user_text) << r.attributes;
        for (const qbtest::Outcome *out : {&db, &user}) {
            EXPECT_EQ(out->record.value_type, VT_STRING);
            if (out->record.null_indicator == -1) {
                EXPECT_EQ(out->record.length, 0);
            }
        }
    }
}

// The NULL of DATABASE and USER still carries an empty text; a statement
// without a connection has neither.
TEST(ConnectionFunctions, NullResultCarriesAnEmptyText) {
    qbtest::Evaluator e;
    for (bool connected : {true, false}) {
        e.statement.connection = connected ? &e.connection : nullptr;
        for (const char *name : {"DATABASE", "USER"}) {
            Value *volatile result = nullptr;
            if (setjmp(e.env.jump) == 0)
                result = execute_function(row(name), &e.env, 0, nullptr, 0, 0);
            ASSERT_NE(result, nullptr) << name;
            EXPECT_EQ(result->value_type, VT_STRING);
            EXPECT_EQ(result->null_indicator, -1);
            EXPECT_EQ(result->length, 0);
            ASSERT_NE(result->data.text, nullptr);
            EXPECT_STREQ(result->data.text, "");
            release_value(e.pool, result);
        }
    }
}

// IFNULL evaluates its first expression with the caller's context words and
// the second, with none, only when the first is NULL; the value chosen is
// returned itself.
TEST(Ifnull, EvaluatesTheSecondOnlyWhenTheFirstIsNull) {
    struct Row {
        const char *a, *b;
        const char *expected;
        int b_evaluations;
        bool result_is_b;
    } rows[] = {
        {"NULL", "5", "5", 1, true},
        {"3", "1/0", "3", 0, false},
        {"0", "1/0", "0", 0, false},
        {"''", "1/0", "''", 0, false},
        {"'x'", "NULL", "'x'", 0, false},
        {"D:2000-01-01", "1/0", "{d'2000-01-01'}", 0, false},
        {"NULL", "NULL", "NULL", 1, true},
        {"NULL", "'y'", "'y'", 1, true},
        {"NULL", "1/0", "!22012 Division by zero", 1, false},
        {"1/0", "5", "!22012 Division by zero", 0, false},
    };
    for (const Row &r : rows) {
        qbtest::Evaluator e;
        qbtest::Expression *a = e.expression(r.a), *b = e.expression(r.b);
        qbtest::Outcome out = e.call_expressions(row("IFNULL"), {a, b}, 5, 6);
        SCOPED_TRACE(std::string(r.a) + ", " + r.b);
        EXPECT_EQ(out.text, r.expected);
        EXPECT_EQ(a->evaluations, 1);
        EXPECT_EQ(a->context1, 5);
        EXPECT_EQ(a->context2, 6);
        EXPECT_EQ(b->evaluations, r.b_evaluations);
        if (r.b_evaluations) {
            EXPECT_EQ(b->context1, 0);
            EXPECT_EQ(b->context2, 0);
        }
        if (out.value) {
            EXPECT_EQ(out.result, r.result_is_b ? b->value : a->value); // no copy
        }
    }
    // By name, the evaluator makes the expressions itself.
    qbtest::Evaluator e;
    EXPECT_EQ(e.call("IFNULL", {"NULL", "'five'"}).text, "'five'");
    EXPECT_EQ(e.call("IFNULL", {"2.5", "1/0"}).text, "2.5");
}

// An evaluator that gives no value gives IFNULL none, and the second
// expression is then not evaluated; so do a missing evaluator and missing
// arguments.
TEST(Ifnull, NoValueFromTheEvaluator) {
    qbtest::Evaluator e;
    qbtest::Expression *nothing = e.expression("0");
    nothing->value = nullptr;
    qbtest::Expression *b = e.expression("5");
    EXPECT_EQ(e.call_expressions(row("IFNULL"), {nothing, b}).text, "(no value)");
    EXPECT_EQ(b->evaluations, 0);
    EXPECT_EQ(e.call_expressions(row("IFNULL"), {}).text, "(no value)");
    EXPECT_EQ(e.call_expressions(row("IFNULL"), {e.expression("NULL")}).text, "(no value)");
    e.env.evaluate = nullptr;
    EXPECT_EQ(e.call_expressions(row("IFNULL"), {e.expression("NULL"), b}).text, "(no value)");
    EXPECT_EQ(b->evaluations, 0);
}

// CONVERT is the engine's: the library gives no value and allocates nothing
// (the evaluator checks the pool).
TEST(Convert, GivesNothing) {
    qbtest::Evaluator e;
    for (const char *value : {"1", "'abc'", "NULL", "D:2000-01-01"})
        EXPECT_EQ(e.call("CONVERT", {value, "4"}).text, "(no value)") << value;
    EXPECT_EQ(e.record_count(), 0);
}

// CCUR is the symbol, then the number as printf's "%f" writes it in the C
// locale, whatever its length.
TEST(Ccur, SymbolThenTheAmount) {
    const std::string pound = "\xC2\xA3";
    const std::string long_symbol(300, '$');
    struct Row {
        std::string attributes;
        std::string symbol;
    } symbols[] = {
        {"", pound},
        {"Currency=EUR", "EUR"},
        {"CURRENCY={EUR }", "EUR "},
        {"currency=%s%n%f", "%s%n%f"}, // a symbol, not a format
        {"Currency=", ""},
        {"Currency={" + long_symbol + "}", long_symbol},
    };
    const char *numbers[] = {"12.5",
                             "-1",
                             "0",
                             "3",
                             "-0.0",
                             "0.0000005",
                             "1e200",
                             "-1.7976931348623157e308",
                             "123456789.123456789",
                             "inf",
                             "-inf",
                             "nan"};
    for (const auto &s : symbols) {
        qbtest::Evaluator e;
        ASSERT_TRUE(parse(e, s.attributes.c_str()));
        for (const char *number : numbers) {
            Value *v = e.make(number);
            char amount[400];
            std::snprintf(amount, sizeof amount, "%f",
                          v->value_type == VT_DOUBLE ? v->data.real : v->data.integer);
            qbtest::Outcome out = e.call_values(row("CCUR"), {v});
            std::string expected = "'" + s.symbol + amount + "'";
            EXPECT_EQ(out.text, expected) << s.attributes << " " << number;
            EXPECT_EQ(out.record.length, static_cast<int32_t>(expected.size() - 2));
        }
    }
    qbtest::Evaluator e;
    EXPECT_EQ(e.call("CCUR", {"12.5"}).text, "'\xC2\xA3"
                                             "12.500000'");
    EXPECT_EQ(e.call("CCUR", {"-1"}).text, "'\xC2\xA3-1.000000'");
    ASSERT_TRUE(parse(e, "Currency={EUR }"));
    EXPECT_EQ(e.call("CCUR", {"12.5"}).text, "'EUR 12.500000'");
    EXPECT_EQ(e.call("CCUR", {"NULL"}).text, "NULL");
}

struct ValCase {
    std::string text;
    double expected;
};

const ValCase val_cases[] = {
    {"3.5", 3.5},
    {"  3.5  ", 3.5},
    {"1 2", 12.0}, // blanks, tabs and newlines anywhere are skipped
    {"\t1\n2 .\t5", 12.5},
    {"3.5.6", 3.5},
    {"12abc", 12.0},
    {"-5", -5.0}, // a leading sign
    {"+5", 5.0},
    {" - 5", -5.0}, // blanks are skipped everywhere
    {"--5", 0.0},   // one sign only
    {"5-3", 5.0},
    {"-", 0.0},
    {"-0", 0.0},
    {"1e3", 1000.0}, // an exponent after the digits
    {"1E3", 1000.0},
    {"1.5e+2", 150.0},
    {"-2.5e-1", -0.25},
    {"1 e 3", 1000.0},
    {"2e", 2.0},
    {"2e-", 2.0},
    {"2e3.5", 2000.0},
    {"2e+-3", 2.0},
    {"e3", 0.0},
    {".5e1", 5.0},
    {"-&H10", 0.0}, // signs lead decimal numbers only
    {"1e400", HUGE_VAL},
    {"-1e400", -HUGE_VAL},
    {"1e-400", 0.0},
    {"0.001e309", 1e306},
    {"1000e-311", 1e-308},
    {"0." + std::string(400, '0') + "1e500", 1e99},
    {"1e99999999999999999999", HUGE_VAL},
    {"1e-99999999999999999999", 0.0},
    {".5", 0.5},
    {"5.", 5.0},
    {".", 0.0},
    {"..5", 0.0},
    {"", 0.0},
    {"   ", 0.0},
    {"abc", 0.0},
    {"007", 7.0},
    {"&h10", 16.0},
    {"&H1A2B3", 107187.0},
    {"&HFFFF", -1.0},
    {"&H7FFF", 32767.0},
    {"&H8000", -32768.0},
    {"&H0FFFF", 65535.0}, // more than four characters: 32 bits
    {"&H7FFFFFFF", 2147483647.0},
    {"&H80000000", 2147483647.0},
    {"&HFFFFFFFFFFFFFFFFFFFF", 2147483647.0},
    {"&H1.5", 1.0},
    {"&H 1 0", 16.0},
    {"&Hg", 0.0},
    {"&H", 0.0},
    {"&h-1", 0.0},
    {"&O17", 15.0},
    {"&o7777", 4095.0},
    {"&O177777", 65535.0},
    {"&O8", 0.0},
    {"&O19", 1.0},
    {"&OA", 0.0},
    {"&X1", 0.0},
    {"&", 0.0},
    {"&&H1", 0.0},
    {"1&H2", 1.0},
    {"&H1&H2", 1.0},
    {"&HFF.FF", 255.0},
    {std::string(400, '9'), HUGE_VAL},
    {"0." + std::string(400, '0') + "1", 0.0},
    {"0." + std::string(310, '0') + "1", 1e-311},
    // The first 4095 bytes of a text (4094 of a long one: see LongLimits).
    {std::string(4093, ' ') + "7", 7.0},
};

// A string literal of the text (which holds no quote).
std::string quoted(const std::string &text) {
    std::string literal;
    literal.reserve(text.size() + 2);
    literal.append(1, '\'').append(text).append(1, '\'');
    return literal;
}

double val_of(qbtest::Evaluator &e, Value *v) {
    qbtest::Outcome out = e.call_values(row("VAL"), {v});
    EXPECT_TRUE(out.value) << out.text;
    EXPECT_EQ(out.record.value_type, VT_DOUBLE);
    return out.record.data.real;
}

TEST(Val, Table) {
    for (bool long_strings : {false, true}) {
        qbtest::Evaluator e;
        for (const ValCase &c : val_cases) {
            Value *v = long_strings ? e.make_long(c.text) : e.make(quoted(c.text));
            EXPECT_EQ(val_of(e, v), c.expected)
                << "'" << c.text.substr(0, 60) << "'" << (long_strings ? " (long)" : "");
        }
    }
}

// A string value is read to its 4095th byte, a long one to its 4094th.
TEST(Val, LongLimits) {
    qbtest::Evaluator e;
    const std::string at_4095 = std::string(4094, ' ') + "7";
    const std::string at_4096 = std::string(4095, ' ') + "7";
    EXPECT_EQ(val_of(e, e.make(quoted(at_4095))), 7.0);
    EXPECT_EQ(val_of(e, e.make(quoted(at_4096))), 0.0);
    EXPECT_EQ(val_of(e, e.make(quoted(std::string(4093, ' ') + "123"))), 12.0);
    EXPECT_EQ(val_of(e, e.make_long(at_4095)), 0.0);
    EXPECT_EQ(val_of(e, e.make_long(std::string(4093, ' ') + "7")), 7.0);
    // A value whose length field is 0 reads as "0"; so does a non-text.
    Value *empty_length = e.make("'5'");
    empty_length->length = 0;
    EXPECT_EQ(val_of(e, empty_length), 0.0);
    EXPECT_EQ(val_of(e, e.make("42")), 0.0);
    EXPECT_EQ(e.call("VAL", {"NULL"}).text, "NULL");
}

bool sales_database(ConnContext &c, MemHandle *) {
    static char name[] = "sales";
    c.database = name;
    return true;
}

bool user_ann(ConnContext &c, MemHandle *pool) {
    return parse_connection_string(&c.attributes, pool, "UID=ann", SQL_NTS,
                                   QB_CONNSTR_NO_DEFAULT_DSN) == 0;
}

// Allocation failure: null on the value, "HY001" on the text, nothing left.
TEST(SystemFunctions, AllocationFailure) {
    qbtest::sweep_text_results({"DATABASE", {}, "sales", qbtest::wixt_allocation_error}, false,
                               sales_database);
    qbtest::sweep_text_results({"DATABASE", {}, "", qbtest::wixt_allocation_error}, false);
    qbtest::sweep_text_results({"USER", {}, "ann", qbtest::plain_allocation_error}, false,
                               user_ann);
    qbtest::sweep_text_results({"CCUR",
                                {"12.5"},
                                "\xC2\xA3"
                                "12.500000",
                                qbtest::plain_allocation_error},
                               false);
}

} // namespace
