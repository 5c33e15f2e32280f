// UDP over the loopback as the board's processes use it: datagrams between
// sockets bound to 127.0.0.0/8, the errors of the socket calls, connected
// sockets, truncation and peeking, broadcasts, ports per namespace, sockets
// moved between VRFs, receive time stamps and drop counts, and two processes
// talking. Everything goes through socketcall as a program's C library makes
// it; each test ends with nothing left (processes, pages, files, buffers).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux/sched.h"
#include "net/net_namespace.h"
#include "net/snmp.h"
#include "support/inet_calls.h"
#include "support/process_fixture.h"
#include "support/programs.h"
#include "user/process.h"
#include "uapi/linux/if_packet.h"
#include "uapi/linux/sched.h"

using namespace boardtest;

namespace {

constexpr uint32_t kAny = 0;
constexpr uint32_t kLoopbackBcast = 0x7fffffff;  // 127.255.255.255

// Brings a loopback up (in the namespace of the process): user space's job,
// as on the board.
void link_up(UserProcess &p, const std::string &dev) {
  std::string path = "/sys/class/net/" + dev + "/flags";
  unsigned long flags = std::stoul(p.read_file(path), nullptr, 0);
  ASSERT_GT(p.write_file(path, std::to_string(flags | 1)), 0) << path;
}
void link_down(UserProcess &p, const std::string &dev) {
  std::string path = "/sys/class/net/" + dev + "/flags";
  unsigned long flags = std::stoul(p.read_file(path), nullptr, 0);
  ASSERT_GT(p.write_file(path, std::to_string(flags & ~1ul)), 0) << path;
}

// ---- programs ----

// The start the peers' programs share: a socket bound to addr:<argv[1]> that
// tells the peer at 127.0.0.1:<argv[2]> it is ready. The socket, or minus the
// step that failed (2 socket, 3 bind, 4 the ready message).
long bound_and_ready(ProgramInet &in, uint32_t addr, const std::vector<std::string> &argv) {
  long fd = in.socket();
  if (fd < 0) return -2;
  if (in.bind((int)fd, addr, (uint16_t)std::stoi(argv[1]))) return -3;
  if (in.sendto((int)fd, "ready", kLoopback, (uint16_t)std::stoi(argv[2])) != 5) return -4;
  return fd;
}

// Binds 127.0.0.1:<argv[1]>, tells the peer at 127.0.0.1:<argv[2]> it is
// ready, then echoes one datagram back to whoever sent it (a blocking
// receive). Exits 0, or the step that failed.
int prog_udp_echo(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  if (argv.size() != 3) return 1;
  ProgramInet in{ProgramIo{}};
  long fd = bound_and_ready(in, kLoopback, argv);
  if (fd < 0) return (int)-fd;
  std::string data;
  ppc_sockaddr_in from{};
  long n = in.recvfrom((int)fd, &data, 2048, 0, &from);
  if (n < 0) return 5;
  if (in.sendto((int)fd, data, &from) != n) return 6;
  return in.close((int)fd) ? 7 : 0;
}

// A datagram to itself: the warm-up of the caches a socket's life grows.
int prog_udp_self(const std::vector<std::string> &, const std::vector<std::string> &) {
  ProgramInet in{ProgramIo{}};
  long fd = in.socket();
  if (fd < 0 || in.bind((int)fd, kLoopback, 0)) return 1;
  ppc_sockaddr_in me{};
  if (in.getsockname((int)fd, &me) || in.sendto((int)fd, "self", &me) != 4) return 2;
  std::string data;
  if (in.recvfrom((int)fd, &data) != 4) return 3;
  return in.close((int)fd) ? 4 : 0;
}

// A whole small file, read or written from a program's own thread.
std::string prog_read_file(const std::string &path) { return read_small_file(path); }
long prog_write_file(const std::string &path, const std::string &text) {
  long fd = ulib::open(ulib::put_string(path), PPC_O_WRONLY);
  if (fd < 0) return fd;
  long n = ulib::write(fd, ulib::put_string(text), text.size());
  ulib::close(fd);
  return n;
}

// Sockets used by the threads of a process while its main thread moves them
// out of the only namespace that holds them. Each of argv[1] rounds makes a
// namespace of its own (id 255), brings its loopback up, opens sockets in it
// and leaves it, so that the sockets hold its only references. Threads then
// send datagrams (which the receive softirq looks their socket up for),
// receive them, bind and connect, read SO_VRFID and send frames on a packet
// socket, while the main thread moves every socket to VRF 4; the last move
// drops the namespace with its loopback. Each call must give a result of the
// namespace it ran in. Exits 0, 10+ for a failed set-up step, 20 + the thread
// whose call gave a wrong result.
int prog_vrf_move_race(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  if (argv.size() != 2) return 1;
  const int rounds = std::stoi(argv[1]);
  enum { kSend, kRecv, kBind, kOpt, kPacket, kThreads };
  constexpr int kBound = 8;
  std::vector<std::unique_ptr<ProgramInet>> in;
  for (int i = 0; i <= kThreads; i++) in.push_back(std::make_unique<ProgramInet>(ProgramIo{}));
  ProgramInet &me = *in[kThreads];
  uint32_t ll = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);

