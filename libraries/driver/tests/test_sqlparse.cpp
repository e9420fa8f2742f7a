// The SQL parser: statements it accepts (and that their printed text parses
// back to the same text), the trees it builds where the shape matters, and
// every kind of error, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "qbdriver/sqlparse.h"
#include "qbsupp/list.h"
#include "qbsupp/parsetree.h"
#include "qbsupp/value.h"

namespace {

// Owns one memory pool for the length of a scope. Copying is deleted because two owners would
// release the same handle twice.
class Pool {
  public:
    Pool() : pool_(qb_mem_alloc_handle(nullptr)) {}
    ~Pool() { qb_mem_release_handle(pool_); }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    MemHandle *get() const { return pool_; }

  private:
    MemHandle *pool_;
};

// The printer hands over its text in pieces. Here out is the std::string that printed passes along
// as context, and the pieces are appended in the order they arrive.
int collect(const char *piece, void *out) {
    *static_cast<std::string *>(out) += piece;
    return 0;
}

std::string printed(const Node *n) {
    std::string text;
    sql92_print_expression_ex(n, collect, &text, PRINT_MODE_FULL);
    return text;
}

// Parses on construction and keeps the outcome together with the pool it was built in, so a tree
// may be read for as long as its Parse lives. The pool is declared first, which makes it ready
// before the constructor body runs. The SQL text is often a temporary that is gone after
// construction, so the tests rely on the tree and the status not pointing into it.
struct Parse {
    Pool pool;
    QbdParsed parsed{};
    QbdParseStatus status{};
    int32_t rc = -1;
    explicit Parse(const std::string &sql) {
        rc = qbd_parse_sql(sql.c_str(), static_cast<ptrdiff_t>(sql.size()), pool.get(), &parsed,
                           &status);
    }
};

// An unchecked cast: the caller must already know the node's real type, from the statement parsed
// or from a field such as node_type. A wrong guess reads unrelated memory instead of failing.
template <class T> const T *as(const Node *n) {
    return reinterpret_cast<const T *>(n);
}

// The select list's first expression of a SELECT statement.
const Node *first_item(const Node *statement) {
    // The path is statement, query, prolog, select list, first sublist, expression. No step is
    // checked, so the statement must come from a successful parse of a plain SELECT; after a
    // failed parse it is null.
    auto *s = as<SelectStatement>(statement);
    auto *q = as<QuerySpecification>(s->query);
    auto *p = as<SelectProlog>(q->prolog);
    auto *items = as<ListNode>(p->select_list);
    auto *item = static_cast<const Node *>(ListData(ListFirst(items->list)));
    return as<SelectSublist>(item)->expression;
}

struct Accepted {
    const char *sql;
    int32_t statement_type;
};

// A row needs just the text and the statement type expected for it, since the printed form is
// compared with itself and not with the source. A trailing semicolon is accepted, as the row with
// the comments shows; text after one is not, as the rejected table shows.
const Accepted accepted[] = {
    {"SELECT * FROM t", NODE_SELECT_STATEMENT},
    {"select a, b AS x, c y FROM t WHERE a = 1", NODE_SELECT_STATEMENT},
    {"SELECT DISTINCT t.a, t.* FROM s.t AS t", NODE_SELECT_STATEMENT},
    {"SELECT a FROM t ORDER BY a DESC, 2 ASC", NODE_SELECT_STATEMENT},
    {"SELECT a, COUNT(*), SUM(b), AVG(DISTINCT c), MIN(d), MAX(e) FROM t GROUP BY a HAVING "
     "COUNT(*) > 1",
     NODE_SELECT_STATEMENT},
    {"SELECT a FROM t UNION SELECT a FROM u UNION ALL SELECT b FROM v", NODE_SELECT_STATEMENT},
    {"SELECT x.a FROM (SELECT a FROM t) x", NODE_SELECT_STATEMENT},
    {"SELECT * FROM t, u WHERE t.a = u.a", NODE_SELECT_STATEMENT},
    {"SELECT * FROM t INNER JOIN u ON t.a = u.a LEFT OUTER JOIN v ON v.b = u.b",
     NODE_SELECT_STATEMENT},
    {"SELECT * FROM t RIGHT JOIN u ON t.a = u.a", NODE_SELECT_STATEMENT},
    {"SELECT * FROM t FULL OUTER JOIN u ON t.a = u.a", NODE_SELECT_STATEMENT},
    {"SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a}", NODE_SELECT_STATEMENT},
    {"SELECT * FROM t WHERE a IN (SELECT a FROM u) AND EXISTS (SELECT 1 FROM v WHERE v.a = t.a)",
     NODE_SELECT_STATEMENT},
    {"SELECT * FROM t WHERE a = ANY (SELECT a FROM u) OR b > ALL (SELECT b FROM u)",
     NODE_SELECT_STATEMENT},
    {"SELECT * FROM t WHERE NOT EXISTS (SELECT * FROM u)", NODE_SELECT_STATEMENT},
    {"SELECT (SELECT MAX(a) FROM u), {fn ABS((SELECT MIN(a) FROM u))} FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT a + b * c - d / e, -a, a || 'x' FROM t", NODE_SELECT_STATEMENT},
    {"SELECT CASE a WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT CASE WHEN a > 1 THEN b END FROM t", NODE_SELECT_STATEMENT},
    {"SELECT CAST(a AS VARCHAR(10)), CAST(b AS NUMERIC(10,2)), CAST(c AS INTEGER) FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT COALESCE(a, b, 0), NULLIF(a, 0) FROM t", NODE_SELECT_STATEMENT},
    {"SELECT * FROM t WHERE a LIKE 'x%' ESCAPE '\\' AND b NOT LIKE '_y'", NODE_SELECT_STATEMENT},
    {"SELECT * FROM t WHERE a LIKE 'x!%' {escape '!'}", NODE_SELECT_STATEMENT},
    {"SELECT * FROM t WHERE a BETWEEN 1 AND 10 AND b NOT BETWEEN 'a' AND 'c'",
     NODE_SELECT_STATEMENT},
    {"SELECT * FROM t WHERE a IN (1, 2, 3) AND b NOT IN ('x') AND c IS NULL AND d IS NOT NULL",
     NODE_SELECT_STATEMENT},
    {"SELECT 'it''s', \"odd \"\"name\"\"\" FROM t", NODE_SELECT_STATEMENT},
    {"SELECT 1.10 * 3, 12345678901234567890, X'0AFF' FROM t", NODE_SELECT_STATEMENT},
    {"SELECT {d '2001-02-03'}, {t '04:05:06'}, {ts '2001-02-03 04:05:06.5'} FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT DATE '2001-02-03', TIME '04:05:06', TIMESTAMP '2001-02-03 04:05:06' FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT {fn UCASE(a)}, {fn CONCAT(a, b)}, {fn NOW()}, {fn SUBSTRING(a, 1, 2)} FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)}, {fn CONVERT(a, SQL_INTEGER)} FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT EXTRACT(YEAR FROM d), POSITION('a' IN b), SUBSTRING(a FROM 2 FOR 3) FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT TRIM(LEADING 'x' FROM a), TRIM(a), TRIM(FROM a), CHAR_LENGTH(a), UPPER(a) FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT INTERVAL '1-2' YEAR TO MONTH, {interval '3 04:05:06.5' DAY TO SECOND} FROM t",
     NODE_SELECT_STATEMENT},
    {"SELECT * FROM t WHERE a = ? AND b < ?", NODE_SELECT_STATEMENT},
    {"SELECT a FROM t -- a comment\n WHERE /* another */ a = 1;", NODE_SELECT_STATEMENT},
    {"SELECT a FROM t FOR UPDATE OF a", NODE_SELECT_FOR_UPDATE},
    {"INSERT INTO t (a, b) VALUES (1, 'x')", NODE_INSERT},
    {"INSERT INTO t VALUES (1, ?), (2, ?)", NODE_INSERT},
    {"INSERT INTO t (a) SELECT a FROM u", NODE_INSERT},
    {"UPDATE t SET a = a + 1, b = NULL WHERE c = 2", NODE_UPDATE_SEARCHED},
    {"UPDATE t SET a = 1 WHERE CURRENT OF c1", NODE_UPDATE_POSITIONED},
    {"DELETE FROM t WHERE a = 1", NODE_DELETE_SEARCHED},
    {"DELETE FROM t WHERE CURRENT OF c1", NODE_DELETE_POSITIONED},
    {"CREATE TABLE t (a INTEGER NOT NULL PRIMARY KEY, b VARCHAR(20) DEFAULT 'x', c NUMERIC(10,2), "
     "d DATE, e TIMESTAMP, f DOUBLE PRECISION, UNIQUE (b, c))",
     NODE_CREATE_TABLE},
    {"CREATE UNIQUE INDEX ix ON t (a, b DESC)", NODE_CREATE_INDEX},
    {"DROP TABLE t", NODE_DROP_TABLE},
    {"DROP INDEX ix", NODE_DROP_INDEX},
    {"COMMIT", NODE_COMMIT},
    {"ROLLBACK WORK", NODE_ROLLBACK},
};

// The printed text may differ from the source in case, spacing or optional words, so it is not
// compared with row.sql. It is parsed and printed once more, and the two printed texts must agree:
// a construct that the printer drops or alters in a way the parser reads differently shows up
// here.
TEST(SqlParse, AcceptsTheGrammarAndItsPrintedTextParsesBackToTheSameText) {
    for (const Accepted &row : accepted) {
        SCOPED_TRACE(row.sql);
        Parse first(row.sql);
        // Fatal, because the statement is null after a failed parse and printing needs a tree.
        ASSERT_EQ(first.rc, 0) << first.status.message;
        EXPECT_EQ(first.parsed.statement_type, row.statement_type);
        std::string text = printed(first.parsed.statement);
        Parse second(text);
        ASSERT_EQ(second.rc, 0) << text << ": " << second.status.message;
        EXPECT_EQ(printed(second.parsed.statement), text);
        // Catches a parameter marker lost or added on the way through the printed text.
        EXPECT_EQ(second.parsed.parameter_count, first.parsed.parameter_count);
    }
}

// Covers where a literal changes type. A trailing zero counts towards the scale, so 1.10 has scale
// 2. 2147483647 is the largest 32-bit signed integer and stays an integer, while 2147483648
// becomes a numeric of scale 0. An exponent gives a double even where the value is whole, as in
// 1e3.
TEST(SqlParse, ExactNumericsKeepTheirScaleAndOnlyExponentsMakeDoubles) {
    struct Row {
        const char *literal;
        int32_t value_type;
        int32_t scale;
    } rows[] = {
        {"1.10", VT_NUMERIC, 2},       {"1", VT_INTEGER, 0},     {"2147483647", VT_INTEGER, 0},
        {"2147483648", VT_NUMERIC, 0}, {"0.5", VT_NUMERIC, 1},   {".25", VT_NUMERIC, 2},
        {"1e3", VT_DOUBLE, 0},         {"1.5E-2", VT_DOUBLE, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.literal);
        Parse p(std::string("SELECT ") + row.literal + " FROM t");
        ASSERT_EQ(p.rc, 0) << p.status.message;
        auto *v = as<Value>(first_item(p.parsed.statement));
        ASSERT_EQ(v->node_type, NODE_VALUE);
        EXPECT_EQ(v->value_type, row.value_type);
        // The scale in the integer and double rows is a filler and is not compared.
        if (row.value_type == VT_NUMERIC) {
            EXPECT_EQ(v->scale, row.scale);
        }
    }
    Parse e("SELECT 1e3 FROM t");
    EXPECT_DOUBLE_EQ(as<Value>(first_item(e.parsed.statement))->data.real, 1000.0);
}

// The shape of the tree shows the binding. The select item must be a + (b * c), so the addition is
// on top with the multiplication as its right operand; reading from left to right would put the
// multiplication on top. The condition must be x = 1 OR (y = 2 AND (NOT z = 3)).
TEST(SqlParse, OperatorsBindWithSqlPrecedence) {
    Parse p("SELECT a + b * c FROM t WHERE x = 1 OR y = 2 AND NOT z = 3");
    ASSERT_EQ(p.rc, 0) << p.status.message;
    auto *sum = as<Expression>(first_item(p.parsed.statement));
    EXPECT_EQ(sum->operator_code, OP_ADD);
    EXPECT_EQ(as<Expression>(sum->right)->operator_code, OP_MULTIPLY);
    // Same path as first_item up to the prolog, which holds the WHERE condition beside the select
    // list.
    auto *q = as<QuerySpecification>(as<SelectStatement>(p.parsed.statement)->query);
    auto *where = as<Expression>(as<SelectProlog>(q->prolog)->where_condition);
    EXPECT_EQ(where->kind, EXPR_OR);
    // The right side of the OR must hold the whole AND. If OR bound tighter, the AND would be the
    // root instead.
    auto *right = as<Expression>(where->right);
    EXPECT_EQ(right->kind, EXPR_AND);
    EXPECT_EQ(as<Expression>(right->right)->kind, EXPR_NOT);
}

TEST(SqlParse, LiteralsKeepWhatTheTextSays) {
    Parse p("SELECT {ts '2001-02-03 04:05:06.123456789'}, 'it''s', ? , ? FROM t");
    ASSERT_EQ(p.rc, 0) << p.status.message;
    auto *ts = as<Value>(first_item(p.parsed.statement));
    ASSERT_EQ(ts->value_type, VT_TIMESTAMP);
    EXPECT_EQ(ts->data.timestamp.year, 2001);
    EXPECT_EQ(ts->data.timestamp.second, 6);
    // The fraction counts billionths of a second, so nine digits after the point fill it exactly.
    // A shorter fraction has to be scaled up: .5 would be 500000000.
    EXPECT_EQ(ts->data.timestamp.fraction, 123456789u);
    EXPECT_EQ(p.parsed.parameter_count, 2);

    Parse s("SELECT 'it''s' FROM t");
    auto *text = as<Value>(first_item(s.parsed.statement));
    // The outer quotes are gone and the doubled one inside has become a single quote.
    EXPECT_STREQ(text->data.text, "it's");

    // Without the C++ escapes the identifier is written "Odd ""Name""". The stored name keeps its
    // capitals and its space, and each doubled quote becomes one.
    Parse q("SELECT \"Odd \"\"Name\"\"\" FROM t");
    ASSERT_EQ(q.rc, 0) << q.status.message;
    auto *column = as<ColumnName>(first_item(q.parsed.statement));
    auto *name = as<Identifier>(column->column);
    EXPECT_STREQ(name->name, "Odd \"Name\"");
    // The stored name has lost its outer quotes, so this flag is what still tells a quoted
    // identifier from a plain one.
    EXPECT_NE(name->quoted, 0);
}

// The state must match exactly, but message is a fragment that has to occur somewhere in the
// parser's message, so a row can pin the position or just the kind of error.
struct Rejected {
    const char *sql;
    const char *sqlstate;
    const char *message;
};

// Positions count from 1. In the first row x is taken as the alias of t, so the error falls on
// FORM at 22. At the end of the text the position is one past the last character: 14 for the 13
// characters of "SELECT * FROM". Characters are counted, not bytes, so é moves the later ~ by one
// place, to 27. For datetimes, 22007 means the wrong shape (2001-2-3) and 22008 the right shape
// with an impossible value (2001-02-30).
const Rejected rejected[] = {
    {"SELECT a, b FROM t x FORM", "42000", "Syntax error at 22 near 'FORM'"},
    {"SELECT * FORM t", "42000", "Syntax error at 10 near 'FORM'"},
    {"SELECT * FROM", "42000", "Syntax error at 14 at the end of the text"},
    {"SELECT 'abc FROM t", "42000", "Unterminated string"},
    {"SELECT \"abc FROM t", "42000", "Unterminated identifier"},
    {"SELECT a FROM t /* open", "42000", "Unterminated comment"},
    {"SELECT a FROM t WHERE a = #", "42000", "Syntax error at 27 near '#'"},
    {"SELECT 12abc FROM t", "42000", "Syntax error at 8 near '12a'"},
    {"SELECT {fn NOSUCH(a)} FROM t", "42000", "Unknown function"},
    {"SELECT {fn UCASE(a, b)} FROM t", "42000", "Wrong number of arguments"},
    {"SELECT CAST(a AS WIDGET) FROM t", "42000", "Unknown data type"},
    {"SELECT {d '2001-02-30'} FROM t", "22008", "Datetime field overflow"},
    {"SELECT {d '2001-2-3'} FROM t", "22007", "Invalid datetime format"},
    {"SELECT {t '25:00:00'} FROM t", "22008", "Datetime field overflow"},
    {"SELECT {ts '2001-02-03 04:05'} FROM t", "22007", "Invalid datetime format"},
    {"SELECT INTERVAL '1-13' YEAR TO MONTH FROM t", "22015", "Interval field overflow"},
    {"SELECT 123456789012345678901234567890123456789 FROM t", "42000", "out of range"},
    {"SELECT * FROM (SELECT a FROM t)", "42000", "correlation name"},
    {"UPDATE t SET", "42000", "Syntax error"},
    {"DELETE t", "42000", "Syntax error at 8 near 't'"},
    {"SELECT a FROM t; SELECT b FROM u", "42000", "Syntax error at 18 near 'SELECT'"},
    {"", "42000", "at the end of the text"},
    {"SELECT é FROM t WHERE x = ~", "42000", "Syntax error at 27 near '~'"},
};

TEST(SqlParse, RejectsBadTextWithTheStateAndWhere) {
    for (const Rejected &row : rejected) {
        SCOPED_TRACE(row.sql);
        Parse p(row.sql);
        ASSERT_EQ(p.rc, -1);
        EXPECT_STREQ(p.status.sqlstate, row.sqlstate);
        EXPECT_NE(std::string(p.status.message).find(row.message), std::string::npos)
            << p.status.message;
        // A failed parse must not hand out a partly built tree.
        EXPECT_EQ(p.parsed.statement, nullptr);
    }
}

// Two kinds of long input are told apart: nesting, which has to be refused at some depth, and flat
// chains, which have to be accepted at lengths where one recursive call per link could exhaust the
// stack.
TEST(SqlParse, DeepTextIsAnErrorOrALoopNeverACrash) {
    // Nesting is bounded ...
    std::string nested =
        "SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')') + " FROM t";
    // The parentheses balance and the statement is otherwise valid, so depth is the one thing left
    // to object to.
    Parse deep(nested);
    EXPECT_EQ(deep.rc, -1);
    EXPECT_STREQ(deep.status.sqlstate, "42000");
    EXPECT_NE(std::string(deep.status.message).find("nested too deeply"), std::string::npos);

    // ... while chains are built in loops, whatever their length.
    std::string chain = "SELECT a";
    for (int i = 0; i < 150000; ++i)
        chain += " + a";
    chain += " FROM t WHERE ";
    // The count is even, but that does not matter here: the test checks that the chain parses, not
    // what it evaluates to.
    for (int i = 0; i < 300000; ++i)
        chain += "NOT ";
    chain += "a = 1";
    // This tree is parsed and released but not printed, so the test says nothing about printing
    // long chains.
    Parse long_chain(chain);
    EXPECT_EQ(long_chain.rc, 0) << long_chain.status.message;
}

// Calls the parser directly because Parse takes a std::string, and building one from a literal
// would already cut the text at the NUL.
TEST(SqlParse, StopsAtANulInsideTheLength) {
    Pool pool;
    QbdParsed parsed{};
    QbdParseStatus status{};
    const char text[] = "SELECT a FROM t\0garbage";
    // The length passed is 23: 15 characters of SQL, the NUL and the 7 of "garbage". Success shows
    // that the parser stopped at the NUL, before the length ran out.
    EXPECT_EQ(qbd_parse_sql(text, sizeof text - 1, pool.get(), &parsed, &status), 0)
        << status.message;
    // A null text is an error of its own even with length 0. An empty string gives 42000 instead,
    // as the rejected table shows.
    EXPECT_EQ(qbd_parse_sql(nullptr, 0, pool.get(), &parsed, &status), -1);
    EXPECT_STREQ(status.sqlstate, "HY009");
}

} // namespace
