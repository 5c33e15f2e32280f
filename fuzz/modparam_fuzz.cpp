// Fuzzes module parameters at load: each module of the table with its
// parameters set to input text (or a whole argument string of input bytes),
// then unloaded, with device interrupts while it is up. The inputs run in a
// child process, so that module loads and unloads never leave the fuzzer
// counting on an unmapped object. The fuzzer's process boots once up to the
// board's first kernel thread (a forked child keeps no thread but the one that
// forked); a child finishes that boot and then serves input after input until
// an input leaves the board unfit (a module it could not unload) or for
// kInputsPerBoard inputs: then the next input gets a fresh child. The modules
// an input's module depends on are loaded without parameters and stay loaded
// while the next inputs' modules need them too; what no longer fits the next
// module is unloaded first, in the reverse order of loading.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fork_runner.h"
#include "harness.h"

using namespace fuzz;

namespace {

// A fresh board after this many inputs: what a load leaves behind (the clock,
// device-model state) stays bounded, and so do the coverage tables that each
// load of a module adds to in the child.
constexpr unsigned kInputsPerBoard = 64;

void finish_boot() {
  if (sim_boot_finish()) abort();
}

// The dependencies loaded now, in the order they were loaded.
std::vector<std::string> g_loaded_deps;

bool serve(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Module &mod = kModules[in.ConsumeIntegralInRange<unsigned>(0, kNumModules - 1)];
  std::string args;
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    args = in.ConsumeRandomLengthString(1024);
  } else {
    for (int i = 0; i < 4 && in.remaining_bytes() && in.ConsumeBool(); i++) {
      unsigned n = 0;
      while (n < 4 && mod.params[n]) n++;
      const char *name = n ? mod.params[in.ConsumeIntegralInRange<unsigned>(0, n - 1)] : "x";
      args += std::string(i ? " " : "") + name + "=" + in.ConsumeRandomLengthString(64);
    }
  }
  std::vector<uint8_t> rest = in.ConsumeRemainingBytes<uint8_t>();
  boardtest::UserProcess p("insmod");
  // The loaded dependencies that begin this module's list stay; the rest go,
  // last loaded first, and what the module still lacks is loaded in order.
  std::vector<std::string> deps;
  for (const char *dep : mod.deps)
    if (dep) deps.push_back(dep);
  size_t keep = 0;
  while (keep < g_loaded_deps.size() && keep < deps.size() && g_loaded_deps[keep] == deps[keep]) keep++;
  while (g_loaded_deps.size() > keep) {
    if (p.rmmod(g_loaded_deps.back())) abort();
    g_loaded_deps.pop_back();
  }
  for (size_t i = keep; i < deps.size(); i++) {
    if (p.insmod(deps[i])) abort();
    g_loaded_deps.push_back(deps[i]);
  }
  if (p.insmod(mod.name, args) == 0) {
    FuzzedDataProvider hwin(rest.data(), rest.size());
    for (int i = 0; i < 8 && hwin.remaining_bytes(); i++) hardware_step(hwin);
    check_klog();
    if (p.rmmod(mod.name)) abort();
  }
  check_klog();
  // The next input loads its own module afresh: a board that still holds one
  // that is not a kept dependency serves no other.
  std::string loaded;
  if (p.try_read_file("/proc/modules", &loaded)) return false;
  unsigned lines = 0;
  for (char c : loaded) lines += c == '\n';
  return lines == g_loaded_deps.size();
}

const ChildServer kServer = {finish_boot, serve, kInputsPerBoard};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  if (sim_boot_early(hw::BoardDesc::route_processor())) {
    std::fprintf(stderr, "modparam_fuzz: the board's early boot failed\n%s", boardtest::klog().c_str());
    std::abort();
  }
  // Every worker starts from the early-booted board.
  start_fork_server(kServer, *argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  serve_in_child(data, size);
  return 0;
}
