// Result sets: the cursor over a scan, the implementation row descriptor it
// describes, and the application's ways to read it (SQLBindCol, SQLFetch,
// SQLFetchScroll, SQLGetData, SQLDescribeCol, SQLColAttribute, SQLRowCount,
// SQLMoreResults, SQLNumResultCols).
//
// Rows stream: the cursor holds one row of the scan at a time, and the
// values made from it live in a per-row pool released when the cursor moves
// on.  Every value goes to the application through the kit's conversions,
// whether it came from a table or from a catalog function.
#include <cstring>
#include <iterator>

#include "kit.h"

namespace qbd {

namespace {

// A scan over rows held in memory as text, for results that are made whole beforehand. The fields
// it gives point into rows_, which does not change after construction, so they stay good as long
// as the scan lives.
class MemoryScan : public Scan {
  public:
    MemoryScan(std::vector<std::vector<std::string>> rows, std::vector<std::vector<bool>> nulls)
        : rows_(std::move(rows)), nulls_(std::move(nulls)) {}
    // Gives 1 for a row and 0 at the end. Nothing here can fail, so the error argument is left
    // alone.
    int next(std::vector<Field> &fields, DataSourceError &) override {
        if (at_ >= rows_.size()) return 0;
        const auto &row = rows_[at_];
        fields.resize(row.size());
        for (size_t i = 0; i < row.size(); ++i) {
            // The null marks may be shorter than the rows, or empty altogether: a cell without a
            // mark is not NULL. An empty string without a mark therefore reads as an empty value
            // of length 0.
            bool null = at_ < nulls_.size() && i < nulls_[at_].size() && nulls_[at_][i];
            fields[i].data = row[i].data();
            fields[i].length = null ? SQL_NULL_DATA : (SQLLEN)row[i].size();
        }
        ++at_;
        return 1;
    }

