// /proc/net/dev: the counters of the reader's namespace's devices, one line
// each, in the stock columns.
#include "linux/export.h"
#include "linux/netdevice.h"
#include "linux/proc_fs.h"
#include "linux/seq_file.h"
#include "linux/seq_file_net.h"
#include "net/net_namespace.h"

#ifndef SEQ_START_TOKEN
// Prints a text table of network device counters through the seq_file iterator, one table per
// network namespace. Registration creates a "dev" proc entry in each namespace, and opening it
// ties the reader to that namespace. A read then runs start, show and next in turn, and stop ends
// the pass. Position 0 is the header, represented by this token instead of a device pointer, so
// devices count from 1.
#define SEQ_START_TOKEN ((void *)1)
#endif

namespace {

// The list lock is held from start to stop.
void *dev_seq_start(struct seq_file *seq, loff_t *pos) {
  struct net *net = seq_file_net(seq);
  // Taken before any return, because seq_file calls stop even when start yields NULL, and stop
  // always unlocks.
  read_lock(&dev_base_lock);
  if (!*pos) return SEQ_START_TOKEN;
  // A resumed read walks the list again: with *pos 2, the first device compares 1 and the second
  // compares 2 and is returned. A position past the last device gives NULL.
  loff_t off = 1;
  struct net_device *dev;
  for_each_netdev(net, dev)
    if (off++ == *pos) return dev;
  return NULL;
}

void *dev_seq_next(struct seq_file *seq, void *v, loff_t *pos) {
  struct net *net = seq_file_net(seq);
  ++*pos;
  // After the header comes the first device. The list is circular, so reaching the head means the
  // end, also when it is empty.
  struct list_head *lh = v == SEQ_START_TOKEN ? net->dev_base_head.next : ((struct net_device *)v)->dev_list.next;
  return lh == &net->dev_base_head ? NULL : list_entry(lh, struct net_device, dev_list);
}

void dev_seq_stop(struct seq_file *, void *) { read_unlock(&dev_base_lock); }

void dev_seq_printf_stats(struct seq_file *seq, struct net_device *dev) {
  const struct net_device_stats *stats = dev_get_stats(dev);
  // Some columns merge counters: rx_dropped 3 and rx_missed_errors 2 print as drop 5.
  seq_printf(seq,
             "%6s:%8lu %7lu %4lu %4lu %4lu %5lu %10lu %9lu "
             "%8lu %7lu %4lu %4lu %4lu %5lu %7lu %10lu\n",
             dev->name, stats->rx_bytes, stats->rx_packets, stats->rx_errors,
             stats->rx_dropped + stats->rx_missed_errors, stats->rx_fifo_errors,
             stats->rx_length_errors + stats->rx_over_errors + stats->rx_crc_errors + stats->rx_frame_errors,
             stats->rx_compressed, stats->multicast, stats->tx_bytes, stats->tx_packets, stats->tx_errors,
             stats->tx_dropped, stats->tx_fifo_errors, stats->collisions,
             stats->tx_carrier_errors + stats->tx_aborted_errors + stats->tx_window_errors +
                 stats->tx_heartbeat_errors,
             stats->tx_compressed);
}

int dev_seq_show(struct seq_file *seq, void *v) {
  if (v == SEQ_START_TOKEN)
    seq_puts(seq,
             "Inter-|   Receive                            "
             "                    |  Transmit\n"
             " face |bytes    packets errs drop fifo frame "
             "compressed multicast|bytes    packets errs "
             "drop fifo colls carrier compressed\n");
  else
    dev_seq_printf_stats(seq, (struct net_device *)v);
  return 0;
}

const struct seq_operations dev_seq_ops = {
    .start = dev_seq_start,
    .stop = dev_seq_stop,
    .next = dev_seq_next,
    .show = dev_seq_show,
};

int dev_seq_open(struct inode *inode, struct file *file) {
  // The private area holds the namespace that seq_file_net reads back; seq_release_net must
  // release it.
  return seq_open_net(inode, file, &dev_seq_ops, sizeof(struct seq_net_private));
}

const struct file_operations dev_seq_fops = {
    .owner = NULL,
    .llseek = seq_lseek,
    .read = seq_read,
    .write = NULL,
    .poll = NULL,
    .ioctl = NULL,
    .unlocked_ioctl = NULL,
    .compat_ioctl = NULL,
    .mmap = NULL,
    .open = dev_seq_open,
    .flush = NULL,
    .release = seq_release_net,
    .fsync = NULL,
    .fasync = NULL,
};

int dev_proc_net_init(struct net *net) {
  if (!proc_net_fops_create(net, "dev", S_IRUGO, &dev_seq_fops)) return -ENOMEM;
  return 0;
}

void dev_proc_net_exit(struct net *net) { proc_net_remove(net, "dev"); }

struct pernet_operations dev_proc_ops = {
    .list = {},
    .init = dev_proc_net_init,
    .exit = dev_proc_net_exit,
};

}  // namespace

int dev_proc_init(void) { return register_pernet_subsys(&dev_proc_ops); }
