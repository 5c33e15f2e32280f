// The packet roads against a bare baseline, in packets per second per core
// (packets over the process's CPU seconds, all threads together), measured in
// one run so that the ratios compare like with like. Instructions per packet
// come from bench/road_instructions.sh, which runs the fixed-count mode below
// under callgrind:
//   road_bench --count=ROAD:BYTES:PACKETS   (ROAD: baseline, punt or inject)
// runs one road for that many packets and nothing else.
//
// Baseline: two threads, a ring of packet slots, a mutex and two condition
// variables; the producer copies a batch of packets into slots and wakes the
// consumer once per batch, the consumer copies them out and sleeps when the
// ring is empty; the producer sleeps while the ring is full.
//
// Punt road: the ASIC model punts a batch into its receive ring, the tbif-rx
// thread pulls the packets into the fix-up ring, the fix-up manager reads a
// request and writes an answer for each (to garnd), and the punt consumer
// reads each packet from the punt module. Inject road: the consumer hands the
// punt module a batch of packets (a QRX header and the payload, in fragments
// of at most one 512-byte punt buffer each), the manager answers each to the
// ASIC under a new header, and the packet is coalesced by the DMA engine onto
// the ASIC's transmit ring. One board for the whole run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixup_manager.h"
#include "hw/board.h"
#include "hw/machine.h"
#include "hw/vatek_asic.h"
#include "per_core.h"
#include "sim/sim.h"
#include "user/process.h"
#include "vpkt/vkif.h"

namespace {

constexpr unsigned kBatch = 32;
constexpr unsigned kRingSlots = 512;
constexpr unsigned kSlotSize = 2048;
constexpr unsigned kPacketsPerIteration = 4096;
constexpr size_t kFragment = 512;  // one punt buffer

using bench::cpu_seconds;

// The ring: indexes only ever grow; a slot is free once the consumer's index
// has passed it. The lock guards the indexes and the sleepers' flags.
struct Ring {
  std::vector<uint8_t> slots = std::vector<uint8_t>((size_t)kRingSlots * kSlotSize);
  uint32_t lens[kRingSlots] = {};
  std::mutex lock;
  std::condition_variable filled, drained;
  uint64_t head = 0, tail = 0;
  bool consumer_waits = false, producer_waits = false, stop = false;
};

// Two threads move `packets` packets of `len` bytes through the ring; returns
// the packets the consumer took.
uint64_t baseline_run(Ring &ring, size_t len, uint64_t packets) {
  std::thread consumer([&] {
    std::vector<uint8_t> out(kSlotSize);
    uint64_t t;
    {
      std::lock_guard<std::mutex> g(ring.lock);
      t = ring.tail;
    }
    for (;;) {
      uint64_t h;
      {
        std::unique_lock<std::mutex> g(ring.lock);
        ring.tail = t;
        if (ring.producer_waits) {
          ring.producer_waits = false;
          ring.drained.notify_one();
        }
        while (ring.head == t && !ring.stop) {
          ring.consumer_waits = true;
          ring.filled.wait(g);
        }
        if (ring.head == t) return;
        h = ring.head;
      }
      for (; t != h; t++) {
        size_t slot = t % kRingSlots;
        std::memcpy(out.data(), &ring.slots[slot * kSlotSize], ring.lens[slot]);
        benchmark::DoNotOptimize(out.data());
      }
    }
  });
  std::vector<uint8_t> pkt(len);
  for (size_t i = 0; i < len; i++) pkt[i] = (uint8_t)i;
  uint64_t h;
  {
    std::lock_guard<std::mutex> g(ring.lock);
    h = ring.head;
  }
  const uint64_t end = h + packets;
  while (h != end) {
    unsigned batch = (unsigned)std::min<uint64_t>(kBatch, end - h);
    {
      std::unique_lock<std::mutex> g(ring.lock);
      while (h + batch - ring.tail > kRingSlots) {
        ring.producer_waits = true;
        ring.drained.wait(g);
      }
    }
    for (unsigned b = 0; b < batch; b++, h++) {
      size_t slot = h % kRingSlots;
      pkt[0] = (uint8_t)h;
      std::memcpy(&ring.slots[slot * kSlotSize], pkt.data(), len);
      ring.lens[slot] = (uint32_t)len;
    }
    std::lock_guard<std::mutex> g(ring.lock);
    ring.head = h;
    if (ring.consumer_waits) {
      ring.consumer_waits = false;
      ring.filled.notify_one();
    }
  }
  {
    std::lock_guard<std::mutex> g(ring.lock);
    ring.stop = true;
    ring.filled.notify_one();
  }
  consumer.join();
  std::lock_guard<std::mutex> g(ring.lock);
  ring.stop = false;
  return ring.tail - (end - packets);
}

void BM_Baseline(benchmark::State &state) {
  const size_t len = (size_t)state.range(0);
  auto ring = std::make_unique<Ring>();
  double packets = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) packets += (double)baseline_run(*ring, len, kPacketsPerIteration);
  bench::report_per_core(state, "pps", "baseline", packets, cpu_seconds() - cpu0);
}