  private:
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::vector<bool>> nulls_;
    size_t at_ = 0;
};

// Frees what was made from the current row. The slots must be emptied along with the pool, because
// value_of takes a filled slot as a value already made and would hand out freed memory.
void release_row(ResultSet *rs) {
    if (rs->row_pool) {
        qb_mem_release_handle(rs->row_pool);
        rs->row_pool = nullptr;
    }
    rs->values.assign(rs->columns.size(), nullptr);
}

} // namespace

// Makes a result without a query, so its rows come from the scan and value_of converts their text
// to the column types. It belongs to no statement until open_result is given it.
std::unique_ptr<ResultSet> make_memory_result(std::vector<Column> columns,
                                              std::vector<std::vector<std::string>> rows,
                                              std::vector<std::vector<bool>> nulls) {
    auto rs = std::make_unique<ResultSet>();
    rs->columns = std::move(columns);
    rs->scan = std::make_unique<MemoryScan>(std::move(rows), std::move(nulls));
    return rs;
}

// Rebuilds the implementation row descriptor from the statement's present state: the open result's
// columns, else those of the prepared query, else nothing. It must be called after the result or
// the state changes, as close_result and open_result do at their ends.
void set_ird(Stmt *stmt) {
    Desc *ird = stmt->ird;
    ird->records.clear();
    const std::vector<Column> *columns = nullptr;
    if (stmt->result)
        columns = &stmt->result->columns;
    else if (stmt->state == StmtState::prepared)
        columns = &stmt->query_columns;
    if (!columns || columns->empty()) return;
    // One record more than there are columns, since record 0 is not a column: column 1 is record 1
    // and comes from entry 0 of the list.
    ird->records.resize(columns->size() + 1);
    for (size_t i = 0; i < columns->size(); ++i)
        describe_column(ird->records[i + 1], (*columns)[i], odbc2(stmt));
}

// Ends the result and puts the statement back to where it can be executed again. It also serves a
// statement that ran without a result set, whose state must go back in the same way.
void close_result(Stmt *stmt) {
    if (stmt->result) {
        // The query is closed and the row's values released before the run's pool goes, since that
        // pool was made for this result.
        if (stmt->result->query) stmt->result->query->close();
        release_row(stmt->result.get());
        stmt->result.reset();
    }
    qb_mem_release_handle(stmt->run_pool);
    stmt->run_pool = nullptr;
    stmt->getdata_column = 0;
    stmt->getdata_offset = 0;
    stmt->getdata_done = false;
    // A statement with prepared text goes back to prepared; one without goes back to allocated.
    // Other states are left as they are.
    if (stmt->state == StmtState::cursor_open || stmt->state == StmtState::executed_no_cursor)
        stmt->state = stmt->prepared_sql.empty() ? StmtState::allocated : StmtState::prepared;
    // Last, because the descriptor depends on the result being gone and on the state just set.
    set_ird(stmt);
}

void open_result(Stmt *stmt, std::unique_ptr<ResultSet> result) {
    // The run's pool was made for this result: closing the last one keeps it.
    MemHandle *run = stmt->run_pool;
    // Taken off the statement for the moment so that close_result does not release it, then put
    // back for the new result.
    stmt->run_pool = nullptr;
    close_result(stmt);
    stmt->run_pool = run;
    // value_of indexes this list by column, so there must be a place for each column before the
    // first fetch.
    result->values.assign(result->columns.size(), nullptr);
    stmt->result = std::move(result);
    stmt->state = StmtState::cursor_open;
    // The number of rows is not known while they stream, so SQLRowCount answers -1 for an open
    // cursor.
    stmt->row_count = -1;
    set_ird(stmt);
}

namespace {

// The current row's value of a column; a refused conversion is posted at
// diag_row, the row's place in its rowset.
SQLRETURN value_of(Stmt *stmt, SQLUSMALLINT column, Value **value, SQLLEN diag_row) {
    // Values are made on first use and kept in their slot for the rest of the row, so a column
    // that is bound and also read with SQLGetData is converted from its source once. The column
    // must be within 1 and the number of columns; the callers see to that.
    ResultSet *rs = stmt->result.get();
    Value *&slot = rs->values[column - 1];
    if (!slot && rs->query) {
        // The engine's value, or a NULL of the column's type.
        slot = rs->query->value((size_t)column - 1);
        if (!slot) {
            // The row's pool is made when the first value needs it, so a row whose values come
            // straight from the engine, or are not read, costs no pool. release_row frees it when
            // the cursor moves.
            if (!rs->row_pool && !(rs->row_pool = qb_mem_alloc_handle(stmt->pool))) {
                post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
                return SQL_ERROR;
            }
            slot = NewValue(rs->row_pool, 0);
            if (!slot) {
                post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
                return SQL_ERROR;
            }
            slot->value_type = VT_NULL;
            slot->null_indicator = -1;
        }
    }
    // Reached with an empty slot by results without a query alone: the branch above either fills
    // the slot or returns.
    if (!slot) {
        const Column &c = rs->columns[column - 1];
        // The field exists even when the scan gave a short row, because advance pads the list to
        // the number of columns.
        const Field &f = rs->fields[column - 1];
        if (!rs->row_pool && !(rs->row_pool = qb_mem_alloc_handle(stmt->pool))) {
            post(stmt->diag, stmt->dbc, "HY001", "Memory allocation error");
            return SQL_ERROR;
        }
        QbdConvStatus status; // the conversion sets all of it
        Value *made = nullptr;
        // The scan's fields are text with an explicit length, so they are read as SQL_C_CHAR and
        // converted to the column's own SQL type. From there on they are treated like values of
        // the engine.
        SQLRETURN rc = qbd_c_to_value(f.data, f.length, SQL_C_CHAR, 0, 0, c.sql_type, c.column_size,
                                      c.decimal_digits, rs->row_pool, &made, &status);
        if (rc == SQL_ERROR || !made) {
            // A state means the conversion refused the data; none is taken as lack of memory. The
            // two row numbers differ: in the second fetch of rowsets of 10, its third row is
            // posted at row 3 while the text says row 13.
            if (status.sqlstate[0])
                post_at(stmt->diag, stmt->dbc, diag_row, column, status.sqlstate,
                        "Column %s of row %ld: %s", c.name.c_str(), (long)rs->row_number,
                        status.message);
            else
                post_at(stmt->diag, stmt->dbc, diag_row, column, "HY001",
                        "Memory allocation error");
            return SQL_ERROR;
        }
        // Stored on success alone, so after a failure the slot stays empty and a later read tries
        // the conversion again.
        slot = made;
    }
    *value = slot;
    return SQL_SUCCESS;
}

} // namespace

// The value remains owned by the row's pool or by the query. The caller must not keep it past the
// next move of the cursor.
SQLRETURN column_value(Stmt *stmt, SQLUSMALLINT column, Value **value) {
    // Values are read one at a time on a rowset of one row.
    return value_of(stmt, column, value, 1);
}

// The distance between two elements of a column-wise bound array. A character or binary column
// uses the buffer length the application gave, so 20 for a 20-byte buffer, while a 4-byte
// SQLINTEGER gives 4 whatever length was passed. SQL_C_DEFAULT has to be resolved before the call.
SQLLEN c_element_size(SQLSMALLINT c_type, SQLLEN octet_length) {
    switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
        return octet_length;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return sizeof(SQLSMALLINT);
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
        return sizeof(SQLINTEGER);
    case SQL_C_FLOAT:
        return sizeof(SQLREAL);
    case SQL_C_DOUBLE:
        return sizeof(SQLDOUBLE);
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
        return 1;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        return sizeof(SQLBIGINT);
    case SQL_C_NUMERIC:
        return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
        return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
        return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_GUID:
        return sizeof(SQLGUID);
    default:
        // The interval types; anything else was refused when it was bound.
        return sizeof(SQL_INTERVAL_STRUCT);
    }
}

void *bound_element(const void *base, const Desc *desc, SQLLEN element, SQLULEN row) {
    // An unbound pointer must stay null; adding the offset would make it look bound.
    if (!base) return nullptr;
    // The offset and the stride are the application's to choose: computed on
    // the address, as no one C object need span them.
    uintptr_t p = reinterpret_cast<uintptr_t>(base);
    if (desc->bind_offset_ptr) p += (uintptr_t)*desc->bind_offset_ptr;
    // Column-wise the stride is the element's size; row-wise it is bind_type, the size of the
    // application's row structure. For base 1000 and row 3, 4-byte elements bound by column give
    // 1012, and a row structure of 48 bytes gives 1144. A bind offset of 100 would add 100 to
    // both.
    p += (uintptr_t)row *
         (uintptr_t)(desc->bind_type == SQL_BIND_BY_COLUMN ? element : desc->bind_type);
    return reinterpret_cast<void *>(p);
}

