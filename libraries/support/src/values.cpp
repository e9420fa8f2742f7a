// The Value record: making, sharing, copying and releasing values, and
// reading any value as a number, a text or a truth value.
#include "qbsupp/value.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "internal/value_record.h"
#include "internal/value_text.h"
#include "qbsupp/longdata.h"
#include "qbsupp/numeric.h"
#include "qbsupp/parsetree.h"

static_assert(offsetof(Value, pool) == 56, "newNode stores a value's pool at this offset");
static_assert(sizeof(ValueData) == 32, "the data area is 32 bytes");
// Allocation sizes are computed as sizeof(Value) plus the text bytes, and copies stop at
// sizeof(Value). Both work only while the buffer begins exactly where the record ends.
static_assert(offsetof(Value, inline_buffer) == sizeof(Value),
              "the inline buffer trails the record");

namespace {

constexpr size_t record_size = sizeof(Value);

// The part of a record that copies carry over: everything before the
// inline buffer.
inline void copy_record(Value *to, const Value *from) {
    // The bytes carried over include ref_count, pool, long_buffer, inline_data and the text
    // pointer, all of which describe the source. The caller has to reset them afterwards.
    std::memcpy(to, from, record_size);
}

// The type is tested before the pointer because other types keep numbers or dates in the same data
// area, where the pointer's bytes would mean nothing.
inline bool has_text(const Value *v) {
    return (v->value_type == VT_STRING || v->value_type == VT_BINARY) && v->data.text;
}

inline bool is_long(const Value *v) {
    return v->value_type == VT_LONG_VARCHAR || v->value_type == VT_LONG_VARBINARY;
}

// The processor's truncating conversions, without undefined behaviour: a
// double outside the range (or a NaN) gives the most negative integer.
inline int32_t truncate_to_int(double d) {
    // The lower bound is open and one below the smallest integer, since -2147483648.7 still
    // truncates to -2147483648. A NaN fails both comparisons and falls through.
    if (d > -2147483649.0 && d < 2147483648.0) return static_cast<int32_t>(d);
    return INT32_MIN;
}

inline int64_t truncate_to_bigint(double d) {
    // Here the lower bound is inclusive: at this magnitude doubles have no fractions, so nothing
    // just below -2^63 could truncate into range. 2^63 itself is excluded because the largest
    // int64_t is 2^63 - 1.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
    return INT64_MIN;
}

} // namespace

// A length of zero or less gives a bare record, a positive one a record whose data.text already
// points at its own trailing buffer. The type, length, null indicator and no_share are left for
// the caller to fill in. Returns null when the allocation fails.
Value *NewValue(MemHandle *pool, int32_t length) {
    Value *v;
    if (length <= 0) {
        v = static_cast<Value *>(qb_mem_alloc_node(pool, record_size, NODE_VALUE));
        if (!v) return nullptr;
        // The caller sets the fields; these two must never hold what a
        // former user of a cached block left, or release would free them.
        v->long_buffer = nullptr;
        v->inline_data = 0;
    } else {
        // Short requests all take the same block size, whatever the exact length.
        // NODE_VALUE_INLINE is only the allocator's tag for that block; the record itself is still
        // marked NODE_VALUE below.
        if (length < QB_VALUE_INLINE_SIZE)
            v = static_cast<Value *>(
                qb_mem_alloc_node(pool, record_size + QB_VALUE_INLINE_SIZE, NODE_VALUE_INLINE));
        else
            v = static_cast<Value *>(qb_mem_alloc(pool, record_size + static_cast<size_t>(length)));
        if (!v) return nullptr;
        v->long_buffer = nullptr;
        v->inline_data = 1;
        v->data.text = v->inline_buffer;
    }
    v->node_type = NODE_VALUE;
    v->pool = pool;
    // The count is of holders beyond the first: 0 means one owner, so a value shared once has 1
    // and needs two releases to be freed.
    v->ref_count = 0;
    return v;
}

void release_value(MemHandle *pool, Value *value) {
    if (!value) return;
    if (value->ref_count > 0) {
        --value->ref_count;
        return;
    }
    if (value->long_buffer) qb_mem_free(pool, value->long_buffer);
    // Inline text is part of the record's own block and goes with it; only text held in a separate
    // block is freed on its own. Both frees come before the record's, since the pointers are read
    // from it.
    if (has_text(value) && !value->inline_data) qb_mem_free(pool, value->data.text);
    qb_mem_free(pool, value);
}

