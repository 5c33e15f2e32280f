// Notifier chains, and the reboot chain.
#include "linux/export.h"
#include "linux/notifier.h"
#include "linux/reboot.h"

namespace {

// Keeps the chain sorted by falling priority, equal ones in order of registration: with 10, 5 in
// the chain, a new 5 goes last and a 7 goes between them. Walking the address of each link makes
// the head no special case. The block must not be on a chain already, as it has only one next
// pointer.
int chain_register(struct notifier_block **nl, struct notifier_block *n) {
  while (*nl) {
    if (n->priority > (*nl)->priority) break;
    nl = &(*nl)->next;
  }
  // Filled in before n is linked, as atomic_notifier_call_chain may be walking the chain without
  // the lock.
  n->next = *nl;
  *nl = n;
  return 0;
}

// Matches by address, not by priority or callback. The removed block keeps its next pointer.
int chain_unregister(struct notifier_block **nl, struct notifier_block *n) {
  while (*nl) {
    if (*nl == n) {
      *nl = n->next;
      return 0;
    }
    nl = &(*nl)->next;
  }
  return -ENOENT;
}

// Returns what the last block called returned, or NOTIFY_DONE for an empty chain. A result with
// NOTIFY_STOP_MASK set keeps the blocks of lower priority from being called.
int call_chain(struct notifier_block **nl, unsigned long val, void *v) {
  int ret = NOTIFY_DONE;
  struct notifier_block *nb = *nl;
  while (nb) {
    // Read before the call, as the callback may unlink its own block.
    struct notifier_block *next = nb->next;
    ret = nb->notifier_call(nb, val, v);
    if (ret & NOTIFY_STOP_MASK) break;
    nb = next;
  }
  return ret;
}

}  // namespace

extern "C" {

EXPORT_SYMBOL_GPL(atomic_notifier_chain_register);
int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n) {
  unsigned long flags;
  spin_lock_irqsave(&nh->lock, flags);
  int ret = chain_register(&nh->head, n);
  spin_unlock_irqrestore(&nh->lock, flags);
  return ret;
}

EXPORT_SYMBOL_GPL(atomic_notifier_chain_unregister);
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n) {
  unsigned long flags;
  spin_lock_irqsave(&nh->lock, flags);
  int ret = chain_unregister(&nh->head, n);
  spin_unlock_irqrestore(&nh->lock, flags);
  return ret;
}

// Called without the lock, as the kernel walks it under RCU: a panic must not
// wait for a lock its own CPU may hold.
EXPORT_SYMBOL_GPL(atomic_notifier_call_chain);
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v) {
  return call_chain(&nh->head, val, v);
}

// May sleep for the semaphore, so it is for process context only; it waits until calls in progress
// on this chain have ended.
EXPORT_SYMBOL_GPL(blocking_notifier_chain_register);
int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *n) {
  down_write(&nh->rwsem);
  int ret = chain_register(&nh->head, n);
  up_write(&nh->rwsem);
  return ret;
}

EXPORT_SYMBOL_GPL(blocking_notifier_chain_unregister);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *n) {
  down_write(&nh->rwsem);
  int ret = chain_unregister(&nh->head, n);
  up_write(&nh->rwsem);
  return ret;
}

EXPORT_SYMBOL_GPL(blocking_notifier_call_chain);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v) {
  // Held across all the callbacks, which may therefore sleep. They must not register or unregister
  // on this same chain: down_write would wait for the read hold of its own caller.
  down_read(&nh->rwsem);
  int ret = call_chain(&nh->head, val, v);
  up_read(&nh->rwsem);
  return ret;
}

// The raw chains take no lock at all; the caller has to keep changes and calls apart.
EXPORT_SYMBOL_GPL(raw_notifier_chain_register);
int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *n) {
  return chain_register(&nh->head, n);
}
EXPORT_SYMBOL_GPL(raw_notifier_chain_unregister);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *n) {
  return chain_unregister(&nh->head, n);
}
EXPORT_SYMBOL_GPL(raw_notifier_call_chain);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v) {
  return call_chain(&nh->head, val, v);
}

BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);

EXPORT_SYMBOL(register_reboot_notifier);
int register_reboot_notifier(struct notifier_block *nb) {
  return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}

EXPORT_SYMBOL(unregister_reboot_notifier);
int unregister_reboot_notifier(struct notifier_block *nb) {
  return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}

}  // extern "C"
