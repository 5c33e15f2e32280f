// The boot monitor's hand-over: what the kernel copies from the board-information
// block and which memory it keeps from the allocator.
#include <gtest/gtest.h>

#include <functional>

#include <libfdt.h>

#include "asm/prom.h"
#include "linux/lmb.h"
#include "linux/mm.h"
#include "user/process.h"
#include "tova/board.h"

using namespace boardtest;

namespace {

// The parameterised cases each alter a board description, boot from it and check the kernel's
// copies against that same description, so input and expectation cannot drift apart. The later
// tests boot for themselves and look at freeing the monitor's region, at the device tree and at a
// machine built before the boot. The small helpers read the kernel's copy of the block, whose
// words are big-endian, and search the lmb list of reserved memory.
u32 bd_word(u32 off) { return be32_to_cpup((const __be32 *)&__res->bytes[off]); }

bool all_zero(const void *p, size_t n) {
  const unsigned char *b = (const unsigned char *)p;
  for (size_t i = 0; i < n; i++)
    if (b[i]) return false;
  return true;
}

// True only when a single lmb entry covers the whole range; a range split over two adjacent
// entries counts as not reserved. The sums are 64-bit, so a region ending at the top of memory
// does not wrap.
bool reserved(u64 base, u64 size) {
  for (unsigned long i = 0; i < lmb.reserved.cnt; i++) {
    const lmb_property &r = lmb.reserved.region[i];
    if (r.base <= base && base + size <= r.base + r.size) return true;
  }
  return false;
}

// 512 MiB less 16 MiB is 0x1f000000. It holds only for the default RAM size; cases with other
// sizes compute the address from ram_size.
const u32 kArea = (512u << 20) - (16u << 20);  // where the boot monitor keeps its block

// One row of the table: vary edits the description before the boot, and check receives the edited
// description after it.
struct HandoverCase {
  const char *name;
  std::function<void(hw::BoardDesc &)> vary;
  std::function<void(const hw::BoardDesc &)> check;
};

class Handover : public ::testing::TestWithParam<HandoverCase> {};

TEST_P(Handover, CopiesWhatTheBlockVersionAllows) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  GetParam().vary(d);
  boot(d);
  EXPECT_EQ(crash_bd_info, __res);
  EXPECT_NE(crash_boot_params, nullptr);
  GetParam().check(d);
}

