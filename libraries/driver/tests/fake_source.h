// A data source in memory for the kit's own tests, and the helpers that
// drive the entry points.  Include it in exactly one file of a test program:
// it defines the driver's two functions.
//
// Tables: "items" (id INTEGER, name VARCHAR(20), price NUMERIC(8,2)) with
// four rows, the last one holding "x1" where an integer belongs;
// "Bücher" (Titel_é VARCHAR(40)) with one row of non-ASCII text.  A
// connection string's Dir must be "ok"; anything else fails with 08001.
#pragma once

#include <gtest/gtest.h>

#include <strings.h>

#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "qbdriver/datasource.h"

namespace fake {

// Implements the driver's data source interfaces over a static table list, and wraps the ODBC
// calls a test needs to connect and read diagnostics. Session connects with Dir=ok, which
// Source::connect checks; table names then resolve through Source::find, and open_scan returns a
// MemoryScan whose fields point straight into the static rows. When engine_on is set,
// prepare_query returns an EchoQuery instead of null. The engine and echo switches are globals
// that outlive a Session, so a test that changes them must restore them for the next one.
struct Table {
    const char *name;
    std::vector<qbd::Column> columns;
    std::vector<std::vector<const char *>> rows; // null: SQL NULL
};

// Leaves table_name unset, because a column does not know its table here; describe_table fills it
// in on its copy.
inline qbd::Column column(const char *name, SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits,
                          const char *type_name) {
    qbd::Column c;
    c.name = name;
    c.sql_type = type;
    c.column_size = size;
    c.decimal_digits = digits;
    c.type_name = type_name;
    return c;
}

// The list is built on the first call and lives until the program ends. MemoryScan and find rely
// on this, since they keep references and pointers into it instead of copies.
inline const std::vector<Table> &tables() {
    static const std::vector<Table> t = {
        {"Bücher",
         {column("Titel_é", SQL_VARCHAR, 40, 0, "VARCHAR")},
         {{"Der Zauberberg – Thomas Mann 😀"}}},
        {"items",
         {column("id", SQL_INTEGER, 10, 0, "INTEGER"),
          column("name", SQL_VARCHAR, 20, 0, "VARCHAR"),
          column("price", SQL_NUMERIC, 8, 2, "NUMERIC")},
         {{"1", "lamp", "89.90"},
          {"2", "armchair", "249.00"},
          {"3", nullptr, "0.50"},
          {"x1", "broken", "1.00"}}},
    };
    return t;
}

// A forward-only cursor over one table that yields the requested columns in the requested order.
// With columns {2, 1}, the third row of "items" comes out as "0.50" and then NULL.
class MemoryScan : public qbd::Scan {
  public:
    MemoryScan(const Table &t, std::vector<int> columns)
        : table_(t), columns_(std::move(columns)) {}
    int next(std::vector<qbd::Field> &fields, qbd::DataSourceError &) override {
        // The position stays put at the end, so further calls keep returning 0.
        if (at_ >= table_.rows.size()) return 0;
        const auto &row = table_.rows[at_++];
        fields.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
            // The indexes count from zero and are not range-checked, so they must fit the width of
            // the row.
            const char *v = row[(size_t)columns_[i]];
            fields[i].data = v;
            // The length is in bytes without the terminator: 4 for "lamp". A null cell gets
            // SQL_NULL_DATA, which sets it apart from an empty string of length 0.
            fields[i].length = v ? (SQLLEN)std::char_traits<char>::length(v) : SQL_NULL_DATA;
        }
        return 1;
    }

  private:
    const Table &table_;
    std::vector<int> columns_;
    size_t at_ = 0;
};

// An engine that answers every query with one row: its first parameter,
// as a column of echo_type.  Off unless a test turns it on.
inline bool engine_on = false;
// Read when an EchoQuery is constructed, so it must be set before the statement is prepared; a
// later change does not reach an existing query.
inline SQLSMALLINT echo_type = SQL_INTEGER;
// The table the echo's rows are rows of (positioned statements), or null.
inline const char *echo_table = nullptr;

class EchoQuery : public qbd::PreparedQuery {
  public:
    EchoQuery() {
        qbd::Column c;
        c.name = "echo";
        c.sql_type = echo_type;
        c.column_size = 10;
        columns_.push_back(c);
    }
    const std::vector<qbd::Column> &columns() const override { return columns_; }
    bool open(StmtContext *, MemHandle *, Value **parameters, int32_t count,
              qbd::DataSourceError &) override {
        // Only the pointer is kept, so the parameter must stay alive until close. Without
        // parameters the query still yields its one row, with a null value.
        value_ = count > 0 ? parameters[0] : nullptr;
        // Resetting the flag lets a query that is opened again return its row again.
        done_ = false;
        return true;
    }
    int next(qbd::DataSourceError &) override {
        if (done_) return 0;
        done_ = true;
        return 1;
    }
    Value *value(size_t) const override { return value_; }
    void close() override { value_ = nullptr; }
    // Reads echo_table at the time of the call, unlike echo_type, and leaves the output untouched
    // when it returns false.
    bool cursor_table(std::string &table) const override {
        if (!echo_table) return false;
        table = echo_table;
        return true;
    }

