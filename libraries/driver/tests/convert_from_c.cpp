// The kit's C-to-SQL conversions (parameters, and the text a driver types
// as SQL_C_CHAR), and round trips C to SQL to C for every SQL type.
#include <string>

#include "convert_fixture.h"

using namespace convert_test;

namespace {

// C data of the type from a short text: characters as themselves (UTF-8,
// made UTF-16 for SQL_C_WCHAR), numbers in decimal, SQL_C_NUMERIC as
// "magnitude scale sign", SQL_C_BINARY in hexadecimal, dates and times as
// y-m-d h:m:s f, intervals as the fixture's fields.  Returns the byte
// length of the data.
size_t make_c(SQLSMALLINT c_type, const std::string &t, unsigned char *out) {
    // out must have room for the data and, for character types, the terminator, since no size is
    // passed and none is checked.
    const char *b = t.data();
    const char *e = t.data() + t.size();
    switch (c_type) {
    case SQL_C_CHAR:
        // The terminator is copied but not counted in the result, so the same buffer serves
        // callers that pass SQL_NTS and callers that pass the byte length.
        std::memcpy(out, t.c_str(), t.size() + 1);
        return t.size();
    case SQL_C_WCHAR: {
        // The UTF-8 of the tests is at most three bytes a character, or four
        // for a surrogate pair.
        size_t units = 0;
        // The loop has no step of its own; i moves on by the length of each UTF-8 sequence. The
        // text must be well formed, because the following bytes are read without a check.
        for (size_t i = 0; i < t.size();) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            uint32_t cp;
            // The lead byte tells the length of the sequence, and the next line strips its marker
            // bits. For C3 A9 that is n = 2 and cp = 3, then 3 * 64 + 29 hex = E9.
            int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
            for (int k = 1; k < n; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
            i += static_cast<size_t>(n);
            SQLWCHAR u[2];
            int m = 1;
            // Code points above FFFF need two units. 1D11E less 10000 is D11E; its upper bits, 34,
            // give D834 and its lower ten bits, 11E, give DD1E, the reverse of what utf8_of does.
            if (cp >= 0x10000) {
                u[0] = static_cast<SQLWCHAR>(0xD800 + ((cp - 0x10000) >> 10));
                u[1] = static_cast<SQLWCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                m = 2;
            } else {
                u[0] = static_cast<SQLWCHAR>(cp);
            }
            // units counts 16-bit units while out is addressed in bytes, hence the factor 2 for
            // both the offset and the size.
            std::memcpy(out + 2 * units, u, 2 * static_cast<size_t>(m));
            units += static_cast<size_t>(m);
        }
        // The terminator takes two bytes and is left out of the result, which is a length in bytes
        // and not in units: "1234" returns 8.
        SQLWCHAR nul = 0;
        std::memcpy(out + 2 * units, &nul, 2);
        return 2 * units;
    }
    case SQL_C_BINARY: {
        // As in the fixture's binary_hex, an odd last digit is dropped and a pair that cannot be
        // parsed becomes 00. No terminator is added, so binary rows have to give their length.
        size_t n = t.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            unsigned byte = 0;
            std::from_chars(b + 2 * i, b + 2 * i + 2, byte, 16);
            out[i] = static_cast<unsigned char>(byte);
        }
        return n;
    }
    case SQL_C_STINYINT:
    case SQL_C_TINYINT: {
        // Parsed as an int and then narrowed to one byte, so the text should already fit the type;
        // 300 would wrap to 44.
        int v = 0;
        std::from_chars(b, e, v);
        int8_t x = static_cast<int8_t>(v);
        std::memcpy(out, &x, 1);
        return 1;
    }
    case SQL_C_UTINYINT:
    case SQL_C_BIT: {
        // SQL_C_BIT is stored as a plain byte without being limited to 0 or 1, so a row can hand
        // the conversion a bit of 7 and expect 22003.
        unsigned v = 0;
        std::from_chars(b, e, v);
        uint8_t x = static_cast<uint8_t>(v);
        std::memcpy(out, &x, 1);
        return 1;
    }
    case SQL_C_SSHORT:
    case SQL_C_SHORT: {
        // Here and in the wider integer cases the text is parsed straight into the exact width. A
        // number out of range leaves the initial 0, so a mistyped row tests 0 and gives no other
        // sign.
        int16_t x = 0;
        std::from_chars(b, e, x);
        std::memcpy(out, &x, 2);
        return 2;
    }
    case SQL_C_USHORT: {
        uint16_t x = 0;
        std::from_chars(b, e, x);
        std::memcpy(out, &x, 2);
        return 2;
    }
    case SQL_C_SLONG:
    case SQL_C_LONG: {
        int32_t x = 0;
        std::from_chars(b, e, x);
        std::memcpy(out, &x, 4);
        return 4;
    }
    case SQL_C_ULONG: {
        uint32_t x = 0;
        std::from_chars(b, e, x);
        std::memcpy(out, &x, 4);
        return 4;
    }
    case SQL_C_SBIGINT: {
        int64_t x = 0;
        std::from_chars(b, e, x);
        std::memcpy(out, &x, 8);
        return 8;
    }
    case SQL_C_UBIGINT: {
        uint64_t x = 0;
        std::from_chars(b, e, x);
        std::memcpy(out, &x, 8);
        return 8;
    }
    case SQL_C_FLOAT: {
        // Parsed directly as a float, so the decimal text is rounded once and not first to double
        // and then to float.
        float x = 0;
        std::from_chars(b, e, x);
        std::memcpy(out, &x, 4);
        return 4;
    }
    case SQL_C_DOUBLE: {
        double x = 0;
        std::from_chars(b, e, x);
        std::memcpy(out, &x, 8);
        return 8;
    }
    case SQL_C_NUMERIC: {
        // Starting from zeros matters because the loop below fills just the low 8 of the 16
        // magnitude bytes; magnitudes are limited to 64 bits here.
        SQL_NUMERIC_STRUCT n{};
        unsigned long long m = 0;
        int scale = 0, sign = 1;
        // The scale must be given, while the sign may be left out and is then 1, positive.
        // "1234567 3 0" therefore means -1234.567.
        EXPECT_GE(std::sscanf(t.c_str(), "%llu %d %d", &m, &scale, &sign), 2);
        n.precision = 38;
        n.scale = static_cast<SQLSCHAR>(scale);
        n.sign = static_cast<SQLCHAR>(sign);
        // The lowest byte goes first: 1234567 is 12D687 in hex and is stored as 87 D6 12, the
        // order render_c reads back.
        for (int i = 0; i < 8; ++i)
            n.val[i] = static_cast<SQLCHAR>(m >> (8 * i));
        std::memcpy(out, &n, sizeof n);
        return sizeof n;
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
        int y = 0, m = 0, d = 0;
        // Neither the count of fields nor their ranges are checked. Impossible dates such as
        // 1992-02-30 must reach the conversion unchanged, since some rows test that it refuses
        // them; the time and timestamp cases work the same way.
        std::sscanf(t.c_str(), "%d-%d-%d", &y, &m, &d);
        SQL_DATE_STRUCT v{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                          static_cast<SQLUSMALLINT>(d)};
        std::memcpy(out, &v, sizeof v);
        return sizeof v;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
        unsigned h = 0, m = 0, s = 0;
        std::sscanf(t.c_str(), "%u:%u:%u", &h, &m, &s);
        SQL_TIME_STRUCT v{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m),
                          static_cast<SQLUSMALLINT>(s)};
        std::memcpy(out, &v, sizeof v);
        return sizeof v;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
        int y = 0, mo = 0, d = 0;
        unsigned h = 0, mi = 0, s = 0, f = 0;
        // The fraction is optional and counts billionths of a second, so 120000000 is .12 and a
        // text without it leaves f at 0.
        std::sscanf(t.c_str(), "%d-%d-%d %u:%u:%u %u", &y, &mo, &d, &h, &mi, &s, &f);
        SQL_TIMESTAMP_STRUCT v{static_cast<SQLSMALLINT>(y),
                               static_cast<SQLUSMALLINT>(mo),
                               static_cast<SQLUSMALLINT>(d),
                               static_cast<SQLUSMALLINT>(h),
                               static_cast<SQLUSMALLINT>(mi),
                               static_cast<SQLUSMALLINT>(s),
                               f};
        std::memcpy(out, &v, sizeof v);
        return sizeof v;
    }
    default:
        break;
    }
    if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        // "[-]fields" in the type's order, as the fixture reads intervals.
        int code = c_type - 100;
        // Zeroed so that the sign and the fields the type does not have are 0 unless set below;
        // render_value and the round trips would both show leftovers.
        SQL_INTERVAL_STRUCT iv{};
        iv.interval_type = static_cast<SQLINTERVAL>(code);
        const char *p = t.c_str();
        if (*p == '-') {
            iv.interval_sign = SQL_TRUE;
            ++p;
        }
        unsigned f[5] = {0, 0, 0, 0, 0};
        int got = std::sscanf(p, "%u %u %u %u %u", &f[0], &f[1], &f[2], &f[3], &f[4]);
        // This table and the loop after it mirror those in Pool::make, indexed by the short
        // interval code. Keep the two in step, or the same text would mean different intervals in
        // the two builders.
        static const char *const orders[] = {"",   "Y",  "M",   "D",     "H",  "I",    "SF",
                                             "YM", "DH", "DHI", "DHISF", "HI", "HISF", "ISF"};
        for (int i = 0; orders[code][i] && i < got; ++i) {
            switch (orders[code][i]) {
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
                // Stored as written, without scaling. The unit depends on the precision the caller
                // passes on: 999999 with precision 6 is 0.999999 seconds.
                iv.intval.day_second.fraction = f[i];
                break;
            }
        }
        std::memcpy(out, &iv, sizeof iv);
        return sizeof iv;
    }
    // The buffer is left as it was and the length is 0, so the test fails here and the conversion
    // then runs on whatever the caller had put there.
    ADD_FAILURE() << "no C builder for " << c_type;
    return 0;
}

