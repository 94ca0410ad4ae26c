/* Clocks and dates, as in C and POSIX. <kandrel/clock.h> has the cheapest clock. */
#pragma once

#include <features.h>
#include <sys/types.h>

#define CLOCKS_PER_SEC ((clock_t)1000000)
#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1

struct timespec {
  time_t tv_sec;
  long tv_nsec;
};

struct tm {
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
  long tm_gmtoff;
  const char* tm_zone;
};

__BEGIN_C

time_t time(time_t* now);
clock_t clock(void);
int clock_gettime(clockid_t clock, struct timespec* now);
double difftime(time_t end, time_t start);

/* Nothing interrupts a sleep, so `left` is never written. */
int nanosleep(const struct timespec* length, struct timespec* left);

/* gmtime and localtime have one record for all threads and libraries. */
struct tm* gmtime(const time_t* time);
struct tm* gmtime_r(const time_t* time, struct tm* date);
struct tm* localtime(const time_t* time);
struct tm* localtime_r(const time_t* time, struct tm* date);
time_t mktime(struct tm* date);
size_t strftime(char* buffer, size_t size, const char* format, const struct tm* date);

__END_C
