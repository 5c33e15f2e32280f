// mprotect: new protection for the mappings of a range.
#include "mm/user.h"
#include "kernel/process.h"
#include "linux/mman.h"
#include "linux/sched.h"
#include "linux/syscalls.h"

long sys_mprotect(unsigned long start, size_t len, unsigned long prot) {
  struct mm_struct *mm = current->mm;
  if (!mm || !mm->host) return -EINVAL;
  if (start & ~PAGE_MASK) return -EINVAL;
  if (prot & ~(unsigned long)(PROT_READ | PROT_WRITE | PROT_EXEC)) return -EINVAL;
  len = PAGE_ALIGN(len);
  unsigned long end = start + len;
  if (end < start || end > TASK_SIZE) return -ENOMEM;
  if (!len) return 0;
  unsigned long newflags = ((prot & PROT_READ) ? VM_READ : 0) | ((prot & PROT_WRITE) ? VM_WRITE : 0) |
                           ((prot & PROT_EXEC) ? VM_EXEC : 0);
  map_write_guard g(mm->host);
  // Mapping by mapping from the start, as the stock kernel goes: a hole, or a
  // mapping that does not allow the change, ends the call with the mappings
  // before it changed already.
  unsigned long a = start;
  while (a < end) {
    struct vm_area_struct *v = find_vma_locked(mm, a);
    if (!v || v->vm_start > a) return -ENOMEM;
    if ((newflags & ~(v->vm_flags >> 4)) & (VM_READ | VM_WRITE | VM_EXEC)) return -EACCES;
    if (v->vm_start < a) {
      int err = split_vma(mm, v, a, 0);
      if (err) return err;
      v = find_vma_locked(mm, a);
    }
    if (v->vm_end > end) {
      int err = split_vma(mm, v, end, 1);
      if (err) return err;
      v = find_vma_locked(mm, a);
    }
    v->vm_flags = (v->vm_flags & ~(VM_READ | VM_WRITE | VM_EXEC)) | newflags;
    v->vm_page_prot = vm_get_page_prot(v->vm_flags);
    a = v->vm_end;
  }
  return 0;
}
