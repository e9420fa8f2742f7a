// The engine's buffered output: see engine_sort.h.
//
// Runs are segments of one unlinked temporary file, written and read with
// pwrite and pread at known offsets.  More runs than the merge takes at
// once are merged in passes of `fan_in` consecutive runs, each pass
// appending its merged runs to the file, so that the memory of the merge
// (one read buffer and one decoded row per run) stays bounded however many
// runs the input made.
#include "engine_sort.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "qbdriver/evaluate.h"
#include "qbsupp/value_store.h"

namespace qbcsv {

namespace {

constexpr size_t fan_in = 16;                      // runs one merge reads at once
constexpr size_t read_buffer = size_t{32} << 10;   // bytes a run's cursor reads ahead
constexpr size_t write_buffer = size_t{256} << 10; // bytes written at once
constexpr size_t side_words = 4; // precision, scale, leading and seconds precision
constexpr size_t side_size = side_words * sizeof(int32_t);
// The largest fixed datum of the stored form is within the value's data area.
constexpr size_t fixed_room = sizeof(ValueData);

// A pool block's bookkeeping beside the bytes asked for.
constexpr size_t block_cost = sizeof(MemBlock) + 8;

bool storable(const Value *v) {
    if (v->null_indicator == -1) return true;
    switch (v->value_type) {
    case VT_INTEGER:
    case VT_DOUBLE:
    case VT_STRING:
    case VT_BIT_STRING:
    case VT_BINARY:
    case VT_DATE:
    case VT_TIME:
    case VT_TIMESTAMP:
    case VT_NUMERIC:
    case VT_NULL:
    case VT_BIGINT:
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        return true;
    default:
        return false; // long data and keywords keep state the stored form drops
    }
}

bool has_bytes(const Value *v) {
    return v->null_indicator != -1 && (v->value_type == VT_STRING || v->value_type == VT_BINARY);
}

// What a copy made by duplicate_value takes: the record, its block, and the
// inline buffer of a string or binary (never below the cached size).
size_t value_cost(const Value *v) {
    size_t bytes = sizeof(Value) + block_cost;
    if (has_bytes(v)) {
        size_t n = v->length > 0 ? static_cast<size_t>(v->length) + 1 : 1;
        bytes += std::max<size_t>(n, QB_VALUE_INLINE_SIZE);
    }
    return bytes;
}

int32_t read_word(const unsigned char *p) {
    int32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void put_word(std::vector<unsigned char> &out, int32_t w) {
    const size_t at = out.size();
    out.resize(at + sizeof w);
    std::memcpy(out.data() + at, &w, sizeof w);
}

void file_error(EngineError &error, const char *what) {
    int e = errno;
    error.sqlstate = "HY000";
    error.message = std::string(what) + ": " + std::strerror(e);
    error.posted = false;
}

void memory_error(EngineError &error) {
    error.sqlstate = "HY001";
    error.message = "Memory allocation error";
    error.posted = false;
}

// Appends one value: its side words, then its stored record.
// The declared-precision words a type's values carry: precision and scale
// for numerics, times and timestamps, all four for intervals.  The others
// are written (and come back) as the defaults of the kit's values, since
// many values never had them set.
void encode(std::vector<unsigned char> &out, const Value *v) {
    int32_t words[side_words] = {0, 0, 2, 6};
    if (v->null_indicator != -1) {
        switch (v->value_type) {
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS:
            words[2] = v->leading_precision;
            words[3] = v->seconds_precision;
            [[fallthrough]];
        case VT_NUMERIC:
        case VT_TIME:
        case VT_TIMESTAMP:
            words[0] = v->precision;
            words[1] = v->scale;
            break;
        default:
            break;
        }
    }
    for (int32_t w : words)
        put_word(out, w);
    size_t data = has_bytes(v) && v->length > 0 ? static_cast<size_t>(v->length) : 0;
    size_t at = out.size();
    out.resize(at + QB_DM_HEADER_SIZE + std::max(data, fixed_room));
    value_to_dm(out.data() + at, v);
    int32_t length = read_word(out.data() + at);
    out.resize(at + QB_DM_HEADER_SIZE + static_cast<size_t>(length > 0 ? length : 0));
}

} // namespace

// One run being read: a window of the file, and its current row decoded
// into values of its own (one per column, reused while they are big enough).
struct RowSorter::Cursor {
    uint64_t position = 0, end = 0; // the part of the run not yet in the buffer
    std::vector<unsigned char> buffer;
    size_t at = 0, have = 0; // unread bytes are buffer[at, have)
    MemHandle *pool = nullptr;
    std::vector<Value *> values;
    std::vector<size_t> room;           // text bytes each value can hold
    const unsigned char *raw = nullptr; // the current row's bytes (with its count)
    size_t raw_size = 0;