const HandoverCase kCases[] = {
    {"NoProperty", [](hw::BoardDesc &d) { d.bdinfo.present = false; },
     [](const hw::BoardDesc &) {
       EXPECT_TRUE(all_zero(__res, BD_INFO_SIZE));
       // With no block to read, the register base and the environment keep these fallback values.
       EXPECT_EQ(qel_ccsrbar, 0xfbf00000u);
       EXPECT_STREQ(ferrik_env, "KESP_ENV_VAR=FALSE");
       // Plain 0, unlike the empty region further down: the kernel offset 0xc0000000 is added only
       // when a block was found.
       EXPECT_EQ(ombel_start, 0u);
       EXPECT_EQ(ombel_end, 0u);
       EXPECT_FALSE(reserved(kArea, 4096));
     }},
    {"ThreeCellsUseTheLast", [](hw::BoardDesc &d) { d.bdinfo.prop_cells = 3; },
     [](const hw::BoardDesc &d) {
       EXPECT_EQ(qel_ccsrbar, d.ccsrbar);
       // Physical addresses become kernel addresses by adding 0xc0000000: 0x1f000000 becomes
       // 0xdf000000, and the end 0x20000000 becomes 0xe0000000.
       EXPECT_EQ(ombel_start, kArea + 0xc0000000u);
       EXPECT_EQ(ombel_end, d.ram_size + 0xc0000000u);
       EXPECT_TRUE(reserved(kArea, d.ram_size - kArea));
     }},
    {"Version2StopsAfterTheRegion", [](hw::BoardDesc &d) { d.bdinfo.version = 2; },
     [](const hw::BoardDesc &) {
       EXPECT_EQ(ferrik_bver[0], 0);
       // The environment is taken from version 4 on, so older blocks leave the fallback string in
       // place.
       EXPECT_STREQ(ferrik_env, "KESP_ENV_VAR=FALSE");
       EXPECT_EQ(qrsd_bdrev, 0u);
     }},
    {"Version3CopiesTheVersionString", [](hw::BoardDesc &d) { d.bdinfo.version = 3; },
     [](const hw::BoardDesc &d) {
       EXPECT_EQ(std::string(ferrik_bver), d.bdinfo.monitor_version);
       EXPECT_STREQ(ferrik_env, "KESP_ENV_VAR=FALSE");
       EXPECT_TRUE(all_zero(ferrik_console_log, sizeof ferrik_console_log));
       EXPECT_TRUE(all_zero(ferrik_post_results, sizeof ferrik_post_results));
       EXPECT_TRUE(all_zero(ferrik_bdvers, sizeof ferrik_bdvers));
       EXPECT_EQ(qrsd_bdrev, 0u);
     }},
    {"Version4CopiesTheEnvironment", [](hw::BoardDesc &d) { d.bdinfo.version = 4; },
     [](const hw::BoardDesc &d) {
       EXPECT_EQ(std::string(ferrik_env), d.bdinfo.env);
       EXPECT_EQ(qrsd_bdrev, 0u);
       EXPECT_TRUE(all_zero(ferrik_bdvers, sizeof ferrik_bdvers));
     }},
    {"Version5CopiesLogsAndBoardWord", [](hw::BoardDesc &d) { d.bdinfo.version = 5; },
     [](const hw::BoardDesc &d) {
       EXPECT_EQ(qrsd_bdrev, d.bdinfo.board_word);
       // The board data starts with the board word in big-endian order, and the name follows at
       // byte 4.
       EXPECT_EQ(be32_to_cpup((const __be32 *)ferrik_bdvers), d.bdinfo.board_word);
       EXPECT_EQ(memcmp(ferrik_bdvers + 4, "RP-BOARD", 8), 0);
       // A find result of 0 means the log begins with this text; whatever follows is not checked.
       EXPECT_EQ(std::string(ferrik_console_log).find("ferrik: console log start"), 0u);
       EXPECT_EQ(std::string(ferrik_post_results).find("POST: memory PASS"), 0u);
     }},
    {"Version5WithoutBoardWord", [](hw::BoardDesc &d) { d.bdinfo.board_word = 0; },
     [](const hw::BoardDesc &) {
       EXPECT_TRUE(all_zero(ferrik_bdvers, sizeof ferrik_bdvers));
       EXPECT_EQ(qrsd_bdrev, 0u);
     }},
    {"EnvironmentOf5000BytesIsCapped",
     [](hw::BoardDesc &d) { d.bdinfo.env = std::string(5000, 'e'); },
     [](const hw::BoardDesc &) {
       // The length word in the kernel's copy of the block is itself lowered from 5000 to 1020, so
       // later readers of that word stay within what was copied.
       EXPECT_EQ(bd_word(BD_ENV_LEN), 1020u);
       EXPECT_EQ(strlen(ferrik_env), 1020u);
       EXPECT_EQ(ferrik_env[1020], 0);
     }},
    {"LongVersionStringIsCut",
     [](hw::BoardDesc &d) { d.bdinfo.monitor_version = std::string(700, 'v'); },
     [](const hw::BoardDesc &) { EXPECT_EQ(strlen(ferrik_bver), 511u); }},
    {"EmptyRegionReservesNothing",
     [](hw::BoardDesc &d) {
       // The monitor must not place the region itself here, or the addresses set below would not
       // be the ones handed over.
       d.bdinfo.place_region = false;
       d.bdinfo.ombel_start = d.bdinfo.ombel_end = 0;
     },
     [](const hw::BoardDesc &) {
       // An empty region at physical 0 still gets the offset, so start and end are equal but not
       // zero.
       EXPECT_EQ(ombel_start, 0xc0000000u);
       EXPECT_EQ(ombel_end, 0xc0000000u);
       EXPECT_FALSE(reserved(kArea, 4096));
       EXPECT_FALSE(reserved(0x00800000, 4096));  // nothing at 0 beyond the kernel image
     }},
    {"RegionPastTheEndOfMemoryIsNotReserved",
     [](hw::BoardDesc &d) {
       d.bdinfo.place_region = false;
       // With 512 MiB of RAM the region runs from 0x1ffff000 to 0x21000000: one page inside
       // memory, the rest beyond it.
       d.bdinfo.ombel_start = d.ram_size - 4096;
       d.bdinfo.ombel_end = d.ram_size + (16u << 20);
     },
     [](const hw::BoardDesc &d) {
       // The region is refused as a whole; even its one page of real memory is not reserved.
       EXPECT_FALSE(reserved(d.ram_size - 4096, 4096));
       EXPECT_TRUE(klog_has("ombel region 0x1ffff000-0x21000000 lies outside memory, not reserved"));
     }},
    {"RegionEndingAtOneGiBIsReserved",  // its kernel end address wraps to 0
     [](hw::BoardDesc &d) { d.ram_size = 1024u << 20; },
     [](const hw::BoardDesc &d) { EXPECT_TRUE(reserved(d.ram_size - (16u << 20), 16u << 20)); }},
    {"PointersOutsideMemoryAreNotFollowed",
     [](hw::BoardDesc &d) {
       // The hook patches the finished block in the board's RAM, before the kernel reads it.
       d.handed_over = [](hw::Machine &m) {
         const u8 far[4] = {0x7f, 0xff, 0xf0, 0x00};  // 2 GiB: no memory there
         for (u32 off : {hw::bdinfo::BVER, hw::bdinfo::ENV, hw::bdinfo::CONSOLE_LOG, hw::bdinfo::POST})
           m.dma_write(m.bdinfo_phys() + off, far, 4);
       };
     },
     [](const hw::BoardDesc &) {
       EXPECT_EQ(ferrik_bver[0], 0);
       // Empty, not the fallback string: the block's version allows an environment, but its
       // pointer leads nowhere.
       EXPECT_TRUE(all_zero(ferrik_env, sizeof ferrik_env));
       EXPECT_TRUE(all_zero(ferrik_console_log, sizeof ferrik_console_log));
       EXPECT_TRUE(all_zero(ferrik_post_results, sizeof ferrik_post_results));
       EXPECT_TRUE(klog_has("lie outside memory, not copied"));
       EXPECT_EQ(qrsd_bdrev, 0x0b500003u);  // the block's own words are still taken
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, Handover, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HandoverCase> &i) { return std::string(i.param.name); });

TEST(Boot, DefaultBoardComesUp) {
  boot();
  std::string log = klog();
  EXPECT_NE(log.find("<5>Linux version 2.6.32.59"), std::string::npos);
  EXPECT_NE(log.find("Using P2020 DS machine description"), std::string::npos);
  EXPECT_NE(log.find("MPC85xx DS board from Freescale Semiconductor"), std::string::npos);
  EXPECT_NE(log.find("Freeing unused kernel memory"), std::string::npos);
  // Opening a file from a user process shows that system calls and the proc file system work, not
  // just that the log looks right.
  UserProcess p("ls");
  EXPECT_GE(p.open("/proc/modules", PPC_O_RDONLY), 0);
}

TEST(Boot, FreeOmbelMemGivesTheRegionBack) {
  boot();
  unsigned long before = nr_free_pages();
  // The region must be written while it is still reserved; once freed, its pages belong to the
  // allocator.
  memset(kva_to_ptr(ombel_start), 0x5a, 4096);
  free_ombel_mem(ombel_start, ombel_end);
  // 16 MiB in pages of 4096 bytes is 4096 pages, and all of them must come back.
  EXPECT_EQ(nr_free_pages() - before, (ombel_end - ombel_start) / 4096) << klog().substr(klog().size() - 600);
  EXPECT_TRUE(klog_has("free_ombel_mem:585 - rd_start 0xdf000000 rd_end 0xe0000000 crashk_start 0xc0000000 crashk_end 0xc0000000"));
}

TEST(Boot, FreeOmbelMemKeepsTheCrashKernelPart) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  // 0x1f000000 plus 8 MiB is 0x1f800000, so the reservation splits the region into two equal
  // halves.
  d.crashkernel_base = kArea + (8u << 20);  // upper half of the monitor's region
  d.crashkernel_size = 8u << 20;
  boot(d);
  unsigned char *region = (unsigned char *)kva_to_ptr(ombel_start);
  // The non-zero fill makes the later check for zeros meaningful, since untouched memory might be
  // zero already.
  memset(region, 0x5a, ombel_end - ombel_start);
  unsigned long before = nr_free_pages();
  free_ombel_mem(ombel_start, ombel_end);
  // 8 MiB is 2048 pages, half of what the test without a crash kernel gets back.
  EXPECT_EQ(nr_free_pages() - before, (8u << 20) / 4096);  // only the part below the reservation
  // The part inside the reservation stays allocated, and was cleared with the rest.
  EXPECT_TRUE(all_zero(region + (8u << 20), 8u << 20));
}

