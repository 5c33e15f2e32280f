// The ELF format's core files: a 32-bit big-endian PowerPC ELF core image of
// the dumping process (ELF header, a notes program header, a load program
// header per mapping, the notes, then the dumped memory from a page-aligned
// offset). The notes are the stock ones in the stock order: per thread its
// status and floating-point registers, and after the first thread's status
// the process information and the auxiliary vector.

#include "fs/vfs.h"
#include "asm/uaccess.h"
#include "kernel/process.h"
#include "linux/binfmts.h"
#include "linux/elfcore.h"
#include "linux/export.h"
#include "linux/fs.h"
#include "linux/init.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/sched.h"
#include "linux/mutex.h"
#include "linux/slab.h"
#include "linux/sysctl.h"
#include "mm/mm.h"

char core_pattern[CORENAME_MAX_SIZE] = "core";
int core_uses_pid;
int suid_dumpable;
int core_dump_shm;
int core_gzip = 1;
// A dump reads the pattern whole while a writer of kernel.core_pattern may be
// changing it.
DEFINE_MUTEX(core_pattern_mutex);

// kernel.core_pattern, written and read under core_pattern_mutex.
int proc_dostring_coredump(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  mutex_lock(&core_pattern_mutex);
  int err = proc_dostring(table, write, buffer, lenp, ppos);
  mutex_unlock(&core_pattern_mutex);
  return err;
}

// The core-dump switches: a dump reads them without a lock, so the handler
// reads and stores each value whole.
int proc_dointvec_coredump(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  int value = __atomic_load_n((int *)table->data, __ATOMIC_RELAXED);
  struct ctl_table tmp = *table;
  tmp.data = &value;
  int err = proc_dointvec(&tmp, write, buffer, lenp, ppos);
  if (!err && write) __atomic_store_n((int *)table->data, value, __ATOMIC_RELAXED);
  return err;
}

