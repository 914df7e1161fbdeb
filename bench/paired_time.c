/* Paired timings: runs the commands one after another, round after round,
 * and prints for each the median wall time and the median of its per-round
 * ratio to the first command.  Pairing within a round cancels most of the
 * drift of a busy machine that separate runs of each command would see.
 *
 *   paired_time [-r ROUNDS] [-w WARMUP] -- [NAME=VALUE...] CMD [ARG...] [-- ...]...
 *
 * NAME=VALUE words before a command are set in its environment, as env(1)
 * would, without a process of their own.
 * Standard output and error of the commands go to /dev/null; a command that
 * fails or ends by a signal stops the measurement. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { maxCommands = 16 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double timed(char** argv) {
  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    while (argv[0] != NULL && strchr(argv[0], '=') != NULL) putenv(*argv++);
    if (argv[0] == NULL) _exit(127);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = now() - start;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
    fprintf(stderr, "paired_time: %s failed (status %d)\n", argv[0], status);
    exit(1);
  }
  return elapsed;
}

static int byValue(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, byValue);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  int rounds = 30, warmup = 3, i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (strcmp(argv[i], "-r") == 0 && i + 1 < argc) rounds = atoi(argv[++i]);
    else if (strcmp(argv[i], "-w") == 0 && i + 1 < argc) warmup = atoi(argv[++i]);
  }
  char** commands[maxCommands];
  int count = 0;
  while (i < argc && strcmp(argv[i], "--") == 0 && count < maxCommands) {
    argv[i] = NULL;
    commands[count++] = &argv[++i];
    while (i < argc && strcmp(argv[i], "--") != 0) ++i;
  }
  if (i < argc) argv[i] = NULL;
  if (count == 0 || rounds < 1) {
    fprintf(stderr, "usage: paired_time [-r ROUNDS] [-w WARMUP] -- CMD [ARG...] [-- CMD...]\n");
    return 2;
  }
  double* times = calloc((size_t)(rounds * count), sizeof *times);
  double* column = calloc((size_t)rounds, sizeof *column);
  for (int r = -warmup; r < rounds; ++r) {
    for (int k = 0; k < count; ++k) {
      /* The order turns from round to round. */
      const int c = (k + (r < 0 ? 0 : r)) % count;
      const double t = timed(commands[c]);
      if (r >= 0) times[r * count + c] = t;
    }
  }
  printf("%-4s %12s %12s %10s  %s\n", "#", "median_ms", "min_ms", "x_first", "command");
  for (int c = 0; c < count; ++c) {
    double least = times[c];
    for (int r = 0; r < rounds; ++r) {
      column[r] = times[r * count + c];
      if (column[r] < least) least = column[r];
    }
    const double mid = median(column, rounds);
    for (int r = 0; r < rounds; ++r) column[r] = times[r * count + c] / times[r * count];
    const double ratio = median(column, rounds);
    char** name = commands[c];
    while (name[0] != NULL && name[1] != NULL && strchr(name[0], '=') != NULL) ++name;
    printf("%-4d %12.3f %12.3f %10.3f  %s\n", c + 1, mid * 1e3, least * 1e3, ratio, name[0]);
  }
  free(times);
  free(column);
  return 0;
}
