/*
 * Links structures through nodes embedded in them, so no list operation allocates memory. The
 * list_head form is a ring that includes its head, which spares insertion and removal a special
 * case at the ends. The hlist form is a NULL-ended chain with a one-pointer head. The entry macros
 * go from a node back to its structure. Callers serialise changes themselves; only the emptiness
 * tests are prepared for a read without the lock.
 */
#pragma once
// Doubly linked lists, as the kernel has them.
#include "linux/kernel.h"

struct list_head {
  struct list_head *next, *prev;
};

// An empty list points at itself. A zeroed head is not an empty list: list_empty would compare
// NULL with the head and answer no.
#define LIST_HEAD_INIT(name) {.next = &(name), .prev = &(name)}
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

// Stores to a `next` that list_empty may read without the list's lock (a wait
// queue's waitqueue_active, say) are whole-word stores.
static inline void INIT_LIST_HEAD(struct list_head *list) {
  WRITE_ONCE(list->next, list);
  list->prev = list;
}
// prev and next must be neighbours. n gets its own links before prev->next is turned to it.
static inline void __list_add(struct list_head *n, struct list_head *prev, struct list_head *next) {
  next->prev = n;
  n->next = next;
  n->prev = prev;
  WRITE_ONCE(prev->next, n);
}
// Adding 1, 2, 3 this way reads back 3, 2, 1; with list_add_tail it reads 1, 2, 3.
static inline void list_add(struct list_head *n, struct list_head *head) { __list_add(n, head, head->next); }
static inline void list_add_tail(struct list_head *n, struct list_head *head) { __list_add(n, head->prev, head); }
static inline void __list_del(struct list_head *prev, struct list_head *next) {
  next->prev = prev;
  WRITE_ONCE(prev->next, next);
}
static inline void list_del(struct list_head *entry) {
  __list_del(entry->prev, entry->next);
  // The marker addresses make a later use of the removed node stand out. They also make list_empty
  // on it false, so initialise the node again before testing it.
  entry->next = (struct list_head *)0x00100100;
  entry->prev = (struct list_head *)0x00200200;
}
// Leaves the entry pointing at itself, so list_empty(entry) tells whether it is queued, and a
// second removal does nothing.
static inline void list_del_init(struct list_head *entry) {
  __list_del(entry->prev, entry->next);
  INIT_LIST_HEAD(entry);
}
// The entry must be on a list already or point at itself; its old list may be the same as head.
static inline void list_move_tail(struct list_head *list, struct list_head *head) {
  __list_del(list->prev, list->next);
  list_add_tail(list, head);
}
static inline int list_empty(const struct list_head *head) { return READ_ONCE(head->next) == head; }
// `n` takes the place of `old` (an empty `old` leaves `n` empty).
static inline void list_replace(struct list_head *old, struct list_head *n) {
  n->next = old->next;
  n->next->prev = n;
  // Must come after the store above. With an empty old, n->next is old, so that store set
  // old->prev to n; this line reads n back and the next closes n on itself.
  n->prev = old->prev;
  n->prev->next = n;
}
static inline void list_replace_init(struct list_head *old, struct list_head *n) {
  // list_replace leaves old pointing into the ring it has left, hence the reset.
  list_replace(old, n);
  INIT_LIST_HEAD(old);
}
// Moves every entry of `list` to the front of `head` and empties `list`.
static inline void list_splice_init(struct list_head *list, struct list_head *head) {
  // Without this test an empty list's own head would be linked into the other ring as if it were
  // an entry.
  if (list_empty(list)) return;
  // Order is kept: A, B spliced into a list holding X gives A, B, X.
  struct list_head *first = list->next, *last = list->prev, *at = head->next;
  first->prev = head;
  head->next = first;
  last->next = at;
  at->prev = last;
  INIT_LIST_HEAD(list);
}
static inline int list_is_last(const struct list_head *list, const struct list_head *head) {
  return list->next == head;
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)
// On an empty list this computes a bogus entry from the head itself, not NULL; check list_empty
// first.
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
// n is fetched before the body runs, so the body may remove pos, but not n.
#define list_for_each_safe(pos, n, head) \
  for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