namespace {

// Ticks of 4 ms as a timeval.
struct compat_timeval_elf ticks_to_timeval(u64 ticks) {
  struct compat_timeval_elf tv;
  tv.tv_sec = (long)(ticks / HZ);
  tv.tv_usec = (long)((ticks % HZ) * (1000000 / HZ));
  return tv;
}

pid_t parent_tgid(struct task_struct *p) {
  tasklist_read_guard g;
  return p->real_parent ? p->real_parent->tgid : 0;
}

void fill_prstatus(struct elf_prstatus *prstatus, struct task_struct *p, long signr) {
  prstatus->pr_info.si_signo = (int)signr;
  prstatus->pr_cursig = (short)signr;
  prstatus->pr_sigpend = (unsigned long)(READ_ONCE(p->pending.signal.sig) & 0xffffffffu);
  prstatus->pr_sighold = (unsigned long)(READ_ONCE(p->blocked.sig) & 0xffffffffu);
  prstatus->pr_pid = p->pid;
  prstatus->pr_ppid = parent_tgid(p);
  // No process groups or sessions on this board.
  prstatus->pr_pgrp = 0;
  prstatus->pr_sid = 0;
  u64 utime = __atomic_load_n(&p->utime, __ATOMIC_RELAXED), stime = __atomic_load_n(&p->stime, __ATOMIC_RELAXED);
  if (thread_group_leader(p)) {
    // The leader's times are the whole group's.
    siglock_guard g(p);
    utime = __atomic_load_n(&p->signal->utime, __ATOMIC_RELAXED);
    stime = __atomic_load_n(&p->signal->stime, __ATOMIC_RELAXED);
    struct task_struct *t = p;
    do {
      utime += __atomic_load_n(&t->utime, __ATOMIC_RELAXED);
      stime += __atomic_load_n(&t->stime, __ATOMIC_RELAXED);
      t = list_entry(t->thread_group.next, struct task_struct, thread_group);
    } while (t != p);
  }
  prstatus->pr_utime = ticks_to_timeval(utime);
  prstatus->pr_stime = ticks_to_timeval(stime);
}

void fill_note(struct memelfnote *note, const char *name, int type, unsigned int sz, const void *data) {
  note->name = name;
  note->type = type;
  note->datasz = sz;
  note->data = data;
}

// A thread's notes: its status with its registers, and its floating-point
// registers (the e500's SPE keeps none in the classic FPU's file, so they
// read as zeros, as the board's kernel writes them).
void fill_thread_core_info(struct elf_thread_core_info *t, long signr, const struct pt_regs *regs, size_t *total) {
  fill_prstatus(&t->prstatus, t->task, signr);
  const compat_ulong_t *words = (const compat_ulong_t *)regs;
  for (size_t i = 0; i < sizeof(struct pt_regs) / sizeof(compat_ulong_t); i++) t->prstatus.pr_reg[i] = words[i];
  t->prstatus.pr_fpvalid = 1;
  fill_note(&t->notes[0], "CORE", NT_PRSTATUS, sizeof t->prstatus, &t->prstatus);
  *total += notesize(&t->notes[0]);
  fill_note(&t->notes[1], "CORE", NT_PRFPREG, sizeof t->fpu, &t->fpu);
  *total += notesize(&t->notes[1]);
}

void fill_psinfo(struct elf_prpsinfo *psinfo, struct task_struct *p, struct mm_struct *mm) {
  memset(psinfo, 0, sizeof *psinfo);
  unsigned long len = mm->arg_end - mm->arg_start;
  if (len >= ELF_PRARGSZ) len = ELF_PRARGSZ - 1;
  if (mm_access(mm, mm->arg_start, psinfo->pr_psargs, len, 0, 1)) len = 0;
  psinfo->pr_psargs[len] = 0;
  for (unsigned long i = 0; i < len; i++)
    if (psinfo->pr_psargs[i] == 0) psinfo->pr_psargs[i] = ' ';
  psinfo->pr_ppid = parent_tgid(p);
  psinfo->pr_pid = p->tgid;
  psinfo->pr_pgrp = 0;
  psinfo->pr_sid = 0;
  long state = READ_ONCE(p->state);
  int i = state ? __builtin_ctzl((unsigned long)state) + 1 : 0;
  psinfo->pr_state = (char)i;
  psinfo->pr_sname = (i > 5) ? '.' : "RSDTZW"[i];
  psinfo->pr_zomb = psinfo->pr_sname == 'Z';
  psinfo->pr_nice = 0;  // the board's tasks all run at nice 0
  psinfo->pr_flag = READ_ONCE(p->flags);
  psinfo->pr_uid = p->cred->uid;
  psinfo->pr_gid = p->cred->gid;
  memcpy(psinfo->pr_fname, p->comm, sizeof psinfo->pr_fname);
}

}  // namespace

