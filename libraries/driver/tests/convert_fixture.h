// What the conversion tests share: a pool, values made from short texts
// without the code under test, and C buffers rendered back as text.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "qbdriver/convert.h"
#include "qbsupp/longdata.h"
#include "qbsupp/memory.h"
#include "qbsupp/numeric.h"
#include "qbsupp/value.h"

namespace convert_test {

// Marks a length the conversion leaves undefined (an error).
inline constexpr SQLLEN undefined = -999;

// Each test gets its own pool, and each value the helpers build is allocated from it. Nothing is
// freed one by one: TearDown releases the whole pool, so a Value pointer must not be kept beyond
// the test that made it.
class Pool : public ::testing::Test {
  protected:
    void SetUp() override { pool = qb_mem_alloc_handle(nullptr); }
    void TearDown() override { qb_mem_release_handle(pool); }

    // Gives a non-NULL value with no room for text, for types whose content sits directly in data
    // or in a long buffer. The caller fills in the content afterwards.
    Value *bare(int32_t type) {
        Value *v = NewValue(pool, 0);
        v->value_type = type;
        v->null_indicator = 0;
        // make() relies on these zeros. Its interval branch writes just the fields the type has
        // and sets the sign only for a minus, and a number that fails to parse leaves its field
        // untouched.
        std::memset(&v->data, 0, sizeof v->data);
        return v;
    }

    // Copies by size and not up to a terminator, so a text with zero bytes inside is kept whole.
    // The extra byte holds the terminator and is not counted in length; an empty text gives length
    // 0 and a lone terminator.
    Value *text(const std::string &s, int32_t type = VT_STRING) {
        Value *v = NewValue(pool, static_cast<int32_t>(s.size()) + 1);
        v->value_type = type;
        v->null_indicator = 0;
        v->length = static_cast<int32_t>(s.size());
        std::memcpy(v->data.text, s.data(), s.size());
        v->data.text[s.size()] = '\0';
        return v;
    }

    Value *long_text(const std::string &s, int32_t sql_type = SQL_LONGVARCHAR) {
        // Any SQL type other than SQL_LONGVARCHAR is taken as binary here, so a new long character
        // type would need its own case.
        Value *v = bare(sql_type == SQL_LONGVARCHAR ? VT_LONG_VARCHAR : VT_LONG_VARBINARY);
        v->long_buffer = allocate_long_buffer(pool, 0, 0, nullptr, sql_type);
        // EXPECT is used because gtest's ASSERT macros cannot return from a function with a
        // result. The test goes on after a failure, which is why the next line checks the pointer
        // again.
        EXPECT_NE(v->long_buffer, nullptr);
        // An empty text still gets a long buffer, just one with nothing appended, so an empty long
        // value stays distinct from a value without a buffer.
        if (v->long_buffer && !s.empty())
            append_to_long_buffer(v->long_buffer, s.data(), static_cast<int32_t>(s.size()));
        return v;
    }

    // Two hex digits make one byte, in either case of letter. An odd last digit is dropped by the
    // division: "00ff1" gives n = 2 and the bytes 00 FF.
    Value *binary_hex(const std::string &hex) {
        size_t n = hex.size() / 2;
        Value *v = NewValue(pool, static_cast<int32_t>(n) + 1);
        v->value_type = VT_BINARY;
        v->null_indicator = 0;
        // The bytes go into the storage that data.text names, so data.binary has to point there
        // before the loop writes through it.
        v->data.binary = reinterpret_cast<unsigned char *>(v->data.text);
        for (size_t i = 0; i < n; ++i) {
            // Reset for each pair, because from_chars leaves its target unchanged when the pair
            // does not start with a hex digit; such a pair becomes 00.
            unsigned byte = 0;
            std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, byte, 16);
            v->data.binary[i] = static_cast<unsigned char>(byte);
        }
        // Both lengths are set to the byte count. The spare byte asked for above is not part of
        // either, and it keeps the request above zero for an empty text.
        v->length = v->binary_length = static_cast<int32_t>(n);
        return v;
    }

