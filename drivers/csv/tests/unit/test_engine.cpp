// The query engine over a small shop: each row is a query and the rows it
// must return (in order when the query orders them), or the SQLSTATE it
// must fail with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine.h"
#include "qbdriver/evaluate.h"
#include "qbdriver/sqlparse.h"
#include "qbsupp/diag.h"
#include "qbsupp/value_text.h"

namespace {

// Runs SQL text through the engine against small CSV files in a fresh temporary directory and
// compares the rows, rendered as text, with what is expected. A statement goes through parse,
// prepare, open and then next until it ends or fails; run() does this for most tests, while the
// tests about failing inner queries and fetch errors drive the steps themselves to watch each
// return value. Parse results, the diagnostics header and parameter values all use the one pool_,
// which lives from SetUp to TearDown. Each query is a local of the code that runs it, so it is
// destroyed before the pool is released.
class Shop : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so a schema.ini or bad.csv written by one
    // test is not seen by the next.
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/qbcsv-engine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The gaps are deliberate: product 3 has no price and product 4 no category, which feeds
        // the NULL cases, and product 4's name holds a comma, so it must be quoted.
        write("products.csv", "id,name,price,category\n"
                              "1,Widget,2.50,tools\n"
                              "2,Gadget,10.00,toys\n"
                              "3,Doohickey,,tools\n"
                              "4,\"Thing, big\",7.25,\n");
        // Order 4 names product 9, which does not exist, and products 3 and 4 have no orders, so
        // each kind of outer join has unmatched rows to show. Product 1 has two orders, which
        // gives joins and DISTINCT a repeated key.
        write("orders.csv", "id,product_id,qty,placed\n"
                            "1,1,4,2001-02-03\n"
                            "2,2,1,2001-02-04\n"
                            "3,1,2,2001-02-05\n"
                            "4,9,1,2001-02-06\n");
        pool_ = qb_mem_alloc_handle(nullptr);
        environment_.odbc_version = 3;
        // The header is allocated from pool_, so the pool has to exist first.
        statement_.diagnostics = CreateErrorHeader(pool_, &environment_);
    }
    void TearDown() override {
        // This frees in one go what the test took from the pool; no Value or parse result may be
        // used after it.
        qb_mem_release_handle(pool_);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void write(const std::string &name, const std::string &text) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a query reads it. Binary mode keeps the line ends as given, and writing an
        // existing name replaces its content.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }

    // Renders one result value for comparison. A NULL becomes the word NULL, so an expected row
    // cannot tell it from a string with those four letters.
    static std::string text_of(const Value *v) {
        // NULL can show in three ways: no value at all, an indicator of -1, or the type VT_NULL.
        // The test comes first because the data of such a value must not be read.
        if (!v || v->null_indicator == -1 || v->value_type == VT_NULL) return "NULL";
        // Strings are returned directly, so their length is not bound by the fixed buffer used for
        // the other types.
        if (v->value_type == VT_STRING) return v->data.text;
        char buffer[QB_VALUE_TEXT_SIZE];
        value_as_text_n(v, buffer, sizeof buffer, nullptr);
        return buffer;
    }

    // The rows as "a|b|c" lines, or "error <state>".
    std::vector<std::string> run(const std::string &sql, Value **parameters = nullptr,
                                 int32_t count = 0) {
        QbdParsed parsed{};
        QbdParseStatus status{};
        if (qbd_parse_sql(sql.c_str(), -1, pool_, &parsed, &status) != 0)
            return {std::string("parse error ") + status.sqlstate + " " + status.message};
        qbcsv::EngineError error;
        auto query = qbcsv::Query::prepare(parsed.statement, dir_, qbcsv::CsvOptions{}, error);
        if (!query) return {"error " + error.sqlstate};
        // The header is shared by all the statements of a test, so it is set up again before each
        // open.
        SetupErrorHeader(statement_.diagnostics, 0);
        if (!query->open(&statement_, pool_, parameters, count, error))
            return {"error " + error.sqlstate};
        std::vector<std::string> rows;
        for (;;) {
            // next() gives a negative number on failure, 0 at the end and a positive number when a
            // row is ready.
            int got = query->next(error);
            // Rows already collected are dropped, so a query that fails on its second row gives
            // the same single line as one that fails on its first.
            if (got < 0) return {"error " + error.sqlstate};
            if (got == 0) break;
            std::string line;
            for (size_t i = 0; i < query->columns().size(); ++i) {
                // The separator goes only between columns: one column gives "Widget", two give
                // "Widget|5".
                if (i) line += "|";
                line += text_of(query->value(i));
            }
            rows.push_back(line);
        }
        // Copied because the query is destroyed on return. Only a run that reaches the end gets
        // here; a failed one leaves the columns of the run before.
        last_columns_ = query->columns();
        return rows;
    }

    std::string dir_;
    MemHandle *pool_ = nullptr;
    EnvContext environment_{};
    StmtContext statement_{};
    std::vector<qbcsv::OutputColumn> last_columns_;
};

