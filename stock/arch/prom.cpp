// The device tree: the early scan of the flattened tree the boot monitor passed,
// and the node and property look-ups used later, both through libfdt.
#include <libfdt.h>

#include <map>

#include "asm/irq.h"
#include "asm/prom.h"
#include "asm/io.h"
#include "linux/export.h"
#include "linux/ioport.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/lmb.h"
#include "linux/mm.h"
#include "linux/of.h"
#include "linux/of_fdt.h"
#include "linux/slab.h"

extern "C" {

EXPORT_SYMBOL(initial_boot_params);
// Set by early_init_devtree. Node handles hold offsets into this tree, so it must stay in place
// and unchanged for as long as they are used.
void *initial_boot_params;
char boot_command_line[1024];
unsigned long memory_limit;
// The end is the region's last byte; both are zero when there is no crash region.
unsigned long crashk_res_start, crashk_res_end;

// The board's step in the /chosen scan (the hand-over of the boot monitor's
// board-information block).
void early_init_tova_board_info(unsigned long node);
void tova_early_reserve_ombel(void);

// Visits the nodes in tree order. A non-zero return from the callback stops the walk and becomes
// the result; 0 means every node was visited.
int of_scan_flat_dt(int (*it)(unsigned long node, const char *uname, int depth, void *data), void *data) {
  const void *fdt = initial_boot_params;
  int depth = -1;  // the root has depth 0, as the kernel counts
  for (int node = fdt_next_node(fdt, -1, &depth); node >= 0; node = fdt_next_node(fdt, node, &depth)) {
    const char *uname = fdt_get_name(fdt, node, NULL);
    int rc = it((unsigned long)node, uname ? uname : "", depth, data);
    if (rc) return rc;
  }
  return 0;
}

// The result points into the tree itself and must not be written, although the const is cast away.
// A missing property gives NULL and a size of 0.
void *of_get_flat_dt_prop(unsigned long node, const char *name, unsigned long *size) {
  int len = 0;
  const void *p = fdt_getprop(initial_boot_params, (int)node, name, &len);
  if (size) *size = p ? (unsigned long)len : 0;
  return (void *)p;
}

// libfdt returns 0 for a match, 1 for none and a negative number for an error, so an error counts
// as not compatible.
int of_flat_dt_is_compatible(unsigned long node, const char *compat) {
  return fdt_node_check_compatible(initial_boot_params, (int)node, compat) == 0;
}

unsigned long of_get_flat_dt_root(void) { return 0; }

// Reads one 32-bit cell and moves the caller's pointer past it.
static u64 dt_mem_next_cell(const __be32 **cellp) {
  const __be32 *p = *cellp;
  *cellp = p + 1;
  return be32_to_cpup(p);
}

// The /chosen node: stock options, then the board's own step.
int early_init_dt_scan_chosen_ppc(unsigned long node, const char *uname, int depth, void *data) {
  // Returning 0 lets the scan go on to the next node; the 1 at the end stops it once /chosen is
  // handled.
  if (depth != 1 || (strcmp(uname, "chosen") != 0 && strcmp(uname, "chosen@0") != 0)) return 0;
  unsigned long l;
  const __be32 *prop = (const __be32 *)of_get_flat_dt_prop(node, "linux,memory-limit", &l);
  if (prop && l >= 4) memory_limit = be32_to_cpup(prop);
  prop = (const __be32 *)of_get_flat_dt_prop(node, "linux,crashkernel-base", &l);
  if (prop && l >= 4) crashk_res_start = be32_to_cpup(prop);
  prop = (const __be32 *)of_get_flat_dt_prop(node, "linux,crashkernel-size", &l);
  // The end is inclusive: base 0x2000000 with size 0x1000000 ends at 0x2ffffff. The base has to be
  // read first, and early_init_devtree decides later whether the region is usable.
  if (prop && l >= 4) crashk_res_end = crashk_res_start + be32_to_cpup(prop) - 1;
  const char *args = (const char *)of_get_flat_dt_prop(node, "bootargs", &l);
  if (args) strlcpy(boot_command_line, args, sizeof boot_command_line);

  early_init_tova_board_info(node);
  return 1;
}

// Returns 0 even after a match, so that RAM described by several memory nodes is added in full.
static int early_init_dt_scan_memory(unsigned long node, const char *uname, int depth, void *data) {
  const char *type = (const char *)of_get_flat_dt_prop(node, "device_type", NULL);
  if (!type || strcmp(type, "memory") != 0) return 0;
  unsigned long l;
  const __be32 *reg = (const __be32 *)of_get_flat_dt_prop(node, "reg", &l);
  if (!reg) return 0;
  const __be32 *endp = reg + l / 4;
  // Each bank is one address cell and one size cell; a leftover single cell is ignored.
  while (endp - reg >= 2) {
    // The two initialisers run left to right, so the base is taken before the size. An empty bank
    // is skipped.
    u64 base = dt_mem_next_cell(&reg), size = dt_mem_next_cell(&reg);
    if (size) lmb_add(base, size);
  }
  return 0;
}

// The order matters: the tree pointer comes before the scans that read it, RAM is added before
// anything is reserved, and the crash region is checked against the RAM found.
void early_init_devtree(void *params) {
  initial_boot_params = params;
  lmb_init();
  of_scan_flat_dt(early_init_dt_scan_chosen_ppc, NULL);
  of_scan_flat_dt(early_init_dt_scan_memory, NULL);
  lmb_analyze();
  // The kernel image itself, at the bottom of memory.
  lmb_reserve(0, 8u << 20);
  // early_reserve_mem: the tree itself, the initrd (none on this board), the
  // board's step, then the tree's memory-reserve map.
  lmb_reserve(__pa(params), fdt_totalsize(params));
  tova_early_reserve_ombel();
  for (int i = 0;; i++) {
    uint64_t base, size;
    // The reserve map ends at its first entry of size zero; a read error ends the loop too.
    if (fdt_get_mem_rsv(params, i, &base, &size) < 0 || !size) break;
    lmb_reserve(base, size);
  }
  // reserve_crashkernel: the crash kernel's region stays out of the
  // allocator. One that is not wholly in RAM above the kernel is no region.
  if (crashk_res_end > crashk_res_start && crashk_res_start >= (8u << 20) && crashk_res_end < lmb_end_of_DRAM()) {
    printk(KERN_INFO "Reserving %ldMB of memory at %ldMB for crashkernel (System RAM: %ldMB)\n",
           (long)((crashk_res_end - crashk_res_start + 1) >> 20), (long)(crashk_res_start >> 20),
           (long)(lmb_phys_mem_size() >> 20));
    lmb_reserve(crashk_res_start, crashk_res_end - crashk_res_start + 1);
  } else {
    // Clearing both leaves no trace of a rejected region for later readers. One starting at 4 MB,
    // for example, would overlap the 8 MB reserved for the kernel.
    crashk_res_start = crashk_res_end = 0;
  }
  lmb_analyze();
}

// ---- the device tree after boot ----

static struct device_node *node_at(int offset) {
  // libfdt reports a failed look-up as a negative offset, so callers can pass its result straight
  // in and get NULL.
  if (offset < 0) return NULL;
  // Every look-up allocates a new handle, which the caller owns and gives back with of_node_put.
  // Two handles for one node are different pointers with equal offsets, so compare the offsets.
  // The atomic allocation does not sleep.
  struct device_node *np = (struct device_node *)kzalloc(sizeof *np, GFP_ATOMIC);
  if (!np) return NULL;
  np->offset = offset;
  np->name = fdt_get_name(initial_boot_params, offset, NULL);
  np->type = (const char *)fdt_getprop(initial_boot_params, offset, "device_type", NULL);
  // This is the node's own name, not its path from the root.
  np->full_name = np->name;
  return np;
}

EXPORT_SYMBOL(of_find_node_by_path);
struct device_node *of_find_node_by_path(const char *path) {
  if (!initial_boot_params) return NULL;
  return node_at(fdt_path_offset(initial_boot_params, path));
}

EXPORT_SYMBOL(of_find_compatible_node);
struct device_node *of_find_compatible_node(struct device_node *from, const char *type, const char *compat) {
  // The offset is saved first, because from is consumed by the put that follows. Starting at -1
  // includes the root in the search.
  int start = from ? from->offset : -1;
  of_node_put(from);
  int off = fdt_node_offset_by_compatible(initial_boot_params, start, compat);
  // With a type given, compatible nodes of another or no device_type are passed over.
  while (off >= 0 && type) {
    const char *t = (const char *)fdt_getprop(initial_boot_params, off, "device_type", NULL);
    if (t && !strcmp(t, type)) break;
    off = fdt_node_offset_by_compatible(initial_boot_params, off, compat);
  }
  return node_at(off);
}

EXPORT_SYMBOL(of_find_node_by_type);
struct device_node *of_find_node_by_type(struct device_node *from, const char *type) {
  int start = from ? from->offset : -1;
  of_node_put(from);
  // The stored property value includes its terminating NUL and is compared in full, so "pci" has
  // to be matched as 4 bytes.
  int len = (int)strlen(type) + 1;
  return node_at(fdt_node_offset_by_prop_value(initial_boot_params, start, "device_type", type, len));
}

// Properties added since boot, by node offset.
static std::map<int, struct property *> added_props;
// Guards the map and the chains hanging from it. Keying by offset makes an added property visible
// through every handle of the node.
static DEFINE_SPINLOCK(added_props_lock);

EXPORT_SYMBOL(prom_add_property);
int prom_add_property(struct device_node *np, struct property *prop) {
  if (!np || !prop) return -EINVAL;
  unsigned long flags;
  spin_lock_irqsave(&added_props_lock, flags);
  // Indexing creates an empty chain for a node seen for the first time, and the walk then finds
  // the tail. The property is linked in, not copied, so it must outlive its use; of two with the
  // same name, the one added first is found.
  struct property **p = &added_props[np->offset];
  while (*p) p = &(*p)->next;
  prop->next = NULL;
  *p = prop;
  spin_unlock_irqrestore(&added_props_lock, flags);
  return 0;
}

static struct property *find_added(int offset, const char *name) {
  struct property *found = NULL;
  unsigned long flags;
  spin_lock_irqsave(&added_props_lock, flags);
  // find is used so that a look-up does not create an empty entry for the node.
  auto it = added_props.find(offset);
  for (struct property *p = it == added_props.end() ? NULL : it->second; p && !found; p = p->next)
    if (!strcmp(p->name, name)) found = p;
  spin_unlock_irqrestore(&added_props_lock, flags);
  return found;
}

EXPORT_SYMBOL(of_get_cpu_node);
struct device_node *of_get_cpu_node(int cpu, unsigned int *thread) {
  struct device_node *np;
  for_each_node_by_type(np, "cpu") {
    int len;
    const __be32 *reg = (const __be32 *)of_get_property(np, "reg", &len);
    if (reg && len >= 4 && (int)be32_to_cpup(reg) == cpu) {
      if (thread) *thread = 0;
      // Leaving the loop early keeps this handle alive, and the caller has to put it.
      return np;
    }
  }
  return NULL;
}

EXPORT_SYMBOL(of_get_property);
const void *of_get_property(const struct device_node *node, const char *name, int *lenp) {
  if (!node) return NULL;
  // An added property hides one of the same name in the tree. If neither exists the result is NULL
  // and libfdt puts a negative error in lenp, so test the pointer before the length.
  struct property *added = find_added(node->offset, name);
  if (added) {
    if (lenp) *lenp = added->length;
    return added->value;
  }
  return fdt_getprop(initial_boot_params, node->offset, name, lenp);
}

EXPORT_SYMBOL(of_device_is_compatible);
int of_device_is_compatible(const struct device_node *device, const char *compat) {
  return device && fdt_node_check_compatible(initial_boot_params, device->offset, compat) == 0;
}

EXPORT_SYMBOL(of_machine_is_compatible);
int of_machine_is_compatible(const char *compat) {
  return fdt_node_check_compatible(initial_boot_params, 0, compat) == 0;
}

// There is no reference count: a get makes a second, independent handle and a put frees one. Each
// handle must be put exactly once.
EXPORT_SYMBOL(of_node_get);
struct device_node *of_node_get(struct device_node *node) { return node ? node_at(node->offset) : NULL; }

EXPORT_SYMBOL(of_node_put);
void of_node_put(struct device_node *node) { kfree(node); }

// The root has no parent, so the loop upwards ends with NULL. The handle passed in stays with the
// caller.
EXPORT_SYMBOL(of_get_parent);
struct device_node *of_get_parent(const struct device_node *node) {
  return node ? node_at(fdt_parent_offset(initial_boot_params, node->offset)) : NULL;
}

EXPORT_SYMBOL(of_find_node_by_phandle);
struct device_node *of_find_node_by_phandle(u32 handle) {
  if (!initial_boot_params) return NULL;
  return node_at(fdt_node_offset_by_phandle(initial_boot_params, handle));
}

EXPORT_SYMBOL(irq_of_parse_and_map);
unsigned int irq_of_parse_and_map(struct device_node *dev, int index) {
  int len;
  const __be32 *intspec = (const __be32 *)of_get_property(dev, "interrupts", &len);
  // An interrupt takes two cells, so index 2 needs 24 bytes and reads cell 4. Only the first cell,
  // the source number, is used.
  if (!intspec || index < 0 || len < (index + 1) * 8) return NO_IRQ;
  return irq_create_mapping(NULL, be32_to_cpup(intspec + 2 * index));
}

EXPORT_SYMBOL(of_get_next_child);
struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev) {
  if (!node) return NULL;
  // prev is freed below, so its offset is used first. A loop that runs until NULL has therefore
  // released each child, while one that stops early must put the last.
  int off = prev ? fdt_next_subnode(initial_boot_params, prev->offset)
                 : fdt_first_subnode(initial_boot_params, node->offset);
  of_node_put(prev);
  return node_at(off);
}

