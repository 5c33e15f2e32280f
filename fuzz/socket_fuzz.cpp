// Fuzzes the socket calls as the board's C library makes them (socketcall
// with its argument words): IPv4 datagram and packet sockets created, bound,
// connected, sent on and received from with input addresses, lengths, flags,
// message headers and control buffers, socket options with input levels,
// names, lengths and values (the VRF options among them), raw socketcall
// words pointing anywhere, and sockets in a namespace made for the input
// (unshare), as root or as an unprivileged user. Frames made of the input
// (IPv4 and UDP headers with any length, checksum or address, to the ports
// the input's sockets are bound to) are sent by root through a packet socket
// on the loopback and read by those sockets, plainly and with MSG_PEEK.
//
// No call waits unbounded: the typed receives and sends do not wait at all
// (MSG_DONTWAIT), the raw calls that receive or send have MSG_DONTWAIT forced
// into their flags word, and a receive that waits first sets the socket's
// receive timeout (a short time in board time, which the idle board's clock
// moves to at once) itself, as the input's own SO_RCVTIMEO may be none.
#include "harness.h"

#include <cstring>
#include <memory>
#include <vector>

#include "support/inet_calls.h"
#include "uapi/linux/if_packet.h"

using namespace fuzz;
using boardtest::ProcessInet;
using boardtest::ProcessIo;

#include "uapi/linux/sched.h"

namespace {

// The addresses worth reaching: this host, any, the loopback's broadcast,
// another network, and whatever the input says.
uint32_t pick_addr(FuzzedDataProvider &in) {
  static const uint32_t kAddrs[] = {0x7f000001, 0, 0x7fffffff, 0x7f000000, 0x0a000001, 0xffffffff, 0xe0000001};
  if (in.ConsumeBool()) return kAddrs[in.ConsumeIntegralInRange<size_t>(0, std::size(kAddrs) - 1)];
  return in.ConsumeIntegral<uint32_t>();
}

ppc_sockaddr_in pick_sockaddr(FuzzedDataProvider &in) {
  ppc_sockaddr_in sin = boardtest::inet_addr(pick_addr(in), in.ConsumeIntegralInRange<uint16_t>(0, 8));
  if (in.ConsumeBool()) sin.sin_port = boardtest::to_net<__be16>(in.ConsumeIntegral<uint16_t>());
  if (in.ConsumeBool()) sin.sin_family = in.ConsumeIntegralInRange<uint16_t>(0, 20);
  return sin;
}

int pick_option(FuzzedDataProvider &in) {
  // The socket level's options around the board's own (35-43), and beyond.
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 46) : in.ConsumeIntegral<int>();
}

int pick_level(FuzzedDataProvider &in) {
  static const int kLevels[] = {PPC_SOL_SOCKET, 0, PPC_IPPROTO_UDP, 263};
  if (in.ConsumeBool()) return kLevels[in.ConsumeIntegralInRange<size_t>(0, std::size(kLevels) - 1)];
  return in.ConsumeIntegral<int>();
}

int g_lo_ifindex;

struct Actor {
  boardtest::UserProcess *p = nullptr;
  std::unique_ptr<ProcessInet> in;
  // Root in the actor's namespace, who sends the frames.
  boardtest::UserProcess *root = nullptr;
  ProcessInet *sender = nullptr;
  std::vector<int> fds;
  int fd(FuzzedDataProvider &in_) {
    if (fds.empty() || in_.ConsumeIntegralInRange<int>(0, 7) == 0) return in_.ConsumeIntegralInRange<int>(-1, 40);
    return fds[in_.ConsumeIntegralInRange<size_t>(0, fds.size() - 1)];
  }
};

// The flags word of the socket calls that may wait for data or for room, or -1.
int flags_word(int nr) {
  switch (nr) {
    case PPC_SYS_SEND:
    case PPC_SYS_RECV:
    case PPC_SYS_SENDTO:
    case PPC_SYS_RECVFROM: return 3;
    case PPC_SYS_SENDMSG:
    case PPC_SYS_RECVMSG: return 2;
    default: return -1;
  }
}

