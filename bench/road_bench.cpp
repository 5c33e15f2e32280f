// The packet roads against a bare baseline, in packets per second per core
// (packets over the process's CPU seconds, all threads together), measured in
// one run so that the ratios compare like with like.
//
// Baseline: two threads and a single-producer single-consumer ring of packet
// slots; the producer copies each packet into a slot, the consumer copies it
// out. Packets of 64 to 256 bytes in batches of 32.
//
// Punt road: the ASIC model punts a batch into its receive ring, the tbif-rx
// thread pulls the packets into the fix-up ring, the fix-up manager reads a
// request and writes an answer for each (to garnd), and the punt consumer
// reads each packet from the punt module. Inject road: the consumer hands the
// punt module a batch of packets (a QRX header and the payload), the manager
// answers each to the ASIC under a new header, and the packet is coalesced by
// the DMA engine onto the ASIC's transmit ring. One board for the whole run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>

#include "fixup_manager.h"
#include "hw/board.h"
#include "hw/machine.h"
#include "hw/vatek_asic.h"
#include "sim/sim.h"
#include "user/process.h"
#include "vpkt/vkif.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kBatch = 32;
constexpr unsigned kRingSlots = 512;
constexpr unsigned kSlotSize = 2048;
constexpr unsigned kPacketsPerIteration = 4096;

double cpu_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Packets per CPU-second of every road and size, for the ratio table.
std::map<std::string, std::map<int, double>> &results() {
  static std::map<std::string, std::map<int, double>> r;
  return r;
}

void report(benchmark::State &state, const char *road, double packets, double cpu) {
  double per_core = cpu > 0 ? packets / cpu : 0;
  state.counters["pps_per_core"] = per_core;
  state.counters["pps"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
  results()[road][(int)state.range(0)] = per_core;
}

// The single-producer ring: indexes only ever grow; a slot is free once the
// consumer's index has passed it.
struct SpscRing {
  std::vector<uint8_t> slots = std::vector<uint8_t>((size_t)kRingSlots * kSlotSize);
  uint32_t lens[kRingSlots] = {};
  alignas(64) std::atomic<uint64_t> head{0};
  alignas(64) std::atomic<uint64_t> tail{0};
};

void BM_Baseline(benchmark::State &state) {
  const size_t len = (size_t)state.range(0);
  SpscRing ring;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> consumed{0};
  std::thread consumer([&] {
    std::vector<uint8_t> out(kSlotSize);
    uint64_t t = 0;
    while (!stop.load(std::memory_order_acquire) || t != ring.head.load(std::memory_order_acquire)) {
      uint64_t h = ring.head.load(std::memory_order_acquire);
      if (t == h) {
        std::this_thread::yield();
        continue;
      }
      for (; t != h; t++) {
        size_t slot = t % kRingSlots;
        std::memcpy(out.data(), &ring.slots[slot * kSlotSize], ring.lens[slot]);
        benchmark::DoNotOptimize(out.data());
      }
      ring.tail.store(t, std::memory_order_release);
      consumed.store(t, std::memory_order_release);
    }
  });
  std::vector<uint8_t> pkt(len);
  for (size_t i = 0; i < len; i++) pkt[i] = (uint8_t)i;
  uint64_t h = 0, packets = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) {
    for (unsigned sent = 0; sent < kPacketsPerIteration; sent += kBatch) {
      while (h + kBatch - ring.tail.load(std::memory_order_acquire) > kRingSlots) std::this_thread::yield();
      for (unsigned b = 0; b < kBatch; b++, h++) {
        size_t slot = h % kRingSlots;
        pkt[0] = (uint8_t)h;
        std::memcpy(&ring.slots[slot * kSlotSize], pkt.data(), len);
        ring.lens[slot] = (uint32_t)len;
      }
      ring.head.store(h, std::memory_order_release);
    }
    while (consumed.load(std::memory_order_acquire) != h) std::this_thread::yield();
    packets += kPacketsPerIteration;
  }
  double cpu = cpu_seconds() - cpu0;
  stop.store(true, std::memory_order_release);
  consumer.join();
  report(state, "baseline", (double)packets, cpu);
}

void sizes(benchmark::internal::Benchmark *b) {
  for (int len : {64, 128, 256}) b->Arg(len);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Baseline)->Apply(sizes);

// ---- the roads ----

constexpr uint8_t kPuntQueue = 8;

struct Road {
  std::unique_ptr<rptest::UserProcess> mgr_proc, consumer_proc;
  std::unique_ptr<rpactors::FixupManager> mgr;
  std::unique_ptr<rpactors::PuntConsumer> consumer;
  hw::VatekAsic *asic = nullptr;
  bool ok = false;
};

