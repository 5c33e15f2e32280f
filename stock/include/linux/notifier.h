/*
 * Links callbacks into chains that are called with an event number and an opaque pointer. The
 * three heads hold the same singly linked list and differ in the locking beside it: a spinlock, a
 * reader-writer semaphore, or nothing. A callback answers with a NOTIFY_ value, and two helpers
 * pack an errno into such a value and unpack it.
 */
#pragma once
#include "linux/mutex.h"
#include "linux/rwsem.h"
struct notifier_block {
  int (*notifier_call)(struct notifier_block *, unsigned long, void *);
  // The link lives inside the block, so a block can sit on one chain at a time and must stay
  // allocated until it is unregistered.
  struct notifier_block *next;
  int priority;
};
struct atomic_notifier_head {
  spinlock_t lock;
  struct notifier_block *head;
};
struct blocking_notifier_head {
  struct rw_semaphore rwsem;
  struct notifier_block *head;
};
// There is no lock here, so callers must serialise registration against calls.
struct raw_notifier_head {
  struct notifier_block *head;
};
#define ATOMIC_NOTIFIER_HEAD(name) \
  struct atomic_notifier_head name = {.lock = __SPIN_LOCK_UNLOCKED(name.lock), .head = NULL}
#define BLOCKING_NOTIFIER_HEAD(name) \
  struct blocking_notifier_head name = {.rwsem = __RWSEM_INITIALIZER(name.rwsem), .head = NULL}
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = {.head = NULL}
#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)
// An errno carried through a notifier chain's result, and back.
static inline int notifier_from_errno(int err) { return err ? (NOTIFY_STOP_MASK | (NOTIFY_OK - err)) : NOTIFY_OK; }
// -22 is packed as 0x8000 | (1 + 22) = 0x8017; clearing the stop bit leaves 23, and 1 - 23 gives
// -22 back. NOTIFY_DONE, NOTIFY_OK and NOTIFY_STOP come out as 0, NOTIFY_BAD as -1.
static inline int notifier_to_errno(int ret) {
  ret &= ~NOTIFY_STOP_MASK;
  return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}
#define SYS_DOWN 0x0001
#define SYS_RESTART SYS_DOWN
#define SYS_HALT 0x0002
#define SYS_POWER_OFF 0x0003
#ifdef __cplusplus
extern "C" {
#endif
int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
extern struct atomic_notifier_head panic_notifier_list;
int register_reboot_notifier(struct notifier_block *nb);
int unregister_reboot_notifier(struct notifier_block *nb);
#ifdef __cplusplus
}
#endif
