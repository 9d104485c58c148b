/* The durable floor of the whole-process benchmark: a static program that makes only
   the requests a good run cannot do without, in the order the run makes them, with
   nothing checked that need not be. Read the state file (two reads: its bytes, then
   the end), read the local time zone, rename CONSOLE to the archive name without
   replacing a file, open the state file for writing (the check that it may be
   written), write the new state file beside it, flush it and rename it over the old
   one, flush the directory. What tambriol costs beyond this is its own overhead. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  char state[513];
  int fd = open("TAMBRIOL.INI", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  ssize_t length = read(fd, state, sizeof state - 1);
  if (length < 0 || read(fd, state + length, sizeof state - 1 - (size_t)length) != 0) return 1;
  close(fd);
  state[length] = '\0';

  /* The same name as tambriol's for the benchmark's state file: today, NUM= plus 1. */
  const char* number = strstr(state, "NUM=");
  const time_t now = time(NULL);
  struct tm local;
  if (number == NULL || localtime_r(&now, &local) == NULL) return 1;
  char archive[32];
  char contents[64];
  const int next = atoi(number + 4) + 1;
  snprintf(archive, sizeof archive, "%02d-%02d-%02d.%03d", local.tm_year % 100, local.tm_mon + 1,
           local.tm_mday, next);
  const int size = snprintf(contents, sizeof contents, "DATE=%.8s\r\nNUM=%03d\r\n", archive, next);

  if (renameat2(AT_FDCWD, "CONSOLE", AT_FDCWD, archive, RENAME_NOREPLACE) != 0) return 1;

  fd = open("TAMBRIOL.INI", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  close(fd);

  fd = open("TAMBRIOL.INI.new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, contents, (size_t)size) != size || fsync(fd) != 0) return 1;
  close(fd);
  if (rename("TAMBRIOL.INI.new", "TAMBRIOL.INI") != 0) return 1;

  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || fsync(directory) != 0) return 1;
  close(directory);
  return 0;
}
