// The simulated cores: their slots, interrupt delivery and the tasks that run
// on them (irq flags: irqflags.cpp; spinlocks: spinlock.cpp; the big kernel
// lock: smp_lock.cpp). The board has two CPUs, and each is exclusive where the
// kernel relies on it:
//
// - A thread that enters atomic context (a spinlock, preemption or interrupts
//   off, a softirq, a hard interrupt) first takes a free CPU (its bound one, if
//   it is bound) and keeps it until it leaves atomic context. At most one thread
//   is in atomic context on a CPU, so per-CPU data needs no more than it needs
//   in the kernel. Preemptible code holds no CPU and runs freely (the board's
//   kernel is PREEMPT); smp_processor_id() there is reported as the kernel's
//   CONFIG_DEBUG_PREEMPT reports it.
// - The MPIC signals a CPU. The thread that holds it takes the interrupt as soon
//   as it has interrupts enabled (at local_irq_enable/restore, while it spins on
//   a lock, or when it leaves atomic context); a free CPU takes it at once on
//   the raising thread, or, when that thread is itself on the other CPU, when it
//   leaves atomic context. The decrementer tick arrives the same way.
// - Deadlock freedom: a thread waits for a CPU only when it holds none, and a
//   lock holder always has its CPU already (taking a spinlock is atomic
//   context), so spinning on a lock never keeps its holder from running.
//   Sleeping in atomic context is reported and gives the CPU up for the sleep.
//
// Each CPU is one word: the thread that last held it, whether it is in atomic
// context there now (ACTIVE), whether another thread waits for it (WANTED),
// and the interrupts signalled to it. Taking a CPU and letting it go are one
// compare-and-swap each. A thread that leaves atomic context keeps its name in
// the word: the CPU is free for anyone, but the same thread takes it back first
// when it enters atomic context again. A thread that finds every CPU it may use
// in atomic context sets WANTED on them and sleeps; a holder that sees WANTED
// as it leaves lets the CPU go and wakes the waiters. Since the interrupt bits
// share the word, a holder cannot let its CPU go past an interrupt signalled to
// it: its compare-and-swap fails and it takes the interrupt first.

#include <algorithm>
#include <atomic>
#include <vector>

#include "asm/machdep.h"
#include "kernel/cpu.h"
#include "kernel/host/host.h"
#include "kernel/sched.h"
#include "kernel/softirq.h"
#include "kernel/time.h"
#include "linux/cpumask.h"
#include "linux/export.h"
#include "linux/interrupt.h"
#include "linux/irq.h"
#include "linux/sched.h"

// The kernel library is loaded with the program, so its thread-locals sit in
// the static TLS block: reaching them costs no __tls_get_addr call, and every
// spinlock, irq save and preemption count reads this one.
constinit thread_local cpu_thread cpu_tls __attribute__((tls_model("initial-exec")));
int cpu_next_token;
cpu_word cpu_words[NR_CPUS];

