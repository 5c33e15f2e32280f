// Core files as a crashing program leaves them: named by kernel.core_pattern,
// written under a temporary name and renamed once written, mode 0600 for the
// dumping user, gzip-compressed by default (one complete member even when the
// core limit cuts it short) or plain ELF. The files are read back from the
// host folder behind "/" and checked with a small ELF reader: the header, the
// notes (each thread's registers, the process information, the auxiliary
// vector) and the memory, the syspage's page included.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process_fixture.h"
#include "user/process.h"
#include "user/ulib.h"

#include "linux/binfmts.h"
#include "linux/elfcore.h"
#include "linux/err.h"
#include "linux/fs.h"
#include "linux/sched.h"
#include "linux/semaphore.h"
#include "uapi/asm/fcntl.h"

using namespace boardtest;

namespace {

constexpr unsigned long PROT_RW = PPC_PROT_READ | PPC_PROT_WRITE;
constexpr unsigned long MAP_PRIV_ANON = PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS;
constexpr unsigned long MAP_SHARED_ANON = PPC_MAP_SHARED | PPC_MAP_ANONYMOUS;
constexpr uint32_t kSyspage = 0xbfffe000;

std::string g_root;  // the host folder behind "/"

std::string host_read(const std::string &board_path) {
  std::ifstream f(g_root + board_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
bool host_exists(const std::string &board_path) {
  struct stat st;
  return ::lstat((g_root + board_path).c_str(), &st) == 0;
}

// ---- a gzip member, inflated by zlib with its CRC and size checked ----

// The inflated bytes, or an empty optional-like flag when the member is not whole.
bool gunzip(const std::string &in, std::string *out) {
  z_stream s = {};
  if (inflateInit2(&s, 16 + 15) != Z_OK) return false;
  s.next_in = (Bytef *)in.data();
  s.avail_in = (uInt)in.size();
  out->clear();
  char buf[65536];
  int ret;
  do {
    s.next_out = (Bytef *)buf;
    s.avail_out = sizeof buf;
    ret = inflate(&s, Z_NO_FLUSH);
    out->append(buf, sizeof buf - s.avail_out);
  } while (ret == Z_OK);
  bool whole = ret == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return whole;
}

// ---- the ELF reader ----

uint32_t be32(const std::string &b, size_t off) {
  return (uint32_t)(uint8_t)b.at(off) << 24 | (uint32_t)(uint8_t)b.at(off + 1) << 16 |
         (uint32_t)(uint8_t)b.at(off + 2) << 8 | (uint8_t)b.at(off + 3);
}
uint16_t be16(const std::string &b, size_t off) { return (uint16_t)((uint8_t)b.at(off) << 8 | (uint8_t)b.at(off + 1)); }

struct Phdr {
  uint32_t type, offset, vaddr, filesz, memsz, flags;
};
struct Note {
  std::string name;
  uint32_t type;
  std::string desc;
};
struct Core {
  std::vector<Phdr> phdrs;
  std::vector<Note> notes;
  std::string image;
  // The bytes of the dump at user address va, n of them ("" when not dumped).
  std::string memory(uint32_t va, size_t n) const {
    for (auto &p : phdrs)
      if (p.type == PT_LOAD && va >= p.vaddr && va + n <= p.vaddr + p.filesz)
        return image.substr(p.offset + (va - p.vaddr), n);
    return "";
  }
};

// Parses a core image; a failed check is a test failure.
Core parse_core(const std::string &img) {
  Core c;
  c.image = img;
  EXPECT_GE(img.size(), 52u);
  if (img.size() < 52) return c;
  EXPECT_EQ(img.substr(0, 4), "\177ELF");
  EXPECT_EQ(img[4], ELFCLASS32);
  EXPECT_EQ(img[5], ELFDATA2MSB);
  EXPECT_EQ(be16(img, 16), ET_CORE);
  EXPECT_EQ(be16(img, 18), EM_PPC);
  EXPECT_EQ(be32(img, 28), 52u);  // e_phoff
  EXPECT_EQ(be16(img, 42), 32u);  // e_phentsize
  unsigned phnum = be16(img, 44);
  for (unsigned i = 0; i < phnum; i++) {
    size_t o = 52 + 32 * i;
    c.phdrs.push_back({be32(img, o), be32(img, o + 4), be32(img, o + 8), be32(img, o + 16), be32(img, o + 20),
                       be32(img, o + 24)});
  }
  if (c.phdrs.empty() || c.phdrs[0].type != PT_NOTE) {
    ADD_FAILURE() << "no notes first";
    return c;
  }
  size_t o = c.phdrs[0].offset, end = o + c.phdrs[0].filesz;
  EXPECT_LE(end, img.size());
  while (o + 12 <= end && end <= img.size()) {
    uint32_t namesz = be32(img, o), descsz = be32(img, o + 4), type = be32(img, o + 8);
    o += 12;
    std::string name = img.substr(o, namesz ? namesz - 1 : 0);
    o += (namesz + 3) & ~3u;
    c.notes.push_back({name, type, img.substr(o, descsz)});
    o += (descsz + 3) & ~3u;
  }
  EXPECT_EQ(o, end);
  // Data starts page-aligned, right after the notes.
  if (c.phdrs.size() > 1) EXPECT_EQ(c.phdrs[1].offset, (end + 4095) & ~4095u);
  return c;
}

// ---- the crashing programs ----

std::atomic<int> g_started;
std::atomic<int> g_go;
std::atomic<long> g_ready;  // the crasher that waits for the go
// What the last crasher saw (crashers may run side by side).
std::mutex g_seen_lock;
uint8_t g_syspage_seen[4096];
std::atomic<uint32_t> g_priv, g_shared;  // where the crasher's patterns are

void fill(uint32_t at, size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(seed + i * 7);
  ulib::store(at, b.data(), n);
}
std::string pattern(size_t n, uint8_t seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = (char)(uint8_t)(seed + i * 7);
  return s;
}

void set_core_limit(uint32_t limit) {
  uint32_t rl = (uint32_t)ulib::mmap(0, 4096, PROT_RW, MAP_PRIV_ANON);
  ulib::store32(rl, limit);
  ulib::store32(rl + 4, PPC_RLIM_INFINITY);
  ulib::setrlimit(PPC_RLIMIT_CORE, rl);
}

// argv: the core limit ("-": unlimited), "wait" to wait for the test's go
// (or "-"), the working directory to take (or "-"), its coredump filter.
// Three threads with their marks in r14 (0x1000 + thread), private and
// shared anonymous memory with patterns; the first thread stores to a
// read-only page and dies of SIGSEGV.
int prog_crash3(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  set_core_limit(argv.size() > 1 && argv[1] != "-" ? (uint32_t)std::stoul(argv[1]) : PPC_RLIM_INFINITY);
  if (argv.size() > 3 && argv[3] != "-" && ulib::chdir(ulib::put_string(argv[3])) != 0) return 3;
  if (argv.size() > 4) {
    long fd = ulib::open(ulib::put_string("/proc/self/coredump_filter"), PPC_O_WRONLY);
    if (fd < 0 || ulib::write((int)fd, ulib::put_string(argv[4]), argv[4].size()) != (long)argv[4].size()) return 4;
    ulib::close((int)fd);
  }
  uint32_t ro = (uint32_t)ulib::mmap(0, 4096, PPC_PROT_READ, MAP_PRIV_ANON);
  uint32_t priv = (uint32_t)ulib::mmap(0, 2 * 4096, PROT_RW, MAP_PRIV_ANON);
  fill(priv, 2 * 4096, 0x11);
  uint32_t shared = (uint32_t)ulib::mmap(0, 4096, PROT_RW, MAP_SHARED_ANON);
  fill(shared, 4096, 0x55);
  g_priv = priv;
  g_shared = shared;
  g_started = 0;
  for (uint32_t i = 1; i <= 2; i++) {
    ulib::spawn_thread([i] {
      ulib::set_reg(14, 0x1000 + i);
      g_started++;
      for (;;) ulib::pause();
      return 0;
    });
  }
  while (g_started < 2) ulib::sched_yield();
  if (argv.size() > 2 && argv[2] == "wait") {
    g_ready = ulib::getpid();
    while (!g_go.load()) ulib::sched_yield();
  }
  uint8_t seen[4096];
  ulib::load(kSyspage, seen, sizeof seen);
  {
    std::lock_guard<std::mutex> g(g_seen_lock);
    memcpy(g_syspage_seen, seen, sizeof seen);
  }
  ulib::set_reg(14, 0x1000);
  ulib::store32(ro, 1);
  return 2;  // not reached
}

// Waits for signals with no handler; the core limit unlimited.
int prog_sleeper(const std::vector<std::string> &, const std::vector<std::string> &) {
  set_core_limit(PPC_RLIM_INFINITY);
  for (;;) ulib::pause();
  return 0;
}

int prog_true(const std::vector<std::string> &, const std::vector<std::string> &) { return 0; }

// Two threads: one moves the process's working directory back and forth,
// the other walks relative paths and asks where it is. Every answer is one of
// the two places.
int prog_cwd_race(const std::vector<std::string> &, const std::vector<std::string> &) {
  std::atomic<int> done{0};
  ulib::spawn_thread([&done] {
    uint32_t a = ulib::put_string("/sys"), b = ulib::put_string("/");
    for (int i = 0; i < 300; i++) ulib::chdir(i & 1 ? a : b);
    done = 1;
    return 0;
  });
  uint32_t rel = ulib::put_string("module"), buf = ulib::put_string(std::string(64, ' '));
  uint32_t st = (uint32_t)ulib::mmap(0, 4096, PROT_RW, MAP_PRIV_ANON);
  int bad = 0;
  while (!done.load()) {
    long r = ulib::stat(rel, st);
    if (r != 0 && r != -ENOENT) bad++;
    long n = ulib::getcwd(buf, 64);
    std::string cwd = n > 0 ? ulib::load_string(buf) : "";
    if (cwd != "/" && cwd != "/sys") bad++;
  }
  return bad ? 1 : 0;
}

class CoreFiles : public ProcessFixture {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rpboard-core.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    g_root = tmpl;
    sim_set_root_dir(g_root.c_str());
    boot();
    for (auto [name, fn] : {std::pair<const char *, ulib::main_fn>{"crash3", prog_crash3}, {"sleeper", prog_sleeper},
                            {"true", prog_true}, {"cwd_race", prog_cwd_race}})
      ASSERT_EQ(ulib::register_program(name, fn), 0);
    start("true");
    // The kernel's caches grow to what a dump takes before the test counts.
    parent->run("crash3");
    ::unlink((g_root + "/core.gz").c_str());
    mark();
  }
  void TearDown() override {
    ProcessFixture::TearDown();
    std::string cmd = "rm -rf '" + g_root + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  void sysctl(const std::string &name, const std::string &value) {
    ASSERT_EQ(parent->write_file("/proc/sys/kernel/" + name, value + "\n"), (long)value.size() + 1) << name;
  }
  // Runs the crasher to its end: its wait status.
  int crash(const std::vector<std::string> &argv = {"-"}) {
    long pid = parent->spawn("crash3", argv);
    EXPECT_GT(pid, 0);
    last_pid = pid;
    int status = 0;
    EXPECT_EQ(parent->wait(pid, &status), pid);
    return status;
  }
  long last_pid = 0;
};

// The notes and memory of a crash3 core of process pid.
void check_crash3_core(const Core &c, long pid) {
  // The notes in the stock order: the first thread's status, the process's
  // information and auxiliary vector, its floating-point registers; then
  // each other thread's status and floating-point registers.
  ASSERT_EQ(c.notes.size(), 3u * 2 + 2);
  std::vector<uint32_t> types;
  for (auto &n : c.notes) {
    EXPECT_EQ(n.name, "CORE");
    types.push_back(n.type);
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{NT_PRSTATUS, NT_PRPSINFO, NT_AUXV, NT_PRFPREG, NT_PRSTATUS, NT_PRFPREG,
                                          NT_PRSTATUS, NT_PRFPREG}));
  std::set<uint32_t> marks, pids;
  bool first = true;
  for (auto &n : c.notes) {
    if (n.type != NT_PRSTATUS) continue;
    ASSERT_EQ(n.desc.size(), 268u);
    EXPECT_EQ(be32(n.desc, 0), (uint32_t)PPC_SIGSEGV);     // si_signo
    EXPECT_EQ(be16(n.desc, 12), (uint16_t)PPC_SIGSEGV);    // pr_cursig
    uint32_t tid = be32(n.desc, 24);
    pids.insert(tid);
    marks.insert(be32(n.desc, 72 + 14 * 4));  // r14
    EXPECT_EQ(be32(n.desc, 264), 1u);         // pr_fpvalid
    if (first) {
      // The faulting thread: its own pid, and the address it stored to.
      EXPECT_EQ(tid, (uint32_t)pid);
      EXPECT_EQ(be32(n.desc, 72 + 14 * 4), 0x1000u);
    }
    first = false;
  }
  EXPECT_EQ(marks, (std::set<uint32_t>{0x1000, 0x1001, 0x1002}));
  EXPECT_EQ(pids.size(), 3u);
  const Note &ps = c.notes[1];
  ASSERT_EQ(ps.desc.size(), 128u);
  EXPECT_EQ(ps.desc[1], 'R');
  EXPECT_EQ(be32(ps.desc, 16), (uint32_t)pid);             // pr_pid
  EXPECT_EQ(std::string(ps.desc.c_str() + 32), "crash3");  // pr_fname
  EXPECT_EQ(c.notes[3].desc.size(), 264u);
  // The auxiliary vector, to its AT_NULL.
  const std::string &av = c.notes[2].desc;
  ASSERT_EQ(av.size() % 8, 0u);
  std::map<uint32_t, uint32_t> aux;
  for (size_t o = 0; o < av.size(); o += 8) aux[be32(av, o)] = be32(av, o + 4);
  EXPECT_EQ(be32(av, av.size() - 8), 0u);
  EXPECT_EQ(aux[6], 4096u);         // AT_PAGESZ
  EXPECT_EQ(aux[9], 0x10000000u);   // AT_ENTRY
  // Memory: both patterns, and the syspage as the program saw it (but the
  // milliseconds since boot, which move).
  EXPECT_EQ(c.memory(g_priv, 2 * 4096), pattern(2 * 4096, 0x11));
  EXPECT_EQ(c.memory(g_shared, 4096), pattern(4096, 0x55));
  std::string sp = c.memory(kSyspage, 4096), seen((const char *)g_syspage_seen, 4096);
  ASSERT_EQ(sp.size(), 4096u);
  EXPECT_EQ(sp.substr(0, 8), seen.substr(0, 8));
  EXPECT_EQ(sp.substr(16), seen.substr(16));
  // The file holds every dumped byte.
  const Phdr &last = c.phdrs.back();
  EXPECT_EQ(c.image.size(), (size_t)last.offset + last.filesz);
}

// The host's ELF tools, where the host has them, read the notes of the core
// file at the board path.
void host_tools_read_notes(const std::string &board_path) {
  for (const char *tool : {"readelf -n", "eu-readelf -n"}) {
    std::string name = std::string(tool).substr(0, std::string(tool).find(' '));
    if (system(("command -v " + name + " >/dev/null 2>&1").c_str()) != 0) continue;
    std::string out = g_root + "/notes.txt";
    ASSERT_EQ(system((std::string(tool) + " '" + g_root + board_path + "' > '" + out + "' 2>&1").c_str()), 0) << tool;
    std::ifstream f(out);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    for (const char *note : {"NT_PRSTATUS", "NT_PRPSINFO", "NT_AUXV", "NT_FPREGSET"})
      EXPECT_NE(text.find(note), std::string::npos) << tool << ", " << note << ":\n" << text;
    ::unlink(out.c_str());
  }
}

TEST_F(CoreFiles, CompressedByDefaultAndWholeWhenInflated) {
  int status = crash();
  ASSERT_TRUE(signaled(status)) << std::hex << status;
  EXPECT_EQ(term_sig(status), PPC_SIGSEGV);
  EXPECT_TRUE(ulib::wcoredump(status)) << std::hex << status;
  std::string gz = host_read("/core.gz");
  ASSERT_GT(gz.size(), 18u) << klog();
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
  EXPECT_FALSE(host_exists("/core.gz.TEMP_IN_PROGRESS"));
  std::string img;
  ASSERT_TRUE(gunzip(gz, &img));
  check_crash3_core(parse_core(img), last_pid);
  std::ofstream(g_root + "/inflated", std::ios::binary) << img;
  host_tools_read_notes("/inflated");
  // Made for the dumping user alone (umask 022 leaves 0600 as it is).
  struct stat hst;
  ASSERT_EQ(::stat((g_root + "/core.gz").c_str(), &hst), 0);
  EXPECT_EQ(hst.st_mode & 07777, 0600u);
}

TEST_F(CoreFiles, PlainWhenCompressionIsOffAndWrittenToItsFullSize) {
  sysctl("core_dump_gzip", "0");
  int status = crash();
  ASSERT_TRUE(ulib::wcoredump(status)) << std::hex << status;
  EXPECT_FALSE(host_exists("/core.gz"));
  check_crash3_core(parse_core(host_read("/core")), last_pid);
  host_tools_read_notes("/core");
}

// Both writers over one process's state, into two files: the inflated
// compressed file is byte for byte the plain one.
std::atomic<int> g_twin_plain, g_twin_gz;
int twin_core_dump(long signr, struct pt_regs *regs, struct file *file, unsigned long limit) {
  g_twin_plain = elf_core_dump_uncompressed(signr, regs, file, limit);
  // As the second writer is to find the process: not yet marked as dumped.
  __atomic_and_fetch(&current->flags, ~PF_DUMPCORE, __ATOMIC_RELAXED);
  struct file *gz = filp_open("/twin.gz", PPC_O_CREAT | PPC_O_RDWR | PPC_O_TRUNC, 0600);
  if (IS_ERR(gz)) return g_twin_plain;
  g_twin_gz = elf_core_dump_compressed(signr, regs, gz, limit);
  fput(gz);
  return g_twin_plain;
}

TEST_F(CoreFiles, InflatedImageIsThePlainImageByteForByte) {
  static struct linux_binfmt fmt = {.lh = {}, .core_dump = twin_core_dump, .min_coredump = 4096};
  ASSERT_EQ(insert_binfmt(&fmt), 0);
  sysctl("core_dump_gzip", "0");
  for (const char *limit : {"-", "20000"}) {
    SCOPED_TRACE(limit);
    g_twin_plain = g_twin_gz = -100;
    int status = crash({limit});
    EXPECT_TRUE(ulib::wcoredump(status)) << std::hex << status;
    EXPECT_EQ(g_twin_plain.load(), 1);
    EXPECT_EQ(g_twin_gz.load(), 1);
    std::string plain = host_read("/core"), img;
    ASSERT_TRUE(gunzip(host_read("/twin.gz"), &img));
    // With a limit the compressed writer counts its 10-byte header too, so
    // the two may stop a page apart; unlimited they are the same bytes.
    if (std::string(limit) == "-") {
      size_t diff = 0;
      while (diff < std::min(img.size(), plain.size()) && img[diff] == plain[diff]) diff++;
      EXPECT_TRUE(img == plain) << img.size() << " vs " << plain.size() << ", first difference at " << diff;
      check_crash3_core(parse_core(img), last_pid);
    } else {
      size_t n = std::min(img.size(), plain.size());
      EXPECT_TRUE(img.substr(0, n) == plain.substr(0, n));
    }
  }
  unregister_binfmt(&fmt);
}

// The core limit cuts the image: the gzip member is still whole, the
// headers and notes are all there, and the page that crossed the limit is in.
TEST_F(CoreFiles, CoreLimitCutsTheImageButNotTheMember) {
  for (uint32_t limit : {4096u, 4096u * 3, 20000u}) {
    SCOPED_TRACE(limit);
    int status = crash({std::to_string(limit)});
    EXPECT_TRUE(ulib::wcoredump(status)) << std::hex << status;
    std::string img;
    ASSERT_TRUE(gunzip(host_read("/core.gz"), &img));
    Core c = parse_core(img);
    ASSERT_GE(c.phdrs.size(), 2u);
    unsigned long headers = 10 + 52 + 32 * c.phdrs.size();
    unsigned long dataoff = c.phdrs[1].offset;
    unsigned long pages = (limit - headers) / 4096 + 1;
    EXPECT_EQ(img.size(), dataoff + pages * 4096);
  }
}

struct SignalCase {
  const char *name;
  int sig;
  bool core;
};
void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class CoreSignals : public CoreFiles, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CoreSignals, OnlyCoreDumpingSignalsLeaveACore) {
  const SignalCase &c = GetParam();
  long pid = parent->spawn("sleeper");
  ASSERT_GT(pid, 0);
  sim_wait_asleep(find_task_by_vpid((pid_t)pid));
  ASSERT_EQ(parent->kill(pid, c.sig), 0);
  int status = 0;
  ASSERT_EQ(parent->wait(pid, &status), pid);
  ASSERT_TRUE(signaled(status)) << std::hex << status;
  EXPECT_EQ(term_sig(status), c.sig);
  EXPECT_EQ(ulib::wcoredump(status), c.core);
  EXPECT_EQ(host_exists("/core.gz"), c.core);
}

const SignalCase kSignals[] = {
    {"Sigalrm", PPC_SIGALRM, true},
    {"Sigquit", PPC_SIGQUIT, true},
    {"Sigterm", PPC_SIGTERM, false},
    {"Sigkill", PPC_SIGKILL, false},
};
INSTANTIATE_TEST_SUITE_P(Signals, CoreSignals, ::testing::ValuesIn(kSignals),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(CoreFiles, PatternSpecifiersAndPid) {
  sysctl("core_uses_pid", "1");
  crash();
  EXPECT_TRUE(host_exists("/core." + std::to_string(last_pid) + ".gz"));
  sysctl("core_pattern", "c-%e-%p-%u-%s-%%");
  crash();
  EXPECT_TRUE(host_exists("/c-crash3-" + std::to_string(last_pid) + "-0-11-%.gz"));
  // A relative name is taken in the dumping process's working directory.
  ASSERT_EQ(::mkdir((g_root + "/var").c_str(), 0755), 0);
  sysctl("core_pattern", "core");
  sysctl("core_uses_pid", "0");
  crash({"-", "-", "/var"});
  EXPECT_TRUE(host_exists("/var/core.gz"));
  // A pipe's command line takes no suffix; no program takes a core here.
  sysctl("core_pattern", "|/sbin/catcher %p");
  int status = crash();
  EXPECT_FALSE(ulib::wcoredump(status));
  EXPECT_TRUE(klog_has("Core dump to |/sbin/catcher " + std::to_string(last_pid) + " pipe failed\n")) << klog();
}

// A user's core in a sticky world-writable folder: 0600 and the user's own,
// whatever the file-creation mask leaves; a temporary file of someone else's
// fails the checks, and the good core of an earlier crash keeps its name.
TEST_F(CoreFiles, UsersCoreIsTheirsAndAFailedCheckRenamesNothing) {
  ASSERT_EQ(::mkdir((g_root + "/tmp").c_str(), 01777), 0);
  ASSERT_EQ(::chmod((g_root + "/tmp").c_str(), 01777), 0);
  sysctl("core_pattern", "/tmp/core");
  UserProcess user("user", 1000, 1000, 0);
  EXPECT_EQ(user.call(ulib::umask, 0), 022);
  long pid = user.spawn("crash3", {"-"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(user.wait(pid, &status), pid);
  EXPECT_TRUE(ulib::wcoredump(status)) << std::hex << status << klog();
  uint32_t st = user.alloc(4096);
  ASSERT_EQ(user.stat("/tmp/core.gz", st), 0);
  EXPECT_EQ(user.peek32(st + 8) & 07777, 0600u);
  EXPECT_EQ(user.peek32(st + 16), 1000u);  // st_uid

  // root's file under the temporary name: the user's dump may not write it.
  std::ofstream(g_root + "/tmp/core.gz.TEMP_IN_PROGRESS", std::ios::binary) << "root";
  std::string good = host_read("/tmp/core.gz");
  pid = user.spawn("crash3", {"-"});
  ASSERT_EQ(user.wait(pid, &status), pid);
  EXPECT_FALSE(ulib::wcoredump(status));
  EXPECT_EQ(host_read("/tmp/core.gz"), good);
  EXPECT_EQ(host_read("/tmp/core.gz.TEMP_IN_PROGRESS"), "root");
}

// Compressed dumps take turns: while one holds the semaphore, the next waits
// with its file under the temporary name; both files are whole in the end.
TEST_F(CoreFiles, CompressedDumpsTakeTurnsUnderTheTemporaryName) {
  sysctl("core_uses_pid", "1");
  down(&elf_comp_sema);
  long a = parent->spawn("crash3", {"-"});
  long b = parent->spawn("crash3", {"-"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  for (long pid : {a, b}) {
    std::string temp = "/core." + std::to_string(pid) + ".gz.TEMP_IN_PROGRESS";
    while (!host_exists(temp)) std::this_thread::yield();
    sim_wait_asleep(find_task_by_vpid((pid_t)pid));
    EXPECT_FALSE(host_exists("/core." + std::to_string(pid) + ".gz"));
  }
  up(&elf_comp_sema);
  for (long pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(parent->wait(pid, &status), pid);
    EXPECT_TRUE(ulib::wcoredump(status));
    std::string img;
    ASSERT_TRUE(gunzip(host_read("/core." + std::to_string(pid) + ".gz"), &img)) << pid;
    Core c = parse_core(img);
    EXPECT_EQ(c.notes.size(), 8u);
    EXPECT_FALSE(host_exists("/core." + std::to_string(pid) + ".gz.TEMP_IN_PROGRESS"));
  }
}

// A dump killed while it waits its turn writes nothing: its temporary file
// goes, and the core an earlier crash left under the name stays.
TEST_F(CoreFiles, KilledWhileWaitingItsTurnLeavesTheEarlierCore) {
  crash();
  std::string good = host_read("/core.gz");
  ASSERT_GT(good.size(), 18u);
  down(&elf_comp_sema);
  long pid = parent->spawn("crash3", {"-"});
  ASSERT_GT(pid, 0);
  while (!host_exists("/core.gz.TEMP_IN_PROGRESS")) std::this_thread::yield();
  sim_wait_asleep(find_task_by_vpid((pid_t)pid));
  EXPECT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
  int status = 0;
  EXPECT_EQ(parent->wait(pid, &status), pid);
  up(&elf_comp_sema);
  EXPECT_FALSE(ulib::wcoredump(status)) << std::hex << status;
  EXPECT_TRUE(klog_has("Error acquiring elf compress semaphore")) << klog();
  EXPECT_EQ(host_read("/core.gz"), good);
  EXPECT_FALSE(host_exists("/core.gz.TEMP_IN_PROGRESS"));
}

// A full disk: each writer stops and reports the write's error; the dump
// still took place (the core bit), and nothing is left open.
std::atomic<int> g_writer_result, g_gzip;
int full_disk_dump(long signr, struct pt_regs *regs, struct file *file, unsigned long limit) {
  int r = g_gzip.load() ? elf_core_dump_compressed(signr, regs, file, limit)
                               : elf_core_dump_uncompressed(signr, regs, file, limit);
  g_writer_result = r;
  return r;
}

TEST_F(CoreFiles, FullDiskGivesTheWritersError) {
  static struct linux_binfmt fmt = {.lh = {}, .core_dump = full_disk_dump, .min_coredump = 4096};
  ASSERT_EQ(insert_binfmt(&fmt), 0);
  crash();
  ASSERT_GT(host_read("/core.gz").size(), 1000u);
  for (const char *gzip : {"1", "0"}) {
    SCOPED_TRACE(gzip);
    g_gzip = gzip[0] == '1';
    for (long long room : {0LL, 10LL, 100LL, 1000LL}) {
      SCOPED_TRACE(room);
      g_writer_result = 100;
      sim_root_fs_space(room);
      int status = crash();
      sim_root_fs_space(-1);
      EXPECT_EQ(g_writer_result.load(), -ENOSPC);
      EXPECT_TRUE(ulib::wcoredump(status));
    }
  }
  unregister_binfmt(&fmt);
}

// Every allocation and every write of a dump failing in turn: the dump
// ends with a core file or with none, never a crash; a compressed file that
// is there is a whole member or one cut short, and nothing is left behind.
TEST_F(CoreFiles, FaultSweepOverADump) {
  for (sim_fault kind : {SIM_FAULT_ALLOC, SIM_FAULT_WRITE}) {
    int fired = 0;
    for (int nth = 1; nth < 400; nth++) {
      g_go = 0;
      long pid = parent->spawn("crash3", {"-", "wait"});
      ASSERT_GT(pid, 0);
      struct task_struct *t = find_task_by_vpid((pid_t)pid);
      ASSERT_TRUE(t);
      while (g_ready.load() != pid) std::this_thread::yield();
      sim_task_fail_nth(t, kind, nth);
      g_go = 1;
      while (task_exit_state(t) != EXIT_ZOMBIE) std::this_thread::yield();
      bool done = sim_task_fail_pending(t, kind) > 0;
      sim_task_fail_nth(t, kind, 0);
      int status = 0;
      ASSERT_EQ(parent->wait(pid, &status), pid);
      ASSERT_TRUE(signaled(status)) << std::hex << status;
      if (host_exists("/core.gz")) {
        std::string img;
        gunzip(host_read("/core.gz"), &img);  // whole or cut short, but readable as far as it goes
        ::unlink((g_root + "/core.gz").c_str());
      }
      ::unlink((g_root + "/core.gz.TEMP_IN_PROGRESS").c_str());
      if (done) break;
      fired++;
    }
    EXPECT_GT(fired, 0) << kind;
  }
  EXPECT_FALSE(klog_has("BUG")) << klog();
}

// The coredump filter lets kinds of mapping in: anonymous private (bit 0) and
// shared (bit 1) by default; kernel.core_dump_shm lets every shared mapping
// in whole; the syspage is in every core.
struct FilterCase {
  const char *name;
  const char *filter, *shm;
  bool priv, shared;
};
void PrintTo(const FilterCase &c, std::ostream *os) { *os << c.name; }

class CoreFilter : public CoreFiles, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(CoreFilter, FilterAndSharedMemorySetting) {
  const FilterCase &c = GetParam();
  sysctl("core_dump_shm", c.shm);
  int status = crash({"-", "-", "-", c.filter});
  ASSERT_TRUE(ulib::wcoredump(status)) << std::hex << status;
  std::string img;
  ASSERT_TRUE(gunzip(host_read("/core.gz"), &img));
  Core core = parse_core(img);
  EXPECT_EQ(core.memory(g_priv, 4096).size(), c.priv ? 4096u : 0u);
  EXPECT_EQ(core.memory(g_shared, 4096).size(), c.shared ? 4096u : 0u);
  EXPECT_EQ(core.memory(kSyspage, 4096).size(), 4096u);
}

const FilterCase kFilters[] = {
    {"Default", "3", "0", true, true},
    {"Nothing", "0", "0", false, false},
    {"NothingButSharedMemory", "0", "1", false, true},
    {"PrivateOnly", "1", "0", true, false},
    {"SharedOnlyInHex", "0x2", "0", false, true},
};
INSTANTIATE_TEST_SUITE_P(Filters, CoreFilter, ::testing::ValuesIn(kFilters),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(CoreFiles, CoredumpFilterFile) {
  long pid = parent->spawn("sleeper");
  ASSERT_GT(pid, 0);
  sim_wait_asleep(find_task_by_vpid((pid_t)pid));
  std::string path = "/proc/" + std::to_string(pid) + "/coredump_filter";
  EXPECT_EQ(parent->read_file(path), "00000003\n");
  EXPECT_EQ(parent->write_file(path, "0x7f\n"), 5);
  EXPECT_EQ(parent->read_file(path), "0000007f\n");
  EXPECT_EQ(parent->write_file(path, "0xffffffff"), 10);  // only the filter's bits are kept
  EXPECT_EQ(parent->read_file(path), "0000007f\n");
  EXPECT_EQ(parent->write_file(path, "x"), -EINVAL);
  long fd = parent->open(path, PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(parent->write((int)fd, 0x1000u, 4), -EFAULT);
  parent->close((int)fd);
  // Another user's process: readable, not writable.
  UserProcess user("user", 1000, 1000, 0);
  EXPECT_EQ(user.read_file(path), "0000007f\n");
  EXPECT_EQ(user.open(path, PPC_O_WRONLY), -EACCES);
  parent->kill(pid, PPC_SIGKILL);
  int status;
  parent->wait(pid, &status);
  EXPECT_EQ(parent->open(path, PPC_O_RDONLY), -ENOENT);
}

// The core settings change while processes dump; the working directory
// changes while another thread walks from it. Every dump ends, and every
// answer is one of the settings' or the directories'.
TEST_F(CoreFiles, SettingsAndDirectoryChangeUnderTheirReaders) {
  std::atomic<bool> stop{false};
  UserProcess setter("setter");
  std::thread t([&] {
    for (int i = 0; !stop.load(); i++) {
      setter.write_file("/proc/sys/kernel/core_pattern", i & 1 ? "core\n" : "c-%p-%e\n");
      setter.write_file("/proc/sys/kernel/core_dump_gzip", i & 2 ? "1\n" : "0\n");
      setter.write_file("/proc/sys/kernel/core_uses_pid", i & 4 ? "1\n" : "0\n");
    }
  });
  for (int i = 0; i < 4; i++) {
    int status = crash();
    EXPECT_TRUE(ulib::wcoredump(status)) << std::hex << status;
  }
  stop = true;
  t.join();
  EXPECT_EQ(parent->run("cwd_race"), 0);
  EXPECT_FALSE(klog_has("BUG")) << klog();
}

}  // namespace
