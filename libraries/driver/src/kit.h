// kit.h: the kit's handle records and the helpers every entry point shares.
//
// Each handle is a record in its own library pool, the pools nested like the
// handles (environment > connection > statement, connection > descriptor).
// The record is built in its pool with placement new and destroyed by hand
// before the pool is released, so its C++ members never outlive it.  The
// library's context (EnvContext, ConnContext, StmtContext) comes first in
// each record, as the library reads it there.
//
// Locking: every call on a connection, its statements and descriptors holds
// the connection's recursive lock; environment calls hold the environment's.
// Handles are checked against the registry of live handles before anything
// reads them.  No frame here is crossed by the evaluator's error exit: the
// kit's work runs under RAII freely.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qbdriver/convert.h"
#include "qbdriver/datasource.h"
#include "qbsupp/qbsupp.h"

namespace qbd {

enum class Kind : int32_t { env = 0x51b0e1, dbc = 0x51b0e2, stmt = 0x51b0e3, desc = 0x51b0e4 };

struct Dbc;
struct Stmt;
struct Desc;

struct Env {
    EnvContext context; // first: the library reads it
    Kind kind = Kind::env;
    MemHandle *pool = nullptr;
    ErrorHeader *diag = nullptr;
    SQLINTEGER odbc_version = 0; // as the application set it; 0: not yet
    SQLINTEGER connection_pooling = SQL_CP_OFF;
    SQLINTEGER cp_match = SQL_CP_STRICT_MATCH;
    SQLINTEGER output_nts = SQL_TRUE;
    int error_cursor = 0; // records SQLError has already returned
    std::mutex lock;
    std::vector<Dbc *> connections;
};

// One implementation row or application buffer of a descriptor.
struct DescRecord {
    SQLSMALLINT type = SQL_C_DEFAULT;
    SQLSMALLINT concise_type = SQL_C_DEFAULT;
    SQLSMALLINT datetime_interval_code = 0;
    SQLINTEGER datetime_interval_precision = 0;
    SQLLEN octet_length = 0;
    SQLULEN length = 0;
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    SQLSMALLINT unnamed = SQL_UNNAMED;
    SQLSMALLINT parameter_type = SQL_PARAM_INPUT;
    SQLPOINTER data_ptr = nullptr;
    SQLLEN *indicator_ptr = nullptr;
    SQLLEN *octet_length_ptr = nullptr;
    // implementation row descriptor only
    SQLLEN display_size = 0;
    SQLINTEGER num_prec_radix = 0;
    SQLSMALLINT searchable = SQL_PRED_NONE;
    SQLSMALLINT unsigned_attr = SQL_TRUE;
    SQLSMALLINT fixed_prec_scale = SQL_FALSE;
    SQLSMALLINT case_sensitive = SQL_FALSE;
    SQLSMALLINT auto_unique_value = SQL_FALSE;
    SQLSMALLINT updatable = SQL_ATTR_READONLY;
    SQLSMALLINT rowver = SQL_FALSE;
    std::string name, type_name, local_type_name, base_column_name, base_table_name, table_name,
        catalog_name, schema_name, label, literal_prefix, literal_suffix;
};

enum class DescRole { ard, apd, ird, ipd };

struct Desc {
    Kind kind = Kind::desc;
    MemHandle *pool = nullptr;
    ErrorHeader *diag = nullptr;
    Dbc *dbc = nullptr;
    Stmt *owner = nullptr; // the statement of an implicit descriptor; null for explicit
    DescRole role = DescRole::ard;
    SQLSMALLINT alloc_type = SQL_DESC_ALLOC_AUTO;
    SQLULEN array_size = 1;
    SQLUSMALLINT *array_status_ptr = nullptr;
    SQLLEN *bind_offset_ptr = nullptr;
    SQLINTEGER bind_type = SQL_BIND_BY_COLUMN;
    SQLULEN *rows_processed_ptr = nullptr;
    int error_cursor = 0;
    std::vector<DescRecord> records; // index 0 is the bookmark record
    SQLSMALLINT count() const { return (SQLSMALLINT)(records.empty() ? 0 : records.size() - 1); }
    bool is_app() const { return role == DescRole::ard || role == DescRole::apd; }
    bool is_row() const { return role == DescRole::ard || role == DescRole::ird; }
    DescRecord &record(int number); // grows the records to number
};

struct Dbc {
    ConnContext context; // first: the library reads it
    Kind kind = Kind::dbc;
    Env *env = nullptr;
    MemHandle *pool = nullptr;
    ErrorHeader *diag = nullptr;
    std::recursive_mutex lock;
    int error_cursor = 0;
    bool connected = false;
    std::string dsn;
    std::string connection_name; // the message prefix: driver and data source
    std::unique_ptr<DataSource> source;
    // The settings of the current connection live here, released at the
    // disconnect, so connecting again and again does not grow the pool.
    MemHandle *session = nullptr;
    // SQLBrowseConnect in progress: the settings gathered so far (in session).
    bool browsing = false;
    AttributeSet browse;
    std::vector<Stmt *> statements;
    std::vector<Desc *> descriptors; // explicit ones
    // attributes
    SQLUINTEGER access_mode = SQL_MODE_READ_WRITE;
    SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
    SQLUINTEGER login_timeout = 0;
    SQLUINTEGER connection_timeout = 0;
    SQLUINTEGER metadata_id = SQL_FALSE;
    SQLUINTEGER txn_isolation = 0;
    SQLUINTEGER packet_size = 0;
    SQLLEN quiet_mode = 0;
    SQLUINTEGER odbc_cursors = SQL_CUR_USE_DRIVER;
    SQLUINTEGER async_enable = SQL_ASYNC_ENABLE_OFF;
    // trace
    bool trace = false;
    int trace_fd = -1;
    ProfileContext *trace_profile = nullptr;
};

// Where a result set's rows come from.
struct ResultSet {
    std::vector<Column> columns;
    std::unique_ptr<Scan> scan;
    PreparedQuery *query = nullptr; // the statement's, when the data source runs it
    std::vector<Field> fields;      // the current row
    MemHandle *row_pool = nullptr;  // values of the current row; released per row
    std::vector<Value *> values;    // made on demand per column
    bool on_row = false;
    bool at_end = false;
    SQLLEN row_number = 0;
    SQLULEN rowset_rows = 0; // rows the last fetch returned
};

enum class StmtState { allocated, prepared, executed_no_cursor, cursor_open };

struct Stmt {
    StmtContext context; // first: the library reads it
    Kind kind = Kind::stmt;
    Dbc *dbc = nullptr;
    MemHandle *pool = nullptr;
    ErrorHeader *diag = nullptr;
    int error_cursor = 0;
    StmtState state = StmtState::allocated;
    Desc *implicit[4] = {}; // ard, apd, ird, ipd
    Desc *ard = nullptr, *apd = nullptr, *ird = nullptr, *ipd = nullptr;
    std::string prepared_sql;
    // A prepared query: its table, the table's column indexes and the
    // result's columns, described before it runs.
    std::string query_table;
    std::vector<int> query_indexes;
    std::vector<Column> query_columns;
    // A query the data source runs itself: its tree lives in parse_pool,
    // each run's values and parameters in run_pool.
    std::unique_ptr<PreparedQuery> query;
    MemHandle *parse_pool = nullptr;
    MemHandle *run_pool = nullptr;
    int32_t parameter_count = 0;
    std::unique_ptr<ResultSet> result;
    SQLLEN row_count = -1;
    // SQLGetData in pieces
    SQLUSMALLINT getdata_column = 0;
    SQLLEN getdata_offset = 0;
    bool getdata_done = false;
    bool cursor_name_set = false;
    // attributes
    SQLULEN cursor_type = SQL_CURSOR_FORWARD_ONLY;
    SQLULEN concurrency = SQL_CONCUR_READ_ONLY;
    SQLULEN cursor_scrollable = SQL_NONSCROLLABLE;
    SQLULEN cursor_sensitivity = SQL_INSENSITIVE;
    SQLULEN max_rows = 0;
    SQLULEN max_length = 0;
    SQLULEN noscan = SQL_NOSCAN_OFF;
    SQLULEN query_timeout = 0;
    SQLULEN retrieve_data = SQL_RD_ON;
    SQLULEN use_bookmarks = SQL_UB_OFF;
    SQLULEN metadata_id = SQL_FALSE;
    SQLULEN async_enable = SQL_ASYNC_ENABLE_OFF;
    SQLULEN keyset_size = 0;
    SQLULEN simulate_cursor = SQL_SC_UNIQUE;
    SQLULEN enable_auto_ipd = SQL_FALSE;
    SQLPOINTER fetch_bookmark_ptr = nullptr;
    SQLULEN rows_fetched_local = 0; // SQL_ROWSET_SIZE
    SQLULEN rowset_size = 1;
    // Arrays of parameters: every set's values, converted when the statement
    // runs, in param_pool; a query gives one result set per set, and
    // SQLMoreResults opens the one of param_next.
    MemHandle *param_pool = nullptr;
    Value ***param_sets = nullptr; // one per set; null: ignored or refused
    SQLULEN param_set_count = 0;
    SQLULEN param_next = 0;
    // Calls under way that SQLCancel from another thread may stop.
    std::atomic<int> running{0};
    // Data at execution (params.cpp): between an SQLExecute that returned
    // SQL_NEED_DATA and the SQLParamData that runs the statement, the
    // parameter being sent and what each has received.
    struct {
        bool active = false; // SQLParamData and SQLPutData are expected
        bool ready = false;  // every piece is in: execute reads them
        int32_t current = 0; // the parameter SQLPutData adds to, 0 before the first
        std::vector<std::string> data;
        std::vector<signed char> state; // 0 nothing sent, 1 data, -1 NULL
    } dae;
};

// Marks a call that runs the statement's query (execute, fetch) for
// SQLCancel.  A cancel that came while nothing ran is dropped on entry, so
// it cannot stop a later call.
struct Running {
    Stmt *stmt;
    explicit Running(Stmt *s) : stmt(s) {
        __atomic_store_n(&s->context.cancel_requested, 0, __ATOMIC_SEQ_CST);
        s->running.fetch_add(1, std::memory_order_seq_cst);
    }
    ~Running() { stmt->running.fetch_sub(1, std::memory_order_seq_cst); }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
};

// ---- handles -------------------------------------------------------------

// The live record of that kind behind a handle, or null.
Env *find_env(SQLHANDLE handle);
Dbc *find_dbc(SQLHANDLE handle);
Stmt *find_stmt(SQLHANDLE handle);
Desc *find_desc(SQLHANDLE handle);

// ---- diagnostics ---------------------------------------------------------

// Posts an error or warning on a handle's header; the message goes through
// the connection's name (driver and data source).
void post(ErrorHeader *diag, const Dbc *dbc, const char *sqlstate, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void post_at(ErrorHeader *diag, const Dbc *dbc, SQLLEN row, SQLINTEGER column, const char *sqlstate,
             const char *format, ...) __attribute__((format(printf, 6, 7)));
// Gives the records the library posted itself (evaluation errors) the
// connection's name.
void adopt_library_records(ErrorHeader *diag, const Dbc *dbc);
// Posts a conversion outcome at a row and column; returns its rc.
SQLRETURN post_conversion(Stmt *stmt, const QbdConvStatus &status, SQLLEN row, SQLINTEGER column);
// Folds a second return code into a first: errors win over warnings.
SQLRETURN merge_rc(SQLRETURN a, SQLRETURN b);

// ---- strings at the edge: narrow (UTF-8) or wide (UTF-16) ------------------

// Where an output string goes: a buffer of size bytes or characters.
struct StrOut {
    void *buffer = nullptr;
    SQLLEN size = 0; // in the unit below
    bool wide = false;
    bool size_in_bytes = true; // wide only: size and length in bytes, else characters
};
// Writes text (UTF-8) and its full length (in the out's unit); true when cut.
bool put_string(std::string_view text, const StrOut &out, SQLLEN *length);
bool put_string16(std::string_view text, const StrOut &out, SQLSMALLINT *length);
bool put_string32(std::string_view text, const StrOut &out, SQLINTEGER *length);
// An input argument as UTF-8: len is SQL_NTS or the length (bytes, or
// characters for wide).  ok false for a negative length other than SQL_NTS.
std::string get_string(const void *text, SQLLEN length, bool wide, bool &ok);
// Wide text: UTF-16 units, or 32-bit ones when the driver manager's wide
// characters are 32-bit (wide_width() says which, in bytes).
std::string utf16_to_utf8(const SQLWCHAR *text, SQLLEN units);
size_t wide_width();
void put_wide_unit(void *text, SQLLEN index, uint32_t unit);
std::u16string utf8_to_utf16(std::string_view text);

// ---- trace -----------------------------------------------------------------

// One trace line for a connection with trace on; the format takes the trace
// log's directives (trace.h).
void trace_at(const char *file, int line, const Dbc *dbc, const char *format, ...);
#define trace(dbc, ...) ::qbd::trace_at(__FILE_NAME__, __LINE__, dbc, __VA_ARGS__)
void trace_open(Dbc *dbc, const char *file);
void trace_close(Dbc *dbc);

// ---- descriptors and result sets ---------------------------------------------

// Fills the implementation fields of a descriptor record from a column.
void describe_column(DescRecord &record, const Column &column, bool odbc2);
// Makes the IRD match a result set (or empties it).
void set_ird(Stmt *stmt);
// Closes the cursor and forgets the result set.  Parameter sets still
// waiting for theirs stay until the statement runs or is prepared again
// (SQLMoreResults goes on with them only from an open result).
void close_result(Stmt *stmt);
// Installs a result set and opens the cursor.
void open_result(Stmt *stmt, std::unique_ptr<ResultSet> result);
// A result set over rows held in memory (catalog functions).
std::unique_ptr<ResultSet> make_memory_result(std::vector<Column> columns,
                                              std::vector<std::vector<std::string>> rows,
                                              std::vector<std::vector<bool>> nulls);
// A column of a catalog result set.
Column catalog_column(const char *name, SQLSMALLINT type, SQLULEN size = 128,
                      SQLSMALLINT nullable = SQL_NULLABLE);
// The current row's value of a column (1-based), converted from its text.
SQLRETURN column_value(Stmt *stmt, SQLUSMALLINT column, Value **value);
// The size of one element of a C type in a column-wise array (octet_length
// for character and binary buffers), and the address of element `row`
// (0-based) of a bound buffer under a descriptor's bind type and offset.
SQLLEN c_element_size(SQLSMALLINT c_type, SQLLEN octet_length);
void *bound_element(const void *base, const Desc *desc, SQLLEN element, SQLULEN row);
// Forgets the parameter sets a query has not yet given its result set for.
void drop_parameter_sets(Stmt *stmt);
// Opens the result set of the next set of parameters (the cursor closed);
// SQL_NO_DATA when none is left or the statement gives no result set.
SQLRETURN next_parameter_set(Stmt *stmt);
// Runs a statement that gives no result set once for each set of parameters
// that converted, with run (its execution for one set's values); the sets'
// row counts add up, a set that fails is SQL_PARAM_ERROR with its set number
// in its records and the others still run.  prc is the conversion's outcome.
SQLRETURN run_parameter_sets(Stmt *stmt, SQLRETURN prc,
                             SQLRETURN (*run)(Stmt *, Value **, SQLRETURN));
bool odbc2(const Stmt *stmt);
bool odbc2(const Dbc *dbc);
// The SQL type as an application of that version sees it.
SQLSMALLINT version_type(SQLSMALLINT type, bool odbc2);

// The ASCII case-blind comparison and LIKE pattern of catalog arguments.
bool like_match(std::string_view text, std::string_view pattern, bool pattern_mode);
bool equal_nocase(std::string_view a, std::string_view b);

// ---- the implementations behind the A and W entry points --------------------

SQLRETURN exec_direct(Stmt *stmt, const std::string &sql);
// Forgets what was prepared (the query, its tree, its columns).
void forget_prepared(Stmt *stmt);
SQLRETURN prepare(Stmt *stmt, const std::string &sql);
SQLRETURN execute(Stmt *stmt);
// Data at execution (params.cpp): true when parameters wait for their data
// (the statement answers SQL_NEED_DATA); the data sent for parameter n when
// it is ready; and the end of a sequence.
bool dae_start(Stmt *stmt);
bool dae_value(const Stmt *stmt, int32_t n, const char *&data, SQLLEN &length);
void dae_reset(Stmt *stmt);

SQLRETURN connect_dsn(Dbc *dbc, const std::string &dsn, const std::string &uid,
                      const std::string &pwd);
SQLRETURN driver_connect(Dbc *dbc, const std::string &in, const StrOut &out, SQLSMALLINT *out_len,
                         SQLUSMALLINT completion);
SQLRETURN browse_connect(Dbc *dbc, const std::string &in, const StrOut &out, SQLSMALLINT *out_len);
void end_browse(Dbc *dbc);
SQLRETURN get_info(Dbc *dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                   SQLSMALLINT *length, bool wide);

struct CatalogArgs {
    std::string catalog, schema, table, extra;
    bool has_catalog = false, has_schema = false, has_table = false, has_extra = false;
};
SQLRETURN tables(Stmt *stmt, const CatalogArgs &args);
SQLRETURN columns(Stmt *stmt, const CatalogArgs &args);
SQLRETURN statistics(Stmt *stmt, const CatalogArgs &args, SQLUSMALLINT unique,
                     SQLUSMALLINT reserved);
SQLRETURN primary_keys(Stmt *stmt, const CatalogArgs &args);
SQLRETURN special_columns(Stmt *stmt, SQLUSMALLINT identifier, const CatalogArgs &args,
                          SQLUSMALLINT scope, SQLUSMALLINT nullable);
SQLRETURN type_info(Stmt *stmt, SQLSMALLINT type);
SQLRETURN foreign_keys(Stmt *stmt);
SQLRETURN procedures(Stmt *stmt, bool columns);
SQLRETURN privileges(Stmt *stmt, bool columns);

SQLRETURN describe_col(Stmt *stmt, SQLUSMALLINT column, const StrOut &name, SQLSMALLINT *name_len,
                       SQLSMALLINT *type, SQLULEN *size, SQLSMALLINT *digits,
                       SQLSMALLINT *nullable);
SQLRETURN col_attribute(Stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, const StrOut &out,
                        SQLSMALLINT *length, SQLLEN *numeric);
SQLRETURN get_desc_field(Desc *desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER size, SQLINTEGER *length, bool wide);
SQLRETURN set_desc_field(Desc *desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER length, bool wide);
SQLRETURN get_desc_rec(Desc *desc, SQLSMALLINT record, const StrOut &name, SQLSMALLINT *name_len,
                       SQLSMALLINT *type, SQLSMALLINT *subtype, SQLLEN *length,
                       SQLSMALLINT *precision, SQLSMALLINT *scale, SQLSMALLINT *nullable);

SQLRETURN get_diag_rec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR *state,
                       SQLINTEGER *native, const StrOut &message, SQLSMALLINT *length);
SQLRETURN get_diag_field(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                         SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT *length, bool wide);
SQLRETURN error_rec(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR *state, SQLINTEGER *native,
                    const StrOut &message, SQLSMALLINT *length);

SQLRETURN get_connect_attr(Dbc *dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER size,
                           SQLINTEGER *length, bool wide);
SQLRETURN set_connect_attr(Dbc *dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
                           bool wide);
SQLRETURN get_stmt_attr(Stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER size,
                        SQLINTEGER *length, bool wide);
SQLRETURN set_stmt_attr(Stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN set_cursor_name(Stmt *stmt, const std::string &name);
SQLRETURN get_cursor_name(Stmt *stmt, const StrOut &out, SQLSMALLINT *length);
SQLRETURN native_sql(Dbc *dbc, const std::string &in, const StrOut &out, SQLINTEGER *length);

// RAII frame of an entry point on a connection-level handle.
struct Frame {
    std::unique_lock<std::recursive_mutex> guard;
    explicit Frame(Dbc *dbc) : guard(dbc->lock) {}
};

SQLRETURN finish(ErrorHeader *diag, SQLRETURN rc);

// Starts a call on a handle: its diagnostics cleared.
template <class H> void clear_diag(H *handle) {
    SetupErrorHeader(handle->diag, 0);
    handle->error_cursor = 0;
}

} // namespace qbd
