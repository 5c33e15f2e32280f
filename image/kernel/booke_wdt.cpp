// The PowerPC Book-E watchdog of each e500 core, as the board's user space
// drives it through /dev/watchdog.
//
// It is never armed at boot. Opening the device arms every core (reset
// control 01, interrupt on, the period of booke_wdt_period); any write or
// WDIOC_KEEPALIVE strokes every core. The first watchdog interrupt after a
// stroke is absorbed (the kernel strokes once on the user's behalf and logs
// it); a second one with no stroke between is a TIMEHOG: the core is switched
// to a longer period with its interrupt off, so that its reset comes later,
// and the interrupted registers go once per boot to the outside core dumper
// through qel_mchk. Each event is logged with the syspage's uptime in ms and
// the core's time base.
//
// The period is the index of a time-base bit (not seconds): TCR's six-bit
// period field is loaded with 64 - index, and the watchdog times out every
// 2^index ticks of the time base.
#include "platform/booke_wdt.h"

#include "asm/cputable.h"
#include "asm/ptrace.h"
#include "asm/reg.h"
#include "asm/time.h"
#include "linux/bitops.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/fs.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/miscdevice.h"
#include "linux/smp.h"
#include "linux/spinlock.h"
#include "linux/string.h"
#include "linux/uaccess.h"
#include "linux/watchdog.h"
#include "platform/syspage.h"
#include "tova/mchk.h"

extern "C" {

u32 booke_wdt_enabled;
u32 booke_wdt_period = WDT_PERIOD_DEFAULT;
unsigned long booke_wdt_cpus;
unsigned long booke_wdt_irq;
u32 booke_user_enabled;
u32 booke_isr_pings;
u32 booke_user_pings;
u32 booke_total_pings;
u32 booke_change_period;
u64 booke_last_ping_time;
u64 booke_wdt_tbr_ping;
u64 qel_wdt_isr_time;  // reserved
unsigned long wdt_is_active;
EXPORT_SYMBOL(qel_booke_wdt_register_struct);
struct pt_regs *qel_booke_wdt_register_struct;
EXPORT_SYMBOL(qel_booke_wdt_sprn_spr3);
u32 qel_booke_wdt_sprn_spr3;

}  // extern "C"

static DEFINE_SPINLOCK(booke_wdt_lock);
// Taken once, never released: one core-dump request per boot.
static DEFINE_RAW_SPINLOCK(booke_wdt_kexec_lock);

static struct watchdog_info ident = {
    .options = WDIOF_SETTIMEOUT | WDIOF_KEEPALIVEPING,
    .firmware_version = 0,
    .identity = "PowerPC Book-E Watchdog",
};

// The syspage's uptime in ms (0 while there is no syspage): the high word,
// the low word, and the high word again until it stays.
static u64 booke_wdt_syspage_time(void) {
  if (!syspage_kaddr) return 0;
  const u32 *w = (const u32 *)syspage_byte(SYSPAGE_OFF_UPTIME_MS);
  u32 hi, lo;
  do {
    hi = be32_to_cpu((__be32)__atomic_load_n(&w[0], __ATOMIC_RELAXED));
    lo = be32_to_cpu((__be32)__atomic_load_n(&w[1], __ATOMIC_RELAXED));
  } while (hi != be32_to_cpu((__be32)__atomic_load_n(&w[0], __ATOMIC_RELAXED)));
  return ((u64)hi << 32) | lo;
}

// TBU:TBL of the core.
static u64 booke_wdt_timebase(void) {
  u32 hi, lo;
  do {
    hi = (u32)mfspr(SPRN_TBRU);
    lo = (u32)mfspr(SPRN_TBRL);
  } while (hi != (u32)mfspr(SPRN_TBRU));
  return ((u64)hi << 32) | lo;
}

