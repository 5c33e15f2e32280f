// System calls as a user process makes them: bad addresses, access rights, and
// a record exactly as the board's user space sees it.
#include <gtest/gtest.h>

#include "user/process.h"
#include "tova/board.h"
#include "modules/tmod.h"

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
