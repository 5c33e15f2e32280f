// Fuzzes module parameters at load: each module of the table with its
// parameters set to input text (or a whole argument string of input bytes),
// then unloaded, with device interrupts while it is up. The inputs run in a
// child process, so that module loads and unloads never leave the fuzzer
// counting on an unmapped object. The fuzzer's process boots once up to the
// board's first kernel thread (a forked child keeps no thread but the one that
// forked); a child finishes that boot and then serves input after input, each
// loading and unloading its module with its dependencies, until an input
// leaves the board unfit (a module it could not unload) or for kInputsPerBoard
// inputs: then the next input gets a fresh child.
#include <cstdio>
#include <cstdlib>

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
  rptest::UserProcess p("insmod");
  for (const char *dep : mod.deps)
    if (dep && p.insmod(dep)) abort();
  if (p.insmod(mod.name, args) == 0) {
    FuzzedDataProvider hwin(rest.data(), rest.size());
    for (int i = 0; i < 8 && hwin.remaining_bytes(); i++) hardware_step(hwin);
    check_klog();
    if (p.rmmod(mod.name)) abort();
  }
  for (int i = 3; i >= 0; i--)
    if (mod.deps[i]) p.rmmod(mod.deps[i]);
  check_klog();
  // The next input loads its modules afresh: a board that still holds one
  // serves no other.
  std::string loaded;
  return p.try_read_file("/proc/modules", &loaded) == 0 && loaded.empty();
}

const ChildServer kServer = {finish_boot, serve, kInputsPerBoard};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  if (sim_boot_early(hw::BoardDesc::route_processor())) {
    std::fprintf(stderr, "modparam_fuzz: the board's early boot failed\n%s", rptest::klog().c_str());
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