// Network order into a byte buffer.
void put_be(std::vector<uint8_t> &b, size_t at, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; i++) b[at + i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

// The Internet checksum: a running sum of 16-bit words, then folded.
uint32_t csum_add(uint32_t sum, const uint8_t *p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += (uint32_t)p[i] << 8 | p[i + 1];
  if (n & 1) sum += (uint32_t)p[n - 1] << 8;
  return sum;
}
uint16_t csum_fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return (uint16_t)~sum;
}

// True one time in n, as the input says; false once the input is spent, so
// that what an input leaves unsaid is the well-formed choice.
bool rarely(FuzzedDataProvider &in, int n) { return in.ConsumeIntegralInRange<int>(0, n - 1) == n - 1; }

// An IPv4 datagram carrying UDP from saddr to daddr:dport, well formed unless
// the input says otherwise: header length and options, version, total
// length, fragment bits, protocol, the UDP length, either checksum, bytes
// after the datagram.
std::vector<uint8_t> udp_datagram(FuzzedDataProvider &in, uint32_t saddr, uint32_t daddr, uint16_t dport) {
  size_t ihl = 20 + (rarely(in, 8) ? 4 * in.ConsumeIntegralInRange<size_t>(1, 10) : 0);
  std::vector<uint8_t> payload = in.ConsumeBytes<uint8_t>(
      rarely(in, 2) ? in.ConsumeIntegralInRange<size_t>(0, 2000) : in.ConsumeIntegralInRange<size_t>(0, 64));
  size_t udp_len = 8 + payload.size();
  std::vector<uint8_t> d(ihl + udp_len);
  d[0] = (uint8_t)(0x40 | ihl / 4);
  d[1] = in.ConsumeIntegral<uint8_t>();  // TOS
  put_be(d, 2, (uint32_t)d.size(), 2);
  put_be(d, 4, in.ConsumeIntegral<uint16_t>(), 2);  // id
  // Fragment bits: none, DF, the first or a later fragment, or any.
  static const uint16_t kFrag[] = {0, 0x4000, 0x2000, 0x0001, 0x2001};
  uint16_t frag = 0;
  if (rarely(in, 2))
    frag = rarely(in, 2) ? in.ConsumeIntegral<uint16_t>() : kFrag[in.ConsumeIntegralInRange<size_t>(0, 4)];
  put_be(d, 6, frag, 2);
  d[8] = rarely(in, 2) ? in.ConsumeIntegral<uint8_t>() : 64;  // TTL
  d[9] = rarely(in, 8) ? in.ConsumeIntegral<uint8_t>() : PPC_IPPROTO_UDP;
  put_be(d, 12, saddr, 4);
  put_be(d, 16, daddr, 4);
  for (size_t i = 20; i < ihl; i++) d[i] = in.ConsumeIntegral<uint8_t>();
  uint8_t *udp = d.data() + ihl;
  put_be(d, ihl, rarely(in, 2) ? in.ConsumeIntegral<uint16_t>() : 9, 2);  // source port
  put_be(d, ihl + 2, dport, 2);
  put_be(d, ihl + 4, (uint32_t)udp_len, 2);
  if (!payload.empty()) memcpy(udp + 8, payload.data(), payload.size());
  uint8_t pseudo[12] = {};
  memcpy(pseudo, d.data() + 12, 8);
  pseudo[9] = PPC_IPPROTO_UDP;
  pseudo[10] = (uint8_t)(udp_len >> 8);
  pseudo[11] = (uint8_t)udp_len;
  uint16_t check = csum_fold(csum_add(csum_add(0, pseudo, sizeof pseudo), udp, udp_len));
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 3: check = 0; break;  // none sent
    case 4: check = in.ConsumeIntegral<uint16_t>(); break;
    case 5: check ^= 1; break;
    default: check = check ? check : 0xffff; break;
  }
  put_be(d, ihl + 6, check, 2);
  // Lengths and the version the input may spoil, then bytes beyond the
  // datagram, then the header's checksum (right, or the input's).
  if (rarely(in, 8)) put_be(d, ihl + 4, in.ConsumeIntegral<uint16_t>(), 2);
  if (rarely(in, 8)) put_be(d, 2, in.ConsumeIntegral<uint16_t>(), 2);
  if (rarely(in, 16)) d[0] = in.ConsumeIntegral<uint8_t>();
  if (rarely(in, 8)) {
    std::vector<uint8_t> more = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
    d.insert(d.end(), more.begin(), more.end());
  }
  put_be(d, 10, rarely(in, 8) ? in.ConsumeIntegral<uint16_t>() : csum_fold(csum_add(0, d.data(), ihl)), 2);
  return d;
}