// A value as "TYPE content", written from its fields.
std::string render_value(const Value *v) {
    // A missing value becomes a text too, so a conversion that succeeds without a value fails the
    // comparison and does not crash the test.
    if (!v) return "<none>";
    // The value type is part of the text, so a NULL of the wrong type fails: an integer NULL must
    // read "NULL 1" and a string NULL "NULL 3".
    if (v->null_indicator == -1) return "NULL " + std::to_string(v->value_type);
    char out[200];
    switch (v->value_type) {
    case VT_INTEGER:
        return "INTEGER " + std::to_string(v->data.integer);
    case VT_BIGINT:
        return "BIGINT " + std::to_string(v->data.bigint);
    case VT_DOUBLE:
        return "DOUBLE " + number_text(v->data.real);
    case VT_STRING:
        // Cut by length and not at the terminator, so a wrong length in the value shows up as a
        // shorter or longer text.
        return "STRING " + std::string(v->data.text, static_cast<size_t>(v->length));
    case VT_BINARY:
        return "BINARY " + hex_of(v->data.binary, static_cast<size_t>(v->binary_length));
    case VT_NUMERIC:
        // render_c does not look at the length for numerics, dates, times or intervals; the
        // numbers passed in these calls have no effect on the text.
        return "NUMERIC " + render_c(SQL_C_NUMERIC, &v->data.numeric, 19);
    case VT_DATE:
        return "DATE " + render_c(SQL_C_TYPE_DATE, &v->data.date, 6);
    case VT_TIME:
        return "TIME " + render_c(SQL_C_TYPE_TIME, &v->data.time, 6);
    case VT_TIMESTAMP:
        return "TIMESTAMP " + render_c(SQL_C_TYPE_TIMESTAMP, &v->data.timestamp, 16);
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS:
        // Adding 100 turns the short interval code back into the concise type that render_c
        // switches on. A code outside 1 to 13 comes out as its marker for unknown types.
        return "INTERVAL " +
               render_c(static_cast<SQLSMALLINT>(100 + v->data.interval.interval_type),
                        &v->data.interval, 28);
    default:
        // Types without a case, the long ones among them, give just their number, so a long value
        // cannot match a row that expects "STRING" or "BINARY".
        std::snprintf(out, sizeof out, "type %d", v->value_type);
        return out;
    }
}

