// A connection to the CSV driver through the kit's entry points called
// directly (no driver manager), for the tests of statements that change
// data: run a statement, read a query's rows, ask SQLGetInfo.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../libraries/support/tests/tempdir.h"

namespace {

// Reads only the first diagnostic record. Both buffers start as empty strings, so a call that
// writes nothing yields an empty state. The state buffer holds five characters and a NUL; a
// message is cut to 511 characters.
std::string diag_state(SQLSMALLINT type, SQLHANDLE handle, std::string *message = nullptr) {
    SQLCHAR state[6] = "", text[512] = "";
    SQLINTEGER native;
    SQLSMALLINT length;
    SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
    if (message) *message = (char *)text;
    return (char *)state;
}

struct Connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    // Stays SQL_ERROR until the connect succeeds, which is what tells the destructor whether there
    // is a connection to close.
    SQLRETURN rc = SQL_ERROR;

    explicit Connection(const std::string &settings) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        // ODBC wants the version set on the environment before a connection handle is allocated
        // from it.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        std::string in = "DRIVER=qbcsv;" + settings;
        rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
        // EXPECT rather than ASSERT, which returns from the function and so cannot be used in a
        // constructor. After a failed connect the object still exists, with the result in rc.
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag_state(SQL_HANDLE_DBC, dbc);
    }
    // Children go before parents: disconnect, then the connection handle, then the environment it
    // came from.
    ~Connection() {
        if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // A copy would free the same handles a second time.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // "ok <row count>" or "error <state>"; message gets the error's text.
    std::string run(const std::string &sql, std::string *message = nullptr) {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        std::string out;
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
            // The diagnostics belong to the statement handle, so they are read before it is freed.
            out = "error " + diag_state(SQL_HANDLE_STMT, stmt, message);
        } else {
            // A value ODBC does not use (-1 means unknown), so "ok -2" shows that SQLRowCount
            // wrote nothing.
            SQLLEN count = -2;
            SQLRowCount(stmt, &count);
            out = "ok " + std::to_string(count);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return out;
    }

    // A query's rows, fields joined by "|" ("NULL" for NULL).
    std::vector<std::string> rows(const std::string &sql) {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        std::vector<std::string> out;
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
            // A failed query comes back as a single "error <state>" row, so a test can compare it
            // like any other result.
            out.push_back("error " + diag_state(SQL_HANDLE_STMT, stmt));
        } else {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            while (SQLFetch(stmt) == SQL_SUCCESS) {
                std::string line;
                for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)columns; ++c) {
                    char text[256];
                    SQLLEN ind;
                    SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &ind);
                    // The indicator is looked at before the text, which is not filled for a NULL.
                    // Values 1, NULL and x give "1|NULL|x".
                    line += (c > 1 ? "|" : "") + std::string(ind == SQL_NULL_DATA ? "NULL" : text);
                }
                out.push_back(line);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return out;
    }

    std::string info_text(SQLUSMALLINT type) {
        char text[16] = "";
        SQLGetInfo(dbc, type, text, sizeof text, nullptr);
        return text;
    }

    // Returns void because ASSERT_EQ leaves the function with a plain return.
    void autocommit(bool on) {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                    (SQLPOINTER)(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
    }
};

// Gives only the part after "DRIVER=qbcsv;", which Connection puts in front.
std::string writable(const qbtest::TempDir &dir) {
    return "Dir=" + dir.path() + ";ReadOnly=no";
}

} // namespace
