// The evaluator: each row is an expression (parsed by the kit's parser from
// "SELECT <expression> FROM t"), evaluated over a small fixed row, with the
// value's text or the SQLSTATE it must post.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "evaluate_internal.h"
#include "qbdriver/evaluate.h"
#include "qbdriver/sqlparse.h"
#include "qbsupp/diag.h"
#include "qbsupp/list.h"
#include "qbsupp/numeric.h"
#include "qbsupp/value_text.h"

namespace {

// The row: name 'Widget', price 2.50 (NUMERIC(10,2)), qty 4, note NULL.
struct Row {
    // The records come from the Evaluator's pool and are never freed one by one, so the row is
    // usable only while that pool lives.
    Value *name, *price, *qty, *note;
};

// The evaluator's column callback. It depends on ctx->driver pointing at a Row. Names are compared
// by exact case, and a name that is not one of the first three yields the NULL note instead of an
// error, so a misspelt column in a test row shows up as NULL.
Value *row_column(QbdEvalContext *ctx, const ColumnName *column) {
    auto *row = static_cast<Row *>(ctx->driver);
    const char *name = reinterpret_cast<const Identifier *>(column->column)->name;
    if (std::strcmp(name, "name") == 0) return row->name;
    if (std::strcmp(name, "price") == 0) return row->price;
    if (std::strcmp(name, "qty") == 0) return row->qty;
    return row->note;
}

// A value record with every field set (NewValue leaves a bare record's
// fields to its caller).
Value *fresh(MemHandle *pool, int32_t length) {
    // The clearing below covers the whole record, so the node type and pool have to be set after
    // it and not before.
    Value *v = NewValue(pool, length);
    std::memset(static_cast<void *>(v), 0, sizeof(Value));
    v->node_type = NODE_VALUE;
    v->pool = pool;
    // Text lives in the record's own buffer, so length must count the terminator as well. With
    // length 0 there is no text pointer, and the caller fills in data according to the value type.
    if (length > 0) {
        v->inline_data = 1;
        v->data.text = v->inline_buffer;
    }
    return v;
}

// The setjmp lives in a frame of its own that holds nothing to destroy.
int run(QbdEvalContext *ctx, const Node *expression, Value **out) {
    // An evaluation error jumps back here and makes setjmp return nonzero, in which case *out is
    // left unwritten. The jump target is set anew on every call because it is valid only while
    // this frame is active.
    if (setjmp(ctx->env.jump) != 0) return -1;
    *out = qbd_evaluate(ctx, expression);
    return 0;
}

// The twin of run() for conditions, whose result is one of the three truth values instead of a
// record.
int run_condition(QbdEvalContext *ctx, const Node *condition, int32_t *out) {
    if (setjmp(ctx->env.jump) != 0) return -1;
    *out = qbd_evaluate_condition(ctx, condition);
    return 0;
}

// Holds what one evaluation needs: a pool, a statement to collect diagnostics, the context and the
// fixed row. Text goes through the parser and then through run() or run_condition(), and the
// outcome comes back as a string. The grid tests instead parse a tree once and evaluate it
// repeatedly with changing parameters.
class Evaluator {
  public:
    Evaluator() : pool_(qb_mem_alloc_handle(nullptr)) {
        // The version is set before the error header is given the environment. The expected states
        // are in the ODBC 3 form, such as HYC00.
        environment_.odbc_version = 3;
        statement_.diagnostics = CreateErrorHeader(pool_, &environment_);
        statement_.now = 981173106; // 2001-02-03 04:05:06 UTC
        ctx_.env.statement = &statement_;
        ctx_.env.pool = pool_;
        // The callback and its driver pointer belong together: row_column casts the pointer to Row
        // without a check.
        ctx_.column = row_column;
        ctx_.driver = &row_;
        row_.name = text("Widget");
        row_.price = fresh(pool_, 0);
        row_.price->value_type = VT_NUMERIC;
        row_.price->precision = 10;
        row_.price->scale = 2;
        // Precision and scale are kept twice, in the record and in the numeric structure inside
        // it. Both are set to 10 and 2 here, and later tests check that the two scales of a result
        // agree.
        create_numeric("2.50", &row_.price->data.numeric, 10, 2);
        row_.qty = fresh(pool_, 0);
        row_.qty->value_type = VT_INTEGER;
        row_.qty->data.integer = 4;
        row_.note = fresh(pool_, 0);
        row_.note->value_type = VT_STRING;
        // An indicator of -1 is what makes a value NULL; its type stays VT_STRING.
        row_.note->null_indicator = -1;
    }
    ~Evaluator() { qb_mem_release_handle(pool_); }
    // ctx_ points at this object's own statement_ and row_, and the destructor releases pool_. A
    // copy would still point into the first object and would release the pool a second time.
    Evaluator(const Evaluator &) = delete;
    Evaluator &operator=(const Evaluator &) = delete;

    // The stored length leaves out the terminator while the buffer includes it: "41" has length 2
    // in a 3-byte buffer.
    Value *text(const char *s) {
        size_t n = std::strlen(s);
        Value *v = fresh(pool_, static_cast<int32_t>(n + 1));
        v->value_type = VT_STRING;
        v->length = static_cast<int32_t>(n);
        std::memcpy(v->data.text, s, n + 1);
        return v;
    }
    // Only the pointer is kept, so the caller's array must outlive each evaluation that uses it.
    // The count is what lets the evaluator tell a missing parameter from a bound one.
    void parameters(Value **values, int32_t count) {
        ctx_.parameters = values;
        ctx_.parameter_count = count;
    }