  for (int round = 0; round < rounds; round++) {
    if (ulib::unshare(PPC_CLONE_NEWNET)) return 10;
    unsigned long flags = std::stoul(prog_read_file("/sys/class/net/lo/flags"), nullptr, 0);
    if (prog_write_file("/sys/class/net/lo/flags", std::to_string(flags | 1)) <= 0) return 11;
    int ifindex = std::stoi(prog_read_file("/sys/class/net/lo/ifindex"));
    int u = (int)me.socket(), pk = (int)ulib::socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
    int b[kBound];
    for (int &fd : b) fd = (int)me.socket();
    ppc_sockaddr_in name{};
    if (u < 0 || pk < 0 || b[kBound - 1] < 0 || me.bind(u, kLoopback, 0) || me.getsockname(u, &name)) return 12;
    const uint16_t port = inet_port(name);
    ppc_sockaddr_ll sll{};
    sll.sll_family = PPC_AF_PACKET;
    sll.sll_protocol = to_net<__be16>((uint16_t)0x88b5);
    sll.sll_ifindex = ifindex;
    sll.sll_halen = 6;
    ulib::store(ll, &sll, sizeof sll);
    // Out of the namespace: the sockets hold it alone.
    if (me.setsockopt(u, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 0)) return 13;

    std::atomic<bool> stop{false};
    std::atomic<int> done{0}, bad{0};
    std::atomic<long> calls[kThreads] = {};
    int next_bind = 0;
    auto ok = [](long r, std::initializer_list<long> allowed) {
      for (long a : allowed)
        if (r == a) return true;
      return false;
    };
    const std::function<bool()> ops[kThreads] = {
        [&] { return ok(in[kSend]->sendto(u, "x", kLoopback, port, PPC_MSG_DONTWAIT), {1, -ENETUNREACH, -EINVAL, -EAGAIN}); },
        [&] { return ok(in[kRecv]->recvfrom(u, nullptr, 2048, PPC_MSG_DONTWAIT), {1, -EAGAIN}); },
        [&] {
          // Every socket bound once, then connects of the first.
          if (next_bind < kBound) return ok(in[kBind]->bind(b[next_bind++], kLoopback, 0), {0, -EADDRNOTAVAIL});
          return ok(in[kBind]->connect(b[0], inet_addr(kLoopback, port)), {0, -ENETUNREACH, -EINVAL});
        },
        [&] {
          int v = -1;
          return in[kOpt]->getsockopt(u, PPC_SOL_SOCKET, PPC_SO_VRFID, &v) == 0 && (v == 255 || v == 4);
        },
        [&] {
          return ok(ulib::sendto(pk, ll + 64, 60, PPC_MSG_DONTWAIT, ll, sizeof sll), {60, -ENXIO, -ENETDOWN});
        },
    };
    for (int i = 0; i < kThreads; i++) {
      ulib::spawn_thread([&, i] {
        while (!stop.load()) {
          if (!ops[i]()) {
            int none = 0;
            bad.compare_exchange_strong(none, 20 + i);
          }
          calls[i]++;
        }
        done++;
        return 0;
      });
    }
    auto wait_calls = [&](const long *at_least) {
      for (int i = 0; i < kThreads; i++)
        while (calls[i].load() < at_least[i]) ulib::sched_yield();
    };
    long seen[kThreads];
    for (long &s : seen) s = 1;
    wait_calls(seen);
    // The binds go up from the first socket, the moves down from the last:
    // they meet on one of them.
    int err = 0;
    for (int i = kBound - 1; i >= 0; i--) err |= (int)me.setsockopt(b[i], PPC_SOL_SOCKET, PPC_SO_VRFID, 4);
    err |= (int)me.setsockopt(pk, PPC_SOL_SOCKET, PPC_SO_VRFID, 4);
    err |= (int)me.setsockopt(u, PPC_SOL_SOCKET, PPC_SO_VRFID, 4);
    // Some calls in the new namespace too.
    for (int i = 0; i < kThreads; i++) seen[i] = calls[i].load() + 2;
    wait_calls(seen);
    stop = true;
    while (done.load() < kThreads) ulib::sched_yield();
    for (int fd : b) me.close(fd);
    me.close(pk);
    me.close(u);
    if (err) return 14;
    if (bad.load()) return bad.load();
  }
  return 0;
}

// Binds 0.0.0.0:<argv[1]>, tells the peer at 127.0.0.1:<argv[2]> it is
// ready, then waits in a receive that peeks: the datagram it sees must be
// "good", and a plain read must then take that same one. Exits 0, or the
// step that failed.
int prog_udp_peek_wait(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  if (argv.size() != 3) return 1;
  ProgramInet in{ProgramIo{}};
  long fd = bound_and_ready(in, kAny, argv);
  if (fd < 0) return (int)-fd;
  Received r = in.recvmsg((int)fd, 2048, PPC_MSG_PEEK);
  if (r.ret != 4 || r.data != "good") return 5;
  r = in.recvmsg((int)fd, 2048, PPC_MSG_DONTWAIT);
  if (r.ret != 4 || r.data != "good") return 6;
  return in.close((int)fd) ? 7 : 0;
}

// Binds 0.0.0.0:<argv[1]>, tells the peer at 127.0.0.1:<argv[2]> it is
// ready, then forks: parent and child both peek, blocking, at the shared
// socket until they see "end". Exits 0 when both did.
int prog_udp_peek_race(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  if (argv.size() != 3) return 1;
  ProgramInet in{ProgramIo{}};
  long fd = bound_and_ready(in, kAny, argv);
  if (fd < 0) return (int)-fd;
  auto peek_to_end = [fd] {
    ProgramInet own{ProgramIo{}};
    for (;;) {
      Received r = own.recvmsg((int)fd, 2048, PPC_MSG_PEEK);
      if (r.ret < 0) return 10;
      if (r.data == "end") return 0;
    }
  };
  long child = ulib::fork(peek_to_end);
  if (child < 0) return 5;
  int rc = peek_to_end(), status = -1;
  if (ulib::wait4(child, &status) != child) return 6;
  if (!ulib::wifexited(status) || ulib::wexitstatus(status)) return 7;
  return rc ? rc : in.close((int)fd) ? 8 : 0;
}

