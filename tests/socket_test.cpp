// Sockets as processes use them: socketcall's dispatch and records, the
// socket-level options with the board's numbering, the VRF options and their
// privilege rule, time stamps and drop counts as control messages on
// packets looped through "lo", and nothing left behind once the files close.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linux/net.h"
#include "net/dst.h"
#include "net/net_namespace.h"
#include "net/sock.h"
#include "support/process_fixture.h"
#include "support/programs.h"
#include "user/process.h"
#include "uapi/linux/if_packet.h"
#include "uapi/linux/sched.h"

using namespace boardtest;

namespace {

constexpr uint64_t CAP(int c) { return 1ull << c; }
constexpr int kCapNetAdmin = 12, kCapNetRaw = 13, kCapSysAdmin = 21;
// A local experimental ethertype: no protocol of the stack takes it.
constexpr uint16_t kEtherType = 0x88b5;
constexpr long kNow = 1300000000;  // a wall-clock time set for the stamps

class Sockets : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    parent = std::make_unique<UserProcess>("netos");
    buf = parent->alloc(kBuf);
    // Touched now, so that its pages are counted before the test.
    parent->poke(buf, std::vector<uint8_t>(kBuf).data(), kBuf);
    // Once through the paths the tests take, so that caches and the
    // process's own buffers have grown.
    ASSERT_EQ(ulib::register_program("sock_nop", [](const std::vector<std::string> &,
                                                     const std::vector<std::string> &) { return 0; }),
              0);
    ASSERT_EQ(parent->run("sock_nop"), 0);
    ASSERT_EQ(netns_vrfid(*parent), "0\n");
    long fd = parent->socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(parent->setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 4), 0);
    ASSERT_EQ(parent->close((int)fd), 0);
    mark();
  }
  // The process stays until the fixture goes: a test's own TearDown closes
  // its sockets after this check.
  void TearDown() override { check_leftovers(); }
  int sock(int type = PPC_SOCK_DGRAM, int proto = 0, UserProcess *q = nullptr) {
    long fd = (q ? q : parent.get())->socket(PPC_AF_PACKET, type, proto);
    EXPECT_GE(fd, 0);
    return (int)fd;
  }
  int vrfid_of(int fd, UserProcess *q = nullptr) {
    int v = -1;
    EXPECT_EQ((q ? q : parent.get())->getsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, &v), 0);
    return v;
  }
  std::string netns_vrfid(UserProcess &q) { return q.read_file("/proc/net/vrfid"); }
  static constexpr size_t kBuf = 65536;
  uint32_t buf = 0;
};

