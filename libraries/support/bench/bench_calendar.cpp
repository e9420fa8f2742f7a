// Calendar conversions against the standard library's civil-date arithmetic.
#include <chrono>
#include <cstdint>

#include "paired.h"
#include "qbsupp/calendar.h"

namespace {

using namespace std::chrono;

// A date to day number and back, walking forward a day at a time from 2000
// (the automatic calendar, as date arithmetic uses it), against the same
// round trip through sys_days.
void BM_DateRoundTrip(benchmark::State &state) {
    int32_t y = 2000, m = 1, d = 1;
    sys_days day = 2000y / January / 1;
    qbbench::paired(
        state,
        [&] {
            int32_t n = ymd_to_jdnl(y, m, d, JDN_AUTOMATIC) + 1;
            jdnl_to_ymd(n, &y, &m, &d, JDN_AUTOMATIC);
            benchmark::DoNotOptimize(d);
        },
        [&] {
            year_month_day ymd{day + days{1}};
            day = sys_days{ymd};
            benchmark::DoNotOptimize(day);
        });
}
BENCHMARK(BM_DateRoundTrip);

// The weekday of a day number against chrono's weekday of a sys_days.
void BM_Weekday(benchmark::State &state) {
    int32_t jdn = 2451545;
    sys_days day = 2000y / January / 1;
    qbbench::paired(
        state,
        [&] {
            int32_t wd = jdnl_to_dow(jdn++);
            benchmark::DoNotOptimize(wd);
        },
        [&] {
            unsigned wd = weekday{day}.c_encoding();
            day += days{1};
            benchmark::DoNotOptimize(wd);
        });
}
BENCHMARK(BM_Weekday);

} // namespace

BENCHMARK_MAIN();