namespace {

// Tells apart a statement that ran without producing rows (24000) from one that was not run at all
// (HY010).
bool check_cursor(Stmt *stmt) {
    if (stmt->state == StmtState::cursor_open) return true;
    if (stmt->state == StmtState::executed_no_cursor)
        post(stmt->diag, stmt->dbc, "24000",
             "Invalid cursor state: the statement has no result set");
    else
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was executed");
    return false;
}

// Moves to the next row of the scan: 1 a row, 0 the end, -1 an error posted
// at diag_row, the row's place in its rowset.
int advance(Stmt *stmt, SQLLEN diag_row) {
    ResultSet *rs = stmt->result.get();
    // The old row's values go before the scan is asked for more, and on_row stays false unless a
    // row arrives, so SQLGetData after the end or after an error is refused.
    release_row(rs);
    rs->on_row = false;
    // Once the end is reached the source is not asked again; further fetches keep answering that
    // there are no more rows.
    if (rs->at_end) return 0;
    // A limit of 0 means none. row_number counts the rows already given out, so with a limit of 5
    // the sixth call finds 5 and ends the result without reading another row.
    if (stmt->max_rows && (SQLULEN)rs->row_number >= stmt->max_rows) {
        rs->at_end = true;
        return 0;
    }
    // Unlike a failure of the scan below, this return leaves at_end alone, so the result set is
    // not marked as ended.
    if (check_timeout(&stmt->context) != 0) return -1;
    DataSourceError error;
    // Rows come from the engine's query if there is one, else from the scan; a result with neither
    // is simply empty.
    int r = rs->query ? rs->query->next(error) : rs->scan ? rs->scan->next(rs->fields, error) : 0;
    if (r < 0) {
        // When the error is already posted in the library its records are taken over; otherwise
        // one is made here from the state and message the source returned.
        if (error.posted)
            adopt_library_records(stmt->diag, stmt->dbc);
        else
            post_at(stmt->diag, stmt->dbc, diag_row, SQL_NO_COLUMN_NUMBER, error.sqlstate.c_str(),
                    "%s", error.message.c_str());
        // A scan that failed is not resumed: the next fetch reports the end of the data.
        rs->at_end = true;
        return -1;
    }
    if (r == 0) {
        rs->at_end = true;
        return 0;
    }
    if (rs->fields.size() < rs->columns.size()) {
        // A short row reads as NULL in its missing columns.
        rs->fields.resize(rs->columns.size());
    }
    // Counted after the row has arrived, so failed reads and the end do not use up a number.
    ++rs->row_number;
    rs->on_row = true;
    return 1;
}

// A bound column as each row of a fetch writes it: what is the same for
// every row, worked out once a fetch.  The target holds row 0's addresses,
// the bind offset added; a row's are `step` bytes further each.
struct BoundColumn {
    SQLUSMALLINT column;
    SQLSMALLINT sql_type;
    QbdCTarget target;
    // The three distances differ when binding by column, the data's being the element size and the
    // others the size of an SQLLEN. Row-wise they are all the size of the row structure.
    uintptr_t data_step, length_step, indicator_step;
};

// The address of row `row` from row 0's, or null for an unbound pointer.
template <class T> T *step_to(T *first, uintptr_t step, SQLULEN row) {
    // The sum is done on the address as an integer, as in bound_element, because the application's
    // stride may span separate objects.
    if (!first) return nullptr;
    return reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(first) + (uintptr_t)row * step);
}

// The bound columns of the ARD, at most `room` of them into out; returns
// how many there are (more than room: call again with that much).
size_t bound_columns(Stmt *stmt, BoundColumn *out, size_t room) {
    Desc *ard = stmt->ard;
    ResultSet *rs = stmt->result.get();
    size_t n = 0;
    const SQLSMALLINT count = ard->count();
    // Stops at the shorter of the two lists: bindings past the last result column are ignored, and
    // so are result columns past the last binding.
    for (SQLSMALLINT col = 1; col <= count && col <= (SQLSMALLINT)rs->columns.size(); ++col) {
        const DescRecord &r = ard->records[(size_t)col];
        // One of the three pointers is enough. A column bound with just a length or indicator word
        // is still converted, to fill that word.
        if (!r.data_ptr && !r.indicator_ptr && !r.octet_length_ptr) continue;
        // Counting goes on when out is full, which is how the caller learns the size it needs.
        if (n < room) {
            BoundColumn &b = out[n];
            b.column = (SQLUSMALLINT)col;
            b.sql_type = rs->columns[(size_t)col - 1].sql_type;
            b.target = QbdCTarget{};
            QbdCTarget &t = b.target;
            // SQL_C_DEFAULT can be resolved only now, when the column's SQL type is known; at the
            // time of SQLBindCol there may be no result yet.
            t.c_type =
                r.concise_type == SQL_C_DEFAULT ? qbd_default_c_type(b.sql_type) : r.concise_type;
            const SQLLEN element = c_element_size(t.c_type, r.octet_length);
            // Addresses are worked out for row 0 with the bind offset included; fill_bound adds
            // the steps for the others.
            t.data = bound_element(r.data_ptr, ard, element, 0);
            t.buffer_length = r.octet_length;
            t.length =
                static_cast<SQLLEN *>(bound_element(r.octet_length_ptr, ard, sizeof(SQLLEN), 0));
            t.indicator =
                static_cast<SQLLEN *>(bound_element(r.indicator_ptr, ard, sizeof(SQLLEN), 0));
            t.precision = r.precision;
            t.scale = r.scale;
            const bool by_column = ard->bind_type == SQL_BIND_BY_COLUMN;
            const uintptr_t row_size = (uintptr_t)ard->bind_type;
            // Two columns bound by column as 4-byte integers step by 4 for the data and by
            // sizeof(SQLLEN) for the length words. Bound by row in a 24-byte structure, data and
            // words all step by 24.
            b.data_step = by_column ? (uintptr_t)element : row_size;
            b.length_step = b.indicator_step = by_column ? sizeof(SQLLEN) : row_size;
        }
        ++n;
    }
    return n;
}

