/*
 * calendar.h: calendar dates as day numbers, weekdays, and today's date.
 *
 * A day number is a signed 32-bit count of days in the Julian day count:
 * day 0 is 1 January 4713 BC in the Julian calendar, 2451545 is 1 January
 * 2000.  Date arithmetic converts a date to its day number, adds or subtracts
 * days as integers, and converts back.  Years before year 1 are negative
 * (-1 is 1 BC, -4713 is 4713 BC); there is no year 0.  Months run 1 to 12,
 * weekdays 0 (Sunday) to 6 (Saturday).
 *
 * Every conversion names its calendar with a selector: JDN_JULIAN (1, or any
 * other positive value), JDN_GREGORIAN (0), or any negative value for the
 * automatic calendar, which is Julian up to and including 2 September 1752
 * (day JDN_LAST_JULIAN_DAY) and Gregorian from the next day on, 14 September
 * 1752; the days in between do not exist in it.  The date and time functions
 * always use the automatic calendar.
 *
 * Every day number converts to a valid date and back, in every calendar.
 * Dates that do not exist (month 13, day 32, 31 February, the days dropped in
 * September 1752) are not rejected: they map to some day number, which
 * converts back to a valid date.  Years stay exact to beyond five million
 * years either side of year 1; past that a day number no longer fits 32 bits
 * and its low 32 bits are returned.
 *
 * Nothing here allocates.  The conversions are pure; the current-date
 * functions read the wall clock and convert it with the re-entrant local-time
 * conversion, so threads share nothing.
 */
#ifndef QBSUPP_CALENDAR_H
#define QBSUPP_CALENDAR_H

#include "qbsupp/common.h"

QBSUPP_BEGIN_DECLS

#define JDN_GREGORIAN 0
#define JDN_JULIAN 1
#define JDN_AUTOMATIC (-1)
/* The last day of the Julian calendar in the automatic calendar: 2 September
 * 1752.  The next day number is 14 September 1752, Gregorian. */
#define JDN_LAST_JULIAN_DAY 2361221

/* The day number of year/month/day in the selected calendar.  In the
 * automatic calendar a date up to 1752-09-02 is Julian, a later one
 * Gregorian. */
QBSUPP_API int32_t ymd_to_jdnl(int32_t year, int32_t month, int32_t day, int32_t calendar);
/* Stores the date of day number `jdn` in the selected calendar: a year other
 * than 0, a month 1 to 12 and a day that exists in that month.  Any of the
 * three outputs may be null. */
QBSUPP_API void jdnl_to_ymd(int32_t jdn, int32_t *year, int32_t *month, int32_t *day,
                            int32_t calendar);
/* The weekday of day number `jdn`: 0 Sunday, 1 Monday, ... 6 Saturday. */
QBSUPP_API int32_t jdnl_to_dow(int32_t jdn);

/* Today on the local clock: the year (four digits), the month (1 to 12), the
 * day of the month (1 to 31).  Each call reads the clock afresh and honours
 * the process's current time zone (TZ).  0 when the clock cannot be
 * converted. */
QBSUPP_API int32_t current_year(void);
QBSUPP_API int32_t current_month(void);
QBSUPP_API int32_t current_day(void);

QBSUPP_END_DECLS

#endif /* QBSUPP_CALENDAR_H */
