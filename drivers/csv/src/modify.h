// Statements that change a CSV data source: CREATE and DROP TABLE, CREATE
// and DROP INDEX, INSERT, searched and positioned UPDATE and DELETE, over
// the storage layer's transactions (storage.h).  One Writer per connection.
//
// Statements.  Each statement is worked out whole before anything changes:
// its new rows are converted to their columns' types and checked (NOT NULL,
// PRIMARY KEY, UNIQUE) against the transaction's copy of the table, and
// only a statement that succeeded is applied to the copy.  Values are
// written in the text a reader gets back exactly: integers and exact
// numerics as their digits at the column's scale, doubles as the shortest
// text that reads back the same double (floats for REAL), dates, times and
// timestamps in ISO form with their fraction; NULL is an empty unquoted
// field and the empty string "" (csvwrite.h).
//
// Transactions.  With autocommit on, each statement is committed when it
// ends.  With it off the changes stay in the transaction until end(): the
// connection's own queries read them through a private view directory
// (query_directory) holding a copy of each table the transaction changed
// and links to every other table; nobody else sees them.  DDL commits the
// open transaction first and is committed by itself.  A conflict with
// another writer rolls the whole transaction back ("40001"); lock waits
// end at the statement's query time-out ("HYT00").
//
// Positioned statements.  A cursor reads the file it opened to the end,
// whatever is committed meanwhile (a file is only ever replaced whole), so
// the row number of its current row names a row of that file.  The writer
// keeps no cursors: each carries a CursorState, which maps its row numbers
// onto the table as the transaction holds it (less the rows deleted through
// it) and says which version of the table that mapping holds for.  A table
// changed by anything else since (another statement, another connection, a
// rollback) refuses the cursor's positioned statements, and so does a row
// that no longer reads as the cursor read it.
//
// Constraints and indexes are kept in the table's section of schema.ini
// beside its columns:
//     PrimaryKey = "a","b"           Unique1 = "c"    (Unique2, ...)
//     Default3 = 'text'              (the default of column 3, as written)
//     Index1 = "name" UNIQUE "a","b" (or INDEX; Index2, ...)
//
// Read-only data sources (ReadOnly=yes, or a directory this process may
// not write) refuse every statement that would write, "HY000" with a
// message naming the reason.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "csvfile.h"
#include "qbsupp/eval.h"
#include "qbsupp/parsetree.h"
#include "qbsupp/value.h"
#include "storage.h"

namespace qbcsv {

struct WriteError {
    std::string sqlstate = "HY000";
    std::string message;
    bool posted = false; // already on the statement's diagnostics
};

// What a table is, as a statement needs it: columns, constraints and the
// file it lives in.
struct TableMeta {
    TableInfo info;
    std::string file;                   // the file name in the directory
    std::vector<Cell> defaults;         // per column: the default (NULL when none)
    std::vector<std::vector<int>> keys; // column sets that must be unique
    std::vector<bool> key_is_primary;
    struct Index {
        std::string name;
        bool unique = false;
        std::vector<int> columns;
    };
    std::vector<Index> indexes;
};

// What positioned statements through one cursor have done to its table,
// so that the row numbers of the file it reads still name rows: the
// version of the table its rows hold for ("" when none: positioned
// statements are refused), and the rows of its file deleted through it,
// in order.  Reset whenever the cursor opens.
struct CursorState {
    std::string version;
    std::vector<int64_t> deleted;
};

class Writer {
  public:
    Writer();
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // read_only: the data source's setting.  False with error when the
    // directory cannot be opened for writing (storage recovery).
    bool open(const std::string &directory, const CsvOptions &options, bool read_only,
              std::string &error);
    // Rolls back what is open and removes the view.
    void close();

    // Why writes are refused, or "" when they are not.
    const std::string &read_only_reason() const { return read_only_reason_; }

    // Runs one statement; rows: the rows changed, -1 for DDL.
    bool execute(Node *statement, Value **parameters, int32_t parameter_count, StmtContext *context,
                 int64_t &rows, WriteError &error);
    // Around the runs of one statement's parameter sets: the tables it
    // names are looked up at the first run only.
    void set_batch(bool on) {
        batch_ = on;
        batch_meta_.clear();
    }

