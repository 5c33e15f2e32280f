// The syspage's allocation at boot.
#include "platform/syspage.h"

#include "asm/byteorder.h"
#include "asm/time.h"
#include "linux/gfp.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/string.h"

void *syspage_kaddr;
struct page *syspage_pagelist[1];
struct mutex syspage_mutex;
// Visible to the test harness (not to modules): a test holds it to stand in
// for a writer inside its update.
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
