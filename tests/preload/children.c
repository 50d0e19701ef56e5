/*
 * children - a program of a script that never opens a board: it prints how
 * many threads it runs, then starts itself again as many times as asked
 * (each child starts none) and waits for them, as a script runs its tools.
 *
 *   children <count>
 */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

static int threads(void) {
  int n = 0;
  struct dirent *entry;
  DIR *dir = opendir("/proc/self/task");
  if (dir == NULL)
    return -1;
  while ((entry = readdir(dir)) != NULL)
    n += entry->d_name[0] != '.';
  closedir(dir);
  return n;
}

int main(int argc, char **argv) {
  int count, i, status;
  pid_t pid;
  if (argc != 2) {
    fprintf(stderr, "usage: children <count>\n");
    return 1;
  }
  count = atoi(argv[1]);
  printf("%d threads\n", threads());
  fflush(stdout);
  for (i = 0; i < count; ++i) {
    pid = fork();
    if (pid < 0)
      return 1;
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], "0", (char *)NULL);
      _exit(127);
    }
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return 1;
  }
  return 0;
}
