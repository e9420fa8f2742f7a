// The engine's buffered output: rows of a fixed width, kept in memory while
// they fit a byte limit and otherwise written as sorted runs to one
// temporary file, then read back in order (merged when there are runs).
//
// Rows come in as values of any pool; add() copies them into the sorter's
// own pool, which is released whenever a run is written, so the memory of
// the rows held never passes the limit by more than one row.  A run holds
// each row as a byte count followed by its values in the library's stored
// form (value_store.h), each preceded by the four declared-precision words
// the stored form leaves out (kept where a type uses them, the
// defaults elsewhere), so a row read back is the row that
// went in.
// Rows are ordered by qbd_compare, key by key; equal rows keep the order
// they came in (the sort is stable and the merge prefers earlier runs), so
// with no keys the output is the input order.
//
// A value the stored form cannot hold (long data) keeps every row in
// memory; one that comes after runs were written is refused ("HYC00").
//
// The temporary file is created exclusively (mode 0600) in the directory
// $TMPDIR names, else /tmp, and unlinked at once: nothing is left behind
// whatever way the query ends.
//
// Distinct rows: with a distinct width, the first `distinct_width` columns
// also order the rows after the keys, so that rows equal in them meet, and
// a row whose columns give the same grouping key (append_key) as one
// already returned is dropped.
//
// Nothing here is reached by the evaluator's error exit; failures come back
// as an EngineError ("HY001" out of memory, "HY000" a file error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine.h"
#include "qbsupp/value.h"

namespace qbcsv {

// The canonical text of a value for grouping and DISTINCT: values that
// compare equal get equal keys (1 and 1.0, 'a' and 'a  ').
void append_key(std::string &key, const Value *v);

class RowSorter {
  public:
    struct Key {
        size_t column = 0;
        bool descending = false;
    };

    RowSorter() = default;
    ~RowSorter();
    RowSorter(const RowSorter &) = delete;
    RowSorter &operator=(const RowSorter &) = delete;

    // Starts an empty buffer of rows `width` values wide, its pools children
    // of `parent`.  False (HY001) when a pool cannot be made.
    bool start(MemHandle *parent, size_t width, std::vector<Key> keys, size_t distinct_width,
               size_t memory_limit, EngineError &error);
    // Copies a row of `width` values in (a run is written when the limit is
    // passed).  False with error set.
    bool add(Value *const *row, EngineError &error);
    // Ends the input: sorts what is held, or writes it as the last run and
    // prepares the merge.  False with error set.
    bool finish(EngineError &error);
    // 1: row() holds the next row, valid until the next call; 0: no more
    // rows; -1: error set.
    int next(EngineError &error);
    Value *const *row() const { return current_; }
    // Frees the rows, the pools and the file.
    void reset();

    // Runs written so far (0 while every row fits in memory).
    size_t runs_written() const { return runs_written_; }

  private:
    struct Run {
        uint64_t begin = 0, end = 0;
    };
    struct Cursor;

    int compare(Value *const *a, Value *const *b) const;
    bool spill(EngineError &error);
    bool write_bytes(const void *data, size_t size, EngineError &error);
    bool flush(EngineError &error);
    bool merge_pass(EngineError &error);
    bool open_cursors(size_t first, size_t count, EngineError &error);
    bool advance(size_t cursor, EngineError &error);
    bool heap_less(size_t a, size_t b) const;
    void heap_push(size_t cursor);
    size_t heap_pop();
    bool fresh(Value *const *row, EngineError &error);
    void close_cursors();

    MemHandle *parent_ = nullptr;
    MemHandle *values_pool_ = nullptr; // the held rows' values, released per run
    MemHandle *seen_pool_ = nullptr;   // the last distinct row returned
    size_t width_ = 0;
    std::vector<Key> keys_;
    size_t distinct_width_ = 0;
    size_t limit_ = 0;
    size_t held_bytes_ = 0;
    bool spillable_ = true; // false once a value the stored form cannot hold came in

    std::vector<Value *> cells_;  // held rows, width_ values each
    std::vector<uint32_t> order_; // the held rows in sorted order
    size_t position_ = 0;         // next of order_ to return
    Value *const *current_ = nullptr;

    int fd_ = -1;
    uint64_t file_end_ = 0;
    std::vector<unsigned char> out_; // write buffer
    uint64_t out_at_ = 0;            // file offset of out_[0]
    std::vector<unsigned char> row_bytes_;
    std::vector<Run> runs_;
    size_t runs_written_ = 0;
    std::vector<Cursor *> cursors_;
    std::vector<size_t> heap_;
    ptrdiff_t last_cursor_ = -1; // the cursor whose row was returned last
    bool merging_ = false;

    // Distinct: the first row of the current run of equal rows, and the keys
    // returned within it.
    std::vector<Value *> seen_row_;
    std::unordered_set<std::string> seen_keys_;
};

} // namespace qbcsv
