// Fuzzes the socket calls as the board's C library makes them (socketcall
// with its argument words): IPv4 datagram and packet sockets created, bound,
// connected, sent on and received from with input addresses, lengths, flags,
// message headers and control buffers, socket options with input levels,
// names, lengths and values (the VRF options among them), raw socketcall
// words pointing anywhere, and sockets in a namespace made for the input
// (unshare), as root or as an unprivileged user.
#include "harness.h"

#include <memory>
#include <vector>

#include "support/inet_calls.h"

using namespace fuzz;
using rptest::ProcessInet;
using rptest::ProcessIo;

#include "uapi/linux/sched.h"

namespace {

// The addresses worth reaching: this host, any, the loopback's broadcast,
// another network, and whatever the input says.
uint32_t pick_addr(FuzzedDataProvider &in) {
  static const uint32_t kAddrs[] = {0x7f000001, 0, 0x7fffffff, 0x7f000000, 0x0a000001, 0xffffffff, 0xe0000001};
  if (in.ConsumeBool()) return kAddrs[in.ConsumeIntegralInRange<size_t>(0, std::size(kAddrs) - 1)];
  return in.ConsumeIntegral<uint32_t>();
}

sockaddr_in_k pick_sockaddr(FuzzedDataProvider &in) {
  sockaddr_in_k sin = rptest::inet_addr(pick_addr(in), in.ConsumeIntegralInRange<uint16_t>(0, 8));
  if (in.ConsumeBool()) sin.sin_port = rptest::to_net<__be16>(in.ConsumeIntegral<uint16_t>());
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

struct Actor {
  rptest::UserProcess *p = nullptr;
  std::unique_ptr<ProcessInet> in;
  std::vector<int> fds;
  int fd(FuzzedDataProvider &in_) {
    if (fds.empty() || in_.ConsumeIntegralInRange<int>(0, 7) == 0) return in_.ConsumeIntegralInRange<int>(-1, 40);
    return fds[in_.ConsumeIntegralInRange<size_t>(0, fds.size() - 1)];
  }
};

void one_call(Actor &a, FuzzedDataProvider &in) {
  ProcessInet &s = *a.in;
  switch (in.ConsumeIntegralInRange<int>(0, 12)) {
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
      sockaddr_in_k to = pick_sockaddr(in);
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
      sockaddr_in_k name;
      s.getsockname(a.fd(in), &name, in.ConsumeBool());
      break;
    }
    case 9: s.shutdown(a.fd(in), in.ConsumeIntegralInRange<int>(-1, 3)); break;
    case 10: {
      std::vector<pollfd_k> fds{{a.fd(in), (short)in.ConsumeIntegral<uint16_t>(), 0}};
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
      s.call(in.ConsumeIntegralInRange<int>(-1, 20), words);
      break;
    }
    default:
      if (!a.fds.empty()) {
        size_t i = in.ConsumeIntegralInRange<size_t>(0, a.fds.size() - 1);
        s.close(a.fds[i]);
        a.fds.erase(a.fds.begin() + (long)i);
      }
      break;
  }
}

Actor actor_for(rptest::UserProcess *p) {
  static std::unique_ptr<ProcessInet> inets[2];
  auto &slot = inets[p == board().user];
  if (!slot) slot = std::make_unique<ProcessInet>(ProcessIo{*p});
  // The board's actors keep their buffers between inputs; share them.
  Actor a{p, nullptr, {}};
  a.in.reset(new ProcessInet(*slot));
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  boot_and_load();
  // The loopback is up, as user space leaves it on the board.
  rptest::UserProcess &root = *board().root;
  unsigned long flags = std::stoul(root.read_file("/sys/class/net/lo/flags"), nullptr, 0);
  root.write_file("/sys/class/net/lo/flags", std::to_string(flags | 1));
  check_klog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  rptest::UserProcess *p = in.ConsumeBool() ? board().user : board().root;
  // Now and then the input runs in a namespace of its own, made by a process
  // of its own.
  std::unique_ptr<rptest::UserProcess> own;
  Actor a;
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    own = std::make_unique<rptest::UserProcess>("fuzzns");
    own->sys(PPC_NR_unshare, PPC_CLONE_NEWNET);
    a = Actor{own.get(), std::make_unique<ProcessInet>(ProcessIo{*own}), {}};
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
