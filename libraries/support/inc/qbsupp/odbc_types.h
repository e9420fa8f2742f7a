/*
 * odbc_types.h: the ODBC standard structures and codes the library uses.
 *
 * When the platform's ODBC headers (<sql.h>, <sqlext.h>) are present they
 * are used as they are.  Otherwise, or when QBSUPP_OWN_ODBC_DEFINITIONS is
 * defined before the first include, the library defines the same types,
 * structures and codes itself with identical layout and values (64-bit
 * SQLLEN, 16-bit SQLWCHAR).  A driver that includes the platform headers
 * does so before this header, or not at all.
 */
#ifndef QBSUPP_ODBC_TYPES_H
#define QBSUPP_ODBC_TYPES_H

#include "qbsupp/common.h"

#if !defined(QBSUPP_OWN_ODBC_DEFINITIONS) && defined(__has_include)
#if __has_include(<sqlext.h>)
/* Reached only when the compiler offers __has_include and the own-definitions switch is off. The
   probe sits in a nested #if because a preprocessor without the operator could not parse it inside
   the outer condition. Leaving this macro undefined selects the #else branch below. */
#define QBSUPP_PLATFORM_ODBC 1
#endif
#endif

#ifdef QBSUPP_PLATFORM_ODBC
#include <sql.h>
#include <sqlext.h>
#else

/* ---- base types ---------------------------------------------------- */
typedef unsigned char SQLCHAR;
typedef signed char SQLSCHAR;
typedef short SQLSMALLINT;
typedef unsigned short SQLUSMALLINT;
/* Built on int rather than long, so it stays 32 bits wide on platforms where long has 64. */
typedef int SQLINTEGER;
typedef unsigned int SQLUINTEGER;
/* Relies on long being 64 bits wide, as it is under the LP64 model; SQLULEN rests on the same
   assumption. */
typedef long SQLLEN;
typedef unsigned long SQLULEN;
typedef SQLSMALLINT SQLRETURN;
typedef void *SQLPOINTER;
typedef void *SQLHANDLE;
/* Not interchangeable with wchar_t, which has 32 bits on Linux and other Unix systems: L"..."
   literals there do not have this element type. */
typedef unsigned short SQLWCHAR;
typedef double SQLDOUBLE;
typedef float SQLREAL;
typedef long long SQLBIGINT;
typedef unsigned long long SQLUBIGINT;

/* ---- return codes and special lengths ------------------------------- */
#define SQL_SUCCESS 0
#define SQL_SUCCESS_WITH_INFO 1
#define SQL_STILL_EXECUTING 2
#define SQL_NEED_DATA 99
#define SQL_NO_DATA 100
#define SQL_ERROR (-1)
#define SQL_INVALID_HANDLE (-2)
#define SQL_NTS (-3)
/* Shares the value -1 with SQL_ERROR. This one belongs in a length or indicator, the other in a
   return code, so the number means nothing without its context. */
#define SQL_NULL_DATA (-1)
/* Clearing bit 0 leaves zero for 0 and 1 alone, so one test accepts both success codes.
   SQL_NO_DATA stays 100, SQL_NEED_DATA becomes 98 and SQL_ERROR becomes -2, all non-zero and thus
   not successes. */
#define SQL_SUCCEEDED(rc) (((rc) & (~1)) == 0)

/* ---- SQL data types -------------------------------------------------- */
#define SQL_UNKNOWN_TYPE 0
#define SQL_CHAR 1
#define SQL_NUMERIC 2
#define SQL_DECIMAL 3
#define SQL_INTEGER 4
#define SQL_SMALLINT 5
#define SQL_FLOAT 6
#define SQL_REAL 7
#define SQL_DOUBLE 8
#define SQL_DATETIME 9
/* Same number as SQL_DATETIME, just as SQL_TIME equals SQL_INTERVAL below. A switch with a case
   for both names of a pair does not compile. */
#define SQL_DATE 9
#define SQL_INTERVAL 10
#define SQL_TIME 10
#define SQL_TIMESTAMP 11
#define SQL_VARCHAR 12
/* The date, time and timestamp types have a second set of codes, 91 to 93, beside 9 to 11 above.
   Code that must accept either set has to test for both. */
