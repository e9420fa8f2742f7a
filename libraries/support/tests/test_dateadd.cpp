// Date-time addition: carries and borrows through every field, the month
// rule at the end of a month, counts at the ends of the 32-bit range, and
// timestamp_add and date_add against an independent <chrono> computation
// over the Gregorian years.
#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "datetime_text.h"
#include "qbsupp/interval.h"
#include "qbsupp/value.h"
#include "support.h"

namespace {

using qbtest::make_value;
using qbtest::show;

// Values are built from text with a type prefix, such as TS: for timestamps, D: for dates and T:
// for times, and compared again as text through show(). They live in the fixture's pool, which
// TearDown releases, so the tests need not free each value.
class DateAdd : public ::testing::Test {
  protected:
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    void TearDown() override { qb_mem_release_handle(pool); }
    Value *value(const std::string &text) { return make_value(pool, text); }
};

struct AddCase {
    const char *source;
    int32_t months, seconds, nanoseconds;
    const char *expected;
};

// The order of the steps decides the results: nanoseconds carry into seconds and seconds into
// days, then the months are added, and last the day is cut to the length of the month reached. 31
// January plus 86400 seconds and 1 month becomes 1 February, then 1 March; months first would give
// 28 February, then 1 March only by chance of the year.
TEST_F(DateAdd, TimestampAddCarriesAndBorrowsThroughEveryField) {
    // The extreme rows can be checked by hand. INT_MAX seconds are 24855 days and 11647 seconds,
    // which is 03:14:07. With INT_MAX nanoseconds added to a fraction of .999999999, the sum is 3
    // whole seconds and 147483646 nanoseconds, so 00:00:59 ends at 03:15:09. The rule for years of
    // 0 or less looks at the source's year: 1-01-01 may still move back to -1-12-31, and a month
    // more brings it to 1-01-31 without passing a year 0.
    const AddCase cases[] = {
        // Upward carries, from the nanoseconds to the year.
        {"TS:2001-12-31 23:59:59.999999999", 0, 0, 1, "TS:2002-01-01 00:00:00"},
        {"TS:2001-01-01 10:00:59", 0, 1, 0, "TS:2001-01-01 10:01:00"},
        {"TS:2001-01-01 10:59:30", 0, 30, 0, "TS:2001-01-01 11:00:00"},
        {"TS:2001-01-31 23:00:00", 0, 3600, 0, "TS:2001-02-01 00:00:00"},
        {"TS:2000-02-28 12:00:00", 0, 86400, 0, "TS:2000-02-29 12:00:00"},
        {"TS:1900-02-28 12:00:00", 0, 86400, 0, "TS:1900-03-01 12:00:00"},
        {"TS:2001-01-01 00:00:00.600000000", 0, 0, 900000000, "TS:2001-01-01 00:00:01.500000000"},
        // Downward borrows.
        {"TS:2001-03-01 00:00:00", 0, -1, 0, "TS:2001-02-28 23:59:59"},
        {"TS:2001-03-01 00:00:00", 0, 0, -500000000, "TS:2001-02-28 23:59:59.500000000"},
        {"TS:2001-03-01 00:00:00", 0, -82800, 0, "TS:2001-02-28 01:00:00"},
        {"TS:2001-03-02 00:00:00", 0, -90000, 0, "TS:2001-02-28 23:00:00"}, // -25 hours
        {"TS:2001-01-01 00:00:00", 0, 0, -1, "TS:2000-12-31 23:59:59.999999999"},
        {"TS:2001-01-01 00:00:00.250000000", 0, -1, -500000000, "TS:2000-12-31 23:59:58.750000000"},
        // Months: carried into years both ways (month 13, 0, -13).
        {"TS:2001-03-15 08:00:00", 10, 0, 0, "TS:2002-01-15 08:00:00"},
        {"TS:2001-01-15 08:00:00", -1, 0, 0, "TS:2000-12-15 08:00:00"},
        {"TS:2001-01-15 08:00:00", -14, 0, 0, "TS:1999-11-15 08:00:00"},
        {"TS:2001-06-15 08:00:00", 1200, 0, 0, "TS:2101-06-15 08:00:00"},
        // Days before months: 31 January + 1 day + 1 month is 1 March.
        {"TS:2001-01-31 12:00:00", 1, 86400, 0, "TS:2001-03-01 12:00:00"},
        {"TS:2001-01-31 23:30:00", 1, 1800, 0, "TS:2001-03-01 00:00:00"},
        // A month that lacks the day ends at its last day.
        {"TS:2001-01-31 09:10:11.000000005", 1, 0, 0, "TS:2001-02-28 09:10:11.000000005"},
        // The whole 32-bit range of seconds and nanoseconds carries into days.
        {"TS:2000-01-01 00:00:00", 0, INT_MAX, 0, "TS:2068-01-19 03:14:07"},
        {"TS:2000-01-01 00:00:00", 0, INT_MIN, 0, "TS:1931-12-13 20:45:52"},
        {"TS:2000-01-01 00:00:59.999999999", 0, INT_MAX, INT_MAX,
         "TS:2068-01-19 03:15:09.147483646"},
        {"TS:2000-01-01 00:00:00", 0, INT_MIN, INT_MIN, "TS:1931-12-13 20:45:49.852516352"},
        // The calendar's switch: 2 September 1752 is followed by the 14th.
        {"TS:1752-09-02 12:00:00", 0, 86400, 0, "TS:1752-09-14 12:00:00"},
        {"TS:1752-09-14 00:00:00", 0, -1, 0, "TS:1752-09-02 23:59:59"},
        // Dates take the date fields only; their fraction is 0.
        {"D:2001-01-15", 0, 86399, 0, "D:2001-01-15"},
        {"D:2001-01-15", 0, 86400, 0, "D:2001-01-16"},
        {"D:2001-01-15", 0, -1, 0, "D:2001-01-14"},
        {"D:2001-01-15", 0, 0, 999999999, "D:2001-01-15"},
        {"D:2001-03-15", -3, 0, 0, "D:2000-12-15"},
        {"D:2001-03-15", 21, 0, 0, "D:2002-12-15"},
        {"D:2001-03-15", -15, 0, 0, "D:1999-12-15"},
        // Times wrap within the day; months and days are dropped.
        {"T:23:30:00", 0, 3600, 0, "T:00:30:00"},
        {"T:00:00:00", 0, -1, 0, "T:23:59:59"},
        {"T:12:00:00", 0, 0, -1, "T:11:59:59"},
        {"T:10:00:00", 5, 86400 * 3, 0, "T:10:00:00"},
        {"T:00:00:00", 0, INT_MAX, 0, "T:03:14:07"},
        // Years of 0 or less keep their date part.
        {"TS:-44-03-15 12:00:00", 1, 86400, 0, "TS:-44-03-15 12:00:00"},
        {"D:0-00-00", 1, 86400, 0, "D:0-00-00"},
        // Years before 1: the calendar counts -1 as 1 BC, with no year 0.
        {"D:1-01-01", 0, -86400, 0, "D:-1-12-31"},
        {"D:1-01-15", -1, 0, 0, "D:-1-12-15"},
        {"D:1-01-01", 1, -86400, 0, "D:1-01-31"},
    };
    for (const AddCase &c : cases) {
        // A new result for each row, so nothing left by an earlier row can hide a field that was
        // not written.
        Value *source = value(c.source), *result = qbtest::blank_value(pool);
        timestamp_add(result, source, c.months, c.seconds, c.nanoseconds);
        EXPECT_EQ(show(result), c.expected)
            << c.source << " + " << c.months << " mo " << c.seconds << " s " << c.nanoseconds;
        // In place: the result is the source itself.
        timestamp_add(source, source, c.months, c.seconds, c.nanoseconds);
        EXPECT_EQ(show(source), c.expected) << c.source << " in place";
    }
}

TEST_F(DateAdd, MonthsKeepTheDayOnlyWhereTheMonthHasIt) {
    struct Case {
        const char *source;
        int32_t months;
        const char *expected;
    };
    // The day is kept when the target month has it and otherwise becomes that month's last day,
    // not a day carried into the next month. 5 August 1752 plus a month would be 5 September,
    // which the switch removed, so it becomes the 30th; 2 August finds 2 September and stays. The
    // day does not come back either: 29 February 2000 plus 12 months is 28 February 2001.
    const Case cases[] = {
        {"D:2001-01-31", 1, "D:2001-02-28"},
        {"D:2000-01-31", 1, "D:2000-02-29"},
        {"D:2000-02-29", 12, "D:2001-02-28"},
        {"D:2000-02-29", 48, "D:2004-02-29"},
        {"D:2001-03-31", -1, "D:2001-02-28"},
        {"D:2001-05-31", 1, "D:2001-06-30"},
        {"D:2001-12-31", -3, "D:2001-09-30"},
        {"D:2001-08-31", 4, "D:2001-12-31"},
        {"D:2001-01-30", 1, "D:2001-02-28"},
        {"D:2001-01-28", 1, "D:2001-02-28"},
        {"D:1900-01-31", 1, "D:1900-02-28"},
        {"D:2100-03-31", -1, "D:2100-02-28"},
        // Before the switch the calendar is Julian: 1700 was a leap year.
        {"D:1700-01-31", 1, "D:1700-02-29"},
        {"D:1600-03-30", -1, "D:1600-02-29"},
        // September 1752 lacks the 3rd to the 13th and ends on the 30th.
        {"D:1752-08-31", 1, "D:1752-09-30"},
        {"D:1752-08-05", 1, "D:1752-09-30"},
        {"D:1752-08-02", 1, "D:1752-09-02"},
        {"D:1752-10-14", -1, "D:1752-09-14"},
    };
    for (const Case &c : cases) {
        Value *source = value(c.source), *result = qbtest::blank_value(pool);
        timestamp_add(result, source, c.months, 0, 0);
        EXPECT_EQ(show(result), c.expected) << c.source << " + " << c.months << " months";
        // Reuses the result of the call above on purpose: timestamp_add has copied the source's
        // record, so the result is now a date, and date_add picks the fields to write by the
        // result's type.
        date_add(result, source, c.months, 0);
        EXPECT_EQ(show(result), c.expected) << c.source << " + " << c.months << " (date_add)";
    }
}

TEST_F(DateAdd, NoconvertAlwaysGivesATimestamp) {
    // These rows differ from timestamp_add in what is kept. A date source starts at midnight and
    // keeps the 90 seconds as 00:01:30 instead of dropping them. A time source gets the date
    // 0-00-00, and because a year of 0 does not move, 23:30 plus an hour wraps to 00:30 with the
    // date still zero.
    const AddCase cases[] = {
        {"D:2001-01-15", 0, 90, 0, "TS:2001-01-15 00:01:30"},
        {"D:2001-01-31", 1, 0, 500, "TS:2001-02-28 00:00:00.000000500"},
        {"T:23:30:00", 0, 3600, 0, "TS:0-00-00 00:30:00"},
        {"T:23:30:00", 0, 0, 250000000, "TS:0-00-00 23:30:00.250000000"},
        {"TS:2001-12-31 23:59:59.999999999", 0, 0, 1, "TS:2002-01-01 00:00:00"},
    };
    for (const AddCase &c : cases) {
        Value *source = value(c.source), *result = qbtest::blank_value(pool);
        timestamp_add_noconvert(result, source, c.months, c.seconds, c.nanoseconds);
        EXPECT_EQ(show(result), c.expected) << c.source;
        // In place, a date or time source changes its own type to timestamp.
        timestamp_add_noconvert(source, source, c.months, c.seconds, c.nanoseconds);
        EXPECT_EQ(show(source), c.expected) << c.source << " in place";
    }
}

TEST_F(DateAdd, ResultCopiesTheSourceRecordButKeepsItsCountAndPool) {
    // A second pool makes the result's owner differ from the source's, so a plain copy of the
    // whole record would show up as a changed pool.
    MemHandle *other = qb_mem_alloc_handle(nullptr);
    Value *source = value("TS:2001-01-15 10:00:00");
    source->precision = 3;
    source->scale = 1;
    source->driver_words[0] = 77;
    // Both functions copy the descriptive fields of the source over what the result had, here
    // precision 9 becoming 3, but leave the reference count and the pool, which describe the
    // result's own storage.
    for (auto add : {timestamp_add, timestamp_add_noconvert}) {
        Value *result = qbtest::blank_value(other);
        result->ref_count = 2;
        result->precision = 9;
        add(result, source, 0, 60, 0);
        EXPECT_EQ(show(result), "TS:2001-01-15 10:01:00");
        EXPECT_EQ(result->precision, 3);
        EXPECT_EQ(result->scale, 1);
        EXPECT_EQ(result->driver_words[0], 77);
        EXPECT_EQ(result->ref_count, 2);
        EXPECT_EQ(result->pool, other);
        result->ref_count = 0;
    }
    EXPECT_EQ(show(source), "TS:2001-01-15 10:00:00") << "the source is not changed";

    // A source that is not a date-time leaves the result as it was.
    for (const char *text : {"I:5", "1d", "F:2.5"}) {
        // The result starts as a date with a known value, because the rule is that it stays
        // untouched; a blank one could not show that.
        Value *result = value("D:2001-02-03"), *odd = value(text);
        timestamp_add(result, odd, 1, 1, 1);
        timestamp_add_noconvert(result, odd, 1, 1, 1);
        EXPECT_EQ(show(result), "D:2001-02-03") << text;
    }
    // A NULL date stays NULL.
    Value *null_date = value("D:2001-02-03"), *result = qbtest::blank_value(pool);
    // A null indicator of -1 marks the value as NULL. It has to reach the result along with the
    // rest of the record, or the NULL would turn into an ordinary date.
    null_date->null_indicator = -1;
    timestamp_add(result, null_date, 1, 0, 0);
    EXPECT_EQ(show(result), "NULL");
    // The fixture releases only its own pool, so this one is released here, after the last use of
    // the values in it.
    qb_mem_release_handle(other);
}

TEST_F(DateAdd, TimeAddWrapsWithinTheDay) {
    struct Case {
        const char *source, *result; // result "=": the source itself
        int32_t seconds, nanoseconds;
        const char *expected;
    };
    // Only the remainder of a whole day counts. INT_MIN seconds leave -11648 after 24855 days, and
    // 86400 - 11648 = 74752 is 20:45:52. Nanoseconds are first cut to whole seconds toward zero:
    // INT_MIN nanoseconds give -2, so with 1 second added 12:00:00 becomes 11:59:59. The result's
    // type decides what is written: a time takes the time of day, a timestamp also clears its
    // fraction and keeps its date, and a date or an integer is left as it was.
    const Case cases[] = {
        {"T:23:30:00", "=", 3600, 0, "T:00:30:00"},
        {"T:00:00:00", "=", -1, 0, "T:23:59:59"},
        {"T:10:59:59", "=", 1, 0, "T:11:00:00"},
        {"T:00:00:00", "=", -90000, 0, "T:23:00:00"},
        {"T:00:00:00", "=", INT_MAX, 0, "T:03:14:07"},
        {"T:00:00:00", "=", INT_MIN, 0, "T:20:45:52"},
        // Nanoseconds count only by their whole seconds, toward zero.
        {"T:12:00:00", "=", 0, 1500000000, "T:12:00:01"},
        {"T:12:00:00", "=", 0, -1500000000, "T:11:59:59"},
        {"T:12:00:00", "=", 0, -500000000, "T:12:00:00"},
        {"T:12:00:00", "=", 0, 999999999, "T:12:00:00"},
        {"T:12:00:00", "=", 1, INT_MIN, "T:11:59:59"},
        // A timestamp's time of day into a timestamp: the date stays, the
        // fraction clears.
        {"TS:2001-01-01 23:59:50.500000000", "=", 20, 0, "TS:2001-01-01 00:00:10"},
        {"TS:2001-01-01 10:00:00.500000000", "TS:1999-09-09 01:02:03.700000000", 10, 0,
         "TS:1999-09-09 10:00:10"},
        {"D:2001-01-01", "T:05:06:07", 90, 0, "T:00:01:30"},
        {"TS:2001-01-01 10:00:00", "T:05:06:07", -60, 0, "T:09:59:00"},
        {"T:10:00:00", "D:2001-02-03", 60, 0, "D:2001-02-03"},
        {"T:10:00:00", "I:7", 60, 0, "I:7"},
    };
    for (const Case &c : cases) {
        Value *source = value(c.source);
        // With "=" both pointers name the same value, so the call works in place. Otherwise the
        // result starts with its own type and contents, which decide what may change.
        Value *result = std::string(c.result) == "=" ? source : value(c.result);
        time_add(result, source, c.seconds, c.nanoseconds);
        EXPECT_EQ(show(result), c.expected) << c.source << " + " << c.seconds << " s";
    }
}

TEST_F(DateAdd, DateAddMovesTheDateAndClearsTheTime) {
    struct Case {
        const char *source, *result; // result "=": the source itself
        int32_t months, days;
        const char *expected;
    };
    // Here too the days go first: 5 May plus 30 days is 4 June, and the month then makes it 4
    // July. The result's type chooses the fields: a timestamp gets the new date with its time and
    // fraction cleared, a date gets the date only, a time becomes 00:00:00, and an integer is
    // untouched. A time source has no date, so a date result becomes 0-00-00. Years above 9999 are
    // not cut, as the row with 3000000 days shows.
    const Case cases[] = {
        {"D:2001-03-15", "=", 0, 1, "D:2001-03-16"},
        {"D:2001-03-15", "=", 0, -15, "D:2001-02-28"},
        {"D:2000-03-01", "=", 0, -1, "D:2000-02-29"},
        {"D:1900-03-01", "=", 0, -1, "D:1900-02-28"},
        {"D:2001-12-31", "=", 0, 1, "D:2002-01-01"},
        {"D:2001-01-31", "=", 1, 1, "D:2001-03-01"}, // days before months
        {"D:2001-03-15", "=", -15, 0, "D:1999-12-15"},
        {"D:1752-09-02", "=", 0, 1, "D:1752-09-14"},
        {"D:2000-01-01", "=", 0, 3000000, "D:10213-09-21"},
        {"D:-100-01-01", "=", 1, 5, "D:-100-01-01"},
        {"TS:2001-05-05 10:11:12.500000000", "=", 0, 0, "TS:2001-05-05 00:00:00"},
        {"TS:2001-05-05 10:11:12.500000000", "=", 1, 30, "TS:2001-07-04 00:00:00"},
        {"TS:2001-05-05 10:11:12", "D:1999-01-01", 0, 1, "D:2001-05-06"},
        {"D:2001-05-05", "TS:1999-01-01 03:04:05.000000006", 0, 1, "TS:2001-05-06 00:00:00"},
        {"D:2001-05-05", "T:03:04:05", 0, 1, "T:00:00:00"},
        {"T:03:04:05", "D:1999-01-01", 0, 1, "D:0-00-00"},
        {"D:2001-05-05", "I:7", 0, 1, "I:7"},
    };
    for (const Case &c : cases) {
        Value *source = value(c.source);
        Value *result = std::string(c.result) == "=" ? source : value(c.result);
        date_add(result, source, c.months, c.days);
        EXPECT_EQ(show(result), c.expected)
            << c.source << " + " << c.months << " mo " << c.days << " d";
    }
}

// The oracle: C++20's proleptic Gregorian calendar, which agrees with the
// library's after 14 September 1752.
namespace oracle {

using namespace std::chrono;

// The members stand in the order in which both the random starts and the oracle's result fill them
// by position; moving one would silently swap values of the same type.
struct Stamp {
    int year;
    unsigned month, day, hour, minute, second, fraction;
};

// Whole seconds in a second-based time point (nanoseconds since 1970 run
// out after 292 years); the nanoseconds carry into it by floor division.
Stamp add(const Stamp &s, int32_t months, int64_t seconds_, int64_t nanos, int64_t days_ = 0) {
    // Computed in 64 bits, since a fraction near 999999999 plus INT_MAX does not fit in 32.
    int64_t fraction = static_cast<int64_t>(s.fraction) + nanos;
    // Integer division cuts toward zero, so a negative sum needs its own branch to round down.
    // With fraction 0 and nanos -1 the sum is -1, carried is -(1000000000 / 1000000000) = -1, and
    // the fraction becomes 999999999. Plain division would carry 0 and leave a negative fraction.
    int64_t carried =
        fraction >= 0 ? fraction / 1000000000 : -((999999999 - fraction) / 1000000000);
    fraction -= carried * 1000000000;
    // The date must exist in the calendar, which is why the caller skips invalid starts. The
    // parameters seconds_ and days_ end in an underscore so that they do not hide the chrono types
    // used here.
    sys_seconds t = sys_days(year{s.year} / month{s.month} / day{s.day}) + hours{s.hour} +
                    minutes{s.minute} + seconds{s.second};
    // Seconds and days are added before the months, in the same order as the library; the other
    // order would differ near the end of a month.
    t += seconds{seconds_ + carried} + days{days_};
    // floor rounds down also for times before 1970, so the time of day left over lies between 0
    // and 86399 seconds.
    const sys_days date = floor<days>(t);
    const hh_mm_ss<seconds> clock{t - date};
    year_month_day ymd{date};
    if (months != 0) {
        // The type is written out in full because the parameter named months hides it here.
        const year_month ym = ymd.year() / ymd.month() + std::chrono::months{months};
        ymd = ym / ymd.day();
        // Adding months keeps the day number even if the month lacks it. 31 January plus a month
        // gives 31 February, which is not ok(), and is replaced by the last day of February.
        if (!ymd.ok()) ymd = ym / last;
    }
    return {static_cast<int>(ymd.year()),
            static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()),
            static_cast<unsigned>(clock.hours().count()),
            static_cast<unsigned>(clock.minutes().count()),
            static_cast<unsigned>(clock.seconds().count()),
            static_cast<unsigned>(fraction)};
}

} // namespace oracle