// The route-processor board with its punting ASIC, the modules loaded and the
// packet driver started, the manager and the consumer at their files.
Road &road() {
  static Road r;
  static bool tried = false;
  if (tried) return r;
  tried = true;
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.cpld.board_type = (1u << 24) | 0x10;  // subtype 16: one punting ASIC
  d.asic_bars = {0xd0000000};
  if (sim_boot(d)) return r;
  r.mgr_proc = std::make_unique<rptest::UserProcess>("tebo_mgr");
  r.consumer_proc = std::make_unique<rptest::UserProcess>("garnd");
  rptest::UserProcess &p = *r.mgr_proc;
  for (const char *m : {"hasync", "cpldhvn", "vatek_pci", "dravi", "vpktdrv"})
    if (p.insmod(m)) return r;
  if (p.write_file("/sys/dev/char/tbpktdrv/tbpkt_start", "1\n") <= 0) return r;
  r.asic = static_cast<hw::VatekAsic *>(sim_machine()->pci().find(hw::vatek::VENDOR, hw::vatek::DEVICE, 0));
  r.mgr = std::make_unique<rpactors::FixupManager>(*r.mgr_proc);
  r.consumer = std::make_unique<rpactors::PuntConsumer>(*r.consumer_proc);
  r.ok = r.asic && !r.mgr->open() && !r.consumer->open();
  // The punt policer of the road's queue lets everything through once its
  // next period has refilled it.
  uint8_t pp[16] = {0, 0, 0, kPuntQueue, 0x3b, 0x9a, 0xca, 0x00, 0x77, 0x35, 0x94, 0x00, 0, 0, 0, 1};
  long fd = p.open("/dev/vpktdrv");
  r.ok = r.ok && fd >= 0 && p.ioctl_rec((int)fd, 0x80044C2B, pp, sizeof pp) == 0;
  if (fd >= 0) p.close((int)fd);
  sim_clock_advance_jiffies(2 * 250);
  sim_settle();
  return r;
}

// The road, or nullptr with the benchmark marked failed.
Road *ready(benchmark::State &state) {
  Road &r = road();
  if (r.ok) return &r;
  state.SkipWithError("no board");
  return nullptr;
}

rpactors::FixupAnswer to_garnd(rpactors::FixupManager::Dev, const rpactors::FixupRequest &req) {
  rpactors::FixupAnswer a;
  a.queue = req.queue();
  a.dest = VKIF_SRC_GARND;
  return a;
}

rpactors::FixupAnswer to_asic(rpactors::FixupManager::Dev, const rpactors::FixupRequest &) {
  rpactors::FixupAnswer a;
  a.queue = 1;
  a.dest = VKIF_SRC_ASIC;
  a.asic_hdr.assign(VKIF_ASIC_HDR_LEN, 0x22);
  return a;
}

void BM_PuntRoad(benchmark::State &state) {
  Road *rp = ready(state);
  if (!rp) return;
  Road &r = *rp;
  const size_t len = (size_t)state.range(0);
  double packets = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) {
    r.asic->traffic({.queue = kPuntQueue, .len = len, .count = kBatch});
    sim_settle();
    r.mgr->serve(to_garnd);
    rpactors::Delivered d;
    while (r.consumer->receive(&d)) packets++;
  }
  report(state, "punt", packets, cpu_seconds() - cpu0);
}

void BM_InjectRoad(benchmark::State &state) {
  Road *rp = ready(state);
  if (!rp) return;
  Road &r = *rp;
  const size_t len = (size_t)state.range(0);
  const uint16_t total = (uint16_t)(len + 16);
  std::vector<uint8_t> pkt(total, 0x5a);
  pkt[6] = (uint8_t)(len >> 8), pkt[7] = (uint8_t)len, pkt[8] = (uint8_t)(total >> 8), pkt[9] = (uint8_t)total;
  double packets = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) {
    for (unsigned i = 0; i < kBatch; i++) r.consumer->inject(0, 1, {pkt});
    r.mgr->serve(to_asic);
    sim_settle();
    packets += (double)r.asic->sent().size();
    r.asic->clear_sent();
  }
  report(state, "inject", packets, cpu_seconds() - cpu0);
}

BENCHMARK(BM_PuntRoad)->Apply(sizes);
BENCHMARK(BM_InjectRoad)->Apply(sizes);

// Where the roads' time goes: one system call (a read of the fix-up device
// that finds nothing waiting), and one settle of the board's threads with
// nothing to do. Each road packet takes three system calls (punt: the
// manager's read and write, the consumer's read; inject: the consumer's write,
// the manager's read and write) and each batch one settle.
void BM_SystemCall(benchmark::State &state) {
  Road *rp = ready(state);
  if (!rp) return;
  Road &r = *rp;
  double calls = 0, cpu0 = cpu_seconds();
  for (auto _ : state) {
    rpactors::FixupRequest req;
    benchmark::DoNotOptimize(r.mgr->read_request(rpactors::FixupManager::RX, &req));
    calls++;
  }
  state.counters["calls_per_core"] = calls / (cpu_seconds() - cpu0);
}

void BM_Settle(benchmark::State &state) {
  if (!ready(state)) return;
  for (auto _ : state) sim_settle();
}

BENCHMARK(BM_SystemCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Settle)->Unit(benchmark::kMicrosecond);

void print_ratios() {
  auto &r = results();
  if (!r.count("baseline")) return;
  std::printf("\n%-10s %6s %16s %16s %8s\n", "road", "bytes", "pps/core", "baseline", "ratio");
  for (auto &[road, by_len] : r) {
    if (road == "baseline") continue;
    for (auto &[len, pps] : by_len) {
      double base = r["baseline"][len];
      std::printf("%-10s %6d %16.0f %16.0f %8.3f\n", road.c_str(), len, pps, base, base > 0 ? pps / base : 0);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