// Rows are filled by position, so the order of the members is fixed by the table below. The last
// three have defaults, which lets most rows stop after the state.
struct FromC { // NOLINT(clang-analyzer-optin.performance.Padding): a table row, read in order
    SQLSMALLINT c_type;
    const char *data; // nullptr: SQL_NULL_DATA
    SQLSMALLINT sql_type;
    // For wide columns the rows count UTF-16 units and for the others bytes: "h\xc3\xa9llo" fits
    // SQL_WVARCHAR 5 but not SQL_VARCHAR 5, where it takes 6 bytes.
    SQLULEN column_size;
    SQLSMALLINT decimal_digits;
    const char *expect; // render_value of the result; nullptr for errors
    // Works together with expect. An empty state means plain success; a state beside an expected
    // text means success with a warning, such as 01S07; a state with no expected text means an
    // error.
    const char *state;
    SQLLEN length = SQL_NTS; // for character and binary data; otherwise ignored
    SQLSMALLINT c_precision = 0;
    // When given, the scale replaces the one in the SQL_C_NUMERIC structure: 1234567 with scale 0
    // in the data and 3 here is 1234.567, which as an integer is 1234 with 01S07. Rows that leave
    // it at 0 keep the structure's own scale.
    SQLSMALLINT c_scale = 0;
};