  private:
    std::vector<qbd::Column> columns_;
    Value *value_ = nullptr;
    bool done_ = false;
};

class Source : public qbd::DataSource {
  public:
    std::unique_ptr<qbd::PreparedQuery> prepare_query(Node *,
                                                      qbd::DataSourceError &error) override {
        // Clearing the state means a null result carries no SQLSTATE left over from an earlier
        // failure.
        error.sqlstate.clear();
        if (!engine_on) return nullptr;
        return std::make_unique<EchoQuery>();
    }
    bool connect(const std::string &, const qbd::Settings &settings,
                 qbd::DataSourceError &error) override {
        const char *dir = settings.get("Dir");
        // A missing Dir fails like a wrong one, and the message then shows empty quotes. The
        // comparison is case-sensitive, so "OK" is refused.
        if (!dir || std::string(dir) != "ok") {
            error.sqlstate = "08001";
            error.message =
                std::string("Cannot open the data directory \"") + (dir ? dir : "") + "\"";
            return false;
        }
        return true;
    }
    void disconnect() override {}
    bool list_tables(std::vector<qbd::TableEntry> &out, qbd::DataSourceError &) override {
        out.clear();
        for (const Table &t : tables()) {
            qbd::TableEntry e;
            e.name = t.name;
            out.push_back(e);
        }
        return true;
    }
    const Table *find(const std::string &name) {
        // Case is ignored, so "ITEMS" finds "items". In the C locale only ASCII letters fold, so a
        // different case of the "ü" in "Bücher" does not match.
        for (const Table &t : tables())
            if (strcasecmp(name.c_str(), t.name) == 0) return &t;
        return nullptr;
    }
    bool describe_table(const std::string &table, std::string &canonical,
                        std::vector<qbd::Column> &columns, qbd::DataSourceError &error) override {
        const Table *t = find(table);
        if (!t) {
            error.sqlstate = "42S02";
            error.message = "Base table or view not found: " + table;
            return false;
        }
        // Returns the stored spelling whatever case the caller used. The outputs are written only
        // once the table is found.
        canonical = t->name;
        columns = t->columns;
        for (auto &c : columns)
            c.table_name = t->name;
        return true;
    }
    std::unique_ptr<qbd::Scan> open_scan(const std::string &table, const std::vector<int> &columns,
                                         qbd::DataSourceError &) override {
        // The result of find is dereferenced directly, so the name must be one that describe_table
        // accepts.
        return std::make_unique<MemoryScan>(*find(table), columns);
    }
    const std::vector<qbd::TypeInfo> &types() const override {
        // Listed in ascending order of SQL type code: 2, 4, 12.
        static const std::vector<qbd::TypeInfo> t = {*qbd::standard_type_info(SQL_NUMERIC),
                                                     *qbd::standard_type_info(SQL_INTEGER),
                                                     *qbd::standard_type_info(SQL_VARCHAR)};
        return t;
    }
    std::vector<std::string> setting_keys() const override { return {"Dir"}; }
};

} // namespace fake

#ifdef FAKE_SOURCE_MAIN
namespace qbd {
DataSource *new_data_source() {
    return new fake::Source();
}
const DriverInfo &driver_info() {
    static const DriverInfo info = {"libfake.so",     "01.00.0000", "FAKE", "01.00.0000",
                                    "Quillbay][FAKE", "table",      false};
    return info;
}
} // namespace qbd
#endif

namespace fake {

// An environment of the given version and a connection to the fake source.
struct Session {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    explicit Session(SQLINTEGER version = SQL_OV_ODBC3, bool with_stmt = true) {
        // The checks are EXPECT because ASSERT returns from the function, which GoogleTest does
        // not allow in a constructor. A failed step therefore does not stop the ones after it.
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // ODBC wants the version set before a connection is allocated on the environment. The
        // integer travels in the pointer argument itself, not behind it.
        EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)version, 0),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)"DRIVER=fake;Dir=ok", SQL_NTS, nullptr,
                                   0, nullptr, SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS);
        if (with_stmt) {
            EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        }
    }
    ~Session() {
        // Handles go in the reverse order of their creation, and the connection is closed before
        // it is freed. The statement is null when with_stmt was false.
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// The SQLSTATE of a handle's first diagnostic record, "" without one.
inline std::string state(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record = 1) {
    // Five characters of SQLSTATE and the terminator.
    SQLCHAR s[6] = "";
    SQLINTEGER native;
    SQLCHAR text[512];
    SQLSMALLINT length;
    if (SQLGetDiagRec(type, handle, record, s, &native, text, sizeof text, &length) != SQL_SUCCESS)
        return "";
    return std::string((char *)s);
}

} // namespace fake
