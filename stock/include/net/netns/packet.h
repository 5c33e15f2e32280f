#pragma once
// The packet sockets of one namespace.
#include "linux/list.h"
#include "linux/spinlock.h"

struct netns_packet {
  rwlock_t sklist_lock;
  struct hlist_head sklist;
};