// One query with its expected outcome. An empty list of rows means the query succeeds and finds
// nothing; a failure is a single "error <state>" row.
struct Case {
    const char *sql;
    std::vector<std::string> rows;
    // When false, both sides are sorted before comparing, so order is ignored but duplicates still
    // count. Several queries without ORDER BY set it to true, which pins the order in which the
    // engine reads the file.
    bool ordered;
};

// NULL sorts lowest: Doohickey, without a price, comes first by price and last by price DESC. The
// > ALL case is empty because the tools prices are 2.50 and NULL, and a comparison with NULL is
// never true. Casting 10.00 * 1000000000000 to INTEGER overflows, hence 22003. The scalar subquery
// over orders yields four rows where one is allowed, hence 21000. In the last case tools is
// dropped because its highest price, 2.50, is not above 5, and NULL || '!' stays NULL.
const Case cases[] = {
    {"SELECT * FROM products",
     {"1|Widget|2.5|tools", "2|Gadget|10|toys", "3|Doohickey|NULL|tools", "4|Thing, big|7.25|NULL"},
     true},
    {"SELECT name FROM products WHERE price > 5", {"Gadget", "Thing, big"}, true},
    {"SELECT name FROM products WHERE price IS NULL OR category IS NULL",
     {"Doohickey", "Thing, big"},
     true},
    {"SELECT name, price * 2 FROM products WHERE id = 1", {"Widget|5"}, true},
    {"SELECT name FROM products WHERE name LIKE '%get'", {"Widget", "Gadget"}, true},
    {"SELECT name FROM products ORDER BY price DESC",
     {"Gadget", "Thing, big", "Widget", "Doohickey"},
     true},
    {"SELECT name FROM products ORDER BY price",
     {"Doohickey", "Widget", "Thing, big", "Gadget"},
     true},
    {"SELECT category, COUNT(*), SUM(price) FROM products GROUP BY category ORDER BY 1",
     {"NULL|1|7.25", "tools|2|2.5", "toys|1|10"},
     true},
    {"SELECT COUNT(*), COUNT(price), MIN(price), MAX(name), AVG(id) FROM products",
     {"4|3|2.5|Widget|2.5"},
     true},
    {"SELECT COUNT(*), SUM(price) FROM products WHERE id > 100", {"0|NULL"}, true},
    {"SELECT DISTINCT category FROM products ORDER BY category", {"NULL", "tools", "toys"}, true},
    {"SELECT COUNT(DISTINCT category) FROM products", {"2"}, true},
    {"SELECT category FROM products GROUP BY category HAVING COUNT(*) > 1", {"tools"}, true},
    {"SELECT o.id, p.name, o.qty * p.price FROM orders o JOIN products p ON o.product_id = p.id "
     "ORDER BY o.id",
     {"1|Widget|10", "2|Gadget|10", "3|Widget|5"},
     true},
    {"SELECT o.id, p.name FROM orders o LEFT OUTER JOIN products p ON o.product_id = p.id ORDER BY "
     "1",
     {"1|Widget", "2|Gadget", "3|Widget", "4|NULL"},
     true},
    {"SELECT p.name, o.id FROM orders o RIGHT JOIN products p ON o.product_id = p.id",
     {"Widget|1", "Gadget|2", "Widget|3", "Doohickey|NULL", "Thing, big|NULL"},
     false},
    {"SELECT o.id, p.id FROM orders o FULL OUTER JOIN products p ON o.product_id = p.id",
     {"1|1", "2|2", "3|1", "4|NULL", "NULL|3", "NULL|4"},
     false},
    {"SELECT p.name, SUM(o.qty) FROM products p, orders o WHERE p.id = o.product_id GROUP BY "
     "p.name ORDER BY 2 DESC",
     {"Widget|6", "Gadget|1"},
     true},
    {"SELECT name FROM products WHERE id IN (SELECT product_id FROM orders)",
     {"Widget", "Gadget"},
     true},
    {"SELECT name FROM products p WHERE EXISTS (SELECT * FROM orders o WHERE o.product_id = p.id "
     "AND o.qty > 1)",
     {"Widget"},
     true},
    {"SELECT name FROM products WHERE price > ALL (SELECT price FROM products WHERE category = "
     "'tools')",
     {},
     true},
    {"SELECT name, (SELECT COUNT(*) FROM orders o WHERE o.product_id = p.id) FROM products p ORDER "
     "BY 1",
     {"Doohickey|0", "Gadget|1", "Thing, big|0", "Widget|2"},
     true},
    {"SELECT x.n FROM (SELECT name AS n, price FROM products WHERE price < 8) x ORDER BY x.n",
     {"Thing, big", "Widget"},
     true},
    {"SELECT id FROM products UNION SELECT product_id FROM orders ORDER BY 1",
     {"1", "2", "3", "4", "9"},
     true},
    {"SELECT category FROM products UNION ALL SELECT 'x' FROM orders WHERE id = 1",
     {"tools", "toys", "tools", "NULL", "x"},
     true},
    {"SELECT name FROM products WHERE price BETWEEN 2 AND 8 AND category = 'tools'",
     {"Widget"},
     true},
    {"SELECT {fn UCASE(name)} FROM products WHERE id = 2", {"GADGET"}, true},
    {"SELECT CAST(price AS INTEGER), CAST(id AS VARCHAR(10)), CAST('12.5' AS NUMERIC(6,2)) FROM "
     "products WHERE id = 4",
     {"7|4|12.5"},
     true},
    {"SELECT CAST(price * 1000000000000 AS INTEGER) FROM products WHERE id = 2",
     {"error 22003"},
     true},
    {"SELECT name FROM products WHERE id = ?", {"Gadget"}, true},
    // ORDER BY a result column's alias, also one that names a table column.
    {"SELECT name AS title FROM products ORDER BY title",
     {"Doohickey", "Gadget", "Thing, big", "Widget"},
     true},
    {"SELECT price AS p, id FROM products ORDER BY p DESC",
     {"10|2", "7.25|4", "2.5|1", "NULL|3"},
     true},
    {"SELECT name AS id, id AS name FROM products ORDER BY id DESC",
     {"Widget|1", "Thing, big|4", "Gadget|2", "Doohickey|3"},
     true},
    // DISTINCT with ORDER BY: ties in the order rows first came.
    {"SELECT DISTINCT product_id, qty FROM orders ORDER BY product_id",
     {"1|4", "1|2", "2|1", "9|1"},
     true},
    {"SELECT DISTINCT p.category, o.product_id FROM orders o JOIN products p ON p.id = "
     "o.product_id ORDER BY 1 DESC",
     {"toys|2", "tools|1"},
     true},
    {"SELECT * FROM missing", {"error 42S02"}, true},
    {"SELECT nosuch FROM products", {"error 42S22"}, true},
    {"SELECT id FROM products, orders", {"error 42000"}, true},
    {"SELECT name FROM products WHERE id = (SELECT product_id FROM orders)", {"error 21000"}, true},
    {"SELECT id FROM products WHERE COUNT(*) > 1", {"error 42000"}, true},
    {"SELECT name, COUNT(*) FROM products", {"error 42000"}, true},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_DAY, MIN(placed), MAX(placed))} FROM orders", {"3"}, true},
    {"SELECT id FROM products GROUP BY category", {"error 42000"}, true},
    {"SELECT category FROM products GROUP BY category ORDER BY price", {"error 42000"}, true},
    {"SELECT category || '!', COUNT(*) FROM products GROUP BY category HAVING MAX(price) > 5 ORDER "
     "BY 1",
     {"NULL|1", "toys!|1"},
     true},
};