    // A value of the SQL type from a short text in the type's usual form;
    // nullptr text makes a NULL.  Intervals: "[-]fields" with the fields
    // of the type separated by blanks ("1 6" is 1 year 6 months, "5 10 20 30
    // 500000000" is 5 days 10:20:30.5).
    Value *make(SQLSMALLINT sql_type, const char *s) {
        // Tested before the std::string below is built, since making one from a null pointer is
        // undefined. A NULL still carries the value type of its SQL type, with VT_STRING standing
        // in where sql_to_value_type knows none.
        if (!s) {
            Value *v = bare(sql_to_value_type(sql_type) == VT_NONE ? VT_STRING
                                                                   : sql_to_value_type(sql_type));
            v->null_indicator = -1;
            return v;
        }
        std::string t = s;
        switch (sql_type) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            // SQL_WLONGVARCHAR is built as an ordinary string, unlike SQL_LONGVARCHAR in the next
            // case, which gets a long buffer.
            return text(t);
        case SQL_LONGVARCHAR:
            return long_text(t);
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER: {
            // The four small types share VT_INTEGER, and the text is not checked against the
            // narrower range: "300" for SQL_TINYINT is stored as 300. from_chars takes a leading
            // minus but no plus sign or blanks.
            Value *v = bare(VT_INTEGER);
            std::from_chars(t.data(), t.data() + t.size(), v->data.integer);
            return v;
        }
        case SQL_BIGINT: {
            Value *v = bare(VT_BIGINT);
            std::from_chars(t.data(), t.data() + t.size(), v->data.bigint);
            return v;
        }
        case SQL_DECIMAL:
        case SQL_NUMERIC: {
            Value *v = bare(VT_NUMERIC);
            // A text that string_to_numeric refuses fails the test and is shown in the message,
            // but the value is still returned so that the test can run on.
            EXPECT_EQ(string_to_numeric(t.data(), &v->data.numeric, 38, 0), 0) << t;
            return v;
        }
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            Value *v = bare(VT_DOUBLE);
            std::from_chars(t.data(), t.data() + t.size(), v->data.real);
            // A REAL is held as a double, so it is rounded to float first to have the value a real
            // column could hold: "0.1" becomes 0.10000000149011612.
            if (sql_type == SQL_REAL) v->data.real = static_cast<float>(v->data.real);
            return v;
        }
        case SQL_BINARY:
        case SQL_VARBINARY:
            return binary_hex(t);
        case SQL_LONGVARBINARY: {
            // The hex is decoded into a temporary value and its bytes are copied to a long buffer.
            // The length is passed explicitly so that zero bytes survive; the temporary stays in
            // the pool until TearDown.
            Value *b = binary_hex(t);
            return long_text(std::string(reinterpret_cast<char *>(b->data.binary),
                                         static_cast<size_t>(b->binary_length)),
                             SQL_LONGVARBINARY);
        }
        case SQL_TYPE_DATE: {
            Value *v = bare(VT_DATE);
            int y, m, d;
            EXPECT_EQ(std::sscanf(s, "%d-%d-%d", &y, &m, &d), 3);
            v->data.date =
                SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                                static_cast<SQLUSMALLINT>(d)};
            return v;
        }
        case SQL_TYPE_TIME: {
            Value *v = bare(VT_TIME);
            unsigned h, m, sec;
            EXPECT_EQ(std::sscanf(s, "%u:%u:%u", &h, &m, &sec), 3);
            v->data.time =
                SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m),
                                static_cast<SQLUSMALLINT>(sec)};
            return v;
        }
        case SQL_TYPE_TIMESTAMP: {
            Value *v = bare(VT_TIMESTAMP);
            int y, mo, d;
            // The fraction starts at 0 because it may be left out; sscanf then reports 6 fields
            // and not 7. It is a plain count of billionths of a second, so "5" means 5 nanoseconds
            // and half a second is "500000000".
            unsigned h, mi, sec, f = 0;
            EXPECT_GE(std::sscanf(s, "%d-%d-%d %u:%u:%u %u", &y, &mo, &d, &h, &mi, &sec, &f), 6);
            v->data.timestamp = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(y),
                                                     static_cast<SQLUSMALLINT>(mo),
                                                     static_cast<SQLUSMALLINT>(d),
                                                     static_cast<SQLUSMALLINT>(h),
                                                     static_cast<SQLUSMALLINT>(mi),
                                                     static_cast<SQLUSMALLINT>(sec),
                                                     f};
            return v;
        }
        default:
            break;
        }
        if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
            // The concise interval types are the SQL_IS_ codes plus 100:
            // SQL_INTERVAL_DAY_TO_SECOND is 110 and gives code 10. The structure stores the short
            // code, and the same code indexes the orders table below.
            int code = sql_type - 100;
            bool ym = code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH;
            Value *v = bare(ym ? VT_INTERVAL_YM : VT_INTERVAL_DS);
            SQL_INTERVAL_STRUCT &iv = v->data.interval;
            iv.interval_type = static_cast<SQLINTERVAL>(code);
            const char *p = s;
            // One sign covers the whole interval, and the fields themselves are unsigned. Without
            // a minus the sign keeps the zero from bare(), which is SQL_FALSE.
            if (*p == '-') {
                iv.interval_sign = SQL_TRUE;
                ++p;
            }
            unsigned f[5] = {0, 0, 0, 0, 0};
            int got = std::sscanf(p, "%u %u %u %u %u", &f[0], &f[1], &f[2], &f[3], &f[4]);
            // Which fields the type has, in order.
            static const char *const orders[] = {"",   "Y",  "M",   "D",     "H",  "I",    "SF",
                                                 "YM", "DH", "DHI", "DHISF", "HI", "HISF", "ISF"};
            const char *order = orders[code];
            // Ends at whichever runs out first, the type's fields or the numbers read. "5 10" for
            // a day-to-second interval sets day 5 and hour 10 and leaves the rest 0; an empty text
            // makes got negative and sets nothing.
            for (int i = 0; order[i] && i < got; ++i) {
                switch (order[i]) {
                case 'Y':
                    iv.intval.year_month.year = f[i];
                    break;
                case 'M':
                    iv.intval.year_month.month = f[i];
                    break;
                case 'D':
                    iv.intval.day_second.day = f[i];
                    break;
                case 'H':
                    iv.intval.day_second.hour = f[i];
                    break;
                case 'I':
                    iv.intval.day_second.minute = f[i];
                    break;
                case 'S':
                    iv.intval.day_second.second = f[i];
                    break;
                case 'F':
                    iv.intval.day_second.fraction = f[i];
                    break;
                }
            }
            return v;
        }
        // An unsupported type fails the test here, yet a usable string value is returned so that
        // the caller has no null pointer to trip over.
        ADD_FAILURE() << "no builder for SQL type " << sql_type;
        return text(t);
    }

    MemHandle *pool = nullptr;
};

