// kexec_load and the crash-kernel hand-over: a crash image's segments go
// straight into the crash kernel's reservation at load; a crash (an oops
// that panics, or panic itself) saves the registers, shuts the machine down
// and enters that image.
#include "linux/kexec.h"

#include "asm/page.h"
#include "asm/ptrace.h"
#include "linux/interrupt.h"
#include "linux/capability.h"
#include "linux/gfp.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/mutex.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/string.h"
#include "linux/uaccess.h"

extern "C" {

struct kimage *kexec_image;
struct kimage *kexec_crash_image;
EXPORT_SYMBOL(set_pryl_state_non_participant);
void (*set_pryl_state_non_participant)(struct pt_regs *regs);

}  // extern "C"

static DEFINE_MUTEX(kexec_mutex);

#define KEXEC_DESTINATION_MEMORY_LIMIT (~0UL)

static void kimage_free(struct kimage *image) {
  if (!image) return;
  if (image->control_page) free_page(image->control_page);
  kfree(image);
}

// The segment list as the stock sanity check takes it: page-aligned
// destinations below the limit, no overlap, no buffer larger than its
// segment, and for a crash image every segment inside the reservation.
static int sanity_check_segment_list(struct kimage *image) {
  unsigned long nr = image->nr_segments;
  for (unsigned long i = 0; i < nr; i++) {
    unsigned long mstart = image->segment[i].mem, mend = mstart + image->segment[i].memsz;
    if ((mstart & ~PAGE_MASK) || (mend & ~PAGE_MASK)) return -EADDRNOTAVAIL;
    if (mend < mstart || mend >= KEXEC_DESTINATION_MEMORY_LIMIT) return -EADDRNOTAVAIL;
  }
  for (unsigned long i = 0; i < nr; i++) {
    unsigned long mstart = image->segment[i].mem, mend = mstart + image->segment[i].memsz;
    for (unsigned long j = 0; j < i; j++) {
      unsigned long pstart = image->segment[j].mem, pend = pstart + image->segment[j].memsz;
      if (mend > pstart && mstart < pend) return -EINVAL;
    }
  }
  for (unsigned long i = 0; i < nr; i++)
    if (image->segment[i].bufsz > image->segment[i].memsz) return -EINVAL;
  if (image->type == KEXEC_TYPE_CRASH)
    for (unsigned long i = 0; i < nr; i++) {
      unsigned long mstart = image->segment[i].mem, mend = mstart + image->segment[i].memsz - 1;
      if (mstart < crashk_res_start || mend > crashk_res_end) return -EADDRNOTAVAIL;
    }
  return 0;
}

static int do_kimage_alloc(struct kimage **rimage, unsigned long entry, unsigned long nr_segments,
                           void __user *segments) {
  struct kimage *image = (struct kimage *)kzalloc(sizeof *image, GFP_KERNEL);
  if (!image) return -ENOMEM;
  image->start = entry;
  image->nr_segments = nr_segments;
  for (unsigned long i = 0; i < nr_segments; i++) {
    struct ppc_kexec_segment s;
    if (copy_from_user(&s, (char __user *)segments + i * sizeof s, sizeof s)) {
      kfree(image);
      return -EFAULT;
    }
    image->segment[i].buf = (unsigned long)compat_ptr(s.buf);
    image->segment[i].bufsz = s.bufsz;
    image->segment[i].mem = s.mem;
    image->segment[i].memsz = s.memsz;
  }
  *rimage = image;
  return 0;
}

static int kimage_crash_alloc(struct kimage **rimage, unsigned long entry, unsigned long nr_segments,
                              void __user *segments) {
  // The entry must lie in the reservation.
  if (entry < crashk_res_start || entry > crashk_res_end) return -EADDRNOTAVAIL;
  struct kimage *image = NULL;
  int result = do_kimage_alloc(&image, entry, nr_segments, segments);
  if (result) return result;
  image->type = KEXEC_TYPE_CRASH;
  result = sanity_check_segment_list(image);
  if (!result) {
    image->control_page = __get_free_page(GFP_KERNEL);
    if (!image->control_page) result = -ENOMEM;
  }
  if (result) {
    kimage_free(image);
    return result;
  }
  *rimage = image;
  return 0;
}

