#pragma once
// The routing netlink mutex: it serialises every change to network devices
// and the namespace list's writers.
#include "linux/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif
void rtnl_lock(void);
void rtnl_unlock(void);
void __rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
#ifdef __cplusplus
}
#endif

#define ASSERT_RTNL()                                                                   \
  do {                                                                                  \
    if (unlikely(!rtnl_is_locked())) {                                                  \
      printk(KERN_ERR "RTNL: assertion failed at %s (%d)\n", __FILE__, __LINE__);       \
      dump_stack();                                                                     \
    }                                                                                   \
  } while (0)
