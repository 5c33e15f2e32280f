// /proc/sysrq-crash: a process that decides the board must go down writes its
// reason here. The reason is kept, panic_on_oops is forced on, and a store to
// address 0 takes the kernel into the oops and panic path (and so to the crash
// kernel, or the restart): the write never returns.
#include "platform/sysrq_crash.h"

#include "asm/kdebug.h"
#include "linux/fs.h"
#include "linux/kernel.h"
#include "linux/string.h"
#include "linux/uaccess.h"

extern "C" {
char sysrq_crash_buf[SYSRQ_CRASH_BUF_LEN];
}

static ssize_t write_sysrq_crash(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  (void)file;
  (void)ppos;
  size_t len = count < SYSRQ_CRASH_BUF_LEN ? count : SYSRQ_CRASH_BUF_LEN;
  if (!count)
    strlcpy(sysrq_crash_buf, "Unknown Crash Request", sizeof sysrq_crash_buf);
  else if (copy_from_user(sysrq_crash_buf, buf, len))
    strlcpy(sysrq_crash_buf, "Unable to copy data from user", sizeof sysrq_crash_buf);
  sysrq_crash_buf[SYSRQ_CRASH_BUF_LEN - 1] = '\0';
  panic_on_oops = 1;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  kernel_store_byte(0, 1);
  return (ssize_t)count;
}

const struct file_operations proc_sysrq_crash_operations = {
    .write = write_sysrq_crash,
};
