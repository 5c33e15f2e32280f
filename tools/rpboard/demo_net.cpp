// The network namespaces as processes see them: a process moved into each
// VRF by the task VRF socket option reads the namespace's VRF id from
// /proc/net/vrfid and its devices from /proc/net/dev; one that unshares its
// network namespace gets one of its own, with id ff and a loopback "lo".
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell.h"
#include "uapi/asm/socket.h"
#include "uapi/linux/sched.h"
#include "uapi/linux/socket.h"

namespace {

// The device names of /proc/net/dev, after its two header lines.
std::string devices(boardtest::UserProcess &p) {
  std::string text, out;
  p.try_read_file("/proc/net/dev", &text);
  std::istringstream in(text);
  std::string line;
  for (int skip = 0; skip < 2 && std::getline(in, line); skip++) {
  }
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t start = line.find_first_not_of(' ');
    out += (out.empty() ? "" : " ") + line.substr(start, colon - start);
  }
  return out;
}

std::string vrfid(boardtest::UserProcess &p) {
  std::string s;
  p.try_read_file("/proc/net/vrfid", &s);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

void demo_net(Shell &sh) {
  std::printf("\n--- network namespaces: VRF id (/proc/net/vrfid) and devices (/proc/net/dev)\n");
  std::printf("net: initial namespace: vrfid %s: %s\n", vrfid(sh.p).c_str(), devices(sh.p).c_str());
  for (int vrf : {1, 2, 4, 8, 16}) {
    boardtest::UserProcess p("vrf_task");
    long fd = p.socket(PPC_PF_PACKET, PPC_SOCK_DGRAM, 0);
    long r = fd < 0 ? fd : p.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, vrf);
    if (r < 0) {
      std::printf("net: VRF %d: cannot enter: %ld\n", vrf, r);
      continue;
    }
    p.close((int)fd);
    std::printf("net: VRF %d: vrfid %s: %s\n", vrf, vrfid(p).c_str(), devices(p).c_str());
  }
  boardtest::UserProcess u("netns_user");
  long r = u.call(ulib::unshare, PPC_CLONE_NEWNET);
  if (r < 0)
    std::printf("net: unshare: %ld\n", r);
  else
    std::printf("net: a namespace of user space: vrfid %s: %s\n", vrfid(u).c_str(), devices(u).c_str());
}
