// Fuzzes the binary sysctl call (_sysctl, 149): the path of numbers (the kern
// and vm directories and the syspage's entries among others), the old-value
// buffer and its length, the new value, and the record itself (well placed or
// at a bad address), as root and as an unprivileged user; then the syspage's
// settings from before the input are written back.
#include "harness.h"

#include <vector>

#include "uapi/linux/sysctl.h"

using namespace fuzz;

namespace {

const char *const kSettings[] = {"/proc/sys/vm/syspage_tz_string", "/proc/sys/vm/syspage_log_level",
                                 "/proc/sys/vm/syspage_chassis_type"};
std::vector<std::string> g_saved;

int name_part(FuzzedDataProvider &in) {
  static const int kNumbers[] = {PPC_CTL_KERN, PPC_CTL_VM, PPC_VM_SYSPAGE_UADDR, PPC_VM_SYSPAGE_TZ_STRING, PPC_VM_SYSPAGE_LOG_LEVEL,
                                 PPC_VM_SYSPAGE_CHASSIS_TYPE, PPC_KERN_VERSION, 0, -1, -2};
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeIntegral<int>();
  return kNumbers[in.ConsumeIntegralInRange<size_t>(0, sizeof kNumbers / sizeof kNumbers[0] - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  boot_and_load();
  for (const char *path : kSettings) {
    std::string v;
    if (board().root->try_read_file(path, &v) < 0) {
      fprintf(stderr, "fuzz: cannot read %s\n", path);
      abort();
    }
    g_saved.push_back(v);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  for (int calls = 0; calls < 8 && in.remaining_bytes(); calls++) {
    boardtest::UserProcess &p = in.ConsumeIntegralInRange<int>(0, 3) ? *board().root : *board().user;
    const uint32_t rec = p.alloc(4096);
    // The path of numbers.
    int nlen = in.ConsumeIntegralInRange<int>(-1, PPC_CTL_MAXNAME + 1);
    for (int i = 0; i < PPC_CTL_MAXNAME + 1; i++) p.put(rec + 4 * (uint32_t)i, compat_int_t(name_part(in)));
    struct ppc_sysctl_args a = {};
    a.name = boardtest::uptr(in.ConsumeIntegralInRange<int>(0, 7) ? rec : user_pointer(p, in, 4));
    a.nlen = nlen;
    // The old value's room and where its length is.
    if (in.ConsumeBool()) {
      p.put(rec + 64, compat_size_t(in.ConsumeIntegralInRange<size_t>(0, 300)));
      a.oldlenp = boardtest::uptr(in.ConsumeIntegralInRange<int>(0, 7) ? rec + 64 : user_pointer(p, in, 4));
      a.oldval = boardtest::uptr(in.ConsumeIntegralInRange<int>(0, 7) ? rec + 512 : user_pointer(p, in, 300));
    }
    // The new value.
    if (in.ConsumeBool()) {
      size_t n = in.ConsumeIntegralInRange<size_t>(0, 300);
      a.newval = boardtest::uptr(in.ConsumeIntegralInRange<int>(0, 7) ? user_bytes(p, in, n) : user_pointer(p, in, n));
      a.newlen = in.ConsumeIntegralInRange<int>(0, 7) ? n : in.ConsumeIntegral<uint32_t>();
    }
    p.put(rec + 1024, a);
    uint32_t where = in.ConsumeIntegralInRange<int>(0, 15) ? rec + 1024 : user_pointer(p, in, sizeof a);
    p.call(ulib::sysctl, where);
    p.munmap(rec, 4096);
  }
  for (size_t i = 0; i < g_saved.size(); i++) board().root->write_file(kSettings[i], g_saved[i]);
  check_klog();
  return 0;
}