    // The version of a table's file (its name in the directory) as this
    // connection's queries read it now: a number of the open transaction's
    // change when the transaction changed it, else the file's identity.
    // "" when the data source is not written (nothing to track).
    std::string file_version(const std::string &file) const;
    // Runs UPDATE or DELETE ... WHERE CURRENT OF on the row a cursor stands
    // on: row (0-based, the header not counted) of the file the cursor
    // reads, whose fields the cursor read.  The cursor reads the file as
    // it was when it opened; cursor carries what has changed since.  Refused
    // when the file was changed otherwise than through this cursor.
    bool execute_positioned(Node *statement, const std::string &file, int64_t row,
                            const std::vector<Field> &fields, CursorState &cursor,
                            Value **parameters, int32_t parameter_count, StmtContext *context,
                            int64_t &rows, WriteError &error);

    bool set_autocommit(bool on, WriteError &error);
    bool end(bool commit, WriteError &error);
    bool in_transaction() const;

    // The directory the connection's queries read now (see above).
    bool query_directory(std::string &directory, WriteError &error);

  private:
    bool writable(WriteError &error) const;
    bool table_meta(const std::string &name, TableMeta *&meta, WriteError &error);
    bool table_meta_checked(const std::string &name, TableMeta *&meta, WriteError &error);
    bool status_ok(StorageStatus status, const std::string &why, WriteError &error);
    bool finish_statement(bool ok, WriteError &error);
    bool end_transaction(bool commit, WriteError &error);
    bool create_table(Node *statement, StmtContext *context, WriteError &error);
    bool drop_table(Node *statement, StmtContext *context, WriteError &error);
    bool create_index(Node *statement, StmtContext *context, WriteError &error);
    bool drop_index(Node *statement, StmtContext *context, WriteError &error);
    bool insert(Node *statement, Value **parameters, int32_t count, StmtContext *context,
                int64_t &rows, WriteError &error);
    // Searched UPDATE and DELETE; only: the one row (an index into the
    // transaction's copy) a positioned statement changes, null for all.
    bool update(Node *table, Node *set_clauses, Node *condition, const size_t *only,
                Value **parameters, int32_t count, StmtContext *context, int64_t &rows,
                WriteError &error);
    bool remove(Node *table, Node *condition, const size_t *only, Value **parameters, int32_t count,
                StmtContext *context, int64_t &rows, WriteError &error);
    bool positioned(Node *statement, const std::string &file, int64_t row,
                    const std::vector<Field> &fields, CursorState &cursor, Value **parameters,
                    int32_t count, StmtContext *context, int64_t &rows, WriteError &error);
    void note_commit();
    bool check_keys(const TableMeta &meta, const TableData &data,
                    const std::vector<std::pair<size_t, Row>> &replaced,
                    const std::vector<Row> &added, WriteError &error);
    bool sync_view(WriteError &error);
    void drop_view();
    uint32_t timeout_ms(StmtContext *context) const;

    std::string directory_;
    std::string absolute_; // directory_ as an absolute path
    CsvOptions options_;
    std::string read_only_reason_;
    bool autocommit_ = true;
    uint32_t statement_timeout_ms_ = 0; // of the statement under way
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<Transaction> transaction_;
    std::map<std::string, std::unique_ptr<TableMeta>> meta_; // by canonical table name
    std::string schema_identity_;                            // of schema.ini when meta_ was read
    // Within the runs of one parameter array: the tables already looked up.
    bool batch_ = false;
    std::map<std::string, TableMeta *> batch_meta_;
    // The unique keys of tables this transaction has in memory, by file.
    std::map<std::string, std::vector<std::unordered_set<std::string>>> key_sets_;
    // Tables changed in the transaction, with a generation per change.
    std::map<std::string, std::pair<CsvOptions, uint64_t>> changed_;
    uint64_t generation_ = 0;
    // The last commit of each file: the generation it made durable and the
    // identity of the file it wrote, so that a cursor's version survives
    // the commit.
    std::map<std::string, std::pair<uint64_t, std::string>> committed_;
    std::string view_;                              // the view directory, "" while none
    std::map<std::string, uint64_t> view_contents_; // file -> generation copied (0: a link)
};

} // namespace qbcsv
