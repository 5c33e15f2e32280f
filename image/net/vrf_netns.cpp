// VRF ids of network namespaces: the lookup of a namespace by its id, and
// /proc/net/vrfid, which shows the reader's namespace's id ("%x\n").
#include "linux/export.h"
#include "linux/proc_fs.h"
#include "linux/rtnetlink.h"
#include "linux/seq_file_net.h"
#include "net/net_namespace.h"

namespace {

int netns_seq_show(struct seq_file *seq, void *v) {
  struct net *net = (struct net *)seq->private_;
  seq_printf(seq, "%x\n", net->vrfid);
  return 0;
}

int netns_seq_open(struct inode *inode, struct file *file) { return single_open_net(inode, file, netns_seq_show); }

const struct file_operations netns_seq_fops = {
    .llseek = seq_lseek,
    .read = seq_read,
    .open = netns_seq_open,
    .release = single_release_net,
};

int netns_net_init(struct net *net) {
  if (!proc_net_fops_create(net, "vrfid", S_IRUGO, &netns_seq_fops)) return -ENOMEM;
  return 0;
}

void netns_net_exit(struct net *net) { proc_net_remove(net, "vrfid"); }

}  // namespace

extern "C" {

struct pernet_operations netns_proc_ops = {
    .list = LIST_HEAD_INIT(netns_proc_ops.list),
    .init = netns_net_init,
    .exit = netns_net_exit,
};

// The first namespace in list order with this id, referenced; NULL when there
// is none or when that one is already on its way out. Sleeps (RTNL).
EXPORT_SYMBOL_GPL(get_net_ns_by_vrfid);
struct net *get_net_ns_by_vrfid(int vrfid) {
  struct net *net, *found = NULL;
  rtnl_lock();
  for_each_net(net) {
    if (net->vrfid == vrfid) {
      found = maybe_get_net(net);
      break;
    }
  }
  rtnl_unlock();
  return found;
}

}  // extern "C"
