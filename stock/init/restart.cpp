// A board's restart. A reset of the machine (the restart a panic ends in, a
// watchdog's reset, the crash kernel's entry) stops the board; what the
// hardware keeps across it, the RAM's contents, TSR[WRS] and the reset's
// cause (with the crash kernel's entry registers), goes to the next board,
// which boots in a process of its own: a standby forked before the first
// boot, while the process has no thread of the board's, that waits for the
// word. The first board's process hands the state over in a memory file
// both share; the standby's next sim_boot takes it.
#include "arch/machine.h"
#include "kernel/host/host.h"
#include "kernel/sched.h"
#include "linux/errno.h"
#include "sim/sim.h"

namespace {
int restart_fd = -1;  // the standby: the state its next boot takes
bool handed_over;
}  // namespace

// The kernel's side of the machine's reset line.
void crash_hang_attach(void);

void restart_machine_attach(void) {
  crash_hang_attach();
  machine_reset_hook(board_reset_stop);
}

// The state the standby's boot takes, once: -1 when there is none.
int restart_take_state(void) {
  int fd = restart_fd;
  restart_fd = -1;
  return fd;
}

SIM_API int sim_restart_standby(void) {
  if (machine_up()) return -EBUSY;
  int fd = -1;
  int r = host_restart_standby(&fd);
  if (r == 0) restart_fd = fd;
  return r;
}

SIM_API int sim_restart_handover(void) {
  if (!machine_in_reset()) return -EINVAL;
  if (handed_over) return -EBUSY;
  int fd = host_restart_state_fd();
  if (fd < 0) return -ENOENT;
  int err = machine_save_state(fd);
  if (err) return err;
  handed_over = true;
  return host_restart_go();
}

SIM_API int sim_restart_wait(void) { return host_restart_wait(); }
