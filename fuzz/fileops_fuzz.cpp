// Fuzzes the file operations of every device node: read, write, poll, lseek,
// mmap and munmap with input lengths, offsets and protections, and loads and
// stores through the mappings, as root or as an unprivileged user, with device
// interrupts between the calls.
#include "harness.h"

#include <vector>

using namespace fuzz;

namespace {

// A range that mmap returned, with the length as requested: it is not rounded up to whole pages.
struct Mapping {
  uint32_t addr, len;
};

void access_mapping(boardtest::UserProcess &p, const Mapping &m, FuzzedDataProvider &in) {
  // The offset may run up to a page past the length, so accesses also land just behind the
  // mapping: with len 0x2000 it goes from 0 to 0x3000.
  uint32_t off = in.ConsumeIntegralInRange<uint32_t>(0, m.len + 4096);
  uint8_t buf[16] = {};
  size_t n = in.ConsumeIntegralInRange<size_t>(1, sizeof buf);
  if (in.ConsumeBool()) {
    for (size_t i = 0; i < n; i++) buf[i] = in.ConsumeIntegral<uint8_t>();
    // The last argument picks the direction: 1 stores buf at the address, 0 loads from there into
    // buf.
    sim_user_access(p.task(), m.addr + off, buf, n, 1);
  } else {
    sim_user_access(p.task(), m.addr + off, buf, n, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  boot_and_load();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  OpenNode o = open_node(in, in.ConsumeIntegralInRange<int>(0, 2));
  boardtest::UserProcess &p = *o.p;
  long fd = o.fd;
  if (fd < 0) {
    check_klog();
    return 0;
  }
  std::vector<Mapping> maps;
  // An exhausted provider returns the lowest value of a range, so without the remaining_bytes()
  // test the rest of the 24 rounds would all pick case 0.
  for (int ops = 0; ops < 24 && in.remaining_bytes(); ops++) {
    // 7 and 8 both fall to default, which gives loads and stores through mappings two of the nine
    // values.
    switch (in.ConsumeIntegralInRange<int>(0, 8)) {
      case 0: hardware_step(in); break;
      case 1: {
        size_t n = in.ConsumeIntegralInRange<size_t>(0, 8192);
        p.read((int)fd, in.ConsumeBool() ? user_bytes(p, in, 0) : user_pointer(p, in, n), n);
        break;
      }
      case 2: {
        size_t n = in.ConsumeIntegralInRange<size_t>(0, 4096);
        p.write((int)fd, in.ConsumeBool() ? user_bytes(p, in, n) : user_pointer(p, in, n), n);
        break;
      }
      case 3: {
        std::vector<ppc_pollfd> fds{{(int)fd, (short)in.ConsumeIntegral<uint16_t>(), 0}};
        p.poll(fds, 0);
        break;
      }
      case 4:
        p.lseek((int)fd, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegralInRange<int>(0, 3));
        break;
      case 5: {
        // Half the lengths are whole pages, 0 to 16 of them (at most 0x10000 bytes); the others
        // are arbitrary 32-bit values.
        uint32_t len = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 16) << 12
                                        : in.ConsumeIntegral<uint32_t>();
        unsigned long prot = in.ConsumeIntegralInRange<unsigned long>(0, 7);
        unsigned long mflags = in.ConsumeBool() ? PPC_MAP_SHARED : PPC_MAP_PRIVATE;
        unsigned long off = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 64) << 12
                                             : in.ConsumeIntegral<uint32_t>();
        long a = p.mmap(0, len, prot, mflags, (int)fd, off);
        if (a >= 0 && a < 0xc0000000l) maps.push_back({(uint32_t)a, len});
        break;
      }
      case 6:
        if (!maps.empty()) {
          size_t i = in.ConsumeIntegralInRange<size_t>(0, maps.size() - 1);
          uint32_t part = in.ConsumeBool() ? maps[i].len : in.ConsumeIntegralInRange<uint32_t>(0, maps[i].len);
          p.munmap(maps[i].addr, part);
          // After a shorter munmap the entry keeps its old address and length, so later accesses
          // can hit the hole and a later munmap can cover it again.
          if (part == maps[i].len) maps.erase(maps.begin() + (long)i);
        }
        break;
      default:
        if (!maps.empty()) access_mapping(p, maps[in.ConsumeIntegralInRange<size_t>(0, maps.size() - 1)], in);
        break;
    }
  }
  // Closing a descriptor does not remove its mappings, so what is left is unmapped explicitly.
  for (const Mapping &m : maps) p.munmap(m.addr, m.len);
  p.close((int)fd);
  check_klog();
  return 0;
}
