// The stored form of values, and the sizes of stored and application data.
//
// A record is taken as bytes and may start at any address: every field is
// read and written with memcpy, never through a cast pointer.  Data is read
// no further than the record's own length, so a short or damaged record
// never makes a read run past it.
#include "qbsupp/value_store.h"

#include <cstddef>
#include <cstring>

#include "internal/interval_types.h"
#include "internal/value_text.h"
#include "qbsupp/interval.h"
#include "qbsupp/numeric.h"
#include "qbsupp/value_compare.h"

using qbsupp::value_is_null;

// Records are addressed by byte offset, never through DmRecord itself, so padding or a reordered
// field would silently change where each word is stored. This stops the build instead.
static_assert(offsetof(DmRecord, length) == 0 && offsetof(DmRecord, aux) == 4 &&
                  offsetof(DmRecord, value_type) == 8 &&
                  offsetof(DmRecord, data) == QB_DM_HEADER_SIZE,
              "the stored header is three 32-bit words");
// These structs are copied whole between a Value and a record, so their size in memory is their
// stored size. Each number must also agree with fixed_size() below.
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6, "dates store 6 bytes");
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "timestamps store 16 bytes");
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19, "numerics store 19 bytes");
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "intervals store 28 bytes");

namespace {

// Byte offsets into a record: length at 0, aux at 4, type at 8, data at 12, straight after the
// three words.
constexpr size_t length_at = offsetof(DmRecord, length);
constexpr size_t aux_at = offsetof(DmRecord, aux);
constexpr size_t type_at = offsetof(DmRecord, value_type);
constexpr size_t data_at = QB_DM_HEADER_SIZE;

// The word is in the machine's own byte order, just as write_word() left it. The copy into a local
// is what allows a record at an odd address.
int32_t read_word(const void *record, size_t at) {
    int32_t word;
    std::memcpy(&word, static_cast<const unsigned char *>(record) + at, sizeof word);
    return word;
}

void write_word(void *record, size_t at, int32_t word) {
    std::memcpy(static_cast<unsigned char *>(record) + at, &word, sizeof word);
}

// The result may be unaligned, so it is only for byte-wise use: memcpy, memcmp or character
// compares.
const unsigned char *data_of(const void *record) {
    return static_cast<const unsigned char *>(record) + data_at;
}

// Data bytes of the types of fixed size; 0 for the others.
constexpr int32_t fixed_size(int32_t value_type) {
    // Callers rely on the 0: value_to_dm() then stores no data and dm_to_value() loads none.
    // Strings and binaries land there too, because their size comes from the value or the record.
    switch (value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        return 4;
    case VT_DOUBLE:
    case VT_BIGINT:
        return 8;
    case VT_DATE:
    case VT_TIME:
        return 6;
    case VT_TIMESTAMP:
        return 16;
    case VT_NUMERIC:
        return 19;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        return 28;
    default:
        return 0;
    }
}

// value_to_dm() writes fixed_size() bytes while compare_dm() reads sizeof(T) through load_as(), so
// the two widths must match.
static_assert(fixed_size(VT_INTEGER) == sizeof(int32_t) &&
                  fixed_size(VT_DOUBLE) == sizeof(double) &&
                  fixed_size(VT_BIGINT) == sizeof(int64_t),
              "numbers store their own width");
// The intervals' 28 bytes are the largest size fixed_size() returns, so this one check covers
// every load into a Value's data area.
static_assert(fixed_size(VT_INTERVAL_DS) <= static_cast<int32_t>(sizeof(ValueData)),
              "every fixed datum fits the data area");

// Copies a fixed datum of `size` bytes out of a record holding `length`
// bytes; bytes the record lacks read as zero.
void load(void *out, size_t size, const void *record, int32_t length) {
    // A negative length counts as no data. For a bigint record of length 4, the first 4 bytes are
    // copied and the other 4 stay zero.
    const size_t have = length > 0 ? static_cast<size_t>(length) : 0;
    if (have >= size) {
        std::memcpy(out, data_of(record), size);
    } else {
        std::memset(out, 0, size);
        std::memcpy(out, data_of(record), have);
    }
}

// Gives an aligned local copy, so its address can go to the compare functions whatever the
// record's alignment. T must be a plain type that may be filled by memcpy.
template <class T> T load_as(const void *record, int32_t length) {
    T datum;
    load(&datum, sizeof datum, record, length);
    return datum;
}

// Compares instead of subtracting, so values far apart cannot overflow. A NaN fails both tests and
// yields 0.
template <class T> int32_t order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// a's stored text against b's: a's length of characters as strncmp sees
// them (stopping at a NUL); characters of a beyond b's length compare
// against blanks.
int32_t compare_stored_text(const unsigned char *a, size_t la, const unsigned char *b, size_t lb) {
    const size_t common = la < lb ? la : lb;
    if (common > 0) {
        if (int c = std::strncmp(reinterpret_cast<const char *>(a),
                                 reinterpret_cast<const char *>(b), common))
            return c;
    }
    // The common part is equal here. If a is no longer than b, nothing of a is left to check: "ab"
    // against "abc" gives 0. A NUL inside the common part means both texts ended there, so what
    // follows it must not count.
    if (la <= lb || std::memchr(a, '\0', common)) return 0;
    // Only a's first non-blank character past b's end decides. "ab!" against "ab" gives 33 - 32 =
    // 1, "ab  " gives 0, and a tab gives 9 - 32 = -23, below a blank.
    const unsigned char *odd = qbsupp::first_unlike<' '>(a + common, la - common);
    return odd ? static_cast<int32_t>(*odd) - ' ' : 0;
}

// a's length of bytes against b's; bytes of a beyond b's length compare
// against zero bytes.
int32_t compare_stored_bytes(const unsigned char *a, size_t la, const unsigned char *b, size_t lb) {
    const size_t common = la < lb ? la : lb;
    if (common > 0) {
        // Unlike the text compare, this one does not stop at a zero byte.
        if (int c = std::memcmp(a, b, common)) return c;
    }
    if (la <= lb) return 0;
    // Zero is the lowest byte value, so a longer a can only be equal or greater here: 01 00
    // against 01 gives 0, and 01 02 against 01 gives 1.
    return qbsupp::first_unlike<'\0'>(a + common, la - common) ? 1 : 0;
}

} // namespace