    ~Cursor() {
        if (pool) qb_mem_release_handle(pool);
    }

    // Makes `n` bytes available at buffer[at]; false with errno set on a
    // read error, or errno 0 when the run ends short.
    bool want(int fd, size_t n) {
        if (have - at >= n) return true;
        if (at > 0) {
            std::memmove(buffer.data(), buffer.data() + at, have - at);
            have -= at;
            at = 0;
        }
        if (buffer.size() < n) buffer.resize(std::max(n, buffer.size() * 2));
        while (have < n) {
            size_t room_left = buffer.size() - have;
            uint64_t left = end - position;
            size_t ask = static_cast<size_t>(std::min<uint64_t>(room_left, left));
            if (ask == 0) {
                errno = 0;
                return false;
            }
            ssize_t got = pread(fd, buffer.data() + have, ask, static_cast<off_t>(position));
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (got == 0) {
                errno = 0;
                return false;
            }
            have += static_cast<size_t>(got);
            position += static_cast<uint64_t>(got);
        }
        return true;
    }
};

RowSorter::~RowSorter() {
    reset();
}

void RowSorter::close_cursors() {
    for (Cursor *c : cursors_)
        delete c;
    cursors_.clear();
    heap_.clear();
    last_cursor_ = -1;
}

void RowSorter::reset() {
    close_cursors();
    if (values_pool_) qb_mem_release_handle(values_pool_);
    if (seen_pool_) qb_mem_release_handle(seen_pool_);
    values_pool_ = seen_pool_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    file_end_ = 0;
    out_.clear();
    out_.shrink_to_fit();
    cells_.clear();
    cells_.shrink_to_fit();
    order_.clear();
    order_.shrink_to_fit();
    runs_.clear();
    seen_row_.clear();
    seen_keys_.clear();
    held_bytes_ = 0;
    position_ = 0;
    current_ = nullptr;
    merging_ = false;
    spillable_ = true;
    runs_written_ = 0;
}

bool RowSorter::start(MemHandle *parent, size_t width, std::vector<Key> keys, size_t distinct_width,
                      size_t memory_limit, EngineError &error) {
    reset();
    parent_ = parent;
    width_ = width;
    keys_ = std::move(keys);
    distinct_width_ = std::min(distinct_width, width);
    limit_ = memory_limit;
    values_pool_ = qb_mem_alloc_handle(parent_);
    if (!values_pool_) {
        memory_error(error);
        return false;
    }
    return true;
}

int RowSorter::compare(Value *const *a, Value *const *b) const {
    for (const Key &k : keys_) {
        int32_t c = qbd_compare(a[k.column], b[k.column]);
        if (c != 0) return k.descending ? (c > 0 ? -1 : 1) : (c < 0 ? -1 : 1);
    }
    for (size_t i = 0; i < distinct_width_; ++i) {
        int32_t c = qbd_compare(a[i], b[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

bool RowSorter::add(Value *const *row, EngineError &error) {
    if (cells_.size() / std::max<size_t>(width_, 1) >= UINT32_MAX) {
        memory_error(error);
        return false;
    }
    size_t bytes = width_ * sizeof(Value *) + sizeof(uint32_t);
    const size_t start = cells_.size(); // a failed row leaves nothing behind
    for (size_t i = 0; i < width_; ++i) {
        Value *copy = duplicate_value(values_pool_, row[i]);
        if (!copy) {
            cells_.resize(start);
            memory_error(error);
            return false;
        }
        if (!storable(copy)) {
            if (!runs_.empty()) {
                // The rows before it are in runs already; it cannot join them.
                cells_.resize(start);
                error.sqlstate = "HYC00";
                error.message = "Sorting long data past the sort memory is not supported";
                error.posted = false;
                return false;
            }
            spillable_ = false; // keep every row in memory
        }
        bytes += value_cost(copy);
        cells_.push_back(copy);
    }
    held_bytes_ += bytes;
    if (held_bytes_ > limit_ && spillable_ && width_ > 0) return spill(error);
    return true;
}

bool RowSorter::write_bytes(const void *data, size_t size, EngineError &error) {
    const size_t at = out_.size();
    out_.resize(at + size);
    std::memcpy(out_.data() + at, data, size);
    return out_.size() < write_buffer || flush(error);
}

bool RowSorter::flush(EngineError &error) {
    size_t done = 0;
    while (done < out_.size()) {
        ssize_t put =
            pwrite(fd_, out_.data() + done, out_.size() - done, static_cast<off_t>(out_at_ + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            file_error(error, "Cannot write the sort file");
            return false;
        }
        if (put == 0) {
            errno = ENOSPC;
            file_error(error, "Cannot write the sort file");
            return false;
        }
        done += static_cast<size_t>(put);
    }
    out_at_ += out_.size();
    out_.clear();
    return true;
}

// Sorts the held rows and writes them as the next run; the values go with
// their pool.
bool RowSorter::spill(EngineError &error) {
    if (fd_ < 0) {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qbcsv-sort-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        fd_ = mkostemp(path.data(), O_CLOEXEC); // O_EXCL, mode 0600
        if (fd_ < 0) {
            file_error(error, "Cannot create the sort file");
            return false;
        }
        if (unlink(path.data()) != 0) {
            file_error(error, "Cannot unlink the sort file");
            return false;
        }
        file_end_ = 0;
    }
    const size_t count = cells_.size() / width_;
    order_.resize(count);
    for (size_t i = 0; i < count; ++i)
        order_[i] = static_cast<uint32_t>(i);
    if (!keys_.empty() || distinct_width_ > 0)
        std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
            return compare(&cells_[a * width_], &cells_[b * width_]) < 0;
        });
    Run run;
    run.begin = file_end_;
    out_at_ = file_end_;
    for (uint32_t r : order_) {
        row_bytes_.clear();
        put_word(row_bytes_, 0); // the row's byte count, set below
        for (size_t i = 0; i < width_; ++i)
            encode(row_bytes_, cells_[r * width_ + i]);
        int32_t n = static_cast<int32_t>(row_bytes_.size());
        std::memcpy(row_bytes_.data(), &n, sizeof n);
        if (!write_bytes(row_bytes_.data(), row_bytes_.size(), error)) return false;
    }
    if (!flush(error)) return false;
    run.end = out_at_;
    file_end_ = out_at_;
    runs_.push_back(run);
    ++runs_written_;
    qb_mem_release_handle(values_pool_);
    values_pool_ = qb_mem_alloc_handle(parent_);
    cells_.clear();
    order_.clear();
    held_bytes_ = 0;
    if (!values_pool_) {
        memory_error(error);
        return false;
    }
    return true;
}

// Reads the cursor's next row into its values; false at the end of the run
// (raw null) or on an error (error set, raw null).
bool RowSorter::advance(size_t index, EngineError &error) {
    Cursor &c = *cursors_[index];
    c.raw = nullptr;
    if (c.have == c.at && c.position == c.end) return false;
    auto damaged = [&]() {
        if (errno == 0) {
            error.sqlstate = "HY000";
            error.message = "The sort file ends inside a row";
            error.posted = false;
        } else {
            file_error(error, "Cannot read the sort file");
        }
        return false;
    };
    if (!c.want(fd_, sizeof(int32_t))) return damaged();
    int32_t n = read_word(c.buffer.data() + c.at);
    if (n < static_cast<int32_t>(sizeof(int32_t)) || !c.want(fd_, static_cast<size_t>(n))) {
        if (n < static_cast<int32_t>(sizeof(int32_t))) errno = 0;
        return damaged();
    }
    const unsigned char *p = c.buffer.data() + c.at;
    const unsigned char *end = p + n;
    c.raw = p;
    c.raw_size = static_cast<size_t>(n);
    c.at += static_cast<size_t>(n);
    p += sizeof(int32_t);
    for (size_t i = 0; i < width_; ++i) {
        if (end - p < static_cast<ptrdiff_t>(side_size + QB_DM_HEADER_SIZE)) {
            errno = 0;
            c.raw = nullptr;
            return damaged();
        }
        const unsigned char *record = p + side_size;
        int32_t length = read_word(record);
        int32_t type = read_word(record + 2 * sizeof(int32_t));
        size_t data = length > 0 ? static_cast<size_t>(length) : 0;
        if (static_cast<size_t>(end - record) < QB_DM_HEADER_SIZE + data) {
            errno = 0;
            c.raw = nullptr;
            return damaged();
        }
        if (!c.values[i] || c.room[i] < data + 1) {
            size_t room = std::max<size_t>(data + 1, QB_VALUE_INLINE_SIZE);
            if (room > static_cast<size_t>(INT32_MAX)) {
                c.raw = nullptr;
                memory_error(error);
                return false;
            }
            Value *v = NewValue(c.pool, static_cast<int32_t>(room));
            if (!v) {
                c.raw = nullptr;
                memory_error(error);
                return false;
            }
            if (c.values[i]) release_value(c.pool, c.values[i]);
            c.values[i] = v;
            c.room[i] = room;
        }
        Value *v = c.values[i];
        v->value_type = type;
        v->precision = read_word(p);
        v->scale = read_word(p + 4);
        v->leading_precision = read_word(p + 8);
        v->seconds_precision = read_word(p + 12);
        v->length = 0;
        v->binary_length = 0;
        v->long_buffer = nullptr;
        v->ref_count = 0;
        v->no_share = 0;
        v->inline_data = 1;
        std::memset(&v->data, 0, sizeof v->data);
        if (type == VT_STRING || type == VT_BINARY) {
            v->data.text = v->inline_buffer;
            v->inline_buffer[0] = '\0';
        }
        v->null_indicator = 0;
        dm_to_value(record, v);
        p = record + QB_DM_HEADER_SIZE + data;
    }
    return true;
}

bool RowSorter::open_cursors(size_t first, size_t count, EngineError &error) {
    close_cursors();
    for (size_t r = first; r < first + count; ++r) {
        auto *c = new (std::nothrow) Cursor;
        if (!c) {
            memory_error(error);
            return false;
        }
        cursors_.push_back(c);
        c->position = runs_[r].begin;
        c->end = runs_[r].end;
        c->pool = qb_mem_alloc_handle(parent_);
        if (!c->pool) {
            memory_error(error);
            return false;
        }
        c->buffer.resize(read_buffer);
        c->values.assign(width_, nullptr);
        c->room.assign(width_, 0);
    }
    for (size_t i = 0; i < cursors_.size(); ++i) {
        if (advance(i, error))
            heap_push(i);
        else if (!error.sqlstate.empty())
            return false;
    }
    return true;
}

// Earlier runs win ties, which keeps the merge stable.  The heap is a
// max-heap of the standard algorithms, so "less" means "comes later".
bool RowSorter::heap_less(size_t a, size_t b) const {
    int c = compare(cursors_[a]->values.data(), cursors_[b]->values.data());
    return c != 0 ? c > 0 : a > b;
}

void RowSorter::heap_push(size_t cursor) {
    heap_.push_back(cursor);
    std::push_heap(heap_.begin(), heap_.end(), [&](size_t a, size_t b) { return heap_less(a, b); });
}

size_t RowSorter::heap_pop() {
    std::pop_heap(heap_.begin(), heap_.end(), [&](size_t a, size_t b) { return heap_less(a, b); });
    size_t top = heap_.back();
    heap_.pop_back();
    return top;
}

// Merges consecutive groups of fan_in runs into one run each.
bool RowSorter::merge_pass(EngineError &error) {
    std::vector<Run> merged;
    for (size_t first = 0; first < runs_.size(); first += fan_in) {
        size_t count = std::min(fan_in, runs_.size() - first);
        if (count == 1) {
            merged.push_back(runs_[first]);
            continue;
        }
        error.sqlstate.clear();
        if (!open_cursors(first, count, error)) return false;
        Run run;
        run.begin = file_end_;
        out_at_ = file_end_;
        while (!heap_.empty()) {
            size_t top = heap_pop();
            Cursor &c = *cursors_[top];
            if (!write_bytes(c.raw, c.raw_size, error)) return false;
            if (advance(top, error))
                heap_push(top);
            else if (!error.sqlstate.empty())
                return false;
        }
        if (!flush(error)) return false;
        run.end = out_at_;
        file_end_ = out_at_;
        merged.push_back(run);
        close_cursors();
    }
    runs_ = std::move(merged);
    return true;
}

bool RowSorter::finish(EngineError &error) {
    position_ = 0;
    current_ = nullptr;
    if (runs_.empty()) {
        const size_t count = width_ ? cells_.size() / width_ : 0;
        order_.resize(count);
        for (size_t i = 0; i < count; ++i)
            order_[i] = static_cast<uint32_t>(i);
        if (!keys_.empty() || distinct_width_ > 0)
            std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
                return compare(&cells_[a * width_], &cells_[b * width_]) < 0;
            });
        return true;
    }
    if (!cells_.empty() && !spill(error)) return false;
    out_.clear();
    out_.shrink_to_fit();
    while (runs_.size() > fan_in)
        if (!merge_pass(error)) return false;
    error.sqlstate.clear();
    if (!open_cursors(0, runs_.size(), error)) return false;
    merging_ = true;
    return true;
}

// Whether the row is not a repeat of one already returned (distinct rows).
bool RowSorter::fresh(Value *const *row, EngineError &error) {
    if (distinct_width_ == 0) return true;
    bool same_run = !seen_row_.empty();
    for (size_t i = 0; same_run && i < distinct_width_; ++i)
        same_run = qbd_compare(row[i], seen_row_[i]) == 0;
    std::string key;
    for (size_t i = 0; i < distinct_width_; ++i)
        append_key(key, row[i]);
    if (same_run) return seen_keys_.insert(std::move(key)).second;
    // A new run of equal rows: remember its first row.
    if (seen_pool_) qb_mem_release_handle(seen_pool_);
    seen_pool_ = qb_mem_alloc_handle(parent_);
    seen_row_.clear();
    seen_keys_.clear();
    if (!seen_pool_) {
        memory_error(error);
        return false;
    }
    for (size_t i = 0; i < distinct_width_; ++i) {
        Value *copy = duplicate_value(seen_pool_, row[i]);
        if (!copy) {
            memory_error(error);
            return false;
        }
        seen_row_.push_back(copy);
    }
    seen_keys_.insert(std::move(key));
    return true;
}

int RowSorter::next(EngineError &error) {
    for (;;) {
        Value *const *row = nullptr;
        if (!merging_) {
            if (position_ >= order_.size()) {
                current_ = nullptr;
                return 0;
            }
            row = &cells_[order_[position_++] * width_];
        } else {
            if (last_cursor_ >= 0) {
                size_t c = static_cast<size_t>(last_cursor_);
                last_cursor_ = -1;
                error.sqlstate.clear();
                if (advance(c, error))
                    heap_push(c);
                else if (!error.sqlstate.empty())
                    return -1;
            }
            if (heap_.empty()) {
                current_ = nullptr;
                return 0;
            }
            size_t top = heap_pop();
            last_cursor_ = static_cast<ptrdiff_t>(top);
            row = cursors_[top]->values.data();
        }
        error.sqlstate.clear();
        if (fresh(row, error)) {
            current_ = row;
            return 1;
        }
        if (!error.sqlstate.empty()) return -1;
    }
}

} // namespace qbcsv