// Reads what is queued on fd, taking it or leaving it there (MSG_PEEK).
void read_queued(ProcessInet &s, int fd, FuzzedDataProvider &in) {
  static const unsigned kFlags[] = {0, PPC_MSG_PEEK, PPC_MSG_PEEK | PPC_MSG_TRUNC, PPC_MSG_TRUNC};
  unsigned flags = rarely(in, 8) ? in.ConsumeIntegral<uint32_t>() : kFlags[in.ConsumeIntegralInRange<size_t>(0, 3)];
  size_t max = in.ConsumeBool() ? 2048 : in.ConsumeIntegralInRange<size_t>(0, 2048);
  if (in.ConsumeBool()) {
    std::string data;
    s.recvfrom(fd, &data, max, flags | PPC_MSG_DONTWAIT);
  } else {
    s.recvmsg(fd, max, flags | PPC_MSG_DONTWAIT, in.ConsumeIntegralInRange<size_t>(0, 256));
  }
}

// A datagram of the input sent by root through a packet socket on the
// loopback, to one of the input's sockets (its port, and its address, this
// host's, a broadcast or any), then read by that socket.
void send_frame(Actor &a, FuzzedDataProvider &in) {
  // One of the input's sockets; a datagram socket made for the frame when it
  // has none, bound to a port when it has none yet.
  int fd;
  if (a.fds.empty() || rarely(in, 8)) {
    long made = a.in->socket();
    if (made < 0) return;
    fd = (int)made;
    a.fds.push_back(fd);
  } else {
    fd = a.fds[in.ConsumeIntegralInRange<size_t>(0, a.fds.size() - 1)];
  }
  ppc_sockaddr_in name{};
  bool bound = a.in->getsockname(fd, &name) == 0 && name.sin_family == PPC_AF_INET;
  if (bound && name.sin_port == boardtest::to_net<__be16>(uint16_t{0})) {
    static const uint32_t kBinds[] = {0, 0xffffffff, boardtest::kLoopback};
    a.in->bind(fd, kBinds[in.ConsumeIntegralInRange<size_t>(0, std::size(kBinds) - 1)],
               in.ConsumeIntegralInRange<uint16_t>(1, 8));
    bound = a.in->getsockname(fd, &name) == 0;
  }
  uint16_t dport = bound && !rarely(in, 8) ? boardtest::inet_port(name) : in.ConsumeIntegral<uint16_t>();
  // To the limited broadcast (what a frame from outside may reach here:
  // this host has no address on its devices but the loopback's), from
  // another host or from one with no address yet; or to the socket's own
  // address or this host (a martian from outside), or anywhere from anywhere.
  uint32_t daddr = 0xffffffff, saddr = 0x0a000002;
  static const uint32_t kDests[] = {boardtest::kLoopback, 0x7fffffff, 0, 0x7f000002, 0xe0000001};
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 3: daddr = bound && boardtest::inet_host(name) ? boardtest::inet_host(name) : boardtest::kLoopback; break;
    case 4: daddr = kDests[in.ConsumeIntegralInRange<size_t>(0, std::size(kDests) - 1)]; break;
    case 5: daddr = pick_addr(in); break;
    default: break;
  }
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 2: saddr = 0; break;
    case 3: saddr = pick_addr(in); break;
    default: break;
  }
  std::vector<uint8_t> datagram = udp_datagram(in, saddr, daddr, dport);

  // The link header the loopback gets: to its own address (zero), to the
  // broadcast address, or to another host's.
  ProcessInet &tx = *a.sender;
  ppc_sockaddr_ll sll{};
  sll.sll_family = PPC_AF_PACKET;
  uint16_t proto = rarely(in, 16) ? in.ConsumeIntegral<uint16_t>() : uint16_t{PPC_ETH_P_IP};
  sll.sll_protocol = boardtest::to_net<__be16>(proto);
  sll.sll_ifindex = g_lo_ifindex;
  sll.sll_halen = 6;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 2: memset(sll.sll_addr, 0xff, 6); break;
    case 3:
      for (int i = 0; i < 6; i++) sll.sll_addr[i] = in.ConsumeIntegral<uint8_t>();
      break;
    default: break;
  }
  long out = tx.socket(PPC_SOCK_DGRAM, 0, PPC_AF_PACKET);
  if (out >= 0) {
    uint32_t to = tx.scratch(), frame = tx.scratch() + 64;
    a.root->put(to, sll);
    a.root->poke(frame, datagram.data(), datagram.size());
    tx.call(PPC_SYS_SENDTO, {(uint32_t)out, frame, (uint32_t)datagram.size(), PPC_MSG_DONTWAIT, to,
                             (uint32_t)sizeof sll});
    tx.close((int)out);
  }
  sim_settle();
  for (int reads = 1 + in.ConsumeIntegralInRange<int>(0, 2); reads > 0; reads--) read_queued(*a.in, fd, in);
}