class UdpTest : public ProcessFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(ulib::register_program("udp_echo", prog_udp_echo), 0);
    ASSERT_EQ(ulib::register_program("udp_self", prog_udp_self), 0);
    ASSERT_EQ(ulib::register_program("udp_peek_wait", prog_udp_peek_wait), 0);
    ASSERT_EQ(ulib::register_program("udp_peek_race", prog_udp_peek_race), 0);
    boot();
    {
      UserProcess ifup("ifup");
      link_up(ifup, "lo");
    }
    start("udp_self");
    in = std::make_unique<ProcessInet>(ProcessIo{*parent});
    sim_settle();
    before = Leftovers::now();
  }
  void TearDown() override {
    for (long fd : fds) in->close((int)fd);
    ProcessFixture::TearDown();
  }
  // A socket closed at the end of the test.
  int sock(int type = PPC_SOCK_DGRAM, int protocol = 0) {
    long fd = in->socket(type, protocol);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    return (int)fd;
  }
  int bound(uint32_t addr, uint16_t port) {
    int fd = sock();
    EXPECT_EQ(in->bind(fd, addr, port), 0);
    return fd;
  }
  std::unique_ptr<ProcessInet> in;
  std::vector<long> fds;
};

TEST_F(UdpTest, DatagramsCrossTheLoopbackWithTheirSource) {
  int rx = bound(kLoopback, 5000);
  int tx = sock();
  std::vector<ppc_pollfd> pfd{{rx, PPC_POLLIN, 0}};
  EXPECT_EQ(parent->poll(pfd, 0), 0);

  ASSERT_EQ(in->sendto(tx, "hello", kLoopback, 5000), 5);
  // An unbound sender got a port of the local range; its address stays any.
  ppc_sockaddr_in name{};
  ASSERT_EQ(in->getsockname(tx, &name), 0);
  EXPECT_GE(inet_port(name), 32768);
  EXPECT_LE(inet_port(name), 61000);
  EXPECT_EQ(inet_host(name), kAny);

  EXPECT_EQ(parent->poll(pfd, 0), 1);
  EXPECT_TRUE(pfd[0].revents & PPC_POLLIN);
  std::string data;
  ppc_sockaddr_in from{};
  ASSERT_EQ(in->recvfrom(rx, &data, 2048, 0, &from), 5);
  EXPECT_EQ(data, "hello");
  EXPECT_EQ((int)from.sin_family, PPC_AF_INET);
  EXPECT_EQ(inet_host(from), kLoopback);
  EXPECT_EQ(inet_port(from), inet_port(name));

  // Every address of 127.0.0.0/8 is this host's; a reply goes back to the port.
  int rx2 = bound(0x7f000005, 5001);
  ASSERT_EQ(in->sendto(tx, std::string(1400, 'x'), 0x7f000005, 5001), 1400);
  ASSERT_EQ(in->recvfrom(rx2, &data, 2048, 0, &from), 1400);
  EXPECT_EQ(data, std::string(1400, 'x'));
  ASSERT_EQ(in->sendto(rx2, "back", &from), 4);
  ASSERT_EQ(in->recvfrom(tx, &data, 2048, 0, &from), 4);
  EXPECT_EQ(inet_host(from), 0x7f000005u);
  EXPECT_EQ(inet_port(from), 5001);
  // An empty datagram is a datagram.
  ASSERT_EQ(in->sendto(tx, "", kLoopback, 5000), 0);
  ASSERT_EQ(in->recvfrom(rx, &data, 2048, PPC_MSG_DONTWAIT), 0);
  EXPECT_EQ(in->recvfrom(rx, &data, 2048, PPC_MSG_DONTWAIT), -EAGAIN);
}

// The errors of the socket calls, each with a fresh socket.
struct ErrorCase {
  const char *name;
  long want;
  std::function<long(ProcessInet &in, int fd)> op;
};

