// The network namespaces: a process enters each VRF by SO_TASK_VRFID and
// shows its id (/proc/net/vrfid) and its devices (/proc/net/dev); then one
// made by unshare, which has no VRF.
#include <cstdio>
#include <memory>
#include <string>

#include "shell.h"
#include "uapi/linux/sched.h"

namespace {

// The interface names of /proc/net/dev, after its two header lines.
std::string devices(const std::string &dev) {
  std::string names;
  size_t pos = 0;
  for (int line = 0; pos < dev.size(); line++) {
    size_t end = dev.find('\n', pos);
    if (end == std::string::npos) end = dev.size();
    std::string l = dev.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = l.find(':');
    if (line < 2 || colon == std::string::npos) continue;
    size_t start = l.find_first_not_of(' ');
    names += " " + l.substr(start, colon - start);
  }
  return names;
}

void show(rptest::UserProcess &p, const char *how) {
  std::string id = p.read_file("/proc/net/vrfid");
  if (!id.empty() && id.back() == '\n') id.pop_back();
  std::printf("vrfid %s%s:%s\n", id.c_str(), how, devices(p.read_file("/proc/net/dev")).c_str());
}

}  // namespace

void demo_namespaces(Shell &sh) {
  std::printf("--- network namespaces (/proc/net/vrfid, /proc/net/dev in each)\n");
  rptest::UserProcess p("netns");
  long fd = p.socket(PPC_AF_PACKET, PPC_SOCK_DGRAM, 0);
  for (int vrfid : {0, 1, 2, 4, 8, 16}) {
    long r = fd < 0 ? fd : p.setsockopt_int((int)fd, PPC_SOL_SOCKET, PPC_SO_TASK_VRFID, vrfid);
    if (r) {
      std::printf("vrfid %x: SO_TASK_VRFID: %ld\n", vrfid, r);
      continue;
    }
    show(p, "");
  }
  if (fd >= 0) p.close((int)fd);
  long r = p.sys(PPC_NR_unshare, PPC_CLONE_NEWNET);
  if (r)
    std::printf("unshare(CLONE_NEWNET): %ld\n", r);
  else
    show(p, " (unshare)");
  (void)sh;
}
