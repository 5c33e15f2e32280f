// The ASIC's internal blocks through its master cache: a configuration window
// names block, address and word count, then the words move through the data
// window. Completion is not polled; the configuration word's bit 28 reports errors.
#include "asm/io.h"
#include "vatek_internal.h"

// Moves words between a caller's buffer and a block inside one ASIC. A block call packs ASIC and
// block into a selector byte; one shared routine then maps the address, moves the words and checks
// for errors. The mapping registers are shared state, so a single spinlock covers mapping and data
// move together. The windows can be mapped once the PCI probe has claimed the BARs; without them a
// read yields 0 and a write is dropped, each with a kernel message.
#define MC_CONFIG_BASE 0x87800
#define MC_CONFIG_LEN 0x200
#define MC_DATA_BASE 0x86000
#define MC_DATA_LEN 0x800
#define MC_CONFIG_ADDR 0x87800
#define MC_ADDRESS 0x87804
#define MC_COMMAND 0x87808
#define MC_ERROR_BIT 0x10000000
#define MC_COMMAND_START 0x80000000
#define MC_BURST_MAX 10

static void __iomem *g_vatek_mmi_config[VATEK_MAX_DEVICES];
static void __iomem *g_vatek_mmi_data[VATEK_MAX_DEVICES];
static DEFINE_SPINLOCK(g_vatek_mmi_spinlock);

void vatek_ruvio_mmi_init(void) {
  for (int i = 0; i < no_of_vateks && i < VATEK_MAX_DEVICES; i++) {
    u32 start = g_vatek_pci_dev_tbl[i].mmio_start;
    if (start == VATEK_MMIO_UNCLAIMED) continue;
    static constexpr struct {
      u32 off, len;
    } windows[] = {{.off = MC_CONFIG_BASE, .len = MC_CONFIG_LEN}, {.off = MC_DATA_BASE, .len = MC_DATA_LEN}};
    void __iomem **slots[] = {&g_vatek_mmi_config[i], &g_vatek_mmi_data[i]};
    for (int w = 0; w < 2; w++) {
      *slots[w] = ioremap(start + windows[w].off, windows[w].len);
      // A failure ends the whole loop and may leave this ASIC with a configuration window alone.
      // vatek_asic_window then refuses the ASIC, and vatek_ruvio_mmi_exit still unmaps the one
      // window.
      if (!*slots[w]) {
        printk(KERN_ALERT "%s: ioremap error(asic=%d, addr=0x%08x, len=0x%08x)\n", VATEK_MMI_HDR, i,
               start + windows[w].off, windows[w].len);
        return;
      }
    }
  }
}

void vatek_ruvio_mmi_exit(void) {
  for (int i = 0; i < VATEK_MAX_DEVICES; i++) {
    if (g_vatek_mmi_config[i]) iounmap(g_vatek_mmi_config[i]);
    if (g_vatek_mmi_data[i]) iounmap(g_vatek_mmi_data[i]);
    g_vatek_mmi_config[i] = NULL;
    g_vatek_mmi_data[i] = NULL;
  }
}

// The mapped word of a window address; NULL (after the message) for anything else.
static u32 __iomem *vatek_asic_window(unsigned int asic, u32 addr) {
  if (asic >= VATEK_MAX_DEVICES || !g_vatek_mmi_config[asic] || !g_vatek_mmi_data[asic]) {
    printk(KERN_ALERT "%s: %s(%d, 0x%08x), invalid asic\n", VATEK_MMI_HDR, "vatek_asic_window", asic, addr);
    return NULL;
  }
  // The subtraction is unsigned, so an address below the base wraps to a huge value and one
  // comparison covers both ends. 0x87804 gives offset 4 here; 0x86000 gives 0xFFFFE800, fails, and
  // becomes offset 0 of the data window.
  if (addr - MC_CONFIG_BASE < MC_CONFIG_LEN)
    return (u32 __iomem *)((char __iomem *)g_vatek_mmi_config[asic] + (addr - MC_CONFIG_BASE));
  if (addr - MC_DATA_BASE < MC_DATA_LEN)
    return (u32 __iomem *)((char __iomem *)g_vatek_mmi_data[asic] + (addr - MC_DATA_BASE));
  printk(KERN_ALERT "%s: %s(%d, 0x%08x), invalid address range\n", VATEK_MMI_HDR, "vatek_asic_window", asic, addr);
  return NULL;
}

static u32 vatek_asic_read_dev(unsigned int asic, u32 addr) {
  u32 __iomem *p = vatek_asic_window(asic, addr);
  if (!p) {
    printk(KERN_ALERT "%s: %s(%d, 0x%08x), invalid regaddr\n", VATEK_MMI_HDR, "vatek_asic_read_dev", asic, addr);
    return 0;
  }
  return in_be32(p);
}

static void vatek_asic_write_dev(unsigned int asic, u32 addr, u32 val) {
  u32 __iomem *p = vatek_asic_window(asic, addr);
  if (!p) {
    printk(KERN_ALERT "%s: %s(%d, 0x%08x), invalid regaddr\n", VATEK_MMI_HDR, "vatek_asic_write_dev", asic, addr);
    return;
  }
  out_be32(p, val);
}