TEST_F(Sockets, SocketcallDispatchesAsTheBoardsCLibraryCallsIt) {
  // Calls outside 1..18 and an unreadable argument block, made raw: the
  // entry's own dispatch is under test.
  EXPECT_EQ(parent->sys(PPC_NR_socketcall, 0, buf), -EINVAL);
  EXPECT_EQ(parent->sys(PPC_NR_socketcall, 19, buf), -EINVAL);
  EXPECT_EQ(parent->sys(PPC_NR_socketcall, PPC_SYS_SOCKET, 0x1000), -EFAULT);
  struct Case {
    int family, type, proto;
    long want;
  } cases[] = {
      {PPC_AF_MAX, PPC_SOCK_DGRAM, 0, -EAFNOSUPPORT},
      {-1, PPC_SOCK_DGRAM, 0, -EAFNOSUPPORT},
      {30, PPC_SOCK_DGRAM, 0, -EAFNOSUPPORT},  // no such family registered
      {PPC_AF_PACKET, PPC_SOCK_MAX, 0, -EINVAL},
      {PPC_AF_PACKET, PPC_SOCK_DGRAM | 0x100, 0, -EINVAL},  // a flag that is not CLOEXEC or NONBLOCK
      {PPC_AF_PACKET, PPC_SOCK_STREAM, 0, -ESOCKTNOSUPPORT},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parent->socket(c.family, c.type, c.proto), c.want) << c.family << " " << c.type;

  // A socket is a file: fstat says so; a call on another file is refused.
  int fd = sock(PPC_SOCK_RAW);
  ASSERT_EQ(parent->fstat(fd, buf), 0);
  EXPECT_EQ((uint32_t)parent->get<ppc_stat>(buf).st_mode & PPC_S_IFMT, (uint32_t)PPC_S_IFSOCK);
  long file = parent->open("/proc/net/vrfid", PPC_O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_EQ(parent->socketcall(PPC_SYS_SHUTDOWN, {(uint32_t)file, 0}), -ENOTSOCK);
  EXPECT_EQ(parent->getsockopt_int((int)file, PPC_SOL_SOCKET, PPC_SO_TYPE, nullptr), -ENOTSOCK);
  EXPECT_EQ(parent->socketcall(PPC_SYS_SHUTDOWN, {200, 0}), -EBADF);
  // Operations a packet socket does not have.
  EXPECT_EQ(parent->socketcall(PPC_SYS_LISTEN, {(uint32_t)fd, 5}), -EOPNOTSUPP);
  EXPECT_EQ(parent->socketcall(PPC_SYS_CONNECT, {(uint32_t)fd, buf, 16}), -EOPNOTSUPP);
  EXPECT_EQ(parent->socketcall(PPC_SYS_SOCKETPAIR, {PPC_AF_PACKET, PPC_SOCK_DGRAM, 0, buf}), -EOPNOTSUPP);
  EXPECT_EQ(parent->close((int)file), 0);
  EXPECT_EQ(parent->close(fd), 0);
  // Nonblocking from creation: a receive with nothing queued does not wait.
  fd = sock(PPC_SOCK_DGRAM | PPC_SOCK_NONBLOCK);
  EXPECT_EQ(parent->read(fd, buf, 100), -EAGAIN);
  EXPECT_EQ(parent->close(fd), 0);
}

TEST_F(Sockets, PacketSocketsNeedCapNetRaw) {
  UserProcess user("user", 1000, 1000, 0);
  EXPECT_EQ(user.socket(PPC_AF_PACKET, PPC_SOCK_RAW, 0), -EPERM);
  UserProcess raw("raw", 1000, 1000, CAP(kCapNetRaw));
  long fd = raw.socket(PPC_AF_PACKET, PPC_SOCK_RAW, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(raw.close((int)fd), 0);
}

// The board's SOL_SOCKET numbers: stock PowerPC below 35, the VRF options,
// nothing at 37, the renumbered options at 38-43, nothing above.
TEST_F(Sockets, SocketOptionNumbers) {
  int fd = sock(PPC_SOCK_RAW);
  struct Case {
    int opt;
    long set_result;  // setting 1
    long get_result;
    int got;          // after the set, when both succeed
  } cases[] = {
      {PPC_SO_TYPE, -ENOPROTOOPT, 0, PPC_SOCK_RAW},
      {PPC_SO_BROADCAST, 0, 0, 1},
      {PPC_SO_RCVLOWAT, 0, 0, 1},
      {PPC_SO_SNDLOWAT, -ENOPROTOOPT, 0, 1},
      {PPC_SO_PASSCRED, 0, 0, 1},
      {PPC_SO_TIMESTAMP, 0, 0, 1},
      {PPC_SO_VRFID, 0, 0, 1},
      {PPC_SO_TASK_VRFID, -1, -ENOPROTOOPT, 0},  // set is covered below
      {37, -ENOPROTOOPT, -ENOPROTOOPT, 0},
      {PPC_SO_TIMESTAMPNS, 0, 0, 1},
      {PPC_SO_MARK, 0, 0, 1},
      {PPC_SO_TIMESTAMPING, 0, 0, 1},
      {PPC_SO_PROTOCOL, -ENOPROTOOPT, 0, 0},
      {PPC_SO_DOMAIN, -ENOPROTOOPT, 0, PPC_AF_PACKET},
      {PPC_SO_RXQ_OVFL, 0, 0, 1},
      {44, -ENOPROTOOPT, -ENOPROTOOPT, 0},
      {200, -ENOPROTOOPT, -ENOPROTOOPT, 0},
  };
  for (const Case &c : cases) {
    if (c.set_result != -1) EXPECT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, c.opt, 1), c.set_result) << c.opt;
    int v = -1;
    EXPECT_EQ(parent->getsockopt_int(fd, PPC_SOL_SOCKET, c.opt, &v), c.get_result) << c.opt;
    if (c.get_result == 0) EXPECT_EQ(v, c.got) << c.opt;
    // SO_VRFID 1 moved the socket into VRF 1; the table goes on from there.
  }
  // SO_TIMESTAMPNS set reads back as SO_TIMESTAMPNS, not SO_TIMESTAMP.
  int v = -1;
  EXPECT_EQ(parent->getsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_TIMESTAMP, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(parent->close(fd), 0);
}

// Lengths, bad pointers and the records other than ints, as the board's
// user space lays them out.
TEST_F(Sockets, OptionRecordsAndLengths) {
  int fd = sock();
  uint32_t val = buf, len = buf + 64;
  auto setopt = [&](int opt, uint32_t v, uint32_t l) {
    return parent->socketcall(PPC_SYS_SETSOCKOPT, {(uint32_t)fd, PPC_SOL_SOCKET, (uint32_t)opt, v, l});
  };
  auto getopt = [&](int opt, int l) {
    parent->put(len, compat_int_t(l));
    return parent->socketcall(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, PPC_SOL_SOCKET, (uint32_t)opt, val, len});
  };
  parent->put(val, compat_int_t(4));
  EXPECT_EQ(setopt(PPC_SO_VRFID, val, 3), -EINVAL);
  EXPECT_EQ(setopt(PPC_SO_VRFID, val, (uint32_t)-1), -EINVAL);
  EXPECT_EQ(setopt(PPC_SO_VRFID, 0x1000, 4), -EFAULT);
  EXPECT_EQ(vrfid_of(fd), 0) << "a failed set moved the socket";
  EXPECT_EQ(getopt(PPC_SO_VRFID, -1), -EINVAL);
  parent->put(len, compat_int_t(4));
  EXPECT_EQ(parent->socketcall(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 0x1000, len}), -EFAULT);
  EXPECT_EQ(parent->socketcall(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, val, 0x1000}), -EFAULT);

  // A short length gets the leading bytes of the board's big-endian int.
  ASSERT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 16), 0);
  parent->poke32(val, 0xdeadbeef);
  ASSERT_EQ(getopt(PPC_SO_VRFID, 2), 0);
  EXPECT_EQ(parent->get<compat_int_t>(len), 2);
  EXPECT_EQ(parent->peek32(val), 0x0000beefu);
  ASSERT_EQ(getopt(PPC_SO_VRFID, 100), 0);
  EXPECT_EQ(parent->get<compat_int_t>(len), 4);
  EXPECT_EQ(parent->peek32(val), 16u);

  // Receive buffer: doubled, with the stock floor.
  ASSERT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_RCVBUF, 5000), 0);
  int v = 0;
  ASSERT_EQ(parent->getsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_RCVBUF, &v), 0);
  EXPECT_EQ(v, 10000);
  ASSERT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_RCVBUF, 1), 0);
  ASSERT_EQ(parent->getsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_RCVBUF, &v), 0);
  EXPECT_EQ(v, 256);

  // Linger and receive timeout records.
  ppc_linger ling;
  ling.l_onoff = 1;
  ling.l_linger = 7;
  parent->put(val, ling);
  EXPECT_EQ(setopt(PPC_SO_LINGER, val, 4), -EINVAL);
  ASSERT_EQ(setopt(PPC_SO_LINGER, val, sizeof ling), 0);
  parent->put(val, ppc_linger{});
  ASSERT_EQ(getopt(PPC_SO_LINGER, 100), 0);
  EXPECT_EQ(parent->get<compat_int_t>(len), 8);
  EXPECT_EQ((int)parent->get<ppc_linger>(val).l_onoff, 1);
  EXPECT_EQ((int)parent->get<ppc_linger>(val).l_linger, 7);
  ppc_timeval tv;
  tv.tv_sec = 2;
  tv.tv_usec = 500000;
  parent->put(val, tv);
  ASSERT_EQ(setopt(PPC_SO_RCVTIMEO, val, sizeof tv), 0);
  parent->put(val, ppc_timeval{});
  ASSERT_EQ(getopt(PPC_SO_RCVTIMEO, 8), 0);
  EXPECT_EQ((long)parent->get<ppc_timeval>(val).tv_sec, 2);
  EXPECT_EQ((long)parent->get<ppc_timeval>(val).tv_usec, 500000);
  tv.tv_usec = 1000000;
  parent->put(val, tv);
  EXPECT_EQ(setopt(PPC_SO_RCVTIMEO, val, sizeof tv), -EDOM);

  // A device by name (the socket is in VRF 16 now): at most 15 bytes are
  // read, the rest ignored.
  parent->poke(val, "lo16", 4);
  EXPECT_EQ(setopt(PPC_SO_BINDTODEVICE, val, 4), 0);
  parent->poke(val, "nosuchdevice", 12);
  EXPECT_EQ(setopt(PPC_SO_BINDTODEVICE, val, 12), -ENODEV);
  parent->poke(val, "lo16\0garbagegarbagegarbage", 24);
  EXPECT_EQ(setopt(PPC_SO_BINDTODEVICE, val, 24), 0);
  EXPECT_EQ(setopt(PPC_SO_BINDTODEVICE, val, 0), 0);  // unbinds
  EXPECT_EQ(setopt(PPC_SO_BINDTODEVICE, 0x1000, 4), -EFAULT);
  EXPECT_EQ(parent->close(fd), 0);
}