    // The value's text, "NULL", or "error <SQLSTATE>"; a condition (the
    // WHERE clause of the text) as "1", "0" or "NULL".
    std::string evaluate(const std::string &expression, Value **result = nullptr) {
        // *result is written only when evaluation succeeds. After a parse failure or a posted
        // error it keeps the caller's value, so callers start it at nullptr.
        return run_text("SELECT " + expression + " FROM t", false, result);
    }
    std::string condition(const std::string &text) {
        // The select item 1 is there only to complete the statement; with the flag set to true
        // just the WHERE tree is evaluated.
        return run_text("SELECT 1 FROM t WHERE " + text, true, nullptr);
    }

    // The select item's tree, parsed once for many evaluations.
    const Node *parse(const std::string &expression) {
        QbdParsed parsed{};
        QbdParseStatus status{};
        std::string sql = "SELECT " + expression + " FROM t";
        // A failed parse gives nullptr, so callers assert on the tree before they use it. The tree
        // comes from pool_ and lasts as long as this object.
        if (qbd_parse_sql(sql.c_str(), -1, pool_, &parsed, &status) != 0) return nullptr;
        // These casts do not check node kinds. They hold because the text built above is a plain
        // SELECT with a select list and no set operators around it.
        auto *s = reinterpret_cast<SelectStatement *>(parsed.statement);
        auto *q = reinterpret_cast<QuerySpecification *>(s->query);
        auto *p = reinterpret_cast<SelectProlog *>(q->prolog);
        return static_cast<SelectSublist *>(
                   ListData(ListFirst(reinterpret_cast<ListNode *>(p->select_list)->list)))
            ->expression;
    }
    // The WHERE clause's tree, parsed once for many evaluations.
    const Node *parse_condition(const std::string &text) {
        QbdParsed parsed{};
        QbdParseStatus status{};
        std::string sql = "SELECT 1 FROM t WHERE " + text;
        if (qbd_parse_sql(sql.c_str(), -1, pool_, &parsed, &status) != 0) return nullptr;
        auto *s = reinterpret_cast<SelectStatement *>(parsed.statement);
        auto *q = reinterpret_cast<QuerySpecification *>(s->query);
        return reinterpret_cast<SelectProlog *>(q->prolog)->where_condition;
    }
    // The condition's truth, or the SQLSTATE it posted.
    std::string truth_of(const Node *condition) {
        // Done before each evaluation, so that diagnostic record 1, the one posted() reads,
        // belongs to this evaluation and not to an earlier one that failed.
        SetupErrorHeader(statement_.diagnostics, 0);
        int32_t truth = TV_UNKNOWN;
        if (run_condition(&ctx_, condition, &truth) != 0) return posted();
        return truth == TV_TRUE ? "1" : truth == TV_FALSE ? "0" : "NULL";
    }
    // The tree's value in *result, or the SQLSTATE it posted.
    std::string run_tree(const Node *expression, Value **result) {
        SetupErrorHeader(statement_.diagnostics, 0);
        // Success is the empty string, which lets a caller compare the outcome of two evaluations
        // directly, with an error on either side showing as a difference.
        if (run(&ctx_, expression, result) == 0) return "";
        return posted();
    }
    QbdEvalContext &context() { return ctx_; }
    MemHandle *pool() { return pool_; }
    std::string posted() {
        // A SQLSTATE has five characters and a terminator. Only the first diagnostic record is
        // read, so later ones do not affect a test.
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR message[256] = "";
        GetDiagRec(statement_.diagnostics, 1, state, &native, message, sizeof message, nullptr);
        return std::string("error ") + reinterpret_cast<char *>(state);
    }

  private:
    // The path shared by evaluate() and condition(). A parse failure is returned with the prefix
    // "parse", so it cannot be mistaken for a row that expects an evaluation error.
    std::string run_text(const std::string &sql, bool where, Value **result) {
        QbdParsed parsed{};
        QbdParseStatus status{};
        if (qbd_parse_sql(sql.c_str(), -1, pool_, &parsed, &status) != 0)
            return std::string("parse ") + status.message;
        auto *s = reinterpret_cast<SelectStatement *>(parsed.statement);
        auto *q = reinterpret_cast<QuerySpecification *>(s->query);
        auto *p = reinterpret_cast<SelectProlog *>(q->prolog);
        auto *item = static_cast<SelectSublist *>(
            ListData(ListFirst(reinterpret_cast<ListNode *>(p->select_list)->list)));
        SetupErrorHeader(statement_.diagnostics, 0);
        Value *v = nullptr;
        int32_t truth = TV_UNKNOWN;
        int rc = where ? run_condition(&ctx_, p->where_condition, &truth)
                       : run(&ctx_, item->expression, &v);
        if (rc != 0) {
            SQLCHAR state[6] = "";
            SQLINTEGER native = 0;
            SQLCHAR message[256] = "";
            GetDiagRec(statement_.diagnostics, 1, state, &native, message, sizeof message, nullptr);
            return std::string("error ") + reinterpret_cast<char *>(state);
        }
        if (where) return truth == TV_TRUE ? "1" : truth == TV_FALSE ? "0" : "NULL";
        // Handed over before the NULL check, so that a caller can also examine the record of a
        // NULL result. ChainsKeepEachStepsTypeAndScale does so for "qty + NULL + 1", which must
        // still be a VT_INTEGER.
        if (result) *result = v;
        if (!v || v->null_indicator == -1) return "NULL";
        char buffer[QB_VALUE_TEXT_SIZE];
        // The text is in literal form: strings are quoted, dates are in braces, and trailing zeros
        // of a numeric are dropped, so 10.00 reads as 10.
        value_as_text_n(v, buffer, sizeof buffer, nullptr);
        return buffer;
    }

