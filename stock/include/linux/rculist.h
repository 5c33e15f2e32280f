/*
 * Adds, removes and replaces entries of doubly linked and hash lists while readers walk them
 * forwards. Readers follow only forward pointers, so those carry the ordering; back pointers are
 * plain stores for the writers' use.
 */
#pragma once
// Lists that readers walk under rcu_read_lock while writers (serialised by
// their own lock) change them: an entry is published with release order and
// an unlinked entry keeps its forward pointer until a grace period has passed.
#include "linux/list.h"
#include "linux/rcupdate.h"

static inline void __list_add_rcu(struct list_head *n, struct list_head *prev, struct list_head *next) {
  n->next = next;
  n->prev = prev;
  // Must follow the two stores above: once prev->next is visible, a reader can step onto n and
  // needs a valid n->next.
  rcu_assign_pointer(prev->next, n);
  next->prev = n;
}
static inline void list_add_rcu(struct list_head *n, struct list_head *head) { __list_add_rcu(n, head, head->next); }
static inline void list_add_tail_rcu(struct list_head *n, struct list_head *head) {
  __list_add_rcu(n, head->prev, head);
}
static inline void list_del_rcu(struct list_head *entry) {
  __list_del(entry->prev, entry->next);
  // Only prev is poisoned; a reader standing on the entry still leaves through next.
  entry->prev = (struct list_head *)0x00200200;
}
static inline void list_replace_rcu(struct list_head *old, struct list_head *n) {
  n->next = old->next;
  n->prev = old->prev;
  // With A, old, B, a reader goes A, old, B or A, n, B, and never meets a gap.
  rcu_assign_pointer(n->prev->next, n);
  n->next->prev = n;
  old->prev = (struct list_head *)0x00200200;
}

#define list_entry_rcu(ptr, type, member) container_of(rcu_dereference(ptr), type, member)
#define list_first_entry_rcu(ptr, type, member) list_entry_rcu((ptr)->next, type, member)
#define list_for_each_rcu(pos, head) for (pos = rcu_dereference((head)->next); pos != (head); pos = rcu_dereference(pos->next))
#define list_for_each_entry_rcu(pos, head, member)                                            \
  for (pos = list_entry_rcu((head)->next, __typeof__(*pos), member); &pos->member != (head); \
       pos = list_entry_rcu(pos->member.next, __typeof__(*pos), member))

static inline void hlist_del_rcu(struct hlist_node *n) {
  __hlist_del(n);
  n->pprev = (struct hlist_node **)0x00200200;
}
static inline void hlist_del_init_rcu(struct hlist_node *n) {
  // A null pprev marks a node as off any list, so a repeated call does nothing.
  if (!hlist_unhashed(n)) {
    __hlist_del(n);
    n->pprev = NULL;
  }
}
static inline void hlist_add_head_rcu(struct hlist_node *n, struct hlist_head *h) {
  struct hlist_node *first = h->first;
  n->next = first;
  n->pprev = &h->first;
  rcu_assign_pointer(h->first, n);
  if (first) first->pprev = &n->next;
}
// The ", 1" discards the value of the tpos assignment, so only a null pos ends the walk.
#define hlist_for_each_entry_rcu(tpos, pos, head, member)                                              \
  for (pos = rcu_dereference((head)->first); pos && ((tpos = hlist_entry(pos, __typeof__(*tpos), member)), 1); \
       pos = rcu_dereference(pos->next))
