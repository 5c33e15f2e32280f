#pragma once
// What exec builds for the new program before it replaces the old one.
#include "linux/list.h"
#include "linux/types.h"

struct mm_struct;
struct file;
struct pt_regs;
struct user_program;

#define MAX_ARG_STRLEN (PAGE_SIZE * 32)
#define MAX_ARG_PAGES 32

struct linux_binprm {
  const char *filename;        // as exec was given it
  const struct user_program *program;
  struct mm_struct *mm;        // the new address space
  unsigned long p;             // the current top of the new stack
  unsigned long exec;          // the user address of the file name on the stack
  int argc, envc;
  unsigned long stack_limit;   // RLIMIT_STACK of the process
};

// An executable format. Programs here are all of one format; what the kernel
// asks of it is the writer of its core files.
struct linux_binfmt {
  struct list_head lh;
  // Writes the core of the current process (its other threads parked) to
  // file, no more than limit bytes: 1 once it has written, 0 when nothing.
  int (*core_dump)(long signr, struct pt_regs *regs, struct file *file, unsigned long limit);
  unsigned long min_coredump;  // a core file is at least this big, or none is written
};

#ifdef __cplusplus
extern "C" {
#endif
int register_binfmt(struct linux_binfmt *fmt);
int insert_binfmt(struct linux_binfmt *fmt);
void unregister_binfmt(struct linux_binfmt *fmt);
// Sets up the new program's stack mapping below stack_top.
int setup_arg_pages(struct linux_binprm *bprm, unsigned long stack_top, int executable_stack);
// The architecture's special mappings of a new program (a vDSO; none on this board).
int arch_setup_additional_pages(struct linux_binprm *bprm, int uses_interp);
#ifdef __cplusplus
}
#endif