static void __booke_wdt_ping(void *data) {
  (void)data;
  int cpu = smp_processor_id();
  mtspr(SPRN_TSR, TSR_ENW | TSR_WIS);
  booke_isr_pings = 0;
  booke_wdt_cpus = 0;
  booke_last_ping_time = booke_wdt_syspage_time();
  booke_wdt_tbr_ping = booke_wdt_timebase();
  if (cpu == 0) {
    booke_user_pings++;
    booke_total_pings++;
  }
  if (!(__atomic_load_n(&booke_wdt_irq, __ATOMIC_SEQ_CST) & (1UL << cpu))) {
    mtspr(SPRN_TCR, mfspr(SPRN_TCR) | TCR_WIE);
    __atomic_fetch_or(&booke_wdt_irq, 1UL << cpu, __ATOMIC_SEQ_CST);
  }
}

static void booke_wdt_ping(void) { on_each_cpu(__booke_wdt_ping, NULL, 0); }

static void __booke_wdt_enable(void *data) {
  (void)data;
  u64 sp_time = booke_wdt_syspage_time();
  u64 tb_time = booke_wdt_timebase();
  __booke_wdt_ping(NULL);
  // The period fields are cleared before the new period goes in, as
  // set-period does, so that no bit of an earlier period stays set.
  u32 val = ((u32)mfspr(SPRN_TCR) & ~(WDTP_MASK)) | WDT_PERIOD_FIELD(booke_wdt_period) | 0x18000000u;
  printk(KERN_INFO "PowerPC Watchdog starting at syspage time: %llu with time base bit set to %u\n",
         (unsigned long long)sp_time, booke_wdt_period);
  printk(KERN_INFO "PowerPC Watchdog starting at timebase time: %llu with time base bit set to %u\n",
         (unsigned long long)tb_time, booke_wdt_period);
  booke_change_period++;
  printk(KERN_INFO "PowerPC Watchdog driver wrote 0x%x to SPRN_TCR register to set watchdog period of %d\n", val,
         (int)booke_wdt_period);
  mtspr(SPRN_TCR, val);
}

static void __booke_wdt_disable(void *data) {
  (void)data;
  mtspr(SPRN_TCR, mfspr(SPRN_TCR) & 0x87ffffffUL);
}

static void __booke_wdt_set_period(void *data) {
  (void)data;
  mtspr(SPRN_TCR, (mfspr(SPRN_TCR) & 0x3fe1ffffUL) | WDT_PERIOD_FIELD(booke_wdt_period));
}

int booke_wdt_period_for(u32 seconds, unsigned long tb_freq) {
  if (!tb_freq) return -EINVAL;
  // 2^p ticks last 2^p / f seconds: the first p whose period reaches t.
  for (int p = 1; p <= 63; p++)
    if (((u64)1 << p) / tb_freq >= (u64)seconds) return p;
  return -EINVAL;
}

// Boot options: "wdt=0..." disarms (the watchdog cannot be armed from the
// command line); "wdt_period=N" sets the period index.
static int __init booke_wdt_setup(char *str) {
  if (str && str[0] == '0') booke_wdt_enabled = 0;
  return 1;
}
__setup("wdt=", booke_wdt_setup);

static int __init booke_wdt_set_period_opt(char *str) {
  booke_wdt_period = (u32)simple_strtoul(str, NULL, 0);
  return 1;
}
__setup("wdt_period=", booke_wdt_set_period_opt);

