// IPv4 datagram socket calls as a board program makes them: every call goes
// through socketcall (102) with its argument words, addresses, message headers
// and control buffers laid out in the caller's memory in the board's layout.
// `Io` says whose memory and whose system calls: a test's UserProcess
// (ProcessIo) or the program's own thread (ProgramIo).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "uapi/asm/mman.h"
#include "uapi/asm/socket.h"
#include "uapi/asm/unistd.h"
#include "uapi/linux/in.h"
#include "uapi/linux/socket.h"
#include "user/process.h"
#include "user/ulib.h"

#ifndef PPC_NR_socketcall
#define PPC_NR_socketcall 102
#endif

namespace boardtest {

// A test thread acting as the process p.
struct ProcessIo {
  UserProcess &p;
  template <class F>
  long call(F f) {
    return p.call(f);
  }
  void put(uint32_t a, const void *d, size_t n) { p.poke(a, d, n); }
  void get(uint32_t a, void *d, size_t n) { p.peek(a, d, n); }
  uint32_t alloc(size_t n) { return p.alloc(n); }
};

// A program's own thread.
struct ProgramIo {
  template <class F>
  long call(F f) {
    return f();
  }
  void put(uint32_t a, const void *d, size_t n) { ulib::store(a, d, n); }
  void get(uint32_t a, void *d, size_t n) { ulib::load(a, d, n); }
  uint32_t alloc(size_t n) {
    return (uint32_t)ulib::mmap(0, (uint32_t)n, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  }
};

// Network order by bytes (this header stays clear of the byte-order macros,
// which a host program's own socket headers define too).
template <class Be, class V>
inline Be to_net(V v) {
  uint8_t b[sizeof(V)];
  for (size_t i = 0; i < sizeof(V); i++) b[i] = (uint8_t)(v >> (8 * (sizeof(V) - 1 - i)));
  Be r;
  memcpy(&r, b, sizeof r);
  return r;
}
template <class V, class Be>
inline V from_net(Be be) {
  uint8_t b[sizeof(V)];
  memcpy(b, &be, sizeof b);
  V v = 0;
  for (size_t i = 0; i < sizeof(V); i++) v = (V)((v << 8) | b[i]);
  return v;
}

inline ppc_sockaddr_in inet_addr(uint32_t host_addr, uint16_t port) {
  ppc_sockaddr_in sin{};
  sin.sin_family = PPC_AF_INET;
  sin.sin_port = to_net<__be16>(port);
  sin.sin_addr.s_addr = to_net<__be32>(host_addr);
  return sin;
}
inline uint16_t inet_port(const ppc_sockaddr_in &sin) { return from_net<uint16_t>(sin.sin_port); }
inline uint32_t inet_host(const ppc_sockaddr_in &sin) { return from_net<uint32_t>(sin.sin_addr.s_addr); }

constexpr uint32_t kLoopback = 0x7f000001;  // 127.0.0.1

// A control message of a receive, its data as bytes.
struct Cmsg {
  int level, type;
  std::vector<uint8_t> data;
};

// A received datagram with what came with it.
struct Received {
  long ret = 0;  // the call's result
  std::string data;
  ppc_sockaddr_in from{};
  unsigned flags = 0;  // msg_flags
  std::vector<Cmsg> cmsgs;
  const Cmsg *find(int level, int type) const {
    for (const Cmsg &c : cmsgs)
      if (c.level == level && c.type == type) return &c;
    return nullptr;
  }
};

template <class Io>
class InetCalls {
 public:
  // The caller's memory is written through once, so that its pages exist
  // from the start (a test counts pages before and after).
  explicit InetCalls(Io io) : io_(io), base_(io_.alloc(kSize)) {
    std::vector<uint8_t> zero(kSize);
    io_.put(base_, zero.data(), zero.size());
  }