TEST_F(Sockets, OptionsThatNeedCapNetAdmin) {
  UserProcess raw("raw", 1000, 1000, CAP(kCapNetRaw));
  long fd = raw.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(raw.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_MARK, 5), -EPERM);
  EXPECT_EQ(raw.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_RCVBUFFORCE, 5), -EPERM);
  EXPECT_EQ(raw.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_PRIORITY, 7), -EPERM);
  EXPECT_EQ(raw.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_PRIORITY, 6), 0);
  int v = -1;
  EXPECT_EQ(raw.getsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_MARK, &v), 0);
  EXPECT_EQ(v, 0);
  // Entering a boot VRF needs no privilege.
  EXPECT_EQ(raw.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 2), 0);
  EXPECT_EQ(vrfid_of((int)fd, &raw), 2);
  EXPECT_EQ(raw.close((int)fd), 0);

  UserProcess admin("admin", 1000, 1000, CAP(kCapNetRaw) | CAP(kCapNetAdmin));
  fd = admin.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(admin.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_MARK, 5), 0);
  EXPECT_EQ(admin.getsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_MARK, &v), 0);
  EXPECT_EQ(v, 5);
  // The buffer sizes asked for are doubled (the bookkeeping's half), past
  // the limit only when forced; a forced size stays positive however large
  // or negative the value asked for.
  const int kMax2 = 2 * 112640, kMostEven = 0x7ffffffe;
  struct Size {
    int opt, value, want;
  } sizes[] = {
      {PPC_SO_RCVBUF, 1000, 2000},          {PPC_SO_RCVBUF, 0x7fffffff, kMax2},
      {PPC_SO_RCVBUF, -1, kMax2},           {PPC_SO_RCVBUF, 1, 256},
      {PPC_SO_RCVBUFFORCE, 1 << 30, kMostEven}, {PPC_SO_RCVBUFFORCE, 0x60000000, kMostEven},
      {PPC_SO_RCVBUFFORCE, 0x7fffffff, kMostEven}, {PPC_SO_RCVBUFFORCE, 300000, 600000},
      {PPC_SO_RCVBUFFORCE, -1, 256},        {PPC_SO_RCVBUFFORCE, (int)0x80000000, 256},
      {PPC_SO_SNDBUF, 0x7fffffff, kMax2},   {PPC_SO_SNDBUF, 1, 2048},
      {PPC_SO_SNDBUFFORCE, 1 << 30, kMostEven}, {PPC_SO_SNDBUFFORCE, 0x7fffffff, kMostEven},
      {PPC_SO_SNDBUFFORCE, (int)0x80000000, 2048},
  };
  for (const Size &c : sizes) {
    const int get = c.opt == PPC_SO_RCVBUFFORCE ? PPC_SO_RCVBUF : c.opt == PPC_SO_SNDBUFFORCE ? PPC_SO_SNDBUF : c.opt;
    EXPECT_EQ(admin.setsockopt_int((int)fd, PPC_SOL_SOCKET, c.opt, c.value), 0) << c.opt << " " << c.value;
    EXPECT_EQ(admin.getsockopt_int((int)fd, PPC_SOL_SOCKET, get, &v), 0);
    EXPECT_EQ(v, c.want) << c.opt << " " << c.value;
  }
  EXPECT_EQ(admin.close((int)fd), 0);
}

