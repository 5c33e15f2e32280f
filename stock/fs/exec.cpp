// Programs and exec. A program is registered by name; exec replaces the
// calling process's address space with a fresh one holding the program's
// text page at 0x10000000 and its stack below the stack top, with the
// arguments, the environment and the auxiliary vector laid out as the
// board's ELF loader lays them out, and resets its signal handlers.

#include <string>
#include <vector>

#include "kernel/host/host.h"
#include "asm/uaccess.h"
#include "kernel/process.h"
#include "linux/binfmts.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/random.h"
#include "linux/resource.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "platform/syspage.h"
#include "sim/sim.h"

// The top of the user stack; the page above it is the syspage, shared with
// every process, and the last page below the task-size limit stays unmapped.
#define STACK_TOP SYSPAGE_UADDR
// Stack randomisation moves the top down by up to this many pages.
#define STACK_RND_MASK 0x7ffUL
#define STACK_SIZE_K (128 * 1024UL)
// Where the program's text sits, and its entry point.
#define TEXT_START 0x10000000UL

// The auxiliary vector's keys.
#define AT_NULL 0
#define AT_PAGESZ 6
#define AT_BASE 7
#define AT_FLAGS 8
#define AT_ENTRY 9
#define AT_UID 11
#define AT_EUID 12
#define AT_GID 13
#define AT_EGID 14
#define AT_PLATFORM 15
#define AT_HWCAP 16
#define AT_CLKTCK 17
#define AT_DCACHEBSIZE 19
#define AT_ICACHEBSIZE 20
#define AT_UCACHEBSIZE 21
#define AT_IGNOREPPC 22
#define AT_SECURE 23
#define AT_RANDOM 25
#define AT_EXECFN 31
// The e500v2's features: 32-bit, MMU, SPE with single and double floating point, Book E.
#define ELF_HWCAP_E500V2 0x84e08000UL
#define ELF_PLATFORM_E500V2 "ppc8548"
#define USER_HZ 100

