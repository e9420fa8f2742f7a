// The printed SQL is SQL: SQLite's parser prepares the text of every golden
// case that has no ODBC escape, against a small schema.  Forms SQLite's
// dialect lacks are listed in the golden table with the reason.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "parsehelp_golden.h"

namespace qbtest {
namespace {

// Functions of the catalogue that SQLite does not have; registered so that
// their calls prepare.
void no_op(sqlite3_context *context, int, sqlite3_value **) {
    sqlite3_result_null(context);
}

class SqlitePeer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        char *error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, golden_schema, nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        for (const char *name :
             {"UCASE", "ATAN2", "NOW", "BIT_LENGTH", "OCTET_LENGTH", "CHARACTER_LENGTH"})
            ASSERT_EQ(sqlite3_create_function(db_, name, -1, SQLITE_UTF8, nullptr, no_op, nullptr,
                                              nullptr),
                      SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(db_); }

    // The message of SQLite when it cannot prepare `sql`, or "" when it can.
    std::string prepare(const std::string &sql) {
        sqlite3_stmt *statement = nullptr;
        const char *tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, &tail);
        std::string message = rc == SQLITE_OK ? "" : sqlite3_errmsg(db_);
        if (rc == SQLITE_OK && tail && *tail)
            message = std::string("text left after the statement: ") + tail;
        sqlite3_finalize(statement);
        return message;
    }

    sqlite3 *db_ = nullptr;
};

TEST_F(SqlitePeer, PreparesEveryPrintedStatement) {
    int prepared = 0;
    for (const GoldenCase &golden : golden_cases()) {
        std::string text = golden.expected;
        if (text.find('{') != std::string::npos)
            continue; // an ODBC escape: the driver's business, not SQL
        if (golden.sqlite && golden.sqlite[0] == '!') continue;
        // Print afresh, so that the check reads the printer, not the table.
        Tree tree;
        text = print(golden.build(tree), golden.mode);
        std::string sql = text;
        if (golden.sqlite) {
            std::string wrapper = golden.sqlite;
            sql = wrapper.replace(wrapper.find("%s"), 2, text);
        }
        EXPECT_EQ(prepare(sql), "") << golden.name << ": " << sql;
        ++prepared;
    }
    EXPECT_GT(prepared, 0);
}

// The text that escapes a quoted identifier cannot end it early: a name
// meant to inject SQL stays one name.
TEST_F(SqlitePeer, QuotedIdentifierStaysOneName) {
    Tree t;
    ASSERT_EQ(
        sqlite3_exec(db_, "CREATE TABLE \"x\"\"; DROP TABLE t; --\"(a)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    Node *select = t.select(
        t.spec(t.prolog(0, t.list({t.col("a")}), t.list({t.id("x\"; DROP TABLE t; --", true)}))));
    std::string sql = print(select);
    EXPECT_EQ(sql, " SELECT a FROM \"x\"\"; DROP TABLE t; --\"");
    EXPECT_EQ(prepare(sql), "");
}

} // namespace
} // namespace qbtest
