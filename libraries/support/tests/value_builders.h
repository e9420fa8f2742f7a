// Values of every type for the comparison, stored-form and text tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "qbsupp/memory.h"
#include "qbsupp/value.h"

namespace qbtest {

// Builds tagged values for tests, each allocated through NewValue from the one pool given at
// construction. The fixed-size kinds start from bare(), which clears the value and sets defaults,
// and then store only their own payload. Strings and byte strings need trailing room, so they call
// NewValue with a size and set their header fields themselves. Nothing here releases a value or
// the pool, so the caller must keep the pool alive while it uses the maker.
class ValueMaker {
  public:
    explicit ValueMaker(MemHandle *pool) : pool_(pool) {}

    // The type tag stays as requested and the payload stays zeroed by bare(); only the indicator
    // of -1 marks the value as null.
    Value *null(int32_t type = VT_INTEGER) {
        Value *v = bare(type);
        v->null_indicator = -1;
        return v;
    }
    // A different type changes only the tag; the number is still stored through data.integer.
    Value *integer(int32_t i, int32_t type = VT_INTEGER) {
        Value *v = bare(type);
        v->data.integer = i;
        return v;
    }
    Value *real(double d) {
        Value *v = bare(VT_DOUBLE);
        v->data.real = d;
        return v;
    }
    Value *bigint(int64_t i) {
        Value *v = bare(VT_BIGINT);
        v->data.bigint = i;
        return v;
    }
    // (negative ? -1 : 1) * magnitude * 10^-scale
    Value *numeric(uint64_t magnitude, int scale, bool negative = false, uint64_t high = 0) {
        Value *v = bare(VT_NUMERIC);
        SQL_NUMERIC_STRUCT &n = v->data.numeric;
        n.precision = 38;
        n.scale = static_cast<SQLSCHAR>(scale);
        n.sign = negative ? 0 : 1;
        // Both halves are stored least significant byte first, magnitude in bytes 0 to 7 and high
        // in 8 to 15. For example, numeric(12345, 2) gives val[0] = 0x39 and val[1] = 0x30, which
        // reads as 123.45.
        for (int i = 0; i < 8; ++i) {
            n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
            n.val[8 + i] = static_cast<SQLCHAR>(high >> (8 * i));
        }
        return v;
    }
    // A string of `text` (which may hold NULs) with its length.
    Value *string(const std::string &text) {
        const int32_t n = static_cast<int32_t>(text.size());
        // The extra byte holds the terminator, which length leaves out: "abc" asks for 4 bytes and
        // records 3.
        Value *v = NewValue(pool_, n + 1);
        v->value_type = VT_STRING;
        v->null_indicator = 0;
        v->no_share = 0;
        v->length = n;
        v->binary_length = 0;
        std::memcpy(v->data.text, text.data(), text.size());
        v->data.text[n] = '\0';
        return v;
    }
    Value *binary(const std::string &bytes) {
        const int32_t n = static_cast<int32_t>(bytes.size());
        Value *v = NewValue(pool_, n + 1);
        v->value_type = VT_BINARY;
        v->null_indicator = 0;
        v->no_share = 0;
        // Both lengths carry the byte count here, whereas string() leaves binary_length at 0.
        v->length = v->binary_length = n;
        std::memcpy(v->data.binary, bytes.data(), bytes.size());
        return v;
    }
    // The fields are stored without a calendar check, so date(2023, 2, 30) yields exactly those
    // numbers.
    Value *date(int y, int m, int d) {
        Value *v = bare(VT_DATE);
        v->data.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                        static_cast<SQLUSMALLINT>(d)};
        return v;
    }
    Value *time(int h, int mi, int s) {
        Value *v = bare(VT_TIME);
        v->data.time = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi),
                        static_cast<SQLUSMALLINT>(s)};
        return v;
    }
    Value *timestamp(int y, int m, int d, int h, int mi, int s, uint32_t fraction = 0) {
        Value *v = bare(VT_TIMESTAMP);
        v->data.timestamp = {static_cast<SQLSMALLINT>(y),
                             static_cast<SQLUSMALLINT>(m),
                             static_cast<SQLUSMALLINT>(d),
                             static_cast<SQLUSMALLINT>(h),
                             static_cast<SQLUSMALLINT>(mi),
                             static_cast<SQLUSMALLINT>(s),
                             fraction};
        return v;
    }
    // An interval of the type with its fields in order (year, month) or
    // (day, hour, minute, second, fraction); precisions 2 and 6 unless given.
    Value *interval(SQLINTERVAL type, bool negative, uint32_t f1, uint32_t f2 = 0, uint32_t f3 = 0,
                    uint32_t f4 = 0, uint32_t f5 = 0, int32_t leading = 2, int32_t seconds = 6) {
        // The type picks both the value tag and the union member filled below. Field positions are
        // fixed, so five months is interval(SQL_IS_MONTH, false, 0, 5), and f3 to f5 are ignored
        // for year-month types.
        const bool year_month =
            type == SQL_IS_YEAR || type == SQL_IS_MONTH || type == SQL_IS_YEAR_TO_MONTH;
        Value *v = bare(year_month ? VT_INTERVAL_YM : VT_INTERVAL_DS);
        SQL_INTERVAL_STRUCT &iv = v->data.interval;
        iv.interval_type = type;
        iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
        if (year_month) {
            iv.intval.year_month.year = f1;
            iv.intval.year_month.month = f2;
        } else {
            iv.intval.day_second.day = f1;
            iv.intval.day_second.hour = f2;
            iv.intval.day_second.minute = f3;
            iv.intval.day_second.second = f4;
            iv.intval.day_second.fraction = f5;
        }
        v->leading_precision = leading;
        v->seconds_precision = seconds;
        return v;
    }
    // A value of a type that carries no data (VT_NULL, the keywords, ...).
    Value *of_type(int32_t type) { return bare(type); }

  private:
    Value *bare(int32_t type) {
        Value *v = NewValue(pool_, 0);
        // Clearing starts after the node_type bytes, and node_type is then set explicitly. Every
        // other field must be assigned after this point or it would be wiped.
        std::memset(reinterpret_cast<char *>(v) + sizeof v->node_type, 0,
                    sizeof(Value) - sizeof v->node_type);
        v->node_type = NODE_VALUE;
        v->pool = pool_;
        v->value_type = type;
        v->leading_precision = 2;
        v->seconds_precision = 6;
        return v;
    }

    MemHandle *pool_;
};

// Reduces a comparison result to -1, 0 or 1, so tests can check order without relying on its size:
// -7 becomes -1.
inline int sign(long long c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace qbtest