    MemHandle *pool_;
    EnvContext environment_{};
    StmtContext statement_{};
    QbdEvalContext ctx_{};
    Row row_{};
};

struct Case {
    const char *expression;
    const char *expected;
};

// Integer results that do not fit widen instead of failing: 2147483647 + 1 gives 2147483648.
// Division of two integers truncates, so 7 / 2 is 3, while one exact operand with decimals gives
// 3.5. Division by zero is an error for approximate numbers too. A string operand is converted to
// a number if it can be and posts 22018 if it cannot.
const Case arithmetic_cases[] = {
    {"1 + 2", "3"},
    {"2147483647 + 1", "2147483648"},
    {"-2147483647 - 2", "-2147483649"},
    {"9223372036854775807 + 1", "9223372036854775808"},
    {"7 / 2", "3"},
    {"7.0 / 2", "3.5"},
    {"10 / 4.0", "2.5"},
    {"1 / 3.0", "0.333333"},
    {"1.00 / 4", "0.25"},
    {"price / 3", "0.833333"},
    {"1.10 * 3", "3.3"},
    {"price * qty", "10"},
    {"price + 0.005", "2.505"},
    {"1 / 0", "error 22012"},
    {"1.5e0 / 0", "error 22012"},
    {"1.5e0 * 2", "3"},
    {"-(-2147483647 - 1)", "2147483648"},
    {"qty + NULL", "NULL"},
    {"'3' + 4", "7"},
    {"'x' + 4", "error 22018"},
    {"'ab' || 'cd'", "'abcd'"},
    {"name || '-' || qty", "'Widget-4'"},
    {"note || 'x'", "NULL"},
    {"{d '2001-02-28'} + INTERVAL '1' DAY", "{d'2001-03-01'}"},
};

// NULL makes a result unknown only where it could change the answer. In 1 IN (2, NULL) the 2 does
// not match and the comparison with NULL is unknown, so the result is NULL; 1 IN (1, NULL) has
// already matched. In the same way, false AND unknown is 0 and true OR unknown is 1. Operands of
// types that cannot be compared, such as a date and an integer, post 42000.
const Case logic_cases[] = {
    {"1 = 1.0", "1"},
    {"1 < 1.5", "1"},
    {"2 > 1.5e0", "1"},
    {"'10' = 10", "1"},
    {"'abc' = 10", "error 22018"},
    {"'abc' = 'abc   '", "1"},
    {"NULL = NULL", "NULL"},
    {"note = 'x'", "NULL"},
    {"1 IN (2, NULL)", "NULL"},
    {"1 IN (1, NULL)", "1"},
    {"1 NOT IN (2, NULL)", "NULL"},
    {"3 NOT IN (1, 2)", "1"},
    {"(1 = 0 AND note = 'x')", "0"},
    {"(1 = 1 OR note = 'x')", "1"},
    {"(1 = 1 AND note = 'x')", "NULL"},
    {"(NOT note = 'x')", "NULL"},
    {"(NOT NOT 1 = 1)", "1"},
    {"5 BETWEEN 1 AND 10", "1"},
    {"5 NOT BETWEEN 1 AND 10", "0"},
    {"note IS NULL", "1"},
    {"qty IS NOT NULL", "1"},
    {"'abc' LIKE 'a%'", "1"},
    {"'abc' LIKE '_b_'", "1"},
    {"'abc' LIKE 'a'", "0"},
    {"'abc' LIKE '%c%'", "1"},
    {"'a%c' LIKE 'a!%c' ESCAPE '!'", "1"},
    {"'abc' LIKE 'a!%c' ESCAPE '!'", "0"},
    {"'ab' LIKE 'a!' ESCAPE '!'", "error 22025"},
    {"'h\xc3\xa9llo' LIKE 'h_llo'", "1"},
    {"name NOT LIKE 'W%'", "0"},
    {"note LIKE 'a'", "NULL"},
    {"{d '2001-02-03'} < {d '2001-02-04'}", "1"},
    {"{d '2001-02-03'} > 20010101", "error 42000"},
    {"5 = INTERVAL '5' DAY", "error 42000"},
};

// A CASE without a matching branch or ELSE is NULL. LENGTH leaves out trailing blanks. Positions
// start at 1 and count characters: INSERT('Łódź', 2, 2, 'xy') replaces characters 2 and 3, giving
// 'Łxyź', and LOCATE with start 2 skips the first ź of 'źŁź' yet still reports position 3 from the
// beginning of the string.
const Case expression_cases[] = {
    {"CASE WHEN 1 = 0 THEN 'a' ELSE 'b' END", "'b'"},
    {"CASE qty WHEN 1 THEN 'x' WHEN 4 THEN 'y' END", "'y'"},
    {"CASE qty WHEN 1 THEN 'x' END", "NULL"},
    {"COALESCE(NULL, note, 3)", "3"},
    {"NULLIF(qty, 4)", "NULL"},
    {"NULLIF(qty, 5)", "4"},
    {"{fn UCASE(name)}", "'WIDGET'"},
    {"{fn IFNULL(note, 'none')}", "'none'"},
    {"{fn IFNULL(NULL, 7)}", "7"},
    {"{fn IFNULL(qty, 7)}", "4"},
    {"{fn LENGTH('abc ')}", "3"},
    {"{fn ABS(-3)}", "3"},
    {"CHAR_LENGTH('abc')", "3"},
    // Text beyond ASCII counts characters, not bytes.
    {"{fn LENGTH('Łódź  ')}", "4"},
    {"CHAR_LENGTH('Łódź')", "4"},
    {"{fn SUBSTRING('Łódź', 2, 2)}", "'ód'"},
    {"SUBSTRING('Łódź' FROM 3)", "'dź'"},
    {"{fn LEFT('Łódź', 2)}", "'Łó'"},
    {"{fn RIGHT('Łódź', 1)}", "'ź'"},
    {"{fn LOCATE('d', 'Łódź')}", "3"},
    {"{fn LOCATE('ź', 'źŁź', 2)}", "3"},
    {"POSITION('d' IN 'Łód')", "3"},
    {"{fn INSERT('Łódź', 2, 2, 'xy')}", "'Łxyź'"},
    {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'"},
    {"TRIM(LEADING 'x' FROM 'xxa')", "'a'"},
    {"TRIM('  a  ')", "'a'"},
    {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, {ts '2001-02-28 10:00:00'})}", "{ts'2001-03-01 10:00:00'}"},
    {"CAST(qty AS VARCHAR(5))", "error HYC00"},
};

TEST(Evaluate, Arithmetic) {
    // One Evaluator serves all rows, so a row that posts an error is followed by others on the
    // same context, which must not be affected by it.
    Evaluator e;
    for (const Case &c : arithmetic_cases)
        EXPECT_EQ(e.evaluate(c.expression), c.expected) << c.expression;
}

TEST(Evaluate, ThreeValuedLogicAndPredicates) {
    Evaluator e;
    for (const Case &c : logic_cases)
        EXPECT_EQ(e.condition(c.expression), c.expected) << c.expression;
}

TEST(Evaluate, ExpressionsAndFunctions) {
    Evaluator e;
    for (const Case &c : expression_cases)
        EXPECT_EQ(e.evaluate(c.expression), c.expected) << c.expression;
}

TEST(Evaluate, ExactNumericsKeepTheirScale) {
    Evaluator e;
    Value *v = nullptr;
    // The product is 3.30 with the scale 2 of 1.10. Its text drops the last zero, so the scale has
    // to be checked on the record itself.
    ASSERT_EQ(e.evaluate("1.10 * 3", &v), "3.3");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value_type, VT_NUMERIC);
    EXPECT_EQ(v->scale, 2);
}