// Has to match the text of show() exactly, since the two are compared as strings: month, day and
// clock fields with two digits, and a fraction of nine digits only when it is not zero.
std::string stamp_text(const oracle::Stamp &s, bool with_time) {
    char text[64];
    if (!with_time) {
        std::snprintf(text, sizeof text, "D:%d-%02u-%02u", s.year, s.month, s.day);
        return text;
    }
    // n is the length written so far, and the fraction is appended at that position.
    int n = std::snprintf(text, sizeof text, "TS:%d-%02u-%02u %02u:%02u:%02u", s.year, s.month,
                          s.day, s.hour, s.minute, s.second);
    if (s.fraction)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%09u", s.fraction);
    return text;
}

TEST_F(DateAdd, AgreesWithChronoOverTheGregorianYears) {
    // A fixed seed gives the same sequence on each run with the same library, so a failing case
    // can be repeated.
    std::mt19937 random(20240601);
    // Draws in 64 bits, so the full range from INT_MIN to INT_MAX can be passed as bounds without
    // overflow.
    auto between = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(random);
    };
    Value *source = qbtest::blank_value(pool), *result = qbtest::blank_value(pool);
    for (int i = 0; i < 20000; ++i) {
        // Starts in 3200..7000; at most 1,000 years of months and 68 of
        // seconds (or 500 of months and 822 of days) keep every result
        // inside 1800..9999.
        oracle::Stamp s{
            static_cast<int>(between(3200, 7000)),       static_cast<unsigned>(between(1, 12)),
            static_cast<unsigned>(between(1, 28)),       static_cast<unsigned>(between(0, 23)),
            static_cast<unsigned>(between(0, 59)),       static_cast<unsigned>(between(0, 59)),
            static_cast<unsigned>(between(0, 999999999))};
        // Days up to 28 never need the month-end rule, so every third start is moved to the 29th
        // to 31st.
        if (i % 3 == 0) s.day = static_cast<unsigned>(between(29, 31)); // month ends
        // Some of those month ends do not exist, such as 30 February. They are skipped, because
        // the oracle can only start from a real date.
        const bool valid = oracle::year_month_day{
            oracle::year{s.year} / oracle::month{s.month} /
            oracle::day{s.day}}.ok();
        if (!valid) continue;
        // Every fourth round adds no months, so an error in the carry of seconds is seen apart
        // from the month rule.
        const int32_t months = i % 4 == 0 ? 0 : static_cast<int32_t>(between(-12000, 12000));
        const int32_t seconds = static_cast<int32_t>(between(INT_MIN, INT_MAX));
        // Odd rounds use the whole 32-bit range, which carries up to two seconds by itself; even
        // rounds stay below one second either way.
        const int32_t nanos = i % 2 ? static_cast<int32_t>(between(INT_MIN, INT_MAX))
                                    : static_cast<int32_t>(between(-999999999, 999999999));

        std::string start = stamp_text(s, true);
        Value *v = make_value(pool, start);
        // Only the date-time data is copied into the one source value reused by all rounds. Its
        // type has to be set again each time, because the date_add half of the round before left
        // it as a date.
        std::memcpy(&source->data, &v->data, sizeof v->data);
        source->value_type = VT_TIMESTAMP;
        timestamp_add(result, source, months, seconds, nanos);
        ASSERT_EQ(show(result), stamp_text(oracle::add(s, months, seconds, nanos), true))
            << start << " + " << months << " mo " << seconds << " s " << nanos << " ns";

        // date_add of whole days and months on the date alone.
        oracle::Stamp date = s;
        // Only the oracle's copy loses its time. The source's data still holds the time of day, so
        // this also checks that date_add does not let it move the date.
        date.hour = date.minute = date.second = date.fraction = 0;
        const int32_t days = static_cast<int32_t>(between(-300000, 300000));
        source->value_type = VT_DATE;
        // date_add writes according to the result's type, and timestamp_add has just made the
        // result a timestamp.
        result->value_type = VT_DATE;
        date_add(result, source, months / 2, days);
        ASSERT_EQ(show(result), stamp_text(oracle::add(date, months / 2, 0, 0, days), false))
            << stamp_text(date, false) << " + " << months / 2 << " mo " << days << " d";
        // Frees this round's value at once instead of holding up to 20000 of them until the pool
        // goes.
        release_value(pool, v);
    }
}

} // namespace