// Address cells are one word on this board: each bus above the node maps the
// address through its "ranges" (child base, parent base, size) when it has them.
EXPORT_SYMBOL(of_translate_address);
u64 of_translate_address(struct device_node *dev, const __be32 *in_addr) {
  u64 addr = be32_to_cpup(in_addr);
  int off = dev ? fdt_parent_offset(initial_boot_params, dev->offset) : -1;
  // Climbs from the parent bus and stops at the root, whose offset is 0. A bus without a full
  // ranges entry leaves the address unchanged.
  for (; off > 0; off = fdt_parent_offset(initial_boot_params, off)) {
    int len;
    const __be32 *r = (const __be32 *)fdt_getprop(initial_boot_params, off, "ranges", &len);
    if (!r || len < 12) continue;
    u64 child = be32_to_cpup(r), parent = be32_to_cpup(r + 1), size = be32_to_cpup(r + 2);
    // With ranges <0 0xffe00000 0x100000>, address 0x41600 becomes 0xffe41600. Comparing addr -
    // child with the size avoids computing the end of the window.
    if (addr >= child && addr - child < size) addr = addr - child + parent;
  }
  return addr;
}

// The index'th (address, size) pair of the node's reg, as a bus address range.
EXPORT_SYMBOL(of_address_to_resource);
int of_address_to_resource(struct device_node *dev, int index, struct resource *r) {
  int len;
  const __be32 *reg = dev ? (const __be32 *)of_get_property(dev, "reg", &len) : NULL;
  // Index 1 reads cells 2 and 3 and so needs 16 bytes. len is set only when there is a node, and
  // the test of reg comes first for that reason.
  if (!reg || index < 0 || len < (index + 1) * 8) return -EINVAL;
  u32 size = be32_to_cpup(reg + 2 * index + 1);
  // A zero size would put the inclusive end below the start.
  if (!size) return -EINVAL;
  memset(r, 0, sizeof *r);
  r->start = (resource_size_t)of_translate_address(dev, reg + 2 * index);
  r->end = r->start + size - 1;
  // The name points into the tree, not into the handle, so it stays valid after the node is put.
  r->name = dev->name;
  r->flags = IORESOURCE_MEM;
  return 0;
}

// Maps the index'th register range in full, or returns NULL if the node does not describe one. The
// caller owns the mapping.
EXPORT_SYMBOL(of_iomap);
void __iomem *of_iomap(struct device_node *np, int index) {
  struct resource res;
  if (of_address_to_resource(np, index, &res)) return NULL;
  return ioremap(res.start, res.end - res.start + 1);
}

}  // extern "C"