TEST_F(UdpTest, CallsFailWithTheStockErrors) {
  int taken = bound(kLoopback, 5100);
  (void)taken;
  const ErrorCase cases[] = {
      {"bind to an address of no device", -EADDRNOTAVAIL,
       [](ProcessInet &in, int fd) { return in.bind(fd, 0x0a000001, 5101); }},
      {"bind a short address", -EINVAL,
       [](ProcessInet &in, int fd) { return in.bind(fd, inet_addr(kLoopback, 5101), 15); }},
      {"bind a port in use", -EADDRINUSE, [](ProcessInet &in, int fd) { return in.bind(fd, kAny, 5100); }},
      {"bind twice", -EINVAL,
       [](ProcessInet &in, int fd) {
         long r = in.bind(fd, kLoopback, 5102);
         return r ? r : in.bind(fd, kLoopback, 5103);
       }},
      {"send to an unreachable network", -ENETUNREACH,
       [](ProcessInet &in, int fd) { return in.sendto(fd, "x", 0x0a000001, 53); }},
      {"send to port 0", -EINVAL, [](ProcessInet &in, int fd) { return in.sendto(fd, "x", kLoopback, 0); }},
      {"send without a peer", -EDESTADDRREQ, [](ProcessInet &in, int fd) { return in.send(fd, "x"); }},
      {"send to a short address", -EINVAL,
       [](ProcessInet &in, int fd) { return in.call(PPC_SYS_SENDTO, {(uint32_t)fd, in.scratch(), 1, 0, in.scratch(), 8}); }},
      {"send a broadcast without SO_BROADCAST", -EACCES,
       [](ProcessInet &in, int fd) { return in.sendto(fd, "x", kLoopbackBcast, 5100); }},
      {"send out-of-band data", -EOPNOTSUPP,
       [](ProcessInet &in, int fd) { return in.sendto(fd, "x", kLoopback, 5100, PPC_MSG_OOB); }},
      {"send more than the loopback carries", -EMSGSIZE,
       [](ProcessInet &in, int fd) { return in.sendto(fd, std::string(20000, 'x'), kLoopback, 5100); }},
      {"connect to an unreachable network", -ENETUNREACH,
       [](ProcessInet &in, int fd) { return in.connect(fd, inet_addr(0xc0a80001, 53)); }},
      {"peer of an unconnected socket", -ENOTCONN,
       [](ProcessInet &in, int fd) {
         ppc_sockaddr_in peer;
         return in.getsockname(fd, &peer, 1);
       }},
      {"shut down an unconnected socket", -ENOTCONN, [](ProcessInet &in, int fd) { return in.shutdown(fd, 2); }},
      {"shut down with INT_MAX", -EINVAL, [](ProcessInet &in, int fd) { return in.shutdown(fd, 0x7fffffff); }},
      {"shut down with 3", -EINVAL, [](ProcessInet &in, int fd) { return in.shutdown(fd, 3); }},
      {"shut down with -1", -EINVAL, [](ProcessInet &in, int fd) { return in.shutdown(fd, -1); }},
      {"a UDP-level option", -ENOPROTOOPT,
       [](ProcessInet &in, int fd) { return in.setsockopt(fd, PPC_IPPROTO_UDP, 1, 1); }},
      {"a UDP-level option of 2 bytes", -EINVAL,
       [](ProcessInet &in, int fd) { return in.setsockopt(fd, PPC_IPPROTO_UDP, 1, 1, 2); }},
      {"a UDP-level option from an unmapped value", -EFAULT,
       [](ProcessInet &in, int fd) { return in.call(PPC_SYS_SETSOCKOPT, {(uint32_t)fd, 17, 1, 0x1000, 4}); }},
      {"a UDP-level option from a kernel address", -EFAULT,
       [](ProcessInet &in, int fd) { return in.call(PPC_SYS_SETSOCKOPT, {(uint32_t)fd, 17, 1, 0xc0000000u, 4}); }},
      {"get a UDP-level option, length unreadable", -EFAULT,
       [](ProcessInet &in, int fd) { return in.call(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, 17, 1, in.scratch(), 0xc0000000u}); }},
      {"an IP-level option", -ENOPROTOOPT, [](ProcessInet &in, int fd) { return in.setsockopt(fd, 0, 2, 1); }},
      // Levels that are neither the socket's, IP's nor UDP's.
      {"set at the TCP level", -ENOPROTOOPT, [](ProcessInet &in, int fd) { return in.setsockopt(fd, 6, 1, 1); }},
      {"set at level 255", -ENOPROTOOPT, [](ProcessInet &in, int fd) { return in.setsockopt(fd, 255, 1, 1); }},
      {"get a UDP-level option", -ENOPROTOOPT,
       [](ProcessInet &in, int fd) {
         int v;
         return in.getsockopt(fd, PPC_IPPROTO_UDP, 1, &v);
       }},
      {"get an IP-level option", -ENOPROTOOPT,
       [](ProcessInet &in, int fd) {
         int v;
         return in.getsockopt(fd, 0, 1, &v);
       }},
      {"get an IP-level option, length unreadable", -EFAULT,
       [](ProcessInet &in, int fd) { return in.call(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, 0, 1, in.scratch(), 0x1000}); }},
      {"get an IP-level option with a negative length", -EINVAL,
       [this](ProcessInet &in, int fd) {
         const compat_s32 len(-1);
         parent->poke(in.scratch() + 64, &len, sizeof len);
         return in.call(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, 0, 1, in.scratch(), in.scratch() + 64});
       }},
      {"get at the TCP level", -EOPNOTSUPP,
       [](ProcessInet &in, int fd) {
         int v;
         return in.getsockopt(fd, 6, 1, &v);
       }},
      {"get at level 41", -EOPNOTSUPP,
       [](ProcessInet &in, int fd) {
         int v;
         return in.getsockopt(fd, 41, 1, &v);
       }},
      {"get at level 255, length unreadable", -EOPNOTSUPP,
       [](ProcessInet &in, int fd) { return in.call(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, 255, 1, in.scratch(), 0x1000}); }},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    long fd = in->socket();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.op(*in, (int)fd), c.want);
    EXPECT_EQ(in->close((int)fd), 0);
  }
  // Types and protocols IPv4 does not offer.
  EXPECT_EQ(in->socket(PPC_SOCK_STREAM), -ESOCKTNOSUPPORT);
  EXPECT_EQ(in->socket(PPC_SOCK_RAW, PPC_IPPROTO_UDP), -ESOCKTNOSUPPORT);
  EXPECT_EQ(in->socket(PPC_SOCK_RAW, 300), -ESOCKTNOSUPPORT);
  for (int protocol : {PPC_IPPROTO_TCP, 255, 256, 300, -1, 0x7fffffff})
    EXPECT_EQ(in->socket(PPC_SOCK_DGRAM, protocol), -EPROTONOSUPPORT) << protocol;
  EXPECT_EQ(in->socket(PPC_SOCK_MAX, PPC_IPPROTO_UDP), -EINVAL);
  EXPECT_EQ(in->socket(-1, PPC_IPPROTO_UDP), -EINVAL);
  long udp = in->socket(PPC_SOCK_DGRAM, PPC_IPPROTO_UDP);
  ASSERT_GE(udp, 0);
  EXPECT_EQ(in->close((int)udp), 0);
  // A privileged port needs CAP_NET_BIND_SERVICE.
  UserProcess user("user", 1000, 1000, 0);
  ProcessInet uin{ProcessIo{user}};
  long ufd = uin.socket();
  ASSERT_GE(ufd, 0);
  EXPECT_EQ(uin.bind((int)ufd, kLoopback, 53), -EACCES);
  EXPECT_EQ(uin.bind((int)ufd, kLoopback, 5104), 0);
  EXPECT_EQ(uin.close((int)ufd), 0);
  // A loopback that is down holds no address and reaches nothing.
  link_down(*parent, "lo");
  int fd = sock();
  EXPECT_EQ(in->bind(fd, kLoopback, 5105), -EADDRNOTAVAIL);
  EXPECT_EQ(in->sendto(fd, "x", kLoopback, 5100), -ENETUNREACH);
  link_up(*parent, "lo");
  EXPECT_EQ(in->sendto(fd, "x", kLoopback, 5100), 1);
}