extern "C" void WatchdogHandler(struct pt_regs *regs) {
  int cpu = smp_processor_id();
  u64 sp_time = booke_wdt_syspage_time();
  u64 tb_time = booke_wdt_timebase();
  printk(KERN_INFO "PowerPC Book-E Watchdog exception at syspage time %llu\n", (unsigned long long)sp_time);
  printk(KERN_INFO "PowerPC Book-E Watchdog last stroke at syspage time %llu\n",
         (unsigned long long)booke_last_ping_time);
  printk(KERN_INFO "PowerPC Book-E Watchdog exception at timebase time %llu\n", (unsigned long long)tb_time);
  printk(KERN_INFO "PowerPC Book-E Watchdog last stroke at timebase time %llu\n",
         (unsigned long long)booke_wdt_tbr_ping);
  printk(KERN_INFO "PowerPC Book-E Watchdog time bit value set to %u\n", booke_wdt_period);
  printk(KERN_INFO "PowerPC Book-E Watchdog stroked %u time(s) before exception\n", booke_total_pings);
  printk(KERN_INFO "PowerPC Book-E Watchdog time bit value changed %u time(s)\n", booke_change_period);
  printk(KERN_INFO "PowerPC Book-E Watchdog TCR register value: 0x%lx\n", mfspr(SPRN_TCR));

  if (!(__atomic_load_n(&booke_wdt_cpus, __ATOMIC_SEQ_CST) & (1UL << cpu))) {
    // The first interrupt since the last stroke: absorbed, as a stroke.
    if (booke_user_enabled)
      printk(KERN_INFO "PowerPC Book-E Watchdog is in monitored mode\n");
    else
      printk(KERN_INFO "PowerPC Book-E Watchdog is in unmonitored mode\n");
    __atomic_fetch_or(&booke_wdt_cpus, 1UL << cpu, __ATOMIC_SEQ_CST);
    booke_isr_pings++;
    booke_user_pings = 0;
    booke_last_ping_time = booke_wdt_syspage_time();
    booke_wdt_tbr_ping = booke_wdt_timebase();
    mtspr(SPRN_TSR, TSR_ENW | TSR_WIS);
    booke_total_pings++;
    return;
  }

  // A second interrupt with no stroke between: the core hogs its time. The
  // longer period (index 35, interrupt off) lets the dumper work before the
  // reset; booke_wdt_period stays as user space set it.
  printk(KERN_INFO "PowerPC Book-E Watchdog TIMEHOG event\n");
  mtspr(SPRN_TSR, TSR_ENW | TSR_WIS);
  __atomic_store_n(&booke_wdt_irq, 0UL, __ATOMIC_SEQ_CST);
  mtspr(SPRN_TCR, (mfspr(SPRN_TCR) & 0x37e1ffffUL) | 0x400e0000UL);
  // The lock word only: it is never let go, and the exception leaves no
  // preemption count behind.
  if (!__raw_spin_trylock(&booke_wdt_kexec_lock)) return;
  printk(KERN_EMERG "PowerPC Book-E Watchdog exception at syspage time %llu\n", (unsigned long long)sp_time);
  printk(KERN_EMERG "PowerPC Book-E Watchdog last stroke at syspage time %llu\n",
         (unsigned long long)booke_last_ping_time);
  printk(KERN_EMERG "PowerPC Book-E Watchdog exception handler invoking core dumper\n");
  qel_booke_wdt_register_struct = regs;
  qel_booke_wdt_sprn_spr3 = (u32)mfspr(SPRN_SPRG3);
  if (qel_mchk) (void)qel_mchk(regs, QEL_MCHK_FROM_WATCHDOG);
}

static ssize_t booke_wdt_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos) {
  (void)file;
  (void)buf;
  (void)ppos;
  booke_wdt_ping();
  return (ssize_t)count;
}

static long booke_wdt_ioctl(struct file *file, unsigned int cmd, unsigned long arg) {
  (void)file;
  u32 tmp = 0;
  u32 __user *p = (u32 __user *)arg;
  u64 sp_time = booke_wdt_syspage_time();
  u64 tb_time = booke_wdt_timebase();

  switch (cmd) {
    case WDIOC_GETSUPPORT:
      if (copy_to_user((void __user *)arg, &ident, sizeof ident)) return -EFAULT;
      /* fall through */
    case WDIOC_GETSTATUS:
      return put_user((u32)ident.options, p);
    case WDIOC_GETBOOTSTATUS:
      // The last reset came from a watchdog when TSR[WRS] is non-zero; the
      // answer goes to the caller's word, as for every other status.
      return put_user((u32)((mfspr(SPRN_TSR) & TSR_WRS_MASK) ? 1 : 0), p);
    case WDIOC_SETOPTIONS:
      if (get_user(tmp, p)) return -EINVAL;
      if (tmp == WDIOS_ENABLECARD) {
        booke_wdt_ping();
        break;
      }
      return -EINVAL;
    case WDIOC_KEEPALIVE:
      booke_wdt_ping();
      return 0;
    case WDIOC_SETTIMEOUT: {
      if (get_user(tmp, p)) return -EFAULT;
      int period = booke_wdt_period_for(tmp, ppc_tb_freq);
      if (period < 0) return period;
      booke_wdt_period = (u32)period;
      on_each_cpu(__booke_wdt_set_period, NULL, 0);
      printk(KERN_INFO "PowerPC Book-E Watchdog time base bit set  to %u at syspage time %llu\n", booke_wdt_period,
             (unsigned long long)sp_time);
      printk(KERN_INFO "PowerPC Book-E Watchdog time base bit set  to %u at timebase time %llu\n", booke_wdt_period,
             (unsigned long long)tb_time);
      booke_change_period++;
      booke_user_enabled = 1;
      return 0;
    }
    case WDIOC_GETTIMEOUT:
      return put_user(booke_wdt_period, p);
    default:
      return -ENOTTY;
  }
  return 0;
}