TEST_F(Sockets, SoVrfidMovesTheSocketOnly) {
  int fd = sock();
  EXPECT_EQ(vrfid_of(fd), 0);
  for (int id : {1, 2, 4, 8, 16, 0, 4}) {
    EXPECT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, id), 0) << id;
    EXPECT_EQ(vrfid_of(fd), id);
  }
  // The current id again: nothing to do.
  EXPECT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 4), 0);
  // No namespace has these: nothing changes.
  for (int id : {3, 5, 32, -1, 255}) {
    EXPECT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, id), -EINVAL) << id;
    EXPECT_EQ(vrfid_of(fd), 4);
  }
  // The task stays where it was; its next socket too.
  EXPECT_EQ(netns_vrfid(*parent), "0\n");
  int fd2 = sock();
  EXPECT_EQ(vrfid_of(fd2), 0);
  EXPECT_EQ(parent->close(fd2), 0);
  EXPECT_EQ(parent->close(fd), 0);
}

// SO_VRFID from a program without privileges that passes what a hostile
// one would: bad lengths, pointers that are unmapped, read-only or the
// kernel's, ids no namespace has. Each call gives the stock error, and only
// the calls that succeed move the socket.
TEST_F(Sockets, SoVrfidFromAnUnprivilegedUser) {
  UserProcess user("user", 1000, 1000, 0);
  long fd = user.socket(PPC_AF_INET, PPC_SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  const uint32_t rw = user.alloc(4096), len = rw + 64;
  const long ro = user.mmap(0, 4096, PPC_PROT_READ, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS, -1, 0);
  ASSERT_GT(ro, 0);
  const uint32_t kUnmapped = 0x1000, kKernel = 0xc0000000;
  auto vrfid = [&] {
    int v = -1;
    EXPECT_EQ(user.getsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, &v), 0);
    return v;
  };

  struct {
    uint32_t val;  // where the value lies (rw: `value` is written there)
    int value;
    uint32_t len;
    long want;
    int then;  // the socket's id afterwards
  } sets[] = {
      {rw, 4, 0, -EINVAL, 0},
      {rw, 4, 3, -EINVAL, 0},
      {rw, 4, 0xffffffff, -EINVAL, 0},  // a negative length
      {rw, 4, 0x80000000, -EINVAL, 0},
      {0, 0, 4, -EFAULT, 0},
      {kUnmapped, 0, 4, -EFAULT, 0},
      {kKernel, 0, 4, -EFAULT, 0},
      {rw, -1, 4, -EINVAL, 0},
      {rw, 3, 4, -EINVAL, 0},
      {rw, 256, 4, -EINVAL, 0},
      {rw, 0x104, 4, -EINVAL, 0},  // 4 in its low byte only
      {rw, INT32_MIN, 4, -EINVAL, 0},
      {rw, INT32_MAX, 4, -EINVAL, 0},
      {rw, 255, 4, -EPERM, 0},          // a namespace user space made: CAP_SYS_ADMIN only
      {(uint32_t)ro, 0, 4, 0, 0},      // reads as 0: where it is already
      {rw, 8, 0x7fffffff, 0, 8},       // a long record: its first int
      {rw, 0, 4, 0, 0},
  };
  for (const auto &c : sets) {
    if (c.val == rw) user.put(rw, compat_int_t(c.value));
    EXPECT_EQ(user.socketcall(PPC_SYS_SETSOCKOPT, {(uint32_t)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, c.val, c.len}), c.want)
        << std::hex << c.val << " " << std::dec << c.value << " " << c.len;
    EXPECT_EQ(vrfid(), c.then) << c.value;
  }

  // Reading it back: the length and the value each go through a user pointer.
  struct {
    uint32_t val, lenp;
    int len;  // written at lenp when it is `len`
    long want;
  } gets[] = {
      {rw, 0, 4, -EFAULT},
      {rw, kUnmapped, 4, -EFAULT},
      {rw, kKernel, 4, -EFAULT},
      {rw, (uint32_t)ro, 4, -EFAULT},  // reads as 0, and cannot be written back
      {kUnmapped, len, 4, -EFAULT},
      {kKernel, len, 4, -EFAULT},
      {(uint32_t)ro, len, 4, -EFAULT},
      {rw, len, -1, -EINVAL},
      {rw, len, INT32_MIN, -EINVAL},
      {kKernel, len, 0, 0},  // nothing to write
  };
  for (const auto &c : gets) {
    user.put(len, compat_int_t(c.len));
    EXPECT_EQ(user.socketcall(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, c.val, c.lenp}), c.want)
        << std::hex << c.val << " " << c.lenp << " " << std::dec << c.len;
  }
  EXPECT_EQ(user.close((int)fd), 0);
}