// After a full pass pos is computed from the head and is no real entry, so don't use it.
#define list_for_each_entry(pos, head, member)                                  \
  for (pos = list_entry((head)->next, __typeof__(*pos), member); &pos->member != (head); \
       pos = list_entry(pos->member.next, __typeof__(*pos), member))
#define list_for_each_entry_reverse(pos, head, member)                                   \
  for (pos = list_entry((head)->prev, __typeof__(*pos), member); &pos->member != (head); \
       pos = list_entry(pos->member.prev, __typeof__(*pos), member))
// Starts at the entry before pos, which suits undoing: if the third entry failed, it visits the
// second and then the first.
#define list_for_each_entry_continue_reverse(pos, head, member)                           \
  for (pos = list_entry(pos->member.prev, __typeof__(*pos), member); &pos->member != (head); \
       pos = list_entry(pos->member.prev, __typeof__(*pos), member))
#define list_for_each_entry_safe(pos, n, head, member)                          \
  for (pos = list_entry((head)->next, __typeof__(*pos), member),                \
      n = list_entry(pos->member.next, __typeof__(*pos), member);               \
       &pos->member != (head); pos = n, n = list_entry(n->member.next, __typeof__(*n), member))

// Singly headed lists for hash tables: the head is one pointer.
struct hlist_node {
  // pprev holds the address of the pointer that leads here, either the head's first or the
  // previous node's next, so removal needs no head.
  struct hlist_node *next, **pprev;
};
struct hlist_head {
  struct hlist_node *first;
};

#define HLIST_HEAD_INIT {.first = NULL}
#define HLIST_HEAD(name) struct hlist_head name = {.first = NULL}
#define INIT_HLIST_HEAD(ptr) ((ptr)->first = NULL)
static inline void INIT_HLIST_NODE(struct hlist_node *h) {
  h->next = NULL;
  h->pprev = NULL;
}
// A NULL pprev means not on a chain. hlist_del leaves a marker there, so only hlist_del_init makes
// this true again.
static inline int hlist_unhashed(const struct hlist_node *h) { return !h->pprev; }
static inline int hlist_empty(const struct hlist_head *h) { return !READ_ONCE(h->first); }
static inline void __hlist_del(struct hlist_node *n) {
  struct hlist_node *next = n->next, **pprev = n->pprev;
  WRITE_ONCE(*pprev, next);
  // The last node has no successor to update.
  if (next) next->pprev = pprev;
}
static inline void hlist_del(struct hlist_node *n) {
  __hlist_del(n);
  n->next = (struct hlist_node *)0x00100100;
  n->pprev = (struct hlist_node **)0x00200200;
}
// Does nothing for a node that is initialised but not on a chain, so repeated calls are harmless.
static inline void hlist_del_init(struct hlist_node *n) {
  if (!hlist_unhashed(n)) {
    __hlist_del(n);
    INIT_HLIST_NODE(n);
  }
}
static inline void hlist_add_head(struct hlist_node *n, struct hlist_head *h) {
  struct hlist_node *first = h->first;
  n->next = first;
  // The old first node is now reached through n->next, no longer through the head.
  if (first) first->pprev = &n->next;
  WRITE_ONCE(h->first, n);
  n->pprev = &h->first;
}

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)
#define hlist_for_each(pos, head) for (pos = (head)->first; pos; pos = pos->next)
// The comma expression makes the test true even when n is NULL, so the last node is still visited.
#define hlist_for_each_safe(pos, n, head) for (pos = (head)->first; pos && ((n = pos->next), 1); pos = n)
// 2.6.32's form: `pos` is the node cursor, `tpos` the entry.
#define hlist_for_each_entry(tpos, pos, head, member) \
  for (pos = (head)->first; pos && ((tpos = hlist_entry(pos, __typeof__(*tpos), member)), 1); pos = pos->next)
// The body may remove the current entry. After a full pass pos is NULL while tpos keeps the last
// entry, so test pos to see whether a search failed.
#define hlist_for_each_entry_safe(tpos, pos, n, head, member)                                               \
  for (pos = (head)->first; pos && ((n = pos->next), 1) && ((tpos = hlist_entry(pos, __typeof__(*tpos), member)), 1); \
       pos = n)
