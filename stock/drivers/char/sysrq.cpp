// The magic SysRq keys as /proc/sysrq-trigger takes them (the keys this board
// has: reBoot and Crash), and beside it the board's /proc/sysrq-crash.
#include "asm/kdebug.h"
#include "linux/fs.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/proc_fs.h"
#include "linux/reboot.h"
#include "linux/uaccess.h"
#include "platform/sysrq_crash.h"

namespace {

// Maps single command characters to actions and runs them when user space writes to a proc file.
// write_sysrq_trigger fetches one character, and __handle_sysrq looks it up in sysrq_ops and calls
// its handler, or prints the list of keys if none matches.
struct sysrq_key_op {
  char key;
  void (*handler)(int key);
  const char *help_msg;
  const char *action_msg;
};

void sysrq_handle_reboot(int key) {
  (void)key;
  emergency_restart();
}

void sysrq_handle_crash(int key) {
  (void)key;
  // Set before the store that provokes the fault, with the fence keeping that order, so the oops
  // is treated as a panic.
  panic_on_oops = 1;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  kernel_store_byte(0, 1);
}

const sysrq_key_op sysrq_ops[] = {
    {.key = 'b', .handler = sysrq_handle_reboot, .help_msg = "reBoot", .action_msg = "Resetting"},
    {.key = 'c', .handler = sysrq_handle_crash, .help_msg = "Crash", .action_msg = "Trigger a crash"},
};

void __handle_sysrq(int key) {
  int orig_log_level = console_loglevel;
  // Level 7 lets KERN_INFO messages, level 6, reach the console.
  console_loglevel = 7;
  printk(KERN_INFO "SysRq : ");
  for (const sysrq_key_op &op : sysrq_ops)
    if (op.key == key) {
      printk("%s\n", op.action_msg);
      // Restored before the handler runs, because a handler may not return.
      console_loglevel = orig_log_level;
      op.handler(key);
      return;
    }
  printk("HELP : ");
  for (const sysrq_key_op &op : sysrq_ops) printk("%s ", op.help_msg);
  printk("\n");
  console_loglevel = orig_log_level;
}

ssize_t write_sysrq_trigger(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  (void)file;
  (void)ppos;
  // Only the first byte counts: writing "bc" reboots and ignores the "c". The full count is
  // returned so the writer does not send the rest again.
  if (count) {
    char c;
    if (get_user(c, buf)) return -EFAULT;
    __handle_sysrq(c);
  }
  return (ssize_t)count;
}

const struct file_operations proc_sysrq_trigger_operations = {
    .write = write_sysrq_trigger,
};

int __init sysrq_init(void) {
  proc_create("sysrq-trigger", S_IWUSR, NULL, &proc_sysrq_trigger_operations);
  // The board's crash on demand, beside it.
  proc_create("sysrq-crash", S_IWUSR, NULL, &proc_sysrq_crash_operations);
  return 0;
}

}  // namespace

module_init(sysrq_init);