TEST_F(Sockets, SoTaskVrfidMovesTheCallingTask) {
  UserProcess q("vrfuser");
  long fd = q.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(q.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 3), -EINVAL);
  EXPECT_EQ(netns_vrfid(q), "0\n");
  ASSERT_EQ(q.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 8), 0);
  EXPECT_EQ(netns_vrfid(q), "8\n");
  EXPECT_EQ(vrfid_of((int)fd, &q), 0) << "the socket that carried the call stays";
  long fd2 = q.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
  ASSERT_GE(fd2, 0);
  EXPECT_EQ(vrfid_of((int)fd2, &q), 8);
  ASSERT_EQ(q.setsockopt_int((int)fd2, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 16), 0);
  EXPECT_EQ(netns_vrfid(q), "10\n");
  ASSERT_EQ(q.setsockopt_int((int)fd2, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 16), 0);  // already there
  // Another process is not moved.
  EXPECT_EQ(netns_vrfid(*parent), "0\n");
  EXPECT_EQ(q.close((int)fd2), 0);
  EXPECT_EQ(q.close((int)fd), 0);
}

// The network namespace's VRF id as this thread sees it in /proc/net/vrfid.
std::string vrfid_file() {
  std::string s = read_small_file("/proc/net/vrfid", 16);
  return s.empty() ? "error" : s;
}