#define SQL_TYPE_DATE 91
#define SQL_TYPE_TIME 92
#define SQL_TYPE_TIMESTAMP 93
#define SQL_LONGVARCHAR (-1)
#define SQL_BINARY (-2)
#define SQL_VARBINARY (-3)
#define SQL_LONGVARBINARY (-4)
#define SQL_BIGINT (-5)
#define SQL_TINYINT (-6)
#define SQL_BIT (-7)
#define SQL_WCHAR (-8)
#define SQL_WVARCHAR (-9)
#define SQL_WLONGVARCHAR (-10)
#define SQL_GUID (-11)

/* ---- interval codes -------------------------------------------------- */
#define SQL_CODE_DATE 1
#define SQL_CODE_TIME 2
#define SQL_CODE_TIMESTAMP 3
/* The numbering starts again at 1, so 1 to 3 stand for DATE, TIME and TIMESTAMP or for YEAR, MONTH
   and DAY. Such a subcode can be read only together with its general type, SQL_DATETIME or
   SQL_INTERVAL. */
#define SQL_CODE_YEAR 1
#define SQL_CODE_MONTH 2
#define SQL_CODE_DAY 3
#define SQL_CODE_HOUR 4
#define SQL_CODE_MINUTE 5
#define SQL_CODE_SECOND 6
#define SQL_CODE_YEAR_TO_MONTH 7
#define SQL_CODE_DAY_TO_HOUR 8
#define SQL_CODE_DAY_TO_MINUTE 9
#define SQL_CODE_DAY_TO_SECOND 10
#define SQL_CODE_HOUR_TO_MINUTE 11
#define SQL_CODE_HOUR_TO_SECOND 12
#define SQL_CODE_MINUTE_TO_SECOND 13
/* Adding 100 makes one self-contained type code out of the subcode: YEAR is 101, DAY_TO_SECOND 110
   and MINUTE_TO_SECOND 113. Subtracting 100 gives the subcode back. */
#define SQL_INTERVAL_YEAR (100 + SQL_CODE_YEAR)
#define SQL_INTERVAL_MONTH (100 + SQL_CODE_MONTH)
#define SQL_INTERVAL_DAY (100 + SQL_CODE_DAY)
#define SQL_INTERVAL_HOUR (100 + SQL_CODE_HOUR)
#define SQL_INTERVAL_MINUTE (100 + SQL_CODE_MINUTE)
#define SQL_INTERVAL_SECOND (100 + SQL_CODE_SECOND)
#define SQL_INTERVAL_YEAR_TO_MONTH (100 + SQL_CODE_YEAR_TO_MONTH)
#define SQL_INTERVAL_DAY_TO_HOUR (100 + SQL_CODE_DAY_TO_HOUR)
#define SQL_INTERVAL_DAY_TO_MINUTE (100 + SQL_CODE_DAY_TO_MINUTE)
#define SQL_INTERVAL_DAY_TO_SECOND (100 + SQL_CODE_DAY_TO_SECOND)
#define SQL_INTERVAL_HOUR_TO_MINUTE (100 + SQL_CODE_HOUR_TO_MINUTE)
#define SQL_INTERVAL_HOUR_TO_SECOND (100 + SQL_CODE_HOUR_TO_SECOND)
#define SQL_INTERVAL_MINUTE_TO_SECOND (100 + SQL_CODE_MINUTE_TO_SECOND)

/* ---- C data types ---------------------------------------------------- */
#define SQL_SIGNED_OFFSET (-20)
/* The two offsets split one integer type into a signed and an unsigned C type. SQL_INTEGER is 4,
   so SQL_C_SLONG is 4 - 20 = -16 and SQL_C_ULONG is 4 - 22 = -18. */
