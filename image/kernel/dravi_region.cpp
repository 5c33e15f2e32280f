// The punt module's memory regions, reserved at the end of start_kernel: the
// active region, the standby region, then the three application regions, each
// an order-11 block whose first DRAVI_REGION_SIZE bytes are marked reserved and
// carry an extra page reference, so that nothing ever frees or reclaims them.
// The rest of each block stays allocated and unused.
#include "platform/dravi_region.h"

#include "linux/export.h"
#include "linux/gfp.h"
#include "linux/kernel.h"
#include "linux/mm.h"

EXPORT_SYMBOL(dravi_region_start);
void *dravi_region_start;
EXPORT_SYMBOL(dravi_region_start_stby);
void *dravi_region_start_stby;
EXPORT_SYMBOL(dravi_region_start_app);
void *dravi_region_start_app[DRAVI_APP_REGIONS];

// One block, its first DRAVI_REGION_SIZE bytes pinned; NULL when none was had.
static void *dravi_region_alloc(void) {
  struct page *page = alloc_pages(GFP_KERNEL | __GFP_COMP, DRAVI_REGION_ORDER);
  if (!page) return NULL;
  for (unsigned long i = 0; i < DRAVI_REGION_SIZE / PAGE_SIZE; i++) {
    SetPageReserved(page + i);
    get_page(page + i);  // counted on the block's head
  }
  return page_address(page);
}

void dravi_region_init(void) {
  dravi_region_start = dravi_region_alloc();
  if (!dravi_region_start) {
    printk(KERN_ERR "dravi_region_init failed (insufficient memory)\n");
    return;
  }
  dravi_region_start_stby = dravi_region_alloc();
  if (!dravi_region_start_stby) printk(KERN_ERR "dravi_region_init failed to get stby dravi memory)\n");
  for (int i = 0; i < DRAVI_APP_REGIONS; i++) {
    dravi_region_start_app[i] = dravi_region_alloc();
    if (!dravi_region_start_app[i]) printk(KERN_ERR "dravi_region_init failed to get APP region %d dravi memory)\n", i);
  }
}
