// Fuzzes the boot hand-over: the board-information block and the device tree as
// the boot monitor hands them over (the fields it fills from the board
// description, then input bytes written over the block, the texts it points to
// and the tree, pointers, lengths and header sizes included). Each input boots a
// board of its own in a child process, on the machine the fork server built.
#include <cstdio>
#include <cstdlib>

#include "fork_runner.h"
#include "harness.h"
#include "hw/machine.h"

using namespace fuzz;

namespace {

constexpr uint32_t kFdtSpan = 0x10000;  // patched bytes land in the tree's first 64 KiB

// The default board, described once in the fork server: each worker changes
// its own copy.
hw::BoardDesc *g_default_board;

hw::BoardDesc &board_of(FuzzedDataProvider &in) {
  hw::BoardDesc &d = *g_default_board;
  hw::BoardInfoDesc &bi = d.bdinfo;
  bi.present = in.ConsumeIntegralInRange<int>(0, 15) != 0;
  bi.prop_cells = in.ConsumeIntegralInRange<unsigned>(0, 8);
  bi.version = in.ConsumeIntegralInRange<uint16_t>(0, 7);
  bi.place_region = in.ConsumeBool();
  bi.ombel_start = in.ConsumeIntegral<uint32_t>();
  bi.ombel_end = in.ConsumeIntegral<uint32_t>();
  bi.env_len = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint32_t>();
  bi.console_log = in.ConsumeBool();
  bi.post_results = in.ConsumeBool();
  bi.board_word = in.ConsumeIntegral<uint32_t>();
  bi.ncpus = in.ConsumeIntegralInRange<uint32_t>(0, 4);
  if (in.ConsumeBool()) bi.monitor_version = in.ConsumeRandomLengthString(5000);
  if (in.ConsumeBool()) bi.env = in.ConsumeRandomLengthString(9000);
  if (in.ConsumeBool()) d.bootargs = in.ConsumeRandomLengthString(2000);
  static const uint32_t rams[] = {64u << 20, 256u << 20, 512u << 20, 1024u << 20};
  d.ram_size = rams[in.ConsumeIntegralInRange<unsigned>(0, 3)];
  if (in.ConsumeBool()) {
    d.crashkernel_base = in.ConsumeIntegral<uint32_t>();
    d.crashkernel_size = in.ConsumeIntegral<uint32_t>();
  }
  return d;
}

struct Patch {
  bool tree;
  uint32_t off;
  std::vector<uint8_t> bytes;
};

// One input on a board of its own.
bool serve(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  hw::BoardDesc &d = board_of(in);
  std::vector<Patch> patches;
  while (in.remaining_bytes() && patches.size() < 16) {
    Patch p;
    p.tree = in.ConsumeBool();
    p.off = in.ConsumeIntegralInRange<uint32_t>(0, p.tree ? kFdtSpan - 1 : 0x1a000 - 1);
    p.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 8));
    if (!p.bytes.empty()) patches.push_back(std::move(p));
  }
  d.handed_over = [&patches](hw::Machine &m) {
    for (const Patch &p : patches)
      m.dma_write((p.tree ? m.fdt_phys() : m.bdinfo_phys()) + p.off, p.bytes.data(), p.bytes.size());
  };
  // A board the kernel does not recognise stops the boot with an error, and
  // one it cannot run (no memory left to it, say) panics while it comes up:
  // both are answers, not faults.
  if (sim_boot(d) == 0) {
    boardtest::UserProcess p("fuzzroot");
    std::string s;
    p.try_read_file("/proc/iomem", &s);
  }
  if (!sim_board_panicked()) check_klog();
  return false;
}

const ChildServer kServer = {nullptr, serve, 1};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  g_default_board = new hw::BoardDesc(hw::BoardDesc::route_processor());
  // The machine is the same for every input but for its RAM and what the boot
  // monitor hands over: built here, before the fork server takes its image,
  // each worker only fits it and boots.
  sim_machine_build(*g_default_board);
  start_fork_server(kServer, *argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  serve_in_child(data, size);
  return 0;
}