  // The raw call with its argument words.
  long call(int nr, const std::vector<uint32_t> &args) {
    std::vector<compat_u32> w(args.begin(), args.end());
    if (!w.empty()) io_.put(base_ + kArgs, w.data(), w.size() * sizeof(compat_u32));
    return io_.call([&] { return ulib::socketcall(nr, base_ + kArgs); });
  }
  uint32_t scratch() const { return base_ + kData; }  // kDataMax bytes of the caller's memory
  static constexpr size_t kDataMax = 64 * 1024;

  long socket(int type = PPC_SOCK_DGRAM, int protocol = 0, int family = PPC_AF_INET) {
    return call(PPC_SYS_SOCKET, {(uint32_t)family, (uint32_t)type, (uint32_t)protocol});
  }
  long close(int fd) {
    return io_.call([&] { return ulib::close(fd); });
  }
  long bind(int fd, const ppc_sockaddr_in &sin, uint32_t len = sizeof(ppc_sockaddr_in)) {
    io_.put(base_ + kAddr, &sin, sizeof sin);
    return call(PPC_SYS_BIND, {(uint32_t)fd, base_ + kAddr, len});
  }
  long bind(int fd, uint32_t host_addr, uint16_t port) { return bind(fd, inet_addr(host_addr, port)); }
  long connect(int fd, const ppc_sockaddr_in &sin, uint32_t len = sizeof(ppc_sockaddr_in)) {
    io_.put(base_ + kAddr, &sin, sizeof sin);
    return call(PPC_SYS_CONNECT, {(uint32_t)fd, base_ + kAddr, len});
  }
  long getsockname(int fd, ppc_sockaddr_in *sin, int peer = 0) {
    compat_s32 len(sizeof(ppc_sockaddr_in));
    io_.put(base_ + kAddrLen, &len, sizeof len);
    long r = call(peer ? PPC_SYS_GETPEERNAME : PPC_SYS_GETSOCKNAME, {(uint32_t)fd, base_ + kAddr, base_ + kAddrLen});
    if (r == 0) io_.get(base_ + kAddr, sin, sizeof *sin);
    return r;
  }
  long sendto(int fd, const std::string &data, const ppc_sockaddr_in *to, unsigned flags = 0) {
    if (data.size() > kDataMax) return -1;
    if (!data.empty()) io_.put(base_ + kData, data.data(), data.size());
    if (to) io_.put(base_ + kAddr, to, sizeof *to);
    return call(PPC_SYS_SENDTO, {(uint32_t)fd, base_ + kData, (uint32_t)data.size(), flags, to ? base_ + kAddr : 0,
                                 to ? (uint32_t)sizeof *to : 0});
  }
  long sendto(int fd, const std::string &data, uint32_t host_addr, uint16_t port, unsigned flags = 0) {
    ppc_sockaddr_in to = inet_addr(host_addr, port);
    return sendto(fd, data, &to, flags);
  }
  long send(int fd, const std::string &data, unsigned flags = 0) { return sendto(fd, data, nullptr, flags); }
  // recvfrom into a buffer of `max` bytes; *out holds what was copied.
  long recvfrom(int fd, std::string *out, size_t max = 2048, unsigned flags = 0, ppc_sockaddr_in *from = nullptr) {
    compat_s32 len(sizeof(ppc_sockaddr_in));
    io_.put(base_ + kAddrLen, &len, sizeof len);
    long r = call(PPC_SYS_RECVFROM, {(uint32_t)fd, base_ + kData, (uint32_t)max, flags, base_ + kAddr,
                                     base_ + kAddrLen});
    if (r >= 0 && out) {
      out->resize(std::min((size_t)r, max));
      if (!out->empty()) io_.get(base_ + kData, out->data(), out->size());
    }
    if (r >= 0 && from) io_.get(base_ + kAddr, from, sizeof *from);
    return r;
  }
  // recvmsg with a name buffer, one data buffer of `max` bytes and a control
  // buffer of `control` bytes.
  Received recvmsg(int fd, size_t max = 2048, unsigned flags = 0, size_t control = 256) {
    ppc_iovec iov{};
    iov.iov_base = ptr_to_compat((const void *)(uintptr_t)(base_ + kData));
    iov.iov_len = (uint32_t)max;
    io_.put(base_ + kIov, &iov, sizeof iov);
    ppc_msghdr m{};
    m.msg_name = ptr_to_compat((const void *)(uintptr_t)(base_ + kAddr));
    m.msg_namelen = (int)sizeof(ppc_sockaddr_in);
    m.msg_iov = ptr_to_compat((const void *)(uintptr_t)(base_ + kIov));
    m.msg_iovlen = 1u;
    m.msg_control = ptr_to_compat((const void *)(uintptr_t)(control ? base_ + kControl : 0));
    m.msg_controllen = (uint32_t)control;
    io_.put(base_ + kMsg, &m, sizeof m);
    Received rcv;
    rcv.ret = call(PPC_SYS_RECVMSG, {(uint32_t)fd, base_ + kMsg, flags});
    if (rcv.ret < 0) return rcv;
    io_.get(base_ + kMsg, &m, sizeof m);
    rcv.flags = m.msg_flags;
    rcv.data.resize(std::min((size_t)rcv.ret, max));
    if (!rcv.data.empty()) io_.get(base_ + kData, rcv.data.data(), rcv.data.size());
    io_.get(base_ + kAddr, &rcv.from, sizeof rcv.from);
    std::vector<uint8_t> cbuf(m.msg_controllen);
    if (!cbuf.empty()) io_.get(base_ + kControl, cbuf.data(), cbuf.size());
    for (size_t off = 0; off + sizeof(ppc_cmsghdr) <= cbuf.size();) {
      ppc_cmsghdr h;
      memcpy(&h, cbuf.data() + off, sizeof h);
      size_t clen = h.cmsg_len;
      if (clen < sizeof h || off + clen > cbuf.size()) break;
      rcv.cmsgs.push_back({(int)h.cmsg_level, (int)h.cmsg_type,
                           std::vector<uint8_t>(cbuf.begin() + (long)(off + sizeof h), cbuf.begin() + (long)(off + clen))});
      off += PPC_CMSG_ALIGN(clen);
    }
    return rcv;
  }
  long setsockopt(int fd, int level, int opt, int value, uint32_t len = 4) {
    compat_s32 v(value);
    io_.put(base_ + kOpt, &v, sizeof v);
    return call(PPC_SYS_SETSOCKOPT, {(uint32_t)fd, (uint32_t)level, (uint32_t)opt, base_ + kOpt, len});
  }
  long getsockopt(int fd, int level, int opt, int *value) {
    compat_s32 len(4);
    io_.put(base_ + kAddrLen, &len, sizeof len);
    long r = call(PPC_SYS_GETSOCKOPT, {(uint32_t)fd, (uint32_t)level, (uint32_t)opt, base_ + kOpt, base_ + kAddrLen});
    if (r == 0) {
      compat_s32 v;
      io_.get(base_ + kOpt, &v, sizeof v);
      *value = v;
    }
    return r;
  }
  long shutdown(int fd, int how) { return call(PPC_SYS_SHUTDOWN, {(uint32_t)fd, (uint32_t)how}); }

 private:
  // The caller's memory: argument words, an address and its length, an
  // option value, a message header, its vector, a control buffer, data.
  static constexpr uint32_t kArgs = 0, kAddr = 64, kAddrLen = 96, kOpt = 100, kMsg = 128, kIov = 192,
                            kControl = 256, kData = 4096;
  static constexpr size_t kSize = kData + kDataMax;
  Io io_;
  uint32_t base_;
};

using ProcessInet = InetCalls<ProcessIo>;
using ProgramInet = InetCalls<ProgramIo>;

}  // namespace boardtest
