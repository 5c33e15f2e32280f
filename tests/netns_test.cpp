// Network namespaces as processes see them: the VRF id of the reader's
// namespace in /proc/net/vrfid, new namespaces from clone and unshare,
// joining one with setns through /proc/<pid>/ns, and nothing left behind once
// the last task and file let a namespace go. Also the kernel side the rest of
// the network builds on: the lookup by VRF id and the per-namespace
// operations.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "linux/err.h"
#include "linux/nsproxy.h"
#include "linux/rtnetlink.h"
#include "linux/sched.h"
#include "net/net_namespace.h"
#include "support/process_fixture.h"
#include "uapi/linux/sched.h"

using namespace boardtest;

namespace {

constexpr unsigned kBootNamespaces = 6;
constexpr long kNsNet = 0x6E657400, kNsMnt = 0x6D6E7400;  // "net", "mnt" as setns names them

// Moves the process into the namespace of a VRF id by SO_TASK_VRFID.
long enter_vrf(UserProcess &p, int vrfid) {
  long fd = p.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
  if (fd < 0) return fd;
  long r = p.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, vrfid);
  p.close((int)fd);
  return r;
}

// /proc/net/vrfid as a program reads it.
std::string prog_vrfid() {
  uint32_t path = ulib::put_string("/proc/net/vrfid");
  long fd = ulib::open(path, PPC_O_RDONLY);
  if (fd < 0) return "error " + std::to_string(fd);
  uint32_t buf = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  long n = ulib::read(fd, buf, 64);
  ulib::close(fd);
  std::string s = n > 0 ? ulib::load_string(buf, n) : "error " + std::to_string(n);
  ulib::munmap(buf, 4096);
  return s;
}

// A child cloned with CLONE_NEWNET reads "ff"; its parent still reads "0".
int prog_ns_clone(const std::vector<std::string> &, const std::vector<std::string> &) {
  long pid = ulib::clone(PPC_CLONE_NEWNET | PPC_SIGCHLD, [] { return prog_vrfid() == "ff\n" ? 0 : 1; });
  if (pid < 0) return 2;
  int status;
  if (ulib::wait4(pid, &status) != pid || !ulib::wifexited(status) || ulib::wexitstatus(status) != 0) return 3;
  return prog_vrfid() == "0\n" ? 0 : 4;
}

// A thread that unshares moves alone: /proc/net follows each reader.
int prog_ns_thread(const std::vector<std::string> &, const std::vector<std::string> &) {
  std::atomic<int> state{0};
  long tid = ulib::spawn_thread([&state] {
    state = ulib::unshare(PPC_CLONE_NEWNET) != 0 ? 2 : prog_vrfid() == "ff\n" ? 1 : 3;
    return 0;
  });
  if (tid < 0) return 5;
  while (!state) ulib::sched_yield();
  if (state != 1) return state;
  return prog_vrfid() == "0\n" ? 0 : 6;
}

class NetNs : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    ASSERT_EQ(ulib::register_program("ns_clone", prog_ns_clone), 0);
    ASSERT_EQ(ulib::register_program("ns_thread", prog_ns_thread), 0);
    ASSERT_EQ(ulib::register_program("ns_true", [](const std::vector<std::string> &, const std::vector<std::string> &) {
      return 0;
    }), 0);
    start("ns_true");
  }
  std::string vrfid(UserProcess &p) { return p.read_file("/proc/net/vrfid"); }
};

