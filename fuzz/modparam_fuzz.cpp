// Fuzzes module parameters at load: each module of the table with its
// parameters set to input text (or a whole argument string of input bytes),
// then unloaded, with device interrupts while it is up. Each input runs on a
// board of its own in a child process, so that module loads and unloads never
// leave the fuzzer counting on an unmapped object. The fuzzer's process is the
// fork server: it boots once up to the board's first kernel thread (a forked
// child keeps no thread but the one that forked), and each child finishes that
// boot and loads the module.
#include <cstdio>
#include <cstdlib>

#include "fork_runner.h"
#include "harness.h"

using namespace fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (sim_boot_early(hw::BoardDesc::route_processor())) {
    std::fprintf(stderr, "modparam_fuzz: the board's early boot failed\n%s", rptest::klog().c_str());
    std::abort();
  }
  // The children start from the early-booted board: its data is what the
  // shared pages are put back to before each child.
  share_coverage_with_children();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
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
  run_in_child([&] {
    if (sim_boot_finish()) abort();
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
  });
  return 0;
}
