// Calendar dates, day numbers, weekdays and today's date.
//
// The oracles are independent of the library's formulas: C++20 <chrono> for
// the Gregorian calendar, the Julian calendar's own rule (every fourth year a
// leap year, 1 January 4713 BC is day 0) walked day by day, and the system's
// ncal for the month of the switch.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/clock.h"
#include "qbsupp/calendar.h"
#include "support.h"

namespace {

using namespace std::chrono;

// The helpers hold a small calendar model of their own (leap rule, month lengths, successor of a
// date), while to_date and to_jdn wrap the library's two conversions. The calendar tests compare
// the two sides by walking days, sampling day numbers or jumping whole cycles, and weekdays are
// checked against chrono or ncal. Years in a Date are historical: 1 BC is -1 and there is no year
// 0, so leap years and year arithmetic first go through astronomical. The CurrentDate tests change
// the process's TZ and the library's test clock, and the fixture's TearDown puts both back.
constexpr int32_t unix_epoch_day = 2440588; // 1 January 1970
constexpr int32_t int32_min = std::numeric_limits<int32_t>::min();
constexpr int32_t int32_max = std::numeric_limits<int32_t>::max();

struct Date {
    int32_t y, m, d;
    bool operator==(const Date &) const = default;
    // The order compares y, then m, then d, so it is chronological, BC years included;
    // automatic_is_julian relies on it.
    auto operator<=>(const Date &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Date &t) {
    return out << t.y << '-' << t.m << '-' << t.d;
}

// These two dates are neighbours in the automatic calendar: their day numbers differ by 1, and 3
// to 13 September 1752 do not exist.
constexpr Date last_julian_date{1752, 9, 2}, first_gregorian_date{1752, 9, 14};

// Years with a year 0 (1 BC is 0) and back.
int64_t astronomical(int64_t y) {
    // Moving BC years up by one closes the gap at year 0, so differences and remainders come out
    // right: -1 becomes 0 and -4713 becomes -4712.
    return y < 0 ? y + 1 : y;
}
int32_t historical(int64_t a) {
    // The inverse of astronomical: 0 becomes -1 and -399 becomes -400. The result must fit 32
    // bits.
    return static_cast<int32_t>(a <= 0 ? a - 1 : a);
}

int64_t floor_mod(int64_t v, int64_t k) {
    // The % of C++ takes the sign of the dividend, so a second step brings it into 0 to k-1: for
    // -5 and 4, -1 + 4 = 3.
    return ((v % k) + k) % k;
}

bool leap_year(int32_t y, bool julian) {
    int64_t a = astronomical(y);
    // The rules apply to the astronomical year, so the BC leap years are -1, -5, -9 and so on in
    // the Julian calendar.
    if (julian) return floor_mod(a, 4) == 0;
    return (floor_mod(a, 4) == 0 && floor_mod(a, 100) != 0) || floor_mod(a, 400) == 0;
}

int32_t month_length(int32_t y, int32_t m, bool julian) {
    constexpr int32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, since it indexes the table unchecked.
    return m == 2 && leap_year(y, julian) ? 29 : lengths[m - 1];
}

bool valid(Date t, bool julian) {
    // The month range is tested before month_length is called, which keeps its table index in
    // bounds.
    return t.y != 0 && t.m >= 1 && t.m <= 12 && t.d >= 1 && t.d <= month_length(t.y, t.m, julian);
}

Date next_day(Date t, bool julian) {
    if (t.d < month_length(t.y, t.m, julian)) return {t.y, t.m, t.d + 1};
    if (t.m < 12) return {t.y, t.m + 1, 1};
    // The year after -1 is 1, because year 0 does not exist.
    return {t.y == -1 ? 1 : t.y + 1, 1, 1};
}

// The automatic calendar: Julian through 2 September 1752, then Gregorian
// from 14 September 1752.
bool automatic_is_julian(Date t) {
    return t <= last_julian_date;
}
Date next_automatic_day(Date t) {
    // The switch needs its own case: next_day would give 3 September 1752, a date the automatic
    // calendar skips.
    return t == last_julian_date ? first_gregorian_date : next_day(t, automatic_is_julian(t));
}

Date to_date(int32_t jdn, int32_t calendar) {
    // The start values form no valid date, so a conversion that left an output unset would fail
    // the comparisons instead of passing by chance.
    Date t{-99, -99, -99};
    jdnl_to_ymd(jdn, &t.y, &t.m, &t.d, calendar);
    return t;
}

int32_t to_jdn(Date t, int32_t calendar) {
    return ymd_to_jdnl(t.y, t.m, t.d, calendar);
}

Date from_chrono(const year_month_day &ymd) {
    // Chrono counts years astronomically, with a year 0, so its year -4713 becomes -4714 here.
    return {historical(int{ymd.year()}), static_cast<int32_t>(unsigned{ymd.month()}),
            static_cast<int32_t>(unsigned{ymd.day()})};
}

int32_t chrono_weekday(int64_t jdn) {
    // The weekday is worked out from the day count alone, so it also holds for day numbers beyond
    // the years chrono can name. Sunday is 0. The 64-bit parameter keeps the subtraction from
    // overflowing near int32_min.
    return static_cast<int32_t>(weekday{sys_days{days{jdn - unix_epoch_day}}}.c_encoding());
}

TEST(Calendar, KnownDays) {
    // 14 September 1752 appears twice on purpose: it follows the last Julian day directly in the
    // automatic calendar (+1), but is twelve days after 2 September in the Julian one (+12).
    struct Case {
        Date date;
        int32_t calendar;
        int32_t jdn;
        int32_t weekday;
    } cases[] = {
        {{2000, 1, 1}, JDN_AUTOMATIC, 2451545, 6},
        {{2000, 1, 1}, JDN_GREGORIAN, 2451545, 6},
        {{1970, 1, 1}, JDN_AUTOMATIC, unix_epoch_day, 4},
        {{1752, 9, 2}, JDN_AUTOMATIC, JDN_LAST_JULIAN_DAY, 3},
        {{1752, 9, 14}, JDN_AUTOMATIC, JDN_LAST_JULIAN_DAY + 1, 4},
        {{1752, 9, 14}, JDN_JULIAN, JDN_LAST_JULIAN_DAY + 12, 1},
        {{1582, 10, 15}, JDN_GREGORIAN, 2299161, 5},
        {{1582, 10, 4}, JDN_JULIAN, 2299160, 4},
        {{-4713, 1, 1}, JDN_AUTOMATIC, 0, 1},
        {{-4713, 1, 1}, JDN_JULIAN, 0, 1},
        {{-4714, 11, 24}, JDN_GREGORIAN, 0, 1},
        {{-1, 12, 31}, JDN_JULIAN, 1721423, 5},
        {{1, 1, 1}, JDN_JULIAN, 1721424, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.date << " in calendar " << c.calendar);
        EXPECT_EQ(to_jdn(c.date, c.calendar), c.jdn);
        EXPECT_EQ(to_date(c.jdn, c.calendar), c.date);
        EXPECT_EQ(jdnl_to_dow(c.jdn), c.weekday);
    }
}

// Walks day by day from `first` (day number `jdn`) to `last` with the
// calendar's own successor rule; every date and its day number must convert
// into each other.
template <class Next> void walk(Date first, int32_t jdn, Date last, int32_t calendar, Next next) {
    // The loop ends at `last` or at the first mismatch, so `last` must be a date that `next`
    // really reaches from `first`.
    for (Date t = first;; t = next(t), ++jdn) {
        if (to_jdn(t, calendar) != jdn || to_date(jdn, calendar) != t) {
            ADD_FAILURE() << t << " should be day " << jdn << " in calendar " << calendar
                          << ": got day " << to_jdn(t, calendar) << " and date "
                          << to_date(jdn, calendar);
            // One wrong day would usually put the following ones out too, so the walk stops at the
            // first.
            return;
        }
        if (t == last) return;
    }
}

// Ten thousand years before 4713 BC: 25 Julian cycles of 400 years.
constexpr Date early_julian_date{-14713, 1, 1};
// Four hundred Julian years are 400 * 365 + 100 = 146100 days. From -14713 to -4713 is 25 such
// cycles, so this is day -3652500, counted back from day 0.
constexpr int32_t early_julian_jdn = -25 * 146100;

TEST(Calendar, JulianCalendarFollowsItsLeapRule) {
    walk(early_julian_date, early_julian_jdn, {9999, 12, 31}, JDN_JULIAN,
         [](Date t) { return next_day(t, true); });
}

TEST(Calendar, AutomaticCalendarRoundTripsEveryDay) {
    // At the switch next_automatic_day jumps from the 2nd to the 14th while the day number grows
    // by one, so the walk also proves that the day numbers have no gap there.
    walk(early_julian_date, early_julian_jdn, {9999, 12, 31}, JDN_AUTOMATIC, next_automatic_day);
    for (Date t : {Date{-1, 1, 1}, Date{-4713, 12, 31}, Date{1752, 9, 2}})
        EXPECT_EQ(to_date(to_jdn(t, JDN_AUTOMATIC), JDN_AUTOMATIC), t);
}

// The proleptic Gregorian calendar, and the automatic calendar from the
// switch on, with weekdays: every day from day 0 to 9999, and every eleventh
// day of the earlier years chrono can name.
TEST(Calendar, GregorianCalendarAgreesWithChrono) {
    const sys_days first = year_month_day{year::min(), January, 1d};
    const sys_days day_zero = year_month_day{-4713y, November, 24d}; // 4714 BC
    const sys_days last = year_month_day{9999y, December, 31d};
    const sys_days switch_day = year_month_day{1752y, September, 14d};
    // Eleven shares no factor with seven, so the coarse steps still pass through all weekdays.
    for (sys_days day = first; day <= last; day += days{day < day_zero ? 11 : 1}) {
        const int32_t jdn = static_cast<int32_t>(day.time_since_epoch().count() + unix_epoch_day);
        const Date t = from_chrono(year_month_day{day});
        const int32_t wd = static_cast<int32_t>(weekday{day}.c_encoding());
        bool ok = to_jdn(t, JDN_GREGORIAN) == jdn && to_date(jdn, JDN_GREGORIAN) == t &&
                  jdnl_to_dow(jdn) == wd;
        // Before the switch the automatic calendar is Julian and would rightly disagree with
        // chrono.
        if (day >= switch_day)
            ok = ok && to_jdn(t, JDN_AUTOMATIC) == jdn && to_date(jdn, JDN_AUTOMATIC) == t;
        if (!ok) {
            ADD_FAILURE() << t << " is day " << jdn << ", weekday " << wd << "; got day "
                          << to_jdn(t, JDN_GREGORIAN) << " / " << to_jdn(t, JDN_AUTOMATIC)
                          << ", date " << to_date(jdn, JDN_GREGORIAN) << " / "
                          << to_date(jdn, JDN_AUTOMATIC) << ", weekday " << jdnl_to_dow(jdn);
            return;
        }
    }
}

// Every 32-bit day number, sampled with extremes, is a valid date in every
// calendar, converts back, is followed by the next date, and has chrono's
// weekday.
TEST(Calendar, EveryDayNumberIsAValidDate) {
    std::vector<int32_t> samples = {int32_min,           int32_min + 1, -1,       0, 1,
                                    JDN_LAST_JULIAN_DAY, int32_max - 1, int32_max};
    // The counter is 64 bits wide so that the last step goes past int32_max and ends the loop; a
    // 32-bit one would overflow. The stride gives about a million samples.
    for (int64_t n = int32_min; n <= int32_max; n += 4099)
        samples.push_back(static_cast<int32_t>(n));
    for (int32_t calendar : {JDN_AUTOMATIC, JDN_GREGORIAN, JDN_JULIAN}) {
        int failures = 0;
        for (int32_t n : samples) {
            // A negative calendar is the automatic one, where the day number decides; otherwise 0
            // is Gregorian and anything else Julian.
            const bool julian = calendar < 0 ? n <= JDN_LAST_JULIAN_DAY : calendar != 0;
            const Date t = to_date(n, calendar);
            std::optional<Date> next;
            // The last day number has no successor, and n + 1 would overflow, so `next` stays
            // empty and its check is skipped.
            if (n < int32_max) next = to_date(n + 1, calendar);
            const Date expected_next = calendar < 0 ? next_automatic_day(t) : next_day(t, julian);
            if (!valid(t, julian) || to_jdn(t, calendar) != n || (next && *next != expected_next) ||
                jdnl_to_dow(n) != chrono_weekday(n)) {
                ADD_FAILURE() << "day " << n << " in calendar " << calendar << " is " << t
                              << ", back " << to_jdn(t, calendar) << ", next "
                              << (next ? *next : Date{}) << ", weekday " << jdnl_to_dow(n);
                // Five reports per calendar are enough to show a pattern without flooding the log.
                if (++failures == 5) break;
            }
        }
    }
}

// Dates that do not exist map to some day number, which is a valid date that
// maps back to it; nothing overflows on the way (the sanitizers watch).
TEST(Calendar, NonexistentDatesMapToValidDates) {
    std::vector<Date> inputs = {
        {1752, 9, 3},
        {1752, 9, 13},
        {2001, 2, 29},
        {1900, 2, 29},
        {2000, 2, 30},
        {2000, 4, 31},
        {2000, 13, 1},
        {2000, 0, 1},
        {2000, -5, 1},
        {2000, 1, 0},
        {2000, 1, 32},
        {2000, 1, -400},
        {0, 1, 1},
        {0, 0, 0},
        {-4713, 0, 0},
        {-100000, 14, 99},
        {int32_max, 12, 31},
        {int32_min, 1, 1},
        {int32_max, int32_max, int32_max},
        {int32_min, int32_min, int32_min},
        {1, int32_max, int32_min},
    };
    // The fixed seed makes a failing input come back on the next run.
    std::mt19937 random(7);
    // A default-made distribution gives 0 to int32_max; negative parts come from the narrower
    // ranges below and from the fixed list.
    std::uniform_int_distribution<int32_t> any;
    std::uniform_int_distribution<int32_t> year(-20000, 20000), month(-30, 30), day(-100, 100);
    for (int i = 0; i < 20000; ++i) {
        inputs.push_back({any(random), any(random), any(random)});
        inputs.push_back({year(random), month(random), day(random)});
    }
    for (int32_t calendar : {JDN_AUTOMATIC, JDN_GREGORIAN, JDN_JULIAN}) {
        int failures = 0;
        for (Date input : inputs) {
            const int32_t n = to_jdn(input, calendar);
            const Date t = to_date(n, calendar);
            // The calendar is chosen from the resulting day number, not from the input, since an
            // input that does not exist may land on either side of the switch.
            const bool julian = calendar < 0 ? n <= JDN_LAST_JULIAN_DAY : calendar != 0;
            if (!valid(t, julian) || to_jdn(t, calendar) != n) {
                ADD_FAILURE() << input << " in calendar " << calendar << " is day " << n
                              << ", date " << t << ", back " << to_jdn(t, calendar);
                if (++failures == 5) break;
            }
        }
    }
}

// A whole cycle of 400 years is 146097 Gregorian or 146100 Julian days, even
// where the day number no longer fits 32 bits (its low 32 bits are kept).
TEST(Calendar, FourHundredYearCyclesHoldFarOut) {
    struct Case {
        Date date;
        int64_t cycles;
    } cases[] = {
        {{2000, 2, 29}, 100},    {{2000, 2, 29}, 14000}, {{2000, 2, 29}, -14000},
        {{2000, 2, 29}, 7370},   {{2000, 2, 29}, 10000}, {{-4713, 1, 1}, -1},
        {{-4713, 1, 1}, -10000}, {{-1, 12, 31}, 1},      {{1, 1, 1}, -1},
        {{9999, 12, 31}, 5000},  {{1752, 9, 2}, -3000},  {{-5000000, 3, 1}, 12000},
    };
    for (const Case &c : cases) {
        // The years are added on the astronomical scale so that crossing year 0 costs nothing: 1
        // minus one cycle is -399, which is written -400.
        const Date later{historical(astronomical(c.date.y) + 400 * c.cycles), c.date.m, c.date.d};
        for (int32_t calendar : {JDN_GREGORIAN, JDN_JULIAN}) {
            SCOPED_TRACE(::testing::Message()
                         << c.date << " + " << c.cycles << " cycles in calendar " << calendar);
            const int64_t cycle = calendar == JDN_JULIAN ? 146100 : 146097;
            // Unsigned arithmetic wraps where a signed sum would be undefined. For 29 February
            // 2000 plus 100 Gregorian cycles: 2451604 + 14609700 = 17061304.
            const uint32_t expected =
                static_cast<uint32_t>(to_jdn(c.date, calendar)) +
                static_cast<uint32_t>(static_cast<uint64_t>(c.cycles * cycle));
            EXPECT_EQ(static_cast<uint32_t>(to_jdn(later, calendar)), expected);
            // Within five million years the day number stays below about 1.83 billion in size and
            // fits 32 bits, so it still names this one date and can be converted back.
            if (std::abs(astronomical(later.y)) < 5000000) {
                EXPECT_EQ(to_date(static_cast<int32_t>(expected), calendar), later);
            }
        }
    }
}

// The month as the library lays it out: each day that exists and its weekday.
std::map<int32_t, int32_t> library_month(int32_t y, int32_t m, int32_t calendar) {
    std::map<int32_t, int32_t> days;
    // Going by day number rather than by day of the month lets the gap show: September 1752 yields
    // 1, 2 and 14 to 30, which is 19 entries.
    for (int32_t n = ymd_to_jdnl(y, m, 1, calendar);; ++n) {
        Date t = to_date(n, calendar);
        if (t.m != m) return days;
        days[t.d] = jdnl_to_dow(n);
    }
}

// The month as ncal prints it: one row per weekday, Sunday first.
std::map<int32_t, int32_t> ncal_month(int32_t y, int32_t m, bool julian) {
    // The C locale fixes the weekday names matched below, -h turns off highlighting of today, and
    // -s GB selects the 1752 switch.
    std::string command = "LC_ALL=C ncal -h " + std::string(julian ? "-J" : "-s GB") + " " +
                          std::to_string(m) + " " + std::to_string(y) + " 2>/dev/null";
    std::map<int32_t, int32_t> days;
    FILE *pipe = popen(command.c_str(), "r");
    // An empty month fails the size check in MonthsAgreeWithNcal, so a failed start is not
    // mistaken for agreement.
    if (!pipe) return days;
    const std::string names[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // The index in `names` is the weekday number, Sunday 0, as jdnl_to_dow gives it. The title
        // line matches no name and adds nothing.
        for (int32_t wd = 0; wd < 7; ++wd)
            if (name == names[wd])
                for (int32_t d; fields >> d;)
                    days[d] = wd;
    }
    pclose(pipe);
    return days;
}

TEST(Calendar, MonthsAgreeWithNcal) {
    if (std::system("command -v ncal >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ncal is not installed";
    struct Case {
        int32_t y, m;
        bool julian; // else the automatic calendar
        size_t days;
    } cases[] = {
        {1752, 9, false, 19}, {1752, 9, true, 30}, {1752, 10, false, 31}, {1752, 8, false, 31},
        {1700, 2, false, 29}, {1700, 2, true, 29}, {1800, 2, false, 28},  {1582, 10, false, 31},
        {1, 1, true, 31},     {1, 1, false, 31},   {9999, 12, false, 31}, {9999, 12, true, 31},
        {2000, 2, false, 29}, {1900, 2, true, 29},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.y << "-" << c.m << (c.julian ? " Julian" : ""));
        std::map<int32_t, int32_t> printed = ncal_month(c.y, c.m, c.julian);
        // The known count guards against misread output: February 1700 has 29 days in the
        // automatic calendar, still Julian then, but February 1800 has 28.
        EXPECT_EQ(printed.size(), c.days);
        EXPECT_EQ(library_month(c.y, c.m, c.julian ? JDN_JULIAN : JDN_AUTOMATIC), printed);
    }
}

// Today's date under a chosen time zone and clock.
class CurrentDate : public ::testing::Test {
  protected:
    void SetUp() override {
        // An unset TZ leaves saved_tz empty, which TearDown tells apart from a TZ set to an empty
        // text.
        if (const char *tz = std::getenv("TZ")) saved_tz = tz;
    }
    void TearDown() override {
        // Zero takes the test clock away again; ReadsTheRealClock sets none and expects the
        // system's time.
        qbsupp::testing::set_clock(0);
        if (saved_tz)
            setenv("TZ", saved_tz->c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its own copy of the zone, so it must reread TZ once the variable is
        // restored.
        tzset();
    }
    // Three separate calls, so on a running clock the parts could come from two different days;
    // ReadsTheRealClock allows for that.
    static Date today() { return {current_year(), current_month(), current_day()}; }
    std::optional<std::string> saved_tz;
};

std::time_t utc_instant(year_month_day date, seconds time_of_day) {
    return static_cast<std::time_t>((sys_days{date} + time_of_day).time_since_epoch().count());
}

// The zone is set without tzset: the library must notice a change of TZ.
TEST_F(CurrentDate, FollowsTheLocalZone) {
    // POSIX zone texts count west as positive, so "<+14>-14" is 14 hours ahead of UTC: 10:00 on 31
    // December is midnight on 1 January there, and one second earlier is still December. The 2038
    // row is 2^31 seconds after the epoch, one more than a signed 32-bit time holds.
    struct Case {
        const char *tz;
        year_month_day utc_date;
        seconds utc_time;
        Date local;
    } cases[] = {
        {"UTC0", 1970y / 1 / 2, 0s, {1970, 1, 2}},
        {"<+14>-14", 1999y / 12 / 31, 10h, {2000, 1, 1}},
        {"<+14>-14", 1999y / 12 / 31, 9h + 59min + 59s, {1999, 12, 31}},
        {"<-12>+12", 2000y / 3 / 1, 11h + 59min + 59s, {2000, 2, 29}},
        {"<-12>+12", 2000y / 3 / 1, 12h, {2000, 3, 1}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2021y / 6 / 30, 22h + 30min, {2021, 7, 1}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2021y / 12 / 31, 22h + 30min, {2021, 12, 31}},
        {"UTC0", 2038y / 1 / 19, 3h + 14min + 8s, {2038, 1, 19}},
        {"UTC0", 9999y / 12 / 31, 23h + 59min + 59s, {9999, 12, 31}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tz << " at " << from_chrono(c.utc_date) << " +"
                                          << c.utc_time.count() << "s UTC");
        setenv("TZ", c.tz, 1);
        qbsupp::testing::set_clock(utc_instant(c.utc_date, c.utc_time));
        EXPECT_EQ(today(), c.local);
    }
}

TEST_F(CurrentDate, UnconvertibleClockGivesZero) {
    setenv("TZ", "UTC0", 1);
    // The year of this instant is too large for the int in struct tm, so the conversion to local
    // time fails.
    qbsupp::testing::set_clock(std::numeric_limits<std::time_t>::max());
    EXPECT_EQ(today(), (Date{0, 0, 0}));
}

// Threads reading today's date at once each get their own conversion.
TEST_F(CurrentDate, ThreadsShareNoResult) {
    setenv("TZ", "<+14>-14", 1);
    // The environment and zone are settled before any thread starts, because changing them while
    // others read them is a data race.
    tzset();
    qbsupp::testing::set_clock(utc_instant(2024y / 2 / 28, 10h)); // 29 February, local
    // The threads only count mismatches, and the one check is made after they have all been
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (today() != Date{2024, 2, 29}) ++wrong;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The real clock, fourteen hours ahead of UTC, against chrono's clock.
TEST_F(CurrentDate, ReadsTheRealClock) {
    setenv("TZ", "<+14>-14", 1);
    auto local_today = [] {
        return from_chrono(year_month_day{floor<days>(system_clock::now() + 14h)});
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Reading chrono's date on both sides brackets the library's: if both are equal, midnight
        // did not pass in between and `got` must match. Otherwise the attempt proves nothing and
        // is repeated.
        Date before = local_today(), got = today(), after = local_today();
        if (before == after) {
            EXPECT_EQ(got, before);
            return;
        }
    }
    ADD_FAILURE() << "the date kept changing";
}

} // namespace
