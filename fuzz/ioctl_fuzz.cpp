// Fuzzes the ioctls of every device node: the command number (the driver's type
// byte with any number, direction and size), the argument (a record of input
// bytes, a plain value or a bad pointer), as root and as an unprivileged user on
// a node opened to it, with device interrupts between the calls.
#include "harness.h"
#include "uapi/asm/ioctl.h"

using namespace fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  boot_and_load();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  OpenNode o = open_node(in, PPC_O_RDWR);
  const Node &node = *o.node;
  boardtest::UserProcess &p = *o.p;
  long fd = o.fd;
  if (fd < 0) {
    check_klog();
    return 0;
  }
  for (int calls = 0; calls < 16 && in.remaining_bytes(); calls++) {
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
      hardware_step(in);
      continue;
    }
    unsigned cmd;
    unsigned size = in.ConsumeIntegralInRange<unsigned>(0, 512);
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      cmd = in.ConsumeIntegral<uint32_t>();
    } else {
      unsigned type = (uint8_t)node.magics[in.ConsumeIntegralInRange<unsigned>(0, node.nmagics - 1)];
      unsigned nr = in.ConsumeIntegral<uint8_t>();
      unsigned dir = in.ConsumeIntegralInRange<unsigned>(0, 3);
      cmd = type ? _IOC(dir, type, nr, size & _IOC_SIZEMASK) : nr;
    }
    unsigned long arg;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: arg = in.ConsumeIntegral<uint32_t>(); break;
      case 1: arg = user_pointer(p, in, size); break;
      default: arg = user_bytes(p, in, size); break;
    }
    p.ioctl((int)fd, cmd, arg);
  }
  p.close((int)fd);
  check_klog();
  return 0;
}
