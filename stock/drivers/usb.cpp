// USB: the mass-storage control thread and the hub's port power-on, with the
// board's activity callback and root-hub delay. The SCSI side is reduced to
// what the thread needs: commands queued to it and completed by it.
#include "linux/completion.h"
#include "linux/delay.h"
#include "linux/export.h"
#include "linux/err.h"
#include "linux/kthread.h"
#include "linux/mutex.h"
#include "linux/semaphore.h"
#include "linux/slab.h"
#include "sim/sim.h"
#include "tova/board.h"

struct scsi_cmnd_sim {
  int lun;
  bool aborted;
  int result;
  struct completion done;
};

struct us_data {
  char devpath[16];
  int busnum;
  int max_lun;
  struct mutex dev_mutex;
  struct semaphore sema;  // one up per queued command
  spinlock_t lock;
  struct scsi_cmnd_sim *srb;
  struct task_struct *ctl_thread;
  int stop;
};

static void scsi_done(struct scsi_cmnd_sim *srb) { complete(&srb->done); }

static int usb_stor_control_thread(void *__us) {
  struct us_data *us = (struct us_data *)__us;
  // The root port is the leading number of the device path.
  int port = (int)simple_strtol(us->devpath, NULL, 10);
  int busnum = us->busnum;
  for (;;) {
    if (down_interruptible(&us->sema)) break;
    if (__atomic_load_n(&us->stop, __ATOMIC_SEQ_CST)) break;
    mutex_lock(&us->dev_mutex);
    unsigned long flags;
    spin_lock_irqsave(&us->lock, flags);
    struct scsi_cmnd_sim *srb = us->srb;
    spin_unlock_irqrestore(&us->lock, flags);
    if (!srb) {
      mutex_unlock(&us->dev_mutex);
      continue;
    }
    if (srb->lun > us->max_lun) {
      srb->result = -ENODEV;  // bad LUN: rejected before the protocol handler
    } else {
      qel_usb_activity(1, port, busnum);
      srb->result = srb->aborted ? -EINTR : 0;  // the transport runs the command
    }
    spin_lock_irqsave(&us->lock, flags);
    us->srb = NULL;
    spin_unlock_irqrestore(&us->lock, flags);
    bool completed = srb->result == 0 && srb->lun <= us->max_lun;
    scsi_done(srb);
    if (completed) qel_usb_activity(0, port, busnum);
    mutex_unlock(&us->dev_mutex);
  }
  return 0;
}

extern "C" {

// A storage device at `devpath` on bus `busnum`, with its control thread.
struct us_data *sim_usb_storage_attach(int busnum, const char *devpath) {
  struct us_data *us = (struct us_data *)kzalloc(sizeof *us, GFP_KERNEL);
  if (!us) return NULL;
  strlcpy(us->devpath, devpath, sizeof us->devpath);
  us->busnum = busnum;
  mutex_init(&us->dev_mutex);
  sema_init(&us->sema, 0);
  spin_lock_init(&us->lock);
  us->ctl_thread = kthread_run(usb_stor_control_thread, us, "usb-storage");
  if (IS_ERR(us->ctl_thread)) {
    kfree(us);
    return NULL;
  }
  return us;
}

// Runs one SCSI command through the storage thread and waits for it: its result.
int sim_usb_storage_command(struct us_data *us, int lun, int aborted) {
  struct scsi_cmnd_sim srb = {};
  srb.lun = lun;
  srb.aborted = aborted != 0;
  init_completion(&srb.done);
  unsigned long flags;
  spin_lock_irqsave(&us->lock, flags);
  us->srb = &srb;
  spin_unlock_irqrestore(&us->lock, flags);
  up(&us->sema);
  wait_for_completion(&srb.done);
  return srb.result;
}

void sim_usb_storage_detach(struct us_data *us) {
  __atomic_store_n(&us->stop, 1, __ATOMIC_SEQ_CST);
  up(&us->sema);
  kthread_stop(us->ctl_thread);
  kfree(us);
}

// The hub's port power-on: the delay before power is good, in milliseconds,
// at least the board's root-hub delay. Sleeps it when asked.
int hub_power_on(unsigned int bPwrOn2PwrGood, int do_delay) {
  int pgood_delay = (int)max(2 * bPwrOn2PwrGood, (unsigned int)qel_nec_rh_delay);
  if (do_delay) msleep((unsigned int)pgood_delay);
  return pgood_delay;
}

}  // extern "C"
