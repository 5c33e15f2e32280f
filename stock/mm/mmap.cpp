// mmap and munmap: a mapping of a file or of anonymous memory in the caller's
// address space.
#include "kernel/internal.h"
#include "linux/fs.h"
#include "linux/mm.h"
#include "linux/sched.h"
#include "linux/syscalls.h"
#include "uapi/asm/mman.h"



long sys_mmap(unsigned long addr, size_t len, unsigned long prot, unsigned long flags, unsigned long fd,
              unsigned long off) {
  if (off & ~PAGE_MASK) return -EINVAL;
  struct file *file = NULL;
  if (!(flags & PPC_MAP_ANONYMOUS)) {
    file = fget((unsigned int)fd);
    if (!file) return -EBADF;
  }
  struct mm_struct *mm = current->mm;
  long retval = -ENOMEM;
  if (mm) {
    down_write(&mm->mmap_sem);
    retval = (long)do_mmap_pgoff(file, addr, len, prot, flags, off >> PAGE_SHIFT);
    up_write(&mm->mmap_sem);
  }
  if (file) fput(file);
  return retval;
}

long sys_munmap(unsigned long addr, size_t len) {
  struct mm_struct *mm = current->mm;
  if (!mm) return -EINVAL;
  down_write(&mm->mmap_sem);
  long ret = do_munmap(mm, addr, len);
  up_write(&mm->mmap_sem);
  return ret;
}
