// The users tasks run as, each with its count of tasks (alloc_uid, free_uid).
// root's is never freed.

#include "kernel/sched.h"
#include "kernel/host/host.h"
#include "linux/list.h"
#include "linux/sched.h"
#include "linux/slab.h"

namespace {

// Keeps one shared, counted record per user id: alloc_uid finds or creates it, free_uid drops a
// reference, and both work on uid_list under uid_lock. Root's record is static and stays off the
// list, so each function handles uid 0 apart.
struct user_struct root_user = {.__count = {1}, .processes = {0}, .uid = 0, .list = {}};
struct host_mutex uid_lock = HOST_MUTEX_INIT;
LIST_HEAD(uid_list);

}  // namespace

extern "C" {

struct user_struct *alloc_uid(uid_t uid) {
  if (uid == 0) {
    atomic_inc(&root_user.__count);
    return &root_user;
  }
  host_mutex_guard g(&uid_lock);
  struct user_struct *up;
  list_for_each_entry(up, &uid_list, list) {
    if (up->uid == uid) {
      atomic_inc(&up->__count);
      return up;
    }
  }
  // Allocated with uid_lock still held, so two callers asking for the same new uid cannot both
  // insert a record.
  up = (struct user_struct *)kzalloc(sizeof(*up), GFP_KERNEL);
  if (!up) return NULL;
  atomic_set(&up->__count, 1);
  up->uid = uid;
  list_add(&up->list, &uid_list);
  return up;
}

void free_uid(struct user_struct *up) {
  if (!up || up == &root_user) {
    if (up) atomic_dec(&up->__count);
    return;
  }
  {
    host_mutex_guard g(&uid_lock);
    // The count reaches zero and the entry leaves the list under one lock, so alloc_uid cannot
    // revive a dying record.
    if (!atomic_dec_and_test(&up->__count)) return;
    list_del(&up->list);
  }
  kfree(up);
}

int user_processes(uid_t uid) {
  if (uid == 0) return atomic_read(&root_user.processes);
  host_mutex_guard g(&uid_lock);
  struct user_struct *up;
  list_for_each_entry(up, &uid_list, list)
    if (up->uid == uid) return atomic_read(&up->processes);
  return 0;
}

}  // extern "C"
