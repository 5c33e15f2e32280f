#pragma once
// What exec builds for the new program before it replaces the old one.
#include "linux/types.h"

struct mm_struct;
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
};

#ifdef __cplusplus
extern "C" {
#endif
// Sets up the new program's stack mapping below stack_top.
int setup_arg_pages(struct linux_binprm *bprm, unsigned long stack_top, int executable_stack);
// The architecture's special mappings of a new program (a vDSO; none on this board).
int arch_setup_additional_pages(struct linux_binprm *bprm, int uses_interp);
#ifdef __cplusplus
}
#endif
