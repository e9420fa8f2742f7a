// The engine's buffered output: rows of a fixed width, kept in memory while
// they fit a byte limit and otherwise written as sorted runs to one
// temporary file, then read back in order (merged when there are runs).
//
// A row that comes in is written at once into the sorter's own arena (large
// blocks, rows packed end to end) in a compact encoding of its values, with
// its sort keys extracted in front of it: a 64-bit integer, a double, or a
// view of the text per key, compared without building values.  Keys of any
// other kind (and pairs of different kinds) are compared by qbd_compare on
// the values, so the order is exactly qbd_compare's, key by key.  The rows
// in memory never pass the limit by more than one row and one arena block.
// A run is the rows' encodings, in order, written sequentially in large
// blocks; a row read back (from memory or a run) is the row that went in.
// Equal rows keep the order they came in (the sort is stable and the merge
// prefers earlier runs), so with no keys the output is the input order.
//
// A value the encoding cannot hold (long data, keywords) is kept as a copy
// and keeps every row in memory; one that comes after runs were written is
// refused ("HYC00").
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

// The order of two values as the sorter's extracted keys give it: the sign
// of qbd_compare(a, b) for any two values (for tests of the fast forms).
int32_t sort_key_order(const Value *a, const Value *b);

class RowSorter {
  public:
    struct Key {
        size_t column = 0;
        bool descending = false;
    };

    // One extracted key: its kind, the value's type, and the datum (an
    // integer, a double, a text view, or the value itself).
    struct KeyCell {
        union {
            int64_t integer;
            double real;
            const char *text;
            const Value *value;
        };
        uint32_t length; // of a text
        int16_t type;    // the value's VT_* code
        uint8_t kind;
        uint8_t descending;
    };
    static_assert(sizeof(KeyCell) == 16, "a key is two words");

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
    // A held row: its first key (compared without touching the row) and
    // the row in the arena (its keys, then its byte count and values).
    struct Entry {
        KeyCell first;
        const unsigned char *row;
    };
    struct Block {
        unsigned char *data = nullptr;
        size_t size = 0;
    };
    // Values decoded from rows, one per column, reused while big enough.
    struct Decoded {
        MemHandle *pool = nullptr;
        std::vector<Value *> values;
        std::vector<size_t> room; // text bytes each value can hold
        std::vector<Value *> row; // what row() gives: values, or held copies
    };
    struct Cursor;

    bool start_rows(MemHandle *parent, size_t width, std::vector<Key> keys, size_t distinct_width,
                    size_t memory_limit, EngineError &error);
    bool add_row(Value *const *row, EngineError &error);
    bool finish_rows(EngineError &error);
    int next_row(EngineError &error);
    size_t cells() const { return cell_columns_.size(); }
    int compare_cells(const KeyCell *a, const KeyCell *b, size_t from) const;
    bool entry_less(const Entry &a, const Entry &b) const;
    void sort_held();
    unsigned char *arena_room(size_t bytes);
    bool decode(Decoded &out, const unsigned char *values, const unsigned char *end,
                EngineError &error);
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
    void free_arena();

    MemHandle *parent_ = nullptr;
    MemHandle *values_pool_ = nullptr; // copies of held values, released per run
    MemHandle *seen_pool_ = nullptr;   // the last distinct row returned
    size_t width_ = 0;
    std::vector<Key> keys_;
    size_t distinct_width_ = 0;
    std::vector<size_t> cell_columns_; // the column of each key, then the distinct ones
    std::vector<uint8_t> cell_descending_;
    size_t limit_ = 0;
    size_t held_bytes_ = 0;   // what the rows in memory take, as below
    size_t arena_bytes_ = 0;  // the blocks holding them
    size_t copies_bytes_ = 0; // the copies in values_pool_
    bool spillable_ = true;   // false once a value the encoding cannot hold came in

    // The arena: blocks_[0, block_) are full, blocks_[block_] is being
    // filled up to block_used_; kept across runs.
    std::vector<Block> blocks_;
    size_t block_ = 0, block_used_ = 0;
    size_t block_size_ = 0;
    std::vector<Entry> entries_;         // the held rows, sorted by finish()
    std::vector<size_t> text_at_;        // scratch: where each column's text went
    std::vector<const Value *> held_at_; // scratch: each column's copy, if any
    std::vector<uint8_t> forms_;         // scratch: each column's encoding
    uint8_t first_kind_ = 0;             // of the held rows' first keys, if one
    size_t position_ = 0;                // next of entries_ to return
    Decoded out_;                        // the held row being returned
    Value *null_value_ = nullptr;        // stands for a missing value (in out_.pool)
    Value *const *current_ = nullptr;

    int fd_ = -1;
    uint64_t file_end_ = 0;
    std::vector<unsigned char> out_buffer_; // write buffer, out_used_ bytes of it filled
    size_t out_used_ = 0;
    uint64_t out_at_ = 0; // file offset of out_buffer_[0]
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