// The state depends on what is lost and on the source. Character text "1.5" into an integer is
// 22001, but a float 1234.56 is cut to 1234 with the warning 01S07; whole digits that do not fit
// give 22003 from either. Likewise an impossible date is 22008 when it comes as text and 22007
// when it comes in a structure. Where a limit matters, rows come in pairs on both sides of it, as
// with the column sizes 20 and 19 for the 20 characters of -9223372036854775808.
const FromC from_c_rows[] = {
    // Character data into each kind of column.
    {SQL_C_CHAR, "abcdef", SQL_CHAR, 6, 0, "STRING abcdef", ""},
    {SQL_C_CHAR, "abcdef", SQL_CHAR, 5, 0, nullptr, "22001"},
    {SQL_C_CHAR, "abcdefXYZ", SQL_VARCHAR, 10, 0, "STRING abc", "", 3},
    {SQL_C_CHAR, "abcdef", SQL_LONGVARCHAR, 0, 0, "STRING abcdef", ""},
    {SQL_C_CHAR, "h\xc3\xa9llo", SQL_WVARCHAR, 5, 0, "STRING h\xc3\xa9llo", ""},
    {SQL_C_CHAR, "h\xc3\xa9llo", SQL_VARCHAR, 5, 0, nullptr, "22001"},
    {SQL_C_WCHAR, "h\xc3\xa9llo \xf0\x9d\x84\x9e", SQL_WVARCHAR, 8, 0,
     "STRING h\xc3\xa9llo \xf0\x9d\x84\x9e", ""},
    {SQL_C_WCHAR, "h\xc3\xa9llo \xf0\x9d\x84\x9e", SQL_WVARCHAR, 7, 0, nullptr, "22001"},
    {SQL_C_WCHAR, "1234", SQL_INTEGER, 0, 0, "INTEGER 1234", ""},
    {SQL_C_CHAR, "  -42  ", SQL_INTEGER, 0, 0, "INTEGER -42", ""},
    {SQL_C_CHAR, "abc", SQL_INTEGER, 0, 0, nullptr, "22018"},
    {SQL_C_CHAR, "", SQL_INTEGER, 0, 0, nullptr, "22018"},
    {SQL_C_CHAR, "4 2", SQL_INTEGER, 0, 0, nullptr, "22018"},
    {SQL_C_CHAR, "1.5", SQL_INTEGER, 0, 0, nullptr, "22001"},
    {SQL_C_CHAR, "2147483648", SQL_INTEGER, 0, 0, nullptr, "22003"},
    {SQL_C_CHAR, "-32768", SQL_SMALLINT, 0, 0, "INTEGER -32768", ""},
    {SQL_C_CHAR, "128", SQL_TINYINT, 0, 0, nullptr, "22003"},
    {SQL_C_CHAR, "-9223372036854775808", SQL_BIGINT, 0, 0, "BIGINT -9223372036854775808", ""},
    {SQL_C_CHAR, "1e3", SQL_BIGINT, 0, 0, "BIGINT 1000", ""},
    {SQL_C_CHAR, "1234.56", SQL_DECIMAL, 6, 2, "NUMERIC 6,2,1,123456", ""},
    {SQL_C_CHAR, "1234.56", SQL_DECIMAL, 6, 1, nullptr, "22001"},
    {SQL_C_CHAR, "1234.56", SQL_DECIMAL, 4, 2, nullptr, "22003"},
    {SQL_C_CHAR, "-0.5", SQL_NUMERIC, 10, 3, "NUMERIC 10,3,0,500", ""},
    {SQL_C_CHAR, "12345678901234567890.123", SQL_NUMERIC, 30, 3,
     "NUMERIC 30,3,1,12345678901234567890123", ""},
    {SQL_C_CHAR, "1.5", SQL_DOUBLE, 0, 0, "DOUBLE 1.5", ""},
    {SQL_C_CHAR, " 0.1 ", SQL_FLOAT, 0, 0, "DOUBLE 0.1", ""},
    {SQL_C_CHAR, "1e400", SQL_DOUBLE, 0, 0, nullptr, "22003"},
    {SQL_C_CHAR, "1e39", SQL_REAL, 0, 0, nullptr, "22003"},
    {SQL_C_CHAR, "0.1", SQL_REAL, 0, 0, "DOUBLE 0.10000000149011612", ""},
    {SQL_C_CHAR, "1.00000005960464477550", SQL_REAL, 0, 0, "DOUBLE 1.0000001192092896", ""},
    {SQL_C_CHAR, "4e-320", SQL_DOUBLE, 0, 0, "DOUBLE 4e-320", ""},
    {SQL_C_CHAR, "340282366920938463463374607431768211455", SQL_REAL, 0, 0, nullptr, "22003"},
    {SQL_C_CHAR, "1e-50", SQL_REAL, 0, 0, "DOUBLE 0", ""},
    {SQL_C_CHAR, "NaN", SQL_DOUBLE, 0, 0, nullptr, "22018"},
    {SQL_C_CHAR, "1", SQL_BIT, 0, 0, "INTEGER 1", ""},
    {SQL_C_CHAR, "0.5", SQL_BIT, 0, 0, nullptr, "22001"},
    {SQL_C_CHAR, "2", SQL_BIT, 0, 0, nullptr, "22003"},
    {SQL_C_CHAR, "yes", SQL_BIT, 0, 0, nullptr, "22018"},
    {SQL_C_CHAR, "00ff1A", SQL_VARBINARY, 3, 0, "BINARY 00FF1A", ""},
    {SQL_C_CHAR, "00ff1", SQL_VARBINARY, 3, 0, "BINARY 00FF", ""},
    {SQL_C_CHAR, "00ff1A", SQL_BINARY, 2, 0, nullptr, "22001"},
    {SQL_C_CHAR, "0g", SQL_LONGVARBINARY, 0, 0, nullptr, "22018"},
    {SQL_C_CHAR, "2023-02-28", SQL_TYPE_DATE, 0, 0, "DATE 2023-02-28", ""},
    {SQL_C_CHAR, " {d '2023-02-28'} ", SQL_TYPE_DATE, 0, 0, "DATE 2023-02-28", ""},
    {SQL_C_CHAR, "2023-02-30", SQL_TYPE_DATE, 0, 0, nullptr, "22008"},
    {SQL_C_CHAR, "2024-02-29", SQL_TYPE_DATE, 0, 0, "DATE 2024-02-29", ""},
    {SQL_C_CHAR, "1900-02-29", SQL_TYPE_DATE, 0, 0, nullptr, "22008"},
    {SQL_C_CHAR, "2023-2-28x", SQL_TYPE_DATE, 0, 0, nullptr, "22018"},
    {SQL_C_CHAR, "2023-02-28 00:00:00", SQL_TYPE_DATE, 0, 0, "DATE 2023-02-28", ""},
    {SQL_C_CHAR, "2023-02-28 10:00:00", SQL_TYPE_DATE, 0, 0, nullptr, "22008"},
    {SQL_C_CHAR, "10:20:30", SQL_TYPE_TIME, 0, 0, "TIME 10:20:30", ""},
    {SQL_C_CHAR, "{t '10:20:30'}", SQL_TYPE_TIME, 0, 0, "TIME 10:20:30", ""},
    {SQL_C_CHAR, "2023-02-28 10:20:30", SQL_TYPE_TIME, 0, 0, "TIME 10:20:30", ""},
    {SQL_C_CHAR, "2023-02-28 10:20:30.5", SQL_TYPE_TIME, 0, 0, nullptr, "22008"},
    {SQL_C_CHAR, "10:61:00", SQL_TYPE_TIME, 0, 0, nullptr, "22008"},
    {SQL_C_CHAR, "{ts '2023-02-28 10:20:30.123456789'}", SQL_TYPE_TIMESTAMP, 0, 0,
     "TIMESTAMP 2023-02-28 10:20:30 123456789", ""},
    {SQL_C_CHAR, "2023-02-28 10:20:30.12", SQL_TYPE_TIMESTAMP, 26, 3,
     "TIMESTAMP 2023-02-28 10:20:30 120000000", ""},
    {SQL_C_CHAR, "2023-02-28 10:20:30.1234", SQL_TYPE_TIMESTAMP, 26, 3, nullptr, "22008"},
    {SQL_C_CHAR, "2023-02-28 10:20:30.1234567891", SQL_TYPE_TIMESTAMP, 0, 0, nullptr, "22008"},
    {SQL_C_CHAR, "2023-02-28", SQL_TIMESTAMP, 0, 0, "TIMESTAMP 2023-02-28 00:00:00 0", ""},
    {SQL_C_CHAR, "{d '2023-02-28' }", SQL_TYPE_TIMESTAMP, 0, 0, "TIMESTAMP 2023-02-28 00:00:00 0",
     ""},
    {SQL_C_CHAR, "-1-06", SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, "INTERVAL I7:-1Y6M", ""},
    {SQL_C_CHAR, "INTERVAL '100' DAY(3)", SQL_INTERVAL_DAY, 0, 0, "INTERVAL I3:100D0H0M0S0F", ""},
    {SQL_C_CHAR, "INTERVAL -'5 10:20:30.25' DAY TO SECOND", SQL_INTERVAL_DAY_TO_SECOND, 0, 0,
     "INTERVAL I10:-5D10H20M30S250000000F", ""},
    {SQL_C_CHAR, "10:60", SQL_INTERVAL_HOUR_TO_MINUTE, 0, 0, nullptr, "22018"},
    {SQL_C_CHAR, "1:2:3", SQL_INTERVAL_DAY, 0, 0, nullptr, "22018"},

    // Fixed-size C data.
    {SQL_C_SLONG, "-42", SQL_INTEGER, 0, 0, "INTEGER -42", ""},
    {SQL_C_SLONG, "-42", SQL_SMALLINT, 0, 0, "INTEGER -42", ""},
    {SQL_C_SLONG, "40000", SQL_SMALLINT, 0, 0, nullptr, "22003"},
    {SQL_C_ULONG, "4294967295", SQL_INTEGER, 0, 0, nullptr, "22003"},
    {SQL_C_ULONG, "4294967295", SQL_BIGINT, 0, 0, "BIGINT 4294967295", ""},
    {SQL_C_UBIGINT, "18446744073709551615", SQL_BIGINT, 0, 0, nullptr, "22003"},
    {SQL_C_UBIGINT, "18446744073709551615", SQL_DECIMAL, 20, 0,
     "NUMERIC 20,0,1,18446744073709551615", ""},
    {SQL_C_SBIGINT, "-9223372036854775808", SQL_CHAR, 20, 0, "STRING -9223372036854775808", ""},
    {SQL_C_SBIGINT, "-9223372036854775808", SQL_CHAR, 19, 0, nullptr, "22001"},
    {SQL_C_STINYINT, "-5", SQL_NUMERIC, 5, 2, "NUMERIC 5,2,0,500", ""},
    {SQL_C_USHORT, "65535", SQL_DOUBLE, 0, 0, "DOUBLE 65535", ""},
    {SQL_C_NUMERIC, "1000000059604644776 18 1", SQL_REAL, 0, 0, "DOUBLE 1.0000001192092896", ""},
    {SQL_C_FLOAT, "1234.56", SQL_FLOAT, 0, 0, "DOUBLE 1234.56005859375", ""},
    {SQL_C_FLOAT, "1234.56", SQL_INTEGER, 0, 0, "INTEGER 1234", "01S07"},
    {SQL_C_FLOAT, "1234.56", SQL_TINYINT, 0, 0, nullptr, "22003"},
    {SQL_C_FLOAT, "1234.56", SQL_CHAR, 10, 0, "STRING 1234.56", ""},
    {SQL_C_DOUBLE, "0.1", SQL_DECIMAL, 10, 3, "NUMERIC 10,3,1,100", ""},
    {SQL_C_DOUBLE, "0.1234", SQL_DECIMAL, 10, 3, "NUMERIC 10,3,1,123", "01S07"},
    {SQL_C_DOUBLE, "1e300", SQL_REAL, 0, 0, nullptr, "22003"},
    {SQL_C_DOUBLE, "1e300", SQL_DECIMAL, 38, 0, nullptr, "22003"},
    {SQL_C_DOUBLE, "1.5", SQL_BIT, 0, 0, nullptr, "22001"},
    {SQL_C_DOUBLE, "1", SQL_INTERVAL_DAY, 0, 0, nullptr, "07006"},
    {SQL_C_DOUBLE, "1", SQL_TYPE_DATE, 0, 0, nullptr, "07006"},
    {SQL_C_BIT, "1", SQL_BIT, 0, 0, "INTEGER 1", ""},
    {SQL_C_BIT, "1", SQL_CHAR, 1, 0, "STRING 1", ""},
    {SQL_C_BIT, "7", SQL_BIT, 0, 0, nullptr, "22003"},
    {SQL_C_NUMERIC, "1234567 3 0", SQL_DECIMAL, 10, 2, "NUMERIC 10,2,0,123456", "01S07"},
    {SQL_C_NUMERIC, "1234567 3 1", SQL_CHAR, 20, 0, "STRING 1234.567", ""},
    {SQL_C_NUMERIC, "1234567 0 1", SQL_INTEGER, 0, 0, "INTEGER 1234", "01S07", SQL_NTS, 10, 3},
    {SQL_C_NUMERIC, "90 0 1", SQL_INTERVAL_MINUTE, 0, 0, "INTERVAL I5:0D0H90M0S0F", ""},
    {SQL_C_SLONG, "90", SQL_INTERVAL_HOUR_TO_MINUTE, 0, 0, nullptr, "07006"},
    {SQL_C_BINARY, "0102", SQL_VARBINARY, 2, 0, "BINARY 0102", "", 2},
    {SQL_C_BINARY, "010203", SQL_VARBINARY, 2, 0, nullptr, "22001", 3},
    {SQL_C_BINARY, "616263", SQL_VARCHAR, 3, 0, "STRING abc", "", 3},
    {SQL_C_BINARY, "F9FF", SQL_SMALLINT, 0, 0, "INTEGER -7", "", 2},
    {SQL_C_BINARY, "F9FF", SQL_INTEGER, 0, 0, nullptr, "22003", 2},
    {SQL_C_TYPE_DATE, "1992-12-31", SQL_CHAR, 10, 0, "STRING 1992-12-31", ""},
    {SQL_C_TYPE_DATE, "1992-12-31", SQL_CHAR, 9, 0, nullptr, "22001"},
    {SQL_C_TYPE_DATE, "1992-12-31", SQL_TYPE_TIMESTAMP, 0, 0, "TIMESTAMP 1992-12-31 00:00:00 0",
     ""},
    {SQL_C_TYPE_DATE, "1992-02-30", SQL_TYPE_DATE, 0, 0, nullptr, "22007"},
    {SQL_C_DATE, "1992-12-31", SQL_TYPE_DATE, 0, 0, "DATE 1992-12-31", ""},
    {SQL_C_TYPE_DATE, "1992-12-31", SQL_TYPE_TIME, 0, 0, nullptr, "07006"},
    {SQL_C_TYPE_TIME, "25:00:00", SQL_TYPE_TIME, 0, 0, nullptr, "22007"},
    {SQL_C_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_CHAR, 22, 0,
     "STRING 1992-12-31 23:45:55.12", ""},
    {SQL_C_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_CHAR, 21, 0, nullptr, "22001"},
    {SQL_C_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_TYPE_DATE, 0, 0, nullptr, "22008"},
    {SQL_C_TYPE_TIMESTAMP, "1992-12-31 00:00:00 0", SQL_TYPE_DATE, 0, 0, "DATE 1992-12-31", ""},
    {SQL_C_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_TYPE_TIME, 0, 0, nullptr, "22008"},
    {SQL_C_TYPE_TIMESTAMP, "1992-12-31 23:45:55 0", SQL_TYPE_TIME, 0, 0, "TIME 23:45:55", ""},
    {SQL_C_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_TYPE_TIMESTAMP, 23, 1, nullptr,
     "22008"},
    {SQL_C_TYPE_TIMESTAMP, "1992-13-31 23:45:55 0", SQL_TYPE_TIMESTAMP, 0, 0, nullptr, "22007"},
    {SQL_C_TYPE_TIMESTAMP, "1992-12-31 23:45:55 0", SQL_INTEGER, 0, 0, nullptr, "07006"},

    // NULL, and data the kit refuses.
    {SQL_C_SLONG, nullptr, SQL_INTEGER, 0, 0, "NULL 1", ""},
    {SQL_C_CHAR, nullptr, SQL_WVARCHAR, 10, 0, "NULL 3", ""},
    {SQL_C_CHAR, "abc", SQL_VARCHAR, 10, 0, nullptr, "HY090", SQL_DATA_AT_EXEC},
    {SQL_C_BINARY, "00", SQL_VARBINARY, 10, 0, nullptr, "HY090", SQL_NTS},
    {SQL_C_DEFAULT, "-42", SQL_INTEGER, 0, 0, "INTEGER -42", ""},
    {SQL_C_DEFAULT, "4.5", SQL_DECIMAL, 5, 1, "NUMERIC 5,1,1,45", ""},
};