TEST(Evaluate, ParametersComeFromTheStatement) {
    Evaluator e;
    // The parameter is bound as a string, so the sum also covers its conversion: '41' + 1 is 42.
    // With one value bound, the second marker of "? + ?" has nothing behind it and posts 07002.
    Value *p = e.text("41");
    Value *values[] = {p};
    e.parameters(values, 1);
    EXPECT_EQ(e.evaluate("? + 1"), "42");
    EXPECT_EQ(e.evaluate("? + ?"), "error 07002");
}

TEST(Evaluate, LongChainsDoNotExhaustTheStack) {
    Evaluator e;
    std::string chain = "1";
    // The sum is a left-deep tree with 20000 operators. Parsing or evaluating it with one stack
    // frame for each level would make the depth grow with the length of the text.
    for (int i = 0; i < 20000; ++i)
        chain += " + 1";
    EXPECT_EQ(e.evaluate(chain), "20001");
    std::string nots = "(";
    // An even number of NOTs cancels out, so the result equals that of 1 = 1. The parentheses let
    // the condition stand as a select item, where true reads as 1.
    for (int i = 0; i < 100000; ++i)
        nots += "NOT ";
    nots += "1 = 1)";
    EXPECT_EQ(e.evaluate(nots), "1");
}

struct LikeCase {
    const char *text, *pattern, *escape;
    // 1 for a match, 0 for none, and -1 for a pattern whose escape character is not followed by
    // something it may escape.
    int32_t expected;
};

TEST(Evaluate, LikeMatchesCharactersNotBytes) {
    // The two bytes c3 a9 are one character, so they match one underscore and not two. An escape
    // may stand before a wildcard or before itself; before b it gives -1. The last row has several
    // % signs over a long run of the same letter, where a matcher has many ways to split the text.
    const LikeCase cases[] = {
        {"", "", nullptr, 1},           {"", "%", nullptr, 1},
        {"", "_", nullptr, 0},          {"abc", "%%%", nullptr, 1},
        {"abc", "a%b%c", nullptr, 1},   {"abcb", "%b", nullptr, 1},
        {"abc", "%b", nullptr, 0},      {"\xc3\xa9", "_", nullptr, 1},
        {"\xc3\xa9", "__", nullptr, 0}, {"a_b", "a\\_b", "\\", 1},
        {"axb", "a\\_b", "\\", 0},      {"a\\b", "a\\\\b", "\\", 1},
        {"ab", "a\\b", "\\", -1},       {"aaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%b", nullptr, 1},
    };
    for (const LikeCase &c : cases) {
        size_t el = c.escape ? std::strlen(c.escape) : 0;
        EXPECT_EQ(
            qbd_like(c.text, std::strlen(c.text), c.pattern, std::strlen(c.pattern), c.escape, el),
            c.expected)
            << c.text << " LIKE " << c.pattern;
    }
}