TEST_F(UdpTest, AConnectedSocketTakesOnlyItsPeer) {
  int a = bound(kLoopback, 6000), b = bound(kLoopback, 6001), c = bound(kLoopback, 6002);
  ASSERT_EQ(in->connect(a, inet_addr(kLoopback, 6001)), 0);
  ppc_sockaddr_in peer{};
  ASSERT_EQ(in->getsockname(a, &peer, 1), 0);
  EXPECT_EQ(inet_port(peer), 6001);

  std::string data;
  ASSERT_EQ(in->sendto(c, "from c", kLoopback, 6000), 6);
  EXPECT_EQ(in->recvfrom(a, &data, 2048, PPC_MSG_DONTWAIT), -EAGAIN);
  ASSERT_EQ(in->sendto(b, "from b", kLoopback, 6000), 6);
  ASSERT_EQ(in->recvfrom(a, &data, 2048, PPC_MSG_DONTWAIT), 6);
  EXPECT_EQ(data, "from b");
  // send without an address goes to the peer on the cached route.
  ASSERT_EQ(in->send(a, "to b"), 4);
  ASSERT_EQ(in->recvfrom(b, &data, 2048, PPC_MSG_DONTWAIT), 4);
  EXPECT_EQ(data, "to b");

  // AF_UNSPEC dissolves the connection; the bound port stays.
  ppc_sockaddr_in unspec{};
  ASSERT_EQ(in->connect(a, unspec), 0);
  EXPECT_EQ(in->getsockname(a, &peer, 1), -ENOTCONN);
  ASSERT_EQ(in->getsockname(a, &peer), 0);
  EXPECT_EQ(inet_port(peer), 6000);
  ASSERT_EQ(in->sendto(c, "from c", kLoopback, 6000), 6);
  ASSERT_EQ(in->recvfrom(a, &data, 2048, PPC_MSG_DONTWAIT), 6);
  EXPECT_EQ(data, "from c");
}

TEST_F(UdpTest, ShortBuffersTruncateAndPeekLeavesTheDatagram) {
  int rx = bound(kLoopback, 6100);
  int tx = sock();
  ASSERT_EQ(in->sendto(tx, "0123456789", kLoopback, 6100), 10);
  ASSERT_EQ(in->sendto(tx, "second", kLoopback, 6100), 6);

  Received r = in->recvmsg(rx, 4, PPC_MSG_PEEK);
  ASSERT_EQ(r.ret, 4);
  EXPECT_EQ(r.data, "0123");
  EXPECT_TRUE(r.flags & PPC_MSG_TRUNC);
  // MSG_TRUNC asks for the datagram's real length.
  r = in->recvmsg(rx, 4, PPC_MSG_TRUNC);
  EXPECT_EQ(r.ret, 10);
  EXPECT_EQ(r.data, "0123");
  EXPECT_EQ(inet_host(r.from), kLoopback);
  r = in->recvmsg(rx, 100);
  ASSERT_EQ(r.ret, 6);
  EXPECT_EQ(r.data, "second");
  EXPECT_FALSE(r.flags & PPC_MSG_TRUNC);
}

TEST_F(UdpTest, ABroadcastReachesEverySocketOfThePort) {
  int tx = sock();
  std::vector<int> rx;
  for (int i = 0; i < 2; i++) {
    int fd = sock();
    ASSERT_EQ(in->setsockopt(fd, PPC_SOL_SOCKET, PPC_SO_REUSEADDR, 1), 0);
    ASSERT_EQ(in->bind(fd, kAny, 6200), 0);
    rx.push_back(fd);
  }
  int other = bound(kAny, 6201);
  ASSERT_EQ(in->sendto(tx, "all", kLoopbackBcast, 6200), -EACCES);
  ASSERT_EQ(in->setsockopt(tx, PPC_SOL_SOCKET, PPC_SO_BROADCAST, 1), 0);
  ASSERT_EQ(in->sendto(tx, "all", kLoopbackBcast, 6200), 3);
  std::string data;
  for (int fd : rx) {
    ASSERT_EQ(in->recvfrom(fd, &data, 2048, PPC_MSG_DONTWAIT), 3);
    EXPECT_EQ(data, "all");
  }
  EXPECT_EQ(in->recvfrom(other, &data, 2048, PPC_MSG_DONTWAIT), -EAGAIN);
  // Binding a port twice needs SO_REUSEADDR on both.
  EXPECT_EQ(in->bind(sock(), kAny, 6200), -EADDRINUSE);
}

// Each namespace has its own ports and its own loopback: a datagram sent in
// VRF 4 stays there.
TEST_F(UdpTest, EveryNamespaceHasItsOwnPorts) {
  int rx0 = bound(kLoopback, 7000);
  UserProcess vrf4("vrf4");
  ProcessInet in4{ProcessIo{vrf4}};
  long carrier = in4.socket();
  ASSERT_GE(carrier, 0);
  ASSERT_EQ(in4.setsockopt((int)carrier, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 4), 0);
  link_up(vrf4, "lo4");
  long rx4 = in4.socket();
  ASSERT_GE(rx4, 0);
  ASSERT_EQ(in4.bind((int)rx4, kLoopback, 7000), 0);
  ASSERT_EQ(in4.sendto((int)rx4, "in 4", kLoopback, 7000), 4);
  std::string data;
  ASSERT_EQ(in4.recvfrom((int)rx4, &data, 2048, PPC_MSG_DONTWAIT), 4);
  EXPECT_EQ(data, "in 4");
  EXPECT_EQ(in->recvfrom(rx0, &data, 2048, PPC_MSG_DONTWAIT), -EAGAIN);
  EXPECT_EQ(in4.close((int)rx4), 0);
  EXPECT_EQ(in4.close((int)carrier), 0);
}