// A program whose second thread moves itself into VRF 8 through the user
// runtime's socket calls: only that thread moves, the process's first
// thread stays where it was.
int prog_thread_vrf(const std::vector<std::string> &, const std::vector<std::string> &) {
  long fd = ulib::socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
  if (fd < 0) return 1;
  uint32_t v = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  std::atomic<int> state{0};
  ulib::spawn_thread([&] {
    ulib::store32(v, 8);
    long r = ulib::setsockopt((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, v, 4);
    state = (r == 0 && vrfid_file() == "8\n") ? 1 : 2;
    return 0;
  });
  while (!state) ulib::sched_yield();
  if (state != 1) return 2;
  if (vrfid_file() != "0\n") return 3;
  // The socket stays in VRF 0: read SO_VRFID back through the runtime.
  ulib::store32(v + 4, 4);
  if (ulib::getsockopt((int)fd, PPC_SOL_SOCKET, PPC_SO_VRFID, v, v + 4) != 0) return 4;
  if (ulib::load32(v) != 0 || ulib::load32(v + 4) != 4) return 5;
  return 0;
}

TEST_F(Sockets, SoTaskVrfidMovesOnlyTheCallingThread) {
  ASSERT_EQ(ulib::register_program("thread_vrf", prog_thread_vrf), 0);
  int status = parent->run("thread_vrf");
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << status;
}

// A namespace that user space made (id 255) is entered by a VRF option only
// with CAP_SYS_ADMIN, and lives as long as a socket points into it.
TEST_F(Sockets, UserNamespacesNeedCapSysAdminAndLiveWhileASocketIsInThem) {
  int fd = sock();
  EXPECT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 255), -EINVAL) << "no such namespace yet";
  {
    UserProcess maker("maker");
    ASSERT_EQ(maker.call(ulib::unshare, PPC_CLONE_NEWNET), 0);
    EXPECT_EQ(netns_vrfid(maker), "ff\n");
    long inside = maker.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
    ASSERT_GE(inside, 0);
    EXPECT_EQ(vrfid_of((int)inside, &maker), 255);
    // The maker leaves; its socket keeps the namespace.
    ASSERT_EQ(maker.setsockopt_int((int)inside, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 0), 0);
    EXPECT_EQ(netns_vrfid(maker), "0\n");
    sim_settle();

    UserProcess raw("raw", 1000, 1000, CAP(kCapNetRaw));
    long rfd = raw.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
    ASSERT_GE(rfd, 0);
    EXPECT_EQ(raw.setsockopt_int((int)rfd, PPC_SOL_SOCKET, PPC_SO_VRFID, 255), -EPERM);
    EXPECT_EQ(raw.setsockopt_int((int)rfd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 255), -EPERM);
    EXPECT_EQ(vrfid_of((int)rfd, &raw), 0);
    EXPECT_EQ(netns_vrfid(raw), "0\n");
    EXPECT_EQ(raw.close((int)rfd), 0);

    // With the privilege, our socket moves in; closing the maker's leaves it ours alone.
    ASSERT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 255), 0);
    EXPECT_EQ(maker.close((int)inside), 0);
  }
  sim_settle();
  EXPECT_EQ(vrfid_of(fd), 255);
  // Back to a boot VRF: the namespace loses its last reference and goes.
  ASSERT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 1), 0);
  sim_settle();
  EXPECT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 255), -EINVAL);
  EXPECT_EQ(parent->close(fd), 0);
}

// The fault that moving a socket kept the old namespace's cached route: the
// move drops it.
TEST_F(Sockets, SoVrfidDropsTheCachedRoute) {
  int fd = sock();
  struct socket *sock;
  {
    AsTask as(parent->task());
    int err = 0;
    sock = sockfd_lookup(fd, &err);
    ASSERT_NE(sock, nullptr) << err;
    sockfd_put(sock);
  }
  static int destroyed;
  destroyed = 0;
  static const struct dst_ops ops = {.family = 0, .destroy = [](struct dst_entry *) { destroyed++; }};
  struct dst_entry route = {};
  atomic_set(&route.__refcnt, 1);  // the socket's
  route.ops = &ops;
  sk_dst_set(sock->sk, &route);
  ASSERT_EQ(parent->setsockopt_int(fd, PPC_SOL_SOCKET, PPC_SO_VRFID, 2), 0);
  EXPECT_EQ(sock->sk->sk_dst_cache, nullptr);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(parent->close(fd), 0);
}

