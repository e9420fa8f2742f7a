// The kit's SQL-to-C conversions: one row per case, each run as a bound
// column and as a first SQLGetData call; then pieces, NULL and defaults.
#include <random>
#include <string>
#include <vector>

#include "convert_fixture.h"

using namespace convert_test;

namespace {

// Checks qbd_value_to_c, which turns a stored Value into a C type: each test fills a QbdCTarget
// with the application's buffer and pointers, then compares the return code, the SQLSTATE in
// QbdConvStatus, the reported length or the converted data. The table rows run twice, once with no
// offset as a bound column and once with an offset of 0 as a first SQLGetData call, and both must
// agree. Later tests keep one offset across calls, which is how a value is read in pieces until
// SQL_NO_DATA. The last test checks random numerics against separate library routines.
struct ToC { // NOLINT(clang-analyzer-optin.performance.Padding): a table row, read in order
    SQLSMALLINT sql_type;
    // The spelling follows sql_type: binary data is hex digits, a timestamp ends in a separate
    // nanosecond field ("23:45:55 120000000" is .12 seconds), and interval fields are split by
    // blanks ("5 10 20 30 500000000" is 5 days 10:20:30.5).
    const char *value; // nullptr: NULL
    SQLSMALLINT c_type;
    // Counted in bytes, terminator included. With SQL_C_WCHAR, 6 bytes hold two 2-byte units and
    // the terminator, so a five-letter word is cut after two letters. SQL_C_BINARY has no
    // terminator and uses the whole buffer.
    SQLLEN buffer;      // BufferLength (ignored by fixed-size types)
    const char *expect; // the buffer as render_c shows it; nullptr: not looked at
    // Also decides the return code the test wants: empty for SQL_SUCCESS, class 01 for
    // SQL_SUCCESS_WITH_INFO, anything else for SQL_ERROR.
    const char *state;
    // The size of the whole converted value in bytes, without a terminator and before any cut:
    // "abcdef" into 6 bytes stores "abcde" but still reports 6.
    SQLLEN length; // *StrLen_or_IndPtr; `undefined` for errors
    // For SQL_C_NUMERIC, the most digits the record may hold: 123 at scale 2 needs five (12300),
    // so precision 4 gives 22003. For intervals with seconds, the number of fraction digits kept:
    // half a second is 500000 at precision 6, and is dropped with 01S07 at precision 0.
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
};

// What may be lost decides the state. Strings and hex digits can be cut anywhere with 01004. A
// number or timestamp as text can lose only its fraction: 1234.56 in 5 bytes gives "1234" and
// 01004, but in 4 bytes a whole digit would go, so it is 22003. Dates and times have to fit
// entirely. Conversion to an integer drops a fraction towards zero with 01S07 and refuses a whole
// part out of range with 22003. Unreadable text is 22018, and a pair of types with no conversion
// is 07006.
const ToC to_c_rows[] = {
    // Character data.
    {SQL_VARCHAR, "abcdef", SQL_C_CHAR, 7, "abcdef", "", 6},
    {SQL_VARCHAR, "abcdef", SQL_C_CHAR, 6, "abcde", "01004", 6},
    {SQL_VARCHAR, "abcdef", SQL_C_CHAR, 1, "", "01004", 6},
    {SQL_VARCHAR, "", SQL_C_CHAR, 1, "", "", 0},
    {SQL_LONGVARCHAR, "abcdef", SQL_C_CHAR, 4, "abc", "01004", 6},
    {SQL_VARCHAR, "h\xc3\xa9llo", SQL_C_WCHAR, 64, "h\xc3\xa9llo", "", 10},
    {SQL_VARCHAR, "h\xc3\xa9llo", SQL_C_WCHAR, 6, "h\xc3\xa9", "01004", 10},
    {SQL_WVARCHAR, "\xe2\x82\xac\xf0\x9d\x84\x9e", SQL_C_WCHAR, 64, "\xe2\x82\xac\xf0\x9d\x84\x9e",
     "", 6},
    {SQL_LONGVARCHAR, "h\xc3\xa9llo", SQL_C_WCHAR, 64, "h\xc3\xa9llo", "", 10},
    {SQL_VARCHAR, "abc", SQL_C_CHAR, -1, nullptr, "HY090", undefined},
    {SQL_LONGVARCHAR, " 42 ", SQL_C_SLONG, 0, "42", "", 4},
    {SQL_LONGVARCHAR, "4 2", SQL_C_SLONG, 0, nullptr, "22018", undefined},
    {SQL_LONGVARCHAR, "2001-02-03", SQL_C_TYPE_DATE, 0, "2001-02-03", "", 6},
    {SQL_VARCHAR, "ab", SQL_C_BINARY, 2, "6162", "", 2},
    {SQL_VARCHAR, "abc", SQL_C_BINARY, 2, "6162", "01004", 3},
    {SQL_VARCHAR, " 42 ", SQL_C_SLONG, 0, "42", "", 4},
    {SQL_VARCHAR, "-12.5", SQL_C_SSHORT, 0, "-12", "01S07", 2},
    {SQL_VARCHAR, "+1.5E3", SQL_C_SLONG, 0, "1500", "", 4},
    {SQL_VARCHAR, "300", SQL_C_STINYINT, 0, nullptr, "22003", undefined},
    {SQL_VARCHAR, "255", SQL_C_UTINYINT, 0, "255", "", 1},
    {SQL_VARCHAR, "-1", SQL_C_ULONG, 0, nullptr, "22003", undefined},
    {SQL_VARCHAR, "abc", SQL_C_SLONG, 0, nullptr, "22018", undefined},
    {SQL_VARCHAR, "12abc", SQL_C_SLONG, 0, nullptr, "22018", undefined},
    {SQL_VARCHAR, "1.2.3", SQL_C_SLONG, 0, nullptr, "22018", undefined},
    {SQL_VARCHAR, "", SQL_C_SLONG, 0, nullptr, "22018", undefined},
    {SQL_VARCHAR, "9223372036854775807", SQL_C_SBIGINT, 0, "9223372036854775807", "", 8},
    {SQL_VARCHAR, "9223372036854775808", SQL_C_SBIGINT, 0, nullptr, "22003", undefined},
    {SQL_VARCHAR, "18446744073709551615", SQL_C_UBIGINT, 0, "18446744073709551615", "", 8},
    {SQL_VARCHAR, "1.000000000000000000000000000000000000000000001", SQL_C_SLONG, 0, "1", "01S07",
     4},
    {SQL_VARCHAR, "0.1", SQL_C_DOUBLE, 0, "0.1", "", 8},
    {SQL_VARCHAR, "1e400", SQL_C_DOUBLE, 0, nullptr, "22003", undefined},
    {SQL_VARCHAR, "1e39", SQL_C_FLOAT, 0, nullptr, "22003", undefined},
    {SQL_VARCHAR, "1e-310", SQL_C_DOUBLE, 0, "1e-310", "", 8},
    {SQL_VARCHAR, "340282366920938463463374607431768211455", SQL_C_FLOAT, 0, nullptr, "22003",
     undefined},
    {SQL_VARCHAR, "-1e-50", SQL_C_FLOAT, 0, "-0", "", 4},
    {SQL_VARCHAR, "1.00000005960464477550", SQL_C_FLOAT, 0, "1.0000001", "", 4},
    {SQL_VARCHAR, "inf", SQL_C_DOUBLE, 0, nullptr, "22018", undefined},
    {SQL_VARCHAR, "1", SQL_C_BIT, 0, "1", "", 1},
    {SQL_VARCHAR, "1.5", SQL_C_BIT, 0, "1", "01S07", 1},
    {SQL_VARCHAR, "2", SQL_C_BIT, 0, nullptr, "22003", undefined},
    {SQL_VARCHAR, "-0.5", SQL_C_BIT, 0, nullptr, "22003", undefined},
    {SQL_VARCHAR, "12.345", SQL_C_NUMERIC, 0, "5,2,1,1234", "01S07", 19, 5, 2},
    {SQL_VARCHAR, "2023-02-28", SQL_C_TYPE_DATE, 0, "2023-02-28", "", 6},
    {SQL_VARCHAR, " {d '2023-02-28'} ", SQL_C_TYPE_DATE, 0, "2023-02-28", "", 6},
    {SQL_VARCHAR, "2023-02-30", SQL_C_TYPE_DATE, 0, nullptr, "22008", undefined},
    {SQL_VARCHAR, "2023/02/28", SQL_C_TYPE_DATE, 0, nullptr, "22018", undefined},
    {SQL_VARCHAR, "{t '2023-02-28'}", SQL_C_TYPE_DATE, 0, nullptr, "22018", undefined},
    {SQL_VARCHAR, "2023-02-28 10:00:00", SQL_C_TYPE_DATE, 0, "2023-02-28", "01S07", 6},
    {SQL_VARCHAR, "2023-02-28 00:00:00", SQL_C_DATE, 0, "2023-02-28", "", 6},
    {SQL_VARCHAR, "10:20:30", SQL_C_TYPE_TIME, 0, "10:20:30", "", 6},
    {SQL_VARCHAR, "2023-02-28 10:20:30.5", SQL_C_TYPE_TIME, 0, "10:20:30", "01S07", 6},
    {SQL_VARCHAR, "24:00:00", SQL_C_TYPE_TIME, 0, nullptr, "22008", undefined},
    {SQL_VARCHAR, "{ts '2023-02-28 10:20:30.123456789'}", SQL_C_TYPE_TIMESTAMP, 0,
     "2023-02-28 10:20:30 123456789", "", 16},
    {SQL_VARCHAR, "2023-02-28 10:20:30.1234567891", SQL_C_TYPE_TIMESTAMP, 0,
     "2023-02-28 10:20:30 123456789", "01S07", 16},
    {SQL_VARCHAR, "2023-02-28", SQL_C_TIMESTAMP, 0, "2023-02-28 00:00:00 0", "", 16},
    {SQL_VARCHAR, "1-06", SQL_C_INTERVAL_YEAR_TO_MONTH, 0, "I7:1Y6M", "", 28},
    {SQL_VARCHAR, "INTERVAL '5 10:20:30.5' DAY TO SECOND", SQL_C_INTERVAL_DAY_TO_SECOND, 0,
     "I10:5D10H20M30S500000F", "", 28, 6},
    {SQL_VARCHAR, "INTERVAL '5' HOUR", SQL_C_INTERVAL_DAY, 0, nullptr, "22018", undefined},
    {SQL_VARCHAR, "1-12", SQL_C_INTERVAL_YEAR_TO_MONTH, 0, nullptr, "22018", undefined},
    {SQL_VARCHAR, "99999999999", SQL_C_INTERVAL_DAY, 0, nullptr, "22015", undefined},

    // Exact numerics.
    {SQL_DECIMAL, "1234.56", SQL_C_CHAR, 8, "1234.56", "", 7},
    {SQL_DECIMAL, "1234.56", SQL_C_CHAR, 5, "1234", "01004", 7},
    {SQL_DECIMAL, "1234.56", SQL_C_CHAR, 4, nullptr, "22003", undefined},
    {SQL_DECIMAL, "1234.56", SQL_C_FLOAT, 0, "1234.56", "", 4},
    {SQL_DECIMAL, "1234.56", SQL_C_SSHORT, 0, "1234", "01S07", 2},
    {SQL_DECIMAL, "1234.56", SQL_C_STINYINT, 0, nullptr, "22003", undefined},
    {SQL_DECIMAL, "-1234.5", SQL_C_WCHAR, 64, "-1234.5", "", 14},
    {SQL_DECIMAL, "-1234.5", SQL_C_WCHAR, 10, nullptr, "22003", undefined},
    {SQL_NUMERIC, "12345678901234567890.123", SQL_C_CHAR, 64, "12345678901234567890.123", "", 24},
    {SQL_NUMERIC, "12345678901234567890.123", SQL_C_SBIGINT, 0, nullptr, "22003", undefined},
    {SQL_NUMERIC, "12345678901234567890.123", SQL_C_UBIGINT, 0, "12345678901234567890", "01S07", 8},
    {SQL_NUMERIC, "-9223372036854775808", SQL_C_SBIGINT, 0, "-9223372036854775808", "", 8},
    {SQL_NUMERIC, "-9223372036854775808.5", SQL_C_SBIGINT, 0, "-9223372036854775808", "01S07", 8},
    {SQL_NUMERIC, "-9223372036854775809", SQL_C_SBIGINT, 0, nullptr, "22003", undefined},
    {SQL_NUMERIC, "12345678901234567890.123", SQL_C_NUMERIC, 0, "38,2,1,1234567890123456789012",
     "01S07", 19, 38, 2},
    {SQL_NUMERIC, "12345678901234567890.123", SQL_C_NUMERIC, 0, "38,5,1,1234567890123456789012300",
     "", 19, 38, 5},
    {SQL_NUMERIC, "12345678901234567890.123", SQL_C_NUMERIC, 0, nullptr, "22003", undefined, 20, 2},
    {SQL_NUMERIC, "-0.004", SQL_C_NUMERIC, 0, "10,2,1,0", "01S07", 19, 10, 2},
    {SQL_NUMERIC, "-7.5", SQL_C_NUMERIC, 0, "10,1,0,75", "", 19, 10, 1},
    {SQL_NUMERIC, "-0.5", SQL_C_SLONG, 0, "0", "01S07", 4},
    {SQL_NUMERIC, "0.1", SQL_C_DOUBLE, 0, "0.1", "", 8},
    {SQL_NUMERIC, "1.00000005960464477550", SQL_C_FLOAT, 0, "1.0000001", "", 4},
    {SQL_NUMERIC, "340282366920938463463374607431768211455", SQL_C_FLOAT, 0, nullptr, "22003",
     undefined},
    {SQL_NUMERIC, "-340282366920938463463374607431768211455", SQL_C_DOUBLE, 0,
     "-3.402823669209385e+38", "", 8},
    {SQL_NUMERIC, "1", SQL_C_BIT, 0, "1", "", 1},
    {SQL_NUMERIC, "1.5", SQL_C_BIT, 0, "1", "01S07", 1},
    {SQL_NUMERIC, "-1", SQL_C_BIT, 0, nullptr, "22003", undefined},
    {SQL_NUMERIC, "90", SQL_C_INTERVAL_MINUTE, 0, "I5:0D0H90M0S0F", "", 28},
    {SQL_NUMERIC, "-1.25", SQL_C_INTERVAL_SECOND, 0, "I6:-0D0H0M1S250000F", "", 28, 6},
    {SQL_NUMERIC, "1.5", SQL_C_INTERVAL_DAY, 0, "I3:1D0H0M0S0F", "01S07", 28},
    {SQL_NUMERIC, "1", SQL_C_INTERVAL_YEAR_TO_MONTH, 0, nullptr, "22015", undefined},
    {SQL_NUMERIC, "1", SQL_C_TYPE_DATE, 0, nullptr, "07006", undefined},
    {SQL_INTEGER, "-5", SQL_C_ULONG, 0, nullptr, "22003", undefined},
    {SQL_INTEGER, "70000", SQL_C_SSHORT, 0, nullptr, "22003", undefined},
    {SQL_INTEGER, "65535", SQL_C_USHORT, 0, "65535", "", 2},
    {SQL_INTEGER, "-2147483648", SQL_C_CHAR, 12, "-2147483648", "", 11},
    {SQL_INTEGER, "-2147483648", SQL_C_SBIGINT, 0, "-2147483648", "", 8},
    {SQL_INTEGER, "123", SQL_C_NUMERIC, 0, "5,2,1,12300", "", 19, 5, 2},
    {SQL_INTEGER, "123", SQL_C_NUMERIC, 0, nullptr, "22003", undefined, 4, 2},
    {SQL_SMALLINT, "-7", SQL_C_BINARY, 2, "F9FF", "", 2},
    {SQL_INTEGER, "1", SQL_C_BINARY, 2, nullptr, "22003", undefined},
    {SQL_BIGINT, "4294967296", SQL_C_ULONG, 0, nullptr, "22003", undefined},
    {SQL_BIGINT, "-9000000000", SQL_C_CHAR, 16, "-9000000000", "", 11},
    {SQL_BIGINT, "9007199254740993", SQL_C_DOUBLE, 0, "9007199254740992", "", 8},

    // Approximate numerics.
    {SQL_DOUBLE, "1.2345678", SQL_C_DOUBLE, 0, "1.2345678", "", 8},
    {SQL_DOUBLE, "1.2345678", SQL_C_FLOAT, 0, "1.2345678", "", 4},
    {SQL_DOUBLE, "1.2345678", SQL_C_STINYINT, 0, "1", "01S07", 1},
    {SQL_DOUBLE, "1e300", SQL_C_FLOAT, 0, nullptr, "22003", undefined},
    {SQL_DOUBLE, "1e20", SQL_C_SBIGINT, 0, nullptr, "22003", undefined},
    {SQL_DOUBLE, "-1.5", SQL_C_CHAR, 64, "-1.5", "", 4},
    {SQL_DOUBLE, "123456.5", SQL_C_CHAR, 7, "123456", "01004", 8},
    {SQL_DOUBLE, "123456.5", SQL_C_CHAR, 5, nullptr, "22003", undefined},
    {SQL_DOUBLE, "1e30", SQL_C_CHAR, 64, "1e+30", "", 5},
    {SQL_DOUBLE, "1e30", SQL_C_CHAR, 4, nullptr, "22003", undefined},
    {SQL_REAL, "0.1", SQL_C_CHAR, 16, "0.1", "", 3},
    {SQL_REAL, "0.1", SQL_C_DOUBLE, 0, "0.10000000149011612", "", 8},
    {SQL_DOUBLE, "0.1", SQL_C_NUMERIC, 0, "10,3,1,100", "", 19, 10, 3},
    {SQL_DOUBLE, "2.5e-7", SQL_C_NUMERIC, 0, "10,6,1,0", "01S07", 19, 10, 6},
    {SQL_DOUBLE, "1", SQL_C_INTERVAL_DAY, 0, nullptr, "07006", undefined},
    {SQL_FLOAT, "-0.75", SQL_C_BIT, 0, nullptr, "22003", undefined},

    // Bits.
    {SQL_BIT, "1", SQL_C_CHAR, 2, "1", "", 1},
    {SQL_BIT, "1", SQL_C_CHAR, 1, nullptr, "22003", undefined},
    {SQL_BIT, "0", SQL_C_WCHAR, 4, "0", "", 2},
    {SQL_BIT, "0", SQL_C_SLONG, 0, "0", "", 4},
    {SQL_BIT, "1", SQL_C_DOUBLE, 0, "1", "", 8},
    {SQL_BIT, "1", SQL_C_BIT, 0, "1", "", 1},
    {SQL_BIT, "1", SQL_C_BINARY, 1, "01", "", 1},
    {SQL_BIT, "1", SQL_C_TYPE_DATE, 0, nullptr, "07006", undefined},

    // Binary data.
    {SQL_VARBINARY, "00FF10", SQL_C_CHAR, 7, "00FF10", "", 6},
    {SQL_VARBINARY, "00FF10", SQL_C_CHAR, 6, "00FF1", "01004", 6},
    {SQL_VARBINARY, "00FF10", SQL_C_WCHAR, 14, "00FF10", "", 12},
    {SQL_VARBINARY, "00FF10", SQL_C_BINARY, 3, "00FF10", "", 3},
    {SQL_VARBINARY, "00FF10", SQL_C_BINARY, 2, "00FF", "01004", 3},
    {SQL_VARBINARY, "", SQL_C_BINARY, 2, "", "", 0},
    {SQL_LONGVARBINARY, "00FF10", SQL_C_BINARY, 8, "00FF10", "", 3},
    {SQL_LONGVARBINARY, "00FF10", SQL_C_CHAR, 8, "00FF10", "", 6},
    {SQL_LONGVARBINARY, nullptr, SQL_C_BINARY, 8, nullptr, "", SQL_NULL_DATA},
    {SQL_BINARY, "00", SQL_C_SLONG, 0, nullptr, "07006", undefined},

    // Dates and times.
    {SQL_TYPE_DATE, "1992-12-31", SQL_C_CHAR, 11, "1992-12-31", "", 10},
    {SQL_TYPE_DATE, "1992-12-31", SQL_C_CHAR, 10, nullptr, "22003", undefined},
    {SQL_TYPE_DATE, "1992-12-31", SQL_C_WCHAR, 22, "1992-12-31", "", 20},
    {SQL_TYPE_DATE, "1992-12-31", SQL_C_TYPE_TIMESTAMP, 0, "1992-12-31 00:00:00 0", "", 16},
    {SQL_TYPE_DATE, "1992-12-31", SQL_C_DATE, 0, "1992-12-31", "", 6},
    {SQL_TYPE_DATE, "1992-12-31", SQL_C_BINARY, 6, "C8070C001F00", "", 6},
    {SQL_TYPE_DATE, "1992-12-31", SQL_C_BINARY, 5, nullptr, "22003", undefined},
    {SQL_TYPE_DATE, "1992-12-31", SQL_C_TYPE_TIME, 0, nullptr, "07006", undefined},
    {SQL_TYPE_DATE, "1992-12-31", SQL_C_SLONG, 0, nullptr, "07006", undefined},
    {SQL_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_C_CHAR, 23, "1992-12-31 23:45:55.12",
     "", 22},
    {SQL_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_C_CHAR, 22, "1992-12-31 23:45:55.1",
     "01004", 22},
    {SQL_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_C_CHAR, 18, nullptr, "22003",
     undefined},
    {SQL_TYPE_TIMESTAMP, "1992-12-31 23:45:55 0", SQL_C_CHAR, 20, "1992-12-31 23:45:55", "", 19},
    {SQL_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_C_TYPE_DATE, 0, "1992-12-31", "01S07",
     6},
    {SQL_TYPE_TIMESTAMP, "1992-12-31 00:00:00 0", SQL_C_TYPE_DATE, 0, "1992-12-31", "", 6},
    {SQL_TYPE_TIMESTAMP, "1992-12-31 23:45:55 120000000", SQL_C_TYPE_TIME, 0, "23:45:55", "01S07",
     6},
    {SQL_TYPE_TIMESTAMP, "1992-12-31 23:45:55 0", SQL_C_TIME, 0, "23:45:55", "", 6},
    {SQL_TYPE_TIMESTAMP, "1992-12-31 23:45:55 7", SQL_C_TYPE_TIMESTAMP, 0, "1992-12-31 23:45:55 7",
     "", 16},
    {SQL_TYPE_TIME, "23:45:55", SQL_C_CHAR, 9, "23:45:55", "", 8},
    {SQL_TYPE_TIME, "23:45:55", SQL_C_CHAR, 8, nullptr, "22003", undefined},
    {SQL_TYPE_TIME, "23:45:55", SQL_C_TYPE_DATE, 0, nullptr, "07006", undefined},

    // Intervals.
    {SQL_INTERVAL_YEAR_TO_MONTH, "-1 6", SQL_C_CHAR, 16, "-1-06", "", 5},
    {SQL_INTERVAL_DAY_TO_SECOND, "5 10 20 30 500000000", SQL_C_CHAR, 32, "5 10:20:30.5", "", 12},
    {SQL_INTERVAL_DAY_TO_SECOND, "5 10 20 30 500000000", SQL_C_CHAR, 11, "5 10:20:30", "01004", 12},
    {SQL_INTERVAL_DAY_TO_SECOND, "5 10 20 30 500000000", SQL_C_CHAR, 10, nullptr, "22003",
     undefined},
    {SQL_INTERVAL_DAY_TO_SECOND, "5 10 20 30 500000000", SQL_C_INTERVAL_DAY_TO_SECOND, 0,
     "I10:5D10H20M30S500000F", "", 28, 6},
    {SQL_INTERVAL_DAY_TO_SECOND, "5 10 20 30 500000000", SQL_C_INTERVAL_DAY_TO_SECOND, 0,
     "I10:5D10H20M30S0F", "01S07", 28, 0},
    {SQL_INTERVAL_DAY_TO_SECOND, "5 10 20 30 500000000", SQL_C_INTERVAL_HOUR, 0, "I4:0D130H0M0S0F",
     "01S07", 28},
    {SQL_INTERVAL_DAY_TO_SECOND, "5 10 20 30 0", SQL_C_INTERVAL_YEAR, 0, nullptr, "07006",
     undefined},
    {SQL_INTERVAL_YEAR_TO_MONTH, "1 6", SQL_C_INTERVAL_MONTH, 0, "I2:0Y18M", "", 28},
    {SQL_INTERVAL_MONTH, "30", SQL_C_INTERVAL_YEAR_TO_MONTH, 0, "I7:2Y6M", "", 28},
    {SQL_INTERVAL_MINUTE, "90", SQL_C_SLONG, 0, "90", "", 4},
    {SQL_INTERVAL_SECOND, "-2 500000000", SQL_C_SLONG, 0, "-2", "01S07", 4},
    {SQL_INTERVAL_SECOND, "2 500000000", SQL_C_NUMERIC, 0, "5,1,1,25", "", 19, 5, 1},
    {SQL_INTERVAL_DAY_TO_HOUR, "1 2", SQL_C_SLONG, 0, nullptr, "07006", undefined},
    {SQL_INTERVAL_MONTH, "5", SQL_C_BINARY, 28,
     "02000000000000000000000005000000000000000000000000000000", "", 28},
    {SQL_INTERVAL_MONTH, "5", SQL_C_BINARY, 27, nullptr, "22003", undefined},

    // NULL, and the C types SQL_C_DEFAULT stands for.
    {SQL_INTEGER, nullptr, SQL_C_SLONG, 0, nullptr, "", SQL_NULL_DATA},
    {SQL_VARCHAR, nullptr, SQL_C_CHAR, 8, nullptr, "", SQL_NULL_DATA},
    {SQL_LONGVARCHAR, nullptr, SQL_C_CHAR, 8, nullptr, "", SQL_NULL_DATA},
    {SQL_INTEGER, "7", SQL_C_DEFAULT, 0, "7", "", 4},
    {SQL_SMALLINT, "-7", SQL_C_DEFAULT, 0, "-7", "", 2},
    {SQL_DECIMAL, "1.50", SQL_C_DEFAULT, 16, "1.50", "", 4},
    {SQL_REAL, "0.5", SQL_C_DEFAULT, 0, "0.5", "", 4},
    {SQL_TYPE_DATE, "2001-02-03", SQL_C_DEFAULT, 0, "2001-02-03", "", 6},
    {SQL_INTEGER, "7", 12345, 0, nullptr, "HY003", undefined},
    {SQL_VARCHAR, "7", SQL_C_GUID, 0, nullptr, "07006", undefined},
};

// Labels a row in failure output. A null value is replaced by the word NULL because adding a null
// pointer to a std::string is undefined. Precision and scale are left out, so rows that differ
// only in those, such as the three for 12345678901234567890.123 to SQL_C_NUMERIC, carry the same
// label.
std::string describe(const ToC &row) {
    return std::string("sql ") + std::to_string(row.sql_type) + " '" +
           (row.value ? row.value : "NULL") + "' to c " + std::to_string(row.c_type) + " buffer " +
           std::to_string(row.buffer);
}

// Adds nothing to Pool; it only gives the tests a suite name of their own. The tests take Value
// pointers from the fixture's helpers and never release them.
class ToCTest : public Pool {};

TEST_F(ToCTest, TableBoundAndFirstPiece) {
    for (const ToC &row : to_c_rows) {
        // Both passes expect the same results, because a first SQLGetData call starts at offset 0
        // and so has the whole value ahead of it, just like a bound column.
        for (bool pieces : {false, true}) {
            SCOPED_TRACE(describe(row) + (pieces ? " (SQLGetData)" : " (bound)"));
            Value *v = make(row.sql_type, row.value);
            // Aligned because the same bytes receive integers, doubles and date or interval
            // structures, depending on the row. The largest BufferLength in the table is 64, so
            // the byte just after it still lies inside the array.
            alignas(16) unsigned char buffer[128];
            // The fill marks bytes nobody wrote, which the check after the rendering relies on.
            std::memset(buffer, 0xEE, sizeof buffer);
            // No row expects this length, so a successful conversion that forgets to store one
            // fails the comparison below.
            SQLLEN length = -12345;
            SQLLEN offset = 0;
            QbdCTarget target{};
            target.c_type = row.c_type;
            target.data = buffer;
            target.buffer_length = row.buffer;
            target.length = &length;
            // Length and indicator share one variable, as when an application passes a single
            // StrLen_or_IndPtr. For NULL it therefore ends up as SQL_NULL_DATA.
            target.indicator = &length;
            target.precision = row.precision;
            target.scale = row.scale;
            target.offset = pieces ? &offset : nullptr;
            QbdConvStatus status{};
            SQLRETURN rc = qbd_value_to_c(v, row.sql_type, &target, &status);
            EXPECT_EQ(std::string(status.sqlstate), row.state);
            SQLRETURN want = SQL_ERROR;
            // Maps the SQLSTATE class to a return code: "" is success, "01004" and "01S07" are
            // success with information, and "22003" or "HY090" are errors.
            if (row.state[0] == '\0')
                want = SQL_SUCCESS;
            else if (row.state[0] == '0' && row.state[1] == '1')
                want = SQL_SUCCESS_WITH_INFO;
            EXPECT_EQ(rc, want);
            EXPECT_EQ(status.rc, rc);
            // After an error the row's length is only a placeholder and the buffer has no promised
            // content, so a message is all that is still required.
            if (rc == SQL_ERROR) {
                EXPECT_STRNE(status.message, "");
                continue;
            }
            EXPECT_EQ(length, row.length);
            // The row says SQL_C_DEFAULT, but rendering needs the real layout of the buffer: a
            // SQL_DECIMAL row, for example, was written as SQL_C_CHAR.
            SQLSMALLINT shown =
                row.c_type == SQL_C_DEFAULT ? qbd_default_c_type(row.sql_type) : row.c_type;
            // Null for the successful NULL rows, whose length is negative and whose buffer holds
            // no value to render.
            if (row.expect) {
                // A truncated value reports more than the buffer holds, so the smaller size is
                // used: 00FF10 into 2 binary bytes has length 3 but renders as 00FF. Fixed-size
                // rows have a BufferLength of 0 and pass that, so rendering them has to go by the
                // C type alone.
                EXPECT_EQ(render_c(shown, buffer, row.buffer < length ? row.buffer : length),
                          row.expect);
            }
            // A bound buffer is never written past its length.
            if (row.buffer > 0 &&
                (shown == SQL_C_CHAR || shown == SQL_C_WCHAR || shown == SQL_C_BINARY)) {
                // Index row.buffer is the first byte beyond what the caller offered. Fixed-size
                // types are left out because they ignore BufferLength and write at index 0 even
                // when it is 0.
                EXPECT_EQ(buffer[row.buffer], 0xEE);
            }
        }
    }
}

// SQLGetData in pieces: each call's text, state and the length that
// remained before it, then SQL_NO_DATA.
struct Piece {
    const char *text;
    const char *state;
    // Goes down by what each call delivered: "abcdefgh" in 4-byte buffers moves three characters
    // at a time, so the lengths are 8, 5 and 2.
    SQLLEN length;
};
// One value read through a buffer of constant size, with the results of the successive calls in
// order. The last piece has an empty state, because the call that delivers the end of the value is
// not truncated.
struct Pieces { // NOLINT(clang-analyzer-optin.performance.Padding)
    SQLSMALLINT sql_type;
    const char *value;
    SQLSMALLINT c_type;
    SQLLEN buffer;
    std::vector<Piece> pieces;
};

// The rows cover the ways a cut can fall. Text gives up room for a terminator in each piece, so
// 00FF10 as characters in 4 bytes comes as "00F" and "F10", splitting a byte, while as
// SQL_C_BINARY in 2 bytes it comes as two bytes and then one. A decimal can also continue:
// -1234.5678 in 8 bytes gives "-1234.5", then "678". Several rows are repeated with a long type to
// hold long data to the same pieces.
const Pieces pieces_rows[] = {
    {SQL_VARCHAR,
     "abcdefgh",
     SQL_C_CHAR,
     4,
     {{"abc", "01004", 8}, {"def", "01004", 5}, {"gh", "", 2}}},
    {SQL_VARCHAR, "abcdef", SQL_C_CHAR, 4, {{"abc", "01004", 6}, {"def", "", 3}}},
    {SQL_LONGVARCHAR,
     "abcdefgh",
     SQL_C_CHAR,
     4,
     {{"abc", "01004", 8}, {"def", "01004", 5}, {"gh", "", 2}}},
    {SQL_VARCHAR, "", SQL_C_CHAR, 4, {{"", "", 0}}},
    {SQL_VARCHAR,
     "h\xc3\xa9llo",
     SQL_C_WCHAR,
     6,
     {{"h\xc3\xa9", "01004", 10}, {"ll", "01004", 6}, {"o", "", 2}}},
    {SQL_LONGVARCHAR,
     "h\xc3\xa9llo",
     SQL_C_WCHAR,
     6,
     {{"h\xc3\xa9", "01004", 10}, {"ll", "01004", 6}, {"o", "", 2}}},
    {SQL_VARBINARY, "00FF10", SQL_C_CHAR, 5, {{"00FF", "01004", 6}, {"10", "", 2}}},
    {SQL_VARBINARY, "00FF10", SQL_C_WCHAR, 10, {{"00FF", "01004", 12}, {"10", "", 4}}},
    // Each piece fills the buffer, a byte's two digits in two pieces if need be.
    {SQL_VARBINARY, "00FF10", SQL_C_CHAR, 4, {{"00F", "01004", 6}, {"F10", "", 3}}},
    {SQL_VARBINARY,
     "00FF10",
     SQL_C_WCHAR,
     4,
     {{"0", "01004", 12},
      {"0", "01004", 10},
      {"F", "01004", 8},
      {"F", "01004", 6},
      {"1", "01004", 4},
      {"0", "", 2}}},
    {SQL_VARBINARY, "00FF10", SQL_C_BINARY, 2, {{"00FF", "01004", 3}, {"10", "", 1}}},
    {SQL_LONGVARBINARY, "00FF1020", SQL_C_BINARY, 3, {{"00FF10", "01004", 4}, {"20", "", 1}}},
    {SQL_LONGVARBINARY, "00FF1020", SQL_C_CHAR, 5, {{"00FF", "01004", 8}, {"1020", "", 4}}},
    {SQL_VARCHAR, "abc", SQL_C_BINARY, 2, {{"6162", "01004", 3}, {"63", "", 1}}},
    {SQL_DECIMAL, "-1234.5678", SQL_C_CHAR, 8, {{"-1234.5", "01004", 10}, {"678", "", 3}}},
    {SQL_INTEGER, "42", SQL_C_SLONG, 0, {{"42", "", 4}}},
    {SQL_TYPE_DATE, "2001-02-03", SQL_C_CHAR, 64, {{"2001-02-03", "", 10}}},
};

TEST_F(ToCTest, PiecesThenNoData) {
    for (const Pieces &row : pieces_rows) {
        // Builds a string straight from the value, so a row here must not be NULL; NULL is read
        // twice in a test of its own.
        SCOPED_TRACE(std::string(row.value) + " to c " + std::to_string(row.c_type));
        Value *v = make(row.sql_type, row.value);
        // Lives outside the loop because it carries the position from call to call. Set back to 0
        // for each piece, it would return the first piece every time.
        SQLLEN offset = 0;
        for (const Piece &piece : row.pieces) {
            SCOPED_TRACE(piece.text);
            alignas(16) unsigned char buffer[64];
            // Refilled for each piece, so characters left by a longer earlier piece cannot pass
            // for part of a shorter one.
            std::memset(buffer, 0xEE, sizeof buffer);
            SQLLEN length = -12345;
            // The fields are filled by position: C type, data, buffer length, length pointer,
            // indicator pointer, precision, scale, offset and leading precision. The two pointers
            // have the same type, so swapping them would still compile.
            QbdCTarget target{row.c_type, buffer, row.buffer, &length, &length, 0, 0, &offset, 0};
            QbdConvStatus status{};
            SQLRETURN rc = qbd_value_to_c(v, row.sql_type, &target, &status);
            EXPECT_EQ(std::string(status.sqlstate), piece.state);
            // Any state counts as success with information, so the table can describe truncated
            // pieces but not a piece that fails.
            EXPECT_EQ(rc, piece.state[0] ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
            EXPECT_EQ(length, piece.length);
            // Only binary data is limited to the buffer size, having no terminator to mark its
            // end. Text passes the full remaining length, 8 for a piece that holds just "abc", and
            // its rendering has to stop at the terminator.
            SQLLEN shown = row.c_type == SQL_C_BINARY && row.buffer < length ? row.buffer : length;
            EXPECT_EQ(render_c(row.c_type, buffer, shown), piece.text);
        }
        SQLLEN length = -12345;
        char buffer[64];
        QbdCTarget target{row.c_type, buffer, row.buffer, &length, &length, 0, 0, &offset, 0};
        QbdConvStatus status{};
        // Holds for the empty string too: it is delivered once with length 0, and only then comes
        // SQL_NO_DATA. The offset must therefore change even when no bytes were moved.
        EXPECT_EQ(qbd_value_to_c(v, row.sql_type, &target, &status), SQL_NO_DATA);
        // A call that returns SQL_NO_DATA leaves the caller's length untouched.
        EXPECT_EQ(length, -12345);
        // A new column starts again from the beginning.
        offset = 0;
        // Depending on the row, the restarted read either completes or is truncated again, so the
        // test only asks that it is not SQL_NO_DATA.
        EXPECT_NE(qbd_value_to_c(v, row.sql_type, &target, &status), SQL_NO_DATA);
    }
}

TEST_F(ToCTest, NullNeedsAnIndicatorAndIsReturnedOnce) {
    Value *v = make(SQL_INTEGER, nullptr);
    SQLINTEGER data = 0;
    QbdConvStatus status{};
    // With neither a length nor an indicator pointer there is nowhere to report NULL, and leaving
    // the data unchanged would hide it, hence 22002.
    QbdCTarget no_indicator{SQL_C_SLONG, &data, 0, nullptr, nullptr, 0, 0, nullptr, 0};
    EXPECT_EQ(qbd_value_to_c(v, SQL_INTEGER, &no_indicator, &status), SQL_ERROR);
    EXPECT_STREQ(status.sqlstate, "22002");

    // A separate length pointer is left alone; the indicator says NULL.
    SQLLEN length = 77, indicator = 0, offset = 0;
    QbdCTarget split{SQL_C_SLONG, &data, 0, &length, &indicator, 0, 0, &offset, 0};
    EXPECT_EQ(qbd_value_to_c(v, SQL_INTEGER, &split, &status), SQL_SUCCESS);
    EXPECT_EQ(indicator, SQL_NULL_DATA);
    EXPECT_EQ(length, 77);
    // The previous call moved the offset although NULL has no bytes, so the same target is now
    // used up.
    EXPECT_EQ(qbd_value_to_c(v, SQL_INTEGER, &split, &status), SQL_NO_DATA);

    // Not NULL with separate pointers: the length goes to one, 0 to the other.
    Value *seven = make(SQL_INTEGER, "7");
    // A value other than 0 shows that the conversion really stores 0 for a column that is not
    // NULL.
    indicator = 99;
    // The offset was used up by the NULL above. Without it the target is a bound column, and the
    // new value is converted from its start.
    split.offset = nullptr;
    EXPECT_EQ(qbd_value_to_c(seven, SQL_INTEGER, &split, &status), SQL_SUCCESS);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(indicator, 0);
    EXPECT_EQ(data, 7);
}

// Lets an application ask for the size before it allocates. Nothing is copied into the missing
// buffer, yet the result is plain SQL_SUCCESS and not a truncation warning.
TEST_F(ToCTest, NullDataPointerReportsOnlyTheLength) {
    Value *v = make(SQL_VARCHAR, "abcdef");
    SQLLEN length = 0, offset = 0;
    QbdCTarget target{SQL_C_CHAR, nullptr, 0, &length, &length, 0, 0, &offset, 0};
    QbdConvStatus status{};
    EXPECT_EQ(qbd_value_to_c(v, SQL_VARCHAR, &target, &status), SQL_SUCCESS);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(offset, 0); // nothing was returned: the data is still to come
}

// Leading precision limits the digits of the interval's first field, counted after conversion: 5
// days 1 hour as hours is 5 * 24 + 1 = 121, three digits, so a limit of 2 gives 22015. Later
// fields do not count, which is why 99 years 11 months passes with 2. The row with 0 accepts 100
// days, so 0 does not stand for a two-digit limit.
TEST_F(ToCTest, IntervalLeadingPrecision) {
    struct Row { // NOLINT(clang-analyzer-optin.performance.Padding)
        SQLSMALLINT sql_type;
        const char *value;
        SQLSMALLINT c_type;
        SQLSMALLINT leading;
        const char *state;
    };
    const Row rows[] = {
        {SQL_INTERVAL_DAY, "99", SQL_C_INTERVAL_DAY, 2, ""},
        {SQL_INTERVAL_DAY, "100", SQL_C_INTERVAL_DAY, 2, "22015"},
        {SQL_INTERVAL_DAY, "100", SQL_C_INTERVAL_DAY, 3, ""},
        {SQL_INTERVAL_DAY, "100", SQL_C_INTERVAL_DAY, 0, ""},
        {SQL_INTERVAL_DAY_TO_HOUR, "5 1", SQL_C_INTERVAL_HOUR, 2, "22015"}, // 121 hours
        {SQL_INTERVAL_YEAR_TO_MONTH, "99 11", SQL_C_INTERVAL_YEAR_TO_MONTH, 2, ""},
        {SQL_VARCHAR, "123 04:00:00", SQL_C_INTERVAL_DAY_TO_SECOND, 2, "22015"},
        {SQL_NUMERIC, "1000", SQL_C_INTERVAL_MINUTE, 3, "22015"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.value) + " leading " + std::to_string(row.leading));
        Value *v = make(row.sql_type, row.value);
        SQL_INTERVAL_STRUCT iv{};
        SQLLEN length = 0;
        // The 6 is the seconds precision and the last field is the limit under test. It applies
        // equally to intervals, text and exact numerics as the source.
        QbdCTarget target{row.c_type, &iv, 0, &length, &length, 6, 0, nullptr, row.leading};
        QbdConvStatus status{};
        qbd_value_to_c(v, row.sql_type, &target, &status);
        EXPECT_STREQ(status.sqlstate, row.state);
    }
}

TEST_F(ToCTest, PaddedTextOfAnyLengthStillParses) {
    // A wide CHAR column pads with blanks, in the row and in long data.
    std::string padded = std::string(3000, ' ') + "-17" + std::string(3000, ' ');
    // The same text goes through both kinds of storage, inline and long data, under the same SQL
    // type. Only the three characters between 6000 blanks matter, so the padding must not count
    // against any limit on the text's size.
    for (Value *v : {text(padded), long_text(padded)}) {
        int32_t n = 0;
        SQLLEN length = 0;
        QbdCTarget target{SQL_C_SLONG, &n, 0, &length, &length, 0, 0, nullptr, 0};
        QbdConvStatus status{};
        EXPECT_EQ(qbd_value_to_c(v, SQL_CHAR, &target, &status), SQL_SUCCESS) << status.sqlstate;
        EXPECT_EQ(n, -17);
    }
    // 2002 characters with no blank among them, so nothing can be skipped as padding. The value is
    // exactly 1, which leaves the storage as the only reason for the two results to differ.
    std::string too_long = "1." + std::string(2000, '0');
    for (Value *v : {text(too_long), long_text(too_long)}) {
        double d = 0;
        SQLLEN length = 0;
        QbdCTarget target{SQL_C_DOUBLE, &d, 0, &length, &length, 0, 0, nullptr, 0};
        QbdConvStatus status{};
        qbd_value_to_c(v, SQL_CHAR, &target, &status);
        // Inline text is read whole; long text past the parsing room is refused.
        EXPECT_STREQ(status.sqlstate, v->value_type == VT_STRING ? "" : "22018");
    }
}

TEST_F(ToCTest, TimeToTimestampTakesTodaysDate) {
    Value *v = make(SQL_TYPE_TIME, "10:20:30");
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN length = 0;
    QbdCTarget target{SQL_C_TYPE_TIMESTAMP, &ts, 0, &length, &length, 0, 0, nullptr, 0};
    QbdConvStatus status{};
    // The clock is read on both sides of the conversion because midnight may fall in between; the
    // timestamp may carry the date of either reading.
    time_t before = time(nullptr);
    ASSERT_EQ(qbd_value_to_c(v, SQL_TYPE_TIME, &target, &status), SQL_SUCCESS);
    time_t after = time(nullptr);
    struct tm a {
    }, b{};
    localtime_r(&before, &a);
    localtime_r(&after, &b);
    // struct tm counts years from 1900 and months from 0, while the SQL structure holds the
    // calendar numbers: tm_year 124 and tm_mon 2 stand for March 2024.
    bool today = (ts.year == a.tm_year + 1900 && ts.month == a.tm_mon + 1 && ts.day == a.tm_mday) ||
                 (ts.year == b.tm_year + 1900 && ts.month == b.tm_mon + 1 && ts.day == b.tm_mday);
    EXPECT_TRUE(today);
    EXPECT_EQ(ts.hour, 10);
    EXPECT_EQ(ts.minute, 20);
    EXPECT_EQ(ts.second, 30);
    EXPECT_EQ(ts.fraction, 0u);
}

// Needs no stored values, so it does without the fixture. Exact decimals default to character
// data, SQL_FLOAT goes with SQL_DOUBLE and not with SQL_REAL, and the older SQL_DATE and
// SQL_TIMESTAMP codes keep their older C types. The SQL_C_DEFAULT rows of the conversion table
// rely on this mapping.
TEST(DefaultCType, EveryKitSqlType) {
    struct Row {
        SQLSMALLINT sql_type, c_type;
    };
    const Row rows[] = {
        {SQL_CHAR, SQL_C_CHAR},
        {SQL_VARCHAR, SQL_C_CHAR},
        {SQL_LONGVARCHAR, SQL_C_CHAR},
        {SQL_WCHAR, SQL_C_WCHAR},
        {SQL_WVARCHAR, SQL_C_WCHAR},
        {SQL_WLONGVARCHAR, SQL_C_WCHAR},
        {SQL_DECIMAL, SQL_C_CHAR},
        {SQL_NUMERIC, SQL_C_CHAR},
        {SQL_SMALLINT, SQL_C_SSHORT},
        {SQL_INTEGER, SQL_C_SLONG},
        {SQL_BIGINT, SQL_C_SBIGINT},
        {SQL_TINYINT, SQL_C_STINYINT},
        {SQL_BIT, SQL_C_BIT},
        {SQL_REAL, SQL_C_FLOAT},
        {SQL_FLOAT, SQL_C_DOUBLE},
        {SQL_DOUBLE, SQL_C_DOUBLE},
        {SQL_BINARY, SQL_C_BINARY},
        {SQL_VARBINARY, SQL_C_BINARY},
        {SQL_LONGVARBINARY, SQL_C_BINARY},
        {SQL_TYPE_DATE, SQL_C_TYPE_DATE},
        {SQL_TYPE_TIME, SQL_C_TYPE_TIME},
        {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
        {SQL_DATE, SQL_C_DATE},
        {SQL_TIMESTAMP, SQL_C_TIMESTAMP},
        {SQL_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_YEAR_TO_MONTH},
        {SQL_INTERVAL_MINUTE_TO_SECOND, SQL_C_INTERVAL_MINUTE_TO_SECOND},
    };
    for (const Row &row : rows)
        EXPECT_EQ(qbd_default_c_type(row.sql_type), row.c_type) << row.sql_type;
}

} // namespace

namespace {

// Exact numerics against the library's own numeric routines, written
// apart from the kit's: random magnitudes up to 128 bits at scales 0 to 38
// must render to the same digits and read back to the same record.
TEST_F(ToCTest, NumericsAgreeWithTheLibrary) {
    // A fixed seed gives the same 4000 numbers on each run, so a failure can be repeated.
    std::mt19937_64 random(20261224);
    for (int i = 0; i < 4000; ++i) {
        SQL_NUMERIC_STRUCT num{};
        // Choosing the number of bytes first spreads the magnitudes. Sixteen random bytes each
        // time would give almost nothing but numbers of 37 to 39 digits, and few whole parts would
        // fit in 64 bits.
        int bytes = 1 + static_cast<int>(random() % 16);
        for (int b = 0; b < bytes; ++b)
            num.val[b] = static_cast<SQLCHAR>(random());
        num.scale = static_cast<SQLSCHAR>(random() % 39);
        // 1 is positive and 0 negative. A zero magnitude can also get the negative sign, which the
        // comparisons below allow for.
        num.sign = static_cast<SQLCHAR>(random() % 2);
        num.precision = 38;
        Value *v = bare(VT_NUMERIC);
        // The record is stored directly instead of being parsed from text, so the conversion to
        // text is tested without depending on the conversion from it.
        v->data.numeric = num;
        char expected[200];
        int32_t full = 0;
        ASSERT_EQ(numeric_to_string(&num, expected, sizeof expected, &full), 0);

        char text[200];
        SQLLEN length = 0;
        QbdCTarget target{SQL_C_CHAR, text, sizeof text, &length, &length, 0, 0, nullptr, 0};
        QbdConvStatus status{};
        ASSERT_EQ(qbd_value_to_c(v, SQL_NUMERIC, &target, &status), SQL_SUCCESS);
        // The library drops trailing fraction zeros and writes zero with
        // its sign; the kit keeps the scale's digits and writes "0".
        std::string got = text;
        // Zeros are stripped only after a decimal point; otherwise 100 would become 1. So "1.500"
        // turns into "1.5" and "2.000" into "2", and the point itself ends the loop before it
        // reaches the whole part.
        if (got.find('.') != std::string::npos) {
            while (got.back() == '0')
                got.pop_back();
            if (got.back() == '.') got.pop_back();
        }
        // Runs after the stripping, so that "0.00" has already become "0" and is recognised too.
        if (got == "0" && num.sign == 0) got = "-0";
        EXPECT_EQ(got, expected) << text;

        // Within 64 bits the whole part is the library's integer.
        int64_t whole = 0;
        numeric_to_bigint(&num, &whole);
        int64_t kit = 0;
        QbdCTarget big{SQL_C_SBIGINT, &kit, 0, &length, &length, 0, 0, nullptr, 0};
        SQLRETURN rc = qbd_value_to_c(v, SQL_NUMERIC, &big, &status);
        // A result at either end of the 64-bit range is not compared, since it may stand for a
        // number outside it. Elsewhere success with information is accepted as well, because 12.34
        // gives 12 and loses its fraction.
        if (whole != INT64_MAX && whole != INT64_MIN) {
            ASSERT_NE(rc, SQL_ERROR) << text;
            EXPECT_EQ(kit, whole) << text;
        }

        // The text read back as SQL_C_NUMERIC at the record's scale is the
        // record (a negative zero reads as positive).
        SQL_NUMERIC_STRUCT back{};
        // The local array hides the fixture's method of the same name, hence the explicit this.
        Value *t = this->text(text);
        // Reading at the record's own scale brings back the same unscaled integer: 1.50 at scale 2
        // is 150 again.
        QbdCTarget numeric{SQL_C_NUMERIC, &back, 0, &length, &length, 38, num.scale, nullptr, 0};
        std::string digits;
        // Collects the significant digits, skipping the sign, the point and leading zeros:
        // "-0.0450" gives "450", which is the unscaled magnitude at scale 4.
        for (const char *p = text; *p; ++p)
            if (*p >= '0' && *p <= '9' && (!digits.empty() || *p != '0')) digits += *p;
        // A magnitude of 128 bits can reach 340282366920938463463374607431768211455, which has 39
        // digits. Such a number renders as text but has to be refused on the way back, and then
        // there is no record to compare.
        if (digits.size() > 38) { // past SQL_C_NUMERIC's precision
            EXPECT_EQ(qbd_value_to_c(t, SQL_VARCHAR, &numeric, &status), SQL_ERROR) << text;
            EXPECT_STREQ(status.sqlstate, "22003");
            continue;
        }
        // Plain success is required here: the scale has room for each fraction digit in the text,
        // so a 01S07 warning would mean that a digit was lost.
        ASSERT_EQ(qbd_value_to_c(t, SQL_VARCHAR, &numeric, &status), SQL_SUCCESS) << text;
        // Compares all 16 bytes, so the unused high bytes must come back as zeros too.
        EXPECT_EQ(std::memcmp(back.val, num.val, sizeof num.val), 0) << text;
        EXPECT_EQ(back.scale, num.scale);
        if (!numeric_is_zero(&num)) {
            EXPECT_EQ(back.sign, num.sign) << text;
        }
    }
}

} // namespace