struct FromCTest : Pool {};

// Each row makes its C data, converts it and compares the state, the return code and the rendered
// value. The checks are EXPECTs, so one bad row does not hide the rows after it.
TEST_F(FromCTest, Table) {
    for (const FromC &row : from_c_rows) {
        SCOPED_TRACE(std::string("c ") + std::to_string(row.c_type) + " '" +
                     (row.data ? row.data : "NULL") + "' to sql " + std::to_string(row.sql_type) +
                     "(" + std::to_string(row.column_size) + "," +
                     std::to_string(row.decimal_digits) + ")");
        // Declared inside the loop, so each row starts from zeros and sees nothing of the row
        // before. The alignment is enough for any of the structures make_c copies in.
        alignas(16) unsigned char buffer[256] = {};
        // SQL_C_DEFAULT has no layout of its own, so make_c needs the concrete type. The call
        // below still passes row.c_type, which leaves the conversion to work out the default
        // itself.
        SQLSMALLINT c_type =
            row.c_type == SQL_C_DEFAULT ? qbd_default_c_type(row.sql_type) : row.c_type;
        SQLLEN length = SQL_NULL_DATA;
        if (row.data) {
            // The byte count from make_c is dropped on purpose: the row's own length is what is
            // tested. With the default SQL_NTS the terminator ends the text, while a row such as
            // "abcdefXYZ" with length 3 must yield just "abc".
            make_c(c_type, row.data, buffer);
            length = row.length;
        }
        // A pointer that is neither null nor a real value, so that the check for null in the error
        // rows proves that the conversion cleared it and did not merely leave it alone.
        Value *v = reinterpret_cast<Value *>(1);
        QbdConvStatus status{};
        SQLRETURN rc = qbd_c_to_value(row.data ? buffer : nullptr, length, row.c_type,
                                      row.c_precision, row.c_scale, row.sql_type, row.column_size,
                                      row.decimal_digits, pool, &v, &status);
        EXPECT_EQ(std::string(status.sqlstate), row.state);
        // The return code is reported twice, as the result and in the status, and the two must
        // agree for successes and errors alike.
        EXPECT_EQ(status.rc, rc);
        if (!row.expect) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(v, nullptr);
            // Error rows end here; there is no value to render or inspect.
            continue;
        }
        // With a value expected, any state at all must come with SQL_SUCCESS_WITH_INFO, and an
        // empty one with plain SQL_SUCCESS.
        EXPECT_EQ(rc, row.state[0] ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
        EXPECT_EQ(render_value(v), row.expect);
        // Neither null nor the starting pointer may be dereferenced below.
        if (v && v != reinterpret_cast<Value *>(1)) {
            // The value must come from the pool that was passed in, with no references counted yet
            // and its content held directly. The last check covers the SQL_LONGVARCHAR row too, so
            // parameters do not use long buffers even for long types.
            EXPECT_EQ(v->pool, pool);
            EXPECT_EQ(v->ref_count, 0);
            EXPECT_EQ(v->long_buffer, nullptr);
        }
    }
}

