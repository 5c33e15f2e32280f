#pragma once
// Loading a crash kernel and handing over to it (kernel/kexec.cpp,
// arch/crash.cpp).
#include "linux/types.h"
#include "uapi/linux/kexec.h"

#define KEXEC_ON_CRASH PPC_KEXEC_ON_CRASH
#define KEXEC_PRESERVE_CONTEXT PPC_KEXEC_PRESERVE_CONTEXT
#define KEXEC_ARCH_MASK PPC_KEXEC_ARCH_MASK
#define KEXEC_ARCH_DEFAULT PPC_KEXEC_ARCH_DEFAULT
#define KEXEC_ARCH KEXEC_ARCH_PPC
#define KEXEC_ARCH_PPC PPC_KEXEC_ARCH_PPC
#define KEXEC_SEGMENT_MAX PPC_KEXEC_SEGMENT_MAX
#define KEXEC_FLAGS (KEXEC_ON_CRASH | KEXEC_PRESERVE_CONTEXT)

struct pt_regs;
struct task_struct;

// A segment as the kernel keeps it: the user's buffer, and where it went.
struct kexec_segment {
  unsigned long buf;  // user address it came from
  size_t bufsz;
  unsigned long mem;  // physical destination
  size_t memsz;
};

#define KEXEC_TYPE_DEFAULT 0
#define KEXEC_TYPE_CRASH 1

struct kimage {
  unsigned long head;
  unsigned long start;  // the entry point (physical)
  unsigned long nr_segments;
  struct kexec_segment segment[KEXEC_SEGMENT_MAX];
  unsigned int type;
  unsigned long control_page;  // a page of the kernel's for the relocation stub (kernel address)
};

#ifdef __cplusplus
extern "C" {
#endif
extern struct kimage *kexec_image;
extern struct kimage *kexec_crash_image;
// The crash kernel's reservation (physical, inclusive; both 0 without one).
extern unsigned long crashk_res_start, crashk_res_end;
long sys_kexec_load(unsigned long entry, unsigned long nr_segments, void __user *segments, unsigned long flags);
int kexec_should_crash(struct task_struct *p);
void crash_kexec(struct pt_regs *regs);
void crash_save_vmcoreinfo(void);
void crash_save_cpu(struct pt_regs *regs, int cpu);
// The architecture's steps.
void machine_crash_shutdown(struct pt_regs *regs);
void machine_kexec(struct kimage *image);
void default_machine_crash_shutdown(struct pt_regs *regs);
void default_machine_kexec(struct kimage *image);
// Filled by an outside redundancy module; called first by every crash_kexec.
extern void (*set_pryl_state_non_participant)(struct pt_regs *regs);
// The CPUs that stopped for the crash, those entered through soft reset, the
// soft-reset arrivals and the CPU that crashed (arch/crash.cpp).
extern unsigned long cpus_in_crash;
extern unsigned long cpus_in_sr;
extern int enter_on_soft_reset;
extern int crashing_cpu;
extern int soft_reset_retry_cnt;
extern int kexec_down_cpus;
void crash_ipi_callback(struct pt_regs *regs);
void crash_soft_reset_check(int cpu);
// The relocation stub: copies the new image into place (a crash image is in
// place already) and enters it; does not return.
void relocate_new_kernel(unsigned long indirection_page, unsigned long reboot_code_buffer,
                         unsigned long start_address) __attribute__((noreturn));
// A core that has handed over spins here for good.
void kexec_cpu_spin(void) __attribute__((noreturn));
#ifdef __cplusplus
}
#endif