// The caller provides room for the 12-byte header plus the data; no size is checked here. The type
// word is written for nulls as well, and aux is 0 for everything but a non-null binary.
void value_to_dm(void *record, const Value *value) {
    write_word(record, type_at, value->value_type);
    write_word(record, aux_at, 0);
    if (value_is_null(value)) {
        // A negative length is the null mark that the readers in this file test first. The data
        // area is left as it was.
        write_word(record, length_at, -1);
        return;
    }
    unsigned char *data = static_cast<unsigned char *>(record) + data_at;
    int32_t length = 0;
    switch (value->value_type) {
    case VT_STRING:
        // A missing or empty text is stored with length 0, which is not null. The terminating NUL
        // is not stored; dm_to_value() adds it back.
        if (value->data.text && value->length > 0) {
            length = value->length;
            std::memcpy(data, value->data.text, static_cast<size_t>(length));
        }
        break;
    case VT_BINARY:
        if (value->data.binary && value->length > 0) {
            length = value->length;
            std::memcpy(data, value->data.binary, static_cast<size_t>(length));
        }
        write_word(record, aux_at, value->binary_length);
        break;
    default:
        // A type without a fixed size copies nothing and becomes a non-null record of length 0.
        length = fixed_size(value->value_type);
        std::memcpy(data, value->data.raw, static_cast<size_t>(length));
        break;
    }
    write_word(record, length_at, length);
}

// The Value's own value_type decides how the data is read, not the record's type word, so the
// caller must set it beforehand. Text needs room for the stored length plus a NUL.
void dm_to_value(const void *record, Value *value) {
    const int32_t length = read_word(record, length_at);
    // For a null only the indicator changes; length and data keep what they held before.
    if (length < 0) {
        value->null_indicator = -1;
        return;
    }
    value->null_indicator = 0;
    value->no_share = 0;
    switch (value->value_type) {
    case VT_STRING:
        // The length is set even when there is no text buffer to copy into.
        value->length = length;
        if (value->data.text) {
            std::memcpy(value->data.text, data_of(record), static_cast<size_t>(length));
            value->data.text[length] = '\0';
        }
        break;
    case VT_BINARY:
        value->length = length;
        value->binary_length = read_word(record, aux_at);
        if (value->data.binary)
            std::memcpy(value->data.binary, data_of(record), static_cast<size_t>(length));
        break;
    default:
        if (const int32_t size = fixed_size(value->value_type))
            load(value->data.raw, static_cast<size_t>(size), record, length);
        break;
    }
}

