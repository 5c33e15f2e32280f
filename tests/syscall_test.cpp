// System calls as a user process makes them: bad addresses, access rights, and
// a record exactly as the board's user space sees it.
#include <gtest/gtest.h>

#include <cstddef>

#include "user/process.h"
#include "tova/board.h"
#include "modules/tmod.h"
#include "uapi/asm/fcntl.h"
#include "uapi/asm/ioctls.h"
#include "uapi/asm/mman.h"
#include "uapi/asm/poll.h"
#include "uapi/asm/sigaction.h"
#include "uapi/asm/signal.h"
#include "uapi/asm/stat.h"
#include "uapi/asm/unistd.h"
#include "uapi/linux/capability.h"
#include "uapi/linux/dirent.h"
#include "uapi/linux/if_packet.h"
#include "uapi/linux/in.h"
#include "uapi/linux/sched.h"
#include "uapi/linux/socket.h"
#include "uapi/linux/sysctl.h"

using namespace boardtest;

namespace {

class Syscalls : public ::testing::Test {
 protected:
  void SetUp() override {
    boot();
    root = std::make_unique<UserProcess>("chassis");
    ASSERT_EQ(root->insmod("tmod_export", "start=3"), 0);
  }
  std::unique_ptr<UserProcess> root;  // made after the board is up
};

// The user ABI's headers against the board's numbers, written out here rather
// than taken from the headers under test: a record's size and field offsets,
// and the values a program compiled for the board passes.
TEST(UserAbi, RecordsAndNumbersAreTheBoards) {
  struct Layout {
    const char *what;
    size_t got, want;
  };
  const Layout layouts[] = {
      {"sizeof stat", sizeof(struct ppc_stat), 72},
      {"stat.st_ino", offsetof(struct ppc_stat, st_ino), 4},
      {"stat.st_mode", offsetof(struct ppc_stat, st_mode), 8},
      {"stat.st_nlink", offsetof(struct ppc_stat, st_nlink), 12},
      {"stat.st_uid", offsetof(struct ppc_stat, st_uid), 16},
      {"stat.st_rdev", offsetof(struct ppc_stat, st_rdev), 24},
      {"stat.st_size", offsetof(struct ppc_stat, st_size), 28},
      {"stat.st_blocks", offsetof(struct ppc_stat, st_blocks), 36},
      {"stat.st_atime", offsetof(struct ppc_stat, st_atime_), 40},
      {"stat.st_mtime", offsetof(struct ppc_stat, st_mtime_), 48},
      {"stat.st_ctime", offsetof(struct ppc_stat, st_ctime_), 56},
      {"sizeof pollfd", sizeof(struct ppc_pollfd), 8},
      {"pollfd.events", offsetof(struct ppc_pollfd, events), 4},
      {"pollfd.revents", offsetof(struct ppc_pollfd, revents), 6},
      {"sizeof sockaddr", sizeof(struct ppc_sockaddr), 16},
      {"sizeof sockaddr_in", sizeof(struct ppc_sockaddr_in), 16},
      {"sockaddr_in.sin_port", offsetof(struct ppc_sockaddr_in, sin_port), 2},
      {"sockaddr_in.sin_addr", offsetof(struct ppc_sockaddr_in, sin_addr), 4},
      {"sizeof sockaddr_ll", sizeof(struct ppc_sockaddr_ll), 20},
      {"sockaddr_ll.sll_ifindex", offsetof(struct ppc_sockaddr_ll, sll_ifindex), 4},
      {"sockaddr_ll.sll_pkttype", offsetof(struct ppc_sockaddr_ll, sll_pkttype), 10},
      {"sockaddr_ll.sll_addr", offsetof(struct ppc_sockaddr_ll, sll_addr), 12},
      {"sizeof iovec", sizeof(struct ppc_iovec), 8},
      {"sizeof msghdr", sizeof(struct ppc_msghdr), 28},
      {"msghdr.msg_iov", offsetof(struct ppc_msghdr, msg_iov), 8},
      {"msghdr.msg_control", offsetof(struct ppc_msghdr, msg_control), 16},
      {"msghdr.msg_flags", offsetof(struct ppc_msghdr, msg_flags), 24},
      {"sizeof cmsghdr", sizeof(struct ppc_cmsghdr), 12},
      {"CMSG_SPACE(4)", PPC_CMSG_SPACE(4), 16},
      {"sizeof linger", sizeof(struct ppc_linger), 8},
      {"sizeof timeval", sizeof(struct ppc_timeval), 8},
      {"sizeof timespec", sizeof(struct ppc_timespec), 8},
      {"sizeof ucred", sizeof(struct ppc_ucred), 12},
      {"sizeof sigset_t", sizeof(struct ppc_sigset), 8},
      {"sizeof sigaction", sizeof(struct ppc_sigaction), 20},
      {"sigaction.sa_mask", offsetof(struct ppc_sigaction, mask), 12},
      {"linux_dirent.d_off", offsetof(struct ppc_linux_dirent, d_off), 4},
      {"linux_dirent.d_reclen", offsetof(struct ppc_linux_dirent, d_reclen), 8},
      {"linux_dirent.d_name", offsetof(struct ppc_linux_dirent, d_name), 10},
      {"sizeof __sysctl_args", sizeof(struct __sysctl_args), 40},
  };
  for (const Layout &l : layouts) EXPECT_EQ(l.got, l.want) << l.what;

  struct Number {
    const char *what;
    unsigned long long got, want;
  };
  const Number numbers[] = {
      {"NR_exit", PPC_NR_exit, 1},          {"NR_read", PPC_NR_read, 3},
      {"NR_open", PPC_NR_open, 5},          {"NR_ioctl", PPC_NR_ioctl, 54},
      {"NR_mmap", PPC_NR_mmap, 90},         {"NR_socketcall", PPC_NR_socketcall, 102},
      {"NR_stat", PPC_NR_stat, 106},        {"NR_fstat", PPC_NR_fstat, 108},
      {"NR_clone", PPC_NR_clone, 120},      {"NR_getdents", PPC_NR_getdents, 141},
      {"NR_poll", PPC_NR_poll, 167},        {"NR_rt_sigaction", PPC_NR_rt_sigaction, 173},
      {"NR_mmap2", PPC_NR_mmap2, 192},      {"NR_gettid", PPC_NR_gettid, 207},
      {"NR_exit_group", PPC_NR_exit_group, 234}, {"NR_tgkill", PPC_NR_tgkill, 250},
      {"O_CREAT", PPC_O_CREAT, 0100},       {"O_EXCL", PPC_O_EXCL, 0200},
      {"O_TRUNC", PPC_O_TRUNC, 01000},      {"O_APPEND", PPC_O_APPEND, 02000},
      {"O_NONBLOCK", PPC_O_NONBLOCK, 04000}, {"O_DIRECTORY", PPC_O_DIRECTORY, 040000},
      {"O_NOFOLLOW", PPC_O_NOFOLLOW, 0100000}, {"O_LARGEFILE", PPC_O_LARGEFILE, 0200000},
      {"FIOCLEX", PPC_FIOCLEX, 0x20006601}, {"FIONBIO", PPC_FIONBIO, 0x8004667e},
      {"MAP_FIXED", PPC_MAP_FIXED, 0x10},   {"MAP_ANONYMOUS", PPC_MAP_ANONYMOUS, 0x20},
      {"POLLWRBAND", PPC_POLLWRBAND, 0x200}, {"S_IFSOCK", PPC_S_IFSOCK, 0140000},
      {"SIGBUS", PPC_SIGBUS, 7},            {"SIGUSR1", PPC_SIGUSR1, 10},
      {"SIGCHLD", PPC_SIGCHLD, 17},         {"SIGSTOP", PPC_SIGSTOP, 19},
      {"SA_ONSTACK", PPC_SA_ONSTACK, 0x08000000}, {"SA_RESTART", PPC_SA_RESTART, 0x10000000},
      {"CLONE_THREAD", PPC_CLONE_THREAD, 0x10000}, {"CLONE_NEWNET", PPC_CLONE_NEWNET, 0x40000000},
      {"SOL_SOCKET", PPC_SOL_SOCKET, 1},    {"SO_RCVLOWAT", PPC_SO_RCVLOWAT, 16},
      {"SO_RCVTIMEO", PPC_SO_RCVTIMEO, 18}, {"SO_PEERCRED", PPC_SO_PEERCRED, 21},
      {"SO_VRFID", PPC_SO_VRFID, 35},       {"SO_TIMESTAMPNS", PPC_SO_TIMESTAMPNS, 38},
      {"SOCK_NONBLOCK", PPC_SOCK_NONBLOCK, 04000}, {"MSG_DONTWAIT", PPC_MSG_DONTWAIT, 0x40},
      {"AF_PACKET", PPC_AF_PACKET, 17},     {"PACKET_OUTGOING", PPC_PACKET_OUTGOING, 4},
      {"CAP_NET_ADMIN", PPC_CAP_NET_ADMIN, 12}, {"CAP_SYS_ADMIN", PPC_CAP_SYS_ADMIN, 21},
  };
  for (const Number &n : numbers) EXPECT_EQ(n.got, n.want) << n.what;
}

TEST_F(Syscalls, BadUserAddressGivesEfaultAndChangesNothing) {
  long fd = root->open("/dev/tmod");
  ASSERT_GE(fd, 0);
  tmod_rec rec = {0x11223344, 0x5566, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  ASSERT_EQ(root->ioctl_rec((int)fd, TMOD_SET, &rec, sizeof rec), 0);
  // An unmapped address, and a record that runs off the end of a mapping.
  EXPECT_EQ(root->ioctl((int)fd, TMOD_SET, 0x00001000), -EFAULT);
  uint32_t page = root->alloc(8192);
  ASSERT_EQ(root->munmap(page + 4096, 4096), 0);  // a hole right after the page
  EXPECT_EQ(root->ioctl((int)fd, TMOD_SET, page + 4096 - 8), -EFAULT);
  EXPECT_EQ(root->ioctl((int)fd, TMOD_GET, 0xc0000000ul), -EFAULT);  // kernel space
  tmod_rec back = {};
  ASSERT_EQ(root->ioctl_rec((int)fd, TMOD_GET, &back, sizeof back), 0);
  EXPECT_EQ(memcmp(&back, &rec, sizeof rec), 0);
  // Reads into unmapped memory fail the same way.
  EXPECT_EQ(root->read((int)fd, 0x00002000, 16), -EFAULT);
  EXPECT_EQ(root->open("/dev/\x01nope"), -ENOENT);
}

// A page the kernel has just copied through is refused as soon as it is made
// read-only or unmapped, and a new mapping at its address is a fresh page.
TEST_F(Syscalls, CopiesFollowMprotectAndMunmapAtOnce) {
  long fd = root->open("/dev/tmod");
  ASSERT_GE(fd, 0);
  uint32_t page = root->alloc(4096);
  tmod_rec rec = {0x11223344, 0x5566, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  root->poke(page, &rec, sizeof rec);
  ASSERT_EQ(root->ioctl((int)fd, TMOD_SET, page), 0);  // read from the page
  ASSERT_EQ(root->ioctl((int)fd, TMOD_GET, page), 0);  // and written to it
  auto mprotect = [&](unsigned long prot) {
    AsTask as(root->task());
    return sim_syscall(125, page, 4096, prot, 0, 0, 0);
  };
  ASSERT_EQ(mprotect(PPC_PROT_READ), 0);
  EXPECT_EQ(root->ioctl((int)fd, TMOD_GET, page), -EFAULT);
  EXPECT_EQ(root->ioctl((int)fd, TMOD_SET, page), 0);
  ASSERT_EQ(mprotect(PPC_PROT_READ | PPC_PROT_WRITE), 0);
  EXPECT_EQ(root->ioctl((int)fd, TMOD_GET, page), 0);
  ASSERT_EQ(root->munmap(page, 4096), 0);
  EXPECT_EQ(root->ioctl((int)fd, TMOD_SET, page), -EFAULT);
  EXPECT_EQ(root->ioctl((int)fd, TMOD_GET, page), -EFAULT);
  ASSERT_EQ(root->mmap(page, 4096, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS | 0x10 /* MAP_FIXED */, -1, 0),
            (long)page);
  ASSERT_EQ(root->ioctl((int)fd, TMOD_SET, page), 0);
  tmod_rec back = {};
  ASSERT_EQ(root->ioctl_rec((int)fd, TMOD_GET, &back, sizeof back), 0);
  tmod_rec zero = {};
  EXPECT_EQ(memcmp(&back, &zero, sizeof zero), 0);
}

// Names are read from user memory up to their NUL, piece by piece and page by
// page: where the name lies decides nothing but a fault at a missing page.
TEST_F(Syscalls, UserStringsAreReadUpToTheirNulAcrossPieces) {
  uint32_t page = root->alloc(8192);
  ASSERT_EQ(root->munmap(page + 4096, 4096), 0);  // a hole right after the page
  const uint32_t end = page + 4096;
  const std::string deep = "/dev/" + std::string(150, 'x');  // spans several 64-byte pieces
  struct Case {
    std::string bytes;  // placed to end at the hole
    long open;          // what open gives
  };
  const Case cases[] = {
      {.bytes = std::string("/dev/tmod") + '\0', .open = 0},  // the NUL is the page's last byte
      {.bytes = "/dev/tmod", .open = -EFAULT},                 // runs into the hole
      {.bytes = deep + '\0', .open = -ENOENT},
      {.bytes = deep, .open = -EFAULT},
      {.bytes = std::string("/dev/tmod") + '\0' + "trailing", .open = 0},
  };
  for (const Case &c : cases) {
    const uint32_t at = end - (uint32_t)c.bytes.size();
    root->poke(at, c.bytes.data(), c.bytes.size());
    long fd = root->sys(PPC_NR_open, at, PPC_O_RDONLY, 0);
    if (c.open == 0) {
      EXPECT_GE(fd, 0) << c.bytes.size();
      if (fd >= 0) root->close((int)fd);
    } else {
      EXPECT_EQ(fd, c.open) << c.bytes.size();
    }
  }
  // A module name with no NUL within the name's room is too long.
  const std::string name(64, 'm');
  root->poke(end - 64, name.data(), name.size());
  EXPECT_EQ(root->sys(PPC_NR_init_module, end - 64, 0), -ENAMETOOLONG);
}

TEST_F(Syscalls, SysfsStoreNeedsWriteRights) {
  UserProcess user("daemon", 1000, 1000, 0);
  const std::string param = "/sys/module/tmod_export/parameters/start";
  EXPECT_EQ(user.read_file(param), "3\n");  // 0644: readable by everyone
  EXPECT_EQ(user.open(param, PPC_O_WRONLY), -EACCES);
  EXPECT_EQ(user.write_file(param, "8"), -EACCES);
  EXPECT_EQ(root->read_file(param), "3\n");
  EXPECT_EQ(root->write_file(param, "8"), 1);
  EXPECT_EQ(user.read_file(param), "8\n");
  // A store from a bad address stores nothing.
  long fd = root->open(param, PPC_O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(root->write((int)fd, 0x00003000, 2), -EFAULT);
  root->close((int)fd);
  EXPECT_EQ(root->read_file(param), "8\n");
}

TEST_F(Syscalls, DeviceNodesBelongToRoot) {
  UserProcess user("daemon", 1000, 1000, 0);
  EXPECT_EQ(user.open("/dev/tmod", PPC_O_RDONLY), -EACCES);
  EXPECT_GE(root->open("/dev/tmod", PPC_O_RDONLY), 0);
}

// The board-information copy as a user process reads it: the bytes the boot
// monitor laid down, big-endian whatever the host.
TEST_F(Syscalls, BoardInformationRecordByteForByte) {
  long fd = root->open("/dev/tmod", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  uint32_t buf = root->alloc(BD_INFO_SIZE);
  ASSERT_EQ(root->read((int)fd, buf, BD_INFO_SIZE), BD_INFO_SIZE);
  std::vector<uint8_t> b = root->peek_bytes(buf, BD_INFO_SIZE);
  const hw::BoardDesc &d = sim_machine()->desc();
  auto word = [&](size_t off) {
    return (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) | (uint32_t(b[off + 2]) << 8) | b[off + 3];
  };
  const uint32_t area = d.ram_size - (16u << 20);
  EXPECT_EQ(word(BD_CCSRBAR), d.ccsrbar);
  EXPECT_EQ(b[BD_VERSION], 0);
  EXPECT_EQ(b[BD_VERSION + 1], 5);
  EXPECT_EQ(word(BD_OMBEL_START), area);
  EXPECT_EQ(word(BD_OMBEL_END), d.ram_size);
  EXPECT_EQ(word(BD_BVER), area + 0x1000);
  EXPECT_EQ(word(BD_ENV), area + 0x2000);
  EXPECT_EQ(word(BD_ENV_LEN), d.bdinfo.env.size());
  EXPECT_EQ(word(BD_SPIN_TABLE), area + 0x19000);
  EXPECT_EQ(word(BD_NCPUS), 2u);
  const uint8_t board_word[4] = {0x0b, 0x50, 0x00, 0x03};
  EXPECT_EQ(memcmp(&b[BD_BDVERS], board_word, 4), 0);
  EXPECT_EQ(memcmp(&b[BD_BDVERS + 4], "RP-BOARD", 8), 0);
  EXPECT_EQ(root->read((int)fd, buf, 16), 0);  // end of file
}

TEST_F(Syscalls, PollOfAFileWithoutPollIsReadable) {
  long fd = root->open("/proc/modules", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<ppc_pollfd> fds = {{(int)fd, 1, 0}, {99, 1, 0}};
  EXPECT_EQ(root->poll(fds, 0), 2);
  EXPECT_EQ(fds[0].revents & 1, 1);
  EXPECT_EQ(fds[1].revents, 0x20);  // POLLNVAL
}

// struct pollfd in user memory is what the board's user space lays out: a
// big-endian int and two big-endian shorts, whatever the host.
TEST_F(Syscalls, PollfdHasTheBoardsBytes) {
  long fd = root->open("/proc/modules", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_LT(fd, 256);
  uint8_t in[24] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x12, 0x34,   // the file, POLLIN|POLLRDNORM
                          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,   // fd 256 (none), POLLWRBAND
                          0xff, 0xff, 0xff, 0xff, 0x00, 0x01, 0x55, 0x55};  // fd -1: skipped
  uint8_t out[24] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x00, 0x41,
                           0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x20,  // POLLNVAL
                           0xff, 0xff, 0xff, 0xff, 0x00, 0x01, 0x00, 0x00};
  in[3] = out[3] = (uint8_t)fd;
  ppc_pollfd typed[3] = {{.fd = (int)fd, .events = 0x41, .revents = 0x1234},
                       {.fd = 256, .events = 0x100, .revents = 0},
                       {.fd = -1, .events = 1, .revents = 0x5555}};
  ASSERT_EQ(memcmp(typed, in, sizeof in), 0);
  uint32_t ufds = root->alloc(4096);
  root->poke(ufds, in, sizeof in);
  EXPECT_EQ(root->sys(PPC_NR_poll, ufds, 3, 0), 2);
  EXPECT_EQ(root->peek_bytes(ufds, sizeof out), std::vector<uint8_t>(out, out + sizeof out));
}

TEST_F(Syscalls, RegularFilesStayInsideTheRootFolder) {
  long fd = root->open("/crash.txt", PPC_O_RDWR | PPC_O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(root->write((int)fd, std::string("core")), 4);
  root->close((int)fd);
  EXPECT_EQ(root->read_file("/crash.txt"), "core");
  EXPECT_EQ(root->read_file("/../../../crash.txt"), "core");  // ".." stops at the root
  EXPECT_EQ(root->open("/../../etc/hostname", PPC_O_RDONLY), -ENOENT);
}

}  // namespace