// A namespace that user space makes has a loopback of its own, "lo" like the
// initial one's; its ports and datagrams are its own, and it goes with its
// last process.
TEST_F(UdpTest, ANewNamespaceHasItsOwnLoopback) {
  int rx0 = bound(kLoopback, 7050);
  {
    UserProcess q("unshared");
    ASSERT_EQ(q.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
    EXPECT_EQ(q.read_file("/proc/net/vrfid"), "ff\n");
    ProcessInet inq{ProcessIo{q}};
    long fd = inq.socket();
    ASSERT_GE(fd, 0);
    // Its loopback starts down, as every loopback does.
    EXPECT_EQ(inq.bind((int)fd, kLoopback, 7050), -EADDRNOTAVAIL);
    link_up(q, "lo");
    ASSERT_EQ(inq.bind((int)fd, kLoopback, 7050), 0);
    ASSERT_EQ(inq.sendto((int)fd, "own", kLoopback, 7050), 3);
    std::string data;
    ASSERT_EQ(inq.recvfrom((int)fd, &data, 2048, PPC_MSG_DONTWAIT), 3);
    EXPECT_EQ(in->recvfrom(rx0, &data, 2048, PPC_MSG_DONTWAIT), -EAGAIN);
    // Left open: the process's end closes it, and the namespace goes after.
  }
  std::string data;
  ASSERT_EQ(in->sendto(rx0, "still", kLoopback, 7050), 5);
  ASSERT_EQ(in->recvfrom(rx0, &data, 2048, PPC_MSG_DONTWAIT), 5);
}

// A connected socket moved to VRF 4 sends there: its cached route (through
// the initial namespace's loopback) goes with the move.
TEST_F(UdpTest, ASocketMovedToAVrfSendsThere) {
  int rx0 = bound(kLoopback, 7100);
  UserProcess vrf4("vrf4");
  ProcessInet in4{ProcessIo{vrf4}};
  long carrier = in4.socket();
  ASSERT_GE(carrier, 0);
  ASSERT_EQ(in4.setsockopt((int)carrier, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 4), 0);
  link_up(vrf4, "lo4");
  long rx4 = in4.socket();
  ASSERT_EQ(in4.bind((int)rx4, kLoopback, 7100), 0);

  int tx = sock();
  ASSERT_EQ(in->connect(tx, inet_addr(kLoopback, 7100)), 0);
  std::string data;
  ASSERT_EQ(in->send(tx, "first"), 5);
  ASSERT_EQ(in->recvfrom(rx0, &data, 2048, PPC_MSG_DONTWAIT), 5);
  ASSERT_EQ(in->setsockopt(tx, PPC_SOL_SOCKET, PPC_SO_VRFID, 4), 0);
  int vrf = -1;
  ASSERT_EQ(in->getsockopt(tx, PPC_SOL_SOCKET, PPC_SO_VRFID, &vrf), 0);
  EXPECT_EQ(vrf, 4);
  ASSERT_EQ(in->send(tx, "second"), 6);
  ASSERT_EQ(in4.recvfrom((int)rx4, &data, 2048, PPC_MSG_DONTWAIT), 6);
  EXPECT_EQ(data, "second");
  EXPECT_EQ(in->recvfrom(rx0, &data, 2048, PPC_MSG_DONTWAIT), -EAGAIN);
  // Its port moved along: VRF 4 reaches it, the initial namespace does not.
  ppc_sockaddr_in name{};
  ASSERT_EQ(in->getsockname(tx, &name), 0);
  ASSERT_EQ(in4.sendto((int)rx4, "reply", kLoopback, inet_port(name)), 5);
  ASSERT_EQ(in->recvfrom(tx, &data, 2048, PPC_MSG_DONTWAIT), 5);

  EXPECT_EQ(in4.close((int)rx4), 0);
  EXPECT_EQ(in4.close((int)carrier), 0);
}

TEST_F(UdpTest, ReceivedDatagramsCarryTheirTimeStamp) {
  sim_wall_clock_set(1700000000ull * 1000000000ull + 123456789ull);
  int rx = bound(kLoopback, 7200);
  int tx = sock();
  ASSERT_EQ(in->setsockopt(rx, PPC_SOL_SOCKET, PPC_SO_TIMESTAMPNS, 1), 0);
  ASSERT_EQ(in->sendto(tx, "ns", kLoopback, 7200), 2);
  Received r = in->recvmsg(rx);
  ASSERT_EQ(r.ret, 2);
  const Cmsg *ts = r.find(PPC_SOL_SOCKET, 38);
  ASSERT_NE(ts, nullptr);
  ASSERT_EQ(ts->data.size(), sizeof(ppc_timespec));
  ppc_timespec t;
  memcpy(&t, ts->data.data(), sizeof t);
  // The board's clock, which moves only as far as its next timer meanwhile.
  EXPECT_GE((long)t.tv_sec, 1700000000l);
  EXPECT_LE((long)t.tv_sec, 1700000010l);
  EXPECT_EQ(r.find(PPC_SOL_SOCKET, PPC_SO_TIMESTAMP), nullptr);

  // SO_TIMESTAMP's microseconds come as type 29 instead.
  ASSERT_EQ(in->setsockopt(rx, PPC_SOL_SOCKET, PPC_SO_TIMESTAMPNS, 0), 0);
  ASSERT_EQ(in->setsockopt(rx, PPC_SOL_SOCKET, PPC_SO_TIMESTAMP, 1), 0);
  ASSERT_EQ(in->sendto(tx, "us", kLoopback, 7200), 2);
  r = in->recvmsg(rx);
  ASSERT_EQ(r.ret, 2);
  const Cmsg *tv = r.find(PPC_SOL_SOCKET, 29);
  ASSERT_NE(tv, nullptr);
  ASSERT_EQ(tv->data.size(), sizeof(ppc_timeval));
  EXPECT_EQ(r.find(PPC_SOL_SOCKET, 38), nullptr);
}

// A full receive queue drops datagrams; SO_RXQ_OVFL tells the reader how
// many were lost before the one it reads.
TEST_F(UdpTest, AFullReceiveQueueCountsItsDrops) {
  int rx = bound(kLoopback, 7300);
  int tx = sock();
  ASSERT_EQ(in->setsockopt(rx, PPC_SOL_SOCKET, PPC_SO_RCVBUF, 2048), 0);
  ASSERT_EQ(in->setsockopt(rx, PPC_SOL_SOCKET, PPC_SO_RXQ_OVFL, 1), 0);
  // Send until datagrams are lost (each send succeeds: UDP does not wait).
  int sent = 0, queued = 0;
  std::string data;
  for (; sent < 64; sent++) ASSERT_EQ(in->sendto(tx, std::string(200, 'd'), kLoopback, 7300), 200);
  while (in->recvmsg(rx, 512, PPC_MSG_DONTWAIT).ret == 200) queued++;
  ASSERT_GT(queued, 0);
  ASSERT_LT(queued, sent);
  // The next datagram is queued with the count of those lost before it.
  ASSERT_EQ(in->sendto(tx, "after", kLoopback, 7300), 5);
  Received r = in->recvmsg(rx, 512, PPC_MSG_DONTWAIT);
  ASSERT_EQ(r.ret, 5);
  const Cmsg *ovfl = r.find(PPC_SOL_SOCKET, PPC_SO_RXQ_OVFL);
  ASSERT_NE(ovfl, nullptr);
  ASSERT_EQ(ovfl->data.size(), 4u);
  compat_u32 drops;
  memcpy(&drops, ovfl->data.data(), 4);
  EXPECT_EQ((int)(uint32_t)drops, sent - queued);
}

// Two processes: a program blocks in its receive until the test's datagram
// wakes it, and answers.
TEST_F(UdpTest, AProgramEchoesAcrossProcesses) {
  int me = bound(kLoopback, 7401);
  long pid = parent->spawn("udp_echo", {"7400", "7401"});
  ASSERT_GT(pid, 0);
  std::string data;
  ppc_sockaddr_in from{};
  // The program is ready once its datagram is here (board time, which
  // jumps when nothing else is left to wait for).
  std::vector<ppc_pollfd> pfd{{me, PPC_POLLIN, 0}};
  if (parent->poll(pfd, 60000) != 1) {
    int status = -1;
    parent->wait(pid, &status, PPC_WNOHANG);
    FAIL() << "no word from the program; its wait status " << status << "\n" << klog();
  }
  ASSERT_EQ(in->recvfrom(me, &data, 2048, 0, &from), 5);
  EXPECT_EQ(data, "ready");
  EXPECT_EQ(inet_port(from), 7400);
  ASSERT_EQ(in->sendto(me, "ping", &from), 4);
  ASSERT_EQ(in->recvfrom(me, &data, 2048, 0, &from), 4);
  EXPECT_EQ(data, "ping");
  int status = -1;
  ASSERT_EQ(parent->wait(pid, &status), pid);
  EXPECT_TRUE(exited(status));
  EXPECT_EQ(exit_status(status), 0);
}

// A socket that SO_VRFID moves out of the only namespace holding it, while
// other threads of its process use it: nothing of the namespace is used
// after it has gone, and every call fails or succeeds as in one namespace
// or the other.
TEST_F(UdpTest, SocketsMoveOutOfTheirLastNamespaceWhileInUse) {
  ASSERT_EQ(ulib::register_program("vrf_move_race", prog_vrf_move_race), 0);
  int status = parent->run("vrf_move_race", {"100"});
  EXPECT_TRUE(exited(status)) << status;
  EXPECT_EQ(exit_status(status), 0);
}

// Datagrams as another host's would arrive: frames written on "lo" by a
// packet socket of root's, each a broadcast from 0.0.0.0 to
// 255.255.255.255 with a UDP checksum of the test's choice.
class UdpFromTheWire : public UdpTest {
 protected:
  static constexpr uint16_t kPort = 7401, kBadCheck = 0x1234;
  void SetUp() override {
    UdpTest::SetUp();
    if (HasFatalFailure()) return;
    lo = std::stoi(parent->read_file("/sys/class/net/lo/ifindex"));
    long fd = in->socket(PPC_SOCK_RAW, 0, PPC_AF_PACKET);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    raw = (int)fd;
  }
  // The one's-complement sum of bytes taken as big-endian 16-bit words.
  static uint32_t sum16(const uint8_t *p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += (uint32_t)p[n - 1] << 8;
    return sum;
  }
  static uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return (uint16_t)~sum;
  }
  static void put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
  }
  // Sends payload to kPort with the right UDP checksum, or a wrong one.
  long send_frame(const std::string &payload, bool good) {
    const size_t ulen = 8 + payload.size(), iplen = 20 + ulen;
    std::vector<uint8_t> f(14 + iplen);
    memset(f.data(), 0xff, 6);  // to every station, from none
    put16(&f[12], 0x0800);
    uint8_t *ip = &f[14], *uh = ip + 20;
    ip[0] = 0x45;
    put16(ip + 2, (uint16_t)iplen);
    ip[8] = 64;
    ip[9] = 17;
    memset(ip + 16, 0xff, 4);  // from 0.0.0.0 to 255.255.255.255
    put16(ip + 10, fold(sum16(ip, 20)));
    put16(uh, 7400);
    put16(uh + 2, kPort);
    put16(uh + 4, (uint16_t)ulen);
    memcpy(uh + 8, payload.data(), payload.size());
    uint16_t check = kBadCheck;
    if (good) {
      // The pseudo-header: the addresses, the protocol and the length.
      uint32_t sum = sum16(ip + 12, 8) + 17 + (uint32_t)ulen;
      check = fold(sum16(uh, ulen, sum));
      if (!check) check = 0xffff;
    }
    put16(uh + 6, check);
    ppc_sockaddr_ll sll{};
    sll.sll_family = PPC_AF_PACKET;
    sll.sll_protocol = to_net<__be16>((uint16_t)0x0800);
    sll.sll_ifindex = lo;
    sll.sll_halen = 6;
    const uint32_t frame = in->scratch(), addr = in->scratch() + 0x8000;
    parent->poke(frame, f.data(), f.size());
    parent->poke(addr, &sll, sizeof sll);
    return in->call(PPC_SYS_SENDTO, {(uint32_t)raw, frame, (uint32_t)f.size(), 0, addr, sizeof sll});
  }
  static unsigned long in_errors() { return init_net.ipv4.udp_statistics[UDP_MIB_INERRORS]; }
  int lo = 0, raw = -1;
};

