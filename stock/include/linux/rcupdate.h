#pragma once
// Read-copy update. A reader is in atomic context (preemption off) for the
// whole of its read-side section, so it holds a CPU until it leaves; a grace
// period has passed once every CPU has been through a point where no reader
// holds it. synchronize_rcu waits for that; call_rcu runs a callback after
// it, from the "rcu" kernel thread; rcu_barrier waits for every callback
// queued before it.
#include "linux/compiler.h"
#include "linux/preempt.h"
#include "linux/types.h"

struct rcu_head {
  struct rcu_head *next;
  void (*func)(struct rcu_head *head);
};

#ifdef __cplusplus
extern "C" {
#endif
void __rcu_read_lock(void);
void __rcu_read_unlock(void);
void local_bh_disable(void);
void local_bh_enable(void);
void synchronize_rcu(void);
void synchronize_rcu_bh(void);
void synchronize_sched(void);
// The network's name for a grace period (it waits for every packet in flight).
void synchronize_net(void);
void call_rcu(struct rcu_head *head, void (*func)(struct rcu_head *head));
void call_rcu_bh(struct rcu_head *head, void (*func)(struct rcu_head *head));
void rcu_barrier(void);
void rcu_barrier_bh(void);
int rcu_read_lock_held(void);  // in atomic context, where a reader may be
void rcu_init(void);
#ifdef __cplusplus
}
#endif

static inline void rcu_read_lock(void) { __rcu_read_lock(); }
static inline void rcu_read_unlock(void) { __rcu_read_unlock(); }
// The bottom-half flavour: softirqs are held off too, and a softirq handler
// is a reader of it already.
static inline void rcu_read_lock_bh(void) { local_bh_disable(); }
static inline void rcu_read_unlock_bh(void) { local_bh_enable(); }
static inline void rcu_read_lock_sched(void) { preempt_disable(); }
static inline void rcu_read_unlock_sched(void) { preempt_enable(); }

// A pointer readers follow: published with release order after the object is
// initialised, read with acquire order (the board's lwsync and dependency).
#define rcu_dereference(p) __atomic_load_n(&(p), __ATOMIC_ACQUIRE)
#define rcu_dereference_raw(p) rcu_dereference(p)
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)

