// Fuzzes the parsing of the boot hand-over in process: the early device-tree
// scan (/chosen with the board-information block's address, the crash kernel,
// the memory limit and the command line; /memory; the reserve map) and the
// board-information block it leads to, with the texts and tables the block
// points to. The tree is built from the input and each block field and text
// comes from it; nothing else of the board runs, so every input takes
// microseconds. handover_fuzz covers the same hand-over through whole boots.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "hw/board.h"
#include "hw/machine.h"

extern "C" {
#include <libfdt.h>
}

#include "asm/prom.h"
#include "tova/board.h"

using namespace fuzz;

namespace {

constexpr uint32_t kRam = 64u << 20;     // the machine's memory
constexpr uint32_t kFdtPhys = 0x00100000;  // where the tree is handed over
constexpr uint32_t kFdtMax = 0x4000;

// The machine whose memory the hand-over lies in; it is never booted.
hw::Machine &machine() {
  static hw::Machine *m = [] {
    hw::BoardDesc d = hw::BoardDesc::route_processor();
    d.ram_size = kRam;
    return new hw::Machine(d);
  }();
  return *m;
}

// Ranges of memory the previous input wrote: cleared before the next one, so
// that every input starts from memory that reads as zero.
struct Range {
  uint32_t pa, len;
};
std::vector<Range> g_written;

void put(uint32_t pa, const void *p, size_t n) {
  if (pa >= kRam || !n) return;
  n = std::min<size_t>(n, kRam - pa);
  std::memcpy(machine().ram() + pa, p, n);
  g_written.push_back({pa, (uint32_t)n});
}

uint32_t be32_at(const uint8_t *b, size_t len, size_t off) {
  if (off + 4 > len) return 0;
  return (uint32_t)b[off] << 24 | (uint32_t)b[off + 1] << 16 | (uint32_t)b[off + 2] << 8 | b[off + 3];
}

// An address in memory most of the time, anywhere otherwise.
uint32_t address(FuzzedDataProvider &in) {
  return in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegralInRange<uint32_t>(0, kRam - 1);
}

void fdt_ok(int err) {
  if (err) {
    std::fprintf(stderr, "handover_parse_fuzz: building the tree: %s\n", fdt_strerror(err));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hw::Machine &m = machine();
  for (const Range &r : g_written) std::memset(m.ram() + r.pa, 0, r.len);
  g_written.clear();
  FuzzedDataProvider in(data, size);

  // The block and the texts it points to, written first: the tree goes over
  // them, as the monitor's would.
  uint32_t block = in.ConsumeBool() ? kRam - 0x100000 : address(in);
  std::vector<uint8_t> blk = in.ConsumeBytes<uint8_t>(BD_INFO_SIZE);
  put(block, blk.data(), blk.size());
  for (uint32_t field : {BD_BVER, BD_ENV, BD_CONSOLE_LOG, BD_POST}) {
    uint32_t pa = be32_at(blk.data(), blk.size(), field);
    if (!pa || !in.ConsumeBool()) continue;
    std::string text = in.ConsumeRandomLengthString(field == BD_CONSOLE_LOG ? BD_CONSOLE_LOG_SIZE + 16 : 2048);
    put(pa, text.data(), text.size());
  }

  // The tree: /chosen, /memory (ranges within the machine's memory: the
  // monitor describes what is there) and the reserve map.
  std::vector<uint8_t> fdt(kFdtMax);
  void *t = fdt.data();
  fdt_ok(fdt_create(t, kFdtMax));
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; n--)
    fdt_ok(fdt_add_reservemap_entry(t, address(in), in.ConsumeIntegral<uint32_t>()));
  fdt_ok(fdt_finish_reservemap(t));
  fdt_ok(fdt_begin_node(t, ""));
  fdt_ok(fdt_property_u32(t, "#address-cells", 1));
  fdt_ok(fdt_property_u32(t, "#size-cells", 1));
  fdt_ok(fdt_begin_node(t, in.ConsumeBool() ? "chosen" : "chosen@0"));
  if (in.ConsumeIntegralInRange<int>(0, 7)) {
    // The address is the last cell of however many.
    std::vector<fdt32_t> cells(in.ConsumeIntegralInRange<unsigned>(0, 4));
    for (fdt32_t &c : cells) c = cpu_to_fdt32(in.ConsumeIntegral<uint32_t>());
    if (!cells.empty()) cells.back() = cpu_to_fdt32(block);
    fdt_ok(fdt_property(t, "linux,bdinfo", cells.data(), (int)(cells.size() * 4)));
  }
  if (in.ConsumeBool()) {
    fdt_ok(fdt_property_u32(t, "linux,crashkernel-base", address(in)));
    fdt_ok(fdt_property_u32(t, "linux,crashkernel-size", in.ConsumeIntegral<uint32_t>()));
  }
  if (in.ConsumeBool()) fdt_ok(fdt_property_u32(t, "linux,memory-limit", in.ConsumeIntegral<uint32_t>()));
  if (in.ConsumeBool()) {
    std::string args = in.ConsumeRandomLengthString(1500);
    fdt_ok(fdt_property(t, "bootargs", args.c_str(), (int)args.size() + 1));
  }
  fdt_ok(fdt_end_node(t));
  fdt_ok(fdt_begin_node(t, "memory"));
  fdt_ok(fdt_property_string(t, "device_type", "memory"));
  std::vector<fdt32_t> reg;
  for (int n = in.ConsumeIntegralInRange<int>(1, 3); n > 0; n--) {
    uint32_t base = in.ConsumeIntegralInRange<uint32_t>(0, kRam);
    reg.push_back(cpu_to_fdt32(base));
    reg.push_back(cpu_to_fdt32(in.ConsumeIntegralInRange<uint32_t>(0, kRam - base)));
  }
  if (in.ConsumeBool()) reg.pop_back();  // a range cut short
  fdt_ok(fdt_property(t, "reg", reg.data(), (int)(reg.size() * 4)));
  fdt_ok(fdt_end_node(t));
  fdt_ok(fdt_end_node(t));
  fdt_ok(fdt_finish(t));
  put(kFdtPhys, t, fdt_totalsize(t));

  early_init_devtree(m.ram() + kFdtPhys);

  // What the kernel keeps of the block: a version text that ends inside its
  // buffer and, from version 4 on, an environment no longer than its limit.
  if (strnlen(ferrik_bver, sizeof ferrik_bver) == sizeof ferrik_bver) std::abort();
  unsigned version = (unsigned)bd_info.bytes[BD_VERSION] << 8 | bd_info.bytes[BD_VERSION + 1];
  if (version > 3 && be32_at(bd_info.bytes, BD_INFO_SIZE, BD_ENV_LEN) > BD_ENV_MAX) std::abort();
  check_klog();
  return 0;
}
