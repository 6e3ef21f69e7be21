/*
 * Reads the real-time clock and splits it into UTC calendar fields. The month counts from 1 and
 * day_of_week from Sunday as 0. Nanoseconds are cut down to milliseconds, so 999999999 ns gives
 * 999.
 */
#include "platform/platform.h"

#include <time.h>

void platform_system_time(SystemTime* out)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    out->year = static_cast<uint16_t>(utc.tm_year + 1900);
    out->month = static_cast<uint16_t>(utc.tm_mon + 1);
    out->day_of_week = static_cast<uint16_t>(utc.tm_wday);
    out->day = static_cast<uint16_t>(utc.tm_mday);
    out->hour = static_cast<uint16_t>(utc.tm_hour);
    out->minute = static_cast<uint16_t>(utc.tm_min);
    out->second = static_cast<uint16_t>(utc.tm_sec);
    out->milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}