TEST_F(FromCTest, ALongWideTextIsTranscodedWhole) {
    // Longer than any stack room: 600 characters of two UTF-8 bytes each.
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "\xc3\xa9";
    // 600 units and the terminator need 1202 bytes; the array has 1204.
    unsigned char wide[2 * 601 + 2];
    size_t n = make_c(SQL_C_WCHAR, text, wide);
    Value *v = nullptr;
    QbdConvStatus status{};
    // The length is given in bytes, n = 1200, and not as SQL_NTS. ASSERT is used because the lines
    // below need both the value and its length.
    ASSERT_EQ(qbd_c_to_value(wide, static_cast<SQLLEN>(n), SQL_C_WCHAR, 0, 0, SQL_WLONGVARCHAR, 0,
                             0, pool, &v, &status),
              SQL_SUCCESS);
    ASSERT_NE(v, nullptr);
    // The UTF-8 result is 1200 bytes long as well, since each of these characters takes two bytes
    // in either encoding. The whole text is compared, so a cut or a fault at an inner buffer
    // boundary would show.
    EXPECT_EQ(std::string(v->data.text, static_cast<size_t>(v->length)), text);
    // And back to SQL_C_WCHAR in the same units.
    unsigned char back[sizeof wide];
    SQLLEN length = 0;
    // Both length pointers name the same variable, so a single check covers the length that comes
    // back.
    QbdCTarget target{SQL_C_WCHAR, back, sizeof back, &length, &length, 0, 0, nullptr, 0};
    ASSERT_EQ(qbd_value_to_c(v, SQL_WLONGVARCHAR, &target, &status), SQL_SUCCESS);
    EXPECT_EQ(length, static_cast<SQLLEN>(n));
    // The two extra bytes take in the terminator, which make_c wrote to wide and the conversion
    // has to write to back.
    EXPECT_EQ(std::memcmp(back, wide, n + 2), 0);
}