void one_call(Actor &a, FuzzedDataProvider &in) {
  ProcessInet &s = *a.in;
  switch (in.ConsumeIntegralInRange<int>(0, 14)) {
    case 0: {
      static const int kFamilies[] = {PPC_AF_INET, PPC_AF_PACKET, PPC_AF_UNSPEC, PPC_AF_UNIX};
      int family = in.ConsumeBool() ? kFamilies[in.ConsumeIntegralInRange<size_t>(0, 3)] : in.ConsumeIntegral<int>();
      int type = in.ConsumeBool() ? PPC_SOCK_DGRAM : in.ConsumeIntegral<int>();
      int proto = in.ConsumeBool() ? 0 : in.ConsumeIntegral<int>();
      long fd = s.socket(type, proto, family);
      if (fd >= 0) a.fds.push_back((int)fd);
      break;
    }
    case 1: s.bind(a.fd(in), pick_sockaddr(in), in.ConsumeIntegralInRange<uint32_t>(0, 20)); break;
    case 2: s.connect(a.fd(in), pick_sockaddr(in), in.ConsumeIntegralInRange<uint32_t>(0, 20)); break;
    case 3: {
      ppc_sockaddr_in to = pick_sockaddr(in);
      size_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, 64) : in.ConsumeIntegralInRange<size_t>(0, 20000);
      s.sendto(a.fd(in), std::string(n, 'f'), in.ConsumeBool() ? &to : nullptr,
               in.ConsumeIntegral<uint32_t>() | PPC_MSG_DONTWAIT);
      break;
    }
    case 4: {
      std::string data;
      s.recvfrom(a.fd(in), &data, in.ConsumeIntegralInRange<size_t>(0, 4096), in.ConsumeIntegral<uint32_t>() | PPC_MSG_DONTWAIT);
      break;
    }
    case 5:
      s.recvmsg(a.fd(in), in.ConsumeIntegralInRange<size_t>(0, 4096), in.ConsumeIntegral<uint32_t>() | PPC_MSG_DONTWAIT,
                in.ConsumeIntegralInRange<size_t>(0, 2048));
      break;
    case 6:
      s.setsockopt(a.fd(in), pick_level(in), pick_option(in), in.ConsumeIntegral<int>(),
                   in.ConsumeIntegralInRange<uint32_t>(0, 8));
      break;
    case 7: {
      int v;
      s.getsockopt(a.fd(in), pick_level(in), pick_option(in), &v);
      break;
    }
    case 8: {
      ppc_sockaddr_in name;
      s.getsockname(a.fd(in), &name, in.ConsumeBool());
      break;
    }
    case 9: s.shutdown(a.fd(in), in.ConsumeIntegralInRange<int>(-1, 3)); break;
    case 10: {
      std::vector<ppc_pollfd> fds{{a.fd(in), (short)in.ConsumeIntegral<uint16_t>(), 0}};
      a.p->poll(fds, 0);
      break;
    }
    case 11: {
      // Any call with input words, pointing into the caller's memory or anywhere.
      std::vector<uint32_t> words(6);
      for (uint32_t &w : words) {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
          case 0: w = s.scratch() + in.ConsumeIntegralInRange<uint32_t>(0, 256); break;
          case 1: w = (uint32_t)a.fd(in); break;
          default: w = in.ConsumeIntegral<uint32_t>(); break;
        }
      }
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 256));
      if (!bytes.empty()) a.p->poke(s.scratch(), bytes.data(), bytes.size());
      int nr = in.ConsumeIntegralInRange<int>(-1, 20);
      if (flags_word(nr) >= 0) words[(size_t)flags_word(nr)] |= PPC_MSG_DONTWAIT;
      s.call(nr, words);
      break;
    }
    case 12: {
      // A receive that waits, for a time in board time set just before.
      int fd = a.fd(in);
      ppc_timeval tv;
      tv.tv_sec = 0;
      tv.tv_usec = in.ConsumeIntegralInRange<int>(1, 200000);
      a.p->put(s.scratch(), tv);
      if (s.call(PPC_SYS_SETSOCKOPT, {(uint32_t)fd, PPC_SOL_SOCKET, PPC_SO_RCVTIMEO, s.scratch(), sizeof tv}) != 0)
        break;
      unsigned flags = in.ConsumeIntegral<uint32_t>() & ~(unsigned)PPC_MSG_DONTWAIT;
      size_t max = in.ConsumeIntegralInRange<size_t>(0, 4096);
      if (in.ConsumeBool()) {
        std::string data;
        s.recvfrom(fd, &data, max, flags);
      } else {
        s.recvmsg(fd, max, flags, in.ConsumeIntegralInRange<size_t>(0, 2048));
      }
      break;
    }
    case 13: send_frame(a, in); break;
    default:
      if (!a.fds.empty()) {
        size_t i = in.ConsumeIntegralInRange<size_t>(0, a.fds.size() - 1);
        s.close(a.fds[i]);
        a.fds.erase(a.fds.begin() + (long)i);
      }
      break;
  }
}

