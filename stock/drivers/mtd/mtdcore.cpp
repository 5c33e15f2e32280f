// MTD devices and partitions, and /proc/mtd.
#include "linux/export.h"
#include "linux/init.h"
#include "linux/kernel.h"
#include "linux/mtd/partitions.h"
#include "linux/mutex.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "linux/slab.h"

namespace {

// Guards mtd_table; held for each lookup, change and walk of it below.
DEFINE_MUTEX(mtd_table_mutex);
// A device's slot is its number: slot 3 is mtd3. NULL marks a free slot, which a later
// add_mtd_device may reuse.
struct mtd_info *mtd_table[MAX_MTD_DEVICES];

// A partition: a window of its master.
struct mtd_part {
  // Embedded so that container_of can lead from the mtd_info that callers hold back to the
  // partition.
  struct mtd_info mtd;
  struct mtd_info *master;
  u64 offset;
};

// Clips the request to the partition and passes it to the master. With offset 0x100000 and size
// 0x20000, 0x100 bytes at 0x1ff80 become 0x80 bytes at 0x11ff80 of the master.
int part_read(struct mtd_info *mtd, loff_t from, size_t len, size_t *retlen, u_char *buf) {
  struct mtd_part *part = container_of(mtd, struct mtd_part, mtd);
  if (from < 0 || (u64)from >= mtd->size) return -EINVAL;
  if (len > mtd->size - from) len = mtd->size - from;
  return part->master->read(part->master, from + part->offset, len, retlen, buf);
}

int mtd_proc_show(struct seq_file *m, void *) {
  seq_puts(m, "dev:    size   erasesize  name\n");
  mutex_lock(&mtd_table_mutex);
  for (int i = 0; i < MAX_MTD_DEVICES; i++) {
    struct mtd_info *mtd = mtd_table[i];
    if (mtd) seq_printf(m, "mtd%d: %8.8llx %8.8x \"%s\"\n", i, (unsigned long long)mtd->size, mtd->erasesize, mtd->name);
  }
  mutex_unlock(&mtd_table_mutex);
  return 0;
}

int mtd_proc_open(struct inode *, struct file *file) { return single_open(file, mtd_proc_show, NULL); }

const struct file_operations mtd_proc_ops = {
    .owner = NULL,
    .llseek = seq_lseek,
    .read = seq_read,
    .open = mtd_proc_open,
    .release = single_release,
};

int init_mtd(void) {
  if (!proc_create("mtd", 0, NULL, &mtd_proc_ops)) return -ENOMEM;
  return 0;
}
subsys_initcall(init_mtd);

}  // namespace

