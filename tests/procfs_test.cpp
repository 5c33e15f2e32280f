// The per-process directories of /proc as the board's programs see them:
// listings through getdents, entries through open and read, /proc/self
// through readlink and lstat, and what another user or a process that has
// gone leaves visible.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process_fixture.h"
#include "support/programs.h"
#include "user/process.h"
#include "user/ulib.h"

#include "linux/sched.h"

using namespace boardtest;

namespace {

constexpr unsigned long PROT_R = PPC_PROT_READ, PROT_RW = PPC_PROT_READ | PPC_PROT_WRITE,
                        MAP_PRIV_ANON_FIXED = PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS | PPC_MAP_FIXED;

// Where the mapping program puts its mappings.
constexpr uint32_t ANON_RW = 0x30000000, ANON_RO = 0x30010000;

#define CHECK_OR(cond, step) \
  do {                       \
    if (!(cond)) return (step); \
  } while (0)

// ---- programs ----

// Maps two read-write pages (touching the first) and a read-only page at
// fixed addresses, starts argv[1] more threads, then stops itself so that
// its parent looks at it as it stands.
int prog_mapper(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  CHECK_OR(ulib::mmap(ANON_RW, 8192, PROT_RW, MAP_PRIV_ANON_FIXED) == (long)ANON_RW, 1);
  CHECK_OR(ulib::mmap(ANON_RO, 4096, PROT_R, MAP_PRIV_ANON_FIXED) == (long)ANON_RO, 2);
  ulib::store32(ANON_RW, 0x5a5a5a5a);
  int threads = argv.size() > 1 ? std::stoi(argv[1]) : 0;
  stop_with_idle_threads(threads);
}

long user_open(const std::string &path) { return ulib::open(ulib::put_string(path), 0, 0); }

std::string user_read_all(long fd) {
  uint32_t buf = ulib::put_string(std::string(4096, ' '));
  std::string out;
  for (;;) {
    long n = ulib::read(fd, buf, 4096);
    if (n <= 0) break;
    std::string chunk(n, '\0');
    ulib::load(buf, chunk.data(), n);
    out += chunk;
  }
  return out;
}

// A program looks at itself through /proc/self: the link names its own
// process; its thread's directory is under task/, not beside the processes.
int prog_selfcheck(const std::vector<std::string> &, const std::vector<std::string> &) {
  const std::string me = std::to_string(ulib::getpid());
  uint32_t buf = ulib::put_string(std::string(64, ' '));
  long n = ulib::readlink(ulib::put_string("/proc/self"), buf, 64);
  CHECK_OR(n == (long)me.size(), 1);
  std::string text(n, '\0');
  ulib::load(buf, text.data(), n);
  CHECK_OR(text == me, 2);
  long tid = ulib::spawn_thread([] {
    for (;;) ulib::pause();
    return 0;
  });
  CHECK_OR(tid > 0, 3);
  long fd = user_open("/proc/self/task/" + std::to_string(tid) + "/stat");
  CHECK_OR(fd >= 0, 4);
  std::string stat = user_read_all(fd);
  ulib::close(fd);
  CHECK_OR(stat.rfind(std::to_string(tid) + " (selfcheck) ", 0) == 0, 5);
  CHECK_OR(user_open("/proc/" + std::to_string(tid) + "/stat") == -ENOENT, 6);
  fd = user_open("/proc/self/cmdline");
  CHECK_OR(fd >= 0, 7);
  CHECK_OR(user_read_all(fd) == std::string("selfcheck\0", 10), 8);
  ulib::close(fd);
  // getdents on the directory through the link.
  fd = user_open("/proc/self/task");
  CHECK_OR(fd >= 0, 9);
  n = ulib::getdents(fd, buf, 64);
  ulib::close(fd);
  CHECK_OR(n > 0, 10);
  return 0;
}

void register_programs() {
  ASSERT_EQ(ulib::register_program("mapper", prog_mapper), 0);
  ASSERT_EQ(ulib::register_program("selfcheck", prog_selfcheck), 0);
  ASSERT_EQ(ulib::register_program("quit", [](const std::vector<std::string> &, const std::vector<std::string> &) {
              return 0;
            }), 0);
}

// ---- what the test reads ----

struct Dirent {
  std::string name;
  uint32_t ino;
  unsigned type;
};

// A directory's entries in listing order, read with getdents calls of
// `chunk` bytes; *err gets the first failure.
std::vector<Dirent> list_fd(UserProcess &p, int fd, unsigned chunk, long *err = nullptr) {
  std::vector<Dirent> out;
  uint32_t buf = p.alloc(4096);
  if (err) *err = 0;
  for (;;) {
    long n = p.getdents(fd, buf, chunk);
    if (n < 0 && err) *err = n;
    if (n <= 0) break;
    std::vector<uint8_t> b = p.peek_bytes(buf, (size_t)n);
    for (long off = 0; off < n;) {
      uint16_t reclen = (uint16_t)(b[off + 8] << 8 | b[off + 9]);
      out.push_back({std::string((const char *)&b[off + 10]), p.peek32(buf + (uint32_t)off), b[off + reclen - 1]});
      off += reclen;
    }
  }
  p.munmap(buf, 4096);
  return out;
}

std::vector<Dirent> list(UserProcess &p, const std::string &dir, unsigned chunk = 4096) {
  long fd = p.open(dir, PPC_O_RDONLY);
  EXPECT_GE(fd, 0) << dir;
  if (fd < 0) return {};
  std::vector<Dirent> out = list_fd(p, (int)fd, chunk);
  p.close((int)fd);
  return out;
}

std::vector<std::string> names(const std::vector<Dirent> &v) {
  std::vector<std::string> out;
  for (auto &d : v) out.push_back(d.name);
  return out;
}

bool has(const std::vector<Dirent> &v, const std::string &name) {
  for (auto &d : v)
    if (d.name == name) return true;
  return false;
}

struct Stat {
  long err;
  uint32_t ino, mode, uid;
};

Stat stat_of(UserProcess &p, const std::string &path, bool follow = true) {
  uint32_t buf = p.alloc(4096);
  Stat s{};
  s.err = follow ? p.stat(path, buf) : p.lstat(path, buf);
  if (!s.err) {
    s.ino = p.peek32(buf + 4);
    s.mode = p.peek32(buf + 8);
    s.uid = p.peek32(buf + 16);
  }
  p.munmap(buf, 4096);
  return s;
}

// readlink's result and text.
std::pair<long, std::string> readlink_of(UserProcess &p, const std::string &path, int size = 256) {
  uint32_t buf = p.alloc(4096);
  long n = p.readlink(path, buf, size);
  std::string text;
  if (n > 0) {
    text.resize(n);
    p.peek(buf, text.data(), n);
  }
  p.munmap(buf, 4096);
  return {n, text};
}

class ProcFs : public ProcessFixture {
 protected:
  void SetUp() override {
    boot();
    register_programs();
    start("quit");
    // The parent's own buffers grow to what a listing and a maps read take.
    list(*parent, "/proc");
    parent->read_file("/proc/self/maps");
    sim_settle();
    before = Leftovers::now();
  }
  void TearDown() override {
    for (long pid : children) {
      parent->kill(pid, PPC_SIGKILL);
      int status;
      parent->wait(pid, &status);
    }
    ProcessFixture::TearDown();
  }
  // Starts the mapping program and waits until it has stopped itself.
  long start_stopped(int threads = 0, UserProcess *as = nullptr) {
    UserProcess &p = as ? *as : *parent;
    long pid = p.spawn("mapper", {std::to_string(threads)});
    EXPECT_GT(pid, 0);
    int status = -1;
    EXPECT_EQ(p.wait(pid, &status, PPC_WUNTRACED), pid);
    EXPECT_TRUE(stopped(status)) << std::hex << status;
    if (!as) children.push_back(pid);
    return pid;
  }
  void reap(long pid) {
    ASSERT_EQ(parent->kill(pid, PPC_SIGKILL), 0);
    int status;
    ASSERT_EQ(parent->wait(pid, &status), pid);
    children.erase(std::find(children.begin(), children.end(), pid));
  }
  std::string self() { return std::to_string(parent->task()->tgid); }

