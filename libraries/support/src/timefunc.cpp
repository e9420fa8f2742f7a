// Today's date on the local clock.
#include <cstdint>
#include <ctime>

#include "internal/clock.h"
#include "qbsupp/calendar.h"

namespace {

// The clock's instant as local broken-down time.  tzset first, as the
// non-re-entrant conversion would: the re-entrant one may keep using the
// zone it saw first even after TZ has changed.
bool local_now(struct tm *out) {
    std::time_t now = qbsupp::clock_now();
    tzset();
    return localtime_r(&now, out) != nullptr;
}

} // namespace

int32_t current_year(void) {
    struct tm now;
    return local_now(&now) ? static_cast<int32_t>(int64_t{now.tm_year} + 1900) : 0;
}

int32_t current_month(void) {
    struct tm now;
    return local_now(&now) ? now.tm_mon + 1 : 0;
}

int32_t current_day(void) {
    struct tm now;
    return local_now(&now) ? now.tm_mday : 0;
}