// C data of a type made a value of the SQL type and returned as the same
// C type gives the same bytes.
struct Trip {
    // Filled by position like FromC, but without an expected text: the input bytes are themselves
    // the expected result.
    SQLSMALLINT sql_type;
    SQLSMALLINT c_type;
    const char *data;
    // Column size and decimal digits go into the first conversion alone, while precision and scale
    // below are used in both directions.
    SQLULEN column_size = 0;
    SQLSMALLINT decimal_digits = 0;
    SQLSMALLINT precision = 0; // the descriptors' precision and scale
    SQLSMALLINT scale = 0;
};

// Each text must already be in the form the driver gives back, or the bytes differ: capitals for
// hex, no needless zeros in a fraction. The numbers must also fit both sides, which is why the
// unsigned C types stop at the signed maximum, such as 32767 for SQL_C_USHORT. In the last row
// precision 3 makes the 7 stand for milliseconds.
const Trip trips[] = {
    {SQL_CHAR, SQL_C_CHAR, "abc"},
    {SQL_VARCHAR, SQL_C_CHAR, ""},
    {SQL_LONGVARCHAR, SQL_C_CHAR, "long text"},
    {SQL_WCHAR, SQL_C_WCHAR, "h\xc3\xa9llo \xf0\x9d\x84\x9e"},
    {SQL_WVARCHAR, SQL_C_WCHAR, "\xe2\x82\xac"},
    {SQL_WLONGVARCHAR, SQL_C_CHAR, "plain"},
    {SQL_DECIMAL, SQL_C_CHAR, "-12345678901234567890.123", 38, 3},
    {SQL_NUMERIC, SQL_C_NUMERIC, "1234567 3 0", 10, 3, 10, 3},
    {SQL_NUMERIC, SQL_C_SBIGINT, "-9223372036854775808", 19, 0},
    {SQL_SMALLINT, SQL_C_SSHORT, "-32768"},
    {SQL_SMALLINT, SQL_C_USHORT, "32767"},
    {SQL_INTEGER, SQL_C_SLONG, "-2147483648"},
    {SQL_INTEGER, SQL_C_ULONG, "2147483647"},
    {SQL_BIGINT, SQL_C_SBIGINT, "9223372036854775807"},
    {SQL_BIGINT, SQL_C_UBIGINT, "9223372036854775807"},
    {SQL_TINYINT, SQL_C_STINYINT, "-128"},
    {SQL_TINYINT, SQL_C_UTINYINT, "127"},
    {SQL_BIT, SQL_C_BIT, "1"},
    {SQL_REAL, SQL_C_FLOAT, "0.1"},
    {SQL_FLOAT, SQL_C_DOUBLE, "1e-300"},
    {SQL_DOUBLE, SQL_C_DOUBLE, "-1.2345678901234567"},
    {SQL_DOUBLE, SQL_C_CHAR, "0.1"},
    {SQL_BINARY, SQL_C_BINARY, "00FF7F"},
    {SQL_VARBINARY, SQL_C_CHAR, "00FF7F"},
    {SQL_LONGVARBINARY, SQL_C_BINARY, ""},
    {SQL_TYPE_DATE, SQL_C_TYPE_DATE, "2024-02-29"},
    {SQL_TYPE_DATE, SQL_C_CHAR, "0001-01-01"},
    {SQL_TYPE_TIME, SQL_C_TYPE_TIME, "23:59:59"},
    {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, "9999-12-31 23:59:59 999999999"},
    {SQL_TYPE_TIMESTAMP, SQL_C_CHAR, "2001-02-03 04:05:06.000000007"},
    {SQL_DATE, SQL_C_DATE, "1999-12-31"},
    {SQL_TIMESTAMP, SQL_C_TIMESTAMP, "1999-12-31 00:00:00 0"},
    {SQL_INTERVAL_YEAR_TO_MONTH, SQL_C_CHAR, "-99-11"},
    {SQL_INTERVAL_DAY_TO_SECOND, SQL_C_CHAR, "5 10:20:30.25"},
    {SQL_INTERVAL_MINUTE_TO_SECOND, SQL_C_CHAR, "-100:00.000001"},
    {SQL_INTERVAL_SECOND, SQL_C_CHAR, "4294967295.999999999"},
    {SQL_INTERVAL_HOUR, SQL_C_SLONG, "-17"},
    // Interval structures (fractions in microseconds: precision 6).
    {SQL_INTERVAL_YEAR, SQL_C_INTERVAL_YEAR, "-4000", 0, 0, 6},
    {SQL_INTERVAL_MONTH, SQL_C_INTERVAL_MONTH, "13", 0, 0, 6},
    {SQL_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_YEAR_TO_MONTH, "-1 11", 0, 0, 6},
    {SQL_INTERVAL_DAY, SQL_C_INTERVAL_DAY, "4294967295", 0, 0, 6},
    {SQL_INTERVAL_HOUR, SQL_C_INTERVAL_HOUR, "25", 0, 0, 6},
    {SQL_INTERVAL_MINUTE, SQL_C_INTERVAL_MINUTE, "-61", 0, 0, 6},
    {SQL_INTERVAL_SECOND, SQL_C_INTERVAL_SECOND, "59 999999", 0, 0, 6},
    {SQL_INTERVAL_DAY_TO_HOUR, SQL_C_INTERVAL_DAY_TO_HOUR, "1 23", 0, 0, 6},
    {SQL_INTERVAL_DAY_TO_MINUTE, SQL_C_INTERVAL_DAY_TO_MINUTE, "-1 23 59", 0, 0, 6},
    {SQL_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_DAY_TO_SECOND, "154 22 44 10 500000", 0, 0, 6},
    {SQL_INTERVAL_HOUR_TO_MINUTE, SQL_C_INTERVAL_HOUR_TO_MINUTE, "100 59", 0, 0, 6},
    {SQL_INTERVAL_HOUR_TO_SECOND, SQL_C_INTERVAL_HOUR_TO_SECOND, "-1 2 3 4", 0, 0, 6},
    {SQL_INTERVAL_MINUTE_TO_SECOND, SQL_C_INTERVAL_MINUTE_TO_SECOND, "5 6 7", 0, 0, 3},
};