static int booke_wdt_open(struct inode *inode, struct file *file) {
  u64 sp_time = booke_wdt_syspage_time();
  u64 tb_time = booke_wdt_timebase();
  printk(KERN_INFO "PowerPC Book-E Watchdog timer device opened at syspage time %llu\n",
         (unsigned long long)sp_time);
  printk(KERN_INFO "PowerPC Book-E Watchdog timer device opened at timebase time %llu\n",
         (unsigned long long)tb_time);
  if (test_and_set_bit(0, &wdt_is_active)) return -EBUSY;
  spin_lock(&booke_wdt_lock);
  bool enable = booke_wdt_enabled == 0;
  if (enable) booke_wdt_enabled = 1;
  spin_unlock(&booke_wdt_lock);
  // Every core is visited with the lock let go: the visit waits for each
  // CPU, which a spinlock holder may not do.
  if (enable) {
    on_each_cpu(__booke_wdt_enable, NULL, 0);
    printk(KERN_INFO "PowerPC Book-E Watchdog Timer Enabled (wdt_period=%d)\n", (int)booke_wdt_period);
  }
  return nonseekable_open(inode, file);
}

static int booke_wdt_release(struct inode *inode, struct file *file) {
  (void)inode;
  (void)file;
  spin_lock(&booke_wdt_lock);
  bool disable = booke_wdt_enabled == 1;
  if (disable) booke_wdt_enabled = 0;
  spin_unlock(&booke_wdt_lock);
  if (disable) {
    on_each_cpu(__booke_wdt_disable, NULL, 0);
    printk(KERN_INFO "PowerPC Book-E Watchdog Timer Disabled\n");
    clear_bit(0, &wdt_is_active);
  }
  return 0;
}

static const struct file_operations booke_wdt_fops = {
    .llseek = no_llseek,
    .write = booke_wdt_write,
    .unlocked_ioctl = booke_wdt_ioctl,
    .open = booke_wdt_open,
    .release = booke_wdt_release,
};

static struct miscdevice booke_wdt_miscdev = {
    .minor = WATCHDOG_MINOR,
    .name = "watchdog",
    .fops = &booke_wdt_fops,
};

static int __init booke_wdt_init(void) {
  printk(KERN_INFO "PowerPC Book-E Watchdog Timer Loaded\n");
  ident.firmware_version = cur_cpu_spec ? cur_cpu_spec->pvr_value : 0;
  int ret = misc_register(&booke_wdt_miscdev);
  if (ret) {
    printk(KERN_CRIT "Cannot register miscdev on minor=%d: %d\n", WATCHDOG_MINOR, ret);
    return ret;
  }
  spin_lock(&booke_wdt_lock);
  bool enable = booke_wdt_enabled == 1;
  spin_unlock(&booke_wdt_lock);
  if (enable) {
    printk(KERN_INFO "PowerPC Book-E Watchdog Timer Enabled (wdt_period=%d)\n", (int)booke_wdt_period);
    on_each_cpu(__booke_wdt_enable, NULL, 0);
  }
  return 0;
}
device_initcall(booke_wdt_init);
