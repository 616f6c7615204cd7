/* measure OUT COMMAND...: runs COMMAND with standard input from /dev/null and writes
 * "EXIT USER_S SYS_S MAXRSS_KB WALL_S" for that one child to OUT.
 *
 * A child's peak memory counts the launcher's own pages from before the exec, so the
 * launcher is a small C program rather than a script interpreter; its CPU times come
 * from wait4() in microseconds, where /usr/bin/time rounds them to hundredths. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Seconds(struct timeval t) {
  return (double)t.tv_sec + t.tv_usec / 1e6;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure OUT COMMAND...\n");
    return 2;
  }
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  const double wall = Now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 2;
  }
  fprintf(out, "%d %.6f %.6f %ld %.6f\n", code, Seconds(usage.ru_utime), Seconds(usage.ru_stime),
          usage.ru_maxrss, wall);
  if (fclose(out) != 0) {
    perror(argv[1]);
    return 2;
  }
  return code == 0 ? 0 : 1;
}