// A kernel socket made inside a VRF's namespace.
TEST_F(Sockets, KernelSocketInAVrf) {
  struct net *net = get_net_ns_by_vrfid(2);
  ASSERT_NE(net, nullptr);
  struct socket *ksock = nullptr;
  ASSERT_EQ(net_sock_create_kern(net, AF_PACKET, SOCK_DGRAM, 0, &ksock), 0);
  EXPECT_EQ(sock_net(ksock->sk)->vrfid, 2);
  EXPECT_EQ(ksock->file, nullptr);
  sock_release(ksock);
  put_net(net);
  EXPECT_EQ(net_sock_create_kern(&init_net, 99, SOCK_DGRAM, 0, &ksock), -EAFNOSUPPORT);
}

// Frames looped through "lo" by a packet socket: what recvmsg hands back.
class LoopedFrames : public Sockets {
 protected:
  void SetUp() override {
    Sockets::SetUp();
    if (HasFatalFailure()) return;
    addr = buf + 0x100;
    iovp = buf + 0x200;
    msg = buf + 0x300;
    ctl = buf + 0x400;
    data = buf + 0x1000;
    lo = std::stoi(parent->read_file("/sys/class/net/lo/ifindex"));
    // Bring lo up, as the network OS does at start.
    ASSERT_GT(parent->write_file("/sys/class/net/lo/flags", "0x9"), 0);
    rx = sock(PPC_SOCK_DGRAM, htons_board(kEtherType));
    ppc_sockaddr_ll sll = to_lo();
    parent->put(addr, sll);
    ASSERT_EQ(parent->socketcall(PPC_SYS_BIND, {(uint32_t)rx, addr, sizeof sll}), 0);
    tx = sock(PPC_SOCK_DGRAM);
    sim_settle();
    base = before;
    before = Leftovers::now();
  }
  void TearDown() override {
    Sockets::TearDown();
    EXPECT_EQ(parent->close(tx), 0);
    EXPECT_EQ(parent->close(rx), 0);
    sim_settle();
    EXPECT_EQ(Leftovers::now().sockets, base.sockets);
  }
  // The protocol as the board's C library passes it: htons, a no-op on the board.
  static int htons_board(uint16_t v) { return v; }
  ppc_sockaddr_ll to_lo() {
    ppc_sockaddr_ll sll = {};
    sll.sll_family = PPC_AF_PACKET;
    sll.sll_protocol = cpu_to_be16(kEtherType);
    sll.sll_ifindex = lo;
    sll.sll_halen = 6;
    return sll;
  }
  long send(const std::string &payload) {
    ppc_sockaddr_ll sll = to_lo();
    parent->put(addr, sll);
    parent->poke(data, payload.data(), payload.size());
    return parent->socketcall(PPC_SYS_SENDTO, {(uint32_t)tx, data, (uint32_t)payload.size(), 0, addr, sizeof sll});
  }
  // recvmsg into data (up to n bytes) and a control buffer of clen bytes.
  long recv(uint32_t n, uint32_t clen, unsigned flags = 0) {
    ppc_iovec iov;
    iov.iov_base = uptr(data);
    iov.iov_len = n;
    parent->put(iovp, iov);
    ppc_msghdr m = {};
    m.msg_name = uptr(addr);
    m.msg_namelen = sizeof(ppc_sockaddr_ll);
    m.msg_iov = uptr(iovp);
    m.msg_iovlen = 1;
    m.msg_control = uptr(ctl);
    m.msg_controllen = clen;
    parent->put(msg, m);
    return parent->socketcall(PPC_SYS_RECVMSG, {(uint32_t)rx, msg, flags});
  }
  ppc_msghdr got() { return parent->get<ppc_msghdr>(msg); }
  ppc_cmsghdr cmsg(uint32_t off = 0) { return parent->get<ppc_cmsghdr>(ctl + off); }
  int lo = 0, rx = -1, tx = -1;
  Leftovers base{};  // before the two sockets
  uint32_t addr = 0, data = 0, iovp = 0, msg = 0, ctl = 0;
};