int32_t compare_dm(const void *a, const void *b) {
    const int32_t la = read_word(a, length_at), lb = read_word(b, length_at);
    // Nulls sort before everything else and equal each other. Settling them here also keeps a
    // negative length from reaching the size_t casts below.
    if (la < 0 || lb < 0) return (la < 0) == (lb < 0) ? 0 : (la < 0 ? -1 : 1);

    // Only a's type is looked at, and b's data is read as that same type. Both records must
    // therefore hold the same type for the order to mean anything.
    switch (read_word(a, type_at)) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        return order(load_as<int32_t>(a, la), load_as<int32_t>(b, lb));
    case VT_DOUBLE:
        return order(load_as<double>(a, la), load_as<double>(b, lb));
    case VT_BIGINT:
        return order(load_as<int64_t>(a, la), load_as<int64_t>(b, lb));
    case VT_STRING:
        return compare_stored_text(data_of(a), static_cast<size_t>(la), data_of(b),
                                   static_cast<size_t>(lb));
    case VT_BINARY:
        return compare_stored_bytes(data_of(a), static_cast<size_t>(la), data_of(b),
                                    static_cast<size_t>(lb));
    case VT_DATE: {
        const auto da = load_as<SQL_DATE_STRUCT>(a, la), db = load_as<SQL_DATE_STRUCT>(b, lb);
        return date_compare(&da, &db);
    }
    case VT_TIME: {
        const auto ta = load_as<SQL_TIME_STRUCT>(a, la), tb = load_as<SQL_TIME_STRUCT>(b, lb);
        return time_compare(&ta, &tb);
    }
    case VT_TIMESTAMP: {
        const auto ta = load_as<SQL_TIMESTAMP_STRUCT>(a, la);
        const auto tb = load_as<SQL_TIMESTAMP_STRUCT>(b, lb);
        return timestamp_compare(&ta, &tb);
    }
    case VT_NUMERIC: {
        const auto na = load_as<SQL_NUMERIC_STRUCT>(a, la);
        const auto nb = load_as<SQL_NUMERIC_STRUCT>(b, lb);
        return numeric_compare(&na, &nb);
    }
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        const auto ia = load_as<SQL_INTERVAL_STRUCT>(a, la);
        const auto ib = load_as<SQL_INTERVAL_STRUCT>(b, lb);
        return interval_compare(&ia, &ib);
    }
    default:
        // A type without a case above compares as equal; no error is reported.
        return 0;
    }
}

// Gives data bytes without the header. The small integer types all take 4 bytes, the width of
// VT_INTEGER, and REAL takes 8, the width of VT_DOUBLE.
int32_t get_dm_length(int32_t sql_type, int32_t column_length, int32_t default_length) {
    switch (sql_type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
        return 4;
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return 8;
    case SQL_LONGVARBINARY:
    case SQL_LONGVARCHAR:
        return 0;
    case SQL_VARBINARY:
    case SQL_BINARY:
    case SQL_CHAR:
    case SQL_VARCHAR:
        return column_length;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return 19;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        return 6;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        return 16;
    default:
        // The interval codes are tested as one range, so all of them get the 28 bytes of
        // SQL_INTERVAL_STRUCT.
        if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) return 28;
        return default_length;
    }
}

// For fixed types the answer follows the Value's type, so a short record still reports the full
// size, just as load() fills it with zeros. Null and empty both give 0, so this cannot tell them
// apart.
int32_t get_length_from_dm(const void *record, const Value *value) {
    const int32_t length = read_word(record, length_at);
    if (length < 0) return 0;
    if (value->value_type == VT_STRING || value->value_type == VT_BINARY) return length;
    return fixed_size(value->value_type);
}

// Sizes in the application's buffer, where narrow types keep their own width: a short is 2 bytes
// here but 4 in get_dm_length().
int32_t get_buffer_length(int32_t column_length, int32_t c_type) {
    switch (c_type) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_BIT:
    case SQL_C_TINYINT:
        return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_SHORT:
        return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT:
        return 4;
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_C_DOUBLE:
        return 8;
    case SQL_C_NUMERIC:
    case SQL_DECIMAL:
        return 19;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
        return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
        return 16;
    case SQL_C_CHAR:
    case SQL_C_BINARY:
    case SQL_VARBINARY:
    case SQL_VARCHAR:
    case SQL_C_DEFAULT:
        // The column length is passed on unchanged; no room for a terminating NUL is added.
        return column_length;
    default:
        if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) return 28;
        return 0;
    }
}

int32_t get_long_from_interval(const Value *value, int32_t *fraction, int32_t default_value) {
    namespace types = qbsupp::interval_types;
    const SQL_INTERVAL_STRUCT &iv = value->data.interval;
    const types::TypeInfo *t = types::info_of(&iv);
    // A code that info_of() does not know has no fields to convert, so the default is returned
    // with a zero fraction.
    if (!t) {
        if (fraction) *fraction = 0;
        return default_value;
    }
    // Units of the trailing field, in 32-bit arithmetic that wraps.
    const uint32_t units = types::units_of(iv, *t, t->trailing);
    if (fraction)
        *fraction =
            types::has_seconds(*t) ? static_cast<int32_t>(iv.intval.day_second.fraction) : 0;
    // The cast keeps the low 32 bits, so a count of 4294967295 comes back as -1.
    return static_cast<int32_t>(units);
}
