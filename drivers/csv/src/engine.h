// The CSV driver's query engine: a parsed SELECT (the kit's parser) run over
// the files of a data-source directory.
//
// prepare() binds the tree: it finds each table, resolves every column
// reference (the slot of the combined row goes into the ColumnName's first
// resolution word), expands * and t.*, and describes the result columns, so
// that SQLNumResultCols and SQLDescribeCol answer before execution.
// open() starts a run with the statement's parameter values; next() yields
// one row at a time.  The table (or derived table) at the head of the FROM
// list streams, one row in memory: a base table's values are rewritten in
// place row after row, scratch goes to a per-row pool.  The other tables of
// a join, groups and DISTINCT hold what they must (joins hash the right
// side on an equality); ORDER BY, grouped output and UNION with ORDER BY
// hold rows up to the sort memory and then sort through a temporary file.
//
// Errors come back as an EngineError (SQLSTATE and message); evaluation
// errors have also been posted on the statement's diagnostics by the
// library, and say so (posted = true) so that the caller does not post
// them twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "csvfile.h"
#include "qbsupp/eval.h"
#include "qbsupp/parsetree.h"
#include "qbsupp/value.h"

namespace qbcsv {

struct EngineError {
    std::string sqlstate;
    std::string message;
    bool posted = false; // already on the statement's diagnostics
};

// A result column as SQLDescribeCol and SQLColAttribute report it.
struct OutputColumn {
    std::string name;      // the alias, the column's name, or a readable label
    int16_t sql_type = 12; // SQL_VARCHAR
    int32_t column_size = 255;
    int16_t decimal_digits = 0;
    bool nullable = true;
    std::string type_name = "VARCHAR";
    std::string table;       // base table of a plain column reference, else empty
    std::string base_column; // its column name, else empty
};

struct QueryPlan;

// Where a query's current row lies in its table's file.
struct RowPosition {
    std::string table;                          // the table's name (its file's stem)
    std::string path;                           // the file the query reads
    int64_t row = -1;                           // 0-based, the header row not counted; -1: none
    const std::vector<Field> *fields = nullptr; // the row as read; valid until the next row
};

class Query {
  public:
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    // Binds a NODE_SELECT_STATEMENT (or a query expression) made by the
    // kit's parser in a pool that outlives the Query.  Null with error set:
    // "42S02" unknown table, "42S22" unknown column, "42000" ambiguous
    // column or a misuse of a set function, "HYC00" what the engine does
    // not do.
    static std::unique_ptr<Query> prepare(Node *statement, const std::string &directory,
                                          const CsvOptions &options, EngineError &error);

    const std::vector<OutputColumn> &columns() const;

    // Starts a run.  The statement supplies the diagnostics, the clock and
    // the cancel flag; results are made in `pool` (a child of it per row).
    // parameters[n - 1] is marker n's value.
    bool open(StmtContext *statement, MemHandle *pool, Value **parameters, int32_t parameter_count,
              EngineError &error);
    // 1: a row is ready (value(i), i from 0); 0: no more rows; -1: error.
    // Values stay valid until the next call.
    int next(EngineError &error);
    Value *value(size_t column) const;
    // Ends the run (also done by the next open and by the destructor).
    void close();

    // The table row the current row comes from (positioned UPDATE and
    // DELETE).  False when rows are not read one for one from a single
    // base table: a join, a derived table, grouping, DISTINCT, UNION or
    // ORDER BY.  row is -1 before the first row is read.
    bool current_row(RowPosition &position) const;

    // The bytes the buffered rows of ORDER BY, grouped output and UNION may
    // take (values and their text) before they go to sorted runs in a
    // temporary file ($TMPDIR, else /tmp; unlinked at once) that are merged
    // as rows are read.  The same rows come back either way.  Takes effect
    // at the next open; SIZE_MAX keeps every row in memory.
    static constexpr size_t default_sort_memory = size_t{64} << 20;
    void set_sort_memory(size_t bytes);

    // A scan of the first table of a file of at least two pieces of
    // `piece_bytes` is read by up to `threads` threads (0: as many as the
    // machine has, at most eight; 1: none) that also apply its filters and,
    // for grouped queries, aggregate; the results and errors are those of
    // one sequential scan.  Takes effect at the next open.
    static constexpr uint64_t default_piece_bytes = uint64_t{2} << 20;
    void set_parallel(size_t threads, uint64_t piece_bytes = default_piece_bytes);

  private:
    Query();
    std::unique_ptr<QueryPlan> plan_;
    MemHandle *nodes_pool_ = nullptr; // nodes made while binding
};

} // namespace qbcsv