#define SQL_UNSIGNED_OFFSET (-22)
#define SQL_C_CHAR SQL_CHAR
#define SQL_C_WCHAR SQL_WCHAR
#define SQL_C_LONG SQL_INTEGER
#define SQL_C_SHORT SQL_SMALLINT
#define SQL_C_FLOAT SQL_REAL
#define SQL_C_DOUBLE SQL_DOUBLE
#define SQL_C_NUMERIC SQL_NUMERIC
#define SQL_C_DEFAULT 99
#define SQL_C_DATE SQL_DATE
#define SQL_C_TIME SQL_TIME
#define SQL_C_TIMESTAMP SQL_TIMESTAMP
#define SQL_C_TYPE_DATE SQL_TYPE_DATE
#define SQL_C_TYPE_TIME SQL_TYPE_TIME
#define SQL_C_TYPE_TIMESTAMP SQL_TYPE_TIMESTAMP
#define SQL_C_INTERVAL_YEAR SQL_INTERVAL_YEAR
#define SQL_C_INTERVAL_MONTH SQL_INTERVAL_MONTH
#define SQL_C_INTERVAL_DAY SQL_INTERVAL_DAY
#define SQL_C_INTERVAL_HOUR SQL_INTERVAL_HOUR
#define SQL_C_INTERVAL_MINUTE SQL_INTERVAL_MINUTE
#define SQL_C_INTERVAL_SECOND SQL_INTERVAL_SECOND
#define SQL_C_INTERVAL_YEAR_TO_MONTH SQL_INTERVAL_YEAR_TO_MONTH
#define SQL_C_INTERVAL_DAY_TO_HOUR SQL_INTERVAL_DAY_TO_HOUR
#define SQL_C_INTERVAL_DAY_TO_MINUTE SQL_INTERVAL_DAY_TO_MINUTE
#define SQL_C_INTERVAL_DAY_TO_SECOND SQL_INTERVAL_DAY_TO_SECOND
#define SQL_C_INTERVAL_HOUR_TO_MINUTE SQL_INTERVAL_HOUR_TO_MINUTE
#define SQL_C_INTERVAL_HOUR_TO_SECOND SQL_INTERVAL_HOUR_TO_SECOND
#define SQL_C_INTERVAL_MINUTE_TO_SECOND SQL_INTERVAL_MINUTE_TO_SECOND
#define SQL_C_BINARY SQL_BINARY
#define SQL_C_BIT SQL_BIT
/* Works out to -5 - 20 = -25, and the unsigned form to -27. Neither equals SQL_BIGINT itself, so
   the SQL code cannot stand in for the C code here. */
#define SQL_C_SBIGINT (SQL_BIGINT + SQL_SIGNED_OFFSET)
#define SQL_C_UBIGINT (SQL_BIGINT + SQL_UNSIGNED_OFFSET)
#define SQL_C_TINYINT SQL_TINYINT
#define SQL_C_SLONG (SQL_C_LONG + SQL_SIGNED_OFFSET)
#define SQL_C_SSHORT (SQL_C_SHORT + SQL_SIGNED_OFFSET)
#define SQL_C_STINYINT (SQL_TINYINT + SQL_SIGNED_OFFSET)
#define SQL_C_ULONG (SQL_C_LONG + SQL_UNSIGNED_OFFSET)
#define SQL_C_USHORT (SQL_C_SHORT + SQL_UNSIGNED_OFFSET)
#define SQL_C_UTINYINT (SQL_TINYINT + SQL_UNSIGNED_OFFSET)
#define SQL_C_GUID SQL_GUID

/* ---- diagnostic field identifiers ------------------------------------ */
#define SQL_DIAG_RETURNCODE 1
#define SQL_DIAG_NUMBER 2
#define SQL_DIAG_ROW_COUNT 3
#define SQL_DIAG_SQLSTATE 4
#define SQL_DIAG_NATIVE 5
#define SQL_DIAG_MESSAGE_TEXT 6
#define SQL_DIAG_DYNAMIC_FUNCTION 7
#define SQL_DIAG_CLASS_ORIGIN 8
#define SQL_DIAG_SUBCLASS_ORIGIN 9
#define SQL_DIAG_CONNECTION_NAME 10
#define SQL_DIAG_SERVER_NAME 11
#define SQL_DIAG_DYNAMIC_FUNCTION_CODE 12
#define SQL_DIAG_CURSOR_ROW_COUNT (-1249)
#define SQL_DIAG_ROW_NUMBER (-1248)
#define SQL_DIAG_COLUMN_NUMBER (-1247)

/* ---- structures -------------------------------------------------------- */
#define SQL_MAX_NUMERIC_LEN 16