// Converts the bound columns of the current row into rowset row `row`.
SQLRETURN fill_bound(Stmt *stmt, const BoundColumn *columns, size_t count, SQLULEN row) {
    SQLRETURN rc = SQL_SUCCESS;
    const SQLLEN diag_row = (SQLLEN)row + 1;
    for (size_t i = 0; i < count; ++i) {
        const BoundColumn &b = columns[i];
        Value *value = nullptr;
        // A column whose value cannot be made marks the row as failed, but the columns after it
        // are still converted, so the application gets what can be had of the row.
        if (value_of(stmt, b.column, &value, diag_row) == SQL_ERROR) {
            rc = SQL_ERROR;
            continue;
        }
        // Works on a copy: the addresses in b.target belong to row 0 and are needed unchanged for
        // the next row.
        QbdCTarget target = b.target;
        target.data = step_to(target.data, b.data_step, row);
        target.length = step_to(target.length, b.length_step, row);
        target.indicator = step_to(target.indicator, b.indicator_step, row);
        QbdConvStatus status; // the conversion sets all of it
        qbd_value_to_c(value, b.sql_type, &target, &status);
        // A clean conversion posts nothing. Otherwise the worst outcome so far is kept through
        // merge_rc, so one truncated column makes the whole row a success with information.
        if (status.rc != SQL_SUCCESS || status.sqlstate[0])
            rc = merge_rc(rc, post_conversion(stmt, status, diag_row, b.column));
    }
    return rc;
}

// Fills one rowset: reads up to array_size rows, converts the bound columns of each into the
// application's arrays and reports through the row status array and the count of rows processed.
SQLRETURN fetch(Stmt *stmt) {
    if (!check_cursor(stmt)) return SQL_ERROR;
    // The position within a column read in pieces belongs to the old row, so a new fetch has to
    // forget it.
    stmt->getdata_column = 0;
    stmt->getdata_offset = 0;
    stmt->getdata_done = false;
    Desc *ard = stmt->ard;
    Desc *ird = stmt->ird;
    const SQLULEN rows = ard->array_size ? ard->array_size : 1;
    SQLULEN done = 0;
    SQLRETURN rc = SQL_SUCCESS;
    bool failed = false;
    // The bound columns, on the stack unless there are very many.
    BoundColumn near[32];
    std::vector<BoundColumn> far;
    BoundColumn *bound = near;
    // This first pass both fills the small array and counts. With 40 bound columns it writes 32
    // and returns 40, so the list is built again in a vector of 40; with 32 or fewer nothing is
    // allocated.
    size_t bound_count = bound_columns(stmt, near, std::size(near));
    if (bound_count > std::size(near)) {
        far.resize(bound_count);
        bound = far.data();
        bound_columns(stmt, bound, bound_count);
    }
    for (; done < rows; ++done) {
        // done counts from 0 and diagnostics number the rows of a rowset from 1.
        int r = advance(stmt, (SQLLEN)done + 1);
        if (r < 0) {
            failed = true;
            break;
        }
        if (r == 0) break;
        SQLRETURN row_rc = fill_bound(stmt, bound, bound_count, done);
        // The status array is optional. Here it is written for rows that were read; the rest of it
        // is filled in after the loop.
        if (ird->array_status_ptr)
            ird->array_status_ptr[done] = row_rc == SQL_SUCCESS ? SQL_ROW_SUCCESS
                                          : row_rc == SQL_SUCCESS_WITH_INFO
                                              ? SQL_ROW_SUCCESS_WITH_INFO
                                              : SQL_ROW_ERROR;
        // With a rowset of one row a failed row fails the fetch. In a larger rowset the other rows
        // are still good, so the call succeeds with information and the status array shows which
        // row is in error.
        if (row_rc == SQL_ERROR)
            rc = rows == 1 ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
        else
            rc = merge_rc(rc, row_rc);
    }
    // A row the scan failed on ends the result set; it counts as fetched, in
    // error, and the rest of the rowset holds no rows.
    stmt->result->rowset_rows = done;
    if (ird->rows_processed_ptr) *ird->rows_processed_ptr = failed ? done + 1 : done;
    if (ird->array_status_ptr)
        for (SQLULEN i = done; i < rows; ++i)
            ird->array_status_ptr[i] = failed && i == done ? SQL_ROW_ERROR : SQL_ROW_NOROW;
    // A failure on the first row leaves nothing to deliver and is an error; after that the rows
    // already delivered must not be lost, so it is reported as a success with information.
    if (failed) return done == 0 ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
    // A rowset filled in part still returns its rows; the end of the data is reported by the next
    // fetch, which finds none.
    if (done == 0) return SQL_NO_DATA;
    return rc;
}