// Chains of operators write each step over the last, and comparisons take
// their arithmetic operands in records of their own frames: the values,
// types, precisions and scales are those each operator gives one at a
// time (a sum takes its second operand's record, a difference its first's,
// a product has precision 0).
TEST(Evaluate, ChainsKeepEachStepsTypeAndScale) {
    // Worked example: price * 2 is 5.00 with precision 0 and scale 2, and the difference takes its
    // first operand's record, so price * 2 - qty is 1 with precision 0 and scale 2. In qty - price
    // the first operand is an integer widened to precision 19, hence 19. Concatenation and
    // addition bind equally, from left to right: qty || 'x' || qty + 1 adds 1 to '4x4', which is
    // no number.
    const struct {
        const char *expression, *text;
        // VT_NULL marks a row that expects an error and has no record to check. Precision and
        // scale are compared only for VT_NUMERIC, so their zeros in other rows are fillers.
        int32_t type, precision, scale;
    } cases[] = {
        {"price * 2 - qty", "1", VT_NUMERIC, 0, 2},
        {"qty + price", "6.5", VT_NUMERIC, 10, 2},
        {"price - qty", "-1.5", VT_NUMERIC, 10, 2},
        {"qty - price", "1.5", VT_NUMERIC, 19, 2},
        {"price + qty + qty + qty", "14.5", VT_NUMERIC, 19, 2},
        {"price * qty * qty", "40", VT_NUMERIC, 0, 2},
        {"(price + 1) * (qty - 1)", "10.5", VT_NUMERIC, 0, 2},
        {"price - price * qty", "-7.5", VT_NUMERIC, 10, 2},
        {"price / 4 * 2", "1.25", VT_NUMERIC, 0, 3},
        {"2147483647 + 1 - 1", "2147483647", VT_BIGINT, 0, 0},
        {"2147483647 + qty - qty", "2147483647", VT_BIGINT, 0, 0},
        {"9223372036854775807 + 1 - 1", "9223372036854775807", VT_NUMERIC, 19, 0},
        {"9223372036854775807 * qty / qty", "9223372036854775807", VT_NUMERIC, 0, 0},
        {"1.5e0 * 2 - qty", "-1", VT_DOUBLE, 0, 0},
        {"qty + NULL + 1", "NULL", VT_INTEGER, 0, 0},
        {"price * note - 1", "NULL", VT_INTEGER, 0, 0},
        {"'3' + 4 - 1", "6", VT_NUMERIC, 19, 0},
        {"qty + 1 || 'x'", "'5x'", VT_STRING, 0, 0},
        {"qty || 'x' || qty + 1", "error 22018", VT_NULL, 0, 0},
        {"{d '2001-02-28'} + INTERVAL '1' DAY + INTERVAL '1' DAY", "{d'2001-03-02'}", VT_DATE, 0,
         0},
        {"qty / 0 + 1", "error 22012", VT_NULL, 0, 0},
    };
    Evaluator e;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        Value *v = nullptr;
        ASSERT_EQ(e.evaluate(c.expression, &v), c.text);
        // After an error v is still nullptr, so the checks below must be skipped.
        if (c.type == VT_NULL) continue;
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->value_type, c.type);
        if (c.type != VT_NUMERIC) continue;
        EXPECT_EQ(v->precision, c.precision);
        EXPECT_EQ(v->scale, c.scale);
        EXPECT_EQ(v->data.numeric.scale, c.scale);
    }
}

TEST(Evaluate, ComparisonsOfArithmeticAgreeWithTheValues) {
    // These rows reuse the arithmetic above inside comparisons, with intermediate results past 32
    // and 64 bits. The quotient price / 3 is held as 0.833333, so multiplying by 3 gives 2.499999
    // and not 2.5. A NULL operand makes the comparison NULL, and an error in the arithmetic must
    // still be posted.
    const Case cases[] = {
        {"price * 2 - qty > 0", "1"},
        {"price * 2 - qty = 1", "1"},
        {"price * 2 - qty > 1", "0"},
        {"0 < price * 2 - qty", "1"},
        {"price * qty - price * qty = 0", "1"},
        {"(price + 1) * (qty - 1) = 10.5", "1"},
        {"price * 2 - qty * 2 = -3", "1"},
        {"qty * 2 = 8", "1"},
        {"qty * 2 > 2147483647 * 1", "0"},
        {"2147483647 + qty > 2147483647", "1"},
        {"9223372036854775807 * 2 > 9223372036854775807", "1"},
        {"9223372036854775807 * 2 - 9223372036854775807 = 9223372036854775807", "1"},
        {"-9223372036854775807 - 2 < -9223372036854775807", "1"},
        {"price * note > 0", "NULL"},
        {"qty + note = qty + note", "NULL"},
        {"price + 0.005 = 2.505", "1"},
        {"price / 3 * 3 = 2.499999", "1"},
        {"1.5e0 * qty = 6", "1"},
        {"'3' + qty = 7", "1"},
        {"1 + 'x' > 0", "error 22018"},
        {"qty / 0 > 1", "error 22012"},
        {"{d '2001-02-28'} + INTERVAL '1' DAY = {d '2001-03-01'}", "1"},
        {"price * 2 - qty > 100000 AND name LIKE '%dg%'", "0"},
        {"price * 2 - qty < 100000 AND name LIKE '%dg%'", "1"},
    };
    Evaluator e;
    for (const Case &c : cases)
        EXPECT_EQ(e.condition(c.expression), c.expected) << c.expression;
}

