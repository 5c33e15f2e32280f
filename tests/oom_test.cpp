// Running out of memory, as the board's programs meet it: a program that eats
// memory on a small board is killed (its parent sees SIGKILL) and the system
// runs on; oom_adj -17 protects a process; /proc/oom_stats shows the kills and
// the largest tasks at the first one; /proc/<pid>/statm shows resident pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "linux/mm.h"
#include "uapi/linux/capability.h"
#include "linux/sched.h"
#include "support/process_fixture.h"
#include "support/programs.h"
#include "user/process.h"
#include "user/ulib.h"

using namespace boardtest;

namespace {

constexpr unsigned long PROT_RW = PPC_PROT_READ | PPC_PROT_WRITE;
constexpr unsigned long PRIV_ANON = PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS;
constexpr uint32_t kPage = 4096;
// A board with little memory: a program runs it out in a fraction of a second.
constexpr uint32_t kSmallRam = 48u << 20;

hw::BoardDesc small_board() {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.ram_size = kSmallRam;
  return d;
}

// Maps argv[1] pages and touches the first argv[2] of them (all when absent).
long map_and_touch(const std::vector<std::string> &argv, size_t at) {
  uint32_t pages = argv.size() > at ? (uint32_t)std::stoul(argv[at]) : 0;
  uint32_t touch = argv.size() > at + 1 ? (uint32_t)std::stoul(argv[at + 1]) : pages;
  long a = ulib::mmap(0, pages * kPage, PROT_RW, PRIV_ANON);
  if (a < 0) return a;
  for (uint32_t i = 0; i < touch; i++) ulib::store32((uint32_t)a + i * kPage, i);
  return a;
}

// ---- programs ----

// Touches page after page of a mapping eight times the board's memory (its
// virtual size makes it the worst process by far).
constexpr uint32_t kEaterPages = 8 * (kSmallRam / kPage);
int prog_eater(const std::vector<std::string> &, const std::vector<std::string> &) {
  return map_and_touch({"", std::to_string(kEaterPages)}, 1) < 0 ? 1 : 2;
}

// argv[1] threads touch memory of their own at once, until the process is
// killed. The process first stops itself with its threads waiting, so that
// its parent can start every eater before any of them eats; on SIGCONT its
// threads are let go.
int prog_thread_eater(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  int threads = std::stoi(argv[1]);
  ulib::sigaction(PPC_SIGUSR1, [](int, uint32_t, uint32_t) {});
  long go = ulib::mmap(0, kPage, PROT_RW, PRIV_ANON);
  if (go < 0) return 1;
  ulib::store32((uint32_t)go, 0);
  std::vector<long> tids;
  for (int i = 1; i < threads; i++) {
    tids.push_back(ulib::spawn_thread([go] {
      while (!ulib::load32((uint32_t)go)) ulib::pause();
      return prog_eater({}, {});
    }));
  }
  ulib::kill(ulib::getpid(), PPC_SIGSTOP);
  ulib::store32((uint32_t)go, 1);
  for (long tid : tids) ulib::tkill(tid, PPC_SIGUSR1);
  return prog_eater({}, {});
}

// Sets its own oom_adj from argv[1], then maps and touches argv[2] pages
// (argv[3] of them); exits 0 when it got them all.
int prog_adj_eater(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  uint32_t path = ulib::put_string("/proc/self/oom_adj");
  long fd = ulib::open(path, PPC_O_WRONLY);
  if (fd < 0) return 1;
  uint32_t text = ulib::put_string(argv[1]);
  if (ulib::write(fd, text, argv[1].size()) != (long)argv[1].size()) return 2;
  ulib::close(fd);
  return map_and_touch(argv, 2) < 0 ? 3 : 0;
}

// Maps argv[1] pages, touches argv[2] of them, starts argv[3] more threads,
// then stops itself for its parent to look at it.
int prog_hog(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  if (map_and_touch(argv, 1) < 0) return 1;
  int threads = argv.size() > 3 ? std::stoi(argv[3]) : 0;
  stop_with_idle_threads(threads);
}

// Maps and touches argv[1] pages, forks, and waits for the child, which
// writes every page (each write copies it); exits with the child's wait
// status' signal, or 0 when the child got all its copies.
int prog_cow_writer(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  uint32_t pages = (uint32_t)std::stoul(argv[1]);
  long a = map_and_touch(argv, 1);
  if (a < 0) return 100;
  long child = ulib::fork([=] {
    for (uint32_t i = 0; i < pages; i++) ulib::store32((uint32_t)a + i * kPage, ~i);
    return 0;
  });
  int status;
  if (child < 0 || ulib::wait4(child, &status) != child) return 101;
  // The parent's pages kept their contents.
  for (uint32_t i = 0; i < pages; i++)
    if (ulib::load32((uint32_t)a + i * kPage) != i) return 102;
  return ulib::wifsignaled(status) ? ulib::wtermsig(status) : ulib::wexitstatus(status);
}

// /proc/self/statm's resident count, read into memory touched beforehand.
long resident_now(uint32_t path, uint32_t buf) {
  long fd = ulib::open(path, PPC_O_RDONLY);
  if (fd < 0) return fd;
  long n = ulib::read(fd, buf, 64);
  ulib::close(fd);
  if (n <= 0) return -1;
  std::string text = ulib::load_string(buf, (size_t)n);
  unsigned long size, resident;
  return sscanf(text.c_str(), "%lu %lu", &size, &resident) == 2 ? (long)resident : -1;
}

// The resident count is copied at fork: the child has the parent's pages
// (shared until written) and counts them as its own; a page the child
// writes stays one page (its copy replaces the shared one).
int prog_statm_fork(const std::vector<std::string> &, const std::vector<std::string> &) {
  uint32_t path = ulib::put_string("/proc/self/statm");
  uint32_t buf = ulib::put_string(std::string(64, ' '));
  long a = map_and_touch({"", "8"}, 1);
  if (a < 0) return 1;
  long before = resident_now(path, buf);
  if (before < 8) return 2;
  long child = ulib::fork([=] {
    if (resident_now(path, buf) != before) return 1;
    ulib::store32((uint32_t)a, 7);  // copy-on-write
    return resident_now(path, buf) == before ? 0 : 2;
  });
  int status;
  if (child < 0 || ulib::wait4(child, &status) != child) return 3;
  if (!ulib::wifexited(status)) return 4;
  if (ulib::wexitstatus(status)) return 10 + ulib::wexitstatus(status);
  return resident_now(path, buf) == before ? 0 : 5;
}

void register_programs() {
  struct {
    const char *name;
    ulib::main_fn fn;
  } const table[] = {
      {"eater", prog_eater}, {"thread_eater", prog_thread_eater}, {"adj_eater", prog_adj_eater}, {"hog", prog_hog}, {"statm_fork", prog_statm_fork},
      {"cow_writer", prog_cow_writer},
      {"exit", [](const std::vector<std::string> &, const std::vector<std::string> &) { return 0; }},
  };
  for (auto &p : table) ASSERT_EQ(ulib::register_program(p.name, p.fn), 0);
}

// ---- /proc/oom_stats as text ----

struct KillLine {
  int pid;
  std::string comm;
  unsigned long kb;
};
struct RankLine {
  int pid;
  unsigned uid;
  int tgid;
  unsigned long total_vm, rss;
  int cpu, oom_adj;
  std::string comm;
};
struct OomStats {
  int events = -1;
  std::vector<KillLine> kills;
  std::vector<RankLine> ranks;
};

const char kRule[] = "=========================================";

// Parses the file, checking each fixed line where it belongs.
OomStats parse_oom_stats(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  OomStats s;
  std::getline(in, line);
  EXPECT_EQ(sscanf(line.c_str(), "OOM events: %d", &s.events), 1) << line;
  std::getline(in, line);
  EXPECT_EQ(line, "  pid          name             memory");
  std::getline(in, line);
  EXPECT_EQ(line, kRule);
  if (s.events <= 0) {
    EXPECT_FALSE(std::getline(in, line)) << text;
    return s;
  }
  while (std::getline(in, line) && line != kRule) {
    // " %5d   %16s      %8lu": the name right-aligned in its 16 columns.
    KillLine k;
    EXPECT_EQ(line.size(), 39u) << line;
    if (line.size() != 39u) continue;
    k.pid = std::stoi(line.substr(1, 5));
    k.comm = line.substr(9, 16);
    k.comm.erase(0, k.comm.find_first_not_of(' '));
    k.kb = std::stoul(line.substr(31));
    s.kills.push_back(k);
  }
  std::getline(in, line);
  EXPECT_EQ(line, "Top task sizes at 1st OOM event:");
  std::getline(in, line);
  EXPECT_EQ(line, "[ pid ]   uid  tgid total_vm      rss cpu oom_adj name");
  while (std::getline(in, line)) {
    RankLine r;
    char comm[17] = {};
    EXPECT_EQ(sscanf(line.c_str(), "[%5d] %5u %5d %8lu %8lu %3d %3d %16s", &r.pid, &r.uid, &r.tgid, &r.total_vm,
                     &r.rss, &r.cpu, &r.oom_adj, comm),
              8)
        << line;
    r.comm = comm;
    s.ranks.push_back(r);
  }
  return s;
}

// "size resident shared text lib data dt" of /proc/<pid>/statm.
std::vector<unsigned long> statm(UserProcess &p, const std::string &pid) {
  std::istringstream in(p.read_file("/proc/" + pid + "/statm"));
  std::vector<unsigned long> v;
  unsigned long x;
  while (in >> x) v.push_back(x);
  return v;
}

class Oom : public ProcessFixture {
 protected:
  void SetUp() override {
    boot(small_board());
    register_programs();
    start("exit");
  }
  // Starts a hog and waits until it has stopped with its pages in place.
  long start_hog(const std::vector<std::string> &argv) {
    long pid = parent->spawn("hog", argv);
    EXPECT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(parent->wait(pid, &status, PPC_WUNTRACED), pid);
    EXPECT_TRUE(ulib::wifstopped(status)) << std::hex << status;
    return pid;
  }
  void kill_and_reap(long pid) {
    parent->kill(pid, PPC_SIGKILL);
    int status;
    EXPECT_EQ(parent->wait(pid, &status), pid);
  }
};

// ---- the killer ----

TEST_F(Oom, ProgramThatEatsMemoryIsKilledAndTheSystemRunsOn) {
  for (int round = 0; round < 2; round++) {
    long pid = parent->spawn("eater");
    ASSERT_GT(pid, 0);
    int status;
    ASSERT_EQ(parent->wait(pid, &status), pid);
    EXPECT_TRUE(signaled(status)) << std::hex << status;
    EXPECT_EQ(term_sig(status), PPC_SIGKILL);
    EXPECT_TRUE(klog_has("<3>Killed process " + std::to_string(pid) + " (eater)\n")) << klog();
    EXPECT_TRUE(klog_has("Out of memory: kill process " + std::to_string(pid) + " (eater) score ")) << klog();
    // Its memory is back: the next program runs, and another eater meets
    // the same end rather than finding the memory gone.
    EXPECT_EQ(parent->run("exit"), 0);
  }
  EXPECT_FALSE(klog_has("tried to kill")) << klog();
}

// A process with oom_adj -17 is never chosen: the other process that holds
// memory goes, and the protected one gets every page it asked for.
TEST_F(Oom, OomAdjDisableProtectsAProcess) {
  // The hog's virtual size makes it the worst; it holds 4 MiB.
  long hog = start_hog({"65536", "1024"});
  // More pages than are free, fewer than the hog's going frees.
  const unsigned long want = nr_free_pages() + 512;
  int status;
  long eater = parent->spawn("adj_eater", {"-17", std::to_string(want)});
  ASSERT_GT(eater, 0);
  ASSERT_EQ(parent->wait(eater, &status), eater);
  EXPECT_TRUE(exited(status) && exit_status(status) == 0) << std::hex << status << klog();
  ASSERT_EQ(parent->wait(hog, &status), hog);
  EXPECT_TRUE(signaled(status) && term_sig(status) == PPC_SIGKILL) << std::hex << status;
  EXPECT_TRUE(klog_has("<3>Killed process " + std::to_string(hog) + " (hog)\n")) << klog();
}

// A child whose copy-on-write copies find no memory: the killer takes the
// child (its parent is worse, with half the child's size added, but a child
// goes first), and the parent runs on with its pages intact.
TEST_F(Oom, CopyOnWriteThatRunsOutKillsTheWritingChild) {
  const unsigned long pages = nr_free_pages() * 2 / 3;
  EXPECT_EQ(parent->run("cow_writer", {std::to_string(pages)}), PPC_SIGKILL << 8) << klog();
  EXPECT_TRUE(klog_has(" (cow_writer) score ")) << klog();
}

// /proc/<pid>/oom_score: the badness, shifted by oom_adj, 0 when disabled.
TEST_F(Oom, OomScoreFollowsOomAdj) {
  auto own_score = [&] { return std::stoul(parent->read_file("/proc/self/oom_score")); };
  const unsigned long alone = own_score();
  long hog = start_hog({"4096", "1"});
  const std::string dir = "/proc/" + std::to_string(hog) + "/";
  auto score = [&] { return std::stoul(parent->read_file(dir + "oom_score")); };
  const unsigned long base = score();
  EXPECT_GT(base, 0u);
  // The parent has half the child's size added to its own.
  EXPECT_GE(own_score(), alone + base / 2 - 1);
  EXPECT_LE(own_score(), alone + base / 2 + 1);
  ASSERT_GT(parent->write_file(dir + "oom_adj", "2"), 0);
  EXPECT_EQ(score(), base << 2);
  ASSERT_GT(parent->write_file(dir + "oom_adj", "-1"), 0);
  EXPECT_EQ(score(), base >> 1);
  ASSERT_GT(parent->write_file(dir + "oom_adj", "-17"), 0);
  EXPECT_EQ(score(), 0u);
  kill_and_reap(hog);
}

// How many times the log reports pid killed.
int kills_of(long pid) {
  const std::string log = klog(), line = "<3>Killed process " + std::to_string(pid) + " (";
  int n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
  return n;
}

// Threads of one process fault at once, and processes do: each process is
// killed once (the others wait for a victim on its way out rather than
// killing again), only the eaters die, and the statistics count each kill.
TEST_F(Oom, ConcurrentFaultsKillEachEaterOnce) {
  std::vector<long> pids;
  for (const char *threads : {"4", "1", "1", "1"}) {
    long pid = parent->spawn("thread_eater", {threads});
    ASSERT_GT(pid, 0);
    int status;
    ASSERT_EQ(parent->wait(pid, &status, PPC_WUNTRACED), pid);
    ASSERT_TRUE(ulib::wifstopped(status)) << std::hex << status << " eater " << pids.size() << "\n" << klog();
    pids.push_back(pid);
  }
  for (long pid : pids) parent->kill(pid, PPC_SIGCONT);
  for (long pid : pids) {
    int status;
    ASSERT_EQ(parent->wait(pid, &status), pid);
    EXPECT_TRUE(signaled(status) && term_sig(status) == PPC_SIGKILL) << std::hex << status;
    EXPECT_EQ(kills_of(pid), 1) << klog();
  }
  EXPECT_EQ(kills_of(parent->task()->pid), 0);
  OomStats s = parse_oom_stats(parent->read_file("/proc/oom_stats"));
  EXPECT_EQ(s.events, 4);
  std::set<int> killed;
  for (const KillLine &k : s.kills) killed.insert(k.pid);
  EXPECT_EQ(killed, std::set<int>(pids.begin(), pids.end()));
  EXPECT_EQ(parent->run("exit"), 0);
}

// ---- oom_adj ----

struct AdjCase {
  const char *name;
  uint64_t caps;
  const char *first;   // written by a process with every capability
  const char *second;  // then by the process itself, with `caps`
  long result;         // of the second write: the length, or -errno
  const char *shown;   // what the file reads after it
};
void PrintTo(const AdjCase &c, std::ostream *os) { *os << c.name; }

class OomAdj : public ::testing::TestWithParam<AdjCase> {};

TEST_P(OomAdj, WriteThenRead) {
  const AdjCase &c = GetParam();
  boot();
  UserProcess p("adj", 0, 0, c.caps);
  EXPECT_EQ(p.read_file("/proc/self/oom_adj"), "0\n");
  {
    UserProcess root("root");
    std::string path = "/proc/" + std::to_string(p.task()->tgid) + "/oom_adj";
    ASSERT_EQ(root.write_file(path, c.first), (long)strlen(c.first));
  }
  EXPECT_EQ(p.write_file("/proc/self/oom_adj", c.second), c.result);
  EXPECT_EQ(p.read_file("/proc/self/oom_adj"), c.shown);
  // Threads share it with their process.
  EXPECT_EQ(p.read_file("/proc/self/task/" + std::to_string(p.task()->pid) + "/oom_adj"), c.shown);
}

const AdjCase kAdjCases[] = {
    {"RaiseWithoutCapability", 0, "0", "15", 2, "15\n"},
    {"LowerWithoutCapabilityRefused", 0, "3", "2", -EACCES, "3\n"},
    {"DisableNeedsCapability", 0, "0", "-17", -EACCES, "0\n"},
    {"DisableWithCapability", 1ull << PPC_CAP_SYS_RESOURCE, "0", "-17\n", 4, "-17\n"},
    {"LowerWithCapability", 1ull << 24, "5", " -16 \n", 6, "-16\n"},
    {"AboveRange", ALL_CAPS, "0", "16", -EINVAL, "0\n"},
    {"BetweenDisableAndRange", ALL_CAPS, "0", "-18", -EINVAL, "0\n"},
    {"TrailingText", ALL_CAPS, "0", "3x", -EINVAL, "0\n"},
    {"Hex", ALL_CAPS, "0", "0xa", 3, "10\n"},
};
INSTANTIATE_TEST_SUITE_P(Table, OomAdj, ::testing::ValuesIn(kAdjCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- resident pages ----

TEST_F(Oom, StatmCountsTouchedPagesAndDropsThemAtUnmap) {
  auto base = statm(*parent, "self");
  ASSERT_EQ(base.size(), 7u);
  uint32_t a = (uint32_t)parent->mmap(0, 16 * kPage, PROT_RW, PRIV_ANON, -1, 0);
  auto mapped = statm(*parent, "self");
  EXPECT_EQ(mapped[0], base[0] + 16);  // size
  EXPECT_EQ(mapped[1], base[1]);       // resident: nothing touched yet
  for (uint32_t i = 0; i < 5; i++) parent->poke32(a + i * kPage, i);
  parent->peek32(a + 6 * kPage);  // a load brings in a page too
  auto touched = statm(*parent, "self");
  EXPECT_EQ(touched[1], base[1] + 6);
  EXPECT_EQ(touched[5], mapped[5]);  // data: the private mapping
  ASSERT_EQ(parent->munmap(a, 16 * kPage), 0);
  auto after = statm(*parent, "self");
  EXPECT_EQ(after[0], base[0]);
  EXPECT_EQ(after[1], base[1]);
}

TEST_F(Oom, ResidentCountIsCopiedAtFork) { EXPECT_EQ(parent->run("statm_fork"), 0) << klog(); }

// ---- /proc/oom_stats ----

TEST(OomStats, BeforeAnyKillOnlyTheHeader) {
  boot();
  UserProcess p("reader");
  EXPECT_EQ(p.read_file("/proc/oom_stats"),
            "OOM events: 0\n  pid          name             memory\n=========================================\n");
  // Read-only.
  EXPECT_LT(p.write_file("/proc/oom_stats", "0\n"), 0);
}

// The kill and the ranking the killer saw: processes of known sizes, a
// process's threads with one record each, largest first.
TEST_F(Oom, StatsShowTheKillAndTheLargestTasksAtIt) {
  long small = start_hog({"64", "40"});
  long big = start_hog({"64", "60", "2"});  // three threads
  // The small one's oom_adj shows in its record.
  ASSERT_GT(parent->write_file("/proc/" + std::to_string(small) + "/oom_adj", "3"), 0);
  std::map<long, unsigned long> rss;
  for (long pid : {small, big}) rss[pid] = statm(*parent, std::to_string(pid))[1];
  EXPECT_GT(rss[big], rss[small]);

  long eater = parent->spawn("eater");
  ASSERT_GT(eater, 0);
  int status;
  ASSERT_EQ(parent->wait(eater, &status), eater);
  ASSERT_TRUE(signaled(status) && term_sig(status) == PPC_SIGKILL) << std::hex << status;

  OomStats s = parse_oom_stats(parent->read_file("/proc/oom_stats"));
  EXPECT_EQ(s.events, 1);
  ASSERT_EQ(s.kills.size(), 1u);
  EXPECT_EQ(s.kills[0].pid, eater);
  EXPECT_EQ(s.kills[0].comm, "eater");
  ASSERT_FALSE(s.ranks.empty());
  // The eater was the largest, with the memory its kill record gives.
  EXPECT_EQ(s.ranks[0].pid, eater);
  EXPECT_EQ(s.ranks[0].rss * 4, s.kills[0].kb);
  EXPECT_GT(s.ranks[0].total_vm, kEaterPages - 1);
  // The ranks go down; every thread with an address space is there.
  std::map<int, std::vector<RankLine>> by_tgid;
  for (size_t i = 0; i < s.ranks.size(); i++) {
    if (i) EXPECT_LE(s.ranks[i].rss, s.ranks[i - 1].rss) << i;
    EXPECT_GT(s.ranks[i].rss, 0u);
    EXPECT_TRUE(s.ranks[i].cpu == 0 || s.ranks[i].cpu == 1);
    by_tgid[s.ranks[i].tgid].push_back(s.ranks[i]);
  }
  ASSERT_EQ(by_tgid[big].size(), 3u);
  for (const RankLine &r : by_tgid[big]) {
    EXPECT_EQ(r.rss, rss[big]);
    EXPECT_EQ(r.comm, "hog");
    EXPECT_EQ(r.oom_adj, 0);
  }
  ASSERT_EQ(by_tgid[small].size(), 1u);
  EXPECT_EQ(by_tgid[small][0].rss, rss[small]);
  EXPECT_EQ(by_tgid[small][0].oom_adj, 3);
  EXPECT_EQ(by_tgid[small][0].pid, small);
  // Fewer tasks than ranks: each shows once.
  std::set<int> pids;
  for (const RankLine &r : s.ranks) EXPECT_TRUE(pids.insert(r.pid).second) << r.pid;
  for (long pid : {small, big}) kill_and_reap(pid);
}

// The snapshot holds the first 255 threads with an address space in
// process-list order: behind a process of 260 threads, the eater that came
// later is not among them, and the ranks are the big process's threads.
TEST_F(Oom, SnapshotKeepsTheFirst255Threads) {
  long big = start_hog({"16", "16", "259"});
  // Each thread of a child adds half the child's size to its parent's
  // badness, as the stock killer counts them: the shell, far the worst now,
  // is kept out of it, and the eater sets its own adjustment back to 0.
  ASSERT_GT(parent->write_file("/proc/self/oom_adj", "-17"), 0);
  long eater = parent->spawn("adj_eater", {"0", std::to_string(kEaterPages)});
  ASSERT_GT(eater, 0);
  int status;
  ASSERT_EQ(parent->wait(eater, &status), eater);
  ASSERT_TRUE(signaled(status) && term_sig(status) == PPC_SIGKILL) << std::hex << status;
  OomStats s = parse_oom_stats(parent->read_file("/proc/oom_stats"));
  ASSERT_EQ(s.kills.size(), 1u) << klog();
  EXPECT_EQ(s.kills[0].pid, eater);
  EXPECT_EQ(s.kills[0].comm, "adj_eater");
  ASSERT_EQ(s.ranks.size(), 16u);
  for (const RankLine &r : s.ranks) EXPECT_EQ(r.tgid, big) << r.pid;
  kill_and_reap(big);
}

// After 20 kills: the count stays at 15 with 15 kill lines, and the ranking
// is still the one taken at the first.
TEST_F(Oom, KillsAfterTheFifteenthAreNotRecorded) {
  std::vector<long> pids;
  for (int i = 0; i < 20; i++) {
    long pid = parent->spawn("eater");
    ASSERT_GT(pid, 0);
    int status;
    ASSERT_EQ(parent->wait(pid, &status), pid);
    ASSERT_TRUE(signaled(status) && term_sig(status) == PPC_SIGKILL) << i;
    pids.push_back(pid);
  }
  OomStats s = parse_oom_stats(parent->read_file("/proc/oom_stats"));
  EXPECT_EQ(s.events, 15);
  ASSERT_EQ(s.kills.size(), 15u);
  for (int i = 0; i < 15; i++) EXPECT_EQ(s.kills[i].pid, pids[i]);
  ASSERT_FALSE(s.ranks.empty());
  EXPECT_EQ(s.ranks[0].pid, pids[0]);
}

}  // namespace