TEST_F(LoopedFrames, DatagramWithItsLinkAddress) {
  ASSERT_EQ(send("hello, lo"), 9);
  ASSERT_EQ(recv(100, 0), 9);
  EXPECT_EQ(std::string((const char *)parent->peek_bytes(data, 9).data(), 9), "hello, lo");
  ppc_msghdr m = got();
  EXPECT_EQ((int)m.msg_namelen, (int)offsetof(ppc_sockaddr_ll, sll_addr) + 6);
  EXPECT_EQ((uint32_t)m.msg_controllen, 0u);
  ppc_sockaddr_ll from = parent->get<ppc_sockaddr_ll>(addr);
  EXPECT_EQ((int)from.sll_family, PPC_AF_PACKET);
  EXPECT_EQ((int)from.sll_ifindex, lo);
  EXPECT_EQ(be16_to_cpu(from.sll_protocol), kEtherType);
  // Cut short: MSG_TRUNC, and the whole length when asked for.
  ASSERT_EQ(send("0123456789"), 10);
  EXPECT_EQ(recv(4, 0, PPC_MSG_TRUNC), 10);
  EXPECT_TRUE((uint32_t)got().msg_flags & PPC_MSG_TRUNC);
  // Nothing more queued.
  EXPECT_EQ(recv(100, 0, PPC_MSG_DONTWAIT), -EAGAIN);
}

TEST_F(LoopedFrames, TimestampsArriveAsControlMessages) {
  struct Case {
    int opt, type;
    uint32_t len;
  } cases[] = {{PPC_SO_TIMESTAMPNS, PPC_SCM_TIMESTAMPNS, sizeof(ppc_timespec)},
               {PPC_SO_TIMESTAMP, PPC_SCM_TIMESTAMP, sizeof(ppc_timeval)}};
  sim_wall_clock_set((u64)kNow * 1000000000ull);
  for (const Case &c : cases) {
    ASSERT_EQ(parent->setsockopt_int(rx, PPC_SOL_SOCKET, c.opt, 1), 0);
    ASSERT_EQ(send("stamp"), 5);
    ASSERT_EQ(recv(100, 64), 5);
    EXPECT_EQ((uint32_t)got().msg_controllen, PPC_CMSG_SPACE(c.len)) << c.opt;
    ppc_cmsghdr h = cmsg();
    EXPECT_EQ((int)h.cmsg_level, PPC_SOL_SOCKET);
    EXPECT_EQ((int)h.cmsg_type, c.type);
    EXPECT_EQ((uint32_t)h.cmsg_len, PPC_CMSG_LEN(c.len));
    // Seconds first, in the board's order: the wall clock's.
    long sec = parent->get<compat_long_t>(ctl + sizeof(ppc_cmsghdr));
    EXPECT_GE(sec, kNow) << c.opt;
    EXPECT_LT(sec, kNow + 60) << c.opt;
  }
  // A control buffer too short for one header: MSG_CTRUNC and nothing written.
  ASSERT_EQ(send("stamp"), 5);
  ASSERT_EQ(recv(100, 8), 5);
  EXPECT_TRUE((uint32_t)got().msg_flags & PPC_MSG_CTRUNC);
  EXPECT_EQ((uint32_t)got().msg_controllen, 0u);
  // Off again: no control message.
  ASSERT_EQ(parent->setsockopt_int(rx, PPC_SOL_SOCKET, PPC_SO_TIMESTAMP, 0), 0);
  ASSERT_EQ(send("plain"), 5);
  ASSERT_EQ(recv(100, 64), 5);
  EXPECT_EQ((uint32_t)got().msg_controllen, 0u);
}

// SO_RXQ_OVFL: the packets the queue had no room for, on the next one queued.
TEST_F(LoopedFrames, DropCountArrivesAsControlMessage43) {
  ASSERT_EQ(parent->setsockopt_int(rx, PPC_SOL_SOCKET, PPC_SO_RXQ_OVFL, 1), 0);
  ASSERT_EQ(parent->setsockopt_int(rx, PPC_SOL_SOCKET, PPC_SO_RCVBUF, 1024), 0);
  std::string payload(200, 'x');
  const int burst = 20;
  for (int i = 0; i < burst; i++) ASSERT_EQ(send(payload), 200);
  sim_settle();
  ASSERT_EQ(recv(1000, 64, PPC_MSG_DONTWAIT), 200);  // room for one more
  EXPECT_EQ((uint32_t)got().msg_controllen, 0u) << "queued before any drop";
  ASSERT_EQ(send(payload), 200);
  sim_settle();
  int received = 1;
  uint32_t last_drops = 0;
  while (recv(1000, 64, PPC_MSG_DONTWAIT) == 200) {
    received++;
    if ((uint32_t)got().msg_controllen) {
      ppc_cmsghdr h = cmsg();
      EXPECT_EQ((int)h.cmsg_level, PPC_SOL_SOCKET);
      EXPECT_EQ((int)h.cmsg_type, PPC_SO_RXQ_OVFL);
      last_drops = parent->peek32(ctl + sizeof(ppc_cmsghdr));
    }
  }
  ASSERT_LT(received, burst + 1) << "the queue never filled";
  EXPECT_EQ(last_drops, (uint32_t)(burst + 1 - received));
}

}  // namespace
