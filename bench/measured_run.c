/* Runs one program and prints what its run cost: wall time and CPU time (user and
   system) in nanoseconds, page faults, peak RSS in kB, and its exit status. A small
   static program forks it, so that the peak is the program's own: the child of a
   bigger process (Python) takes that one's resident set size into its peak, and so
   does a child that shares its parent's memory until the exec (vfork, posix_spawn).
   The times of a forked child include more of the start than a spawned one's. */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const long long start = now_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return 2;
  const long long wall = now_ns() - start;
  const long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
  printf("%lld %lld %ld %ld %d\n", wall, cpu, usage.ru_minflt + usage.ru_majflt, usage.ru_maxrss,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