SQLRETURN get_data(Stmt *stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER data,
                   SQLLEN size, SQLLEN *indicator) {
    if (!check_cursor(stmt)) return SQL_ERROR;
    ResultSet *rs = stmt->result.get();
    // The cursor may be open and yet stand on no row: before the first fetch, after the end and
    // after an error.
    if (!rs->on_row) {
        post(stmt->diag, stmt->dbc, "24000", "Invalid cursor state: no current row");
        return SQL_ERROR;
    }
    // The cursor is forward-only and holds the last row of a rowset: no row
    // of a block can be read piece by piece.
    if (stmt->ard->array_size > 1) {
        post(stmt->diag, stmt->dbc, "HY109",
             "Invalid cursor position: SQLGetData needs a rowset of one row on a forward-only "
             "cursor");
        return SQL_ERROR;
    }
    if (column == 0 || column > rs->columns.size()) {
        post(stmt->diag, stmt->dbc, "07009", "Invalid descriptor index %u", column);
        return SQL_ERROR;
    }
    if (size < 0) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    // The application leaves the type to its descriptor, so the column must have a record there.
    // The type found may itself be SQL_C_DEFAULT, which is why that one is resolved afterwards.
    if (c_type == SQL_ARD_TYPE) {
        if (column > (SQLUSMALLINT)stmt->ard->count()) {
            post(stmt->diag, stmt->dbc, "07009", "Invalid descriptor index %u", column);
            return SQL_ERROR;
        }
        c_type = stmt->ard->records[column].concise_type;
    }
    const Column &c = rs->columns[column - 1];
    if (c_type == SQL_C_DEFAULT) c_type = qbd_default_c_type(c.sql_type);
    // Turning to another column starts it from the beginning, and so does coming back to an
    // earlier one: reading 1, 2 and 1 again gives the whole of column 1 twice.
    if (column != stmt->getdata_column) {
        stmt->getdata_column = column;
        stmt->getdata_offset = 0;
        stmt->getdata_done = false;
    }
    // The whole value was handed over by an earlier call, so the loop of an application that reads
    // piece by piece ends here.
    if (stmt->getdata_done) return SQL_NO_DATA;
    Value *value = nullptr;
    if (column_value(stmt, column, &value) == SQL_ERROR) return SQL_ERROR;
    QbdCTarget target{};
    target.c_type = c_type;
    target.data = data;
    target.buffer_length = size;
    // One word serves both purposes: it receives the length, or SQL_NULL_DATA for a NULL.
    target.length = indicator;
    target.indicator = indicator;
    // A numeric needs a precision and scale, which SQLGetData has no arguments for. They come from
    // the application's descriptor record if the column has one, else from the result column
    // itself.
    if (c_type == SQL_C_NUMERIC && column <= (SQLUSMALLINT)stmt->ard->count()) {
        target.precision = stmt->ard->records[column].precision;
        target.scale = stmt->ard->records[column].scale;
    } else if (c_type == SQL_C_NUMERIC) {
        target.precision = (SQLSMALLINT)c.column_size;
        target.scale = c.decimal_digits;
    }
    // Passed by address so that the place reached is kept in the statement from one call to the
    // next.
    target.offset = &stmt->getdata_offset;
    QbdConvStatus status; // the conversion sets all of it
    SQLRETURN rc = qbd_value_to_c(value, c.sql_type, &target, &status);
    if (rc == SQL_NO_DATA) {
        stmt->getdata_done = true;
        return SQL_NO_DATA;
    }
    // Truncation (01004) means that more is left, and getdata_done stays false. Reading "hello" as
    // text into a 4-byte buffer gives "hel" with 01004, then "lo" with success, and the third call
    // answers SQL_NO_DATA.
    rc = post_conversion(stmt, status, rs->row_number, column);
    // A piece that ended the value leaves nothing for the next call.
    if (rc == SQL_SUCCESS ||
        (rc == SQL_SUCCESS_WITH_INFO && std::strcmp(status.sqlstate, "01004") != 0))
        stmt->getdata_done = true;
    return rc;
}

// Chooses between result and prepared query in the same order as set_ird. That agreement matters:
// describe_col and col_attribute check the column number against this list and then index the IRD
// with it.
const std::vector<Column> *result_columns(Stmt *stmt) {
    if (stmt->result) return &stmt->result->columns;
    if (stmt->state == StmtState::prepared) return &stmt->query_columns;
    return nullptr;
}

} // namespace