TEST_F(NetNs, VrfidFileShowsTheReadersNamespace) {
  EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces);
  EXPECT_EQ(vrfid(*parent), "0\n");
  const std::pair<int, const char *> vrfs[] = {{1, "1\n"}, {2, "2\n"}, {4, "4\n"}, {8, "8\n"}, {16, "10\n"}};
  for (auto [id, text] : vrfs) {
    UserProcess p("vrf");
    ASSERT_EQ(enter_vrf(p, id), 0) << id;
    EXPECT_EQ(vrfid(p), text) << id;
    EXPECT_EQ(vrfid(*parent), "0\n");  // others keep theirs
  }
  // The file is read-only for everyone and reads whole at any offset.
  long fd = parent->open("/proc/net/vrfid", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string a, b;
  EXPECT_EQ(parent->read((int)fd, &a, 1), 1);
  EXPECT_EQ(parent->read((int)fd, &b, 16), 1);
  EXPECT_EQ(a + b, "0\n");
  parent->close((int)fd);
  // Read-only: root may open it for writing, but nothing takes the write.
  fd = parent->open("/proc/net/vrfid", PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(parent->write((int)fd, std::string("1\n")), -EIO);
  parent->close((int)fd);
  EXPECT_EQ(vrfid(*parent), "0\n");
  UserProcess user("user", 1000, 1000, 0);
  EXPECT_EQ(user.open("/proc/net/vrfid", PPC_O_WRONLY), -EACCES);
  EXPECT_EQ(vrfid(user), "0\n");
}

TEST_F(NetNs, UnshareMakesANamespaceWithoutVrfThatGoesWithItsLastTask) {
  {
    UserProcess p("unshare");
    ASSERT_EQ(p.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
    EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces + 1);
    EXPECT_EQ(vrfid(p), "ff\n");
    EXPECT_EQ(vrfid(*parent), "0\n");
    // Another unshare replaces it: the first one has no task left.
    ASSERT_EQ(p.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
    EXPECT_EQ(vrfid(p), "ff\n");
    sim_settle();
    EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces + 1);
    // Nothing to unshare is no change.
    EXPECT_EQ(p.call(ulib::unshare, 0), 0);
    EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces + 1);
  }
  sim_settle();
  EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces);
}

TEST_F(NetNs, UnshareRefusesWhatItCannotDo) {
  UserProcess user("user", 1000, 1000, 0);
  const struct {
    UserProcess *p;
    unsigned long flags;
    long err;
  } cases[] = {
      {&user, PPC_CLONE_NEWNET, -EPERM},           // a new namespace needs CAP_SYS_ADMIN
      {&user, PPC_CLONE_NEWNS, -EPERM},
      {parent.get(), PPC_CLONE_THREAD, -EINVAL},   // a task cannot leave its thread group
      {parent.get(), 0x80000000ul, -EINVAL},       // unknown flags
      {parent.get(), PPC_CLONE_NEWNET | 0x04000000ul, -EINVAL},  // no UTS namespaces here
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.p->call(ulib::unshare, c.flags), c.err) << std::hex << c.flags;
    EXPECT_EQ(vrfid(*c.p), "0\n");
  }
  EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces);
}

TEST_F(NetNs, CloneWithNewNetGivesTheChildItsOwnNamespace) {
  int status = parent->run("ns_clone");
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
  sim_settle();  // the namespace goes on the "netns" thread
  EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces);
  // Without the capability clone fails and makes nothing (the raw call: it
  // is refused before there is a child for the runtime's clone to run).
  UserProcess user("user", 1000, 1000, 0);
  EXPECT_EQ(user.sys(PPC_NR_clone, PPC_CLONE_NEWNET | PPC_SIGCHLD), -EPERM);
  EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces);
}

TEST_F(NetNs, OnlyTheThreadThatUnsharesMoves) {
  int status = parent->run("ns_thread");
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status;
}