extern "C" {

int notesize(const struct memelfnote *en) {
  int sz = sizeof(struct elf32_note);
  sz += roundup(strlen(en->name) + 1, 4);
  sz += roundup(en->datasz, 4);
  return sz;
}

void fill_elf_header(struct elf32_hdr *elf, int segs) {
  memset(elf, 0, sizeof *elf);
  memcpy(elf->e_ident, "\177ELF", 4);
  elf->e_ident[4] = ELFCLASS32;
  elf->e_ident[5] = ELFDATA2MSB;
  elf->e_ident[6] = EV_CURRENT;
  elf->e_ident[7] = ELFOSABI_NONE;
  elf->e_type = ET_CORE;
  elf->e_machine = EM_PPC;
  elf->e_version = EV_CURRENT;
  elf->e_phoff = sizeof(struct elf32_hdr);
  elf->e_flags = 0;
  elf->e_ehsize = sizeof(struct elf32_hdr);
  elf->e_phentsize = sizeof(struct elf32_phdr);
  elf->e_phnum = (u16)segs;
}

void fill_elf_note_phdr(struct elf32_phdr *phdr, int sz, unsigned long offset) {
  memset(phdr, 0, sizeof *phdr);
  phdr->p_type = PT_NOTE;
  phdr->p_offset = (u32)offset;
  phdr->p_filesz = (u32)sz;
}

void fill_elf_load_phdr(struct elf32_phdr *phdr, struct vm_area_struct *vma, unsigned long off,
                        unsigned long mm_flags) {
  memset(phdr, 0, sizeof *phdr);
  phdr->p_type = PT_LOAD;
  phdr->p_offset = (u32)off;
  phdr->p_vaddr = (u32)vma->vm_start;
  phdr->p_paddr = 0;
  phdr->p_filesz = (u32)vma_dump_size(vma, mm_flags);
  phdr->p_memsz = (u32)(vma->vm_end - vma->vm_start);
  u32 flags = (vma->vm_flags & VM_READ) ? PF_R : 0;
  if (vma->vm_flags & VM_WRITE) flags |= PF_W;
  if (vma->vm_flags & VM_EXEC) flags |= PF_X;
  phdr->p_flags = flags;
  phdr->p_align = ELF_EXEC_PAGESIZE;
}

// How much of a mapping a core file holds, by the coredump filter (and, when
// kernel.core_dump_shm is set, every shared mapping whole).
EXPORT_SYMBOL(vma_dump_size);
unsigned long vma_dump_size(struct vm_area_struct *vma, unsigned long mm_flags) {
#define FILTER(type) (mm_flags & (1UL << MMF_DUMP_##type))
  if (vma->vm_flags & VM_ALWAYSDUMP) goto whole;
  if (vma->vm_flags & (VM_IO | VM_RESERVED)) return 0;
  if (vma->vm_flags & VM_SHARED) {
    if (READ_ONCE(core_dump_shm)) goto whole;
    // Shared anonymous memory has no file of a name.
    if (vma->vm_file == NULL ? FILTER(ANON_SHARED) : FILTER(MAPPED_SHARED)) goto whole;
    return 0;
  }
  if (vma->vm_file == NULL) {
    if (FILTER(ANON_PRIVATE)) goto whole;
    return 0;
  }
  if (FILTER(MAPPED_PRIVATE)) goto whole;
  // The start of what looks like an ELF file: its first page tells what was mapped there.
  if (FILTER(ELF_HEADERS) && vma->vm_pgoff == 0 && (vma->vm_flags & VM_READ)) {
    u8 word[4];
    if (vma->vm_mm && !mm_access(vma->vm_mm, vma->vm_start, word, sizeof word, 0, 0) &&
        !memcmp(word, "\177ELF", 4))
      return PAGE_SIZE;
  }
#undef FILTER
  return 0;
whole:
  return vma->vm_end - vma->vm_start;
}

int fill_note_info(struct elf_note_info *info, long signr, struct pt_regs *regs) {
  struct task_struct *dump_task = current;
  struct mm_struct *mm = dump_task->mm;
  memset(info, 0, sizeof *info);
  info->thread_notes = ELF_THREAD_NOTES;
  info->prpsinfo = (struct elf_prpsinfo *)kmalloc(sizeof *info->prpsinfo, GFP_KERNEL);
  if (!info->prpsinfo) return 0;
  fill_psinfo(info->prpsinfo, dump_task, mm);
  fill_note(&info->psinfo, "CORE", NT_PRPSINFO, sizeof *info->prpsinfo, info->prpsinfo);
  info->size += notesize(&info->psinfo);

  // The dumping thread first, then the others as they parked.
  struct core_thread *ct = &mm->core_state->dumper;
  for (; ct; ct = __atomic_load_n(&ct->next, __ATOMIC_SEQ_CST)) {
    struct task_struct *task = ct == &mm->core_state->dumper ? dump_task : ct->task;
    if (!task) continue;
    struct elf_thread_core_info *t = (struct elf_thread_core_info *)kzalloc(sizeof *t, GFP_KERNEL);
    if (!t) return 0;
    t->task = task;
    if (!info->thread) {
      info->thread = t;
    } else {
      t->next = info->thread->next;
      info->thread->next = t;
    }
    fill_thread_core_info(t, signr, task == dump_task ? regs : thread_user_regs(&task->thread), &info->size);
  }

  size_t auxv_words = 0;
  while (auxv_words + 2 <= AT_VECTOR_SIZE && mm->saved_auxv[auxv_words]) auxv_words += 2;
  if (auxv_words + 2 <= AT_VECTOR_SIZE) auxv_words += 2;  // AT_NULL too
  // The saved words are the board's: each goes out in its order.
  compat_u32 *auxv = (compat_u32 *)kmalloc(auxv_words * sizeof(compat_u32), GFP_KERNEL);
  if (!auxv) return 0;
  for (size_t i = 0; i < auxv_words; i++) auxv[i] = mm->saved_auxv[i];
  fill_note(&info->auxv, "CORE", NT_AUXV, (unsigned)(auxv_words * sizeof(compat_u32)), auxv);
  info->size += notesize(&info->auxv);
  return 1;
}

void free_note_info(struct elf_note_info *info) {
  struct elf_thread_core_info *t = info->thread;
  while (t) {
    struct elf_thread_core_info *next = t->next;
    kfree(t);
    t = next;
  }
  kfree(info->prpsinfo);
  kfree((void *)info->auxv.data);
  info->thread = NULL;
  info->prpsinfo = NULL;
  info->auxv.data = NULL;
}

int dump_write(struct file *file, const void *addr, size_t nr) {
  if (!file->f_op || !file->f_op->write) return -EINVAL;
  // A short write is tried again for the rest, which gives its reason (a full disk).
  while (nr) {
    ssize_t n = file->f_op->write(file, (const char __user *)addr, nr, &file->f_pos);
    if (n < 0) return (int)n;
    if (n == 0) return -EIO;
    addr = (const char *)addr + n;
    nr -= (size_t)n;
  }
  return 0;
}

}  // extern "C"