// A damaged datagram is dropped and counted when a reader meets it, whether
// it reads or peeks, and the reader goes on to the next one; an unprivileged
// user's socket bound to any address takes the broadcasts.
TEST_F(UdpFromTheWire, ADamagedDatagramIsDroppedWhereverItIsRead) {
  UserProcess user("user", 1000, 1000, 0);
  ProcessInet uin{ProcessIo{user}};
  long rx = uin.socket();
  ASSERT_GE(rx, 0);
  ASSERT_EQ(uin.bind((int)rx, kAny, kPort), 0);
  std::vector<ppc_pollfd> pfd{{(int)rx, PPC_POLLIN, 0}};
  const unsigned flags[] = {0, PPC_MSG_PEEK};
  for (unsigned f : flags) {
    SCOPED_TRACE(f ? "peek" : "read");
    const unsigned long errors = in_errors();
    ASSERT_EQ(send_frame("bad", false), 14 + 20 + 8 + 3);
    // An intact one behind it is read in a good datagram's place.
    ASSERT_EQ(send_frame("good", true), 14 + 20 + 8 + 4);
    Received r = uin.recvmsg((int)rx, 2048, f | PPC_MSG_DONTWAIT);
    EXPECT_EQ(r.ret, -EAGAIN);
    EXPECT_EQ(in_errors(), errors + 1);
    r = uin.recvmsg((int)rx, 2048, PPC_MSG_DONTWAIT);
    ASSERT_EQ(r.ret, 4);
    EXPECT_EQ(r.data, "good");
    EXPECT_EQ(inet_host(r.from), kAny);
    EXPECT_EQ(inet_port(r.from), 7400);
    // Nothing is left to make the socket look readable.
    EXPECT_EQ(user.poll(pfd, 0), 0);
    EXPECT_EQ(uin.recvmsg((int)rx, 2048, f | PPC_MSG_DONTWAIT).ret, -EAGAIN);
  }
  EXPECT_EQ(uin.close((int)rx), 0);
}

