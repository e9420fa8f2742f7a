// The date and time functions: one call per table row through the test
// evaluator (statement clock 2024-02-29 13:45:30 local time), the calendar
// functions for every day of 1999 to 2001 against <chrono>, TIMESTAMPDIFF
// against an independent <chrono> computation over a sweep of pairs, and
// TIMESTAMPADD's result types, large counts and statement clock.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "datetime_text.h"
#include "internal/clock.h"
#include "internal/functions.h"
#include "support.h"
#include "support_evaluator.h"

namespace {

namespace chr = std::chrono;

// A result as the table shows it: dates, times and timestamps in the forms
// of datetime_text.h (fractions included), anything else as rendered.
std::string shown(const qbtest::Outcome &out) {
    const Value &r = out.record;
    if (out.value && r.null_indicator != -1 &&
        (r.value_type == VT_DATE || r.value_type == VT_TIME || r.value_type == VT_TIMESTAMP))
        return qbtest::show(&r);
    return out.text;
}

struct Case {
    const char *name;
    std::vector<std::string> arguments;
    const char *expected;
};

// EXTRACT's field codes as the table's arguments.
const std::string at_year = std::to_string(QB_EXTRACT_YEAR);
const std::string at_month = std::to_string(QB_EXTRACT_MONTH);
const std::string at_day = std::to_string(QB_EXTRACT_DAY);
const std::string at_hour = std::to_string(QB_EXTRACT_HOUR);
const std::string at_minute = std::to_string(QB_EXTRACT_MINUTE);
const std::string at_second = std::to_string(QB_EXTRACT_SECOND);

const Case cases[] = {
    // The statement clock; the precision of CURRENT_TIME and
    // CURRENT_TIMESTAMP is read by nobody.
    {"CURDATE", {}, "D:2024-02-29"},
    {"CURRENT_DATE", {}, "D:2024-02-29"},
    {"CURTIME", {}, "T:13:45:30"},
    {"CURRENT_TIME", {}, "T:13:45:30"},
    {"CURRENT_TIME", {"3"}, "T:13:45:30"},
    {"NOW", {}, "TS:2024-02-29 13:45:30"},
    {"CURRENT_TIMESTAMP", {}, "TS:2024-02-29 13:45:30"},
    {"CURRENT_TIMESTAMP", {"6"}, "TS:2024-02-29 13:45:30"},

    // Fields and names of a date or a timestamp.
    {"DAYOFMONTH", {"D:2000-02-29"}, "29"},
    {"DAYOFMONTH", {"TS:2000-02-29 23:59:59"}, "29"},
    {"MONTH", {"D:2000-02-29"}, "2"},
    {"MONTH", {"TS:1999-12-31 00:00:00"}, "12"},
    {"DAYOFWEEK", {"D:2000-01-01"}, "7"},
    {"WEEKDAY", {"D:2000-01-02"}, "1"},
    {"DAYOFWEEK", {"TS:2000-01-01 23:00:00"}, "7"},
    {"DAYNAME", {"D:2000-01-01"}, "'Saturday'"},
    {"DAYNAME", {"TS:2000-01-03 08:00:00"}, "'Monday'"},
    {"DAYOFYEAR", {"D:2000-12-31"}, "366"},
    {"DAYOFYEAR", {"D:2001-12-31"}, "365"},
    {"DAYOFYEAR", {"TS:2000-03-01 12:00:00"}, "61"},
    {"WEEK", {"D:2000-01-01"}, "1"},
    {"WEEK", {"D:2000-01-02"}, "2"},
    {"WEEK", {"D:2000-12-31"}, "54"},
    {"WEEK", {"TS:2000-12-30 12:00:00"}, "53"},
    {"QUARTER", {"D:2000-03-31"}, "1"},
    {"QUARTER", {"D:2000-04-01"}, "2"},
    {"QUARTER", {"TS:2000-12-01 00:00:00"}, "4"},
    {"MONTHNAME", {"D:2000-02-29"}, "'February'"},
    {"MONTHNAME", {"TS:2000-12-01 00:00:00"}, "'December'"},
    // The automatic calendar: Julian to 2 September 1752, Gregorian from 14
    // September.
    {"DAYNAME", {"D:1752-09-02"}, "'Wednesday'"},
    {"DAYNAME", {"D:1752-09-14"}, "'Thursday'"},
    {"DAYOFYEAR", {"D:1752-12-31"}, "355"},
    // Names of fields out of range are NULL, not a read outside the tables.
    {"MONTHNAME", {"D:2000-13-01"}, "NULL"},
    {"MONTHNAME", {"D:2000-00-01"}, "NULL"},
    {"MONTHNAME", {"TS:2000-65535-01 00:00:00"}, "NULL"},
    {"DAYNAME", {"D:2000-13-01"}, "NULL"},
    {"DAYNAME", {"D:2001-02-29"}, "NULL"},
    {"DAYNAME", {"D:2000-01-00"}, "NULL"},
    {"DAYNAME", {"D:2000-01-32"}, "NULL"},
    {"DAYNAME", {"D:1752-09-05"}, "NULL"},
    {"DAYNAME", {"D:0-01-01"}, "NULL"},
    // Other functions compute from whatever fields there are.
    {"MONTH", {"D:2000-13-01"}, "13"},
    {"QUARTER", {"D:2000-13-01"}, "5"},
    {"DAYOFMONTH", {"D:2001-02-30"}, "30"},

    // Time fields of a time or a timestamp.
    {"HOUR", {"T:23:30:15"}, "23"},
    {"MINUTE", {"T:23:30:15"}, "30"},
    {"SECOND", {"T:23:30:15"}, "15"},
    {"HOUR", {"TS:2000-01-01 07:08:09.500000000"}, "7"},
    {"MINUTE", {"TS:2000-01-01 07:08:09.500000000"}, "8"},
    {"SECOND", {"TS:2000-01-01 07:08:09.500000000"}, "9"},

    // YEAR of a date, a timestamp or the number at the start of a text.
    {"YEAR", {"D:1999-12-31"}, "1999"},
    {"YEAR", {"TS:2000-01-01 00:00:00"}, "2000"},
    {"YEAR", {"D:-44-03-15"}, "-44"},
    {"YEAR", {"'1999-12-31'"}, "1999"},
    {"YEAR", {"' 42abc'"}, "42"},
    {"YEAR", {"'abc'"}, "0"},
    {"YEAR", {"''"}, "0"},
    {"YEAR", {"'  -12'"}, "-12"},
    {"YEAR", {"'+7'"}, "7"},
    {"YEAR", {"'4294967297'"}, "1"}, // the low 32 bits, as atoi keeps them

    // EXTRACT: field codes QB_EXTRACT_YEAR (0) ... QB_EXTRACT_SECOND (5).
    {"EXTRACT", {at_year, "D:2001-03-15"}, "2001"},
    {"EXTRACT", {at_month, "D:2001-03-15"}, "3"},
    {"EXTRACT", {at_day, "D:2001-03-15"}, "15"},
    {"EXTRACT", {at_hour, "D:2001-03-15"}, "0"},
    {"EXTRACT", {at_second, "D:2001-03-15"}, "0"},
    {"EXTRACT", {at_year, "T:23:30:10"}, "0"},
    {"EXTRACT", {at_day, "T:23:30:10"}, "0"},
    {"EXTRACT", {at_hour, "T:23:30:10"}, "23"},
    {"EXTRACT", {at_minute, "T:23:30:10"}, "30"},
    {"EXTRACT", {at_second, "T:23:30:10"}, "10"},
    {"EXTRACT", {at_year, "TS:2001-03-15 23:30:10.250000000"}, "2001"},
    {"EXTRACT", {at_month, "TS:2001-03-15 23:30:10.250000000"}, "3"},
    {"EXTRACT", {at_day, "TS:2001-03-15 23:30:10.250000000"}, "15"},
    {"EXTRACT", {at_hour, "TS:2001-03-15 23:30:10.250000000"}, "23"},
    {"EXTRACT", {at_minute, "TS:2001-03-15 23:30:10.250000000"}, "30"},
    {"EXTRACT", {at_second, "TS:2001-03-15 23:30:10.250000000"}, "10"},
    {"EXTRACT", {"6", "TS:2001-03-15 23:30:10"}, "0"},
    {"EXTRACT", {"-1", "TS:2001-03-15 23:30:10"}, "0"},
    {"EXTRACT", {at_year, "'2001'"}, "0"},
    // Intervals: the whole interval in the unit, truncated toward zero.
    {"EXTRACT", {at_month, "IV:1y 2mo"}, "2"}, // the field, not the whole interval in months
    {"EXTRACT", {at_year, "IV:1y 2mo"}, "1"},
    {"EXTRACT", {at_year, "IV:-1y 11mo"}, "-1"},
    {"EXTRACT", {at_month, "IV:-1y 11mo"}, "-11"},
    {"EXTRACT", {at_month, "IV:14mo"}, "14"}, // a single field holds the whole count
    {"EXTRACT", {at_year, "IV:11mo"}, "0"},
    {"EXTRACT", {"6", "IV:1y"}, "0"},
    {"EXTRACT", {at_hour, "IV:-1d 2h"}, "-2"},
    {"EXTRACT", {at_hour, "IV:1d 2h"}, "2"},
    {"EXTRACT", {at_day, "IV:1d 23h"}, "1"},
    {"EXTRACT", {at_day, "IV:-47h"}, "0"}, // an HOUR interval has no day field
    {"EXTRACT", {at_hour, "IV:-47h"}, "-47"},
    {"EXTRACT", {at_minute, "IV:1h 1m 59.9s"}, "1"},
    {"EXTRACT", {at_second, "IV:1h 1m 59.9s"}, "59"}, // whole seconds
    {"EXTRACT", {at_second, "IV:-0.5s"}, "0"},
    {"EXTRACT", {"6", "IV:1d"}, "0"},
    {"EXTRACT", {at_day, "IV:1y"}, "!HY000 Cannot extract DAY from INTERVAL YEAR/MONTH"},
    {"EXTRACT", {at_hour, "IV:2mo"}, "!HY000 Cannot extract HOUR from INTERVAL YEAR/MONTH"},
    {"EXTRACT", {at_minute, "IV:1y 2mo"}, "!HY000 Cannot extract MINUTE from INTERVAL YEAR/MONTH"},
    {"EXTRACT", {at_second, "IV:1y"}, "!HY000 Cannot extract SECOND from INTERVAL YEAR/MONTH"},
    {"EXTRACT", {at_year, "IV:1d"}, "!HY000 Cannot extract YEAR/MONTH from INTERVAL DAY"},
    {"EXTRACT", {at_month, "IV:5m"}, "!HY000 Cannot extract YEAR/MONTH from INTERVAL DAY"},

    // TIMESTAMPADD with the catalogue's row: a timestamp.
    {"TIMESTAMPADD", {"SQL_TSI_DAY", "1", "D:2000-02-28"}, "TS:2000-02-29 00:00:00"},
    {"TIMESTAMPADD",
     {"SQL_TSI_DAY", "-1", "TS:2000-03-01 10:00:00.500000000"},
     "TS:2000-02-29 10:00:00.500000000"},
    {"TIMESTAMPADD",
     {"SQL_TSI_FRAC_SECOND", "500000000", "TS:2000-01-01 00:00:00.750000000"},
     "TS:2000-01-01 00:00:01.250000000"},
    {"TIMESTAMPADD",
     {"SQL_TSI_FRAC_SECOND", "-1", "D:2000-01-01"},
     "TS:1999-12-31 23:59:59.999999999"},
    {"TIMESTAMPADD", {"SQL_TSI_SECOND", "-1", "TS:2000-01-01 00:00:00"}, "TS:1999-12-31 23:59:59"},
    {"TIMESTAMPADD", {"SQL_TSI_MINUTE", "90", "TS:2000-01-01 23:00:00"}, "TS:2000-01-02 00:30:00"},
    {"TIMESTAMPADD", {"SQL_TSI_HOUR", "25", "TS:2000-02-28 00:00:00"}, "TS:2000-02-29 01:00:00"},
    {"TIMESTAMPADD", {"SQL_TSI_WEEK", "1", "TS:2000-12-28 06:00:00"}, "TS:2001-01-04 06:00:00"},
    {"TIMESTAMPADD", {"SQL_TSI_WEEK", "-2", "D:2000-01-01"}, "TS:1999-12-18 00:00:00"},
    {"TIMESTAMPADD", {"SQL_TSI_MONTH", "1", "TS:2000-01-31 12:00:00"}, "TS:2000-02-29 12:00:00"},
    {"TIMESTAMPADD", {"SQL_TSI_MONTH", "-13", "D:2001-03-31"}, "TS:2000-02-29 00:00:00"},
    {"TIMESTAMPADD", {"SQL_TSI_QUARTER", "1", "D:2000-11-30"}, "TS:2001-02-28 00:00:00"},
    {"TIMESTAMPADD", {"SQL_TSI_YEAR", "1", "D:2000-02-29"}, "TS:2001-02-28 00:00:00"},
    {"TIMESTAMPADD", {"SQL_TSI_YEAR", "-4", "TS:2000-02-29 01:02:03"}, "TS:1996-02-29 01:02:03"},
    {"TIMESTAMPADD",
     {"SQL_TSI_DAY", "0", "TS:2000-02-29 01:02:03.500000000"},
     "TS:2000-02-29 01:02:03.500000000"},
    // A time becomes a timestamp on the statement clock's date.
    {"TIMESTAMPADD", {"SQL_TSI_HOUR", "11", "T:13:00:00"}, "TS:2024-03-01 00:00:00"},
    {"TIMESTAMPADD", {"SQL_TSI_MONTH", "12", "T:13:00:00"}, "TS:2025-02-28 13:00:00"},
    // A count of any number type is read as an integer.
    {"TIMESTAMPADD", {"SQL_TSI_DAY", "2.9", "D:2000-02-28"}, "TS:2000-03-01 00:00:00"},
    // Keywords are exact: another one (or another case) adds nothing.
    {"TIMESTAMPADD", {"sql_tsi_day", "1", "D:2000-02-28"}, "TS:2000-02-28 00:00:00"},
    {"TIMESTAMPADD", {"SQL_TSI_DAYS", "1", "D:2000-02-28"}, "TS:2000-02-28 00:00:00"},
    {"TIMESTAMPADD",
     {"DAY", "1", "TS:2000-02-28 12:00:00.500000000"},
     "TS:2000-02-28 12:00:00.500000000"},
    {"TIMESTAMPADD", {"SQL_TSI_DAY", "NULL", "D:2000-02-28"}, "NULL"},
    {"TIMESTAMPADD", {"SQL_TSI_DAY", "1", "NULL"}, "NULL"},

    // TIMESTAMPDIFF: whole units of end - start, toward zero.
    {"TIMESTAMPDIFF", {"SQL_TSI_SECOND", "T:12:00:00", "T:12:00:01"}, "1"},
    {"TIMESTAMPDIFF",
     {"SQL_TSI_SECOND", "TS:2024-01-01 00:00:00", "TS:2023-12-31 23:00:00"},
     "-3600"},
    {"TIMESTAMPDIFF", {"SQL_TSI_DAY", "TS:2024-01-01 00:00:00", "TS:2023-12-31 23:00:00"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_HOUR", "TS:2024-01-01 00:00:00", "TS:2023-12-31 23:00:00"}, "-1"},
    {"TIMESTAMPDIFF",
     {"SQL_TSI_FRAC_SECOND", "TS:2000-01-01 00:00:00.250000000",
      "TS:2000-01-01 00:00:01.750000000"},
     "1500000000"},
    {"TIMESTAMPDIFF",
     {"SQL_TSI_FRAC_SECOND", "TS:2000-01-01 00:00:00", "TS:2000-01-01 00:00:03"},
     "!22003 Numeric value out of range"},
    {"TIMESTAMPDIFF",
     {"SQL_TSI_FRAC_SECOND", "TS:2000-01-01 00:00:00", "TS:2000-01-01 00:00:02.147483647"},
     "2147483647"},
    {"TIMESTAMPDIFF",
     {"SQL_TSI_FRAC_SECOND", "TS:2000-01-01 00:00:00", "TS:2000-01-01 00:00:02.147483648"},
     "!22003 Numeric value out of range"},
    {"TIMESTAMPDIFF",
     {"SQL_TSI_FRAC_SECOND", "TS:2000-01-01 00:00:02.147483648", "TS:2000-01-01 00:00:00"},
     "-2147483648"},
    {"TIMESTAMPDIFF",
     {"SQL_TSI_FRAC_SECOND", "TS:2000-01-01 00:00:03", "TS:2000-01-01 00:00:00"},
     "!22003 Numeric value out of range"},
    {"TIMESTAMPDIFF",
     {"SQL_TSI_SECOND", "D:1900-01-01", "D:2000-01-01"},
     "!22003 Numeric value out of range"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MINUTE", "TS:2000-01-01 00:00:59", "TS:2000-01-01 00:01:58"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MINUTE", "TS:2000-01-01 00:00:59", "TS:2000-01-01 00:01:59"}, "1"},
    {"TIMESTAMPDIFF", {"SQL_TSI_WEEK", "D:2000-01-01", "D:2000-01-14"}, "1"},
    {"TIMESTAMPDIFF", {"SQL_TSI_WEEK", "D:2000-01-14", "D:2000-01-01"}, "-1"},
    {"TIMESTAMPDIFF", {"SQL_TSI_WEEK", "D:2000-01-01", "D:2000-01-07"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_DAY", "D:1752-09-02", "D:1752-09-14"}, "1"},
    // Whole calendar months as TIMESTAMPADD counts them.
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:2000-01-31", "D:2000-02-29"}, "1"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:2001-01-31", "D:2001-02-28"}, "1"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:2001-01-31", "D:2001-02-27"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "TS:2000-03-15 10:00:00", "TS:2000-04-15 09:59:00"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "TS:2000-03-15 10:00:00", "TS:2000-04-15 10:00:00"}, "1"},
    {"TIMESTAMPDIFF",
     {"SQL_TSI_MONTH", "TS:2000-03-15 10:00:00.500000000", "TS:2000-04-15 10:00:00.250000000"},
     "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:2000-04-15", "D:2000-03-15"}, "-1"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:2000-04-15", "D:2000-03-16"}, "0"},
    // Back from 29 February one month is 29 January, past 31 January.
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:2000-02-29", "D:2000-01-31"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:2000-03-31", "D:2000-02-29"}, "-1"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:2000-01-15", "D:2000-01-31"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:1999-12-31", "D:2000-01-01"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_MONTH", "D:-1-12-01", "D:1-01-01"}, "1"}, // no year 0
    {"TIMESTAMPDIFF", {"SQL_TSI_QUARTER", "D:2000-01-15", "D:2000-10-14"}, "2"},
    {"TIMESTAMPDIFF", {"SQL_TSI_QUARTER", "D:2000-01-15", "D:2000-10-15"}, "3"},
    {"TIMESTAMPDIFF", {"SQL_TSI_QUARTER", "D:2000-10-15", "D:2000-01-16"}, "-2"},
    {"TIMESTAMPDIFF", {"SQL_TSI_YEAR", "D:2000-02-29", "D:2001-02-28"}, "1"},
    {"TIMESTAMPDIFF", {"SQL_TSI_YEAR", "D:2001-02-28", "D:2000-02-29"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_YEAR", "D:2000-06-01", "D:1990-06-02"}, "-9"},
    {"TIMESTAMPDIFF", {"SQL_TSI_YEAR", "D:1900-01-01", "D:2100-01-01"}, "200"},
    // A time stands on the statement clock's date.
    {"TIMESTAMPDIFF", {"SQL_TSI_HOUR", "D:2024-02-29", "T:13:00:00"}, "13"},
    {"TIMESTAMPDIFF", {"SQL_TSI_DAY", "T:23:00:00", "D:2024-03-02"}, "1"},
    {"TIMESTAMPDIFF", {"SQL_TSI_SECOND", "T:13:00:00", "T:12:00:00"}, "-3600"},
    // Other keywords count nothing.
    {"TIMESTAMPDIFF", {"sql_tsi_day", "D:2000-01-01", "D:2000-02-01"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_CENTURY", "D:2000-01-01", "D:2100-01-01"}, "0"},
    {"TIMESTAMPDIFF", {"SQL_TSI_DAY", "NULL", "D:2000-02-01"}, "NULL"},
    {"TIMESTAMPDIFF", {"SQL_TSI_DAY", "D:2000-01-01", "NULL"}, "NULL"},
};

TEST(DateTimeFunctions, Table) {
    for (bool long_strings : {false, true}) {
        qbtest::Evaluator e;
        e.long_strings = long_strings;
        for (const Case &c : cases) {
            std::string call = c.name;
            for (const std::string &a : c.arguments)
                call += " " + a;
            EXPECT_EQ(shown(e.call(c.name, c.arguments)), c.expected)
                << call << (long_strings ? " (long)" : "");
        }
    }
}

// A NULL count or source gives a NULL without a value type; the other
// functions' NULLs keep theirs.
TEST(DateTimeFunctions, NullResultTypes) {
    qbtest::Evaluator e;
    qbtest::Outcome out = e.call("TIMESTAMPADD", {"SQL_TSI_DAY", "NULL", "D:2000-01-01"});
    EXPECT_EQ(out.record.null_indicator, -1);
    EXPECT_EQ(out.record.value_type, 0);
    out = e.call("TIMESTAMPDIFF", {"SQL_TSI_DAY", "NULL", "D:2000-01-01"});
    EXPECT_EQ(out.record.null_indicator, -1);
    EXPECT_EQ(out.record.value_type, VT_INTEGER);
    for (const char *name : {"DAYNAME", "MONTHNAME"}) {
        out = e.call(name, {"D:2000-13-45"});
        EXPECT_EQ(out.record.null_indicator, -1) << name;
        EXPECT_EQ(out.record.value_type, VT_STRING) << name;
        EXPECT_EQ(out.record.length, 0) << name;
    }
}

// The row passed in decides the result type through its last mask slot:
// SQL_TYPE_DATE a date, SQL_TYPE_TIME a time, anything else a timestamp.
TEST(DateTimeFunctions, TimestampaddResultType) {
    struct Row {
        int32_t slot;
        std::vector<std::string> arguments;
        const char *expected;
    } rows[] = {
        {SQL_TYPE_DATE, {"SQL_TSI_DAY", "1", "D:2000-02-28"}, "D:2000-02-29"},
        {SQL_TYPE_DATE, {"SQL_TSI_DAY", "1", "TS:2000-02-28 23:00:00"}, "D:2000-02-29"},
        {SQL_TYPE_DATE, {"SQL_TSI_WEEK", "-1", "D:2000-03-06"}, "D:2000-02-28"},
        {SQL_TYPE_DATE, {"SQL_TSI_MONTH", "1", "D:2000-01-31"}, "D:2000-02-29"},
        {SQL_TYPE_DATE, {"SQL_TSI_QUARTER", "-1", "D:2000-05-31"}, "D:2000-02-29"},
        {SQL_TYPE_DATE, {"SQL_TSI_YEAR", "1", "D:2000-02-29"}, "D:2001-02-28"},
        {SQL_TYPE_DATE, {"SQL_TSI_HOUR", "24", "D:2000-02-28"}, "D:2000-02-29"},
        {SQL_TYPE_DATE, {"SQL_TSI_HOUR", "23", "D:2000-02-28"}, "D:2000-02-28"},
        {SQL_TYPE_DATE, {"SQL_TSI_SECOND", "-1", "D:2000-03-01"}, "D:2000-02-29"},
        {SQL_TYPE_DATE, {"SQL_TSI_FRAC_SECOND", "-1", "D:2000-03-01"}, "D:2000-02-29"},
        {SQL_TYPE_DATE, {"SQL_TSI_MINUTE", "1", "T:23:59:00"}, "D:2024-02-29"},
        {SQL_TYPE_DATE, {"OTHER", "1", "TS:2000-02-28 23:00:00"}, "D:2000-02-28"},
        {SQL_TYPE_TIME, {"SQL_TSI_HOUR", "2", "T:23:30:00"}, "T:01:30:00"},
        {SQL_TYPE_TIME, {"SQL_TSI_MINUTE", "-31", "T:00:30:00"}, "T:23:59:00"},
        {SQL_TYPE_TIME, {"SQL_TSI_SECOND", "86401", "T:12:00:00"}, "T:12:00:01"},
        {SQL_TYPE_TIME, {"SQL_TSI_FRAC_SECOND", "999999999", "T:12:00:00"}, "T:12:00:00"},
        {SQL_TYPE_TIME, {"SQL_TSI_FRAC_SECOND", "2000000000", "T:12:00:00"}, "T:12:00:02"},
        {SQL_TYPE_TIME, {"SQL_TSI_DAY", "3", "T:12:00:00"}, "T:12:00:00"},
        {SQL_TYPE_TIME, {"SQL_TSI_MONTH", "3", "T:12:00:00"}, "T:12:00:00"},
        // A timestamp or a date gives its own time of day.
        {SQL_TYPE_TIME, {"SQL_TSI_HOUR", "1", "TS:2000-02-28 23:30:00.500000000"}, "T:00:30:00"},
        {SQL_TYPE_TIME, {"SQL_TSI_HOUR", "1", "D:2000-02-28"}, "T:01:00:00"},
        {SQL_TYPE_TIMESTAMP, {"SQL_TSI_DAY", "1", "D:2000-02-28"}, "TS:2000-02-29 00:00:00"},
        {0, {"SQL_TSI_DAY", "1", "T:12:00:00"}, "TS:2024-03-01 12:00:00"},
    };
    qbtest::Evaluator e;
    const ScalarFunctionDef *catalogue = sql92_get_function_info(QB_FN_TIMESTAMPADD);
    for (const Row &r : rows) {
        ScalarFunctionDef copy = *catalogue;
        copy.arg_types[QB_FUNCTION_ARG_SLOTS - 1] = r.slot;
        EXPECT_EQ(shown(e.call_row(&copy, r.arguments)), r.expected)
            << r.slot << " " << r.arguments[0] << " " << r.arguments[1] << " " << r.arguments[2];
    }
}

chr::sys_days to_days(int y, int m, int d) {
    return chr::sys_days{chr::year{y} / m / d};
}

std::string timestamp_text(chr::sys_seconds t) {
    chr::sys_days day = chr::floor<chr::days>(t);
    chr::year_month_day ymd{day};
    chr::hh_mm_ss<chr::seconds> tod{t - day};
    char text[64];
    std::snprintf(text, sizeof text, "TS:%04d-%02u-%02u %02ld:%02ld:%02ld",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long>(tod.hours().count()),
                  static_cast<long>(tod.minutes().count()),
                  static_cast<long>(tod.seconds().count()));
    return text;
}

// Counts whose seconds pass the 32-bit range move the date by the right
// number of days: the products and sums are 64-bit.
TEST(DateTimeFunctions, TimestampaddLargeCounts) {
    const chr::sys_seconds start = to_days(2000, 1, 1) + chr::hours{12};
    struct Row {
        const char *unit;
        int32_t n;
        chr::seconds step;
    } rows[] = {
        {"SQL_TSI_DAY", 24856, chr::hours{24}},
        {"SQL_TSI_DAY", 1000000, chr::hours{24}},
        {"SQL_TSI_DAY", -80000, chr::hours{24}},
        {"SQL_TSI_WEEK", 3551, chr::hours{168}},
        {"SQL_TSI_WEEK", 200000, chr::hours{168}},
        {"SQL_TSI_HOUR", 600000, chr::hours{1}},
        {"SQL_TSI_HOUR", -1000000, chr::hours{1}},
        {"SQL_TSI_MINUTE", INT32_MAX, chr::minutes{1}},
        {"SQL_TSI_MINUTE", -100000000, chr::minutes{1}},
        {"SQL_TSI_SECOND", INT32_MAX, chr::seconds{1}},
        {"SQL_TSI_SECOND", INT32_MIN, chr::seconds{1}},
    };
    qbtest::Evaluator e;
    for (const Row &r : rows) {
        std::string expected = timestamp_text(start + r.step * int64_t{r.n});
        EXPECT_EQ(
            shown(e.call("TIMESTAMPADD", {r.unit, std::to_string(r.n), "TS:2000-01-01 12:00:00"})),
            expected)
            << r.unit << " " << r.n;
    }
    // A date result takes whole days the same way.
    ScalarFunctionDef as_date = *sql92_get_function_info(QB_FN_TIMESTAMPADD);
    as_date.arg_types[QB_FUNCTION_ARG_SLOTS - 1] = SQL_TYPE_DATE;
    const chr::year_month_day later{to_days(2000, 1, 1) + chr::days{7 * 150000}};
    char date[32];
    std::snprintf(date, sizeof date, "D:%04d-%02u-%02u", static_cast<int>(later.year()),
                  static_cast<unsigned>(later.month()), static_cast<unsigned>(later.day()));
    EXPECT_EQ(shown(e.call_row(&as_date, {"SQL_TSI_WEEK", "150000", "D:2000-01-01"})), date);
    EXPECT_EQ(shown(e.call_row(&as_date, {"SQL_TSI_DAY", "1050000", "D:2000-01-01"})), date);
    // Twelve times a count past 178956970 years still counts whole years:
    // the year wraps in its 16 bits exactly as a count 2^16 smaller does.
    EXPECT_EQ(shown(e.call("TIMESTAMPADD", {"SQL_TSI_YEAR", "200000000", "D:2000-01-01"})),
              shown(e.call("TIMESTAMPADD", {"SQL_TSI_YEAR", "49664", "D:2000-01-01"})));
    EXPECT_EQ(shown(e.call("TIMESTAMPADD", {"SQL_TSI_QUARTER", "800000000", "D:2000-01-01"})),
              shown(e.call("TIMESTAMPADD", {"SQL_TSI_YEAR", "200000000", "D:2000-01-01"})));
}

// DAYOFWEEK, WEEKDAY, DAYOFYEAR, WEEK, QUARTER, DAYOFMONTH, MONTH and the
// names for every day of 1999 to 2001, of a date and of a timestamp,
// against <chrono> and the C library's names.
TEST(DateTimeFunctions, EveryDayOf1999To2001) {
    qbtest::Evaluator e;
    int week = 0;
    for (chr::sys_days day = to_days(1999, 1, 1); day <= to_days(2001, 12, 31);
         day += chr::days{1}) {
        const chr::year_month_day ymd{day};
        const chr::weekday wd{day};
        const int y = static_cast<int>(ymd.year());
        const unsigned m = static_cast<unsigned>(ymd.month());
        const unsigned d = static_cast<unsigned>(ymd.day());
        // Weeks begin on Sunday; the week of 1 January is week 1.
        if (m == 1 && d == 1)
            week = 1;
        else if (wd == chr::Sunday)
            ++week;
        const int day_of_year = static_cast<int>((day - to_days(y, 1, 1)).count()) + 1;
        const int quarter[] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
        std::tm tm{};
        tm.tm_wday = static_cast<int>(wd.c_encoding());
        tm.tm_mon = static_cast<int>(m) - 1;
        char day_name[32], month_name[32];
        std::strftime(day_name, sizeof day_name, "'%A'", &tm);
        std::strftime(month_name, sizeof month_name, "'%B'", &tm);

        char date[32], timestamp[48];
        std::snprintf(date, sizeof date, "D:%04d-%02u-%02u", y, m, d);
        std::snprintf(timestamp, sizeof timestamp, "TS:%04d-%02u-%02u 23:59:59.999999999", y, m, d);
        for (const char *literal : {date, timestamp}) {
            SCOPED_TRACE(literal);
            EXPECT_EQ(e.call("DAYOFWEEK", {literal}).text, std::to_string(wd.c_encoding() + 1));
            EXPECT_EQ(e.call("WEEKDAY", {literal}).text, std::to_string(wd.c_encoding() + 1));
            EXPECT_EQ(e.call("DAYOFYEAR", {literal}).text, std::to_string(day_of_year));
            EXPECT_EQ(e.call("WEEK", {literal}).text, std::to_string(week));
            EXPECT_EQ(e.call("QUARTER", {literal}).text, std::to_string(quarter[m]));
            EXPECT_EQ(e.call("DAYOFMONTH", {literal}).text, std::to_string(d));
            EXPECT_EQ(e.call("MONTH", {literal}).text, std::to_string(m));
            EXPECT_EQ(e.call("YEAR", {literal}).text, std::to_string(y));
            EXPECT_EQ(e.call("DAYNAME", {literal}).text, day_name);
            EXPECT_EQ(e.call("MONTHNAME", {literal}).text, month_name);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// An independent TIMESTAMPDIFF: chrono's own truncating duration casts for
// the fixed units, and for months the largest count n (toward zero) for
// which start + n months, moved to the month's last day when it lacks the
// day, does not pass the end, found by stepping one month at a time.
using Instant = chr::sys_time<chr::nanoseconds>;

Instant plus_months(chr::year_month_day ymd, chr::nanoseconds time_of_day, int n) {
    chr::year_month_day moved = ymd + chr::months{n};
    if (!moved.ok())
        moved = chr::year_month_day_last{moved.year(), chr::month_day_last{moved.month()}};
    return chr::sys_days{moved} + time_of_day;
}

// The text of a count: the number when the 32-bit result holds it, else
// the error.
std::string counted(int64_t n) {
    return n > INT32_MAX || n < INT32_MIN ? "!22003 Numeric value out of range" : std::to_string(n);
}

struct Moment {
    chr::year_month_day ymd;
    chr::nanoseconds time_of_day;
    Instant instant() const { return chr::sys_days{ymd} + time_of_day; }
    std::string literal() const {
        chr::hh_mm_ss<chr::nanoseconds> t{time_of_day};
        char text[64];
        std::snprintf(text, sizeof text, "TS:%04d-%02u-%02u %02ld:%02ld:%02ld.%09ld",
                      static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()), static_cast<long>(t.hours().count()),
                      static_cast<long>(t.minutes().count()),
                      static_cast<long>(t.seconds().count()),
                      static_cast<long>(t.subseconds().count()));
        return text;
    }
};

int64_t months_oracle(const Moment &a, const Moment &b) {
    const Instant end = b.instant();
    // Stepping starts two calendar months short of the end's month, which
    // start + n months cannot pass.
    const int apart = (static_cast<int>(b.ymd.year()) - static_cast<int>(a.ymd.year())) * 12 +
                      static_cast<int>(static_cast<unsigned>(b.ymd.month())) -
                      static_cast<int>(static_cast<unsigned>(a.ymd.month()));
    int n = 0;
    if (end >= a.instant()) {
        n = apart > 2 ? apart - 2 : 0;
        EXPECT_LE(plus_months(a.ymd, a.time_of_day, n), end);
        while (plus_months(a.ymd, a.time_of_day, n + 1) <= end)
            ++n;
    } else {
        n = apart < -2 ? apart + 2 : 0;
        EXPECT_GE(plus_months(a.ymd, a.time_of_day, n), end);
        while (plus_months(a.ymd, a.time_of_day, n - 1) >= end)
            --n;
    }
    return n;
}

TEST(DateTimeFunctions, TimestampdiffAgainstChrono) {
    std::mt19937 random(20240229);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto moment = [&](chr::sys_days base, int spread_days) {
        chr::sys_days day = base + chr::days{pick(-spread_days, spread_days)};
        chr::year_month_day ymd{day};
        // Month ends and their neighbours are where months are counted wrong.
        if (pick(0, 2) == 0) {
            chr::year_month_day_last last{ymd.year(), chr::month_day_last{ymd.month()}};
            ymd = chr::year_month_day{chr::sys_days{last} - chr::days{pick(0, 3)}};
        }
        chr::nanoseconds tod{0};
        switch (pick(0, 3)) {
        case 0:
            break; // midnight: a date's time
        case 1:
            tod = chr::hours{pick(0, 23)} + chr::minutes{pick(0, 59)} + chr::seconds{pick(0, 59)};
            break;
        default:
            tod = chr::hours{pick(0, 23)} + chr::minutes{pick(0, 59)} + chr::seconds{pick(0, 59)} +
                  chr::nanoseconds{pick(0, 999999999)};
        }
        return Moment{ymd, tod};
    };
    const char *const units[] = {"SQL_TSI_FRAC_SECOND", "SQL_TSI_SECOND",  "SQL_TSI_MINUTE",
                                 "SQL_TSI_HOUR",        "SQL_TSI_DAY",     "SQL_TSI_WEEK",
                                 "SQL_TSI_MONTH",       "SQL_TSI_QUARTER", "SQL_TSI_YEAR"};
    qbtest::Evaluator e;
    const chr::sys_days middle = to_days(2000, 1, 1);
    for (int i = 0; i < 3000; ++i) {
        // Near pairs (seconds to months apart) and far ones (up to a century).
        const int spread = i % 3 == 0 ? 36500 : i % 3 == 1 ? 400 : 3;
        const Moment a = moment(middle, 36500);
        const Moment b = moment(chr::sys_days{a.ymd}, spread);
        const chr::nanoseconds d = b.instant() - a.instant();
        const int64_t months = months_oracle(a, b);
        const std::string expected[] = {
            counted(d.count()),
            counted(chr::duration_cast<chr::seconds>(d).count()),
            counted(chr::duration_cast<chr::minutes>(d).count()),
            counted(chr::duration_cast<chr::hours>(d).count()),
            counted(chr::duration_cast<chr::days>(d).count()),
            counted(chr::duration_cast<chr::weeks>(d).count()),
            counted(months),
            counted(months / 3),
            counted(months / 12),
        };
        const std::string start = a.literal(), end = b.literal();
        for (size_t u = 0; u < std::size(units); ++u)
            EXPECT_EQ(e.call("TIMESTAMPDIFF", {units[u], start, end}).text, expected[u])
                << units[u] << " " << start << " " << end;
        if (::testing::Test::HasFailure()) return;
    }
}

// Every function of the statement's date or time reads the one instant of
// the statement, whatever the wall clock does meanwhile.
TEST(DateTimeFunctions, OneInstantPerStatement) {
    qbtest::Evaluator e;
    qbsupp::testing::set_clock(86400);
    const std::string date = shown(e.call("CURDATE", {}));
    qbsupp::testing::set_clock(86400 * 400 + 7);
    EXPECT_EQ(date, "D:2024-02-29");
    EXPECT_EQ(shown(e.call("CURTIME", {})), "T:13:45:30");
    EXPECT_EQ(shown(e.call("NOW", {})), "TS:2024-02-29 13:45:30");
    EXPECT_EQ(shown(e.call("TIMESTAMPADD", {"SQL_TSI_SECOND", "0", "T:01:02:03"})),
              "TS:2024-02-29 01:02:03");
    qbsupp::testing::set_clock(0);
    // The next statement's clock.
    e.statement.now += 86400;
    EXPECT_EQ(shown(e.call("CURRENT_DATE", {})), "D:2024-03-01");
    EXPECT_EQ(shown(e.call("CURRENT_TIMESTAMP", {})), "TS:2024-03-01 13:45:30");
}

// A clock that local time cannot hold gives zero fields, not a crash.
TEST(DateTimeFunctions, UnconvertibleClock) {
    qbtest::Evaluator e;
    e.statement.now = std::numeric_limits<std::time_t>::max();
    EXPECT_EQ(shown(e.call("CURDATE", {})), "D:0-00-00");
    EXPECT_EQ(shown(e.call("NOW", {})), "TS:0-00-00 00:00:00");
}

// The clock is read in local time, and a change of TZ is seen.
TEST(DateTimeFunctions, StatementClockIsLocalTime) {
    const char *saved = std::getenv("TZ");
    const std::string old = saved ? saved : "";
    struct Zone {
        const char *tz;
        const char *date, *time;
    } zones[] = {
        {"UTC0", "D:2024-02-29", "T:12:00:00"},
        {"XYZ-14", "D:2024-03-01", "T:02:00:00"},
        {"XYZ+13", "D:2024-02-28", "T:23:00:00"},
    };
    qbtest::Evaluator e;
    e.statement.now = 1709208000; // 2024-02-29 12:00:00 UTC
    for (const Zone &z : zones) {
        setenv("TZ", z.tz, 1);
        EXPECT_EQ(shown(e.call("CURDATE", {})), z.date) << z.tz;
        EXPECT_EQ(shown(e.call("CURTIME", {})), z.time) << z.tz;
    }
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Allocation failure in the names: "HY001" on the text, null on the value.
TEST(DateTimeFunctions, AllocationFailure) {
    const qbtest::SweepCase sweeps[] = {
        {"DAYNAME", {"D:2000-01-01"}, "Saturday", qbtest::plain_allocation_error},
        {"MONTHNAME", {"TS:2000-02-01 10:00:00"}, "February", qbtest::plain_allocation_error},
    };
    for (const qbtest::SweepCase &c : sweeps)
        qbtest::sweep_text_results(c, false);
}

} // namespace