  std::vector<long> children;
};

// ---- /proc ----

TEST_F(ProcFs, RootListsProcessesAsTheyComeAndGo) {
  long a = start_stopped(), b = start_stopped();
  auto root = list(*parent, "/proc");
  ASSERT_TRUE(has(root, "self"));
  ASSERT_TRUE(has(root, "sys"));  // the static entries are still there
  std::set<std::string> seen;
  for (auto &d : root) EXPECT_TRUE(seen.insert(d.name).second) << d.name;
  for (const std::string &pid : {self(), std::to_string(a), std::to_string(b)}) {
    ASSERT_TRUE(has(root, pid)) << pid;
    for (auto &d : root) {
      if (d.name != pid) continue;
      EXPECT_EQ(d.type, PPC_DT_DIR);
      Stat s = stat_of(*parent, "/proc/" + pid);
      EXPECT_EQ(s.err, 0);
      EXPECT_EQ(s.mode, PPC_S_IFDIR | 0555);
      EXPECT_EQ(s.ino, d.ino);
    }
  }
  // Pieces of any size give the same listing.
  // (The smallest holds the longest name, "sysrq-trigger": 28 bytes.)
  for (unsigned chunk : {28u, 40u, 100u}) EXPECT_EQ(names(list(*parent, "/proc", chunk)), names(root)) << chunk;

  // A process that has ended stays, a zombie, until it is reaped.
  ASSERT_EQ(parent->kill(a, PPC_SIGKILL), 0);
  std::string stat;
  for (int i = 0; i < 1000 && stat.find(") Z ") == std::string::npos; i++) {
    sim_settle();
    stat = parent->read_file("/proc/" + std::to_string(a) + "/stat");
  }
  ASSERT_NE(stat.find(") Z "), std::string::npos) << stat;
  EXPECT_TRUE(has(list(*parent, "/proc"), std::to_string(a)));
  int status;
  ASSERT_EQ(parent->wait(a, &status), a);
  children.erase(children.begin());
  root = list(*parent, "/proc");
  EXPECT_FALSE(has(root, std::to_string(a)));
  EXPECT_TRUE(has(root, std::to_string(b)));
  EXPECT_EQ(stat_of(*parent, "/proc/" + std::to_string(a)).err, -ENOENT);
}

// A listing taken in pieces neither skips nor repeats a process that was
// there throughout, while others come and go between the pieces.
TEST_F(ProcFs, ListingInPiecesSurvivesProcessesComingAndGoing) {
  long first = start_stopped(), gone = start_stopped(), last = start_stopped();
  long fd = parent->open("/proc", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  uint32_t buf = parent->alloc(4096);
  std::vector<std::string> got;
  auto take = [&] {
    // One entry at a time: 24 bytes hold one record of a short name, a
    // longer name of /proc's own is taken alone in a larger piece.
    long n = parent->getdents((int)fd, buf, 24);
    if (n == -EINVAL) n = parent->getdents((int)fd, buf, 64);
    std::vector<uint8_t> b = parent->peek_bytes(buf, n > 0 ? (size_t)n : 0);
    for (long off = 0; off < n;) {
      got.push_back((const char *)&b[off + 10]);
      off += (uint16_t)(b[off + 8] << 8 | b[off + 9]);
    }
    return n;
  };
  while (got.empty() || got.back() != std::to_string(first)) ASSERT_GT(take(), 0);
  reap(gone);
  long late = start_stopped();
  while (take() > 0) {
  }
  parent->close((int)fd);
  parent->munmap(buf, 4096);
  std::multiset<std::string> counted(got.begin(), got.end());
  EXPECT_EQ(counted.count(std::to_string(first)), 1u);
  EXPECT_EQ(counted.count(std::to_string(last)), 1u);
  EXPECT_EQ(counted.count(std::to_string(gone)), 0u);
  EXPECT_EQ(counted.count(std::to_string(late)), 1u);  // a higher pid: still ahead
}

// ---- /proc/<pid> and /proc/<pid>/task/<tid> ----

struct EntryCase {
  const char *name;
  uint32_t mode;
  unsigned type;
};

const EntryCase kProcessEntries[] = {
    {"task", PPC_S_IFDIR | 0555, PPC_DT_DIR}, {"ns", PPC_S_IFDIR | 0511, PPC_DT_DIR},
    {"net", PPC_S_IFDIR | 0555, PPC_DT_DIR}, {"status", PPC_S_IFREG | 0444, PPC_DT_REG}, {"cmdline", PPC_S_IFREG | 0444, PPC_DT_REG},
    {"stat", PPC_S_IFREG | 0444, PPC_DT_REG}, {"statm", PPC_S_IFREG | 0444, PPC_DT_REG},
    {"maps", PPC_S_IFREG | 0444, PPC_DT_REG},   {"pagemap", PPC_S_IFREG | 0400, PPC_DT_REG},
    {"fault_notify", PPC_S_IFREG | 0600, PPC_DT_REG},
    {"times", PPC_S_IFREG | 0600, PPC_DT_REG},
    {"oom_score", PPC_S_IFREG | 0444, PPC_DT_REG}, {"oom_adj", PPC_S_IFREG | 0644, PPC_DT_REG},
    {"coredump_filter", PPC_S_IFREG | 0644, PPC_DT_REG},
};
const EntryCase kThreadEntries[] = {
    {"ns", PPC_S_IFDIR | 0511, PPC_DT_DIR}, {"net", PPC_S_IFDIR | 0555, PPC_DT_DIR},
    {"status", PPC_S_IFREG | 0444, PPC_DT_REG}, {"cmdline", PPC_S_IFREG | 0444, PPC_DT_REG}, {"stat", PPC_S_IFREG | 0444, PPC_DT_REG},
    {"statm", PPC_S_IFREG | 0444, PPC_DT_REG},
    {"maps", PPC_S_IFREG | 0444, PPC_DT_REG},   {"pagemap", PPC_S_IFREG | 0400, PPC_DT_REG},
    {"oom_score", PPC_S_IFREG | 0444, PPC_DT_REG}, {"oom_adj", PPC_S_IFREG | 0644, PPC_DT_REG},
};

// The listing is ".", "..", then the entries in their table's order, and
// each agrees with what stat says of it.
void expect_entries(UserProcess &p, const std::string &dir, const EntryCase *cases, size_t n) {
  auto l = list(p, dir);
  ASSERT_EQ(l.size(), n + 2) << dir;
  EXPECT_EQ(l[0].name, ".");
  EXPECT_EQ(l[1].name, "..");
  EXPECT_EQ(l[0].ino, stat_of(p, dir).ino);
  for (size_t i = 0; i < n; i++) {
    const Dirent &d = l[i + 2];
    SCOPED_TRACE(dir + "/" + cases[i].name);
    EXPECT_EQ(d.name, cases[i].name);
    EXPECT_EQ(d.type, cases[i].type);
    Stat s = stat_of(p, dir + "/" + cases[i].name);
    ASSERT_EQ(s.err, 0);
    EXPECT_EQ(s.mode, cases[i].mode);
    EXPECT_EQ(s.ino, d.ino);
  }
}

TEST_F(ProcFs, ProcessAndThreadDirectoriesListTheirEntriesInOrder) {
  long pid = start_stopped(2);
  const std::string dir = "/proc/" + std::to_string(pid);
  expect_entries(*parent, dir, kProcessEntries, std::size(kProcessEntries));

  // task/ holds the three threads, the leader first.
  auto tasks = list(*parent, dir + "/task");
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(tasks[2].name, std::to_string(pid));
  for (size_t i = 2; i < tasks.size(); i++) {
    const std::string tdir = dir + "/task/" + tasks[i].name;
    EXPECT_EQ(tasks[i].type, PPC_DT_DIR);
    EXPECT_EQ(stat_of(*parent, tdir).ino, tasks[i].ino);
    expect_entries(*parent, tdir, kThreadEntries, std::size(kThreadEntries));
    std::string stat = parent->read_file(tdir + "/stat");
    EXPECT_EQ(stat.rfind(tasks[i].name + " (mapper) ", 0), 0u) << stat;
    EXPECT_NE(parent->read_file(tdir + "/status").find("Pid:\t" + tasks[i].name + "\n"), std::string::npos);
    EXPECT_EQ(parent->read_file(tdir + "/cmdline"), std::string("mapper\0" "2\0", 9));
    if (i > 2) {
      // A thread is no process directory of its own.
      EXPECT_EQ(stat_of(*parent, "/proc/" + tasks[i].name).err, -ENOENT);
      EXPECT_FALSE(has(list(*parent, "/proc"), tasks[i].name));
    }
  }
  // Only the group's own threads are found under task/.
  for (const std::string &name : {self(), std::string("0"), std::string("x"), std::string("99999")})
    EXPECT_EQ(stat_of(*parent, dir + "/task/" + name).err, -ENOENT) << name;
  EXPECT_EQ(stat_of(*parent, dir + "/task/" + std::to_string(pid) + "/task").err, -ENOENT);
}

TEST_F(ProcFs, SelfIsALinkToTheReadersProcess) {
  auto [n, text] = readlink_of(*parent, "/proc/self");
  EXPECT_EQ(n, (long)self().size());
  EXPECT_EQ(text, self());
  Stat link = stat_of(*parent, "/proc/self", false);
  EXPECT_EQ(link.err, 0);
  EXPECT_EQ(link.mode, PPC_S_IFLNK | 0777);
  Stat dir = stat_of(*parent, "/proc/self");
  EXPECT_EQ(dir.mode, PPC_S_IFDIR | 0555);
  EXPECT_EQ(dir.ino, stat_of(*parent, "/proc/" + self()).ino);
  for (auto &d : list(*parent, "/proc"))
    if (d.name == "self") EXPECT_EQ(d.type, PPC_DT_LNK);
  EXPECT_EQ(names(list(*parent, "/proc/self")), names(list(*parent, "/proc/" + self())));
  EXPECT_EQ(parent->read_file("/proc/self/stat").rfind(self() + " (shell) ", 0), 0u);
  // Another reader's /proc/self is its own.
  {
    UserProcess other("other");
    EXPECT_EQ(readlink_of(other, "/proc/self").second, std::to_string(other.task()->tgid));
  }
  // And a program's, read from inside it.
  EXPECT_EQ(parent->run("selfcheck"), 0);
}

struct ReadlinkCase {
  const char *name;
  const char *path;
  int size;
  long result;  // the length, or -errno
};

TEST_F(ProcFs, ReadlinkResultsAndErrors) {
  const std::string me = self();
  const ReadlinkCase cases[] = {
      {"CutToTheBuffer", "/proc/self", 1, 1},
      {"NoBuffer", "/proc/self", 0, -EINVAL},
      {"NotALink", "/proc/self/stat", 64, -EINVAL},
      {"ADirectory", "/proc", 64, -EINVAL},
      {"Missing", "/proc/self/none", 64, -ENOENT},
      {"NoSuchProcess", "/proc/99999/stat", 64, -ENOENT},
  };
  for (const auto &c : cases) {
    auto [n, text] = readlink_of(*parent, c.path, c.size);
    EXPECT_EQ(n, c.result) << c.name;
    if (n > 0) EXPECT_EQ(text, me.substr(0, n)) << c.name;
  }
  uint32_t buf = parent->alloc(4096);
  EXPECT_EQ(parent->readlink("/proc/self", 0x1000, 64), -EFAULT);
  EXPECT_EQ(parent->lstat("/proc/self", 0x1000), -EFAULT);
  parent->munmap(buf, 4096);
  // sysfs links read as the way from their directory to their target.
  auto [n, text] = readlink_of(*parent, "/sys/bus/pci/devices/0000:03:00.0");
  ASSERT_GT(n, 0);
  EXPECT_EQ(text.rfind("../../../devices/", 0), 0u) << text;
  EXPECT_EQ(stat_of(*parent, "/sys/bus/pci/devices/" + text).ino,
            stat_of(*parent, "/sys/bus/pci/devices/0000:03:00.0").ino);
}

// ---- maps and pagemap ----

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  EXPECT_EQ(start, text.size()) << "the last line has no newline";
  return out;
}

TEST_F(ProcFs, MapsShowEachMappingInTheStockFormat) {
  // The stack where exec puts it without randomisation.
  ASSERT_EQ(parent->write_file("/proc/sys/kernel/randomize_va_space", "0"), 1);
  long pid = start_stopped();
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string maps = parent->read_file(dir + "/maps");
  std::vector<std::string> lines = lines_of(maps);
  auto line_at = [&](uint32_t start) {
    char key[16];
    snprintf(key, sizeof key, "%08x-", start);
    for (auto &l : lines)
      if (l.rfind(key, 0) == 0) return l;
    return std::string();
  };
  // Anonymous mappings show their address as the offset and no name.
  EXPECT_EQ(line_at(0x10000000), "10000000-10001000 r-xp 10000000 00:00 0 ");
  EXPECT_EQ(line_at(ANON_RW), "30000000-30002000 rw-p 30000000 00:00 0 ");
  EXPECT_EQ(line_at(ANON_RO), "30010000-30011000 r--p 30010000 00:00 0 ");
  // The stack, named from column 49.
  const std::string stack = line_at(0xbffde000);
  EXPECT_EQ(stack, "bffde000-bfffe000 rw-p bffde000 00:00 0" + std::string(10, ' ') + "[stack]");
  // The syspage right above it, read-only.
  EXPECT_EQ(line_at(0xbfffe000), "bfffe000-bffff000 r--p 00000000 00:00 0 ");
  // Every line in address order, none overlapping, nothing above the syspage.
  uint32_t prev_end = 0;
  for (auto &l : lines) {
    uint32_t start = (uint32_t)std::stoul(l.substr(0, 8), nullptr, 16);
    uint32_t end = (uint32_t)std::stoul(l.substr(9, 8), nullptr, 16);
    EXPECT_GE(start, prev_end) << l;
    EXPECT_LT(start, end) << l;
    EXPECT_LE(end, 0xbffff000u) << l;
    prev_end = end;
  }
  // Read in small pieces, the text is the same.
  long fd = parent->open(dir + "/maps", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string pieces, chunk;
  while (parent->read((int)fd, &chunk, 7) > 0) pieces += chunk;
  EXPECT_EQ(pieces, maps);
  // And from an offset sought to.
  ASSERT_EQ(parent->lseek((int)fd, 20, 0), 20);
  ASSERT_GT(parent->read((int)fd, &chunk, 4096), 0);
  EXPECT_EQ(chunk, maps.substr(20, chunk.size()));
  parent->close((int)fd);
  // A thread's maps are its process's.
  EXPECT_EQ(parent->read_file(dir + "/task/" + std::to_string(pid) + "/maps"), maps);
}

// The pagemap entries of `n` pages from addr, as the board's 64-bit words.
long pagemap(UserProcess &p, const std::string &path, uint32_t addr, size_t n, std::vector<uint64_t> *out) {
  long fd = p.open(path, PPC_O_RDONLY);
  if (fd < 0) return fd;
  uint32_t buf = p.alloc(4096);
  long r = p.lseek((int)fd, (long)(addr / 4096) * 8, 0);
  if (r >= 0) r = p.read((int)fd, buf, n * 8);
  out->clear();
  for (long i = 0; r > 0 && i < r / 8; i++) out->push_back(p.get<compat_u64>(buf + 8 * (uint32_t)i));
  p.munmap(buf, 4096);
  p.close((int)fd);
  return r;
}

TEST_F(ProcFs, PagemapGivesAnEntryPerPage) {
  long pid = start_stopped();
  const std::string path = "/proc/" + std::to_string(pid) + "/pagemap";
  constexpr uint64_t PRESENT = 1ull << 63, SHIFT_12 = 12ull << 55, PFRAME = (1ull << 55) - 1;
  std::vector<uint64_t> e;
  // The touched page, the untouched one beside it, the read-only page never
  // read, and a page with nothing mapped.
  ASSERT_EQ(pagemap(*parent, path, ANON_RW, 2, &e), 16);
  EXPECT_EQ(e[0] & ~PFRAME, PRESENT | SHIFT_12) << std::hex << e[0];
  EXPECT_NE(e[0] & PFRAME, 0u);
  EXPECT_LT(e[0] & PFRAME, 1ull << 20);  // a frame of the board's memory
  EXPECT_EQ(e[1], SHIFT_12);
  ASSERT_EQ(pagemap(*parent, path, ANON_RO, 2, &e), 16);
  EXPECT_EQ(e[0], SHIFT_12);
  EXPECT_EQ(e[1], SHIFT_12);
  // The top of user space ends the file.
  ASSERT_EQ(pagemap(*parent, path, 0xbffff000u, 4, &e), 8);
  ASSERT_EQ(pagemap(*parent, path, 0xc0000000u, 4, &e), 0);

  // Position and size go by whole entries.
  long fd = parent->open(path, PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  uint32_t buf = parent->alloc(4096);
  EXPECT_EQ(parent->read((int)fd, buf, 12), -EINVAL);
  ASSERT_EQ(parent->lseek((int)fd, 4, 0), 4);
  EXPECT_EQ(parent->read((int)fd, buf, 8), -EINVAL);
  ASSERT_EQ(parent->lseek((int)fd, 0, 0), 0);
  EXPECT_EQ(parent->read((int)fd, buf, 0), 0);
  EXPECT_EQ(parent->read((int)fd, 0x1000, 8), -EFAULT);
  parent->munmap(buf, 4096);
  parent->close((int)fd);
}

// ---- who may look ----

TEST_F(ProcFs, AnotherUsersMapsAndPagemapAreRefused) {
  long pid = start_stopped();
  const std::string dir = "/proc/" + std::to_string(pid);
  UserProcess user("user", 1000, 1000, 0);
  // maps opens for everyone, but reads only for who may trace the process.
  long fd = user.open(dir + "/maps", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string out;
  EXPECT_EQ(user.read((int)fd, &out), -EACCES);
  user.close((int)fd);
  EXPECT_EQ(user.open(dir + "/pagemap", PPC_O_RDONLY), -EACCES);  // mode 0400, root's
  EXPECT_EQ(user.try_read_file(dir + "/task/" + std::to_string(pid) + "/maps", &out), -EACCES);
  // The status is everyone's to read.
  EXPECT_NE(user.read_file(dir + "/status").find("Name:\tmapper\n"), std::string::npos);
  EXPECT_EQ(user.try_read_file("/proc/self/maps", &out), 0);
  EXPECT_FALSE(out.empty());

  // The user's own process: its entries are the user's, both read.
  long own = start_stopped(0, &user);
  const std::string odir = "/proc/" + std::to_string(own);
  EXPECT_EQ(stat_of(user, odir + "/pagemap").uid, 1000u);
  EXPECT_EQ(user.try_read_file(odir + "/maps", &out), 0);
  EXPECT_NE(out.find("[stack]"), std::string::npos);
  std::vector<uint64_t> e;
  EXPECT_EQ(pagemap(user, odir + "/pagemap", ANON_RW, 1, &e), 8);
  EXPECT_EQ(user.kill(own, PPC_SIGKILL), 0);
  int status;
  EXPECT_EQ(user.wait(own, &status), own);
}

// ---- a process that has gone ----

TEST_F(ProcFs, GoneProcessReadsEsrchAndLeavesTheListing) {
  long pid = start_stopped(1);
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string tdir = dir + "/task/" + list(*parent, dir + "/task")[3].name;
  struct Open {
    std::string path;
    bool is_dir;
    long fd;
  };
  std::vector<Open> files = {
      {dir, true, 0},           {dir + "/task", true, 0}, {tdir, true, 0},
      {dir + "/stat", false, 0}, {dir + "/maps", false, 0}, {dir + "/pagemap", false, 0},
      {tdir + "/status", false, 0},
  };
  for (auto &f : files) {
    f.fd = parent->open(f.path, PPC_O_RDONLY);
    ASSERT_GE(f.fd, 0) << f.path;
  }
  reap(pid);
  uint32_t buf = parent->alloc(4096);
  for (auto &f : files) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(stat_of(*parent, f.path).err, -ENOENT);
    if (f.is_dir) {
      long err;
      EXPECT_TRUE(list_fd(*parent, (int)f.fd, 4096, &err).empty());
      EXPECT_EQ(err, -ENOENT);
    } else {
      EXPECT_EQ(parent->read((int)f.fd, buf, 8), -ESRCH);
    }
    parent->close((int)f.fd);
  }
  parent->munmap(buf, 4096);
  EXPECT_FALSE(has(list(*parent, "/proc"), std::to_string(pid)));
}

// A task that removes a proc entry while a reader sleeps in the entry's read
// waits for that read asleep, as a task sleeps: the board settles around it,
// and once the read ends the removal finishes and the entry is gone.
TEST_F(ProcFs, RemovingAnEntryWaitsAsleepForTheReadInIt) {
  ASSERT_EQ(parent->insmod("tmod_busy"), 0);
  mark();
  {
    UserProcess reader("reader"), remover("remover");
    long rfd = reader.open("/proc/tmod_busy_wait", PPC_O_RDONLY);
    long cfd = remover.open("/proc/tmod_busy_ctl", PPC_O_WRONLY);
    ASSERT_GE(rfd, 0);
    ASSERT_GE(cfd, 0);
    std::string text;
    std::atomic<long> got{1}, removed{1};
    std::thread r([&] { got = reader.read((int)rfd, &text, 64); });
    sim_wait_asleep(reader.task());
    std::thread m([&] { removed = remover.write((int)cfd, "remove"); });
    sim_wait_asleep(remover.task());
    sim_settle();
    EXPECT_EQ(removed.load(), 1);  // still waiting for the read
    EXPECT_EQ(got.load(), 1);
    EXPECT_EQ(parent->write_file("/proc/tmod_busy_ctl", "release"), 7);
    r.join();
    m.join();
    EXPECT_EQ(got.load(), 9);
    EXPECT_EQ(text, "released\n");
    EXPECT_EQ(removed.load(), 6);
    EXPECT_EQ(reader.open("/proc/tmod_busy_wait", PPC_O_RDONLY), -ENOENT);
    EXPECT_EQ(reader.close((int)rfd), 0);
    EXPECT_EQ(remover.close((int)cfd), 0);
  }
}

}  // namespace
