// Calls on different connections run at once; calls on one connection are
// serialised by its lock.  Run under ThreadSanitizer as well.
#include <atomic>
#include <thread>
#include <vector>

#define FAKE_SOURCE_MAIN
#include "fake_source.h"

using fake::Session;

namespace {

// Reads "items" once: the number of rows whose name came back whole.
int read_items(SQLHSTMT stmt) {
    // The result -1 can never equal the row count the callers expect, so a failed execute shows up
    // as a missing good round.
    if (SQLExecDirect(stmt, (SQLCHAR *)"SELECT name FROM items", SQL_NTS) != SQL_SUCCESS) return -1;
    int rows = 0;
    char name[32];
    SQLLEN ind;
    // An error ends this loop just as the end of the rows does, so a fetch that fails midway
    // leaves the count short. A name cut to fit the buffer returns SQL_SUCCESS_WITH_INFO and is
    // not counted.
    while (SQLFetch(stmt) == SQL_SUCCESS)
        if (SQLGetData(stmt, 1, SQL_C_CHAR, name, sizeof name, &ind) == SQL_SUCCESS) ++rows;
    // Callers execute again on the same statement, which ODBC refuses while its cursor is still
    // open.
    SQLCloseCursor(stmt);
    return rows;
}

TEST(Threads, ConnectionsOfOneEnvironmentRunTogether) {
    SQLHENV env;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // ODBC wants the version set before a connection is allocated on the environment.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            SQLHDBC dbc;
            SQLHSTMT stmt;
            // A thread that gives up here adds nothing to good, so the total checked after the
            // joins reports it.
            if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return;
            if (SQLDriverConnect(dbc, nullptr, (SQLCHAR *)"DRIVER=fake;Dir=ok", SQL_NTS, nullptr, 0,
                                 nullptr, SQL_DRIVER_NOPROMPT) == SQL_SUCCESS &&
                SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS) {
                for (int round = 0; round < 25; ++round)
                    if (read_items(stmt) == 4) ++good;
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                SQLDisconnect(dbc);
            }
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        });
    // The threads use env and good by reference, so both must outlive them.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(good.load(), 4 * 25);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST(Threads, StatementsOfOneConnectionAreSerialised) {
    Session s(SQL_OV_ODBC3, false);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            SQLHSTMT stmt;
            if (SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &stmt) != SQL_SUCCESS) return;
            for (int round = 0; round < 25; ++round)
                if (read_items(stmt) == 4) ++good;
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(good.load(), 3 * 25);
}

// A handle freed on one thread is invalid on every other, never a crash.
TEST(Threads, FreedStatementIsInvalidEverywhere) {
    Session s(SQL_OV_ODBC3, false);
    SQLHSTMT stmt;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &stmt), SQL_SUCCESS);
    // Joining at once puts the free strictly before the fetch. The handle is passed by value, so
    // stmt still holds the old one.
    std::thread([&] { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS); }).join();
    std::thread([&] { EXPECT_EQ(SQLFetch(stmt), SQL_INVALID_HANDLE); }).join();
}

} // namespace
