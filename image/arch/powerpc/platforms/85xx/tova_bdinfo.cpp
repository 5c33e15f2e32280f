// Hand-over of the boot monitor's board-information block.
//
// During the earliest device-tree scan the block named by /chosen
// "linux,bdinfo" is copied into bd_info, and the texts and tables it points to
// into buffers of the kernel image. The boot monitor's own memory region is
// then kept away from the allocator until free_ombel_mem gives it back.
#include <libfdt.h>

#include "asm/page.h"
#include "asm/prom.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/lmb.h"
#include "linux/mm.h"
#include "linux/of.h"
#include "linux/of_fdt.h"
#include "tova/board.h"

extern "C" {

// Not exported to modules; visible to the host side for inspection.
SIM_API bd_t bd_info;
EXPORT_SYMBOL(__res);
bd_t *__res = &bd_info;
SIM_API bd_t *crash_bd_info;
SIM_API void *crash_boot_params;
EXPORT_SYMBOL(qel_ccsrbar);
u32 qel_ccsrbar = 0xfbf00000;
EXPORT_SYMBOL(ombel_start);
EXPORT_SYMBOL(ombel_end);
u32 ombel_start, ombel_end;
EXPORT_SYMBOL(ferrik_bver);
char ferrik_bver[512];
EXPORT_SYMBOL(ferrik_env);
char ferrik_env[1024] = "KESP_ENV_VAR=FALSE";
SIM_API char ferrik_console_log[BD_CONSOLE_LOG_SIZE];
SIM_API char ferrik_post_results[1024];
SIM_API char ferrik_bdvers[512];

static u32 bd_word(u32 off) { return be32_to_cpup((const __be32 *)&bd_info.bytes[off]); }

static void bd_set_word(u32 off, u32 v) {
  u8 *b = &bd_info.bytes[off];
  b[0] = (u8)(v >> 24);
  b[1] = (u8)(v >> 16);
  b[2] = (u8)(v >> 8);
  b[3] = (u8)v;
}

// The end of the memory the device tree describes (its first range, from 0),
// capped at what the linear map reaches: the block and what it points to must
// lie below it. Runs before the memory node is scanned, so it reads the tree.
static u64 bd_mem_end(void) {
  int off = fdt_path_offset(initial_boot_params, "/memory");
  int len = 0;
  const __be32 *reg = off >= 0 ? (const __be32 *)fdt_getprop(initial_boot_params, off, "reg", &len) : NULL;
  if (!reg || len < 8) return 0;
  u64 end = (u64)be32_to_cpup(reg) + be32_to_cpup(reg + 1);
  return min(end, (u64)(0x100000000ull - PAGE_OFFSET));
}

// The kernel's view of len bytes at physical address pa, or NULL when they do not
// all lie in memory (the board would take a machine check reading them).
static const void *bd_phys(u32 pa, u64 len) {
  u64 end = bd_mem_end();
  if ((u64)pa + len > end) {
    printk(KERN_ERR "bdinfo: %llu bytes at 0x%08x lie outside memory, not copied\n", (unsigned long long)len, pa);
    return NULL;
  }
  return __va(pa);
}

void early_init_tova_board_info(unsigned long node) {
  memset(&bd_info, 0, sizeof bd_info);
  crash_bd_info = __res;
  crash_boot_params = initial_boot_params;

  unsigned long len;
  const __be32 *prop = (const __be32 *)of_get_flat_dt_prop(node, "linux,bdinfo", &len);
  if (!prop || len < 4) return;
  // A property of several cells: the address is the last one.
  u32 block = be32_to_cpup(prop + len / 4 - 1);
  const void *blk = bd_phys(block, BD_INFO_SIZE);
  if (!blk) return;
  memcpy(&bd_info, blk, BD_INFO_SIZE);

  qel_ccsrbar = bd_word(BD_CCSRBAR);
  ombel_start = bd_word(BD_OMBEL_START) + PAGE_OFFSET;
  ombel_end = bd_word(BD_OMBEL_END) + PAGE_OFFSET;

  u16 version = be16_to_cpup((const __be16 *)&bd_info.bytes[BD_VERSION]);
  if (version <= 2) return;
  // The text may end anywhere before the buffer's end, but not past memory's.
  u64 room = bd_mem_end() > bd_word(BD_BVER) ? bd_mem_end() - bd_word(BD_BVER) : 0;
  const char *bver = (const char *)bd_phys(bd_word(BD_BVER), min(room, (u64)1));
  size_t n = bver ? strnlen(bver, min((u64)sizeof ferrik_bver - 1, room)) : 0;
  if (bver) memcpy(ferrik_bver, bver, n);
  ferrik_bver[n] = 0;

  if (version <= 3) return;
  memset(ferrik_env, 0, sizeof ferrik_env);
  u32 env_len = bd_word(BD_ENV_LEN);
  if (env_len > BD_ENV_MAX) {
    env_len = BD_ENV_MAX;
    bd_set_word(BD_ENV_LEN, env_len);
  }
  const void *env = bd_phys(bd_word(BD_ENV), env_len);
  if (env) memcpy(ferrik_env, env, env_len);

  if (version <= 4) return;
  memset(ferrik_console_log, 0, sizeof ferrik_console_log);
  memset(ferrik_post_results, 0, sizeof ferrik_post_results);
  memset(ferrik_bdvers, 0, sizeof ferrik_bdvers);
  const void *src;
  if (bd_word(BD_CONSOLE_LOG) && (src = bd_phys(bd_word(BD_CONSOLE_LOG), BD_CONSOLE_LOG_SIZE)))
    memcpy(ferrik_console_log, src, BD_CONSOLE_LOG_SIZE);
  if (bd_word(BD_POST) && (src = bd_phys(bd_word(BD_POST), BD_POST_SIZE))) memcpy(ferrik_post_results, src, BD_POST_SIZE);
  if (bd_word(BD_BDVERS)) {
    memcpy(ferrik_bdvers, &bd_info.bytes[BD_BDVERS], BD_BDVERS_SIZE);
    qrsd_bdrev = bd_word(BD_BDVERS);
  }
}

// Called from early_init_devtree right after the initrd's memory is reserved.
// The region is checked as the block gives it (physical), against memory: the
// kernel addresses wrap for a region that ends at 1 GiB or above.
void tova_early_reserve_ombel(void) {
  if (!ombel_start && !ombel_end) return;  // no block
  u64 start = bd_word(BD_OMBEL_START), end = bd_word(BD_OMBEL_END);
  if (end <= start) return;
  if (end > lmb_end_of_DRAM()) {
    printk(KERN_ERR "bdinfo: ombel region 0x%08llx-0x%08llx lies outside memory, not reserved\n",
           (unsigned long long)start, (unsigned long long)end);
    return;
  }
  lmb_reserve(start, end - start);
}

EXPORT_SYMBOL(free_ombel_mem);
void free_ombel_mem(unsigned long start, unsigned long end) {
  unsigned long crash_start = crashk_res_start + PAGE_OFFSET;
  unsigned long crash_end = crashk_res_end + PAGE_OFFSET;
  printk(KERN_INFO "%s:%d - rd_start 0x%lx rd_end 0x%lx crashk_start 0x%lx crashk_end 0x%lx\n", "free_ombel_mem", 585,
         start, end, crash_start, crash_end);
  // Host addresses of the region (its end may be the end of memory itself).
  unsigned long s = (unsigned long)kva_to_ptr((u32)start);
  unsigned long e = s + (end - start);
  if (crash_end <= start || crash_start >= end) {
    free_initrd_mem(s, e);
    return;
  }
  // The crash kernel's reservation overlaps: clear the region, give back only
  // what lies outside the reservation.
  memset((void *)s, 0, end - start);
  if (crash_start > start) free_initrd_mem(s, s + (crash_start - start));
  if (crash_end < end) free_initrd_mem(s + (crash_end + 1 - start), e);
}

EXPORT_SYMBOL(qel_dt_find_memory_size);
int qel_dt_find_memory_size(u64 *size) {
  struct device_node *np = of_find_node_by_path("/memory");
  const __be32 *reg = np ? (const __be32 *)of_get_property(np, "reg", NULL) : NULL;
  if (!reg) {
    of_node_put(np);
    *size = 0;
    return -1;
  }
  *size = be32_to_cpup(reg + 1);
  of_node_put(np);
  printk(KERN_DEBUG "%s: Memory Size: %ud\n", "qel_dt_find_memory_size", (unsigned int)*size);
  return 0;
}

}  // extern "C"