// UTF-16 (native units) to UTF-8, for showing SQL_C_WCHAR results.
inline std::string utf8_of(const SQLWCHAR *w, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = w[i];
        // The bound check comes before w[i + 1] is read, so a high surrogate in the last unit is
        // encoded by itself. For the pair D834 DD1E the sum is 10000 + D000 + 11E = 1D11E in hex,
        // and the extra step of i skips the second unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        }
        // The size of the code point picks one to four bytes, with six bits in each following
        // byte. E9 takes two: C0 | 3 is C3 and 80 | 29 is A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The reverse of binary_hex, with capital letters whatever the case of the input, so expected
// texts must be written in capitals. Zero bytes give an empty string.
inline std::string hex_of(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

template <class T> std::string number_text(T v) {
    char buf[64];
    // Gives the shortest digits that read back to the same value of type T, so the type matters: a
    // float 0.1 prints as 0.1, but the same float widened to double prints as 0.10000000149011612.
    // No terminator is written, hence the string is cut at r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

inline std::string u128_text(unsigned __int128 m) {
    std::string out;
    // Digits come off the low end and are put in front. The loop body runs before the test so that
    // 0 gives "0" and not an empty string.
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    return out;
}

// A C buffer of the type as text: characters as themselves, numbers in
// their shortest form, a numeric as "precision,scale,sign,magnitude", dates
// and times as y-m-d h:m:s f, intervals as [-]fields with their letters.
inline std::string render_c(SQLSMALLINT c_type, const void *buf, SQLLEN length) {
    char out[160];
    switch (c_type) {
    case SQL_C_CHAR:
        // Character results are read up to their terminator and length is ignored, so the buffer
        // must be terminated. The wide case below likewise counts units up to a zero.
        return static_cast<const char *>(buf);
    case SQL_C_WCHAR: {
        const SQLWCHAR *w = static_cast<const SQLWCHAR *>(buf);
        size_t n = 0;
        while (w[n])
            ++n;
        return utf8_of(w, n);
    }
    case SQL_C_BINARY:
        // Binary data has no terminator, so this is the one case that uses length. It must be the
        // real byte count, not an indicator such as SQL_NULL_DATA or the undefined marker.
        return hex_of(static_cast<const unsigned char *>(buf), static_cast<size_t>(length));
    case SQL_C_STINYINT:
    case SQL_C_TINYINT: {
        int8_t v;
        // The numbers and structures are copied out with memcpy, so buf needs no particular
        // alignment or declared type.
        std::memcpy(&v, buf, 1);
        return number_text(static_cast<int>(v));
    }
    case SQL_C_UTINYINT:
    case SQL_C_BIT: {
        uint8_t v;
        std::memcpy(&v, buf, 1);
        return number_text(static_cast<unsigned>(v));
    }
    case SQL_C_SSHORT:
    case SQL_C_SHORT: {
        int16_t v;
        std::memcpy(&v, buf, 2);
        return number_text(v);
    }
    case SQL_C_USHORT: {
        uint16_t v;
        std::memcpy(&v, buf, 2);
        return number_text(v);
    }
    case SQL_C_SLONG:
    case SQL_C_LONG: {
        int32_t v;
        std::memcpy(&v, buf, 4);
        return number_text(v);
    }
    case SQL_C_ULONG: {
        uint32_t v;
        std::memcpy(&v, buf, 4);
        return number_text(v);
    }
    case SQL_C_SBIGINT: {
        int64_t v;
        std::memcpy(&v, buf, 8);
        return number_text(v);
    }
    case SQL_C_UBIGINT: {
        uint64_t v;
        std::memcpy(&v, buf, 8);
        return number_text(v);
    }
    case SQL_C_FLOAT: {
        float v;
        std::memcpy(&v, buf, 4);
        return number_text(v);
    }
    case SQL_C_DOUBLE: {
        double v;
        std::memcpy(&v, buf, 8);
        return number_text(v);
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n;
        std::memcpy(&n, buf, sizeof n);
        unsigned __int128 m = 0;
        // val holds the magnitude with its lowest byte first, so it is read from the top down: E8
        // 03 followed by zeros gives 3 * 256 + 232 = 1000. The sign is printed apart, 1 for
        // positive and 0 for negative.
        for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i)
            m = (m << 8) | n.val[i];
        std::snprintf(out, sizeof out, "%d,%d,%d,", n.precision, n.scale, n.sign);
        return out + u128_text(m);
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
        SQL_DATE_STRUCT d;
        std::memcpy(&d, buf, sizeof d);
        std::snprintf(out, sizeof out, "%04d-%02u-%02u", d.year, d.month, d.day);
        return out;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
        SQL_TIME_STRUCT t;
        std::memcpy(&t, buf, sizeof t);
        std::snprintf(out, sizeof out, "%02u:%02u:%02u", t.hour, t.minute, t.second);
        return out;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT t;
        std::memcpy(&t, buf, sizeof t);
        std::snprintf(out, sizeof out, "%04d-%02u-%02u %02u:%02u:%02u %u", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, static_cast<unsigned>(t.fraction));
        return out;
    }
    default:
        break;
    }
    if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        SQL_INTERVAL_STRUCT iv;
        std::memcpy(&iv, buf, sizeof iv);
        const SQL_YEAR_MONTH_STRUCT &ym = iv.intval.year_month;
        const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
        // The field layout follows the type stored inside the structure and not c_type, and the
        // code is printed, so a conversion that stores the wrong type shows up in the text.
        int code = iv.interval_type;
        // The two field groups share a union, so just the one that fits the code is read. Fields
        // the type lacks are printed too, as in "I3:100D0H0M0S0F", which makes a stray value in
        // them visible.
        if (code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH)
            std::snprintf(out, sizeof out, "%s%uY%uM", iv.interval_sign ? "-" : "",
                          static_cast<unsigned>(ym.year), static_cast<unsigned>(ym.month));
        else
            std::snprintf(out, sizeof out, "%s%uD%uH%uM%uS%uF", iv.interval_sign ? "-" : "",
                          static_cast<unsigned>(ds.day), static_cast<unsigned>(ds.hour),
                          static_cast<unsigned>(ds.minute), static_cast<unsigned>(ds.second),
                          static_cast<unsigned>(ds.fraction));
        return std::string("I") + number_text(code) + ":" + out;
    }
    // A type without a rendering gives this marker instead of a test failure; the comparison with
    // the expected text then fails and shows it.
    return "<unrendered C type>";
}

} // namespace convert_test
