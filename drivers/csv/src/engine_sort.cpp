// The engine's buffered output: see engine_sort.h.
//
// A row's encoding: a 32-bit byte count (itself included), then each
// value as a form byte, the four declared-precision words when they are not
// the kit's defaults, its type byte and its datum: 4 or 8 bytes for numbers,
// a length and the characters (and a NUL) for text, the data area's bytes
// for the other fixed types, the library's stored form (value_store.h) for
// the rest.  Runs are segments of one unlinked temporary file, written and
// read with pwrite and pread at known offsets.  More runs than the merge
// takes at once are merged in passes of `fan_in` consecutive runs, each pass
// appending its merged runs to the file, so that the memory of the merge
// (one read buffer and one decoded row per run) stays bounded however many
// runs the input made.
#include "engine_sort.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "qbdriver/evaluate.h"
#include "qbsupp/value_store.h"

namespace qbcsv {

namespace {

constexpr size_t fan_in = 16;                        // runs one merge reads at once
constexpr size_t min_read_buffer = size_t{32} << 10; // bytes a run's cursor reads ahead
constexpr size_t max_read_buffer = size_t{1} << 20;
constexpr size_t min_write_buffer = size_t{64} << 10; // bytes written at once, by the limit
constexpr size_t max_write_buffer = size_t{1} << 20;
constexpr size_t min_block = 256; // arena blocks, by the limit
constexpr size_t max_block = size_t{1} << 20;
constexpr size_t side_words = 4; // precision, scale, leading and seconds precision
constexpr size_t side_size = side_words * sizeof(int32_t);
constexpr int32_t default_words[side_words] = {0, 0, 2, 6};
// The largest fixed datum of the stored form is within the value's data area.
constexpr size_t fixed_room = sizeof(ValueData);

// A pool block's bookkeeping beside the bytes asked for.
constexpr size_t block_cost = sizeof(MemBlock) + 8;

// The forms of an encoded value (the low bits of its first byte).
enum Form : uint8_t {
    form_null = 1,   // type byte
    form_int32 = 2,  // type byte, 4 bytes
    form_int64 = 3,  // type byte, 8 bytes
    form_double = 4, // type byte, 8 bytes
    form_text = 5,   // type byte, 4-byte length, the bytes, a NUL
    form_fixed = 6,  // type byte, the data area's first fixed_size(type) bytes
    form_stored = 7, // the stored form
    form_held = 8,   // a copy's address (in memory only)
};
constexpr uint8_t form_mask = 0x0F;
constexpr uint8_t with_words = 0x80;       // the precision words follow the form byte
constexpr uint8_t with_small_words = 0x40; // ... as one signed byte each
constexpr size_t small_side_size = side_words;

// The kinds of an extracted key.
enum Kind : uint8_t {
    kind_null = 0,
    kind_integer = 1, // integer: INTEGER, BIT_STRING and BIGINT values
    kind_real = 2,    // real: DOUBLE values
    kind_text = 3,    // text, length: strings with no NUL, NUL-terminated
    kind_other = 4,   // value: compared by qbd_compare
    kind_mixed = 5,   // (of the held rows' first keys: not all of one kind)
};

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

// The bytes of the data area the fixed form keeps (0: not a fixed type).
size_t fixed_size(int32_t type) {
    switch (type) {
    case VT_DATE:
        return sizeof(SQL_DATE_STRUCT);
    case VT_TIME:
        return sizeof(SQL_TIME_STRUCT);
    case VT_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case VT_NUMERIC:
        return sizeof(SQL_NUMERIC_STRUCT);
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        return sizeof(SQL_INTERVAL_STRUCT);
    default:
        return 0;
    }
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

size_t round_up(size_t n) {
    return (n + 7) & ~size_t{7};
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

void damaged_error(EngineError &error) {
    error.sqlstate = "HY000";
    error.message = "The sort file ends inside a row";
    error.posted = false;
}

// The bytes the value's precision words take: none for the defaults, a
// byte each when they fit one, else four each.
size_t words_size(const Value *v) {
    if (v->precision == default_words[0] && v->scale == default_words[1] &&
        v->leading_precision == default_words[2] && v->seconds_precision == default_words[3])
        return 0;
    auto small = [](int32_t w) { return w >= INT8_MIN && w <= INT8_MAX; };
    if (small(v->precision) && small(v->scale) && small(v->leading_precision) &&
        small(v->seconds_precision))
        return small_side_size;
    return side_size;
}

// The form a value is encoded in.
Form form_of(const Value *v) {
    const bool small_type = v->value_type >= 0 && v->value_type <= 0xFF;
    if (v->null_indicator == -1) return small_type ? form_null : form_stored;
    switch (v->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        return form_int32;
    case VT_BIGINT:
        return form_int64;
    case VT_DOUBLE:
        return form_double;
    case VT_STRING:
        return v->data.text && v->length >= 0 ? form_text : form_stored;
    default:
        if (fixed_size(v->value_type) > 0) return form_fixed;
        return storable(v) ? form_stored : form_held;
    }
}

// The most bytes the value's encoding takes (the stored form may take less).
size_t encoded_bound(const Value *v, Form form) {
    size_t n = 1 + words_size(v);
    switch (form) {
    case form_null:
        return n + 1;
    case form_int32:
        return n + 1 + sizeof(int32_t);
    case form_int64:
    case form_double:
        return n + 1 + sizeof(int64_t);
    case form_text:
        return n + 1 + sizeof(uint32_t) + static_cast<size_t>(v->length) + 1;
    case form_fixed:
        return n + 1 + fixed_size(v->value_type);
    case form_held:
        return n + sizeof(uintptr_t);
    default: {
        size_t data = has_bytes(v) && v->length > 0 ? static_cast<size_t>(v->length) : 0;
        return n + QB_DM_HEADER_SIZE + std::max(data, fixed_room);
    }
    }
}

// Writes the value at p (room for encoded_bound); returns the end.  The
// text of a text form starts at *text.
unsigned char *encode(unsigned char *p, const Value *v, Form form, const Value *held,
                      unsigned char **text) {
    const size_t words = words_size(v);
    const int32_t w[side_words] = {v->precision, v->scale, v->leading_precision,
                                   v->seconds_precision};
    if (words == small_side_size) {
        *p++ = static_cast<uint8_t>(form | with_small_words);
        for (int32_t x : w)
            *p++ = static_cast<uint8_t>(static_cast<int8_t>(x));
    } else if (words == side_size) {
        *p++ = static_cast<uint8_t>(form | with_words);
        std::memcpy(p, w, side_size);
        p += side_size;
    } else {
        *p++ = form;
    }
    if (form == form_held) {
        const auto word = reinterpret_cast<uintptr_t>(held);
        std::memcpy(p, &word, sizeof word);
        return p + sizeof word;
    }
    if (form == form_stored) {
        value_to_dm(p, v);
        int32_t length = read_word(p);
        return p + QB_DM_HEADER_SIZE + static_cast<size_t>(length > 0 ? length : 0);
    }
    *p++ = static_cast<uint8_t>(v->value_type);
    switch (form) {
    case form_int32:
        std::memcpy(p, &v->data.integer, sizeof(int32_t));
        return p + sizeof(int32_t);
    case form_int64:
        std::memcpy(p, &v->data.bigint, sizeof(int64_t));
        return p + sizeof(int64_t);
    case form_double:
        std::memcpy(p, &v->data.real, sizeof(double));
        return p + sizeof(double);
    case form_text: {
        const auto n = static_cast<uint32_t>(v->length);
        std::memcpy(p, &n, sizeof n);
        p += sizeof n;
        *text = p;
        std::memcpy(p, v->data.text, n);
        p[n] = '\0';
        return p + n + 1;
    }
    case form_fixed: {
        size_t n = fixed_size(v->value_type);
        std::memcpy(p, v->data.raw, n);
        return p + n;
    }
    default: // form_null
        return p;
    }
}

// The key of a value; text views the `text` given (the value's or its
// encoding's), other kinds keep `value` for qbd_compare.
RowSorter::KeyCell key_of(const Value *v, const char *text, const Value *value) {
    RowSorter::KeyCell k{};
    k.value = value;
    k.length = 0;
    k.descending = 0;
    if (!v || v->null_indicator == -1 || v->value_type == VT_NULL) {
        k.kind = kind_null;
        k.type = VT_NULL;
        return k;
    }
    k.type = static_cast<int16_t>(v->value_type);
    switch (v->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        k.kind = kind_integer;
        k.integer = v->data.integer;
        return k;
    case VT_BIGINT:
        k.kind = kind_integer;
        k.integer = v->data.bigint;
        return k;
    case VT_DOUBLE:
        k.kind = kind_real;
        k.real = v->data.real;
        return k;
    case VT_STRING:
        // As the evaluator compares it only when its length is its text's.
        if (v->data.text && v->length >= 0 && text &&
            !std::memchr(v->data.text, '\0', static_cast<size_t>(v->length)) &&
            v->data.text[v->length] == '\0') {
            k.kind = kind_text;
            k.text = text;
            k.length = static_cast<uint32_t>(v->length);
            return k;
        }
        break;
    default:
        break;
    }
    k.kind = kind_other;
    k.type = static_cast<int16_t>(v->value_type);
    return k;
}

template <class T> int order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Two texts without NULs, the shorter read as padded with blanks.
int text_order(const char *a, size_t la, const char *b, size_t lb) {
    const size_t common = la < lb ? la : lb;
    if (common > 0) {
        if (int c = std::memcmp(a, b, common)) return c < 0 ? -1 : 1;
    }
    if (la == lb) return 0;
    const auto *rest = reinterpret_cast<const unsigned char *>(la > lb ? a : b) + common;
    const size_t n = (la > lb ? la : lb) - common;
    const int longer = la > lb ? 1 : -1;
    for (size_t i = 0; i < n; ++i)
        if (rest[i] != ' ') return rest[i] > ' ' ? longer : -longer;
    return 0;
}

// A value standing for a key of a fast kind, in `room`, for qbd_compare.
const Value *value_for(const RowSorter::KeyCell &k, Value *room) {
    if (k.kind == kind_other) return k.value;
    std::memset(static_cast<void *>(room), 0, sizeof(Value));
    room->node_type = 154;
    room->value_type = k.type;
    room->leading_precision = default_words[2];
    room->seconds_precision = default_words[3];
    switch (k.kind) {
    case kind_integer:
        if (k.type == VT_BIGINT)
            room->data.bigint = k.integer;
        else
            room->data.integer = static_cast<int32_t>(k.integer);
        break;
    case kind_real:
        room->data.real = k.real;
        break;
    case kind_text:
        room->data.text = const_cast<char *>(k.text);
        room->length = static_cast<int32_t>(k.length);
        break;
    default:
        room->null_indicator = -1;
        break;
    }
    return room;
}

// The sign of qbd_compare on the keys' values.
[[gnu::noinline]] int general_order(const RowSorter::KeyCell &a, const RowSorter::KeyCell &b) {
    alignas(Value) unsigned char ra[sizeof(Value)], rb[sizeof(Value)];
    int32_t c = qbd_compare(value_for(a, reinterpret_cast<Value *>(ra)),
                            value_for(b, reinterpret_cast<Value *>(rb)));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The order of two keys, ascending: qbd_compare's, directly where the kinds
// allow it.
inline int key_order(const RowSorter::KeyCell &a, const RowSorter::KeyCell &b) {
    if (a.kind == b.kind) {
        switch (a.kind) {
        case kind_null:
            return 0;
        case kind_integer:
            return order(a.integer, b.integer);
        case kind_real:
            return order(a.real, b.real);
        case kind_text:
            return text_order(a.text, a.length, b.text, b.length);
        default:
            return general_order(a, b);
        }
    }
    if (a.kind == kind_null) return -1;
    if (b.kind == kind_null) return 1;
    // An integer against a double compares as doubles.
    if (a.kind == kind_integer && b.kind == kind_real)
        return order(static_cast<double>(a.integer), b.real);
    if (a.kind == kind_real && b.kind == kind_integer)
        return order(a.real, static_cast<double>(b.integer));
    return general_order(a, b);
}

} // namespace

int32_t sort_key_order(const Value *a, const Value *b) {
    RowSorter::KeyCell x = key_of(a, a ? a->data.text : nullptr, a);
    RowSorter::KeyCell y = key_of(b, b ? b->data.text : nullptr, b);
    return key_order(x, y);
}

// One run being read: a window of the file, its current row decoded, and
// that row's keys.
struct RowSorter::Cursor {
    uint64_t position = 0, end = 0; // the part of the run not yet in the buffer
    std::vector<unsigned char> buffer;
    size_t at = 0, have = 0; // unread bytes are buffer[at, have)
    Decoded row;
    std::vector<KeyCell> keys;
    const unsigned char *raw = nullptr; // the current row's bytes (with its count)
    size_t raw_size = 0;

    ~Cursor() {
        if (row.pool) qb_mem_release_handle(row.pool);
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

void RowSorter::free_arena() {
    for (Block &b : blocks_)
        delete[] b.data;
    blocks_.clear();
    blocks_.shrink_to_fit();
    block_ = block_used_ = 0;
    arena_bytes_ = 0;
    entries_.clear();
    entries_.shrink_to_fit();
}

void RowSorter::reset() {
    close_cursors();
    free_arena();
    if (values_pool_) qb_mem_release_handle(values_pool_);
    if (seen_pool_) qb_mem_release_handle(seen_pool_);
    if (out_.pool) qb_mem_release_handle(out_.pool);
    values_pool_ = seen_pool_ = nullptr;
    out_ = Decoded{};
    null_value_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    file_end_ = 0;
    out_buffer_.clear();
    out_buffer_.shrink_to_fit();
    out_used_ = 0;
    runs_.clear();
    seen_row_.clear();
    seen_keys_.clear();
    held_bytes_ = copies_bytes_ = 0;
    position_ = 0;
    current_ = nullptr;
    merging_ = false;
    spillable_ = true;
    runs_written_ = 0;
}

// The standard containers report exhausted memory by throwing: each entry
// turns that into HY001 (what was held is freed by reset or the destructor).
bool RowSorter::start(MemHandle *parent, size_t width, std::vector<Key> keys, size_t distinct_width,
                      size_t memory_limit, EngineError &error) {
    try {
        return start_rows(parent, width, std::move(keys), distinct_width, memory_limit, error);
    } catch (const std::bad_alloc &) {
        memory_error(error);
        return false;
    }
}

bool RowSorter::add(Value *const *row, EngineError &error) {
    try {
        return add_row(row, error);
    } catch (const std::bad_alloc &) {
        memory_error(error);
        return false;
    }
}

bool RowSorter::finish(EngineError &error) {
    try {
        return finish_rows(error);
    } catch (const std::bad_alloc &) {
        memory_error(error);
        return false;
    }
}

int RowSorter::next(EngineError &error) {
    try {
        return next_row(error);
    } catch (const std::bad_alloc &) {
        memory_error(error);
        return -1;
    }
}

bool RowSorter::start_rows(MemHandle *parent, size_t width, std::vector<Key> keys,
                           size_t distinct_width, size_t memory_limit, EngineError &error) {
    reset();
    parent_ = parent;
    width_ = width;
    keys_ = std::move(keys);
    distinct_width_ = std::min(distinct_width, width);
    limit_ = memory_limit;
    block_size_ = std::clamp(round_up(limit_ / 16), min_block, max_block);
    cell_columns_.clear();
    cell_descending_.clear();
    for (const Key &k : keys_) {
        cell_columns_.push_back(k.column);
        cell_descending_.push_back(k.descending ? 1 : 0);
    }
    for (size_t i = 0; i < distinct_width_; ++i) {
        cell_columns_.push_back(i);
        cell_descending_.push_back(0);
    }
    text_at_.assign(width_, 0);
    held_at_.assign(width_, nullptr);
    forms_.assign(width_, 0);
    values_pool_ = qb_mem_alloc_handle(parent_);
    out_.pool = qb_mem_alloc_handle(parent_);
    null_value_ = out_.pool ? qbd_new_value(out_.pool, 0) : nullptr;
    if (!values_pool_ || !null_value_) {
        memory_error(error);
        return false;
    }
    null_value_->null_indicator = -1;
    out_.values.assign(width_, nullptr);
    out_.room.assign(width_, 0);
    out_.row.assign(width_, nullptr);
    return true;
}

int RowSorter::compare_cells(const KeyCell *a, const KeyCell *b, size_t from) const {
    for (size_t i = from; i < cells(); ++i) {
        int c = key_order(a[i], b[i]);
        if (c != 0) return a[i].descending ? -c : c;
    }
    return 0;
}

bool RowSorter::entry_less(const Entry &a, const Entry &b) const {
    int c = key_order(a.first, b.first);
    if (c != 0) return (a.first.descending ? -c : c) < 0;
    return compare_cells(reinterpret_cast<const KeyCell *>(a.row),
                         reinterpret_cast<const KeyCell *>(b.row), 1) < 0;
}

void RowSorter::sort_held() {
    if (cells() == 0) return;
    // First keys all doubles or all integers: compared in place, as
    // key_order compares them.
    auto by = [this](auto key) {
        const bool descending = cell_descending_[0] != 0;
        const bool more = cells() > 1;
        std::stable_sort(entries_.begin(), entries_.end(), [&](const Entry &a, const Entry &b) {
            if (key(a) < key(b)) return !descending;
            if (key(b) < key(a)) return descending;
            return more && compare_cells(reinterpret_cast<const KeyCell *>(a.row),
                                         reinterpret_cast<const KeyCell *>(b.row), 1) < 0;
        });
    };
    if (first_kind_ == kind_real)
        by([](const Entry &e) { return e.first.real; });
    else if (first_kind_ == kind_integer)
        by([](const Entry &e) { return e.first.integer; });
    else
        std::stable_sort(entries_.begin(), entries_.end(),
                         [this](const Entry &a, const Entry &b) { return entry_less(a, b); });
}

// Room for `bytes` (a multiple of 8) in the arena, or null.
unsigned char *RowSorter::arena_room(size_t bytes) {
    if (block_ < blocks_.size() && blocks_[block_].size - block_used_ >= bytes)
        return blocks_[block_].data + block_used_;
    // The next block, if it is big enough; a row bigger than a block gets
    // one of its own.
    size_t next = block_ < blocks_.size() && block_used_ > 0 ? block_ + 1 : block_;
    while (next < blocks_.size() && blocks_[next].size < bytes) {
        // Too small for this row: give its place to a block that fits.
        delete[] blocks_[next].data;
        blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(next));
    }
    if (next == blocks_.size()) {
        Block b;
        b.size = std::max(bytes, block_size_);
        b.data = new (std::nothrow) unsigned char[b.size];
        if (!b.data) return nullptr;
        try {
            blocks_.push_back(b);
        } catch (const std::bad_alloc &) {
            delete[] b.data;
            return nullptr;
        }
    }
    block_ = next;
    block_used_ = 0;
    return blocks_[block_].data;
}

bool RowSorter::add_row(Value *const *row, EngineError &error) {
    if (width_ == 0) return true; // rows of no values are not kept
    size_t bytes = cells() * sizeof(KeyCell) + sizeof(uint32_t);
    for (size_t i = 0; i < width_; ++i) {
        const Value *v = row[i] ? row[i] : null_value_; // a missing value is a NULL
        forms_[i] = form_of(v);
        bytes += encoded_bound(v, static_cast<Form>(forms_[i]));
    }
    bytes = round_up(bytes);
    unsigned char *base = arena_room(bytes);
    if (base && entries_.size() == entries_.capacity()) {
        try {
            entries_.reserve(std::max<size_t>(entries_.size() * 2, 16));
        } catch (const std::bad_alloc &) {
            base = nullptr;
        }
    }
    if (!base) {
        memory_error(error);
        return false;
    }
    // A failed row leaves nothing behind: the arena moves on at the end.
    size_t copies = 0;
    auto *keys_at = reinterpret_cast<KeyCell *>(base);
    unsigned char *count_at = base + cells() * sizeof(KeyCell);
    unsigned char *p = count_at + sizeof(uint32_t);
    for (size_t i = 0; i < width_; ++i) {
        const Value *v = row[i] ? row[i] : null_value_;
        const auto form = static_cast<Form>(forms_[i]);
        held_at_[i] = nullptr;
        if (form == form_held) {
            if (!runs_.empty()) {
                // The rows before it are in runs already; it cannot join them.
                error.sqlstate = "HYC00";
                error.message = "Sorting long data past the sort memory is not supported";
                error.posted = false;
                return false;
            }
            Value *copy = duplicate_value(values_pool_, v);
            if (!copy) {
                memory_error(error);
                return false;
            }
            copies += value_cost(copy);
            held_at_[i] = copy;
            spillable_ = false; // keep every row in memory
        }
        unsigned char *text = nullptr;
        p = encode(p, v, form, held_at_[i], &text);
        text_at_[i] = text ? static_cast<size_t>(text - base) : 0;
    }
    const auto count = static_cast<uint32_t>(p - count_at);
    std::memcpy(count_at, &count, sizeof count);
    for (size_t j = 0; j < cells(); ++j) {
        const size_t column = cell_columns_[j];
        const Value *v = row[column] ? row[column] : null_value_;
        const size_t text = text_at_[column];
        KeyCell k = key_of(v, text ? reinterpret_cast<const char *>(base + text) : nullptr,
                           held_at_[column]);
        if (k.kind == kind_other && !k.value) {
            // Compared on the value itself: a copy of it.
            Value *copy = duplicate_value(values_pool_, v);
            if (!copy) {
                memory_error(error);
                return false;
            }
            copies += value_cost(copy);
            held_at_[column] = copy;
            k.value = copy;
        }
        k.descending = cell_descending_[j];
        keys_at[j] = k;
    }
    Entry e;
    e.first = cells() ? keys_at[0] : KeyCell{};
    if (entries_.empty())
        first_kind_ = e.first.kind;
    else if (first_kind_ != e.first.kind)
        first_kind_ = kind_mixed;
    e.row = base;
    entries_.push_back(e);
    if (block_used_ == 0) arena_bytes_ += blocks_[block_].size;
    block_used_ += bytes;
    copies_bytes_ += copies;
    // The arena's blocks, the entries, the sort's buffer (half the
    // entries) and the copies.
    held_bytes_ = arena_bytes_ + entries_.capacity() * sizeof(Entry) +
                  entries_.size() * sizeof(Entry) / 2 + copies_bytes_;
    if (held_bytes_ > limit_ && spillable_) return spill(error);
    return true;
}

// Fills out.row from the encoded values [p, end); false with error set.
bool RowSorter::decode(Decoded &out, const unsigned char *p, const unsigned char *end,
                       EngineError &error) {
    for (size_t i = 0; i < width_; ++i) {
        if (p >= end) {
            damaged_error(error);
            return false;
        }
        const uint8_t tag = *p++;
        const auto form = static_cast<Form>(tag & form_mask);
        int32_t words[side_words] = {default_words[0], default_words[1], default_words[2],
                                     default_words[3]};
        if (tag & with_words) {
            if (static_cast<size_t>(end - p) < side_size) {
                damaged_error(error);
                return false;
            }
            std::memcpy(words, p, side_size);
            p += side_size;
        } else if (tag & with_small_words) {
            if (static_cast<size_t>(end - p) < small_side_size) {
                damaged_error(error);
                return false;
            }
            for (int32_t &w : words)
                w = static_cast<int32_t>(*p++ ^ 0x80u) - 0x80; // the byte's sign extended
        }
        if (form == form_held) {
            if (static_cast<size_t>(end - p) < sizeof(uintptr_t)) {
                damaged_error(error);
                return false;
            }
            Value *held = nullptr;
            static_assert(sizeof(void *) == sizeof(uintptr_t), "an address is a word");
            std::memcpy(static_cast<void *>(&held), p, sizeof(uintptr_t));
            p += sizeof(uintptr_t);
            out.row[i] = held;
            continue;
        }
        // The type and the bytes of the datum.
        int32_t type = 0;
        size_t data = 0, text = 0;
        const unsigned char *datum = nullptr;
        if (form == form_stored) {
            if (static_cast<size_t>(end - p) < QB_DM_HEADER_SIZE) {
                damaged_error(error);
                return false;
            }
            int32_t length = read_word(p);
            type = read_word(p + 2 * sizeof(int32_t));
            data = length > 0 ? static_cast<size_t>(length) : 0;
            text = data;
            datum = p;
            if (static_cast<size_t>(end - p) < QB_DM_HEADER_SIZE + data) {
                damaged_error(error);
                return false;
            }
            p += QB_DM_HEADER_SIZE + data;
        } else {
            if (p >= end) {
                damaged_error(error);
                return false;
            }
            type = *p++;
            switch (form) {
            case form_null:
                break;
            case form_int32:
                data = sizeof(int32_t);
                break;
            case form_int64:
            case form_double:
                data = sizeof(int64_t);
                break;
            case form_text: {
                uint32_t n;
                if (static_cast<size_t>(end - p) < sizeof n) {
                    damaged_error(error);
                    return false;
                }
                std::memcpy(&n, p, sizeof n);
                p += sizeof n;
                text = n;
                data = text + 1;
                break;
            }
            case form_fixed:
                data = fixed_size(type);
                break;
            default:
                damaged_error(error);
                return false;
            }
            datum = p;
            if (static_cast<size_t>(end - p) < data) {
                damaged_error(error);
                return false;
            }
            p += data;
        }
        if (!out.values[i] || out.room[i] < text + 1) {
            size_t room = std::max<size_t>(text + 1, QB_VALUE_INLINE_SIZE);
            if (room > static_cast<size_t>(INT32_MAX)) {
                memory_error(error);
                return false;
            }
            Value *v = NewValue(out.pool, static_cast<int32_t>(room));
            if (!v) {
                memory_error(error);
                return false;
            }
            if (out.values[i]) release_value(out.pool, out.values[i]);
            out.values[i] = v;
            out.room[i] = room;
        }
        Value *v = out.values[i];
        out.row[i] = v;
        v->value_type = type;
        v->precision = words[0];
        v->scale = words[1];
        v->leading_precision = words[2];
        v->seconds_precision = words[3];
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
        switch (form) {
        case form_null:
            v->null_indicator = -1;
            break;
        case form_text:
            std::memcpy(v->inline_buffer, datum, text);
            v->inline_buffer[text] = '\0';
            v->length = static_cast<int32_t>(text);
            break;
        case form_stored:
            dm_to_value(datum, v);
            break;
        default:
            std::memcpy(v->data.raw, datum, data);
            break;
        }
    }
    if (p != end) {
        damaged_error(error);
        return false;
    }
    return true;
}

bool RowSorter::write_bytes(const void *data, size_t size, EngineError &error) {
    if (out_buffer_.size() - out_used_ < size) {
        if (!flush(error)) return false;
        if (size > out_buffer_.size()) {
            // Bigger than the buffer: straight to the file.
            const auto *bytes = static_cast<const unsigned char *>(data);
            size_t done = 0;
            while (done < size) {
                ssize_t put =
                    pwrite(fd_, bytes + done, size - done, static_cast<off_t>(out_at_ + done));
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
            out_at_ += size;
            return true;
        }
    }
    std::memcpy(out_buffer_.data() + out_used_, data, size);
    out_used_ += size;
    return true;
}

bool RowSorter::flush(EngineError &error) {
    size_t done = 0;
    while (done < out_used_) {
        ssize_t put = pwrite(fd_, out_buffer_.data() + done, out_used_ - done,
                             static_cast<off_t>(out_at_ + done));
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
    out_at_ += out_used_;
    out_used_ = 0;
    return true;
}

// Sorts the held rows and writes them as the next run; the arena is kept
// for the next rows, the copies go with their pool.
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
    if (out_buffer_.empty()) {
        try {
            out_buffer_.resize(std::clamp(limit_ / 16, min_write_buffer, max_write_buffer));
        } catch (const std::bad_alloc &) {
            memory_error(error);
            return false;
        }
    }
    sort_held();
    Run run;
    run.begin = file_end_;
    out_at_ = file_end_;
    out_used_ = 0;
    const size_t skip = cells() * sizeof(KeyCell);
    for (const Entry &e : entries_) {
        uint32_t n;
        std::memcpy(&n, e.row + skip, sizeof n);
        if (!write_bytes(e.row + skip, n, error)) return false;
    }
    if (!flush(error)) return false;
    run.end = out_at_;
    file_end_ = out_at_;
    runs_.push_back(run);
    ++runs_written_;
    entries_.clear();
    block_ = block_used_ = 0;
    held_bytes_ = arena_bytes_ = copies_bytes_ = 0;
    qb_mem_release_handle(values_pool_);
    values_pool_ = qb_mem_alloc_handle(parent_);
    if (!values_pool_) {
        memory_error(error);
        return false;
    }
    return true;
}

// Reads the cursor's next row and its keys; false at the end of the run
// (raw null) or on an error (error set, raw null).
bool RowSorter::advance(size_t index, EngineError &error) {
    Cursor &c = *cursors_[index];
    c.raw = nullptr;
    if (c.have == c.at && c.position == c.end) return false;
    auto damaged = [&]() {
        if (errno == 0)
            damaged_error(error);
        else
            file_error(error, "Cannot read the sort file");
        return false;
    };
    if (!c.want(fd_, sizeof(int32_t))) return damaged();
    int32_t n = read_word(c.buffer.data() + c.at);
    if (n < static_cast<int32_t>(sizeof(int32_t)) || !c.want(fd_, static_cast<size_t>(n))) {
        if (n < static_cast<int32_t>(sizeof(int32_t))) errno = 0;
        return damaged();
    }
    const unsigned char *p = c.buffer.data() + c.at;
    c.at += static_cast<size_t>(n);
    if (!decode(c.row, p + sizeof(int32_t), p + n, error)) return false;
    for (size_t j = 0; j < cells(); ++j) {
        const Value *v = c.row.row[cell_columns_[j]];
        KeyCell k = key_of(v, v->data.text, v);
        k.descending = cell_descending_[j];
        c.keys[j] = k;
    }
    c.raw = p;
    c.raw_size = static_cast<size_t>(n);
    return true;
}

bool RowSorter::open_cursors(size_t first, size_t count, EngineError &error) {
    close_cursors();
    cursors_.reserve(count); // so that a cursor made is always held
    const size_t read_buffer = std::clamp(limit_ / (2 * fan_in), min_read_buffer, max_read_buffer);
    for (size_t r = first; r < first + count; ++r) {
        auto *c = new (std::nothrow) Cursor;
        if (!c) {
            memory_error(error);
            return false;
        }
        cursors_.push_back(c);
        c->position = runs_[r].begin;
        c->end = runs_[r].end;
        c->row.pool = qb_mem_alloc_handle(parent_);
        if (!c->row.pool) {
            memory_error(error);
            return false;
        }
        c->buffer.resize(read_buffer);
        c->row.values.assign(width_, nullptr);
        c->row.room.assign(width_, 0);
        c->row.row.assign(width_, nullptr);
        c->keys.assign(cells(), KeyCell{});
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
    int c = compare_cells(cursors_[a]->keys.data(), cursors_[b]->keys.data(), 0);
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
        out_used_ = 0;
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

bool RowSorter::finish_rows(EngineError &error) {
    position_ = 0;
    current_ = nullptr;
    if (runs_.empty()) {
        sort_held();
        return true;
    }
    if (!entries_.empty() && !spill(error)) return false;
    // The merge has the memory the rows had.
    free_arena();
    if (runs_.size() > fan_in) {
        while (runs_.size() > fan_in)
            if (!merge_pass(error)) return false;
    }
    out_buffer_.clear();
    out_buffer_.shrink_to_fit();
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

int RowSorter::next_row(EngineError &error) {
    for (;;) {
        Value *const *row = nullptr;
        error.sqlstate.clear();
        if (!merging_) {
            if (position_ >= entries_.size()) {
                current_ = nullptr;
                return 0;
            }
            const unsigned char *p = entries_[position_++].row + cells() * sizeof(KeyCell);
            uint32_t n;
            std::memcpy(&n, p, sizeof n);
            if (!decode(out_, p + sizeof n, p + n, error)) return -1;
            row = out_.row.data();
        } else {
            if (last_cursor_ >= 0) {
                size_t c = static_cast<size_t>(last_cursor_);
                last_cursor_ = -1;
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
            row = cursors_[top]->row.row.data();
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