namespace {

// Moves the file position on by off bytes: by the file's seek where it has
// one, else by writing zeros.
int dump_seek(struct file *file, loff_t off) {
  if (file->f_op->llseek) {
    loff_t r = file->f_op->llseek(file, off, 1 /* SEEK_CUR */);
    return r < 0 ? (int)r : 0;
  }
  static const char zeros[256] = {};
  while (off > 0) {
    size_t n = (size_t)min(off, (loff_t)sizeof zeros);
    int err = dump_write(file, zeros, n);
    if (err) return err;
    off -= n;
  }
  return 0;
}

int writenote(const struct memelfnote *men, struct file *file, loff_t *foffset) {
  struct elf32_note en;
  en.n_namesz = (u32)(strlen(men->name) + 1);
  en.n_descsz = men->datasz;
  en.n_type = men->type;
  static const char pad[4] = {};
  int err = dump_write(file, &en, sizeof en);
  *foffset += sizeof en;
  if (!err) err = dump_write(file, men->name, en.n_namesz);
  *foffset += en.n_namesz;
  if (!err && (*foffset & 3)) {
    size_t n = 4 - (*foffset & 3);
    err = dump_write(file, pad, n);
    *foffset += n;
  }
  if (!err) err = dump_write(file, men->data, men->datasz);
  *foffset += men->datasz;
  if (!err && (*foffset & 3)) {
    size_t n = 4 - (*foffset & 3);
    err = dump_write(file, pad, n);
    *foffset += n;
  }
  return err;
}

int write_note_info(struct elf_note_info *info, struct file *file, loff_t *foffset) {
  bool first = true;
  for (struct elf_thread_core_info *t = info->thread; t; t = t->next, first = false) {
    int err = writenote(&t->notes[0], file, foffset);
    if (!err && first) err = writenote(&info->psinfo, file, foffset);
    if (!err && first) err = writenote(&info->auxv, file, foffset);
    for (int i = 1; !err && i < info->thread_notes; ++i)
      if (t->notes[i].data) err = writenote(&t->notes[i], file, foffset);
    if (err) return err;
  }
  return 0;
}

struct linux_binfmt elf_format = {.lh = LIST_HEAD_INIT(elf_format.lh), .core_dump = elf_core_dump,
                                  .min_coredump = ELF_EXEC_PAGESIZE};

int init_elf_binfmt(void) {
  elf_core_gzip_reserve();
  return register_binfmt(&elf_format);
}
core_initcall(init_elf_binfmt);

}  // namespace