// Within the same pool this returns the very same record, so a change made through one holder is
// seen by the others. A value marked no_share, a null pointer or a different pool gets a real copy
// instead.
Value *duplicate_value_ex(MemHandle *pool, Value *value) {
    if (value && value->pool == pool && !value->no_share) {
        ++value->ref_count;
        if (is_long(value) && value->long_buffer)
            clone_long_buffer(value->long_buffer, pool); // same pool: one more use
        return value;
    }
    return duplicate_value(pool, value);
}

// Makes an independent copy in the given pool, with its own text and a reference count of 0. A
// null source yields a fresh SQL NULL value, so a null result always means that memory ran out or
// the long buffer could not be cloned.
Value *duplicate_value(MemHandle *pool, const Value *value) {
    Value *copy;
    if (!value) {
        copy = NewValue(pool, 0);
        if (!copy) return nullptr;
        // Clears everything after node_type, which NewValue has just set. That wipes the pool as
        // well, so it is stored again below.
        std::memset(reinterpret_cast<char *>(copy) + sizeof copy->node_type, 0,
                    record_size - sizeof copy->node_type);
        copy->value_type = VT_NULL;
        copy->null_indicator = -1;
        copy->leading_precision = 2;
        copy->seconds_precision = 6;
        copy->pool = pool;
        return copy;
    }
    if (has_text(value)) {
        // A negative length counts as empty. The extra byte holds the terminator and also keeps
        // the request above zero, so even an empty text gets an inline buffer: "abc" asks for 4
        // bytes, "" for 1.
        int32_t bytes = value->length > 0 ? value->length : 0;
        copy = NewValue(pool, bytes + 1);
        if (!copy) return nullptr;
        copy_record(copy, value);
        // The record copy has just overwritten these two fields with the source's, so they must be
        // set again or the copy would point at the source's text.
        copy->data.text = copy->inline_buffer;
        copy->inline_data = 1;
        if (value->value_type == VT_STRING) {
            std::memcpy(copy->inline_buffer, value->data.text, static_cast<size_t>(bytes));
            copy->inline_buffer[bytes] = '\0';
        } else {
            std::memcpy(copy->inline_buffer, value->data.binary, static_cast<size_t>(bytes));
        }
    } else {
        copy = NewValue(pool, 0);
        if (!copy) return nullptr;
        copy_record(copy, value);
    }
    copy->no_share = 0;
    // The copied pointer still refers to the source's buffer, and releasing the copy would free
    // it. Long values get their own handle below.
    copy->long_buffer = nullptr;
    copy->ref_count = 0;
    copy->pool = pool;
    if (is_long(value) && value->long_buffer) {
        copy->long_buffer = clone_long_buffer(value->long_buffer, pool);
        if (!copy->long_buffer) {
            release_value(pool, copy);
            return nullptr;
        }
    }
    return copy;
}

// Maps an ODBC type code to the field family that stores it; several codes share one type, and an
// unlisted code gives VT_NONE. Dates and times are accepted under both their ODBC 2 and ODBC 3
// codes.
int32_t sql_to_value_type(int32_t sql_type) {
    switch (sql_type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
        return VT_INTEGER;
    case SQL_BIGINT:
        return VT_BIGINT;
    case SQL_LONGVARBINARY:
        return VT_LONG_VARBINARY;
    case SQL_VARBINARY:
    case SQL_BINARY:
        return VT_BINARY;
    case SQL_LONGVARCHAR:
        return VT_LONG_VARCHAR;
    case SQL_CHAR:
    case SQL_VARCHAR:
        return VT_STRING;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return VT_NUMERIC;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return VT_DOUBLE;
    case SQL_DATE:
    case SQL_TYPE_DATE:
        return VT_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
        return VT_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        return VT_TIMESTAMP;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_YEAR_TO_MONTH:
        return VT_INTERVAL_YM;
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
        return VT_INTERVAL_DS;
    default:
        return VT_NONE;
    }
}

void set_value_to_interval(Value *destination, const Value *source) {
    if (destination && source) qbsupp::inherit_record(destination, source);
}

