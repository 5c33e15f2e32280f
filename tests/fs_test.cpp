// stat, getdents and mknod as the board's user space makes them: records in
// user memory read back byte by byte in the board's layout.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "user/process.h"
#include "uapi/linux/resource.h"

using namespace boardtest;

namespace {


// The board's struct stat, read from user memory (big-endian, 32-bit longs).
struct Stat {
  uint32_t dev, ino, mode, uid, gid, rdev, size;
  uint16_t nlink;
  std::vector<uint8_t> raw;
};

Stat read_stat(UserProcess &p, uint32_t buf) {
  Stat s;
  s.raw = p.peek_bytes(buf, 72);
  s.dev = p.peek32(buf + 0);
  s.ino = p.peek32(buf + 4);
  s.mode = p.peek32(buf + 8);
  s.nlink = (uint16_t)(s.raw[12] << 8 | s.raw[13]);
  s.uid = p.peek32(buf + 16);
  s.gid = p.peek32(buf + 20);
  s.rdev = p.peek32(buf + 24);
  s.size = p.peek32(buf + 28);
  return s;
}

struct Dirent {
  uint32_t ino;
  unsigned type;
};

// Lists a directory with getdents calls of `chunk` bytes; fails on a repeated name.
std::map<std::string, Dirent> list(UserProcess &p, const std::string &dir, unsigned chunk) {
  std::map<std::string, Dirent> out;
  long fd = p.open(dir, PPC_O_RDONLY);
  EXPECT_GE(fd, 0) << dir;
  uint32_t buf = p.alloc(4096);
  for (;;) {
    long n = p.getdents((int)fd, buf, chunk);
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    std::vector<uint8_t> b = p.peek_bytes(buf, (size_t)n);
    for (long off = 0; off < n;) {
      uint16_t reclen = (uint16_t)(b[off + 8] << 8 | b[off + 9]);
      EXPECT_EQ(reclen % 4, 0);
      std::string name((const char *)&b[off + 10]);
      EXPECT_LE(10 + name.size() + 2, reclen);
      EXPECT_TRUE(out.emplace(name, Dirent{p.peek32(buf + (uint32_t)off), b[off + reclen - 1]}).second) << name;
      off += reclen;
    }
  }
  p.close((int)fd);
  return out;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    boot();
    root = std::make_unique<UserProcess>("chassis");
    ASSERT_EQ(root->insmod("tmod_export"), 0);
    buf = root->alloc(4096);
  }
  std::unique_ptr<UserProcess> root;
  uint32_t buf = 0;
};

