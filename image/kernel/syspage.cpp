// The syspage: its allocation at boot, its mapping at exec and the uptime the
// tick keeps in it.
#include "platform/syspage.h"

#include "asm/byteorder.h"
#include "asm/time.h"
#include "linux/gfp.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/rwsem.h"
#include "linux/string.h"

// Visible to the test harness (not to modules): a test stands in for a boot
// whose allocation failed by emptying the page, and holds the slots' lock or
// the bay byte's (as a writer inside its update would).
SIM_API void *syspage_kaddr;
SIM_API struct page *syspage_pagelist[1];
SIM_API struct mutex syspage_mutex;
SIM_API struct mutex syspage_exiting_bays_mutex;

void syspage_init(void) {
  mutex_init(&syspage_mutex);
  mutex_init(&syspage_exiting_bays_mutex);

  struct page *page = alloc_page(GFP_KERNEL);
  if (!page) {
    printk(KERN_ERR "syspage init failed\n");
    return;
  }
  syspage_kaddr = page_address(page);
  memset(syspage_kaddr, 0, SYSPAGE_SIZE);
  *(__be32 *)syspage_byte(SYSPAGE_OFF_MAGIC) = cpu_to_be32(SYSPAGE_MAGIC);

  SetPageReserved(page);
  get_page(page);
  syspage_pagelist[0] = page;

  *(__be32 *)syspage_byte(SYSPAGE_OFF_TB_FREQ) = cpu_to_be32(ppc_tb_freq);
}

// Without a page (the boot's allocation failed) the mapping is still
// installed; its empty page list makes a touch of it a bus error.
void map_syspage(struct mm_struct *mm) {
  down_write(&mm->mmap_sem);
  (void)install_special_mapping(mm, SYSPAGE_UADDR, SYSPAGE_SIZE, SYSPAGE_VM_FLAGS, syspage_pagelist);
  up_write(&mm->mmap_sem);
}

// Two plain word stores, the high word first, with no sequence count: a
// reader that needs the two words of one tick reads high, low and high again
// until the high word stays the same.
void syspage_update_uptime(u64 jiffies_64) {
  if (!syspage_kaddr) return;
  u64 ms = (jiffies_64 - (u64)INITIAL_JIFFIES) * (1000 / HZ);
  u32 *w = (u32 *)syspage_byte(SYSPAGE_OFF_UPTIME_MS);
  __atomic_store_n(&w[0], (u32)cpu_to_be32((u32)(ms >> 32)), __ATOMIC_RELAXED);
  __atomic_store_n(&w[1], (u32)cpu_to_be32((u32)ms), __ATOMIC_RELAXED);
}