// The board's actors keep their buffers between inputs; share them.
ProcessInet &shared_inet(boardtest::UserProcess *p) {
  static std::unique_ptr<ProcessInet> inets[2];
  auto &slot = inets[p == board().user];
  if (!slot) slot = std::make_unique<ProcessInet>(ProcessIo{*p});
  return *slot;
}

Actor actor_for(boardtest::UserProcess *p) {
  Actor a{p, nullptr, board().root, &shared_inet(board().root), {}};
  a.in.reset(new ProcessInet(shared_inet(p)));
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  boot_and_load();
  // The loopback is up, as user space leaves it on the board.
  boardtest::UserProcess &root = *board().root;
  unsigned long flags = std::stoul(root.read_file("/sys/class/net/lo/flags"), nullptr, 0);
  root.write_file("/sys/class/net/lo/flags", std::to_string(flags | 1));
  g_lo_ifindex = std::stoi(root.read_file("/sys/class/net/lo/ifindex"));
  check_klog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  boardtest::UserProcess *p = in.ConsumeBool() ? board().user : board().root;
  // Now and then the input runs in a namespace of its own, made by a process
  // of its own.
  std::unique_ptr<boardtest::UserProcess> own;
  Actor a;
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    own = std::make_unique<boardtest::UserProcess>("fuzzns");
    own->call(ulib::unshare, PPC_CLONE_NEWNET);
    a = Actor{own.get(), std::make_unique<ProcessInet>(ProcessIo{*own}), own.get(), nullptr, {}};
    a.sender = a.in.get();
  } else {
    a = actor_for(p);
  }
  for (int ops = 0; ops < 32 && in.remaining_bytes(); ops++) one_call(a, in);
  for (int fd : a.fds) a.in->close(fd);
  // A thread moved by SO_TASK_VRFID goes home for the next input.
  if (!own) {
    long fd = a.in->socket();
    if (fd >= 0) {
      a.in->setsockopt((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, 0);
      a.in->close((int)fd);
    }
  }
  a.in.reset();
  own.reset();
  check_klog();
  return 0;
}
