// A test module whose ioctl ends the calling task while the kernel frames it
// crossed still own things: TMOD_EXIT_HOLD takes the device's mutex through a
// scoped guard and a host allocation through its owner, then calls do_exit().
// The exit leaves by unwinding, so the guard unlocks and the buffer is freed
// on the way out: `released` counts the guards whose destructor ran, and
// TMOD_EXIT_TRY finds the mutex free again.
//
// TMOD_EXIT_PANIC panics in the caller's ioctl; TMOD_EXIT_PANIC_WORK has the
// kernel's workqueue thread panic while the caller sleeps in its ioctl.
#include <memory>

#include "linux/completion.h"
#include "linux/workqueue.h"

#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/module.h"
#include "tmod.h"
#include "linux/mutex.h"
#include "linux/sched.h"

static int released;
module_param(released, int, 0444);

static DEFINE_MUTEX(tmod_exit_lock);

static void tmod_exit_panic_work(struct work_struct *work) { panic("tmod_exit: from the workqueue"); }
static DECLARE_WORK(tmod_exit_work, tmod_exit_panic_work);
static DECLARE_COMPLETION(tmod_exit_never);

namespace {

class held_mutex {
 public:
  explicit held_mutex(struct mutex *m) : m_(m) { mutex_lock(m_); }
  ~held_mutex() {
    mutex_unlock(m_);
    released++;
  }
  held_mutex(const held_mutex &) = delete;
  held_mutex &operator=(const held_mutex &) = delete;

 private:
  struct mutex *m_;
};

// A frame between the ioctl and do_exit(), with state of its own.
[[noreturn, gnu::noinline]] void end_task_holding(long code) {
  std::unique_ptr<char[]> scratch(new char[256]);
  scratch[0] = 1;
  held_mutex inner(&tmod_exit_lock);
  do_exit(code);
}

}  // namespace

static long tmod_exit_ioctl(struct file *file, unsigned int cmd, unsigned long arg) {
  switch (cmd) {
    case TMOD_EXIT_HOLD: {
      std::unique_ptr<int[]> outer(new int[64]);
      outer[0] = (int)arg;
      end_task_holding((long)(arg & 0xff) << 8);
    }
    case TMOD_EXIT_PANIC:
      panic("tmod_exit: ioctl %lu", arg);
    case TMOD_EXIT_PANIC_WORK:
      schedule_work(&tmod_exit_work);
      wait_for_completion(&tmod_exit_never);
      return 0;
    case TMOD_EXIT_TRY:
      if (!mutex_trylock(&tmod_exit_lock)) return -EBUSY;
      mutex_unlock(&tmod_exit_lock);
      return 0;
  }
  return -ENOTTY;
}

static const struct file_operations tmod_exit_fops = {
    .owner = THIS_MODULE,
    .unlocked_ioctl = tmod_exit_ioctl,
};

static struct miscdevice tmod_exit_dev = {
    .minor = MISC_DYNAMIC_MINOR,
    .name = "tmod_exit",
    .fops = &tmod_exit_fops,
};

static int __init tmod_exit_init(void) { return misc_register(&tmod_exit_dev); }
static void __exit tmod_exit_exit(void) { misc_deregister(&tmod_exit_dev); }
module_init(tmod_exit_init);
module_exit(tmod_exit_exit);
MODULE_LICENSE("GPL");
