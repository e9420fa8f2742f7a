// Calendar dates and day numbers.
//
// The conversions are the classic integer formulas of the Julian day count,
// with divisions truncated toward zero.  They are computed in 64 bits so no
// input can overflow, and they are exact for every year from 4713 BC on.
// Below that the truncating divisions would meet negative operands and go
// wrong (a day 0 or a month -8), so an earlier year is first moved forward by
// whole 400-year cycles, which span a fixed number of days in either
// calendar, and those days are taken off again afterwards.
//
// The usual dates take a faster path through the same formulas: where no
// divided term can be negative or exceed 32 bits, unsigned 32-bit arithmetic
// gives the identical result with cheaper divisions.
#include <cstdint>

#include "qbsupp/calendar.h"

namespace {

constexpr int64_t last_julian_date = 17520902; // yyyymmdd of JDN_LAST_JULIAN_DAY
constexpr int64_t cycle_years = 400;
constexpr int64_t julian_cycle_days = 146100;    // 400 years, 100 of them leap
constexpr int64_t gregorian_cycle_days = 146097; // 400 years, 97 of them leap
constexpr int64_t earliest_direct_year = -4712;  // astronomical year of 4713 BC
constexpr int64_t fast_last_year = 1000000;

static_assert(julian_cycle_days == cycle_years * 365 + cycle_years / 4);
static_assert(gregorian_cycle_days ==
              cycle_years * 365 + cycle_years / 4 - cycle_years / 100 + cycle_years / 400);
static_assert(1461 * (fast_last_year + 4800) <= UINT32_MAX);

// The day number's low 32 bits (a modular conversion in C++20).
int32_t low_bits(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

constexpr int64_t cycle_days(bool julian) {
    return julian ? julian_cycle_days : gregorian_cycle_days;
}

// Day number of an astronomical year (year 0 is 1 BC) from 4713 BC on.
int64_t direct_day_number(int64_t y, int64_t m, int64_t d, bool julian) {
    if (julian) return 367 * y - 7 * (y + 5001 + (m - 9) / 7) / 4 + 275 * m / 9 + d + 1729777;
    int64_t a = (m - 14) / 12;
    return (d - 32076) + 1461 * (y + 4800 + a) / 4 + 367 * (m - 2 - a * 12) / 12 -
           3 * ((y + 4900 + a) / 100) / 4 + 1;
}

// The same for a month 1 to 12 of a year from 4713 BC to fast_last_year,
// where (m - 9) / 7 and (m - 14) / 12 are -1 for January and February and 0
// otherwise, and every divided term is small and not negative.
int64_t fast_day_number(int64_t y, uint32_t m, int64_t d, bool julian) {
    // Years counted from 4713 BC, and the formulas' year offsets moved to match.
    constexpr uint32_t julian_offset = 5001 + earliest_direct_year;
    constexpr uint32_t gregorian_offset = 4800 + earliest_direct_year;
    constexpr uint32_t century_offset = 4900 + earliest_direct_year;
    const uint32_t u = static_cast<uint32_t>(y - earliest_direct_year);
    const uint32_t early = m <= 2;
    if (julian)
        return 367 * y - int64_t{7 * (u + julian_offset - early) / 4} + int64_t{275 * m / 9} + d +
               1729777;
    return (d - 32076) + int64_t{1461 * (u + gregorian_offset - early) / 4} +
           int64_t{367 * (m - 2 + 12 * early) / 12} -
           int64_t{3 * ((u + century_offset - early) / 100) / 4} + 1;
}

// The date of a day number in the integer type Int (the cycle length a
// constant, so every division compiles to a multiplication).  uint32_t serves
// when 0 <= n + 68569 (+ 38) < 2^30: nothing is negative, every product fits.
template <class Int, bool julian>
void date_of(int64_t n, int64_t &year, int64_t &month, int64_t &day) {
    constexpr Int c = static_cast<Int>(cycle_days(julian));
    int64_t start = n + 68569 + (julian ? 38 : 0);
    int64_t cycles = 0;
    if (start < 0) {
        cycles = (-start + c - 1) / c;
        start += cycles * c;
    }
    Int x = static_cast<Int>(start);
    const Int z = 4 * x / c;
    x -= (c * z + 3) / 4;
    const Int yy = 4000 * (x + 1) / 1461001;
    x = x - 1461 * yy / 4 + 31;
    Int mm = 80 * x / 2447;
    day = static_cast<int64_t>(x - 2447 * mm / 80);
    x = mm / 11;
    month = static_cast<int64_t>(mm + 2 - 12 * x);
    year =
        100 * (static_cast<int64_t>(z) - 49) + static_cast<int64_t>(yy + x) - cycles * cycle_years;
    if (year <= 0) --year;
}

template <bool julian>
void day_number_to_date(int64_t n, int64_t &year, int64_t &month, int64_t &day) {
    const int64_t start = n + 68569 + (julian ? 38 : 0);
    if (start >= 0 && start < (int64_t{1} << 30))
        date_of<uint32_t, julian>(n, year, month, day);
    else
        date_of<int64_t, julian>(n, year, month, day);
}

} // namespace

int32_t ymd_to_jdnl(int32_t year, int32_t month, int32_t day, int32_t calendar) {
    int64_t y = year;
    bool julian = calendar < 0 ? (y * 100 + month) * 100 + day <= last_julian_date : calendar != 0;
    if (y < 0) ++y;
    if (y >= earliest_direct_year && y <= fast_last_year && month >= 1 && month <= 12)
        return low_bits(fast_day_number(y, static_cast<uint32_t>(month), day, julian));
    int64_t cycles = 0;
    if (y < earliest_direct_year) {
        cycles = (earliest_direct_year - y + cycle_years - 1) / cycle_years;
        y += cycles * cycle_years;
    }
    return low_bits(direct_day_number(y, month, day, julian) - cycles * cycle_days(julian));
}

void jdnl_to_ymd(int32_t jdn, int32_t *year, int32_t *month, int32_t *day, int32_t calendar) {
    bool julian = calendar < 0 ? jdn <= JDN_LAST_JULIAN_DAY : calendar != 0;
    int64_t y, m, d;
    if (julian)
        day_number_to_date<true>(jdn, y, m, d);
    else
        day_number_to_date<false>(jdn, y, m, d);
    // |y| stays below six million for any 32-bit day number.
    if (year) *year = static_cast<int32_t>(y);
    if (month) *month = static_cast<int32_t>(m);
    if (day) *day = static_cast<int32_t>(d);
}

int32_t jdnl_to_dow(int32_t jdn) {
    // Moved up by whole weeks so that no day number gives a negative remainder.
    constexpr int64_t weeks = int64_t{7} * 306783379;
    static_assert(weeks + int64_t{INT32_MIN} + 1 >= 0);
    return static_cast<int32_t>(static_cast<uint64_t>(int64_t{jdn} + 1 + weeks) % 7);
}
