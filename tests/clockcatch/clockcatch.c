// Preloaded (LD_PRELOAD) into test runs so that no test ever sets the machine's clock. The
// setting calls are caught: each request is appended to $KESTREL_CLOCK_LOG as one line of
// its local time, "HH:MM:SS.cc", and reported as done. With $KESTREL_CLOCK_REFUSE set, a
// request is refused with EPERM and nothing is logged.
//
// It defines nothing that faketime's library defines, so the two can be preloaded together;
// this one goes first, so that its setting calls are the ones that are found.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// Lets a test program make sure the catch is in place before it asks to set the clock.
__attribute__((visibility("default"))) const int kestrel_clockcatch_active = 1;

static int Catch(time_t seconds, long nanoseconds) {
  if (getenv("KESTREL_CLOCK_REFUSE") != NULL) {
    errno = EPERM;
    return -1;
  }
  const char* log = getenv("KESTREL_CLOCK_LOG");
  if (log == NULL || *log == '\0') return 0;
  struct tm local;
  if (localtime_r(&seconds, &local) == NULL) {
    errno = EINVAL;
    return -1;
  }
  char line[64];
  const int length = snprintf(line, sizeof line, "%02d:%02d:%02d.%02ld\n", local.tm_hour,
                              local.tm_min, local.tm_sec, nanoseconds / 10000000L);
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;  // errno from open: the test sees that its log could not be written
  const ssize_t written = write(fd, line, (size_t)length);
  const int saved = errno;
  close(fd);
  if (written != length) {
    errno = written < 0 ? saved : EIO;
    return -1;
  }
  return 0;
}

int clock_settime(clockid_t clock, const struct timespec* value) {
  if (clock != CLOCK_REALTIME) {
    errno = EINVAL;  // as the system answers for clocks that cannot be set
    return -1;
  }
  if (value->tv_nsec < 0 || value->tv_nsec >= 1000000000L) {
    errno = EINVAL;
    return -1;
  }
  return Catch(value->tv_sec, value->tv_nsec);
}

int settimeofday(const struct timeval* value, const struct timezone* zone) {
  (void)zone;  // the kernel's time zone is obsolete and not changed either
  if (value == NULL) return 0;
  if (value->tv_usec < 0 || value->tv_usec >= 1000000L) {
    errno = EINVAL;
    return -1;
  }
  return Catch(value->tv_sec, (long)value->tv_usec * 1000L);
}

// Gone from the C library's headers, still in the library for old programs.
int stime(const time_t* value);
int stime(const time_t* value) {
  if (value == NULL) {
    errno = EFAULT;
    return -1;
  }
  return Catch(*value, 0);
}