extern "C" {

int elf_core_dump(long signr, struct pt_regs *regs, struct file *file, unsigned long limit) {
  if (READ_ONCE(core_gzip)) return elf_core_dump_compressed(signr, regs, file, limit);
  return elf_core_dump_uncompressed(signr, regs, file, limit);
}

// The stock writer, but for the pages of a dumped range: each counts against
// the limit whether present or not, the one that crosses the limit is still
// written (or skipped over), and a file whose last pages were absent is
// written out to its full size.
EXPORT_SYMBOL(elf_core_dump_uncompressed);
int elf_core_dump_uncompressed(long signr, struct pt_regs *regs, struct file *file, unsigned long limit) {
  struct mm_struct *mm = current->mm;
  struct elf_note_info info;
  int has_dumped = 0, err = 0;
  unsigned long size = 0;
  loff_t offset = 0, dataoff, foffset;
  unsigned long mm_flags;
  int segs = mm->map_count + 1;  // the notes' header
  struct elf32_hdr *elf = (struct elf32_hdr *)kmalloc(sizeof *elf, GFP_KERNEL);
  if (!elf) return 0;
  if (!fill_note_info(&info, signr, regs)) goto cleanup;
  has_dumped = 1;
  __atomic_or_fetch(&current->flags, PF_DUMPCORE, __ATOMIC_RELAXED);

  {
    mm_segment_t fs = get_fs();
    set_fs(KERNEL_DS);
    fill_elf_header(elf, segs);
    offset += sizeof(*elf);
    offset += segs * sizeof(struct elf32_phdr);
    foffset = offset;
    struct elf32_phdr phdr;
    fill_elf_note_phdr(&phdr, (int)info.size, offset);
    offset += info.size;
    dataoff = offset = roundup(offset, ELF_EXEC_PAGESIZE);
    mm_flags = READ_ONCE(mm->flags);

    size += sizeof(*elf);
    if (size > limit || (err = dump_write(file, elf, sizeof(*elf)))) goto end_coredump;
    size += sizeof(phdr);
    if (size > limit || (err = dump_write(file, &phdr, sizeof(phdr)))) goto end_coredump;
    for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
      fill_elf_load_phdr(&phdr, vma, offset, mm_flags);
      offset += (u32)phdr.p_filesz;
      size += sizeof(phdr);
      if (size > limit || (err = dump_write(file, &phdr, sizeof(phdr)))) goto end_coredump;
    }
    if ((err = write_note_info(&info, file, &foffset))) goto end_coredump;
    if ((err = dump_seek(file, dataoff - foffset))) goto end_coredump;

    for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
      unsigned long end = vma->vm_start + vma_dump_size(vma, mm_flags);
      for (unsigned long addr = vma->vm_start; addr < end; addr += PAGE_SIZE) {
        size += PAGE_SIZE;
        struct page *page = get_dump_page(addr);
        if (page) {
          err = dump_write(file, page_address(page), PAGE_SIZE);
          put_page(page);
        } else {
          err = dump_seek(file, PAGE_SIZE);
        }
        if (err || size > limit) goto end_coredump;
      }
    }
  end_coredump:
    // Pages skipped over at the end still belong to the file.
    if (!err && file->f_op->llseek) {
      struct kstat st;
      loff_t pos = file->f_pos;
      if (!vfs_fstat(file, &st) && st.size < pos) {
        static const char zero = 0;
        file->f_pos = pos - 1;
        err = dump_write(file, &zero, 1);
      }
    }
    set_fs(fs);
  }

cleanup:
  free_note_info(&info);
  kfree(elf);
  if (has_dumped && err) return err;
  return has_dumped;
}

}  // extern "C"
