// The runner's user processes: a small shell that reaches the system only
// through system calls, and the demos that show each driver at work.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "linux/sched.h"
#include "sim/sim.h"

#define UPTR(x) ((void *)(uintptr_t)(x))

// A user process of the runner: a shell that reads files and loads modules.
struct Shell {
  struct task_struct *t;
  uint32_t buf = 0;
  explicit Shell(const char *comm) : t(sim_process_create(comm, 0, 0, ~0ull)) {
    struct task_struct *old = sim_set_current(t);
    buf = (uint32_t)sys_mmap(0, 1 << 16, 3, 0x22, (unsigned long)-1, 0);
    sim_set_current(old);
  }
  ~Shell() { sim_process_exit(t, 0); }
  uint32_t put(const std::string &s, uint32_t at = 0) {
    sim_user_access(t, buf + at, const_cast<char *>(s.c_str()), s.size() + 1, 1);
    return buf + at;
  }
  std::string cat(const std::string &path) {
    struct task_struct *old = sim_set_current(t);
    std::string out;
    long fd = sys_open((const char *)UPTR(put(path)), 0, 0);
    if (fd >= 0) {
      for (;;) {
        long n = sys_read((unsigned)fd, (char *)UPTR(buf + 4096), 4096);
        if (n <= 0) break;
        std::string chunk(n, '\0');
        sim_user_access(t, buf + 4096, chunk.data(), n, 0);
        out += chunk;
      }
      sys_close((unsigned)fd);
    }
    sim_set_current(old);
    return out;
  }
  long write(const std::string &path, const std::string &text) {
    struct task_struct *old = sim_set_current(t);
    long fd = sys_open((const char *)UPTR(put(path)), 1 /* O_WRONLY */, 0);
    long r = fd;
    if (fd >= 0) {
      r = sys_write((unsigned)fd, (const char *)UPTR(put(text, 4096)), text.size());
      sys_close((unsigned)fd);
    }
    sim_set_current(old);
    return r;
  }
  // Starts a registered program as a child of the shell; its pid.
  long spawn(const std::string &program, const std::vector<std::string> &args = {}) {
    std::vector<const char *> av{program.c_str()};
    for (auto &a : args) av.push_back(a.c_str());
    av.push_back(nullptr);
    const char *env[] = {"PATH=/bin", nullptr};
    return sim_spawn(t, program.c_str(), av.data(), env);
  }
  // Waits for a child's end: its wait status, or a negative errno.
  int wait(long pid) {
    struct task_struct *old = sim_set_current(t);
    long r = sim_syscall(114 /* wait4 */, (unsigned long)pid, buf + 16384, 0, 0, 0, 0);
    sim_set_current(old);
    if (r < 0) return (int)r;
    unsigned char w[4];
    sim_user_access(t, buf + 16384, w, 4, 0);
    return (w[0] << 24) | (w[1] << 16) | (w[2] << 8) | w[3];
  }
  long kill(long pid, int sig) {
    struct task_struct *old = sim_set_current(t);
    long r = sim_syscall(37 /* kill */, (unsigned long)pid, (unsigned long)sig, 0, 0, 0, 0);
    sim_set_current(old);
    return r;
  }
  struct task_struct *task_of(long pid) { return find_task_by_vpid((pid_t)pid); }
  // "pid (name)" of a process, from /proc/<pid>/stat.
  std::string process_line(long pid) {
    std::string st = cat("/proc/" + std::to_string(pid) + "/stat");
    size_t end = st.find(')');
    return end == std::string::npos ? std::to_string(pid) + " (gone)" : st.substr(0, end + 1);
  }
  // Programs that stay up until the runner ends; each is sent SIGTERM then
  // and waited for.
  std::vector<long> resident;
  void keep(long pid) { resident.push_back(pid); }
  void show_resident() {
    std::printf("rpboard: resident processes:");
    for (long pid : resident) std::printf(" %s", process_line(pid).c_str());
    std::printf("\n");
  }
  // Sends SIGTERM and waits: the wait status.
  int stop(long pid) {
    std::string line = process_line(pid);
    kill(pid, 15 /* SIGTERM */);
    int status = wait(pid);
    std::printf("rpboard: stopped %s: status %d\n", line.c_str(), status);
    std::erase(resident, pid);
    return status;
  }
  void stop_resident() {
    while (!resident.empty()) stop(resident.back());
  }
  long insmod(const std::string &name, const std::string &args) {
    struct task_struct *old = sim_set_current(t);
    long r = sys_init_module((const char *)UPTR(put(name)), (const char *)UPTR(put(args, 256)));
    sim_set_current(old);
    return r;
  }
};


// A demo runs after the modules are loaded when the module it needs is built.
struct Demo {
  const char *needs;
  void (*run)(Shell &sh);
};
std::vector<Demo> &demos();
#define RPBOARD_DEMO(name, module, fn) \
  static const bool name##_registered = (demos().push_back({module, fn}), true)

namespace hw {
class VatekAsic;
}
// The packet road with a fix-up manager and a punt consumer at work.
void demo_fixup_road(Shell &sh, hw::VatekAsic *asic);