// The literal shapes of a pattern (a literal, with % before, after or on
// both sides) are decided without the general matcher; each row holds
// what both must say.  Text beyond ASCII and bytes that are no UTF-8 sit
// on both sides of the shortcuts' character-boundary checks.
TEST(Evaluate, LikeShortcutsAgreeWithTheGeneralMatcher) {
    // Some rows, traced: in c3 'a' 'n' the lead byte takes the a, leaving only n, so %an% fails;
    // with a second a, an follows as whole characters and matches. In the pattern ab c3 % the lead
    // byte takes the %, so the pattern has no wildcard and the text ab c3 is too short. In the
    // last row the two-byte escape makes the second é literal, and the % after it stays a
    // wildcard.
    const LikeCase cases[] = {
        {"abc", "abc", nullptr, 1},
        {"abc", "abd", nullptr, 0},
        {"abc", "ab", nullptr, 0},
        {"ab", "abc", nullptr, 0},
        {"", "", nullptr, 1},
        {"a", "", nullptr, 0},
        {"abc", "ABC", nullptr, 0},
        {"abc ", "abc", nullptr, 0},
        {"abc", "abc ", nullptr, 0},
        {"abc", "ab%", nullptr, 1},
        {"ab", "ab%", nullptr, 1},
        {"a", "ab%", nullptr, 0},
        {"abc", "abc%%", nullptr, 1},
        {"abc", "%bc", nullptr, 1},
        {"abc", "%%abc", nullptr, 1},
        {"bc", "%abc", nullptr, 0},
        {"Anna", "%an%", nullptr, 0},
        {"Joanna", "%an%", nullptr, 1},
        {"an", "%an%", nullptr, 1},
        {"a", "%an%", nullptr, 0},
        {"aan", "%%an%%", nullptr, 1},
        {"anything", "%%%", nullptr, 1},
        {"", "%", nullptr, 1},
        {"\xc3\xa9t\xc3\xa9", "%t\xc3\xa9", nullptr, 1},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9%", nullptr, 1},
        {"Zo\xc3\xab", "%\xc3\xab%", nullptr, 1},
        // A continuation byte alone never matches inside a character.
        {"\xc3\xa9", "%\xa9", nullptr, 0},
        {"\xc3\xa9", "%\xa9%", nullptr, 0},
        {"\xc3\xa9\xa9", "%\xa9", nullptr, 1},
        // A stray lead byte swallows the byte after it as one character.
        {"\xc3"
         "an",
         "%an%", nullptr, 0},
        {"\xc3"
         "aan",
         "%an%", nullptr, 1},
        {"x\xc3"
         "an",
         "%an", nullptr, 0},
        {"\xe2"
         "ab"
         "an",
         "%an", nullptr, 1},
        {"\xe2"
         "an",
         "%n", nullptr, 0},
        {"ab\xc3", "%\xc3", nullptr, 1},
        {"ab\xc3", "ab\xc3%", nullptr, 0},
        // A pattern lead byte that claims the % after it makes it literal.
        {"a\xc3%", "%\xc3%", nullptr, 1},
        {"a\xc3x", "%\xc3%", nullptr, 0},
        {"\xc3%x", "\xc3%", nullptr, 0},
        {"\xc3%", "\xc3%", nullptr, 1},
        // Escapes, _ and % inside the literal go to the general matcher.
        {"a%c", "%a!%c%", "!", 1},
        {"abc", "%a!%c%", "!", 0},
        {"abc", "%ab%", "!", 1},
        {"ab!", "%b!", "!", -1},
        {"abc", "%a_c%", nullptr, 1},
        {"axbyc", "%b%c", nullptr, 1},
        {"abc", "abc", "\xc3\xa9", 1},
        {"ab\xc3\xa9", "ab\xc3\xa9\xc3\xa9%", "\xc3\xa9", 1},
    };
    for (const LikeCase &c : cases) {
        const size_t tl = std::strlen(c.text), pl = std::strlen(c.pattern);
        const size_t el = c.escape ? std::strlen(c.escape) : 0;
        SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
        // Both matchers are checked against the written result and not just against each other, so
        // an error they share would also fail.
        EXPECT_EQ(qbd_like(c.text, tl, c.pattern, pl, c.escape, el), c.expected);
        EXPECT_EQ(qbd::like_general(c.text, tl, c.pattern, pl, c.escape, el), c.expected);
    }
}