extern "C" {

EXPORT_SYMBOL_GPL(add_mtd_device);
// Takes the lowest free slot. Returns 0, or 1 when the table is full, so callers must not test for
// a negative value.
int add_mtd_device(struct mtd_info *mtd) {
  mutex_lock(&mtd_table_mutex);
  for (int i = 0; i < MAX_MTD_DEVICES; i++) {
    if (mtd_table[i]) continue;
    mtd_table[i] = mtd;
    mtd->index = i;
    mutex_unlock(&mtd_table_mutex);
    return 0;
  }
  mutex_unlock(&mtd_table_mutex);
  return 1;
}

EXPORT_SYMBOL_GPL(del_mtd_device);
// The slot must hold this very device, so a stale index gives -ENODEV and leaves other devices
// alone. Nothing is freed here.
int del_mtd_device(struct mtd_info *mtd) {
  mutex_lock(&mtd_table_mutex);
  int ret = -ENODEV;
  if (mtd->index >= 0 && mtd->index < MAX_MTD_DEVICES && mtd_table[mtd->index] == mtd) {
    mtd_table[mtd->index] = NULL;
    ret = 0;
  }
  mutex_unlock(&mtd_table_mutex);
  return ret;
}

EXPORT_SYMBOL_GPL(get_mtd_device);
// A num in range picks that slot; otherwise, for example with -1, mtd is looked up by address.
// When both are given they must agree, or the result is NULL.
struct mtd_info *get_mtd_device(struct mtd_info *mtd, int num) {
  struct mtd_info *ret = NULL;
  mutex_lock(&mtd_table_mutex);
  if (num >= 0 && num < MAX_MTD_DEVICES) ret = mtd_table[num];
  else if (mtd)
    for (int i = 0; i < MAX_MTD_DEVICES; i++)
      if (mtd_table[i] == mtd) ret = mtd;
  if (mtd && ret != mtd) ret = NULL;
  mutex_unlock(&mtd_table_mutex);
  return ret;
}

EXPORT_SYMBOL_GPL(put_mtd_device);
void put_mtd_device(struct mtd_info *) {}

EXPORT_SYMBOL(add_mtd_partitions);
// Registers one device per entry, in order; the master itself is not registered. Names are kept as
// pointers, so the strings must outlive the partitions.
int add_mtd_partitions(struct mtd_info *master, const struct mtd_partition *parts, int nbparts) {
  u64 cur_offset = 0;
  printk(KERN_NOTICE "Creating %d MTD partitions on \"%s\":\n", nbparts, master->name);
  for (int i = 0; i < nbparts; i++) {
    struct mtd_part *slave = (struct mtd_part *)kzalloc(sizeof *slave, GFP_KERNEL);
    if (!slave) {
      printk(KERN_ERR "memory allocation error while creating partitions for \"%s\"\n", master->name);
      // Takes back the partitions already added for this master.
      del_mtd_partitions(master);
      return -ENOMEM;
    }
    slave->master = master;
    slave->mtd.type = master->type;
    slave->mtd.flags = master->flags & ~parts[i].mask_flags;
    slave->mtd.size = parts[i].size;
    slave->mtd.erasesize = master->erasesize;
    slave->mtd.writesize = master->writesize;
    slave->mtd.name = parts[i].name;
    slave->mtd.owner = master->owner;
    // del_mtd_partitions knows a partition by this function together with priv.
    slave->mtd.read = part_read;
    slave->mtd.priv = master;
    // Append starts where the previous entry ended, or at 0 for the first.
    slave->offset = parts[i].offset == (u64)MTDPART_OFS_APPEND ? cur_offset : parts[i].offset;
    // If the offset lies past the end this subtraction wraps, and the check below then sets the
    // size to 0.
    if (slave->mtd.size == MTDPART_SIZ_FULL) slave->mtd.size = master->size - slave->offset;
    printk(KERN_NOTICE "0x%012llx-0x%012llx : \"%s\"\n", (unsigned long long)slave->offset,
           (unsigned long long)(slave->offset + slave->mtd.size), slave->mtd.name);
    if (slave->offset >= master->size) {
      slave->offset = 0;
      slave->mtd.size = 0;
      printk(KERN_ERR "mtd: partition \"%s\" is out of reach -- disabled\n", parts[i].name);
    } else if (slave->offset + slave->mtd.size > master->size) {
      // In an 8 MiB master, a 2 MiB partition at 7 MiB is cut to 1 MiB.
      slave->mtd.size = master->size - slave->offset;
      printk(KERN_WARNING "mtd: partition \"%s\" extends beyond the end of device \"%s\" -- size truncated to %#llx\n",
             parts[i].name, master->name, (unsigned long long)slave->mtd.size);
    }
    cur_offset = slave->offset + slave->mtd.size;
    add_mtd_device(&slave->mtd);
  }
  return 0;
}

EXPORT_SYMBOL(del_mtd_partitions);
int del_mtd_partitions(struct mtd_info *master) {
  mutex_lock(&mtd_table_mutex);
  for (int i = 0; i < MAX_MTD_DEVICES; i++) {
    struct mtd_info *mtd = mtd_table[i];
    // Whole devices stay registered because their read is not part_read, and partitions of other
    // masters because their priv differs.
    if (!mtd || mtd->read != part_read || mtd->priv != master) continue;
    mtd_table[i] = NULL;
    kfree(container_of(mtd, struct mtd_part, mtd));
  }
  mutex_unlock(&mtd_table_mutex);
  return 0;
}

}  // extern "C"
