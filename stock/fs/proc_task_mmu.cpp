// /proc/<pid>/maps and /proc/<pid>/pagemap: a process's mappings as text, one
// line a mapping, and its page table as one 64-bit entry a page. Both show
// another process only to a reader that may trace it (-EACCES otherwise).
#include "fs/proc_internal.h"
#include "kernel/process.h"
#include "linux/compat.h"
#include "linux/err.h"
#include "linux/kdev_t.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "linux/uaccess.h"

namespace {

// ---- maps ----

// What one read of the file walks: a copy of the mappings taken at its start.
struct proc_maps_private {
  pid_t pid;
  struct vm_area_struct *vmas;
  int nr;
  unsigned long start_brk, brk, start_stack;
};

void release_vmas(proc_maps_private *priv) {
  mm_vmas_put(priv->vmas, priv->nr);
  priv->vmas = NULL;
  priv->nr = 0;
}

// The address space of task for a reader of its maps or pagemap: its own, or
// one whose process the reader may trace. NULL when it has none.
struct mm_struct *mm_for_maps(struct task_struct *task, int *err) {
  *err = 0;
  struct mm_struct *mm = get_task_mm(task);
  if (mm && mm != current->mm && !ptrace_may_access(task, PTRACE_MODE_READ)) {
    mmput(mm);
    *err = -EACCES;
    return NULL;
  }
  return mm;
}

void *m_start(struct seq_file *m, loff_t *pos) {
  proc_maps_private *priv = (proc_maps_private *)m->private_;
  release_vmas(priv);
  struct task_struct *task = get_proc_task(priv->pid);
  if (!task) return ERR_PTR(-ESRCH);
  int err;
  struct mm_struct *mm = mm_for_maps(task, &err);
  put_task_struct(task);
  if (!mm) return err ? ERR_PTR(err) : NULL;
  priv->start_brk = mm->start_brk;
  priv->brk = mm->brk;
  priv->start_stack = mm->start_stack;
  struct vm_area_struct *vmas = mm_vmas_get(mm, &priv->nr);
  mmput(mm);
  if (IS_ERR(vmas)) return vmas;
  priv->vmas = vmas;
  return *pos < priv->nr ? &priv->vmas[*pos] : NULL;
}

void *m_next(struct seq_file *m, void *v, loff_t *pos) {
  proc_maps_private *priv = (proc_maps_private *)m->private_;
  (*pos)++;
  return *pos < priv->nr ? &priv->vmas[*pos] : NULL;
}

void m_stop(struct seq_file *m, void *v) { release_vmas((proc_maps_private *)m->private_); }

// "start-end perms offset major:minor inode", then, from column 49, the
// mapped file's path or what an anonymous mapping is. The board maps no vDSO
// (nor a gate area), so no mapping is named "[vdso]".
int show_map(struct seq_file *m, void *v) {
  const proc_maps_private *priv = (const proc_maps_private *)m->private_;
  const struct vm_area_struct *vma = (const struct vm_area_struct *)v;
  unsigned long flags = vma->vm_flags;
  dev_t dev = 0;
  unsigned long ino = 0;
  std::string path;
  if (vma->vm_file) {
    struct kstat st;
    if (vfs_fstat(vma->vm_file, &st) == 0) {
      dev = st.dev;
      ino = (unsigned long)st.ino;
    }
    path = vfs_path_of(vnode_of_file(vma->vm_file));
  }
  char head[96];
  int len = snprintf(head, sizeof head, "%08lx-%08lx %c%c%c%c %08llx %02x:%02x %lu ", vma->vm_start, vma->vm_end,
                     flags & VM_READ ? 'r' : '-', flags & VM_WRITE ? 'w' : '-', flags & VM_EXEC ? 'x' : '-',
                     flags & VM_MAYSHARE ? 's' : 'p', (unsigned long long)vma->vm_pgoff << PAGE_SHIFT,
                     (unsigned)MAJOR(dev), (unsigned)MINOR(dev), ino);
  seq_puts(m, head);
  const char *name = NULL;
  if (vma->vm_file) {
    name = path.c_str();
  } else if (vma->vm_start <= priv->brk && vma->vm_end >= priv->start_brk && priv->brk) {
    name = "[heap]";
  } else if (vma->vm_start <= priv->start_stack && vma->vm_end >= priv->start_stack) {
    name = "[stack]";
  }
  if (name) {
    int pad = 25 + 4 * 6 - len;
    seq_printf(m, "%*c%s", pad < 1 ? 1 : pad, ' ', name);
  }
  seq_putc(m, '\n');
  return 0;
}

const struct seq_operations proc_pid_maps_op = {
    .start = m_start,
    .stop = m_stop,
    .next = m_next,
    .show = show_map,
};

int maps_open(struct inode *inode, struct file *file) {
  proc_maps_private *priv = (proc_maps_private *)kzalloc(sizeof(*priv), GFP_KERNEL);
  if (!priv) return -ENOMEM;
  priv->pid = proc_pid_of_inode(inode);
  int ret = seq_open(file, &proc_pid_maps_op);
  if (ret) {
    kfree(priv);
    return ret;
  }
  ((struct seq_file *)file->private_data)->private_ = priv;
  return 0;
}

int maps_release(struct inode *inode, struct file *file) {
  proc_maps_private *priv = (proc_maps_private *)((struct seq_file *)file->private_data)->private_;
  release_vmas(priv);
  kfree(priv);
  return seq_release(inode, file);
}

// ---- pagemap ----

// An entry: bit 63 present, bits 55-60 the page shift, bits 0-54 the page
// frame. A page with nothing mapped reads as not present, with the shift.
#define PM_ENTRY_BYTES sizeof(u64)
#define PM_STATUS_BITS 3
#define PM_STATUS_OFFSET (64 - PM_STATUS_BITS)
#define PM_STATUS_MASK (((1ULL << PM_STATUS_BITS) - 1) << PM_STATUS_OFFSET)
#define PM_STATUS(nr) (((u64)(nr) << PM_STATUS_OFFSET) & PM_STATUS_MASK)
#define PM_PSHIFT_BITS 6
#define PM_PSHIFT_OFFSET (PM_STATUS_OFFSET - PM_PSHIFT_BITS)
#define PM_PSHIFT_MASK (((1ULL << PM_PSHIFT_BITS) - 1) << PM_PSHIFT_OFFSET)
#define PM_PSHIFT(x) (((u64)(x) << PM_PSHIFT_OFFSET) & PM_PSHIFT_MASK)
#define PM_PFRAME_MASK ((1ULL << PM_PSHIFT_OFFSET) - 1)
#define PM_PFRAME(x) ((u64)(x) & PM_PFRAME_MASK)
#define PM_PRESENT PM_STATUS(4)
#define PM_NOT_PRESENT PM_PSHIFT(PAGE_SHIFT)

// Entries are made this many at a time between copies to the reader.
#define PM_BATCH 64

// The entries from the file position on, as many as fit in count bytes, up
// to the top of user space. Position and count go by whole entries.
ssize_t pagemap_read(struct file *file, char __user *buf, size_t count, loff_t *ppos) {
  struct task_struct *task = get_proc_task(proc_pid_of_inode(file->f_inode));
  if (!task) return -ESRCH;
  ssize_t ret = -EACCES;
  struct mm_struct *mm = NULL;
  const unsigned long end_vpfn = TASK_SIZE >> PAGE_SHIFT;
  unsigned long vpfn;
  size_t done = 0;
  if (!ptrace_may_access(task, PTRACE_MODE_READ)) goto out_task;
  ret = -EINVAL;
  if ((*ppos % PM_ENTRY_BYTES) || (count % PM_ENTRY_BYTES)) goto out_task;
  ret = 0;
  if (!count) goto out_task;
  mm = get_task_mm(task);
  if (!mm) goto out_task;
  vpfn = *ppos / PM_ENTRY_BYTES > (loff_t)end_vpfn ? end_vpfn : (unsigned long)(*ppos / PM_ENTRY_BYTES);
  while (done < count && vpfn < end_vpfn) {
    unsigned long pfns[PM_BATCH];
    compat_u64 entries[PM_BATCH];
    size_t n = min((size_t)PM_BATCH, (count - done) / PM_ENTRY_BYTES);
    n = min(n, (size_t)(end_vpfn - vpfn));
    mm_page_frames(mm, vpfn << PAGE_SHIFT, n, pfns);
    for (size_t i = 0; i < n; i++)
      entries[i] = pfns[i] == ~0UL ? PM_NOT_PRESENT : PM_PFRAME(pfns[i]) | PM_PSHIFT(PAGE_SHIFT) | PM_PRESENT;
    if (copy_to_user(buf + done, entries, n * PM_ENTRY_BYTES)) {
      ret = -EFAULT;
      break;
    }
    done += n * PM_ENTRY_BYTES;
    vpfn += n;
  }
  if (done) {
    *ppos += done;
    ret = (ssize_t)done;
  }
  mmput(mm);
out_task:
  put_task_struct(task);
  return ret;
}

}  // namespace

const struct file_operations proc_maps_operations = {
    .llseek = seq_lseek,
    .read = seq_read,
    .open = maps_open,
    .release = maps_release,
};

const struct file_operations proc_pagemap_operations = {
    .llseek = default_llseek,
    .read = pagemap_read,
};