// The boot monitor sizes the device tree to what it holds: long boot arguments
// make a tree of more than 64 KiB, handed over whole.
TEST(Boot, LargeDeviceTreeIsHandedOverWhole) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  // 100000 characters alone exceed 65536 bytes, so the tree passes 64 KiB whatever else it holds.
  d.bootargs = "console=ttyS0,115200 " + std::string(100000, 'x');
  boot(d);
  EXPECT_GT(fdt_totalsize(initial_boot_params), 0x10000u);
  EXPECT_TRUE(klog_has("Kernel command line: console=ttyS0,115200 xxx"));
}

TEST(Boot, MemorySizeFromTheDeviceTree) {
  boot();
  // A non-zero start value that is no real size, so a call that stores nothing is noticed.
  u64 size = 1;
  EXPECT_EQ(qel_dt_find_memory_size(&size), 0);
  EXPECT_EQ(size, 512ull << 20);
  EXPECT_TRUE(klog_has("<7>qel_dt_find_memory_size: Memory Size: 536870912d"));
}

// A machine built ahead (as a fork server builds it) boots with the RAM and the
// boot monitor's settings of the boot's own description, not those it was
// built with.
TEST(Boot, MachineBuiltAheadTakesTheBootsSettings) {
  hw::BoardDesc built = hw::BoardDesc::route_processor();
  // This has to come before the boot; once the board is up, the same call returns null, as checked
  // below.
  hw::Machine *m = sim_machine_build(built);
  ASSERT_NE(m, nullptr);
  hw::BoardDesc d = built;
  d.ram_size = 256u << 20;
  d.bootargs = "console=ttyS0,115200 refitted";
  d.bdinfo.board_word = 0x0b500007;
  d.crashkernel_base = (128u << 20);
  d.crashkernel_size = 16u << 20;
  bool handed_over = false;
  // The hook refers to a local variable, which is sound because the hand-over happens before boot
  // returns.
  d.handed_over = [&handed_over](hw::Machine &) { handed_over = true; };
  boot(d);
  EXPECT_EQ(sim_machine(), m);
  EXPECT_EQ(sim_machine_build(built), nullptr);  // the board is up: no other machine
  EXPECT_TRUE(handed_over);
  u64 size = 1;
  EXPECT_EQ(qel_dt_find_memory_size(&size), 0);
  EXPECT_EQ(size, 256ull << 20);
  EXPECT_EQ(m->ram_size(), 256ull << 20);
  // The block follows the new end of RAM: 256 MiB less 16 MiB is 0x0f000000.
  EXPECT_EQ(m->bdinfo_phys(), (256u << 20) - (16u << 20));
  EXPECT_EQ(qrsd_bdrev, 0x0b500007u);
  EXPECT_TRUE(klog_has("Kernel command line: console=ttyS0,115200 refitted"));
  // The total is checked as a range, because the kernel image and the reservations take an amount
  // this test does not fix.
  EXPECT_LE(totalram_pages, (256ul << 20) / PAGE_SIZE);
  EXPECT_GT(totalram_pages, (128ul << 20) / PAGE_SIZE);
  const void *fdt = initial_boot_params;
  int len = 0;
  const void *base = fdt_getprop(fdt, fdt_path_offset(fdt, "/chosen"), "linux,crashkernel-base", &len);
  // libfdt sets a negative length when the property is missing, so this assertion also keeps the
  // next line from reading through a null pointer.
  ASSERT_EQ(len, 4);
  EXPECT_EQ(be32_to_cpup((const __be32 *)base), 128u << 20);
}

}  // namespace
