// Network devices as processes and the stack see them: each namespace's
// devices in its /proc/net/dev and /sys/class/net (the reader's namespace),
// the loopbacks named by VRF id, frames sent on a loopback coming back
// through the NET_RX softirq to the protocol handlers and the taps, device
// names from patterns, the notifier chain, and unregistration waiting for
// the last reference.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>

#include "linux/completion.h"
#include "linux/kthread.h"
#include "linux/netdevice.h"
#include "linux/nsproxy.h"
#include "linux/rtnetlink.h"
#include "linux/sched.h"
#include "net/net_namespace.h"
#include "sim/sim.h"
#include "support/inet_calls.h"
#include "user/process.h"
#include "uapi/asm/unistd.h"
#include "uapi/linux/sched.h"

using namespace boardtest;

namespace {

const char kProcNetDevHeader[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n";

struct DevLine {
  std::string name;
  std::vector<unsigned long> cols;
};

// /proc/net/dev as the process reads it: the header, then one line per device.
std::vector<DevLine> proc_net_dev(UserProcess &p) {
  std::string text = p.read_file("/proc/net/dev");
  EXPECT_EQ(text.substr(0, sizeof kProcNetDevHeader - 1), kProcNetDevHeader);
  std::vector<DevLine> out;
  std::istringstream in(text.substr(std::min(text.size(), sizeof kProcNetDevHeader - 1)));
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(':');
    EXPECT_NE(colon, std::string::npos) << line;
    if (colon == std::string::npos) continue;
    EXPECT_EQ(colon, 6u) << "names are right-aligned in six columns: " << line;
    DevLine d;
    d.name = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
    std::istringstream cols(line.substr(colon + 1));
    for (unsigned long v; cols >> v;) d.cols.push_back(v);
    EXPECT_EQ(d.cols.size(), 16u) << line;
    out.push_back(d);
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<DevLine> &lines) {
  std::vector<std::string> n;
  for (const DevLine &d : lines) n.push_back(d.name);
  return n;
}

// The entries of a directory, through getdents.
std::set<std::string> list_dir(UserProcess &p, const std::string &dir) {
  std::set<std::string> out;
  long fd = p.open(dir, PPC_O_RDONLY);
  EXPECT_GE(fd, 0) << dir;
  if (fd < 0) return out;
  uint32_t buf = p.alloc(4096);
  for (;;) {
    long n = p.getdents((int)fd, buf, 64);  // small reads: the listing resumes where it stopped
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    std::vector<uint8_t> b = p.peek_bytes(buf, (size_t)n);
    for (long off = 0; off < n;) {
      uint16_t reclen = (uint16_t)(b[off + 8] << 8 | b[off + 9]);
      std::string name((const char *)&b[off + 10]);
      if (name != "." && name != "..") EXPECT_TRUE(out.insert(name).second) << name;
      off += reclen;
    }
  }
  p.close((int)fd);
  return out;
}

// Moves the process's task into the namespace of a VRF, as the task VRF
// socket option does.
void enter_vrf(UserProcess &p, int vrfid) {
  struct net *net = get_net_ns_by_vrfid(vrfid);
  ASSERT_NE(net, nullptr);
  AsTask as(p.task());
  struct nsproxy *ns = create_new_namespaces(0, p.task(), NULL);
  ASSERT_FALSE(IS_ERR(ns));
  put_net(ns->net_ns);
  ns->net_ns = net;
  switch_task_namespaces(p.task(), ns);
}

int namespaces(void) {
  int n = 0;
  struct net *net;
  rtnl_lock();
  for_each_net(net) n++;
  rtnl_unlock();
  return n;
}

class NetDev : public ::testing::Test {
 protected:
  void SetUp() override { boot(); }
};

TEST_F(NetDev, EachNamespaceSeesItsOwnDevices) {
  UserProcess p;
  EXPECT_EQ(names_of(proc_net_dev(p)), (std::vector<std::string>{"lo", "eth0", "eth1"}));
  EXPECT_EQ(list_dir(p, "/sys/class/net"), (std::set<std::string>{"lo", "eth0", "eth1"}));
  EXPECT_EQ(p.read_file("/sys/class/net/lo/flags"), "0x8\n");
  EXPECT_EQ(p.read_file("/sys/class/net/lo/type"), "772\n");
  EXPECT_EQ(p.read_file("/sys/class/net/lo/mtu"), "16436\n");
  EXPECT_EQ(p.read_file("/sys/class/net/eth0/type"), "1\n");
  std::set<std::string> ifindexes = {p.read_file("/sys/class/net/lo/ifindex")};

  for (int vrf : {1, 2, 4, 8, 16}) {
    SCOPED_TRACE(vrf);
    UserProcess v;
    enter_vrf(v, vrf);
    const std::string lo = "lo" + std::to_string(vrf);
    EXPECT_EQ(names_of(proc_net_dev(v)), std::vector<std::string>{lo});
    EXPECT_EQ(list_dir(v, "/sys/class/net"), std::set<std::string>{lo});
    EXPECT_EQ(v.read_file("/sys/class/net/" + lo + "/flags"), "0x8\n");
    std::string s;
    EXPECT_EQ(v.try_read_file("/sys/class/net/eth0/flags", &s), -ENOENT);
    EXPECT_EQ(v.try_read_file("/sys/class/net/lo/flags", &s), -ENOENT);
    EXPECT_TRUE(ifindexes.insert(v.read_file("/sys/class/net/" + lo + "/ifindex")).second);
  }

  // A namespace made by user space has a loopback named "lo" of its own.
  UserProcess u;
  ASSERT_EQ(u.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
  EXPECT_EQ(names_of(proc_net_dev(u)), std::vector<std::string>{"lo"});
  EXPECT_EQ(list_dir(u, "/sys/class/net"), std::set<std::string>{"lo"});
  EXPECT_TRUE(ifindexes.insert(u.read_file("/sys/class/net/lo/ifindex")).second);
  // The first process still sees the initial namespace.
  EXPECT_EQ(p.read_file("/sys/class/net/lo/ifindex"), *ifindexes.begin());
}

TEST_F(NetDev, NamespaceGoneTakesItsLoopbackAndFiles) {
  sim_settle();
  unsigned long vnodes = sim_vnodes_alive();
  {
    UserProcess u;
    ASSERT_EQ(u.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
    EXPECT_EQ(u.read_file("/sys/class/net/lo/flags"), "0x8\n");
    EXPECT_EQ(namespaces(), 7);
  }
  sim_settle();
  EXPECT_EQ(namespaces(), 6);
  EXPECT_EQ(sim_vnodes_alive(), vnodes);
}

// Datagrams to itself on 127.0.0.1, argv[1] of them: the initial
// namespace's loopback kept busy (each send queues on this CPU's backlog).
int prog_lo_traffic(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  if (argv.size() != 2) return 1;
  ProgramInet in{ProgramIo{}};
  long fd = in.socket();
  if (fd < 0 || in.bind((int)fd, kLoopback, 0)) return 2;
  ppc_sockaddr_in me{};
  if (in.getsockname((int)fd, &me)) return 3;
  std::string data;
  for (int i = std::stoi(argv[1]); i > 0; i--) {
    if (in.sendto((int)fd, "traffic", &me) != 7) return 4;
    if (in.recvfrom((int)fd, &data) != 7) return 5;
  }
  return in.close((int)fd) ? 6 : 0;
}

// Namespaces with traffic of their own die one after another while the
// initial namespace's loopback carries traffic on the other CPU: dropping a
// dead loopback's frames from the backlogs leaves every backlog whole.
TEST_F(NetDev, NamespacesDieUnderTraffic) {
  ASSERT_EQ(ulib::register_program("lo_traffic", prog_lo_traffic), 0);
  UserProcess shell("shell");
  ASSERT_GT(shell.write_file("/sys/class/net/lo/flags", "0x9"), 0);
  sim_settle();
  const unsigned long skbs = sim_skbs_alive();
  long pid = shell.spawn("lo_traffic", {"3000"});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 6; i++) {
    UserProcess u("netns");
    ASSERT_EQ(u.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
    ASSERT_GT(u.write_file("/sys/class/net/lo/flags", "0x9"), 0);
    ProcessInet in{ProcessIo{u}};
    long fd = in.socket();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(in.bind((int)fd, kLoopback, 7000), 0);
    // Left queued: the process's end closes the socket, then the namespace
    // goes with its loopback.
    for (int n = 0; n < 4; n++) ASSERT_EQ(in.sendto((int)fd, "unread", kLoopback, 7000), 6);
  }
  int status = -1;
  ASSERT_EQ(shell.wait(pid, &status), pid);
  EXPECT_TRUE(exited(status));
  EXPECT_EQ(exit_status(status), 0);
  sim_settle();
  EXPECT_EQ(namespaces(), 6);
  EXPECT_EQ(sim_skbs_alive(), skbs);
}

// Two processes send on the same loopback at once, each from its CPU: the
// loopback sends without a transmit lock, so nothing of its queue is
// written unlocked on the way.
TEST_F(NetDev, TwoSendersShareTheLoopback) {
  ASSERT_EQ(ulib::register_program("lo_traffic", prog_lo_traffic), 0);
  UserProcess shell("shell");
  ASSERT_GT(shell.write_file("/sys/class/net/lo/flags", "0x9"), 0);
  long pids[2];
  for (long &pid : pids) {
    pid = shell.spawn("lo_traffic", {"1000"});
    ASSERT_GT(pid, 0);
  }
  for (long pid : pids) {
    int status = -1;
    ASSERT_EQ(shell.wait(pid, &status), pid);
    EXPECT_TRUE(exited(status));
    EXPECT_EQ(exit_status(status), 0);
  }
}

// ---- the loopback path, as the protocols see it ----

struct Rx {
  std::atomic<int> frames{0};
  std::atomic<int> outgoing{0};
  std::string last;
  int last_pkt_type = -1;
};
Rx g_ip, g_tap;

int ip_rcv(struct sk_buff *skb, struct net_device *, struct packet_type *, struct net_device *) {
  g_ip.last.assign((const char *)skb->data, skb->len);
  g_ip.last_pkt_type = skb->pkt_type;
  g_ip.frames++;
  kfree_skb(skb);
  return NET_RX_SUCCESS;
}

int tap_rcv(struct sk_buff *skb, struct net_device *, struct packet_type *, struct net_device *) {
  if (skb->pkt_type == PACKET_OUTGOING) g_tap.outgoing++;
  g_tap.frames++;
  kfree_skb(skb);
  return NET_RX_SUCCESS;
}

constexpr unsigned kHeadroom = 32;

struct sk_buff *frame(struct net_device *dev, const std::string &payload) {
  struct sk_buff *skb = alloc_skb(kHeadroom + payload.size(), GFP_KERNEL);
  if (!skb) return nullptr;
  skb_reserve(skb, kHeadroom);
  memcpy(skb_put(skb, (unsigned)payload.size()), payload.data(), payload.size());
  skb->dev = dev;
  skb->protocol = htons(ETH_P_IP);
  EXPECT_EQ(dev_hard_header(skb, dev, ETH_P_IP, NULL, NULL, skb->len), ETH_HLEN);
  return skb;
}

TEST_F(NetDev, LoopbackFramesReachHandlersAndTapsThroughTheBacklog) {
  unsigned long skbs = sim_skbs_alive();
  struct packet_type ip = {.type = htons(ETH_P_IP), .dev = NULL, .func = ip_rcv, .af_packet_priv = NULL, .list = {}};
  struct packet_type tap = {.type = htons(ETH_P_ALL), .dev = NULL, .func = tap_rcv, .af_packet_priv = NULL, .list = {}};
  dev_add_pack(&ip);
  dev_add_pack(&tap);
  struct net_device *lo = init_net.loopback_dev;

  // Down: nothing is sent, the frame is freed.
  EXPECT_EQ(dev_queue_xmit(frame(lo, "early")), -ENETDOWN);
  rtnl_lock();
  ASSERT_EQ(dev_open(lo), 0);
  rtnl_unlock();

  for (int i = 0; i < 3; i++) EXPECT_EQ(dev_queue_xmit(frame(lo, "payload-" + std::to_string(i))), NET_XMIT_SUCCESS);
  sim_settle();
  EXPECT_EQ(g_ip.frames, 3);
  EXPECT_EQ(g_ip.last, "payload-2");
  EXPECT_EQ(g_ip.last_pkt_type, PACKET_HOST);
  // The tap sees each frame leave and come back.
  EXPECT_EQ(g_tap.frames, 6);
  EXPECT_EQ(g_tap.outgoing, 3);

  UserProcess p;
  std::vector<DevLine> lines = proc_net_dev(p);
  ASSERT_EQ(lines[0].name, "lo");
  const unsigned long bytes = 3 * 9;  // counted once the link header is pulled, as received
  EXPECT_EQ(lines[0].cols, (std::vector<unsigned long>{bytes, 3, 0, 0, 0, 0, 0, 0, bytes, 3, 0, 0, 0, 0, 0, 0}));

  // A removed handler hears nothing more; a frame nobody takes is dropped.
  dev_remove_pack(&ip);
  dev_remove_pack(&tap);
  EXPECT_EQ(dev_queue_xmit(frame(lo, "unheard")), NET_XMIT_SUCCESS);
  sim_settle();
  EXPECT_EQ(g_ip.frames, 3);
  EXPECT_EQ(g_tap.frames, 6);
  EXPECT_EQ(sim_skbs_alive(), skbs);
}

// ---- registration ----

struct Events {
  std::vector<std::pair<unsigned long, std::string>> seen;
  std::atomic<int> unregister{0};
  std::string watch;
};
Events g_ev;

int record_event(struct notifier_block *, unsigned long event, void *ptr) {
  struct net_device *dev = (struct net_device *)ptr;
  g_ev.seen.emplace_back(event, dev->name);
  if (event == NETDEV_UNREGISTER && g_ev.watch == dev->name) g_ev.unregister++;
  return NOTIFY_DONE;
}
struct notifier_block g_nb = {.notifier_call = record_event, .next = NULL, .priority = 0};

netdev_tx_t drop_xmit(struct sk_buff *skb, struct net_device *) {
  kfree_skb(skb);
  return NETDEV_TX_OK;
}
const struct net_device_ops test_ops = {.ndo_start_xmit = drop_xmit};
std::atomic<int> g_destroyed{0};
void test_destructor(struct net_device *dev) {
  g_destroyed++;
  free_netdev(dev);
}
void test_setup(struct net_device *dev) {
  ether_setup(dev);
  dev->netdev_ops = &test_ops;
  dev->destructor = test_destructor;
}

struct net_device *new_dev(const char *name) { return alloc_netdev_mq(0, name, test_setup, 1); }

TEST_F(NetDev, NamesFromPatternsAndTheirErrors) {
  struct net_device *a = new_dev("test%d"), *b = new_dev("test%d");
  ASSERT_EQ(register_netdev(a), 0);
  ASSERT_EQ(register_netdev(b), 0);
  EXPECT_STREQ(a->name, "test0");
  EXPECT_STREQ(b->name, "test1");
  struct {
    const char *name;
    int err;
  } bad[] = {{"test0", -EEXIST}, {"te/st", -EINVAL}, {"test%d%d", -EINVAL}, {"test%s", -EINVAL}, {"", -EINVAL}};
  for (auto &c : bad) {
    struct net_device *d = new_dev("x");
    strlcpy(d->name, c.name, IFNAMSIZ);
    EXPECT_EQ(register_netdev(d), c.err) << c.name;
    free_netdev(d);
  }
  UserProcess p;
  EXPECT_EQ(list_dir(p, "/sys/class/net"), (std::set<std::string>{"lo", "eth0", "eth1", "test0", "test1"}));
  // The freed number is taken again.
  unregister_netdev(a);
  struct net_device *c = new_dev("test%d");
  ASSERT_EQ(register_netdev(c), 0);
  EXPECT_STREQ(c->name, "test0");
  unregister_netdev(b);
  unregister_netdev(c);
  EXPECT_EQ(g_destroyed, 3);
  EXPECT_EQ(list_dir(p, "/sys/class/net"), (std::set<std::string>{"lo", "eth0", "eth1"}));
}

TEST_F(NetDev, NewListenerHearsOfEveryDeviceInEveryNamespace) {
  rtnl_lock();
  ASSERT_EQ(dev_open(init_net.loopback_dev), 0);
  rtnl_unlock();
  ASSERT_EQ(register_netdevice_notifier(&g_nb), 0);
  std::set<std::string> registered, up;
  for (auto &[ev, name] : g_ev.seen) {
    if (ev == NETDEV_REGISTER) registered.insert(name);
    if (ev == NETDEV_UP) up.insert(name);
  }
  EXPECT_EQ(registered, (std::set<std::string>{"lo", "eth0", "eth1", "lo1", "lo2", "lo4", "lo8", "lo16"}));
  EXPECT_EQ(up, std::set<std::string>{"lo"});
  g_ev.seen.clear();
  rtnl_lock();
  EXPECT_EQ(dev_close(init_net.loopback_dev), 0);
  rtnl_unlock();
  using E = std::pair<unsigned long, std::string>;
  EXPECT_EQ(g_ev.seen, (std::vector<E>{{NETDEV_GOING_DOWN, "lo"}, {NETDEV_DOWN, "lo"}}));
  EXPECT_EQ(unregister_netdevice_notifier(&g_nb), 0);
}

int refuse_register(struct notifier_block *, unsigned long event, void *ptr) {
  struct net_device *dev = (struct net_device *)ptr;
  if (event == NETDEV_REGISTER && !strcmp(dev->name, "refused0")) return notifier_from_errno(-ENOMEM);
  return NOTIFY_DONE;
}
struct notifier_block g_refuse = {.notifier_call = refuse_register, .next = NULL, .priority = 0};

// A listener that refuses a registration undoes it: the error, the device
// unlisted, and the caller's free_netdev the last reference.
TEST_F(NetDev, RegistrationRefusedByAListenerIsUndone) {
  ASSERT_EQ(register_netdevice_notifier(&g_refuse), 0);
  struct net_device *d = new_dev("refused%d");
  EXPECT_EQ(register_netdev(d), -ENOMEM);
  EXPECT_EQ(dev_get_by_name(&init_net, "refused0"), nullptr);
  EXPECT_EQ(atomic_read(&d->dev.kobj.kref.refcount), 1);
  free_netdev(d);
  EXPECT_EQ(g_destroyed, 0);
  UserProcess p;
  EXPECT_EQ(list_dir(p, "/sys/class/net"), (std::set<std::string>{"lo", "eth0", "eth1"}));
  EXPECT_EQ(unregister_netdevice_notifier(&g_refuse), 0);
}

struct Unreg {
  struct net_device *dev;
  struct completion done;
  std::atomic<bool> returned{false};
};

int unregister_fn(void *data) {
  Unreg *u = (Unreg *)data;
  unregister_netdev(u->dev);
  u->returned = true;
  complete(&u->done);
  return 0;
}

TEST_F(NetDev, UnregistrationWaitsForTheLastReference) {
  struct net_device *dev = new_dev("held%d");
  ASSERT_EQ(register_netdev(dev), 0);
  ASSERT_EQ(register_netdevice_notifier(&g_nb), 0);
  g_ev.watch = "held0";
  dev_hold(dev);
  Unreg u;
  u.dev = dev;
  init_completion(&u.done);
  struct task_struct *t = kthread_run(unregister_fn, &u, "unreg");
  ASSERT_FALSE(IS_ERR(t));
  // Whoever holds it is told again each second until it lets go.
  sim_wait_asleep(t);
  while (g_ev.unregister < 3) {
    sim_clock_advance_jiffies(HZ / 4);
    sim_settle();
  }
  EXPECT_FALSE(u.returned);
  EXPECT_EQ(dev_get_by_name(&init_net, "held0"), nullptr);
  EXPECT_EQ(g_destroyed, 0);
  dev_put(dev);
  wait_for_completion(&u.done);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(unregister_netdevice_notifier(&g_nb), 0);
}

}  // namespace

namespace {

// Every allocation and sysfs failure on the way to a registered device, and
// to a new namespace with its loopback, /proc/net/dev and sysfs tree: an
// error, nothing left behind, and the next attempt works.
class NetDevFaults : public NetDev, public ::testing::WithParamInterface<sim_fault> {};
using RegistrationFaults = NetDevFaults;

TEST_P(RegistrationFaults, RegistrationFailsCleanly) {
  UserProcess p;
  sim_settle();
  const unsigned long vnodes = sim_vnodes_alive();
  int nth = 1;
  for (;; nth++) {
    ASSERT_LT(nth, 200);
    AsTask as(p.task());
    sim_task_fail_nth(p.task(), GetParam(), nth);
    struct net_device *d = new_dev("sweep%d");
    int err = d ? register_netdev(d) : -ENOMEM;
    sim_task_fail_nth(p.task(), GetParam(), 0);
    if (!err) {
      EXPECT_STREQ(d->name, "sweep0");
      unregister_netdev(d);
      break;
    }
    EXPECT_LT(err, 0);
    if (d) free_netdev(d);
    EXPECT_EQ(__dev_get_by_name(&init_net, "sweep0"), nullptr);
    EXPECT_EQ(sim_vnodes_alive(), vnodes) << nth;
  }
  EXPECT_GT(nth, 1);
}

TEST_P(NetDevFaults, NamespaceCreationFailsCleanly) {
  sim_settle();
  const unsigned long vnodes = sim_vnodes_alive();
  const unsigned long skbs = sim_skbs_alive();
  int nth = 1;
  for (;; nth++) {
    ASSERT_LT(nth, 400);
    UserProcess u;
    sim_task_fail_nth(u.task(), GetParam(), nth);
    long r = u.call(ulib::unshare, PPC_CLONE_NEWNET);
    sim_task_fail_nth(u.task(), GetParam(), 0);
    if (r == 0) {
      EXPECT_EQ(list_dir(u, "/sys/class/net"), std::set<std::string>{"lo"});
      EXPECT_EQ(names_of(proc_net_dev(u)), std::vector<std::string>{"lo"});
      break;
    }
    EXPECT_LT(r, 0);
    sim_settle();
    EXPECT_EQ(namespaces(), 6) << nth;
    EXPECT_EQ(sim_vnodes_alive(), vnodes) << nth;
  }
  EXPECT_GT(nth, 1);
  sim_settle();
  EXPECT_EQ(namespaces(), 6);
  EXPECT_EQ(sim_vnodes_alive(), vnodes);
  EXPECT_EQ(sim_skbs_alive(), skbs);
}

std::string kind_name(const ::testing::TestParamInfo<sim_fault> &i) {
  return i.param == SIM_FAULT_ALLOC ? "alloc" : i.param == SIM_FAULT_SYSFS ? "sysfs" : "proc";
}
// A device alone makes no proc entry; a namespace makes both kinds.
INSTANTIATE_TEST_SUITE_P(Kinds, RegistrationFaults, ::testing::Values(SIM_FAULT_ALLOC, SIM_FAULT_SYSFS), kind_name);
INSTANTIATE_TEST_SUITE_P(Kinds, NetDevFaults, ::testing::Values(SIM_FAULT_ALLOC, SIM_FAULT_SYSFS, SIM_FAULT_PROC),
                         kind_name);

}  // namespace