TEST_F(Files, StatGivesTheBoardsRecord) {
  std::vector<uint8_t> junk(72, 0xa5);
  root->poke(buf, junk.data(), junk.size());
  ASSERT_EQ(root->stat("/dev/tmod", buf), 0);
  Stat node = read_stat(*root, buf);
  EXPECT_EQ(node.mode, (uint32_t)(PPC_S_IFCHR | 0600));
  EXPECT_EQ(node.rdev >> 8, PPC_MISC_MAJOR);  // old 16-bit form: major << 8 | minor
  EXPECT_EQ(node.nlink, 1);
  EXPECT_EQ(node.uid, 0u);
  // Padding and unused words are zero, not left as they were.
  EXPECT_EQ(node.raw[14], 0);
  EXPECT_EQ(node.raw[15], 0);
  for (int off = 40; off < 72; off++) EXPECT_EQ(node.raw[off], 0) << off;

  // fstat of an open file agrees with stat of its path.
  long fd = root->open("/dev/tmod", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(root->fstat((int)fd, buf + 100), 0);
  EXPECT_EQ(root->peek_bytes(buf + 100, 72), node.raw);
  root->close((int)fd);

  ASSERT_EQ(root->stat("/sys/module/tmod_export", buf), 0);
  Stat dir = read_stat(*root, buf);
  EXPECT_EQ(dir.mode & PPC_S_IFMT, (uint32_t)PPC_S_IFDIR);
  EXPECT_EQ(dir.nlink, 2);
  EXPECT_NE(dir.ino, node.ino);
  ASSERT_EQ(root->stat("/sys/module/tmod_export/parameters/start", buf), 0);
  EXPECT_EQ(read_stat(*root, buf).mode, (uint32_t)(PPC_S_IFREG | 0644));
  // Following a symlink of sysfs: the device's directory.
  ASSERT_EQ(root->stat("/sys/bus/pci/devices/0000:03:00.0", buf), 0);
  EXPECT_EQ(read_stat(*root, buf).mode & PPC_S_IFMT, (uint32_t)PPC_S_IFDIR);
}

TEST_F(Files, StatErrors) {
  UserProcess user("daemon", 1000, 1000, 0);
  uint32_t ubuf = user.alloc(4096);
  EXPECT_EQ(user.stat("/dev/tmod", ubuf), 0);  // no read right needed
  EXPECT_EQ(root->stat("/dev/nothing", buf), -ENOENT);
  EXPECT_EQ(root->stat("/dev/tmod/x", buf), -ENOTDIR);
  EXPECT_EQ(root->stat("/dev/tmod", 0x1000), -EFAULT);
  EXPECT_EQ(root->fstat(77, buf), -EBADF);
  EXPECT_EQ(root->stat("", buf), -ENOENT);
}

TEST_F(Files, GetdentsListsEveryEntryOnceInAnyBufferSize) {
  auto whole = list(*root, "/dev", 4096);
  ASSERT_TRUE(whole.count("."));
  ASSERT_TRUE(whole.count(".."));
  ASSERT_TRUE(whole.count("tmod"));
  EXPECT_EQ(whole["tmod"].type, 2u);  // DT_CHR
  EXPECT_EQ(whole["."].type, 4u);     // DT_DIR
  ASSERT_EQ(root->stat("/dev/tmod", buf), 0);
  EXPECT_EQ(whole["tmod"].ino, read_stat(*root, buf).ino);
  for (unsigned chunk : {20u, 24u, 64u}) {
    auto part = list(*root, "/dev", chunk);
    EXPECT_EQ(part.size(), whole.size()) << chunk;
  }
  auto pci = list(*root, "/sys/bus/pci/devices", 4096);
  ASSERT_TRUE(pci.count("0000:03:00.0"));
  EXPECT_EQ(pci["0000:03:00.0"].type, 10u);  // DT_LNK
}

TEST_F(Files, GetdentsErrorsAndTheRecordsOffsets) {
  long fd = root->open("/sys/module/tmod_export", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(root->getdents((int)fd, buf, 8), -EINVAL);  // not even one record fits
  EXPECT_EQ(root->getdents((int)fd, 0x1000, 4096), -EFAULT);
  // Two records at a time: the last one's d_off is where the next call starts.
  long n = root->getdents((int)fd, buf, 24);
  ASSERT_GT(n, 0);
  uint32_t first_off = root->peek32(buf + 4);
  EXPECT_EQ(first_off, 1u);
  EXPECT_EQ(root->read((int)fd, buf, 10), -EISDIR);
  root->close((int)fd);
  fd = root->open("/dev/tmod", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(root->getdents((int)fd, buf, 4096), -ENOTDIR);
  root->close((int)fd);
  EXPECT_EQ(root->getdents(99, buf, 4096), -EBADF);
}

// The user's device number, new form: minor low byte, major, minor high bits.
unsigned new_dev(unsigned major, unsigned minor) { return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12); }

TEST_F(Files, MknodMakesANodeThatReachesTheDriverByItsNumber) {
  ASSERT_EQ(root->stat("/dev/tmod", buf), 0);
  uint32_t rdev = read_stat(*root, buf).rdev;
  unsigned minor = rdev & 0xff;
  ASSERT_EQ(root->mknod("/dev/tmod-copy", PPC_S_IFCHR | 0640, new_dev(PPC_MISC_MAJOR, minor)), 0);
  ASSERT_EQ(root->stat("/dev/tmod-copy", buf), 0);
  Stat s = read_stat(*root, buf);
  EXPECT_EQ(s.mode, (uint32_t)(PPC_S_IFCHR | 0640));
  EXPECT_EQ(s.rdev, rdev);
  // The same device under another name: same read.
  std::string a, b;
  EXPECT_EQ(root->try_read_file("/dev/tmod", &a), 0);
  EXPECT_EQ(root->try_read_file("/dev/tmod-copy", &b), 0);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  // A number no driver serves: the character-device layer says so.
  ASSERT_EQ(root->mknod("/dev/nobody", PPC_S_IFCHR | 0600, new_dev(PPC_MISC_MAJOR, 250)), 0);
  EXPECT_EQ(root->open("/dev/nobody", PPC_O_RDONLY), -ENODEV);
  ASSERT_EQ(root->mknod("/dev/nomajor", PPC_S_IFCHR | 0600, new_dev(200, 300)), 0);
  EXPECT_EQ(root->open("/dev/nomajor", PPC_O_RDONLY), -ENXIO);
  ASSERT_EQ(root->stat("/dev/nomajor", buf), -EOVERFLOW);  // minor 300 does not fit a 32-bit stat
  auto names = list(*root, "/dev", 4096);
  EXPECT_TRUE(names.count("tmod-copy") && names.count("nobody"));
}

TEST_F(Files, MknodRefusals) {
  UserProcess user("daemon", 1000, 1000, 0);
  unsigned dev = new_dev(PPC_MISC_MAJOR, 1);
  EXPECT_EQ(user.mknod("/dev/x", PPC_S_IFCHR | 0600, dev), -EACCES);  // /dev is root's
  EXPECT_EQ(root->mknod("/dev/tmod", PPC_S_IFCHR | 0600, dev), -EEXIST);
  EXPECT_EQ(root->mknod("/sys/x", PPC_S_IFCHR | 0600, dev), -EPERM);
  EXPECT_EQ(root->mknod("/dev/x", PPC_S_IFDIR | 0755, 0), -EPERM);
  EXPECT_EQ(root->mknod("/dev/x", PPC_S_IFIFO | 0600, 0), -EPERM);
  EXPECT_EQ(root->mknod("/dev/x", 0150000 | 0600, dev), -EINVAL);
  EXPECT_EQ(root->mknod("/dev/none/x", PPC_S_IFCHR | 0600, dev), -ENOENT);
  EXPECT_EQ(root->stat("/dev/x", buf), -ENOENT);
  // Without CAP_MKNOD even root's uid is not enough.
  UserProcess nocap("nocap", 0, 0, 0);
  EXPECT_EQ(nocap.mknod("/dev/x", PPC_S_IFCHR | 0600, dev), -EPERM);
}

// open's O_DIRECTORY and O_NOATIME, in the tree, in /proc and on host files.
TEST_F(Files, OpenHonoursDirectoryAndNoatime) {
  long fd = root->open("/flags.txt", PPC_O_RDWR | PPC_O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  root->close((int)fd);
  fd = root->open("/secret.txt", PPC_O_RDWR | PPC_O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  root->close((int)fd);
  UserProcess user("daemon", 1000, 1000, 0);
  UserProcess nocap("nocap", 0, 0, 0);  // root's uid, no CAP_FOWNER
  const std::string root_status = "/proc/" + std::to_string(root->call(ulib::getpid)) + "/status";
  const std::string user_status = "/proc/" + std::to_string(user.call(ulib::getpid)) + "/status";
  const struct {
    UserProcess *p;
    std::string path;
    int flags;
    long err;  // 0: opens
  } cases[] = {
      {root.get(), "/dev/tmod", PPC_O_DIRECTORY, -ENOTDIR},         // a device node of the tree
      {root.get(), "/proc/self/status", PPC_O_DIRECTORY, -ENOTDIR}, // made up by /proc
      {root.get(), "/flags.txt", PPC_O_DIRECTORY, -ENOTDIR},        // a host file
      {root.get(), "/dev", PPC_O_DIRECTORY, 0},
      {root.get(), "/proc/self", PPC_O_DIRECTORY, 0},  // a link to a directory
      {root.get(), "/", PPC_O_DIRECTORY, 0},
      {&user, "/flags.txt", PPC_O_NOATIME, -EPERM},    // only the owner may
      {&user, "/flags.txt", 0, 0},
      {&user, "/secret.txt", PPC_O_NOATIME, -EACCES},  // no read right comes first
      {&user, "/sys/module/tmod_export/parameters/start", PPC_O_NOATIME, -EPERM},  // sysfs, root's
      {&user, root_status, PPC_O_NOATIME, -EPERM},
      {&user, user_status, PPC_O_NOATIME, 0},          // its own
      {&user, "/dev", PPC_O_NOATIME | PPC_O_DIRECTORY, -EPERM},
      {&nocap, "/flags.txt", PPC_O_NOATIME, 0},        // root's file, root's fsuid
      {&nocap, user_status, PPC_O_NOATIME, -EPERM},
      {root.get(), user_status, PPC_O_NOATIME, 0},     // CAP_FOWNER
  };
  for (auto &c : cases) {
    long r = c.p->open(c.path, PPC_O_RDONLY | c.flags);
    if (c.err) {
      EXPECT_EQ(r, c.err) << (c.p == &user ? "user " : "") << c.path << " flags " << std::oct << c.flags;
    } else {
      EXPECT_GE(r, 0) << c.path << " flags " << std::oct << c.flags;
      if (r >= 0) c.p->close((int)r);
    }
  }
}

// do_mmap_pgoff's checks in order: the call's own arguments, the place, then
// the descriptor's access mode, and only then whether the file maps at all.
TEST_F(Files, MmapChecksAccessBeforeTheMapMethod) {
  long fd = root->open("/map.txt", PPC_O_RDWR | PPC_O_CREAT, 0644);  // host files have no mmap
  ASSERT_GE(fd, 0);
  root->write((int)fd, std::string(64, 'm'));
  root->close((int)fd);
  const long rd = root->open("/map.txt", PPC_O_RDONLY), wr = root->open("/map.txt", PPC_O_WRONLY),
             rw = root->open("/map.txt", PPC_O_RDWR);
  ASSERT_GE(rd, 0);
  ASSERT_GE(wr, 0);
  ASSERT_GE(rw, 0);
  constexpr unsigned long R = PPC_PROT_READ, W = PPC_PROT_WRITE, SH = PPC_MAP_SHARED, PR = PPC_MAP_PRIVATE;
  const struct {
    long fd;
    uint32_t addr, len;
    unsigned long prot, flags, off;
    long err;
  } cases[] = {
      {rd, 0, 4096, R, PR, 1, -EINVAL},                          // offset not a page
      {rd, 0, 0, R, PR, 0, -EINVAL},                             // no length
      {wr, 0, 0, R, PR, 0, -EINVAL},
      {rd, 0, 0xfffff001, R, PR, 0, -ENOMEM},                    // no room
      {wr, 0x10000001, 4096, R, PR | PPC_MAP_FIXED, 0, -EINVAL}, // fixed at no page
      {rd, 0, 4096, R, 0, 0, -EINVAL},                           // no mapping type
      {rd, 0, 4096, R, 0x3, 0, -EINVAL},
      {wr, 0, 4096, R, PR, 0, -EACCES},                          // a private map reads the file
      {wr, 0, 4096, R, SH, 0, -EACCES},
      {rd, 0, 4096, R | W, SH, 0, -EACCES},                      // a shared writable map writes it
      {rd, 0, 4096, R, PR, 0, -ENODEV},                          // allowed, but nothing maps it
      {rd, 0, 4096, R | W, PR, 0, -ENODEV},
      {rw, 0, 4096, R | W, SH, 0, -ENODEV},
      {99, 0, 4096, R, PR, 0, -EBADF},
  };
  for (auto &c : cases)
    EXPECT_EQ(root->mmap(c.addr, c.len, c.prot, c.flags, (int)c.fd, c.off), c.err)
        << "fd " << c.fd << " len " << c.len << " prot " << c.prot << " flags " << c.flags;
  root->close((int)rd);
  root->close((int)wr);
  root->close((int)rw);
}

// RLIMIT_FSIZE: a write that would pass it is cut at it; one that starts at
// or past it raises SIGXFSZ and fails with EFBIG.
TEST_F(Files, WritesStopAtTheFileSizeLimit) {
  uint32_t set = root->alloc(4096);
  root->poke32(set, 1u << (PPC_SIGXFSZ - 1));
  root->poke32(set + 4, 0);
  ASSERT_EQ(root->call(ulib::rt_sigprocmask, PPC_SIG_BLOCK, set, 0), 0);
  auto xfsz_pending = [&] {
    root->poke32(set, 0);
    EXPECT_EQ(root->call(ulib::sigpending, set), 0);
    return (root->peek32(set) >> (PPC_SIGXFSZ - 1)) & 1;
  };
  long fd = root->open("/fsize.txt", PPC_O_RDWR | PPC_O_CREAT | PPC_O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(root->write((int)fd, std::string(150, 'a')), 150);  // no limit yet
  ASSERT_EQ(root->lseek((int)fd, 0, PPC_SEEK_SET), 0);
  ASSERT_EQ(root->setrlimit(PPC_RLIMIT_FSIZE, 100, PPC_RLIM_INFINITY), 0);
  EXPECT_EQ(root->write((int)fd, std::string(90, 'b')), 90);   // below it: whole
  EXPECT_EQ(root->write((int)fd, std::string(20, 'c')), 10);   // cut at 100
  EXPECT_EQ(xfsz_pending(), 0u);
  EXPECT_EQ(root->write((int)fd, std::string(1, 'd')), -EFBIG);  // at it
  EXPECT_EQ(xfsz_pending(), 1u);
  ASSERT_EQ(root->lseek((int)fd, 120, PPC_SEEK_SET), 120);
  EXPECT_EQ(root->write((int)fd, std::string(1, 'e')), -EFBIG);  // past it
  EXPECT_EQ(root->write((int)fd, std::string()), -EFBIG);        // even with nothing to write
  long ap = root->open("/fsize.txt", PPC_O_WRONLY | PPC_O_APPEND);
  ASSERT_GE(ap, 0);
  EXPECT_EQ(root->write((int)ap, std::string(1, 'f')), -EFBIG);  // appends at the size, 150
  root->close((int)ap);
  root->close((int)fd);
  std::string text = root->read_file("/fsize.txt");
  EXPECT_EQ(text, std::string(90, 'b') + std::string(10, 'c') + std::string(50, 'a'));
  // Reads are not limited; the unlimited value lets writes go on.
  ASSERT_EQ(root->setrlimit(PPC_RLIMIT_FSIZE, PPC_RLIM_INFINITY, PPC_RLIM_INFINITY), 0);
  fd = root->open("/fsize.txt", PPC_O_WRONLY | PPC_O_APPEND);
  EXPECT_EQ(root->write((int)fd, std::string(1, 'g')), 1);
  root->close((int)fd);
}

// The working directory and the file-creation mask of a process: relative
// paths start at the directory, getcwd names it, the mask is taken from the
// mode of every file made.
TEST_F(Files, WorkingDirectoryAndMask) {
  EXPECT_EQ(root->getcwd(), "/");
  ASSERT_EQ(root->chdir("/sys/module"), 0);
  EXPECT_EQ(root->getcwd(), "/sys/module");
  EXPECT_EQ(root->stat("tmod_export/parameters/start", buf), 0);
  ASSERT_EQ(root->chdir("tmod_export/../.."), 0);
  EXPECT_EQ(root->getcwd(), "/sys");
  EXPECT_EQ(root->chdir("/dev/tmod"), -ENOTDIR);
  EXPECT_EQ(root->chdir("/nothing"), -ENOENT);
  EXPECT_EQ(root->chdir(""), -ENOENT);
  EXPECT_EQ(root->getcwd(), "/sys");  // a failed chdir leaves it
  // Hostile arguments.
  EXPECT_EQ(root->call(ulib::chdir, 0x1000u), -EFAULT);
  EXPECT_EQ(root->call(ulib::chdir, 0xc0000000u), -EFAULT);
  EXPECT_EQ(root->call(ulib::getcwd, buf, (size_t)4), -ERANGE);
  EXPECT_EQ(root->call(ulib::getcwd, buf, (size_t)0), -ERANGE);
  EXPECT_EQ(root->call(ulib::getcwd, 0x1000u, (size_t)4096), -EFAULT);
  EXPECT_EQ(root->call(ulib::getcwd, 0xbfffe000u, (size_t)4096), -EFAULT);  // read-only
  EXPECT_EQ(root->call(ulib::getcwd, buf, (size_t)5), 5);

  // Files made in the host folder by a relative name, with the mask applied.
  ASSERT_EQ(root->chdir("/"), 0);
  EXPECT_EQ(root->call(ulib::umask, 077), 022);
  long fd = root->open("masked.txt", PPC_O_RDWR | PPC_O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  root->close((int)fd);
  ASSERT_EQ(root->stat("/masked.txt", buf), 0);
  EXPECT_EQ(read_stat(*root, buf).mode, (uint32_t)(PPC_S_IFREG | 0600));
  EXPECT_EQ(root->call(ulib::umask, 01777), 077);  // only the permission bits are kept
  EXPECT_EQ(root->call(ulib::umask, 0), 0777);
  fd = root->open("open.txt", PPC_O_RDWR | PPC_O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  root->close((int)fd);
  ASSERT_EQ(root->stat("open.txt", buf), 0);
  EXPECT_EQ(read_stat(*root, buf).mode, (uint32_t)(PPC_S_IFREG | 0666));
  // Another process has a mask and a directory of its own.
  UserProcess other("other");
  EXPECT_EQ(other.getcwd(), "/");
  EXPECT_EQ(other.call(ulib::umask, 022), 022);
  EXPECT_EQ(root->unlink("/masked.txt"), 0);
  EXPECT_EQ(root->unlink("open.txt"), 0);
}

TEST_F(Files, UnlinkAndRenameInTheHostFolder) {
  for (auto [name, text] : {std::pair<const char *, const char *>{"/a.txt", "alpha"}, {"/c.txt", "gamma"}}) {
    long fd = root->open(name, PPC_O_WRONLY | PPC_O_CREAT | PPC_O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(root->write((int)fd, std::string(text)), 5);
    root->close((int)fd);
  }
  EXPECT_EQ(root->rename("/a.txt", "/b.txt"), 0);
  EXPECT_EQ(root->stat("/a.txt", buf), -ENOENT);
  EXPECT_EQ(root->read_file("/b.txt"), "alpha");
  EXPECT_EQ(root->rename("/b.txt", "/c.txt"), 0);  // replaces
  EXPECT_EQ(root->read_file("/c.txt"), "alpha");
  EXPECT_EQ(root->rename("/c.txt", "/c.txt"), 0);
  EXPECT_EQ(root->rename("/nothing", "/d.txt"), -ENOENT);
  EXPECT_EQ(root->rename("/c.txt", "/dev/tmod"), -EXDEV);
  EXPECT_EQ(root->rename("/dev/tmod", "/dev/tmod2"), -EPERM);
  EXPECT_EQ(root->rename("/c.txt", "/c.txt/x"), -ENOTDIR);
  EXPECT_EQ(root->unlink("/proc/sys/kernel/core_pattern"), -EPERM);
  EXPECT_EQ(root->unlink("/"), -EISDIR);
  EXPECT_EQ(root->unlink("/nothing"), -ENOENT);
  EXPECT_EQ(root->unlink(""), -ENOENT);
  EXPECT_EQ(root->call(ulib::unlink, 0x1000u), -EFAULT);
  EXPECT_EQ(root->call(ulib::rename, 0x1000u, buf), -EFAULT);
  // Another user may not take root's name away in root's folder.
  UserProcess user("daemon", 1000, 1000, 0);
  EXPECT_EQ(user.unlink("/c.txt"), -EACCES);
  EXPECT_EQ(user.rename("/c.txt", "/e.txt"), -EACCES);
  EXPECT_EQ(root->unlink("/c.txt"), 0);
  EXPECT_EQ(root->unlink("/c.txt"), -ENOENT);
}

}  // namespace
