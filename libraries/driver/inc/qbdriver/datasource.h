// datasource.h: what a driver built on the kit implements.
//
// The kit owns the ODBC side (handles, diagnostics, descriptors, result
// sets, conversions, the entry points); a driver supplies one DataSource per
// connection through qbd::new_data_source().  Everything here is C++ and
// stays inside the driver's shared object: no exception may leave a method
// (report failures through DataSourceError), and nothing here sees an ODBC
// handle.
//
// Ownership: the kit creates the data source at SQLConnect/SQLDriverConnect
// and deletes it at SQLDisconnect (or when the connection is freed).  A Scan
// belongs to the statement that opened it and is deleted when its cursor
// closes.  Calls on one connection are serialised by the kit; calls on
// different connections may run at the same time on different threads.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "qbsupp/eval.h"
#include "qbsupp/parsetree.h"
#include "qbsupp/value.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace qbd {

// A failure as the kit posts it: an SQLSTATE and a message (the kit adds the
// driver's and the data source's names in front).
struct DataSourceError {
    std::string sqlstate = "HY000";
    std::string message;
    bool posted = false; // already on the statement's diagnostics (an evaluation error)
};

// The merged settings of a connection: the data source's profile entries
// under the connection string's attributes (the application wins).  Keys
// compare without regard to case.
class Settings {
  public:
    virtual ~Settings() = default;
    // The value of key, or null when it is not set.
    virtual const char *get(const char *key) const = 0;
    // The value of the first of the keys that is set, or fallback.
    const char *get_any(std::initializer_list<const char *> keys, const char *fallback) const {
        for (const char *key : keys)
            if (const char *value = get(key)) return value;
        return fallback;
    }
    // Yes/no values: 1, y, yes, on, true (any case) are true.
    bool flag(std::initializer_list<const char *> keys, bool fallback) const;
};

// One column of a table or of a result set, as metadata reports it.
struct Column {
    std::string name;
    SQLSMALLINT sql_type = SQL_VARCHAR; // concise type (SQL_TYPE_DATE, not SQL_DATE)
    SQLULEN column_size = 255;          // characters, digits, or a datetime's text length
    SQLSMALLINT decimal_digits = 0;
    SQLSMALLINT nullable = SQL_NULLABLE;
    std::string type_name;  // the data source's name for the type
    std::string table_name; // the base table, "" for an expression
};

// One field of a row: bytes in the text form of the column's type (UTF-8
// for characters), or SQL NULL.  The bytes stay valid until the next call of
// Scan::next.
struct Field {
    const char *data = nullptr;
    SQLLEN length = SQL_NULL_DATA; // bytes, or SQL_NULL_DATA
    bool is_null() const { return length == SQL_NULL_DATA; }
};

// A stream of rows of one table, one row at a time.
class Scan {
  public:
    virtual ~Scan() = default;
    // 1: fields holds the next row, one field per column asked for, in that
    // order; 0: no more rows; -1: error filled in.
    virtual int next(std::vector<Field> &fields, DataSourceError &error) = 0;
};

// A query the data source runs itself (its own engine), prepared from the
// kit's parse tree.  The tree stays alive as long as the query.
class PreparedQuery {
  public:
    virtual ~PreparedQuery() = default;
    // The result columns, known before the query runs.
    virtual const std::vector<Column> &columns() const = 0;
    // Starts a run: the statement gives the diagnostics, the clock and the
    // cancel flag; values are made in pool; parameters[n - 1] is marker n
    // (the array and its values stay valid until the run ends).
    virtual bool open(StmtContext *statement, MemHandle *pool, Value **parameters,
                      int32_t parameter_count, DataSourceError &error) = 0;
    // 1: a row (value(i), valid until the next call); 0: no more; -1: error.
    virtual int next(DataSourceError &error) = 0;
    virtual Value *value(size_t column) const = 0;
    virtual void close() = 0;
    // The base table whose rows the query returns one for one, so that
    // UPDATE and DELETE ... WHERE CURRENT OF can name its current row; false
    // (the default) when a row of the result is no row of one table.
    virtual bool cursor_table(std::string &table) const {
        (void)table;
        return false;
    }
};

// A table as catalog functions list it.
struct TableEntry {
    std::string name;
    std::string type = "TABLE";
    std::string remarks;
};

// A data type as SQLGetTypeInfo reports it (see standard_type_info()).
struct TypeInfo {
    const char *type_name;
    SQLSMALLINT data_type;
    SQLINTEGER column_size;
    const char *literal_prefix; // null: NULL
    const char *literal_suffix;
    const char *create_params;
    SQLSMALLINT case_sensitive;
    SQLSMALLINT searchable;
    SQLSMALLINT unsigned_attribute; // -1: NULL (not numeric)
    SQLSMALLINT fixed_prec_scale;
    SQLSMALLINT minimum_scale; // -1: NULL
    SQLSMALLINT maximum_scale; // -1: NULL
    SQLINTEGER num_prec_radix; // 0: NULL
};

// Fixed facts about the driver, for SQLGetInfo and the diagnostics.
struct DriverInfo {
    const char *driver_name;    // the shared object's file name
    const char *driver_version; // "01.00.0000"
    const char *dbms_name;
    const char *dbms_version;
    const char *message_prefix; // "[vendor][driver]" in front of every message
    const char *table_term;     // "table", "file", ...
    bool file_based;            // tables are files (SQL_FILE_USAGE)
};