namespace {

// Entries of the auxiliary vector, AT_NULL included.
constexpr size_t kAuxvEntries = 20;

// A host lock: programs register before the board boots, from threads with no kernel task.
struct host_mutex *programs_lock() {
  static struct host_mutex m = HOST_MUTEX_INIT;
  return &m;
}
std::vector<user_program *> &programs() {
  static auto *v = new std::vector<user_program *>;
  return *v;
}

const char *base_name(const char *path) {
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

// Whether the argument strings, `total` bytes below the stack top's null
// word, still fit: 32 pages always do, more up to a quarter of the stack limit,
// which leaves the program the rest of its stack.
bool args_fit(size_t total, unsigned long stack_limit) {
  unsigned long size = PAGE_ALIGN(total + 4);
  return size <= MAX_ARG_PAGES * PAGE_SIZE || size <= stack_limit / 4;
}

// The strings exec copies, from the caller's memory or from the kernel.
int copy_strings(std::vector<std::string> *out, const char *const *vec, int kernel_args, size_t *total,
                 unsigned long stack_limit) {
  if (!vec) return 0;
  for (int i = 0;; i++) {
    std::string s;
    if (kernel_args) {
      if (!vec[i]) break;
      s = vec[i];
    } else {
      compat_uptr_t up;
      if (copy_from_user(&up, (const char *)vec + 4 * i, sizeof up)) return -EFAULT;
      const char __user *str = (const char __user *)compat_ptr(up);
      if (!str) break;
      long n = strnlen_user(str, MAX_ARG_STRLEN);
      if (n <= 0) return -EFAULT;
      if (n > (long)MAX_ARG_STRLEN) return -E2BIG;
      if (!args_fit(*total + n, stack_limit)) return -E2BIG;
      s.resize(n - 1);
      if (copy_from_user(s.data(), str, n - 1)) return -EFAULT;
    }
    *total += s.size() + 1;
    if (!args_fit(*total, stack_limit)) return -E2BIG;
    out->push_back(std::move(s));
  }
  return 0;
}

int put_word(struct mm_struct *mm, unsigned long addr, u32 v) {
  compat_u32 w = v;
  return mm_access(mm, addr, &w, sizeof w, 1, 1);
}

// The stack top of a new program: lower by a random number of pages while
// address-space randomisation is on (kernel.randomize_va_space).
unsigned long randomize_stack_top(unsigned long stack_top) {
  if (!__atomic_load_n(&randomize_va_space, __ATOMIC_RELAXED)) return stack_top;
  unsigned long random_variable = get_random_int() & STACK_RND_MASK;
  return PAGE_ALIGN(stack_top) - (random_variable << PAGE_SHIFT);
}

// The other threads of the process end; the caller sleeps until the last of
// them has counted itself out (exit wakes it then, under the lock it counts
// under). -EINTR when the process is ending already.
int de_thread(struct task_struct *t) {
  struct signal_struct *sig = t->signal;
  siglock_guard l(t);
  if (signal_group_exit(sig)) return -EINTR;
  sig->group_exit_task = t;
  sig->notify_count = 1;
  zap_other_threads(t);
  while (sig->nr_threads > 1) {
    __set_current_state(TASK_UNINTERRUPTIBLE);
    l.unlock();
    schedule();
    l.lock();
  }
  sig->group_exit_task = NULL;
  sig->notify_count = 0;
  return 0;
}

}  // namespace

const struct user_program *find_user_program(const char *name) {
  host_mutex_guard g(programs_lock());
  for (user_program *p : programs())
    if (!strcmp(p->name, name) || !strcmp(p->name, base_name(name))) return p;
  return NULL;
}

extern "C" {

int sim_program_register(const char *name, void (*start)(void *arg), void *arg) {
  if (!name || !*name || strlen(name) >= sizeof(((user_program *)0)->name) || !start) return -EINVAL;
  host_mutex_guard g(programs_lock());
  for (user_program *p : programs()) {
    if (!strcmp(p->name, name)) {
      // Registering again replaces it (a test's program of the same name).
      p->start = start;
      p->arg = arg;
      return 0;
    }
  }
  user_program *p = new user_program{};
  strlcpy(p->name, name, sizeof p->name);
  p->start = start;
  p->arg = arg;
  programs().push_back(p);
  return 0;
}

EXPORT_SYMBOL(setup_arg_pages);
int setup_arg_pages(struct linux_binprm *bprm, unsigned long stack_top, int executable_stack) {
  unsigned long flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_GROWSDOWN;
  if (executable_stack) flags |= VM_EXEC;
  // The stack's 128 KiB, grown by what the arguments (from bprm->p up) take
  // beyond its top page, within the stack limit.
  unsigned long used = stack_top - (bprm->p & PAGE_MASK);
  unsigned long size = used + STACK_SIZE_K - PAGE_SIZE;
  if (size > bprm->stack_limit) size = bprm->stack_limit > used ? bprm->stack_limit & PAGE_MASK : used;
  long r = mm_map_fixed(bprm->mm, stack_top - size, size, flags);
  if (r >= 0) bprm->mm->start_stack = stack_top;
  // Every program sees the syspage (exec runs on the process's leader).
  if (thread_group_leader(current)) map_syspage(bprm->mm);
  return r < 0 ? (int)r : 0;
}

EXPORT_SYMBOL(arch_setup_additional_pages);
int arch_setup_additional_pages(struct linux_binprm *bprm, int uses_interp) { return 0; }

long do_execve(const char *name, const char *const *argv, const char *const *envp, int kernel_args,
               struct pt_regs *regs) {
  struct task_struct *t = current;
  const struct user_program *prog = find_user_program(name);
  if (!prog) return -ENOENT;
  unsigned long stack_limit;
  {
    siglock_guard g(t);
    stack_limit = t->signal->rlim[RLIMIT_STACK].rlim_cur;
  }
  std::vector<std::string> args, envs;
  size_t total = strlen(name) + 1;
  int err = copy_strings(&args, argv, kernel_args, &total, stack_limit);
  if (!err) err = copy_strings(&envs, envp, kernel_args, &total, stack_limit);
  if (err) return err;
  if (thread_group_leader(t) == 0) return -EINVAL;

  // The stack from its top down: the null word, the strings, the platform
  // name, 16 random bytes, then (16-byte aligned) argc, the argv and envp
  // arrays and the auxiliary vector.
  const size_t words = 1 + args.size() + 1 + envs.size() + 1 + 2 * kAuxvEntries;
  const size_t needed = 4 + total + sizeof ELF_PLATFORM_E500V2 + 16 + 15 + 4 * words + 15;
  // The tables must fit in the stack the limit allows.
  if (PAGE_ALIGN(needed) > (stack_limit & PAGE_MASK)) return -E2BIG;

  struct linux_binprm bprm = {};
  bprm.filename = name;
  bprm.program = prog;
  const unsigned long stack_top = randomize_stack_top(STACK_TOP);
  bprm.p = stack_top - needed;
  bprm.stack_limit = stack_limit;
  bprm.mm = mm_alloc();
  if (!bprm.mm) return -ENOMEM;
  bprm.argc = (int)args.size();
  bprm.envc = (int)envs.size();
  struct mm_struct *mm = bprm.mm;
  long r = mm_map_fixed(mm, TEXT_START, PAGE_SIZE, VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYEXEC);
  if (r >= 0) r = setup_arg_pages(&bprm, stack_top, 0);
  if (r < 0) {
    mmput(mm);
    return r;
  }
  mm->start_code = TEXT_START;
  mm->end_code = TEXT_START + PAGE_SIZE;

  // Strings at the top: the arguments, the environment, the file name.
  unsigned long p = stack_top - 4 - total;
  unsigned long arg_start = p;
  std::vector<u32> argp, envpp;
  for (auto &s : args) {
    argp.push_back((u32)p);
    mm_access(mm, p, s.data(), s.size() + 1, 1, 1);
    p += s.size() + 1;
  }
  unsigned long env_start = p;
  for (auto &s : envs) {
    envpp.push_back((u32)p);
    mm_access(mm, p, s.data(), s.size() + 1, 1, 1);
    p += s.size() + 1;
  }
  mm_set_args(mm, arg_start, env_start, env_start, p);
  bprm.exec = p;
  mm_access(mm, p, (void *)name, strlen(name) + 1, 1, 1);
  p = arg_start;
  p -= sizeof ELF_PLATFORM_E500V2;
  unsigned long platform = p;
  mm_access(mm, p, (void *)ELF_PLATFORM_E500V2, sizeof ELF_PLATFORM_E500V2, 1, 1);
  p -= 16;
  unsigned long random = p;
  u8 rnd[16];
  for (unsigned i = 0; i < sizeof rnd; i++) rnd[i] = (u8)(jiffies * 131 + i * 17 + t->pid);
  mm_access(mm, random, rnd, sizeof rnd, 1, 1);
  p &= ~15UL;

  const struct cred *c = t->cred;
  const u32 auxv[][2] = {
      {AT_IGNOREPPC, AT_IGNOREPPC}, {AT_IGNOREPPC, AT_IGNOREPPC}, {AT_DCACHEBSIZE, 32}, {AT_ICACHEBSIZE, 32},
      {AT_UCACHEBSIZE, 0}, {AT_HWCAP, (u32)ELF_HWCAP_E500V2}, {AT_PAGESZ, (u32)PAGE_SIZE},
      {AT_CLKTCK, USER_HZ}, {AT_BASE, 0}, {AT_FLAGS, 0}, {AT_ENTRY, (u32)TEXT_START},
      {AT_UID, c->uid}, {AT_EUID, c->euid}, {AT_GID, c->gid}, {AT_EGID, c->egid},
      {AT_SECURE, 0}, {AT_RANDOM, (u32)random}, {AT_EXECFN, (u32)bprm.exec},
      {AT_PLATFORM, (u32)platform}, {AT_NULL, 0},
  };
  static_assert(ARRAY_SIZE(auxv) == kAuxvEntries, "the auxiliary vector's size is counted above");
  unsigned long sp = (p - 4 * words) & ~15UL;
  unsigned long w = sp;
  put_word(mm, w, (u32)args.size());
  w += 4;
  unsigned long argv_u = w;
  for (u32 a : argp) put_word(mm, w, a), w += 4;
  put_word(mm, w, 0), w += 4;
  unsigned long envp_u = w;
  for (u32 e : envpp) put_word(mm, w, e), w += 4;
  put_word(mm, w, 0), w += 4;
  unsigned long auxv_u = w;
  for (auto &kv : auxv) put_word(mm, w, kv[0]), put_word(mm, w + 4, kv[1]), w += 8;
  static_assert(2 * kAuxvEntries <= AT_VECTOR_SIZE, "the saved auxiliary vector holds it");
  for (size_t i = 0; i < kAuxvEntries; i++) mm->saved_auxv[2 * i] = auxv[i][0], mm->saved_auxv[2 * i + 1] = auxv[i][1];
  // As the ELF loader leaves it: where the stack starts, at argc.
  mm->start_stack = sp;

  err = arch_setup_additional_pages(&bprm, 0);
  if (err) {
    mmput(mm);
    return err;
  }

  // The point of no return: the other threads end, the old space goes.
  err = de_thread(t);
  if (err) {
    mmput(mm);
    return err;
  }
  struct mm_struct *old;
  mm_release(t, t->mm);
  {
    // Readers of another task's mm take it under siglock.
    siglock_guard g(t);
    old = t->mm;
    t->mm = t->active_mm = mm;
  }
  if (old) mmput(old);
  {
    siglock_guard g(t);
    flush_signal_handlers(t, 0);
  }
  set_task_comm(t, base_name(name));
  // A child's exit signal of its own no longer reaches this program.
  __atomic_add_fetch(&t->self_exec_id, 1, __ATOMIC_RELAXED);
  __atomic_and_fetch(&t->flags, ~PF_FORKNOEXEC, __ATOMIC_RELAXED);  // other threads read the flags
  t->program = prog;
  t->clear_child_tid = 0;

  // The new program starts at its entry with the SysV registers: the stack,
  // argc, argv, envp and the auxiliary vector.
  struct pt_regs *nr = thread_user_regs(&t->thread);
  memset(nr, 0, sizeof *nr);
  nr->nip = TEXT_START;
  nr->msr = MSR_USER_K;
  nr->gpr[1] = sp;
  nr->gpr[3] = (unsigned long)args.size();
  nr->gpr[4] = argv_u;
  nr->gpr[5] = envp_u;
  nr->gpr[6] = auxv_u;
  nr->trap = 0xc00;
  t->thread.regs = nr;
  (void)regs;
  return 0;
}

long sys_execve(const char __user *filename, const void __user *argv, const void __user *envp) {
  char name[256];
  long n = strncpy_from_user(name, filename, sizeof name);
  if (n < 0) return n;
  if (n == (long)sizeof name) return -ENAMETOOLONG;
  return do_execve(name, (const char *const *)argv, (const char *const *)envp, 0, current->thread.regs);
}

}  // extern "C"