// A reader blocked in a peek: a damaged datagram is dropped and it waits on
// for the next, which it then sees; while it waits, SIGKILL ends it.
TEST_F(UdpFromTheWire, ABlockedPeekWaitsPastADamagedDatagram) {
  int me = bound(kLoopback, 7400);
  UserProcess user("user", 1000, 1000, 0);
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "reads the next");
    long pid = user.spawn("udp_peek_wait", {std::to_string(kPort), "7400"});
    ASSERT_GT(pid, 0);
    std::string data;
    std::vector<ppc_pollfd> pfd{{me, PPC_POLLIN, 0}};
    ASSERT_EQ(parent->poll(pfd, 60000), 1) << klog();
    ASSERT_EQ(in->recvfrom(me, &data, 2048, PPC_MSG_DONTWAIT), 5);
    struct task_struct *t = find_task_by_vpid((pid_t)pid);
    ASSERT_NE(t, nullptr);
    sim_wait_asleep(t);
    const unsigned long errors = in_errors();
    ASSERT_GT(send_frame("bad", false), 0);
    sim_wait_asleep(t);
    EXPECT_EQ(in_errors(), errors + 1);
    int status = -1;
    if (killed) {
      ASSERT_EQ(user.kill(pid, PPC_SIGKILL), 0);
      ASSERT_EQ(user.wait(pid, &status), pid);
      EXPECT_TRUE(signaled(status));
      EXPECT_EQ(term_sig(status), PPC_SIGKILL);
    } else {
      ASSERT_GT(send_frame("good", true), 0);
      ASSERT_EQ(user.wait(pid, &status), pid);
      EXPECT_TRUE(exited(status));
      EXPECT_EQ(exit_status(status), 0);
    }
  }
}

// Two readers of one socket peek at the same damaged datagrams at once: each
// is dropped once and counted once, whichever reader dropped it.
TEST_F(UdpFromTheWire, TwoReadersPeekAtDamagedDatagramsTogether) {
  int me = bound(kLoopback, 7400);
  UserProcess user("user", 1000, 1000, 0);
  long pid = user.spawn("udp_peek_race", {std::to_string(kPort), "7400"});
  ASSERT_GT(pid, 0);
  std::string data;
  std::vector<ppc_pollfd> pfd{{me, PPC_POLLIN, 0}};
  ASSERT_EQ(parent->poll(pfd, 60000), 1) << klog();
  ASSERT_EQ(in->recvfrom(me, &data, 2048, PPC_MSG_DONTWAIT), 5);
  const unsigned long errors = in_errors();
  const int bad = 40;
  for (int i = 0; i < bad; i++) ASSERT_GT(send_frame("bad", false), 0);
  ASSERT_GT(send_frame("end", true), 0);
  int status = -1;
  ASSERT_EQ(user.wait(pid, &status), pid);
  EXPECT_TRUE(exited(status));
  EXPECT_EQ(exit_status(status), 0);
  EXPECT_EQ(in_errors(), errors + bad);
}

}  // namespace
