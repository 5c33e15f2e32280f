// Fuzzes the text written to every writable sysfs and /proc/sys file: one or
// more writes of input text (as root, and as an unprivileged user, who must be
// refused), a read back, device interrupts between them; then the file's value
// from before the input is written back (command files have none).
#include "harness.h"

#include <vector>

using namespace fuzz;

namespace {
std::vector<std::string> g_saved;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  boot_and_load();
  for (unsigned i = 0; i < kNumTextFiles; i++) {
    std::string v;
    if (kTextFiles[i].restore && board().root->try_read_file(kTextFiles[i].path, &v) < 0) {
      fprintf(stderr, "fuzz: cannot read %s\n", kTextFiles[i].path);
      abort();
    }
    g_saved.push_back(v);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  unsigned which = in.ConsumeIntegralInRange<unsigned>(0, kNumTextFiles - 1);
  const char *path = kTextFiles[which].path;
  boardtest::UserProcess &p = in.ConsumeIntegralInRange<int>(0, 7) ? *board().root : *board().user;
  long fd = p.open(path, PPC_O_RDWR);
  if (fd >= 0) {
    for (int ops = 0; ops < 8 && in.remaining_bytes(); ops++) {
      switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: hardware_step(in); break;
        case 1: {
          std::string out;
          p.read((int)fd, &out, in.ConsumeIntegralInRange<size_t>(0, 8192));
          break;
        }
        default: {
          std::string text = in.ConsumeRandomLengthString(4200);
          p.write((int)fd, text);
          break;
        }
      }
    }
    p.close((int)fd);
  }
  if (kTextFiles[which].restore) board().root->write_file(path, g_saved[which]);
  check_klog();
  return 0;
}
