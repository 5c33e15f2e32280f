// The routing netlink mutex.
#include "linux/export.h"
#include "linux/mutex.h"
#include "linux/netdevice.h"
#include "linux/rtnetlink.h"

namespace {
DEFINE_MUTEX(rtnl_mutex);
}

EXPORT_SYMBOL(rtnl_lock);
void rtnl_lock(void) { mutex_lock(&rtnl_mutex); }
EXPORT_SYMBOL(__rtnl_unlock);
void __rtnl_unlock(void) { mutex_unlock(&rtnl_mutex); }
// Unregistrations queued under the mutex finish once it is released.
EXPORT_SYMBOL(rtnl_unlock);
void rtnl_unlock(void) { netdev_run_todo(); }
EXPORT_SYMBOL(rtnl_trylock);
int rtnl_trylock(void) { return mutex_trylock(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_is_locked);
int rtnl_is_locked(void) { return mutex_is_locked(&rtnl_mutex); }