namespace {

struct sim_cpu {
  std::atomic<unsigned> ticks{0};                  // decrementer ticks not taken yet
  std::atomic<bool> watchdog{false};               // the watchdog's critical interrupt, not taken yet
  std::atomic<struct task_struct *> holder{nullptr};  // the task of the thread in atomic context
  // The task running there, with SLOT_QUEUED while tasks wait for the slot.
  // The common cases, a free slot taken and a slot with nobody waiting let
  // go, are one compare-and-swap; everything else is under slots_lock, and
  // a word with SLOT_QUEUED changes only there.
  std::atomic<uintptr_t> slot{0};
  std::vector<struct task_struct *> queued;  // running there too, waiting for the slot (slots_lock)
};
constexpr uintptr_t SLOT_QUEUED = 1;
constinit never_destroyed<sim_cpu[NR_CPUS]> cpus_store;
sim_cpu (&cpus)[NR_CPUS] = cpus_store.v;
// Moves each time a CPU is let go to a thread that waits for one (a futex).
unsigned int cpu_handover_seq;

struct host_mutex slots_lock = HOST_MUTEX_INIT;

uintptr_t self_word() { return (uintptr_t)&cpu_tls; }

std::atomic_ref<uintptr_t> cpu_word_of(int n) { return std::atomic_ref<uintptr_t>(cpu_words[n].word); }

// Takes CPU n unless a thread is in atomic context there; the interrupts
// signalled to it come along.
bool try_take(int n) {
  sim_cpu &c = cpus[n];
  std::atomic_ref<uintptr_t> word = cpu_word_of(n);
  uintptr_t w = word.load(std::memory_order_relaxed);
  do {
    if (w & CPU_ACTIVE) return false;
  } while (!word.compare_exchange_weak(w, self_word() | CPU_ACTIVE | (w & PEND_MASK), std::memory_order_acq_rel,
                                         std::memory_order_relaxed));
  cpu_tls.cpu = n;
  if (cpu_tls.bound < 0) cpu_tls.last_cpu = n;
  cpu_lock_token();  // a thread that holds a CPU has its lock token
  if (c.holder.load(std::memory_order_relaxed) != cpu_tls.task) c.holder.store(cpu_tls.task, std::memory_order_relaxed);
  cpu_tls.holder_named = true;
  return true;
}

// Takes CPU n if nobody else kept it.
bool try_take_if_unclaimed(int n) {
  uintptr_t owner = cpu_word_of(n).load(std::memory_order_relaxed) & ~(uintptr_t)CPU_FLAGS;
  return (!owner || owner == self_word()) && try_take(n);
}

// Wakes the threads that wait for a CPU: one was let go.
void handover_wake() {
  __atomic_add_fetch(&cpu_handover_seq, 1, __ATOMIC_SEQ_CST);
  host_futex_wake_all(&cpu_handover_seq);
}

// Lets CPU n go for good (nobody's name kept), its interrupts left signalled.
void release_cpu(int n) {
  uintptr_t w = cpu_word_of(n).load(std::memory_order_relaxed);
  while (!cpu_word_of(n).compare_exchange_weak(w, w & PEND_MASK, std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
  if (w & CPU_WANTED) handover_wake();
}

// A CPU this thread may take: the one it kept, then one nobody kept, then any
// not in atomic context.
bool take_any() {
  if (cpu_tls.bound >= 0) return try_take(cpu_tls.bound);
  if (try_take_if_unclaimed(cpu_tls.last_cpu)) return true;
  for (int n = 0; n < NR_CPUS; n++)
    if (n != cpu_tls.last_cpu && try_take_if_unclaimed(n)) return true;
  for (int n = 0; n < NR_CPUS; n++)
    if (try_take(n)) return true;
  return false;
}

// Sets WANTED on every CPU the thread may use; false when one of them is out
// of atomic context by now (it can be taken).
bool want_all() {
  for (int n = 0; n < NR_CPUS; n++) {
    if (cpu_tls.bound >= 0 && n != cpu_tls.bound) continue;
    uintptr_t w = cpu_word_of(n).load(std::memory_order_relaxed);
    do {
      if (!(w & CPU_ACTIVE)) return false;
      if (w & CPU_WANTED) break;
    } while (!cpu_word_of(n).compare_exchange_weak(w, w | CPU_WANTED, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed));
  }
  return true;
}

// Entering atomic context from preemptible code: take a CPU, or wait for one.
}  // namespace

namespace {

__attribute__((noinline)) void take_or_wait() {
  for (;;) {
    if (take_any()) return;
    unsigned int seq = __atomic_load_n(&cpu_handover_seq, __ATOMIC_SEQ_CST);
    if (!want_all()) continue;
    host_futex_wait(&cpu_handover_seq, seq);
  }
}

}  // namespace

// The tick reads a held CPU's holder; a thread that takes back the CPU it
// kept names it again only when its task changed since (cpu_set_task).
void cpu_take(void) {
  // Taken back (perhaps just now, by the caller or here) but not named yet,
  // or not kept: waited for, and named as it is taken.
  if (cpu_tls.cpu < 0) cpu_take_kept();
  if (cpu_tls.cpu < 0) return take_or_wait();
  cpus[cpu_tls.cpu].holder.store(cpu_tls.task, std::memory_order_relaxed);
  cpu_tls.holder_named = true;
}

namespace {

// Runs what was signalled to the held CPU. Called with interrupts enabled and
// outside hard-interrupt context; the extra preemption count keeps the CPU
// held while the handlers run.
void take_interrupts() {
  cpu_tls.preempt++;
  unsigned taken = 0;  // external interrupts in a row: a source nobody quiets
  for (;;) {
    int n = cpu_tls.cpu;
    uintptr_t p = cpu_word_of(n).fetch_and(~(uintptr_t)PEND_MASK, std::memory_order_acq_rel) & PEND_MASK;
    if (!p) break;
    if (p & PEND_TICK) {
      if (cpus[n].watchdog.exchange(false)) watchdog_interrupt(n);
      for (unsigned k = cpus[n].ticks.exchange(0); k; k--) timer_interrupt(n);
    }
    if (p & PEND_EXT) {
      cpu_tls.irq_cpu = n;
      unsigned int virq = do_IRQ();
      if (++taken == 100000) printk(KERN_EMERG "irq %u: nobody cared, interrupt storm\n", virq);
    }
  }
  cpu_tls.preempt--;
}

// Lets the held CPU go: kept under this thread's name, or given up to a thread
// that waits for it. False when an interrupt was signalled to it first.
bool let_go(bool keep) {
  std::atomic_ref<uintptr_t> word = cpu_word_of(cpu_tls.cpu);
  uintptr_t w = self_word() | CPU_ACTIVE;
  for (;;) {
    if (w & PEND_MASK) return false;
    bool handover = w & CPU_WANTED;
    uintptr_t to = keep && !handover ? self_word() : 0;
    if (word.compare_exchange_weak(w, to, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      cpu_tls.cpu = -1;
      if (handover) handover_wake();
      return true;
    }
  }
}

}  // namespace

namespace {

__attribute__((noinline)) void leave_slow() {
  for (;;) {
    int was = cpu_tls.cpu;
    // A free CPU that was signalled while its raiser held this one: taken
    // before this one is let go, so that the settle never sees both idle.
    int m = -1;
    for (int c = 0; c < NR_CPUS; c++) {
      uintptr_t w = cpu_word_of(c).load(std::memory_order_relaxed);
      if (c != was && !(w & CPU_ACTIVE) && (w & PEND_MASK)) m = c;
    }
    if (m >= 0) {
      uintptr_t w = cpu_word_of(m).load(std::memory_order_relaxed);
      if (!(w & CPU_ACTIVE) &&
          cpu_word_of(m).compare_exchange_strong(w, self_word() | CPU_ACTIVE | (w & PEND_MASK),
                                               std::memory_order_acq_rel, std::memory_order_relaxed)) {
        if (!let_go(false)) {
          // Interrupts came to this one meanwhile: it stays held, the other
          // goes back as it was, with its interrupts and whatever came since.
          release_cpu(m);
          take_interrupts();
          continue;
        }
        cpu_tls.cpu = m;
        if (cpu_tls.bound < 0) cpu_tls.last_cpu = m;
        cpus[m].holder.store(cpu_tls.task, std::memory_order_relaxed);
        cpu_tls.holder_named = true;
        take_interrupts();
        continue;
      }
    }
    if (!let_go(true)) {
      take_interrupts();
      continue;
    }
    // Softirqs raised with interrupts off and left for the CPU's ksoftirqd.
    if (cpu_softirqs_pending(was)) softirq_wake(was);
    board_activity();
    return;
  }
}

}  // namespace

void cpu_leave_slow(void) { leave_slow(); }

// CPU was was let go and kept (cpu_leave): softirqs raised with interrupts
// off go to its ksoftirqd, and a settle may be waiting for it.
void cpu_left(int was) {
  if (__atomic_load_n(&softirq_bits[was], __ATOMIC_SEQ_CST)) softirq_wake(was);
  board_activity();
}

void cpu_take_interrupts(void) { take_interrupts(); }

namespace {

// Signals CPU n: its holder takes it when it can; a free CPU takes it now on
// this thread, unless this thread holds the other CPU (then it takes it when it
// leaves atomic context).
void cpu_signal(int n, uintptr_t what) {
  uintptr_t w = cpu_word_of(n).fetch_or(what, std::memory_order_acq_rel);
  if (w & CPU_ACTIVE) {
    if ((w & ~(uintptr_t)CPU_FLAGS) == self_word()) cpu_take_if_enabled();
    return;
  }
  if (cpu_tls.cpu >= 0 || cpu_atomic_ctx()) return;
  // Whoever takes it first takes the interrupt with it.
  if (!try_take(n)) return;
  take_interrupts();
  cpu_leave();
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(cpu_bit_masks);
const struct cpumask cpu_bit_masks[NR_CPUS] = {{.bits = {1UL}}, {.bits = {2UL}}};

void cpu_bind_thread(int cpu) {
  cpu_tls.bound = cpu;
  if (cpu >= 0) cpu_tls.last_cpu = cpu;
}

int cpu_bound_cpu(void) { return cpu_tls.bound; }

// Only a thread that holds its CPU (or is bound to one) may ask which it is on.
EXPORT_SYMBOL(smp_processor_id);
int smp_processor_id(void) {
  if (cpu_tls.cpu >= 0) return cpu_tls.cpu;
  if (cpu_tls.bound >= 0) return cpu_tls.bound;
  struct task_struct *t = current;
  printk(KERN_ERR "BUG: using smp_processor_id() in preemptible [%08x] code: %s/%d\n", 0u, t->comm, t->pid);
  dump_stack();
  return cpu_tls.last_cpu;
}
EXPORT_SYMBOL(raw_smp_processor_id);
int raw_smp_processor_id(void) { return cpu_tls.cpu >= 0 ? cpu_tls.cpu : cpu_tls.last_cpu; }
EXPORT_SYMBOL(hard_smp_processor_id);
int hard_smp_processor_id(void) { return raw_smp_processor_id(); }
EXPORT_SYMBOL(num_online_cpus);
int num_online_cpus(void) { return NR_CPUS; }
int sim_irq_cpu(void) { return cpu_tls.irq_cpu; }

// Read by the tick on another thread.
void cpu_set_task(struct task_struct *t) {
  cpu_tls.task = t;
  cpu_tls.holder_named = cpu_tls.cpu >= 0;
  if (cpu_tls.cpu >= 0) cpus[cpu_tls.cpu].holder.store(t, std::memory_order_relaxed);
}

void irq_enter(void) { cpu_tls.hardirq++; }

void irq_exit(void) {
  cpu_tls.hardirq--;
  if (!in_interrupt() && softirq_pending()) do_softirq();
}

void softirq_enter(void) {
  cpu_enter_atomic();
  cpu_tls.softirq++;
}
void softirq_exit(void) {
  cpu_tls.softirq--;
  cpu_leave_atomic();
}

// The core's watchdog raised its critical interrupt. It shares the timer's
// signal: a core takes its timer interrupts, decrementer and watchdog, when
// its holder has interrupts enabled (a departure: the core's critical input is
// not gated by MSR[EE]).
void cpu_watchdog_signal(int n) {
  cpus[n].watchdog.store(true);
  cpu_signal(n, PEND_TICK);
}

// What an idle core does at once with what was signalled to it, on a thread
// of its own: CPU n is taken if nobody holds it and its interrupts are taken.
// 0 when the CPU was held (its holder takes them when it can).
int cpu_idle_take_interrupts(int n) {
  cpu_bind_thread(n);
  if (!try_take(n)) return 0;
  take_interrupts();
  cpu_leave();
  return 1;
}

// A thread leaving the board for good from any context (a test's thread
// whose call a panic ended): its counts go, and the CPU with them.
void cpu_abandon(void) {
  cpu_tls.irqs_off = false;
  cpu_tls.preempt = 0;
  cpu_tls.hardirq = 0;
  cpu_tls.softirq = 0;
  if (cpu_tls.cpu >= 0) {
    release_cpu(cpu_tls.cpu);
    cpu_tls.cpu = -1;
  }
}

// Whether a thread is in atomic context on CPU n.
int cpu_held(int n) { return (cpu_word_of(n).load(std::memory_order_acquire) & CPU_ACTIVE) != 0; }

// The MPIC's output to a core.
void cpu_external_interrupt(void *ctx, int cpu) { cpu_signal(cpu, PEND_EXT); }

// The decrementer of CPU n expired. What the tick charges is decided now, as
// the interrupt arrives: the task running on that CPU (its holder, which is in
// the kernel, or the task whose thread runs there).
void cpu_tick_signal(int n) {
  {
    host_mutex_guard g(&slots_lock);
    uintptr_t w = cpu_word_of(n).load(std::memory_order_acquire);
    bool held = w & CPU_ACTIVE;
    struct task_struct *p = held ? cpus[n].holder.load(std::memory_order_relaxed)
                                 : (struct task_struct *)(cpus[n].slot.load(std::memory_order_acquire) & ~SLOT_QUEUED);
    if (p) account_tick(p, !held && !__atomic_load_n(&p->in_syscall, __ATOMIC_RELAXED));
    cpus[n].ticks.fetch_add(1);
  }
  cpu_signal(n, PEND_TICK);
}

// A task's thread starts or stops running it on its CPU: the tick charges the
// task in the CPU's slot. The slot goes to the first running task that wants it.
}  // extern "C"

namespace {

void slots_add(struct task_struct *t, int n) { __atomic_add_fetch(&t->slots, n, __ATOMIC_RELAXED); }

// Takes t's CPU's slot if it is free: true when that settled it.
bool slot_take_fast(struct task_struct *t, int cpu) {
  uintptr_t w = 0;
  if (!cpus[cpu].slot.compare_exchange_strong(w, (uintptr_t)t, std::memory_order_acq_rel, std::memory_order_relaxed))
    return w == (uintptr_t)t;  // already its own
  slots_add(t, 1);
  return true;
}

// Under slots_lock.
void task_starts(struct task_struct *t) {
  int cpu = __atomic_load_n(&t->cpu, __ATOMIC_RELAXED);
  if (cpu < 0 || cpu >= NR_CPUS) return;
  sim_cpu &c = cpus[cpu];
  uintptr_t w = c.slot.load(std::memory_order_acquire);
  for (;;) {
    if (!w) {
      if (c.slot.compare_exchange_weak(w, (uintptr_t)t, std::memory_order_acq_rel, std::memory_order_acquire)) {
        slots_add(t, 1);
        return;
      }
      continue;
    }
    if ((w & ~SLOT_QUEUED) == (uintptr_t)t) return;
    if (std::find(c.queued.begin(), c.queued.end(), t) != c.queued.end()) return;
    // Marked first, so that the holder lets the slot go under the lock, to the queue.
    if (c.slot.compare_exchange_weak(w, w | SLOT_QUEUED, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  c.queued.push_back(t);
  slots_add(t, 1);
}

// The task stops: it leaves whichever CPU it was on, which need not be
// t->cpu any more (kthread_bind or sim_task_set_cpu may have moved it
// since it started), so that no CPU keeps charging a task that sleeps.
// Under slots_lock.
void task_stops(struct task_struct *t) {
  for (sim_cpu &o : cpus) {
    uintptr_t w = o.slot.load(std::memory_order_acquire);
    while ((w & ~SLOT_QUEUED) == (uintptr_t)t) {
      // The next task that runs there takes the slot, in the order they came.
      uintptr_t next = 0;
      if (w & SLOT_QUEUED) {
        next = (uintptr_t)o.queued.front() | (o.queued.size() > 1 ? SLOT_QUEUED : 0);
      }
      if (o.slot.compare_exchange_weak(w, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
        if (next) o.queued.erase(o.queued.begin());
        slots_add(t, -1);
        break;
      }
    }
    if (o.queued.empty()) continue;
    auto end = std::remove(o.queued.begin(), o.queued.end(), t);
    if (end == o.queued.end()) continue;
    slots_add(t, -(int)(o.queued.end() - end));
    o.queued.erase(end, o.queued.end());
    if (o.queued.empty()) o.slot.fetch_and(~SLOT_QUEUED, std::memory_order_acq_rel);
  }
}

// Lets t's slot go if nobody waits for it and it holds no other: true when
// that settled it.
bool slot_leave_fast(struct task_struct *t) {
  int n = __atomic_load_n(&t->slots, __ATOMIC_RELAXED);
  if (!n) return true;
  int cpu = __atomic_load_n(&t->cpu, __ATOMIC_RELAXED);
  if (n != 1 || cpu < 0 || cpu >= NR_CPUS) return false;
  uintptr_t w = (uintptr_t)t;
  if (!cpus[cpu].slot.compare_exchange_strong(w, 0, std::memory_order_acq_rel, std::memory_order_relaxed)) return false;
  slots_add(t, -1);
  return true;
}

}  // namespace

extern "C" {

void cpu_task_running(struct task_struct *t, int running) {
  if (!t) return;
  cpu_task_switch(running ? nullptr : t, running ? t : nullptr);
}

// What the compare-and-swaps of cpu_task_switch could not do, under the
// slots' lock: a call of its own, which the common case saves nothing for.
static __attribute__((noinline)) void task_switch_locked(struct task_struct *from, struct task_struct *to) {
  host_mutex_guard g(&slots_lock);
  if (from) task_stops(from);
  if (to) task_starts(to);
}

void cpu_task_switch(struct task_struct *from, struct task_struct *to) {
  bool from_done = !from || slot_leave_fast(from);
  int cpu = to ? __atomic_load_n(&to->cpu, __ATOMIC_RELAXED) : -1;
  bool to_done = cpu < 0 || cpu >= NR_CPUS || (from_done && slot_take_fast(to, cpu));
  if (from_done && to_done) return;
  task_switch_locked(from_done ? NULL : from, to_done ? NULL : to);
}

// True when no CPU is held and no interrupt waits for one.
int cpus_idle(void) {
  for (auto &c : cpu_words)
    if (std::atomic_ref<uintptr_t>(c.word).load(std::memory_order_seq_cst) & (CPU_ACTIVE | PEND_MASK)) return 0;
  return 1;
}

// Each CPU as the stuck report shows it: held or free, wanted, what was
// signalled to it, the task in its slot and how many wait for the slot, the
// softirqs raised there.
void cpu_report(void) {
  struct {
    uintptr_t word;
    pid_t holder, slot;
    size_t queued;
  } snap[NR_CPUS];
  {
    host_mutex_guard g(&slots_lock);
    for (int n = 0; n < NR_CPUS; n++) {
      snap[n].word = cpu_word_of(n).load(std::memory_order_seq_cst);
      struct task_struct *h = cpus[n].holder.load(std::memory_order_relaxed);
      snap[n].holder = (snap[n].word & CPU_ACTIVE) && h ? h->pid : -1;
      uintptr_t s = cpus[n].slot.load(std::memory_order_acquire) & ~SLOT_QUEUED;
      snap[n].slot = s ? ((struct task_struct *)s)->pid : -1;
      snap[n].queued = cpus[n].queued.size();
    }
  }
  for (int n = 0; n < NR_CPUS; n++) {
    uintptr_t w = snap[n].word;
    char held[32] = "free";
    if (w & CPU_ACTIVE) snprintf(held, sizeof held, "held by pid %d", snap[n].holder);
    printk(KERN_ERR "sim:   cpu%d: %s%s%s%s; slot: pid %d, %zu waiting; softirqs %#lx\n", n, held,
           (w & CPU_WANTED) ? ", wanted" : "", (w & PEND_TICK) ? ", tick signalled" : "",
           (w & PEND_EXT) ? ", interrupt signalled" : "", snap[n].slot, snap[n].queued,
           __atomic_load_n(&softirq_bits[n], __ATOMIC_SEQ_CST));
  }
}

// A sleep in atomic context (a bug, reported by the caller) gives the CPU up
// for its duration, so that the board goes on; the CPU is taken again after.
int cpu_release_for_sleep(void) {
  if (cpu_tls.cpu < 0) return 0;
  release_cpu(cpu_tls.cpu);
  cpu_tls.cpu = -1;
  return 1;
}

void cpu_retake_after_sleep(int held) {
  if (held) cpu_take();
}

// One interrupt for each time the controller signals the core: as the one
// taken is ended (its EOI), the controller signals again if another waits for
// this core, as its output to the core would stay asserted.
unsigned int do_IRQ(void) {
  bool was_off = cpu_tls.irqs_off;
  cpu_tls.irqs_off = true;
  irq_enter();
  unsigned int virq = ppc_md.get_irq ? ppc_md.get_irq() : NO_IRQ;
  if (virq != NO_IRQ) generic_handle_irq(virq);
  cpu_tls.hardirq--;
  cpu_tls.irqs_off = was_off;
  if (!in_interrupt() && !was_off && softirq_pending()) do_softirq();
  return virq;
}

}  // extern "C"