// Every pattern of up to four symbols against every text of up to four:
// the symbols mix the wildcards, an escape, ASCII, a two-byte character
// and its bytes alone.
TEST(Evaluate, LikeShortcutsAgreeOnEverySmallPattern) {
    // The two-byte character needs no entry among the pattern symbols, because c3 followed by a9
    // already forms it. The texts list it as a symbol of its own, so that a text can hold four
    // whole characters.
    const char *const pattern_symbols[] = {"a", "%", "_", "!", "\xc3", "\xa9"};
    const char *const text_symbols[] = {"a", "b", "!", "\xc3", "\xa9", "\xc3\xa9"};
    // Builds the strings by length. Each round appends every symbol to the strings of the round
    // before, which lie between from and to, starting with the empty string. Six symbols give 1 +
    // 6 + 36 + 216 + 1296 = 1555 strings.
    auto all = [](const char *const *symbols, size_t count) {
        std::vector<std::string> out{""};
        for (size_t from = 0, length = 0; length < 4; ++length) {
            // The end is fixed before the loop, because the loop appends to the same vector.
            // Without that, strings made in this round would be extended again at once and the
            // length limit would not hold.
            const size_t to = out.size();
            for (size_t i = from; i < to; ++i)
                for (size_t s = 0; s < count; ++s)
                    out.push_back(out[i] + symbols[s]);
            from = to;
        }
        return out;
    };
    const auto patterns = all(pattern_symbols, std::size(pattern_symbols));
    const auto texts = all(text_symbols, std::size(text_symbols));
    // The cast gives both list elements the type const char *; a bare nullptr has a type of its
    // own and the list's type could not be deduced.
    for (const char *escape : {static_cast<const char *>(nullptr), "!"}) {
        const size_t el = escape ? 1 : 0;
        for (const std::string &p : patterns)
            for (const std::string &t : texts) {
                int32_t fast = qbd_like(t.data(), t.size(), p.data(), p.size(), escape, el);
                int32_t general =
                    qbd::like_general(t.data(), t.size(), p.data(), p.size(), escape, el);
                // Only agreement is tested here, over 1555 patterns, 1555 texts and two escape
                // settings, about 4.8 million pairs. The first difference ends the test so that
                // one fault does not flood the output.
                if (fast != general) {
                    ADD_FAILURE() << "'" << t << "' LIKE '" << p << "'"
                                  << (escape ? " ESCAPE '!'" : "") << ": " << fast << " against "
                                  << general;
                    return;
                }
            }
    }
}

// A record of the operand grid: every field set, driver words marked so
// that a result shows whose record it took.
Value *operand(MemHandle *pool, int32_t type, int64_t marker) {
    Value *v = fresh(pool, 0);
    v->value_type = type;
    v->leading_precision = 2;
    v->seconds_precision = 6;
    // Grid operands have markers from 1 upwards and widened integers have 0, so a marker in a
    // result identifies the operand whose record it was taken from.
    v->driver_words[0] = static_cast<intptr_t>(marker);
    return v;
}

// What the operators give when each integer is first widened to its own
// NUMERIC(19) record: the evaluator's general path, step by step.
int operator_oracle(Evaluator &e, int32_t op, const Value *a, const Value *b, Value *result) {
    QbdEvalContext &ctx = e.context();
    // Uses the same jump buffer as run(), so an error in numeric_operation lands here once the
    // evaluator's own call has finished. The caller then reads the state with posted().
    if (setjmp(ctx.env.jump) != 0) return -1;
    Value *widened[2] = {nullptr, nullptr};
    const Value *in[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        // A numeric operand is used as it is, with its own precision and marker. Just the integers
        // get a new record: 5 becomes a numeric with precision 19 and scale 0.
        if (in[i]->value_type == VT_NUMERIC) continue;
        widened[i] = operand(e.pool(), VT_NUMERIC, 0);
        int64_t n = in[i]->value_type == VT_BIGINT ? in[i]->data.bigint : in[i]->data.integer;
        bigint_to_numeric(n, &widened[i]->data.numeric, 19, 0);
        widened[i]->precision = 19;
        in[i] = widened[i];
    }
    numeric_operation(in[0], in[1], result, &ctx.env, op);
    // The operation's precision and scale are copied from the numeric structure to the record,
    // since the test compares both places.
    result->precision = result->data.numeric.precision;
    result->scale = result->data.numeric.scale;
    return 0;
}

// Numerics of magnitudes, scales and signs on both sides of the 64-bit and
// scale limits, and integers at their ends.
std::vector<Value *> operand_grid(Evaluator &e) {
    std::vector<Value *> grid;
    int64_t marker = 1;
    // From the fourth on, the magnitudes are 2^63 - 1, 2^64 - 1, 2^64, 10^19, 2^100 and 2^128 - 1,
    // the last filling all 16 bytes of a numeric's value. With 7 scales and 2 signs they make 126
    // numerics, and the 8 integers below bring the grid to 134.
    const char *const magnitudes[] = {"0",
                                      "1",
                                      "7",
                                      "9223372036854775807",
                                      "18446744073709551615",
                                      "18446744073709551616",
                                      "10000000000000000000",
                                      "1267650600228229401496703205376",
                                      "340282366920938463463374607431768211455"};
    for (const char *m : magnitudes)
        for (int scale : {0, 2, 19, 20, 21, 38, -1})
            for (int sign : {1, 0}) {
                Value *v = operand(e.pool(), VT_NUMERIC, marker++);
                // The digits are made at scale 0, then scale and sign are overwritten, so the same
                // digits are tried at each scale: 7 is 0.07 at scale 2 and 70 at scale -1. Sign 1
                // is positive and 0 negative, which also puts a negative zero in the grid. The
                // precision stays 10 even where the digits are longer.
                create_numeric(m, &v->data.numeric, 10, 0);
                v->data.numeric.scale = static_cast<SQLSCHAR>(scale);
                v->data.numeric.sign = static_cast<SQLCHAR>(sign);
                v->precision = 10;
                v->scale = scale;
                grid.push_back(v);
            }
    for (int32_t n : {0, -1, 5, INT32_MIN, INT32_MAX}) {
        Value *v = operand(e.pool(), VT_INTEGER, marker++);
        v->data.integer = n;
        grid.push_back(v);
    }
    for (int64_t n : {INT64_MIN, INT64_MAX, int64_t{-10}}) {
        Value *v = operand(e.pool(), VT_BIGINT, marker++);
        v->data.bigint = n;
        grid.push_back(v);
    }
    return grid;
}