TEST_F(NetNs, SetnsJoinsTheNamespaceBehindANsFile) {
  UserProcess owner("owner");
  ASSERT_EQ(owner.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
  const std::string dir = "/proc/" + std::to_string(owner.task()->tgid) + "/ns/";
  UserProcess joiner("joiner");
  long netfd = joiner.open(dir + "net", PPC_O_RDONLY);
  long mntfd = joiner.open(dir + "mnt", PPC_O_RDONLY);
  long statfd = joiner.open("/proc/self/stat", PPC_O_RDONLY);
  ASSERT_GE(netfd, 0);
  ASSERT_GE(mntfd, 0);
  ASSERT_GE(statfd, 0);
  UserProcess user("user", 1000, 1000, 0);
  long ufd = user.open("/proc/self/ns/net", PPC_O_RDONLY);  // its own: another's is refused
  ASSERT_GE(ufd, 0);

  const struct {
    UserProcess *p;
    long nstype, fd, err;
  } refused[] = {
      {&user, 0, ufd, -EPERM},                   // needs CAP_SYS_ADMIN
      {&joiner, 0, 99, -EBADF},                  // no such file
      {&joiner, 0, statfd, -EINVAL},             // not a namespace file
      {&joiner, kNsNet, mntfd, -EINVAL},         // the name says net, the file is mnt
      {&joiner, kNsMnt, netfd, -EINVAL},
      {&joiner, 0x6E650000, netfd, -EINVAL},     // "ne" is not "net"
  };
  for (auto &c : refused) {
    EXPECT_EQ(c.p->call(ulib::setns, c.nstype, c.fd), c.err) << std::hex << c.nstype << " fd " << c.fd;
    EXPECT_EQ(vrfid(*c.p), "0\n");
  }
  // Only the first three bytes name the kind; nstype 0 takes either.
  EXPECT_EQ(joiner.call(ulib::setns, kNsNet | 0x7f, netfd), 0);
  EXPECT_EQ(vrfid(joiner), "ff\n");
  EXPECT_EQ(joiner.call(ulib::setns, 0, mntfd), 0);
  EXPECT_EQ(vrfid(joiner), "ff\n");  // joining a mount namespace keeps the network one

  // The open file holds the namespace after its last task has gone.
  joiner.call(ulib::unshare, PPC_CLONE_NEWNET);
  owner.call(ulib::unshare, PPC_CLONE_NEWNET);
  sim_settle();
  EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces + 3);
  joiner.close((int)netfd);
  user.close((int)ufd);
  sim_settle();
  EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces + 2);
  joiner.close((int)mntfd);
  joiner.close((int)statfd);

  // Numbers the table leaves empty, made raw: no runtime call has them.
  EXPECT_EQ(joiner.sys(PPC_NR_setvrf, 1, 2), -ENOSYS);
  EXPECT_EQ(joiner.sys(PPC_NR_getvrf), -ENOSYS);
}

// Opening a namespace file needs the right to trace its task: else any user
// could pin root's namespaces for as long as it kept the file open.
TEST_F(NetNs, NsFilesOpenOnlyForThoseWhoMayTraceTheTask) {
  UserProcess user("user", 1000, 1000, 0), peer("peer", 1000, 1000, 0);
  const std::string own = "/proc/" + std::to_string(parent->task()->tgid),
                    own_thread = own + "/task/" + std::to_string(parent->task()->pid),
                    peers = "/proc/" + std::to_string(peer.task()->tgid);
  const struct {
    UserProcess *p;
    std::string path;
    long err;  // 0: opens
  } cases[] = {
      {&user, own + "/ns/net", -EACCES},         // root's
      {&user, own + "/ns/mnt", -EACCES},
      {&user, own_thread + "/ns/net", -EACCES},
      {&user, "/proc/self/ns/net", 0},           // its own
      {&user, peers + "/ns/net", 0},             // its user's
      {&user, peers + "/ns/mnt", 0},
      {parent.get(), peers + "/ns/net", 0},      // CAP_SYS_PTRACE
  };
  for (auto &c : cases) {
    long fd = c.p->open(c.path, PPC_O_RDONLY);
    if (c.err) {
      EXPECT_EQ(fd, c.err) << c.path;
    } else {
      EXPECT_GE(fd, 0) << c.path;
      if (fd >= 0) c.p->close((int)fd);
    }
  }
  // A refused open keeps nothing: the namespace goes with its last task.
  {
    UserProcess owner("owner");
    ASSERT_EQ(owner.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
    EXPECT_EQ(user.open("/proc/" + std::to_string(owner.task()->tgid) + "/ns/net", PPC_O_RDONLY), -EACCES);
    EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces + 1);
  }
  sim_settle();
  EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces);
  // Root still joins another's namespace through its file.
  UserProcess vrf("vrf"), joiner("joiner");
  ASSERT_EQ(enter_vrf(vrf, 2), 0);
  long fd = joiner.open("/proc/" + std::to_string(vrf.task()->tgid) + "/ns/net", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(joiner.call(ulib::setns, kNsNet, fd), 0);
  EXPECT_EQ(vrfid(joiner), "2\n");
  joiner.close((int)fd);
}

