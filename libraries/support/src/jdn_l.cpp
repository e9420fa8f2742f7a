// Calendar dates and day numbers.
//
// The conversions are the classic integer formulas of the Julian day count,
// with divisions truncated toward zero.  They are computed in 64 bits so no
// input can overflow, and they are exact for every year from 4713 BC on.
// Below that the truncating divisions would meet negative operands and go
// wrong (a day 0 or a month -8), so an earlier year is first moved forward by
// whole 400-year cycles, which span a fixed number of days in either
// calendar, and those days are taken off again afterwards.
#include <cstdint>

#include "qbsupp/calendar.h"

namespace {

constexpr int64_t last_julian_date = 17520902; // yyyymmdd of JDN_LAST_JULIAN_DAY
constexpr int64_t cycle_years = 400;
constexpr int64_t julian_cycle_days = 146100;    // 400 years, 100 of them leap
constexpr int64_t gregorian_cycle_days = 146097; // 400 years, 97 of them leap
constexpr int64_t earliest_direct_year = -4712;  // astronomical year of 4713 BC

static_assert(julian_cycle_days == cycle_years * 365 + cycle_years / 4);
static_assert(gregorian_cycle_days ==
              cycle_years * 365 + cycle_years / 4 - cycle_years / 100 + cycle_years / 400);

// The day number's low 32 bits (a modular conversion in C++20).
int32_t low_bits(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int64_t cycle_days(bool julian) {
    return julian ? julian_cycle_days : gregorian_cycle_days;
}

// Day number of an astronomical year (year 0 is 1 BC) from 4713 BC on.
int64_t direct_day_number(int64_t y, int64_t m, int64_t d, bool julian) {
    if (julian) return 367 * y - 7 * (y + 5001 + (m - 9) / 7) / 4 + 275 * m / 9 + d + 1729777;
    int64_t a = (m - 14) / 12;
    return (d - 32076) + 1461 * (y + 4800 + a) / 4 + 367 * (m - 2 - a * 12) / 12 -
           3 * ((y + 4900 + a) / 100) / 4 + 1;
}

} // namespace

int32_t ymd_to_jdnl(int32_t year, int32_t month, int32_t day, int32_t calendar) {
    int64_t y = year;
    bool julian = calendar < 0 ? (y * 100 + month) * 100 + day <= last_julian_date : calendar != 0;
    if (y < 0) ++y;
    int64_t cycles = 0;
    if (y < earliest_direct_year) {
        cycles = (earliest_direct_year - y + cycle_years - 1) / cycle_years;
        y += cycles * cycle_years;
    }
    return low_bits(direct_day_number(y, month, day, julian) - cycles * cycle_days(julian));
}

void jdnl_to_ymd(int32_t jdn, int32_t *year, int32_t *month, int32_t *day, int32_t calendar) {
    bool julian = calendar < 0 ? jdn <= JDN_LAST_JULIAN_DAY : calendar != 0;
    int64_t c = cycle_days(julian);
    int64_t x = int64_t{jdn} + 68569 + (julian ? 38 : 0);
    int64_t cycles = 0;
    if (x < 0) {
        cycles = (-x + c - 1) / c;
        x += cycles * c;
    }
    int64_t z = 4 * x / c;
    x -= (c * z + 3) / 4;
    int64_t yy = 4000 * (x + 1) / 1461001;
    x = x - 1461 * yy / 4 + 31;
    int64_t mm = 80 * x / 2447;
    int64_t dd = x - 2447 * mm / 80;
    x = mm / 11;
    mm = mm + 2 - 12 * x;
    yy = 100 * (z - 49) + yy + x - cycles * cycle_years;
    if (yy <= 0) --yy;
    // |yy| stays below six million for any 32-bit day number.
    if (year) *year = static_cast<int32_t>(yy);
    if (month) *month = static_cast<int32_t>(mm);
    if (day) *day = static_cast<int32_t>(dd);
}

int32_t jdnl_to_dow(int32_t jdn) {
    int64_t r = (int64_t{jdn} + 1) % 7;
    return static_cast<int32_t>(r < 0 ? r + 7 : r);
}