SQLRETURN describe_col(Stmt *stmt, SQLUSMALLINT column, const StrOut &name, SQLSMALLINT *name_len,
                       SQLSMALLINT *type, SQLULEN *size, SQLSMALLINT *digits,
                       SQLSMALLINT *nullable) {
    if (stmt->state == StmtState::allocated) {
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was prepared");
        return SQL_ERROR;
    }
    const std::vector<Column> *columns = result_columns(stmt);
    // No list and an empty one mean the same to the application: the statement returns no rows.
    if (!columns || columns->empty()) {
        post(stmt->diag, stmt->dbc, "07005", "Prepared statement not a cursor-specification");
        return SQL_ERROR;
    }
    if (column == 0 || column > columns->size()) {
        post(stmt->diag, stmt->dbc, "07009", "Invalid descriptor index %u", column);
        return SQL_ERROR;
    }
    if (name.size < 0) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    const Column &c = (*columns)[column - 1];
    // The column list starts at 0 and the descriptor records at 1, hence the two different indexes
    // for one column.
    const DescRecord &r = stmt->ird->records[column];
    if (type) *type = version_type(c.sql_type, odbc2(stmt));
    if (size) {
        // For the date and time types the size is the descriptor's length. For the others the
        // column's own size is preferred, with the length standing in when it is 0.
        switch (c.sql_type) {
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
            *size = r.length;
            break;
        default:
            *size = c.column_size ? c.column_size : r.length;
        }
    }
    if (digits) *digits = r.scale;
    if (nullable) *nullable = c.nullable;
    // The name is written last, so when it is cut short the other answers are already in place and
    // the warning costs the application nothing but the end of the name.
    if (put_string16(c.name, name, name_len)) {
        post(stmt->diag, stmt->dbc, "01004", "String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

SQLRETURN col_attribute(Stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, const StrOut &out,
                        SQLSMALLINT *length, SQLLEN *numeric) {
    if (stmt->state == StmtState::allocated) {
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was prepared");
        return SQL_ERROR;
    }
    const std::vector<Column> *columns = result_columns(stmt);
    const size_t count = columns ? columns->size() : 0;
    // Answered before the column is looked at, because the count belongs to the whole result and
    // the column number means nothing for it. A statement without a result set gets 0 here rather
    // than an error.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
        if (numeric) *numeric = (SQLLEN)count;
        return SQL_SUCCESS;
    }
    if (count == 0) {
        post(stmt->diag, stmt->dbc, "07005", "Prepared statement not a cursor-specification");
        return SQL_ERROR;
    }
    if (column == 0 || column > count) {
        post(stmt->diag, stmt->dbc, "07009", "Invalid descriptor index %u", column);
        return SQL_ERROR;
    }
    const DescRecord &r = stmt->ird->records[column];
    const Column &c = (*columns)[column - 1];
    // Also tells the two kinds of field apart after the switch. c_str() does not return null, so
    // an empty name still goes out as text and not as the number 0.
    const char *text = nullptr;
    SQLLEN n = 0;
    switch (field) {
    case SQL_DESC_AUTO_UNIQUE_VALUE:
        n = r.auto_unique_value;
        break;
    case SQL_DESC_BASE_COLUMN_NAME:
        text = r.base_column_name.c_str();
        break;
    case SQL_DESC_BASE_TABLE_NAME:
        text = r.base_table_name.c_str();
        break;
    case SQL_DESC_CASE_SENSITIVE:
        n = r.case_sensitive;
        break;
    case SQL_DESC_CATALOG_NAME:
        text = r.catalog_name.c_str();
        break;
    case SQL_DESC_CONCISE_TYPE:
        n = r.concise_type;
        break;
    case SQL_DESC_DISPLAY_SIZE:
        n = r.display_size;
        break;
    case SQL_DESC_FIXED_PREC_SCALE:
        n = r.fixed_prec_scale;
        break;
    case SQL_DESC_LABEL:
        text = r.label.c_str();
        break;
    case SQL_DESC_LENGTH:
        n = (SQLLEN)r.length;
        break;
    // The ODBC 2 length is in bytes, so it is taken from the octet length, unlike SQL_DESC_LENGTH
    // above.
    case SQL_COLUMN_LENGTH:
        n = r.octet_length;
        break;
    case SQL_DESC_LITERAL_PREFIX:
        text = r.literal_prefix.c_str();
        break;
    case SQL_DESC_LITERAL_SUFFIX:
        text = r.literal_suffix.c_str();
        break;
    case SQL_DESC_LOCAL_TYPE_NAME:
        text = r.local_type_name.c_str();
        break;
    case SQL_DESC_NAME:
    // The ODBC 2 and ODBC 3 identifiers of this field are different numbers and both must be
    // listed; the same holds for the nullability and the scale.
    case SQL_COLUMN_NAME:
        text = r.name.c_str();
        break;
    case SQL_DESC_NULLABLE:
    case SQL_COLUMN_NULLABLE:
        n = r.nullable;
        break;
    case SQL_DESC_NUM_PREC_RADIX:
        n = r.num_prec_radix;
        break;
    case SQL_DESC_OCTET_LENGTH:
        n = r.octet_length;
        break;
    case SQL_DESC_PRECISION:
        n = r.precision;
        break;
    // The ODBC 2 precision means the column size, also for character columns, so it does not share
    // the record's precision with SQL_DESC_PRECISION.
    case SQL_COLUMN_PRECISION:
        n = (SQLLEN)(c.column_size ? c.column_size : r.length);
        break;
    case SQL_DESC_SCALE:
    case SQL_COLUMN_SCALE:
        n = r.scale;
        break;
    case SQL_DESC_SCHEMA_NAME:
        text = r.schema_name.c_str();
        break;
    case SQL_DESC_SEARCHABLE:
        n = r.searchable;
        break;
    case SQL_DESC_TABLE_NAME:
        text = r.table_name.c_str();
        break;
    case SQL_DESC_TYPE:
        n = r.type;
        break;
    case SQL_DESC_TYPE_NAME:
        text = r.type_name.c_str();
        break;
    case SQL_DESC_UNNAMED:
        n = r.unnamed;
        break;
    case SQL_DESC_UNSIGNED:
        n = r.unsigned_attr;
        break;
    case SQL_DESC_UPDATABLE:
        n = r.updatable;
        break;
    default:
        post(stmt->diag, stmt->dbc, "HY091", "Invalid descriptor field identifier %u", field);
        return SQL_ERROR;
    }
    if (text) {
        // The buffer size is checked for text fields alone; when a numeric field is asked for, the
        // application may leave it at anything.
        if (out.size < 0) {
            post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
            return SQL_ERROR;
        }
        if (put_string16(text, out, length)) {
            post(stmt->diag, stmt->dbc, "01004", "String data, right truncated");
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    }
    if (numeric) *numeric = n;
    return SQL_SUCCESS;
}

} // namespace qbd

using namespace qbd;

// Opens an entry point: it declares stmt and frame in the function itself and returns from it on a
// bad handle, so it must stand as the first statement and can be used once per function. Old
// diagnostics are cleared here, before the call posts its own.
#define STMT_FRAME(handle)                                                                         \
    Stmt *stmt = find_stmt(handle);                                                                \
    if (!stmt) return SQL_INVALID_HANDLE;                                                          \
    Frame frame(stmt->dbc);                                                                        \
    clear_diag(stmt)

// The ODBC entry points: the only symbols a driver exports.
#pragma GCC visibility push(default)
extern "C" {

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT *count) {
    STMT_FRAME(handle);
    SQLRETURN rc = SQL_SUCCESS;
    if (stmt->state == StmtState::allocated) {
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was prepared");
        rc = SQL_ERROR;
    } else if (count) {
        // A statement that returns no rows is not an error: the count is 0, which is how an
        // application tells it from a query.
        const std::vector<Column> *columns = result_columns(stmt);
        *count = columns ? (SQLSMALLINT)columns->size() : 0;
    }
    trace(stmt->dbc, "SQLNumResultCols(%p, %p) = %e", handle, (void *)count, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT column, SQLCHAR *name,
                                 SQLSMALLINT size, SQLSMALLINT *name_len, SQLSMALLINT *type,
                                 SQLULEN *column_size, SQLSMALLINT *digits, SQLSMALLINT *nullable) {
    STMT_FRAME(handle);
    SQLRETURN rc = describe_col(stmt, column, StrOut{name, size, false, true}, name_len, type,
                                column_size, digits, nullable);
    trace(stmt->dbc, "SQLDescribeCol(%p, %u) = %e", handle, (int)column, (int)rc);
    return finish(stmt->diag, rc);
}

// Shares describe_col with the narrow form; just the StrOut differs. ODBC counts this buffer in
// characters, but that of SQLColAttributeW in bytes, and the two build their StrOut with different
// last flags.
SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT handle, SQLUSMALLINT column, SQLWCHAR *name,
                                  SQLSMALLINT size, SQLSMALLINT *name_len, SQLSMALLINT *type,
                                  SQLULEN *column_size, SQLSMALLINT *digits,
                                  SQLSMALLINT *nullable) {
    STMT_FRAME(handle);
    SQLRETURN rc = describe_col(stmt, column, StrOut{name, size, true, false}, name_len, type,
                                column_size, digits, nullable);
    trace(stmt->dbc, "SQLDescribeColW(%p, %u) = %e", handle, (int)column, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT *length,
                                  SQLLEN *numeric) {
    STMT_FRAME(handle);
    SQLRETURN rc =
        col_attribute(stmt, column, field, StrOut{text, size, false, true}, length, numeric);
    trace(stmt->dbc, "SQLColAttribute(%p, %u, %u) = %e", handle, (int)column, (int)field, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT *length,
                                   SQLLEN *numeric) {
    STMT_FRAME(handle);
    SQLRETURN rc =
        col_attribute(stmt, column, field, StrOut{text, size, true, true}, length, numeric);
    trace(stmt->dbc, "SQLColAttributeW(%p, %u, %u) = %e", handle, (int)column, (int)field, (int)rc);
    return finish(stmt->diag, rc);
}

// The ODBC 2 name of the call. It needs no frame of its own, as SQLColAttribute opens one, and
// col_attribute knows the ODBC 2 field numbers that differ.
SQLRETURN SQL_API SQLColAttributes(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT *length,
                                   SQLLEN *numeric) {
    return SQLColAttribute(handle, column, field, text, size, length, numeric);
}

// Records the binding in the application row descriptor and touches no data. No result need be
// open, and since fetch reads the descriptor anew each time, a change takes effect with the next
// fetch.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type,
                             SQLPOINTER data, SQLLEN size, SQLLEN *indicator) {
    STMT_FRAME(handle);
    SQLRETURN rc = SQL_SUCCESS;
    if (size < 0) {
        post(stmt->diag, stmt->dbc, "HY090", "Invalid string or buffer length");
        rc = SQL_ERROR;
    } else if (column == 0) {
        post(stmt->diag, stmt->dbc, "07009", "Invalid descriptor index 0: bookmarks are off");
        rc = SQL_ERROR;
    } else if (!data && !indicator) {
        // Unbinds the column; the last one unbound shortens the descriptor.
        Desc *ard = stmt->ard;
        // Unbinding a column past the end of the descriptor changes nothing and succeeds.
        if (column <= (SQLUSMALLINT)ard->count()) {
            DescRecord &r = ard->records[column];
            r.data_ptr = nullptr;
            r.indicator_ptr = nullptr;
            r.octet_length_ptr = nullptr;
            // Trailing unbound records go too, so that the count is the highest bound column. With
            // columns 1, 2 and 5 bound, unbinding 5 removes records 5, 4 and 3 and leaves 2.
            while (ard->count() > 0 && !ard->records.back().data_ptr &&
                   !ard->records.back().indicator_ptr)
                ard->records.pop_back();
            // Record 0 on its own describes no column, so the descriptor is emptied completely.
            if (ard->records.size() == 1) ard->records.clear();
        }
    } else {
        // This list is what lets c_element_size treat an unlisted type as an interval: any other
        // type is refused here and does not reach the descriptor.
        switch (c_type) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
        case SQL_C_BINARY:
        case SQL_C_BIT:
        case SQL_C_TINYINT:
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
        case SQL_C_LONG:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
        case SQL_C_FLOAT:
        case SQL_C_DOUBLE:
        case SQL_C_NUMERIC:
        case SQL_C_DATE:
        case SQL_C_TIME:
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_DATE:
        case SQL_C_TYPE_TIME:
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_DEFAULT:
        case SQL_C_GUID:
        case SQL_C_INTERVAL_YEAR:
        case SQL_C_INTERVAL_MONTH:
        case SQL_C_INTERVAL_DAY:
        case SQL_C_INTERVAL_HOUR:
        case SQL_C_INTERVAL_MINUTE:
        case SQL_C_INTERVAL_SECOND:
        case SQL_C_INTERVAL_YEAR_TO_MONTH:
        case SQL_C_INTERVAL_DAY_TO_HOUR:
        case SQL_C_INTERVAL_DAY_TO_MINUTE:
        case SQL_C_INTERVAL_DAY_TO_SECOND:
        case SQL_C_INTERVAL_HOUR_TO_MINUTE:
        case SQL_C_INTERVAL_HOUR_TO_SECOND:
        case SQL_C_INTERVAL_MINUTE_TO_SECOND: {
            // The column may lie past the present end of the descriptor, so the record is asked
            // for by number instead of being indexed directly.
            DescRecord &r = stmt->ard->record(column);
            r.concise_type = c_type;
            r.type = c_type;
            r.datetime_interval_code = 0;
            // A descriptor keeps these types as SQL_DATETIME with a subcode beside the concise
            // type. The type numbers and the subcodes run in parallel: for SQL_C_TYPE_TIME, 92 -
            // 91 + 1 gives 2, which is SQL_CODE_TIME.
            if (c_type == SQL_C_TYPE_DATE || c_type == SQL_C_TYPE_TIME ||
                c_type == SQL_C_TYPE_TIMESTAMP) {
                r.type = SQL_DATETIME;
                r.datetime_interval_code = (SQLSMALLINT)(c_type - SQL_C_TYPE_DATE + SQL_CODE_DATE);
            }
            r.octet_length = size;
            r.data_ptr = data;
            // SQLBindCol has one pointer for two descriptor fields, so a NULL and the length are
            // reported in the same word.
            r.indicator_ptr = indicator;
            r.octet_length_ptr = indicator;
            if (c_type == SQL_C_NUMERIC) {
                // The call has no arguments for these, so a fresh binding starts from 38 digits
                // and no decimals. An application that wants decimals sets the scale in the
                // descriptor afterwards; binding the column again resets it.
                r.precision = 38;
                r.scale = 0;
            }
            break;
        }
        default:
            // Refused before a record is asked for, so an earlier binding of the column stays as
            // it was.
            post(stmt->diag, stmt->dbc, "HY003", "Invalid application buffer type %d", (int)c_type);
            rc = SQL_ERROR;
        }
    }
    trace(stmt->dbc, "SQLBindCol(%p, %u, %i, %p, %I, %p) = %e", handle, (int)column, (int)c_type,
          data, (int32_t)size, (void *)indicator, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
    STMT_FRAME(handle);
    Running running(stmt);
    SQLRETURN rc = fetch(stmt);
    trace(stmt->dbc, "SQLFetch(%p) = %e", handle, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN offset) {
    STMT_FRAME(handle);
    Running running(stmt);
    (void)offset;
    SQLRETURN rc;
    // The one movement a forward-only cursor has, and the same as SQLFetch. The offset has no
    // meaning for it and is otherwise just traced.
    if (orientation == SQL_FETCH_NEXT) {
        rc = fetch(stmt);
    } else if (orientation == SQL_FETCH_PRIOR || orientation == SQL_FETCH_FIRST ||
               orientation == SQL_FETCH_LAST || orientation == SQL_FETCH_ABSOLUTE ||
               orientation == SQL_FETCH_RELATIVE || orientation == SQL_FETCH_BOOKMARK) {
        post(stmt->diag, stmt->dbc, "HY106", "Fetch type out of range: the cursor is forward-only");
        rc = SQL_ERROR;
    } else {
        // The state is the same as for the known orientations above; the message alone tells an
        // unsupported movement from a number that is none.
        post(stmt->diag, stmt->dbc, "HY106", "Fetch type out of range");
        rc = SQL_ERROR;
    }
    trace(stmt->dbc, "SQLFetchScroll(%p, %i, %I) = %e", handle, (int)orientation, (int32_t)offset,
          (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type,
                             SQLPOINTER data, SQLLEN size, SQLLEN *indicator) {
    STMT_FRAME(handle);
    SQLRETURN rc = get_data(stmt, column, c_type, data, size, indicator);
    trace(stmt->dbc, "SQLGetData(%p, %u, %i, %p, %I, %p) = %e", handle, (int)column, (int)c_type,
          data, (int32_t)size, (void *)indicator, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN *count) {
    STMT_FRAME(handle);
    SQLRETURN rc = SQL_SUCCESS;
    // Closing a result puts the statement back to prepared or allocated, so the count can no
    // longer be asked for after that.
    if (stmt->state == StmtState::allocated || stmt->state == StmtState::prepared) {
        post(stmt->diag, stmt->dbc, "HY010", "Function sequence error: no statement was executed");
        rc = SQL_ERROR;
    } else if (count) {
        *count = stmt->row_count;
    }
    trace(stmt->dbc, "SQLRowCount(%p, %p) = %e", handle, (void *)count, (int)rc);
    return finish(stmt->diag, rc);
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
    STMT_FRAME(handle);
    // A query run with an array of parameters has one result set per set;
    // any other statement has one, and the next is none.
    SQLRETURN rc = SQL_NO_DATA;
    if (stmt->state == StmtState::cursor_open || stmt->state == StmtState::executed_no_cursor) {
        // The current result has to be closed before the next parameter set runs. When there is no
        // further set the cursor therefore stays closed and the statement is ready to be executed
        // again.
        close_result(stmt);
        rc = next_parameter_set(stmt);
    }
    trace(stmt->dbc, "SQLMoreResults(%p) = %e", handle, (int)rc);
    return finish(stmt->diag, rc);
}

} // extern "C"
#pragma GCC visibility pop