void sizes(benchmark::internal::Benchmark *b) {
  for (int len : {64, 256, 1500}) b->Arg(len);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Baseline)->Apply(sizes);

// ---- the roads ----

constexpr uint8_t kPuntQueue = 8;

struct Road {
  std::unique_ptr<boardtest::UserProcess> mgr_proc, consumer_proc;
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
  r.mgr_proc = std::make_unique<boardtest::UserProcess>("tebo_mgr");
  r.consumer_proc = std::make_unique<boardtest::UserProcess>("garnd");
  boardtest::UserProcess &p = *r.mgr_proc;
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

// One batch of n punted packets of len bytes; returns the packets delivered.
unsigned punt_batch(Road &r, size_t len, unsigned n) {
  r.asic->traffic({.queue = kPuntQueue, .len = len, .count = n});
  sim_settle();
  r.mgr->serve(to_garnd);
  unsigned got = 0;
  rpactors::Delivered d;
  while (r.consumer->receive(&d)) got++;
  return got;
}

// A packet to inject: the QRX header (its packet and total lengths) and len
// bytes, in fragments of one punt buffer each.
std::vector<std::vector<uint8_t>> inject_packet(size_t len) {
  const uint16_t total = (uint16_t)(len + 16);
  std::vector<uint8_t> pkt(total, 0x5a);
  pkt[6] = (uint8_t)(len >> 8), pkt[7] = (uint8_t)len, pkt[8] = (uint8_t)(total >> 8), pkt[9] = (uint8_t)total;
  std::vector<std::vector<uint8_t>> frags;
  for (size_t at = 0; at < pkt.size(); at += kFragment)
    frags.emplace_back(pkt.begin() + (long)at, pkt.begin() + (long)std::min(pkt.size(), at + kFragment));
  return frags;
}

// One batch of n injected packets; returns the packets the ASIC sent.
unsigned inject_batch(Road &r, const std::vector<std::vector<uint8_t>> &frags, unsigned n) {
  for (unsigned i = 0; i < n; i++) r.consumer->inject(0, 1, frags);
  r.mgr->serve(to_asic);
  sim_settle();
  unsigned sent = (unsigned)r.asic->sent_count();
  r.asic->clear_sent();
  return sent;
}

void BM_PuntRoad(benchmark::State &state) {
  Road *rp = ready(state);
  if (!rp) return;
  const size_t len = (size_t)state.range(0);
  double packets = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) packets += punt_batch(*rp, len, kBatch);
  bench::report_per_core(state, "pps", "punt", packets, cpu_seconds() - cpu0);
}

void BM_InjectRoad(benchmark::State &state) {
  Road *rp = ready(state);
  if (!rp) return;
  const auto frags = inject_packet((size_t)state.range(0));
  double packets = 0;
  double cpu0 = cpu_seconds();
  for (auto _ : state) packets += inject_batch(*rp, frags, kBatch);
  bench::report_per_core(state, "pps", "inject", packets, cpu_seconds() - cpu0);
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

// The fixed-count mode: one road, a given number of packets, in batches.
int run_count(const char *spec) {
  char road_name[16] = {};
  size_t len = 0;
  unsigned long long packets = 0;
  if (std::sscanf(spec, "%15[a-z]:%zu:%llu", road_name, &len, &packets) != 3 || len == 0) {
    std::fprintf(stderr, "road_bench: --count=ROAD:BYTES:PACKETS\n");
    return 2;
  }
  std::string name = road_name;
  uint64_t done = 0;
  if (name == "baseline") {
    auto ring = std::make_unique<Ring>();
    done = baseline_run(*ring, len, packets);
  } else if (name == "punt" || name == "inject") {
    Road &r = road();
    if (!r.ok) {
      std::fprintf(stderr, "road_bench: no board\n");
      return 1;
    }
    const auto frags = inject_packet(len);
    for (uint64_t left = packets; left;) {
      unsigned n = (unsigned)std::min<uint64_t>(kBatch, left);
      done += name == "punt" ? punt_batch(r, len, n) : inject_batch(r, frags, n);
      left -= n;
    }
  } else {
    std::fprintf(stderr, "road_bench: no road %s\n", road_name);
    return 2;
  }
  std::printf("%s %zu bytes: %llu of %llu packets\n", road_name, len, (unsigned long long)done, packets);
  return done == packets ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (!std::strncmp(argv[i], "--count=", 8)) return run_count(argv[i] + 8);
  return bench::run_against(argc, argv, "baseline", "pps");
}
