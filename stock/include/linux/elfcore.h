#pragma once
// The ELF core file of a 32-bit big-endian PowerPC process: its header,
// program headers and notes as the board's tools read them (every field in
// the board's byte order), and what the ELF format's core writers share.
#include "linux/compat.h"
#include "linux/types.h"

struct file;
struct pt_regs;
struct task_struct;
struct vm_area_struct;

#define EI_NIDENT 16
#define ELFCLASS32 1
#define ELFDATA2MSB 2
#define EV_CURRENT 1
#define ELFOSABI_NONE 0
#define ET_CORE 4
#define EM_PPC 20
#define PT_LOAD 1
#define PT_NOTE 4
#define PF_X 0x1
#define PF_W 0x2
#define PF_R 0x4
#define ELF_EXEC_PAGESIZE 4096

#define NT_PRSTATUS 1
#define NT_PRFPREG 2
#define NT_PRPSINFO 3
#define NT_AUXV 6

struct elf32_hdr {
  unsigned char e_ident[EI_NIDENT];
  compat_u16 e_type, e_machine;
  compat_u32 e_version, e_entry, e_phoff, e_shoff, e_flags;
  compat_u16 e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
static_assert(sizeof(struct elf32_hdr) == 52, "the ELF32 header is 52 bytes");

struct elf32_phdr {
  compat_u32 p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, p_align;
};
static_assert(sizeof(struct elf32_phdr) == 32, "an ELF32 program header is 32 bytes");

struct elf32_note {
  compat_u32 n_namesz, n_descsz, n_type;
};

// The general registers as a core file holds them: pt_regs' 44 words, then zeros.
#define ELF_NGREG 48
// The floating-point registers: 32 doubles and the FPSCR word in a double.
#define ELF_NFPREG 33

struct elf_siginfo {
  compat_int_t si_signo, si_code, si_errno;
};

struct compat_timeval_elf {
  compat_long_t tv_sec, tv_usec;
};

struct elf_prstatus {
  struct elf_siginfo pr_info;
  compat_short_t pr_cursig;
  unsigned char pad0[2];
  compat_ulong_t pr_sigpend, pr_sighold;
  compat_pid_t pr_pid, pr_ppid, pr_pgrp, pr_sid;
  struct compat_timeval_elf pr_utime, pr_stime, pr_cutime, pr_cstime;
  compat_elf_greg_t pr_reg[ELF_NGREG];
  compat_int_t pr_fpvalid;
};
static_assert(sizeof(struct elf_prstatus) == 268, "elf_prstatus is 268 bytes on ppc32");

#define ELF_PRARGSZ 80
struct elf_prpsinfo {
  char pr_state, pr_sname, pr_zomb, pr_nice;
  compat_ulong_t pr_flag;
  compat_uid_t pr_uid;
  compat_gid_t pr_gid;
  compat_pid_t pr_pid, pr_ppid, pr_pgrp, pr_sid;
  char pr_fname[16];
  char pr_psargs[ELF_PRARGSZ];
};
static_assert(sizeof(struct elf_prpsinfo) == 128, "elf_prpsinfo is 128 bytes on ppc32");

struct elf_fpregset {
  compat_u64 fpr[ELF_NFPREG];
};
static_assert(sizeof(struct elf_fpregset) == 264, "elf_fpregset_t is 33 doubles");

// One note: its name ("CORE"), type and data.
struct memelfnote {
  const char *name;
  int type;
  unsigned int datasz;
  const void *data;
};

// The notes of one thread: its status first, then its floating-point registers.
#define ELF_THREAD_NOTES 2
struct elf_thread_core_info {
  struct elf_thread_core_info *next;
  struct task_struct *task;
  struct elf_prstatus prstatus;
  struct elf_fpregset fpu;
  struct memelfnote notes[ELF_THREAD_NOTES];
};

struct elf_note_info {
  struct elf_thread_core_info *thread;  // the dumping thread first
  struct memelfnote psinfo;
  struct memelfnote auxv;
  struct elf_prpsinfo *prpsinfo;
  size_t size;  // bytes of every note, padded
  int thread_notes;
};

#ifdef __cplusplus
extern "C" {
#endif
// core_pattern (kernel.core_pattern), core_uses_pid and suid_dumpable.
#define CORENAME_MAX_SIZE 128
extern char core_pattern[CORENAME_MAX_SIZE];
extern int core_uses_pid;
extern int suid_dumpable;
// kernel.core_dump_shm: every shared mapping is dumped whole; kernel.core_dump_gzip.
extern int core_dump_shm;
extern int core_gzip;
struct mutex;
extern struct mutex core_pattern_mutex;
struct ctl_table;
int proc_dostring_coredump(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_coredump(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);

// Collects the notes of the current process (its other threads parked) for
// signal signr: 1, or 0 when memory ran out (free_note_info frees what was taken).
int fill_note_info(struct elf_note_info *info, long signr, struct pt_regs *regs);
void free_note_info(struct elf_note_info *info);
// Bytes of a note as written: header, name and data, each padded to 4.
int notesize(const struct memelfnote *en);
// Builds the ELF header and the notes' program header for segs program headers.
void fill_elf_header(struct elf32_hdr *elf, int segs);
void fill_elf_note_phdr(struct elf32_phdr *phdr, int sz, unsigned long offset);
// The load program header of a mapping whose data starts at file offset off.
void fill_elf_load_phdr(struct elf32_phdr *phdr, struct vm_area_struct *vma, unsigned long off,
                        unsigned long mm_flags);
unsigned long vma_dump_size(struct vm_area_struct *vma, unsigned long mm_flags);

// The ELF format's core writer slot and its two writers. Each returns 1 once
// the notes were collected and every write went through (a dump cut short by
// the limit included), a negative errno when a write failed after that (the
// file then holds what went before), 0 when nothing could be started.
int elf_core_dump(long signr, struct pt_regs *regs, struct file *file, unsigned long limit);
int elf_core_dump_uncompressed(long signr, struct pt_regs *regs, struct file *file, unsigned long limit);
int elf_core_dump_compressed(long signr, struct pt_regs *regs, struct file *file, unsigned long limit);
// Compressed dumps one at a time: they share the reserved buffers.
struct semaphore;
extern struct semaphore elf_comp_sema;
// Reserves what the compressed writer needs for the life of the system.
void elf_core_gzip_reserve(void);
// A write through the file's write operation at its position, with the
// address limit raised by the caller: 0 when every byte went, else the
// write's error (-EIO for a short write).
int dump_write(struct file *file, const void *addr, size_t nr);
#ifdef __cplusplus
}
#endif
