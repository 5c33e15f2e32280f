// Core writing in MB of ELF image per CPU-second, against its baselines
// measured in the same run: the compressed writer against zlib's raw deflate
// of the same image bytes with the same parameters (level 7, raw 32 KiB
// window, memory level 6), and the plain writer against a board process's
// write(2) of the same bytes.
//
// A dump's cost is the CPU of a crash that dumps less that of the same crash
// with a core limit of 0 (fork, exec, touching the memory and the exit are
// the same in both), over the process's CPU (every thread). The goal: the
// compressed writer at least half as fast as raw deflate (the rest is page
// walks and file writes).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "per_core.h"
#include "sim/sim.h"
#include "user/process.h"
#include "user/ulib.h"

using namespace boardtest;

namespace {

constexpr uint32_t kMiB = 1 << 20;

// Fills its memory with text-like bytes (deflate takes it to about a third),
// then dies of SIGSEGV. argv: MiB of memory, the core limit.
int prog_bigcrash(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  uint32_t size = (uint32_t)std::stoul(argv[1]) * kMiB;
  uint32_t rl = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  ulib::store32(rl, (uint32_t)std::stoul(argv[2]));
  ulib::store32(rl + 4, PPC_RLIM_INFINITY);
  ulib::setrlimit(PPC_RLIMIT_CORE, rl);
  uint32_t mem = (uint32_t)ulib::mmap(0, size, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  std::string page;
  uint32_t seed = 12345;
  for (uint32_t off = 0; off < size; off += 4096) {
    page.clear();
    while (page.size() < 4096) {
      seed = seed * 1103515245 + 12345;
      page += "word" + std::to_string((seed >> 16) % 500) + (seed & 1 ? ' ' : '\n');
    }
    ulib::store(mem + off, page.data(), 4096);
  }
  ulib::store32(0x100, 1);
  return 0;
}

struct Board {
  std::unique_ptr<UserProcess> shell;
};

Board *board() {
  static Board *b = [] {
    boot();
    ulib::register_program("bigcrash", prog_bigcrash);
    auto *b = new Board;
    b->shell = std::make_unique<UserProcess>("shell");
    return b;
  }();
  return b;
}

// CPU seconds of one crash of `mib` MiB with the given core limit.
double crash_cpu(int mib, const char *limit) {
  UserProcess &sh = *board()->shell;
  double before = bench::cpu_seconds();
  long pid = sh.spawn("bigcrash", {std::to_string(mib), limit});
  int status = 0;
  sh.wait(pid, &status);
  return bench::cpu_seconds() - before;
}

std::string core_image(bool gzip) {
  UserProcess &sh = *board()->shell;
  std::string file = sh.read_file(gzip ? "/core.gz" : "/core");
  if (!gzip) return file;
  std::string out(0, 0);
  z_stream s = {};
  inflateInit2(&s, 16 + 15);
  s.next_in = (Bytef *)file.data();
  s.avail_in = (uInt)file.size();
  std::vector<char> buf(1 << 20);
  int ret;
  do {
    s.next_out = (Bytef *)buf.data();
    s.avail_out = (uInt)buf.size();
    ret = inflate(&s, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - s.avail_out);
  } while (ret == Z_OK);
  inflateEnd(&s);
  return out;
}

void dump(benchmark::State &state, bool gzip) {
  const int mib = (int)state.range(0);
  board()->shell->write_file("/proc/sys/kernel/core_dump_gzip", gzip ? "1\n" : "0\n");
  double cpu = 0, bytes = 0;
  for (auto _ : state) {
    double with = crash_cpu(mib, "4294967295");
    double without = crash_cpu(mib, "0");
    cpu += with > without ? with - without : 0;
    bytes += (double)core_image(gzip).size();
  }
  bench::report_per_core(state, "MB", gzip ? "gzip" : "plain", bytes / 1e6, cpu);
}

void BM_CoreCompressed(benchmark::State &state) { dump(state, true); }
void BM_CorePlain(benchmark::State &state) { dump(state, false); }

// zlib's raw deflate of the image the compressed writer took in.
void BM_RawDeflate(benchmark::State &state) {
  board()->shell->write_file("/proc/sys/kernel/core_dump_gzip", "1\n");
  crash_cpu((int)state.range(0), "4294967295");
  std::string img = core_image(true);
  std::vector<unsigned char> out(1 << 20);
  double cpu = 0, bytes = 0;
  for (auto _ : state) {
    double before = bench::cpu_seconds();
    z_stream s = {};
    deflateInit2(&s, 7, Z_DEFLATED, -15, 6, Z_DEFAULT_STRATEGY);
    s.next_in = (Bytef *)img.data();
    s.avail_in = (uInt)img.size();
    int ret;
    do {
      s.next_out = out.data();
      s.avail_out = (uInt)out.size();
      ret = deflate(&s, Z_FINISH);
    } while (ret == Z_OK);
    deflateEnd(&s);
    benchmark::DoNotOptimize(crc32(0, (const Bytef *)img.data(), (uInt)img.size()));
    cpu += bench::cpu_seconds() - before;
    bytes += (double)img.size();
  }
  bench::report_per_core(state, "MB", "deflate", bytes / 1e6, cpu);
}

// A board process writes the plain image with write(2), 64 KiB a call.
void BM_WriteSyscall(benchmark::State &state) {
  board()->shell->write_file("/proc/sys/kernel/core_dump_gzip", "0\n");
  crash_cpu((int)state.range(0), "4294967295");
  std::string img = core_image(false);
  UserProcess &sh = *board()->shell;
  const size_t chunk = 65536;
  uint32_t buf = sh.alloc(chunk);
  double cpu = 0, bytes = 0;
  for (auto _ : state) {
    double before = bench::cpu_seconds();
    long fd = sh.open("/write.bench", PPC_O_WRONLY | PPC_O_CREAT | PPC_O_TRUNC, 0600);
    for (size_t off = 0; off < img.size(); off += chunk) {
      size_t n = std::min(chunk, img.size() - off);
      sh.poke(buf, img.data() + off, n);
      sh.write((int)fd, buf, n);
    }
    sh.close((int)fd);
    cpu += bench::cpu_seconds() - before;
    bytes += (double)img.size();
  }
  bench::report_per_core(state, "MB", "write", bytes / 1e6, cpu);
}

}  // namespace

BENCHMARK(BM_CoreCompressed)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDeflate)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorePlain)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSyscall)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  bench::print_against("deflate", "MB");
  bench::print_against("write", "MB");
  std::fflush(stdout);
  _exit(0);
}