// Converts d to the type the value already has, so 3.9 stored in an integer becomes 3. The null
// indicator is not touched, and types not listed keep their contents.
Value *set_value_to_double(Value *value, double d) {
    switch (value->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        value->data.integer = truncate_to_int(d);
        break;
    case VT_DOUBLE:
        value->data.real = d;
        break;
    case VT_NUMERIC:
        // Precision and scale are read from the target itself, so they must be set before the
        // call.
        double_to_numeric(d, &value->data.numeric, value->data.numeric.precision,
                          value->data.numeric.scale);
        break;
    case VT_BIGINT:
        value->data.bigint = truncate_to_bigint(d);
        break;
    default:
        break;
    }
    return value;
}

// NULL, a null pointer and types without a numeric reading all give 0, so a caller that must tell
// NULL from zero has to check the indicator first.
int32_t get_int_from_value(const Value *value) {
    if (!value || value->null_indicator == -1) return 0;
    switch (value->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        return value->data.integer;
    case VT_DOUBLE:
        return truncate_to_int(value->data.real);
    case VT_STRING:
        // What atoi gives, without its undefined behaviour out of range.
        return value->data.text ? static_cast<int32_t>(std::strtol(value->data.text, nullptr, 10))
                                : 0;
    case VT_NUMERIC: {
        int32_t out = 0;
        numeric_to_int(&value->data.numeric, &out);
        return out;
    }
    case VT_BIGINT:
        // Keeps the low 32 bits, so 4294967297 reads as 1. Use get_bigint_from_value where the
        // full range matters.
        return static_cast<int32_t>(value->data.bigint);
    default:
        return 0;
    }
}

int64_t get_bigint_from_value(const Value *value) {
    if (!value || value->null_indicator == -1) return 0;
    switch (value->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        return value->data.integer;
    case VT_DOUBLE:
        return truncate_to_bigint(value->data.real);
    case VT_STRING:
        // Reads leading digits and stops at the first other character: "12abc" gives 12, "abc"
        // gives 0. Numbers out of range are clamped to the nearest int64_t limit.
        return value->data.text ? std::strtoll(value->data.text, nullptr, 10) : 0;
    case VT_NUMERIC: {
        int64_t out = 0;
        numeric_to_bigint(&value->data.numeric, &out);
        return out;
    }
    case VT_BIGINT:
        return value->data.bigint;
    default:
        return 0;
    }
}

double get_double_from_value(const Value *value) {
    if (!value || value->null_indicator == -1) return 0.0;
    switch (value->value_type) {
    case VT_INTEGER:
    case VT_BIT_STRING:
        return value->data.integer;
    case VT_DOUBLE:
        return value->data.real;
    case VT_STRING:
        return value->data.text ? qbsupp::read_double(value->data.text) : 0.0;
    case VT_NUMERIC: {
        double out = 0.0;
        numeric_to_double(&value->data.numeric, &out);
        return out;
    }
    case VT_BIGINT:
        // Beyond 2^53 not every integer has a double: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(value->data.bigint);
    default:
        return 0.0;
    }
}

// The result is never null, but it points into the value's own text, so it must not be freed or
// used after the value is released.
const char *get_string_from_value(const Value *value) {
    if (!value || value->null_indicator == -1 || value->value_type != VT_STRING ||
        !value->data.text)
        return "";
    return value->data.text;
}

// The integer field is read without looking at the type, so the value must be one that holds its
// result there, as set_trivalue_in_value leaves it.
int32_t get_trivalue_from_value(const Value *value) {
    if (!value || value->null_indicator == -1) return TV_UNKNOWN;
    return value->data.integer != 0 ? TV_TRUE : TV_FALSE;
}

Value *set_trivalue_in_value(Value *value, int32_t truth) {
    value->value_type = VT_INTEGER;
    value->null_indicator = 0;
    // Unknown is stored as SQL NULL; the integer keeps its old content, which readers skip because
    // they test the indicator first.
    if (truth == TV_UNKNOWN)
        value->null_indicator = -1;
    else
        value->data.integer = truth == TV_TRUE ? 1 : 0;
    return value;
}

// For a join, one level is unwrapped and its table_reference is used. Whatever node remains is
// cast without a check, so it must be a TableReference.
Node *extract_select(Node *node) {
    if (!node) return nullptr;
    if (node->node_type == NODE_QUALIFIED_JOIN) {
        auto *join = reinterpret_cast<QualifiedJoin *>(node);
        node = join->table_reference;
        if (!node) return nullptr;
    }
    return reinterpret_cast<TableReference *>(node)->derived_table;
}
