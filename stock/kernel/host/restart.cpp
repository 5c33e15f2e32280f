// The host side of a board's restart: the standby process that boots the next
// board, forked before the first board has any thread, and the memory file
// that carries the state a reset kept (the machine's record and RAM) to it.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "kernel/host/host.h"

namespace {
int state_fd = -1;
int go_fd = -1;  // this process: the pipe's write end to the standby
pid_t standby = -1;
}  // namespace

extern "C" {

int host_restart_standby(int *fd_out) {
  if (standby > 0) return -EBUSY;
  int fd = memfd_create("rpboard-state", 0);
  if (fd < 0) return -errno;
  int p[2];
  if (pipe(p) < 0) {
    int e = errno;
    close(fd);
    return -e;
  }
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(fd);
    close(p[0]);
    close(p[1]);
    return -e;
  }
  if (pid == 0) {
    close(p[1]);
    char c = 0;
    ssize_t n;
    do n = read(p[0], &c, 1);
    while (n < 0 && errno == EINTR);
    close(p[0]);
    if (n != 1) _exit(0);  // the board ended without a reset
    state_fd = fd;
    *fd_out = fd;
    return 0;
  }
  close(p[0]);
  state_fd = fd;
  go_fd = p[1];
  standby = pid;
  *fd_out = fd;
  return pid;
}

int host_restart_state_fd(void) { return state_fd; }

int host_restart_go(void) {
  if (go_fd < 0) return -ENOENT;
  char c = 1;
  ssize_t n;
  do n = write(go_fd, &c, 1);
  while (n < 0 && errno == EINTR);
  close(go_fd);
  go_fd = -1;
  return n == 1 ? 0 : -EPIPE;
}

int host_restart_wait(void) {
  if (standby <= 0) return -ECHILD;
  int st = 0;
  pid_t r;
  do r = waitpid(standby, &st, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return -errno;
  standby = -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return 128 + WTERMSIG(st);
}

}  // extern "C"