/* The value is the magnitude divided by ten to the power of scale, with the sign held apart. For
   12.34, scale is 2 and the magnitude 1234 is 0x04D2, so val starts with 0xD2, 0x04 and the
   remaining bytes are zero. */
typedef struct tagSQL_NUMERIC_STRUCT {
    SQLCHAR precision;
    SQLSCHAR scale;
    SQLCHAR sign;                     /* 1 positive, 0 negative */
    SQLCHAR val[SQL_MAX_NUMERIC_LEN]; /* little-endian magnitude */
} SQL_NUMERIC_STRUCT;

typedef struct tagDATE_STRUCT {
    SQLSMALLINT year;
    SQLUSMALLINT month;
    SQLUSMALLINT day;
} DATE_STRUCT;
typedef DATE_STRUCT SQL_DATE_STRUCT;

typedef struct tagTIME_STRUCT {
    SQLUSMALLINT hour;
    SQLUSMALLINT minute;
    SQLUSMALLINT second;
} TIME_STRUCT;
typedef TIME_STRUCT SQL_TIME_STRUCT;

/* The six 16-bit fields fill 12 bytes, so fraction falls on a 4-byte boundary without padding.
   Reordering or widening a field would break the layout shared with ODBC callers. */
typedef struct tagTIMESTAMP_STRUCT {
    SQLSMALLINT year;
    SQLUSMALLINT month;
    SQLUSMALLINT day;
    SQLUSMALLINT hour;
    SQLUSMALLINT minute;
    SQLUSMALLINT second;
    /* Half a second is 500000000, not 5 or 500; the largest fraction, 999999999, fits in 32 bits. */
    SQLUINTEGER fraction; /* nanoseconds */
} TIMESTAMP_STRUCT;
typedef TIMESTAMP_STRUCT SQL_TIMESTAMP_STRUCT;

/* The enumerators equal the SQL_CODE_* interval subcodes, so an SQL_INTERVAL_* type code less 100
   gives the matching one: 107 becomes SQL_IS_YEAR_TO_MONTH. */
typedef enum {
    SQL_IS_YEAR = 1,
    SQL_IS_MONTH = 2,
    SQL_IS_DAY = 3,
    SQL_IS_HOUR = 4,
    SQL_IS_MINUTE = 5,
    SQL_IS_SECOND = 6,
    SQL_IS_YEAR_TO_MONTH = 7,
    SQL_IS_DAY_TO_HOUR = 8,
    SQL_IS_DAY_TO_MINUTE = 9,
    SQL_IS_DAY_TO_SECOND = 10,
    SQL_IS_HOUR_TO_MINUTE = 11,
    SQL_IS_HOUR_TO_SECOND = 12,
    SQL_IS_MINUTE_TO_SECOND = 13
} SQLINTERVAL;

typedef struct tagSQL_YEAR_MONTH {
    SQLUINTEGER year;
    SQLUINTEGER month;
} SQL_YEAR_MONTH_STRUCT;

typedef struct tagSQL_DAY_SECOND {
    SQLUINTEGER day;
    SQLUINTEGER hour;
    SQLUINTEGER minute;
    SQLUINTEGER second;
    SQLUINTEGER fraction;
} SQL_DAY_SECOND_STRUCT;

/* interval_type tells which union member holds the value: year_month for SQL_IS_YEAR, SQL_IS_MONTH
   and SQL_IS_YEAR_TO_MONTH, day_second for the others. The fields are unsigned, so the sign is
   kept once for the whole interval: minus 1 year 6 months is interval_sign 1, year 1, month 6. */
typedef struct tagSQL_INTERVAL_STRUCT {
    SQLINTERVAL interval_type;
    SQLSMALLINT interval_sign; /* SQL_TRUE for negative */
    union {
        SQL_YEAR_MONTH_STRUCT year_month;
        SQL_DAY_SECOND_STRUCT day_second;
    } intval;
} SQL_INTERVAL_STRUCT;

#define SQL_FALSE 0
#define SQL_TRUE 1

#endif /* QBSUPP_PLATFORM_ODBC */

#endif /* QBSUPP_ODBC_TYPES_H */