// Runs under the spinlock of master_cache_transfer. Writing the error bit back alone also puts 0
// in the block and count fields, so a new master_cache_map must come before more data moves.
static int check_master_cache_error(unsigned int asic) {
  u32 cfg = vatek_asic_read_dev(asic, MC_CONFIG_ADDR);
  if (!(cfg & MC_ERROR_BIT)) return 0;
  u32 addr = vatek_asic_read_dev(asic, MC_ADDRESS);
  printk(KERN_ALERT "%s, asic=%d, read MC_CONFIG_ADDR(0x%08x) error\n", VATEK_MMI_HDR, asic, MC_CONFIG_ADDR);
  printk(KERN_ALERT "%s, asic=%d: cache line error, addr:0x%08x, val:0x%08x\n", VATEK_MMI_HDR, asic, addr, cfg);
  vatek_asic_write_dev(asic, MC_CONFIG_ADDR, MC_ERROR_BIT);
  if (vatek_asic_read_dev(asic, MC_CONFIG_ADDR) & MC_ERROR_BIT)
    printk(KERN_ALERT "%s, asic=%d, bit 28 not reset to 0\n", VATEK_MMI_HDR, asic);
  return 1;
}

// Size code of a transfer: the next power of two of the count, minus 1.
static constexpr u32 master_cache_size_code(u32 count) {
  // Nine and ten words both give 15. Above 16 the result is 0, the same as for one word, so
  // MC_BURST_MAX must stay within 16.
  return count <= 1 ? 0 : count == 2 ? 1 : count <= 4 ? 3 : count <= 8 ? 7 : count <= 16 ? 15 : 0;
}
static_assert(master_cache_size_code(3) == 3 && master_cache_size_code(8) == 7 && master_cache_size_code(17) == 0);

// An old error is handled first because that writes the same configuration register. The command
// carries the start bit and goes last, with block and address in place. Writing 4 words to block 2
// gives configuration 0x00030200 and command 0x8000030C; reading them gives command 0x8000000C.
static void master_cache_map(u8 sel, u32 addr, u32 count, bool write) {
  unsigned int asic = sel >> 4;
  u32 block = sel & 0xF;
  check_master_cache_error(asic);
  vatek_asic_write_dev(asic, MC_CONFIG_ADDR, (block << 8) | ((count - 1) << 16));
  vatek_asic_write_dev(asic, MC_ADDRESS, addr);
  vatek_asic_write_dev(asic, MC_COMMAND,
                       MC_COMMAND_START | (master_cache_size_code(count) << 2) | (write ? (count - 1) << 8 : 0));
}

// One transfer of count words between the block and data[]: a burst when it
// fits and does not cross the end of the address's 2-KiB block, else word by word.
static void master_cache_transfer(const char *op, u8 sel, u32 addr, u32 *rdata, const u32 *wdata, u32 count) {
  unsigned int asic = sel >> 4;
  bool write = wdata != NULL;
  unsigned long flags;
  spin_lock_irqsave(&g_vatek_mmi_spinlock, flags);
  // A count of 0 goes to the loop below and touches no register. The comparison is strict: ten
  // words at 0x7D4 end at 0x7FB and go as a burst, while ten at 0x7D8 end on 0x7FF, the last byte
  // of the block, and go word by word.
  if (count && count <= MC_BURST_MAX && addr + 4 * count - 1 < (addr | 0x7FF)) {
    master_cache_map(sel, addr, count, write);
    for (u32 i = 0; i < count; i++) {
      if (write)
        vatek_asic_write_dev(asic, MC_DATA_BASE + 4 * i, wdata[i]);
      else
        rdata[i] = vatek_asic_read_dev(asic, MC_DATA_BASE + 4 * i);
    }
    if (check_master_cache_error(asic))
      printk(KERN_ALERT "%s: %s(%d, 0x%08x, dataAddr, %d), mc error\n", VATEK_MMI_HDR, op, asic, addr, count);
  } else {
    for (u32 i = 0; i < count; i++) {
      // Each word has its own mapping and sits at offset 0 of the data window. The check that
      // opens the next mapping reports an error left by this word.
      master_cache_map(sel, addr + 4 * i, 1, write);
      if (write)
        vatek_asic_write_dev(asic, MC_DATA_BASE, wdata[i]);
      else
        rdata[i] = vatek_asic_read_dev(asic, MC_DATA_BASE);
    }
  }
  spin_unlock_irqrestore(&g_vatek_mmi_spinlock, flags);
}

void master_cache_k_io_mmiread(u8 sel, u32 addr, u32 *data, u32 count) {
  master_cache_transfer("master_cache_k_io_mmiread", sel, addr, data, NULL, count);
}

// data must not be NULL unless count is 0, since master_cache_transfer takes a NULL wdata as the
// mark of a read.
void master_cache_k_io_mmiwrite(u8 sel, u32 addr, const u32 *data, u32 count) {
  master_cache_transfer("master_cache_k_io_mmiwrite", sel, addr, NULL, data, count);
}

// Each half has four bits: ASIC 1 and block 2 give 0x12.
static u8 vatek_selector(unsigned int asic, u32 block) { return (u8)((asic << 4) | block); }

// offset is in bytes and is added unscaled, while count is in words.
void vatek_top_reg_read(unsigned int asic, u32 reg, u32 offset, u32 count, u32 *data) {
  master_cache_k_io_mmiread(vatek_selector(asic, VATEK_BLOCK_TOP), reg + offset, data, count);
}

void vatek_top_reg_write(unsigned int asic, u32 reg, u32 offset, u32 count, const u32 *data) {
  master_cache_k_io_mmiwrite(vatek_selector(asic, VATEK_BLOCK_TOP), reg + offset, data, count);
}

void vatek_fe_reg_read_intr(unsigned int asic, u32 reg, u32 offset, u32 count, u32 *data) {
  master_cache_k_io_mmiread(vatek_selector(asic, VATEK_BLOCK_FE), reg + offset, data, count);
}

void vatek_fe_reg_write_intr(unsigned int asic, u32 reg, u32 offset, u32 count, const u32 *data) {
  master_cache_k_io_mmiwrite(vatek_selector(asic, VATEK_BLOCK_FE), reg + offset, data, count);
}