TEST_F(Shop, Queries) {
    // The value comes from pool_, so it outlives every query in the loop and needs no release of
    // its own.
    Value *two = qbd_new_value(pool_, 0);
    two->value_type = VT_INTEGER;
    two->null_indicator = 0; // NewValue leaves the fields to the caller
    two->data.integer = 2;
    // Every case is given this one parameter, though only the query with "id = ?" has a marker for
    // it; the 2 selects Gadget.
    Value *parameters[] = {two};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::string> got = run(c.sql, parameters, 1);
        std::vector<std::string> expected = c.rows;
        if (!c.ordered) {
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
        }
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the trace above
        // names the query that failed.
        EXPECT_EQ(got, expected);
    }
}

// A join on an equality finds the rows the same condition finds without
// the hash, whatever the types of the two sides.
TEST_F(Shop, HashJoinsMatchAsTheConditionDoes) {
    // Each label is ten times its r, so qty can be matched against either column. The quantities
    // are 4, 1, 2 and 1: orders 2 and 4 meet 0.1, order 3 meets 0.2, and order 1 meets nothing.
    // The 0.7 row must never appear.
    write("rates.csv", "r,label\n0.1,1\n0.7,7\n0.2,2\n");
    // The two queries dividing by 10.0e0 are the same join with the tables swapped, so the result
    // must not depend on which side comes first. In the last case qty * 2.50 gives 10.00, 2.50,
    // 5.00 and 2.50: order 1 meets Gadget at 10.00, orders 2 and 4 meet Widget at 2.50, and order
    // 3 meets no price.
    const Case joins[] = {
        // A string against a number: the evaluator reads the string's number.
        {"SELECT o.id, p.id FROM orders o JOIN products p ON p.id = {fn CONVERT(o.product_id, "
         "SQL_VARCHAR)}",
         {"1|1", "2|2", "3|1"},
         false},
        {"SELECT o.id, r.r FROM orders o JOIN rates r ON r.label = o.qty",
         {"2|0.1", "3|0.2", "4|0.1"},
         false},
        // An exact number against a double is compared as doubles.
        {"SELECT o.id, r.r FROM orders o JOIN rates r ON r.r = o.qty / 10.0e0",
         {"2|0.1", "3|0.2", "4|0.1"},
         false},
        {"SELECT r.r, o.id FROM rates r JOIN orders o ON o.qty / 10.0e0 = r.r",
         {"0.1|2", "0.1|4", "0.2|3"},
         false},
        {"SELECT o.id, r.r FROM orders o LEFT JOIN rates r ON r.r = o.qty * 0.1",
         {"1|NULL", "2|0.1", "3|0.2", "4|0.1"},
         false},
        // Exact numbers of different scales.
        {"SELECT p.id, o.id FROM products p JOIN orders o ON o.qty * 2.50 = p.price",
         {"1|2", "1|4", "2|1"},
         false},
    };
    for (const Case &c : joins) {
        SCOPED_TRACE(c.sql);
        std::vector<std::string> got = run(c.sql);
        std::vector<std::string> expected = c.rows;
        // None of these queries has an ORDER BY, so both sides are sorted as text and only the set
        // of matched pairs counts, repeats included.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
}

// Every function of the catalogue through the {fn} escape, with the result
// its definition gives (the clock's and the random ones apart).
TEST_F(Shop, EveryCatalogueFunctionThroughTheEscape) {
    // Some results rest on a rule: DAYOFYEAR of 3 February is 31 + 3 = 34; DAYOFWEEK counts from
    // Sunday as 1, so Saturday is 7; LOCATE starting at 4 passes over the c at 3 and finds the one
    // at 6; INSERT at 2 for 3 characters replaces "bcd"; LENGTH leaves out trailing blanks; and
    // 2001 is no leap year, so a day after 28 February is 1 March.
    struct Call {
        const char *call;
        const char *expected;
    } calls[] = {
        {"ABS(-3)", "3"},
        {"ACOS(1)", "0"},
        {"ASCII('A')", "65"},
        {"ASIN(0)", "0"},
        {"ATAN(0)", "0"},
        {"ATAN2(0, 1)", "0"},
        {"BIT_LENGTH('ab')", "16"},
        {"CEILING(2.1)", "3"},
        {"CHAR(65)", "A"},
        {"CHAR_LENGTH('abc')", "3"},
        {"CONCAT('ab', 'cd')", "abcd"},
        {"CONVERT(42, SQL_VARCHAR)", "42"},
        {"COS(0)", "1"},
        {"COT(1)", "0.6420926159343306"},
        {"DATABASE()", "NULL"},
        {"DAYNAME({d '2001-02-03'})", "Saturday"},
        {"DAYOFMONTH({d '2001-02-03'})", "3"},
        {"DAYOFWEEK({d '2001-02-03'})", "7"},
        {"DAYOFYEAR({d '2001-02-03'})", "34"},
        {"DEGREES(0)", "0"},
        {"DIFFERENCE('Smith', 'Schmidt')", "277"},
        {"EXP(0)", "1"},
        {"EXTRACT(YEAR FROM {d '2001-02-03'})", "2001"},
        {"FLOOR(2.9)", "2"},
        {"HOUR({t '04:05:06'})", "4"},
        {"IFNULL(NULL, 7)", "7"},
        {"INSERT('abcdef', 2, 3, 'XY')", "aXYef"},
        {"LCASE('AbC')", "abc"},
        {"LEFT('abcdef', 2)", "ab"},
        {"LENGTH('abc  ')", "3"},
        {"LOCATE('c', 'abcabc', 4)", "6"},
        {"LOG(1)", "0"},
        {"LOG10(100)", "2"},
        {"LTRIM('  ab')", "ab"},
        {"MINUTE({t '04:05:06'})", "5"},
        {"MOD(10, 3)", "1"},
        {"MONTH({d '2001-02-03'})", "2"},
        {"MONTHNAME({d '2001-02-03'})", "February"},
        {"OCTET_LENGTH('abc')", "3"},
        {"PI()", "3.141592653589793"},
        {"POSITION('b' IN 'abc')", "2"},
        {"POWER(2, 10)", "1024"},
        {"QUARTER({d '2001-05-03'})", "2"},
        {"RADIANS(0)", "0"},
        {"REPEAT('ab', 3)", "ababab"},
        {"REPLACE('aXbX', 'X', 'y')", "ayby"},
        {"RIGHT('abcdef', 2)", "ef"},
        {"ROUND(2.567, 2)", "2.57"},
        {"RTRIM('ab  ')", "ab"},
        {"SECOND({t '04:05:06'})", "6"},
        {"SIGN(-5)", "-1"},
        {"SIN(0)", "0"},
        {"SOUNDEX('Robert')", "R163"},
        {"SPACE(3)", "   "},
        {"SQRT(16)", "4"},
        {"SUBSTRING('abcdef', 2, 3)", "bcd"},
        {"TAN(0)", "0"},
        {"TIMESTAMPADD(SQL_TSI_DAY, 1, {ts '2001-02-28 10:00:00'})", "{ts'2001-03-01 10:00:00'}"},
        {"TIMESTAMPDIFF(SQL_TSI_DAY, {ts '2001-02-28 10:00:00'}, {ts '2001-03-02 10:00:00'})", "2"},
        {"TRUNCATE(2.567, 1)", "2.5"},
        {"UCASE('abc')", "ABC"},
        {"USER()", "NULL"},
        {"WEEK({d '2001-02-03'})", "5"},
        {"YEAR({d '2001-02-03'})", "2001"},
        {"VAL('42abc')", "42"},
        {"CCUR(12.5)", "£12.500000"},
    };
    for (const Call &c : calls) {
        // The condition on id keeps one product, so the call gives exactly one row. Its arguments
        // are constants, and the table only supplies that row.
        std::vector<std::string> rows =
            run(std::string("SELECT {fn ") + c.call + "} FROM products WHERE id = 1");
        EXPECT_EQ(rows, std::vector<std::string>{c.expected}) << c.call;
    }
    // The clock's functions answer the statement's instant; RAND a double in [0, 1).
    for (const char *call : {"CURDATE()", "CURTIME()", "CURRENT_TIMESTAMP()", "NOW()", "RAND(1)"}) {
        // These results vary with the time or the generator, so only their presence is tested, not
        // their value.
        std::vector<std::string> rows =
            run(std::string("SELECT {fn ") + call + "} FROM products WHERE id = 1");
        // ASSERT, because rows[0] is read next and must exist.
        ASSERT_EQ(rows.size(), 1u) << call;
        EXPECT_NE(rows[0], "NULL") << call;
        // An engine failure also comes back from run() as one row that is not NULL, so its "error"
        // prefix is looked for separately. Searching backwards from position 0 matches only at the
        // start of the text.
        EXPECT_EQ(rows[0].rfind("error", 0), std::string::npos) << call << ": " << rows[0];
    }
}

TEST_F(Shop, DescribesResultColumns) {
    // name and price are in the GROUP BY because the select list uses them outside an aggregate;
    // otherwise the query would be refused with 42000. The rows are ignored here: the run is made
    // for the columns it leaves in last_columns_.
    run("SELECT id, name AS title, price * 2, COUNT(*) FROM products GROUP BY id, name, price");
    // Stops the test before the indexing below if the run failed or gave another number of
    // columns.
    ASSERT_EQ(last_columns_.size(), 4u);
    EXPECT_EQ(last_columns_[0].name, "id");
    // No schema.ini is written in this test, so the type is the one the engine gives an undeclared
    // column.
    EXPECT_EQ(last_columns_[0].type_name, "INTEGER");
    // The table is named as in the query, without the file's extension.
    EXPECT_EQ(last_columns_[0].table, "products");
    EXPECT_EQ(last_columns_[1].name, "title");
    // An expression without an alias is named by its own text, whereas an alias, as with title
    // above, takes the place of the column's name.
    EXPECT_EQ(last_columns_[2].name, "price * 2");
    EXPECT_EQ(last_columns_[2].sql_type, 2); // SQL_NUMERIC
    EXPECT_EQ(last_columns_[3].name, "COUNT(*)");
    // COUNT(*) gives 0 rather than NULL when there is nothing to count, so its column cannot be
    // null.
    EXPECT_FALSE(last_columns_[3].nullable);
}

TEST_F(Shop, BadDataNamesTheColumnAndLine) {
    // Declaring n as INTEGER is what makes "abc" a conversion failure, reported as 22018.
    write("schema.ini", "[bad.csv]\nColNameHeader=True\nCol1=n INTEGER\n");
    // The first data row is good, so the failure comes only after a row has been read.
    write("bad.csv", "n\n1\nabc\n");
    std::vector<std::string> rows = run("SELECT n FROM bad");
    // Exactly one line, because run() drops the good row 1 when the second one fails.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "error 22018");
}

// A failure inside an inner query (a subquery, a derived or joined table, a
// side of a UNION) ends the statement with its error; fetching again, running
// the statement again and destroying it stay sound.
TEST_F(Shop, ErrorsOfInnerQueriesLeaveTheStatementSound) {
    write("schema.ini", "[bad.csv]\nColNameHeader=True\nCol1=n INTEGER\n");
    write("bad.csv", "n\n1\nabc\n");
    // Each query has to read as far as "abc" to fail. In the EXISTS case product 1 compares 1 > 1,
    // which is false, so the search goes on to the bad row instead of stopping at a match.
    const char *queries[] = {
        "SELECT name FROM products WHERE id IN (SELECT n FROM bad)",
        "SELECT name, (SELECT MAX(n) FROM bad) FROM products",
        "SELECT name FROM products p WHERE EXISTS (SELECT * FROM bad b WHERE b.n > p.id)",
        "SELECT x.n FROM (SELECT n FROM bad) x",
        "SELECT p.name FROM products p, (SELECT n FROM bad) x WHERE x.n = p.id",
        "SELECT p.name FROM products p JOIN bad b ON b.n = p.id",
        "SELECT id FROM products UNION SELECT n FROM bad",
        "SELECT id FROM products UNION SELECT n FROM bad ORDER BY 1",
    };
    for (const char *sql : queries) {
        SCOPED_TRACE(sql);
        QbdParsed parsed{};
        QbdParseStatus status{};
        ASSERT_EQ(qbd_parse_sql(sql, -1, pool_, &parsed, &status), 0);
        qbcsv::EngineError error;
        auto query = qbcsv::Query::prepare(parsed.statement, dir_, qbcsv::CsvOptions{}, error);
        // Preparing must succeed: the bad value is met only when rows are read, in open() or
        // next().
        ASSERT_TRUE(query);
        // The second round opens the same query object again after its failure, which must start
        // afresh and fail in the same way.
        for (int run = 0; run < 2; ++run) {
            SetupErrorHeader(statement_.diagnostics, 0);
            // Cleared so that the second round cannot pass on the state left by the first.
            error = {};
            // Depending on the query the bad row may be read in open() or later; turning a failed
            // open into -1 lets the checks below cover both.
            int got = query->open(&statement_, pool_, nullptr, 0, error) ? 1 : -1;
            while (got > 0)
                got = query->next(error);
            EXPECT_EQ(got, -1);
            EXPECT_EQ(error.sqlstate, "22018");
            // This is also reached when open() itself failed, so next() must cope with a query
            // that never opened.
            query->next(error); // after the error: no crash, whatever it says
        }
    }
}

// Each call reports on the error it is given: a failure found while
// fetching, in any part of the query, lands in next()'s error, not in the
// one open() was given.
TEST_F(Shop, FetchErrorsGoToTheFetchCallsError) {
    write("schema.ini", "[bad.csv]\nColNameHeader=True\nCol1=n INTEGER\n");
    write("bad.csv", "n\n1\nabc\n");
    // The bad table stands as the second side of a union, as a derived table, and as the first
    // side of a union inside a derived table, so the error has to pass up through different layers
    // to reach next().
    const char *queries[] = {
        "SELECT id FROM products UNION ALL SELECT n FROM bad",
        "SELECT id FROM products UNION SELECT n FROM bad",
        "SELECT x.n FROM (SELECT n FROM bad) x",
        "SELECT x.n FROM (SELECT n FROM bad UNION ALL SELECT id FROM products) x",
    };
    for (const char *sql : queries) {
        SCOPED_TRACE(sql);
        QbdParsed parsed{};
        QbdParseStatus status{};
        ASSERT_EQ(qbd_parse_sql(sql, -1, pool_, &parsed, &status), 0);
        qbcsv::EngineError error;
        auto query = qbcsv::Query::prepare(parsed.statement, dir_, qbcsv::CsvOptions{}, error);
        ASSERT_TRUE(query);
        SetupErrorHeader(statement_.diagnostics, 0);
        // Held on the heap so that it can be destroyed between open() and the first fetch; a query
        // that kept a pointer to it would then write to freed memory.
        auto opened = std::make_unique<qbcsv::EngineError>();
        bool ok = query->open(&statement_, pool_, nullptr, 0, *opened);
        opened.reset(); // gone, as a caller's local would be
        qbcsv::EngineError fetched;
        // If open() fails the loop is skipped and fetched stays empty, so the state check at the
        // end fails too. These queries must therefore open cleanly and fail while fetching.
        int got = ok ? 1 : -1;
        while (got > 0)
            got = query->next(fetched);
        EXPECT_EQ(got, -1);
        EXPECT_EQ(fetched.sqlstate, "22018");
    }
}

} // namespace
