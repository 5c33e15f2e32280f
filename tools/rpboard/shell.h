// The runner's user processes: a small shell that reaches the system only
// through system calls, and the demos that show each driver at work.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "uapi/asm/fcntl.h"
#include "uapi/asm/signal.h"
#include "user/process.h"

// A user process of the runner: a shell that reads files and loads modules.
struct Shell {
  boardtest::UserProcess p;
  struct task_struct *t;
  explicit Shell(const char *comm) : p(comm), t(p.task()) {}
  std::string cat(const std::string &path) {
    std::string out;
    p.try_read_file(path, &out);
    return out;
  }
  long write(const std::string &path, const std::string &text) { return p.write_file(path, text); }
  // Starts a registered program as a child of the shell; its pid.
  long spawn(const std::string &program, const std::vector<std::string> &args = {}) {
    return p.spawn(program, args, {"PATH=/bin"});
  }
  // Waits for a child's end: its wait status, or a negative errno.
  int wait(long pid) {
    int status = 0;
    long r = p.wait(pid, &status);
    return r < 0 ? (int)r : status;
  }
  long kill(long pid, int sig) { return p.kill(pid, sig); }
  // Waits until the child sleeps in the kernel (it waits for its work).
  void wait_asleep(long pid) { sim_wait_pid_asleep((pid_t)pid); }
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
    kill(pid, PPC_SIGTERM);
    int status = wait(pid);
    std::printf("rpboard: stopped %s: status %d\n", line.c_str(), status);
    std::erase(resident, pid);
    return status;
  }
  void stop_resident() {
    while (!resident.empty()) stop(resident.back());
  }
  long insmod(const std::string &name, const std::string &args) { return p.insmod(name, args); }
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

// The out-of-memory killer ending a program that eats the board's memory.
void demo_oom(Shell &sh);
void demo_syspage(Shell &sh);
void demo_core(Shell &sh);
void demo_net(Shell &sh);
void demo_watchdog(Shell &sh);
bool demo_crash(Shell &sh, uint32_t crash_base);
namespace hw { struct BoardDesc; }
int crash_kernel_boot(const hw::BoardDesc &desc);