// /proc/<pid>/net (and each thread's) is that task's namespace's /proc/net,
// whoever reads it; /proc/net stays the reader's own.
TEST_F(NetNs, PidNetDirectoryShowsThatTasksNamespace) {
  UserProcess vrf("vrf"), user("user", 1000, 1000, 0);
  ASSERT_EQ(enter_vrf(vrf, 4), 0);
  const std::string v = "/proc/" + std::to_string(vrf.task()->tgid),
                    vt = v + "/task/" + std::to_string(vrf.task()->pid),
                    root = "/proc/" + std::to_string(parent->task()->tgid);
  const struct {
    UserProcess *reader;
    std::string path, text;
  } cases[] = {
      {&vrf, v + "/net/vrfid", "4\n"},
      {&vrf, "/proc/self/net/vrfid", "4\n"},
      {&vrf, root + "/net/vrfid", "0\n"},
      {&vrf, "/proc/net/vrfid", "4\n"},
      {parent.get(), v + "/net/vrfid", "4\n"},
      {parent.get(), vt + "/net/vrfid", "4\n"},
      {parent.get(), "/proc/net/vrfid", "0\n"},
      {&user, v + "/net/vrfid", "4\n"},
  };
  for (auto &c : cases) {
    std::string text;
    EXPECT_EQ(c.reader->try_read_file(c.path, &text), 0) << c.path;
    EXPECT_EQ(text, c.text) << c.path;
  }
  // The other files of the namespace's directory are there too.
  std::string dev;
  EXPECT_EQ(parent->try_read_file(v + "/net/dev", &dev), 0);
  EXPECT_NE(dev.find("lo4"), std::string::npos) << dev;
  uint32_t st = parent->alloc(4096);
  ASSERT_EQ(parent->stat(v + "/net", st), 0);
  EXPECT_EQ(parent->peek32(st + 8) & PPC_S_IFMT, (uint32_t)PPC_S_IFDIR);
  // Gone: the directory with its process.
  long r = parent->spawn("ns_true");
  ASSERT_GT(r, 0);
  int status;
  ASSERT_EQ(parent->wait(r, &status), r);
  std::string text;
  EXPECT_EQ(parent->try_read_file("/proc/" + std::to_string(r) + "/net/vrfid", &text), -ENOENT);
  EXPECT_EQ(parent->stat("/proc/" + std::to_string(r) + "/net", st), -ENOENT);
  parent->munmap(st, 4096);
}

TEST_F(NetNs, NsDirectoryHoldsNetAndMnt) {
  // The files are handles for setns: they open, and there is nothing to read.
  const std::string tdir = "/proc/self/task/" + std::to_string(parent->task()->pid) + "/ns/";
  for (const std::string &path : {std::string("/proc/self/ns/net"), std::string("/proc/self/ns/mnt"), tdir + "net", tdir + "mnt"}) {
    long fd = parent->open(path, PPC_O_RDONLY);
    ASSERT_GE(fd, 0) << path;
    std::string out;
    EXPECT_EQ(parent->read((int)fd, &out, 16), -EINVAL) << path;
    parent->close((int)fd);
  }
  EXPECT_EQ(parent->open("/proc/self/ns/pid", PPC_O_RDONLY), -ENOENT);
}

// ---- the kernel side ----

