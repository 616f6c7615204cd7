// A program that asks to set the clock, for the test of the clock catch. It refuses to ask
// (exit 3) unless the catch is preloaded, so it can never set the real clock.
//
// Output, one line: the clock as the program read it before asking (seconds since the epoch),
// then the result and errno of clock_settime, settimeofday and stime.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

typedef int ClockSetTime(clockid_t, const struct timespec*);
typedef int SetTimeOfDay(const struct timeval*, const struct timezone*);
typedef int STime(const time_t*);

// The function that `name` resolves to, only when it comes from the clock catch.
static void* Caught(const char* name) {
  void* function = dlsym(RTLD_DEFAULT, name);
  Dl_info info;
  if (function == NULL || dladdr(function, &info) == 0 || info.dli_fname == NULL ||
      strstr(info.dli_fname, "clockcatch") == NULL) {
    return NULL;
  }
  return function;
}

int main(void) {
  ClockSetTime* clockSetTime = (ClockSetTime*)Caught("clock_settime");
  SetTimeOfDay* setTimeOfDay = (SetTimeOfDay*)Caught("settimeofday");
  STime* sTime = (STime*)Caught("stime");
  if (dlsym(RTLD_DEFAULT, "kestrel_clockcatch_active") == NULL || clockSetTime == NULL ||
      setTimeOfDay == NULL || sTime == NULL) {
    puts("not caught");
    return 3;
  }

  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Today at 03:04:05.67 local time.
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  local.tm_isdst = -1;
  const struct timespec first = {mktime(&local), 670000000L};
  errno = 0;
  const int r1 = clockSetTime(CLOCK_REALTIME, &first);
  const int e1 = errno;

  local.tm_hour = 22;
  local.tm_min = 33;
  local.tm_sec = 44;
  local.tm_isdst = -1;
  const struct timeval second = {mktime(&local), 559999};
  errno = 0;
  const int r2 = setTimeOfDay(&second, NULL);
  const int e2 = errno;

  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 1;
  local.tm_isdst = -1;
  const time_t third = mktime(&local);
  errno = 0;
  const int r3 = sTime(&third);
  const int e3 = errno;

  printf("%lld %d %d %d %d %d %d\n", (long long)now.tv_sec, r1, e1, r2, e2, r3, e3);
  return 0;
}