// One connection's view of the data.
class DataSource {
  public:
    virtual ~DataSource() = default;
    // Connects with the merged settings; the data source's name is dsn ("" for
    // a DSN-less connection).  Unknown keys are to be ignored.
    virtual bool connect(const std::string &dsn, const Settings &settings,
                         DataSourceError &error) = 0;
    virtual void disconnect() = 0;
    // The tables, sorted by name.
    virtual bool list_tables(std::vector<TableEntry> &tables, DataSourceError &error) = 0;
    // The columns of one table; table is the name as the application wrote it
    // (the data source matches it without regard to ASCII case and puts its
    // own spelling into canonical).  "42S02" when there is no such table.
    virtual bool describe_table(const std::string &table, std::string &canonical,
                                std::vector<Column> &columns, DataSourceError &error) = 0;
    // Streams the rows of a table; columns are indexes into its described
    // columns, in the order the result set returns them.
    virtual std::unique_ptr<Scan> open_scan(const std::string &table,
                                            const std::vector<int> &columns,
                                            DataSourceError &error) = 0;
    // Prepares a query (a NODE_SELECT_STATEMENT or query expression of the
    // kit's parser).  Null with error.sqlstate "" when the data source has no
    // engine of its own: the kit then runs plain projections of one table
    // through open_scan.
    virtual std::unique_ptr<PreparedQuery> prepare_query(Node *statement, DataSourceError &error) {
        (void)statement;
        error.sqlstate.clear();
        return nullptr;
    }
    // Called before and after the runs of execute_statement for the sets of
    // one array of parameters (one statement): what the data source checked
    // at the first run (the tables and their columns) may hold for the rest.
    virtual void batch(bool starting) { (void)starting; }
    // Checks a statement that is not a query when it is prepared (a data
    // source that cannot run it says so here rather than at execution).
    virtual bool check_statement(Node *statement, DataSourceError &error) {
        (void)statement, (void)error;
        return true;
    }
    // Runs a statement that is not a query (INSERT, UPDATE, DELETE, CREATE
    // and DROP TABLE or INDEX), the tree of the kit's parser; parameters as
    // for PreparedQuery::open.  row_count: the rows the statement changed
    // (-1 when it changes none, DDL).  A failing statement changes nothing.
    // The default answers "HYC00": a data source without writing.
    virtual bool execute_statement(Node *statement, Value **parameters, int32_t parameter_count,
                                   StmtContext *context, SQLLEN &row_count,
                                   DataSourceError &error) {
        (void)statement, (void)parameters, (void)parameter_count, (void)context;
        row_count = -1;
        error.sqlstate = "HYC00";
        error.message = "Optional feature not implemented: only queries run on this data source";
        return false;
    }
    // Runs UPDATE or DELETE ... WHERE CURRENT OF (NODE_UPDATE_POSITIONED,
    // NODE_DELETE_POSITIONED) on the row `cursor` stands on: the kit has
    // found the cursor, open on one current row, and checked that the
    // statement names cursor.cursor_table().  Otherwise as
    // execute_statement (row_count 1).  The default answers "HYC00".
    virtual bool execute_positioned(Node *statement, PreparedQuery &cursor, Value **parameters,
                                    int32_t parameter_count, StmtContext *context,
                                    SQLLEN &row_count, DataSourceError &error) {
        (void)statement, (void)cursor, (void)parameters, (void)parameter_count, (void)context;
        row_count = -1;
        error.sqlstate = "HYC00";
        error.message = "Optional feature not implemented: positioned UPDATE and DELETE";
        return false;
    }
    // The positioned statements execute_positioned runs (SQL_PS_* bits).
    virtual SQLUINTEGER positioned_statements() const { return 0; }
    // Transactions.  With autocommit on (the kit's default) every statement
    // is committed when it returns; turning it on commits what is open.
    // end_transaction makes the open transaction durable (commit) or drops
    // it; with none open it does nothing.  Disconnecting rolls back.
    virtual bool set_autocommit(bool on, DataSourceError &error) {
        (void)on, (void)error;
        return true;
    }
    virtual bool end_transaction(bool commit, DataSourceError &error) {
        (void)commit, (void)error;
        return true;
    }
    // SQL_TXN_CAPABLE and the isolation levels (SQL_TXN_* masks) offered.
    virtual SQLUSMALLINT transaction_capable() const { return SQL_TC_NONE; }
    virtual SQLUINTEGER transaction_isolation() const { return 0; }
    // The data types the data source offers, ordered by data type.
    virtual const std::vector<TypeInfo> &types() const = 0;
    virtual bool read_only() const { return true; }
    // What a data source of this kind calls its current database ("" when
    // none).
    virtual std::string database() const { return {}; }
    // SQLBrowseConnect: what the settings still lack, in the browse-result
    // form ("DIR:Directory=?;*HEADER:Header row={Yes,No}", optional keys
    // starred), or "" when they are enough to connect.
    virtual std::string browse_request(const Settings &settings) const {
        (void)settings;
        return {};
    }
    // The settings keys the kit reads from the profile on SQLConnect.
    virtual std::vector<std::string> setting_keys() const = 0;
};

// Defined by the driver: a new, unconnected data source.
DataSource *new_data_source();
// Defined by the driver.
const DriverInfo &driver_info();

// The kit's table of the common SQL types, from which a driver picks the
// ones it offers; null when the type is not in the table.
const TypeInfo *standard_type_info(SQLSMALLINT data_type);

} // namespace qbd