TEST_F(NetNs, LookupByVrfidFollowsListOrder) {
  const int ids[] = {0, 1, 2, 4, 8, 16};
  std::vector<int> listed;
  rtnl_lock();
  struct net *net;
  for_each_net(net) listed.push_back(net->vrfid);
  rtnl_unlock();
  EXPECT_EQ(listed, std::vector<int>(std::begin(ids), std::end(ids)));
  for (int id : ids) {
    struct net *n = get_net_ns_by_vrfid(id);
    ASSERT_NE(n, nullptr) << id;
    EXPECT_EQ(n->vrfid, id);
    EXPECT_EQ(n == &init_net, id == 0);
    put_net(n);
  }
  EXPECT_EQ(get_net_ns_by_vrfid(3), nullptr);
  EXPECT_EQ(get_net_ns_by_vrfid(255), nullptr);  // none made after boot yet
  // 255 finds the oldest namespace made after boot.
  UserProcess a("a"), b("b");
  ASSERT_EQ(a.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
  ASSERT_EQ(b.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
  struct net *first = a.task()->nsproxy->net_ns;
  struct net *n = get_net_ns_by_vrfid(255);
  EXPECT_EQ(n, first);
  if (n) put_net(n);
}

// Per-namespace operations run over the namespaces that exist, in list
// order, and over each one made later; a failed init undoes what ran.
struct pernet_probe {
  static std::vector<int> inits, exits;
  static int fail_at;  // the vrfid whose init fails, or -1
  static int init(struct net *net) {
    if (net->vrfid == fail_at) return -ENOMEM;
    inits.push_back(net->vrfid);
    return 0;
  }
  static void exit(struct net *net) { exits.push_back(net->vrfid); }
};
std::vector<int> pernet_probe::inits, pernet_probe::exits;
int pernet_probe::fail_at = -1;

TEST_F(NetNs, PernetOperationsRunOverEveryNamespaceInListOrder) {
  struct pernet_operations ops = {.list = LIST_HEAD_INIT(ops.list), .init = pernet_probe::init,
                                  .exit = pernet_probe::exit};
  pernet_probe::inits.clear();
  pernet_probe::exits.clear();
  pernet_probe::fail_at = 4;
  EXPECT_EQ(register_pernet_subsys(&ops), -ENOMEM);
  EXPECT_EQ(pernet_probe::inits, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pernet_probe::exits, (std::vector<int>{0, 1, 2}));

  pernet_probe::inits.clear();
  pernet_probe::exits.clear();
  pernet_probe::fail_at = -1;
  ASSERT_EQ(register_pernet_device(&ops), 0);
  EXPECT_EQ(pernet_probe::inits, (std::vector<int>{0, 1, 2, 4, 8, 16}));
  {
    // A new namespace runs it with no VRF yet; its end runs the exit.
    UserProcess p("p");
    ASSERT_EQ(p.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
    EXPECT_EQ(pernet_probe::inits.back(), 255);
    // An init that fails fails the namespace, and nothing of it stays.
    pernet_probe::fail_at = 255;
    EXPECT_EQ(p.call(ulib::unshare, PPC_CLONE_NEWNET), -ENOMEM);
    pernet_probe::fail_at = -1;
    EXPECT_EQ(vrfid(p), "ff\n");
  }
  sim_settle();
  EXPECT_EQ(pernet_probe::exits, (std::vector<int>{255}));
  unregister_pernet_device(&ops);
  EXPECT_EQ(pernet_probe::exits, (std::vector<int>{255, 0, 1, 2, 4, 8, 16}));
}

// unshare under every allocation failure it can meet: an error and nothing
// left, or a namespace that goes with the task.
TEST_F(NetNs, UnshareUnderEveryAllocationFailureLeavesNothing) {
  for (int nth = 1;; nth++) {
    ASSERT_LT(nth, 200);
    long err;
    {
      UserProcess p("p");
      sim_task_fail_nth(p.task(), SIM_FAULT_ALLOC, nth);
      err = p.call(ulib::unshare, PPC_CLONE_NEWNET);
      bool fired = sim_task_fail_pending(p.task(), SIM_FAULT_ALLOC) == 0;
      sim_task_fail_nth(p.task(), SIM_FAULT_ALLOC, 0);
      if (err) {
        EXPECT_EQ(err, -ENOMEM) << nth;
        EXPECT_EQ(vrfid(p), "0\n") << nth;
      } else {
        EXPECT_EQ(vrfid(p), "ff\n") << nth;
      }
      if (!err && !fired) break;
    }
    sim_settle();
    ASSERT_EQ(sim_net_namespaces_alive(), kBootNamespaces) << nth;
  }
  EXPECT_FALSE(klog_has("BUG")) << klog();
}

TEST_F(NetNs, VrfidFileThatCannotBeMadeFailsTheNamespace) {
  UserProcess p("p");
  // The namespace's /proc/net directory, then its "stat" directory, then vrfid.
  for (int nth = 1; nth <= 3; nth++) {
    sim_task_fail_nth(p.task(), SIM_FAULT_PROC, nth);
    long err = p.call(ulib::unshare, PPC_CLONE_NEWNET);
    EXPECT_LT(err, 0) << nth;
    if (nth == 3) EXPECT_EQ(err, -ENOMEM);
    EXPECT_EQ(vrfid(p), "0\n");
    sim_settle();
    EXPECT_EQ(sim_net_namespaces_alive(), kBootNamespaces) << nth;
  }
  sim_task_fail_nth(p.task(), SIM_FAULT_PROC, 0);
}

}  // namespace