// Widened as the evaluator widens an integer for the exact operators.
SQL_NUMERIC_STRUCT as_numeric(const Value *v) {
    // The same widening as in operator_oracle, but it returns a bare structure, which is what
    // numeric_compare takes.
    if (v->value_type == VT_NUMERIC) return v->data.numeric;
    SQL_NUMERIC_STRUCT n{};
    bigint_to_numeric(v->value_type == VT_BIGINT ? v->data.bigint : v->data.integer, &n, 19, 0);
    return n;
}

std::string describe_operands(const Value *a, const char *op, const Value *b) {
    char ta[64], tb[64];
    value_as_text_n(a, ta, sizeof ta, nullptr);
    value_as_text_n(b, tb, sizeof tb, nullptr);
    // The scales are given beside the values because the text drops trailing zeros: 1 at scale 0
    // and 1.00 at scale 2 would otherwise read alike.
    return std::string(ta) + " " + op + " " + tb + " at scales " +
           std::to_string(a->data.numeric.scale) + ", " + std::to_string(b->data.numeric.scale);
}

TEST(Evaluate, ExactComparisonsMatchTheOperator) {
    Evaluator e;
    const std::vector<Value *> grid = operand_grid(e);
    const struct {
        const char *condition;
        bool (*holds)(int);
    } operators[] = {
        {"? < ?", [](int c) { return c < 0; }},
        {"? = ?", [](int c) { return c == 0; }},
        {"? >= ?", [](int c) { return c >= 0; }},
    };
    for (const auto &o : operators) {
        // The tree is parsed once for each operator, and the grid's pairs are bound to its two
        // parameters in turn.
        const Node *tree = e.parse_condition(o.condition);
        ASSERT_NE(tree, nullptr);
        for (Value *a : grid)
            for (Value *b : grid) {
                // A pair of two integers is left out, since these tests concern exact numerics;
                // every other pair has at least one numeric.
                if (a->value_type != VT_NUMERIC && b->value_type != VT_NUMERIC) continue;
                Value *values[] = {a, b};
                e.parameters(values, 2);
                const SQL_NUMERIC_STRUCT x = as_numeric(a), y = as_numeric(b);
                const std::string want = o.holds(numeric_compare(&x, &y)) ? "1" : "0";
                ASSERT_EQ(e.truth_of(tree), want) << describe_operands(a, o.condition, b);
            }
    }
}

TEST(Evaluate, SortOrderOfExactNumericsMatchesTheOperator) {
    Evaluator e;
    const std::vector<Value *> grid = operand_grid(e);
    for (Value *a : grid)
        for (Value *b : grid) {
            if (a->value_type != VT_NUMERIC && b->value_type != VT_NUMERIC) continue;
            const SQL_NUMERIC_STRUCT x = as_numeric(a), y = as_numeric(b);
            const int want = numeric_compare(&x, &y);
            const int32_t got = qbd_compare(a, b);
            // Only the sign of a comparison matters, so both results are reduced to -1, 0 or 1
            // before they are compared.
            ASSERT_EQ((got > 0) - (got < 0), (want > 0) - (want < 0))
                << describe_operands(a, "<=>", b);
        }
}

TEST(Evaluate, ExactSumsDifferencesAndProductsMatchTheOperators) {
    Evaluator e;
    const std::vector<Value *> grid = operand_grid(e);
    const struct {
        const char *expression;
        int32_t op;
    } operators[] = {{"? + ?", OP_ADD}, {"? - ?", OP_SUBTRACT}, {"? * ?", OP_MULTIPLY}};
    for (const auto &o : operators) {
        const Node *tree = e.parse(o.expression);
        ASSERT_NE(tree, nullptr);
        for (Value *a : grid)
            for (Value *b : grid) {
                if (a->value_type != VT_NUMERIC && b->value_type != VT_NUMERIC) continue;
                Value *values[] = {a, b};
                e.parameters(values, 2);
                Value *got = nullptr;
                // The evaluator runs first and its error is saved as text before the oracle runs,
                // since both use the same context and diagnostics.
                const std::string error = e.run_tree(tree, &got);
                Value *want = operand(e.pool(), VT_NUMERIC, 0);
                const std::string want_error =
                    operator_oracle(e, o.op, a, b, want) == 0 ? "" : e.posted();
                SCOPED_TRACE(describe_operands(a, o.expression, b));
                ASSERT_EQ(error, want_error);
                // Both sides failed in the same way, so there is no value to compare.
                if (!error.empty()) continue;
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(got->value_type, want->value_type);
                EXPECT_EQ(got->precision, want->precision);
                EXPECT_EQ(got->scale, want->scale);
                EXPECT_EQ(got->null_indicator, want->null_indicator);
                EXPECT_EQ(got->driver_words[0], want->driver_words[0]);
                // Compares the whole data area byte by byte, so sign, scale and digits must agree,
                // and so must the bytes the value does not need.
                EXPECT_EQ(std::memcmp(got->data.raw, want->data.raw, sizeof got->data.raw), 0);
                // Stops at the first pair that differs, since the EXPECT checks above do not end
                // the test and the grid has thousands of pairs.
                if (HasFailure()) return;
            }
    }
}

} // namespace