// Converts there and back with the same C type and compares the bytes. Both conversions must
// return plain SQL_SUCCESS, so a row that loses anything fails even if only a warning is raised.
// The ASSERTs end the test at the first such row, unlike the table test above.
TEST_F(FromCTest, RoundTripsGiveTheSameBytes) {
    for (const Trip &trip : trips) {
        SCOPED_TRACE(std::string("sql ") + std::to_string(trip.sql_type) + " via c " +
                     std::to_string(trip.c_type) + " '" + trip.data + "'");
        alignas(16) unsigned char in[256] = {};
        size_t n = make_c(trip.c_type, trip.data, in);
        // A numeric's precision byte comes from the descriptor on the way out.
        if (trip.c_type == SQL_C_NUMERIC) in[0] = static_cast<unsigned char>(trip.precision);
        // Character and binary data go in with their exact byte length, so an empty text is passed
        // as 0 and not as SQL_NTS. Fixed-size types ignore the length, and 0 keeps it from looking
        // like an indicator.
        SQLLEN length =
            trip.c_type == SQL_C_CHAR || trip.c_type == SQL_C_WCHAR || trip.c_type == SQL_C_BINARY
                ? static_cast<SQLLEN>(n)
                : 0;
        Value *v = nullptr;
        QbdConvStatus status{};
        ASSERT_EQ(qbd_c_to_value(in, length, trip.c_type, trip.precision, trip.scale, trip.sql_type,
                                 trip.column_size, trip.decimal_digits, pool, &v, &status),
                  SQL_SUCCESS)
            << status.sqlstate;
        alignas(16) unsigned char out[256];
        // Filled with a value that is not zero, so that a byte the conversion fails to write
        // cannot pass for a correct 0, for instance in the unused fields of an interval.
        std::memset(out, 0xEE, sizeof out);
        SQLLEN got = 0;
        // The target takes the same precision and scale as the first call, so a fraction in an
        // interval is scaled by the same unit both ways.
        QbdCTarget target{trip.c_type,    out,        sizeof out, &got, &got,
                          trip.precision, trip.scale, nullptr,    0};
        ASSERT_EQ(qbd_value_to_c(v, trip.sql_type, &target, &status), SQL_SUCCESS)
            << status.sqlstate;
        // 19 is the size of the numeric's content: one byte each for precision, scale and sign and
        // 16 for the magnitude. The other types must report the length that make_c returned.
        EXPECT_EQ(got, trip.c_type == SQL_C_NUMERIC ? 19 : static_cast<SQLLEN>(n));
        // Compared as hex so that a failure prints both sides in full. Just the n data bytes
        // count; a terminator behind them is not looked at, and for an empty text the length check
        // above does the work.
        EXPECT_EQ(hex_of(out, n), hex_of(in, n));
    }
}

} // namespace