// A crash segment is copied to its place at once: the reservation is the
// kernel's own memory that nothing else uses.
static int kimage_load_crash_segment(struct kimage *image, struct kexec_segment *segment) {
  (void)image;
  unsigned long maddr = segment->mem;
  size_t ubytes = segment->bufsz, mbytes = segment->memsz;
  const char __user *buf = (const char __user *)segment->buf;
  while (mbytes) {
    char *ptr = (char *)__va(maddr);
    size_t mchunk = PAGE_SIZE - (maddr & ~PAGE_MASK);
    if (mchunk > mbytes) mchunk = mbytes;
    size_t uchunk = mchunk > ubytes ? ubytes : mchunk;
    if (uchunk < mchunk) memset(ptr + uchunk, 0, mchunk - uchunk);
    if (uchunk && copy_from_user(ptr, buf, uchunk)) return -EFAULT;
    ubytes -= uchunk;
    maddr += mchunk;
    buf += mchunk;
    mbytes -= mchunk;
  }
  return 0;
}

extern "C" {

long sys_kexec_load(unsigned long entry, unsigned long nr_segments, void __user *segments, unsigned long flags) {
  if (!capable(CAP_SYS_BOOT)) return -EPERM;
  // Flags the kernel does not know, or another architecture's image.
  if ((flags & KEXEC_FLAGS) != (flags & ~KEXEC_ARCH_MASK)) return -EINVAL;
  if ((flags & KEXEC_ARCH_MASK) != KEXEC_ARCH && (flags & KEXEC_ARCH_MASK) != KEXEC_ARCH_DEFAULT) return -EINVAL;
  if (nr_segments > KEXEC_SEGMENT_MAX) return -EINVAL;
  // Only a crash image is run by this kernel: nothing would start an image
  // loaded for a reboot.
  if (nr_segments && !(flags & KEXEC_ON_CRASH)) return -EINVAL;
  if (!mutex_trylock(&kexec_mutex)) return -EBUSY;
  struct kimage **dest_image = (flags & KEXEC_ON_CRASH) ? &kexec_crash_image : &kexec_image;
  struct kimage *image = NULL;
  int result = 0;
  if (nr_segments > 0) {
    // The old crash image goes first: its memory is overwritten by the new one.
    kimage_free(__atomic_exchange_n(&kexec_crash_image, (struct kimage *)NULL, __ATOMIC_SEQ_CST));
    result = kimage_crash_alloc(&image, entry, nr_segments, segments);
    if (result) goto out;
    for (unsigned long i = 0; i < nr_segments; i++) {
      result = kimage_load_crash_segment(image, &image->segment[i]);
      if (result) goto out;
    }
  }
  image = __atomic_exchange_n(dest_image, image, __ATOMIC_SEQ_CST);
out:
  mutex_unlock(&kexec_mutex);
  kimage_free(image);
  return result;
}

// Every oops panics on this board (panic_on_oops), so a crash kernel takes
// every oops.
int kexec_should_crash(struct task_struct *p) {
  extern int panic_on_oops;
  (void)p;
  return in_interrupt() || !current->pid || panic_on_oops;
}

void crash_save_vmcoreinfo(void) {}

EXPORT_SYMBOL(crash_kexec);
void crash_kexec(struct pt_regs *regs) {
  // The redundancy group hears first, whatever follows.
  if (set_pryl_state_non_participant) set_pryl_state_non_participant(regs);
  // Taking the mutex without waiting: a crash while a load is under way
  // does not wait for it.
  if (mutex_trylock(&kexec_mutex)) {
    if (kexec_crash_image) {
      struct pt_regs fixed_regs;
      if (regs)
        fixed_regs = *regs;
      else
        memset(&fixed_regs, 0, sizeof fixed_regs);
      crash_save_vmcoreinfo();
      machine_crash_shutdown(&fixed_regs);
      machine_kexec(kexec_crash_image);
    }
    mutex_unlock(&kexec_mutex);
  }
}

}  // extern "C"
