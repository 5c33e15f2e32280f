// The CPLD driver as user space and the board see it: loading and unloading,
// the dispatcher's checks, the commands over the register file, sysfs, proc and
// the mappings of the CPLD.
#include <dlfcn.h>

#include <map>

#include "cpld_fixture.h"
#include "linux/errno.h"
#include "linux/mm.h"
#include "tova/board.h"

using namespace cpldtest;

namespace {


// ---------------- loading ----------------

TEST(CpldLoad, DevicesRegistryAndControlBit) {
  CpldBoard b;
  // Each name is tried even after one fails, because EXPECT is used here and the streamed path
  // tells which node is absent. A failed open returns a negative number, which must not reach
  // close.
  for (const char *dev : {"/dev/cpld", "/dev/cpld-virtual-cc", "/dev/cpld-virtual-fp", "/dev/cpldpcie", "/dev/brolvin"}) {
    long f = b.chassis->open(dev, PPC_O_RDONLY);
    EXPECT_GE(f, 0) << dev;
    if (f >= 0) b.chassis->close((int)f);
  }
  // The load itself sets bit 6 of this register; no command has been sent yet.
  EXPECT_EQ(b.r(reg::RP_CONTROL_0) & 0x40, 0x40u);
  EXPECT_EQ(b.chassis->read_file("/proc/sys/cpld/debug"), "0\n");
  EXPECT_TRUE(b.fpga->msi_enabled());

  // Only the registry answers a command number that no switch case carries:
  // exactly its 19 slots respond.
  std::vector<unsigned> served;
  // Size 0x1FFF with direction none gives a word that no real command has, so the switch cannot
  // match it and a reply other than -ENOTTY comes from a lookup by number alone. The argument is
  // 0, so a handler may well fail with another error; that still counts as served.
  for (unsigned nr = CPLD_IOC_FIRST_NR; nr <= 0xFF; nr++)
    if (b.cmd(_IOC(_IOC_NONE, 'z', nr, 0x1FFF), 0) != -ENOTTY) served.push_back(nr);
  // Ascending order matters: the loop collects numbers upward and the vectors are compared element
  // by element. A command added to or taken out of the registry has to change this list too.
  std::vector<unsigned> want = {0x82, 0x83, 0x84, 0x85, 0x8B, 0x8C, 0x8D, 0x8E, 0x95, 0x96,
                                0x97, 0xC7, 0xCA, 0xCF, 0xD0, 0xD4, 0xD7, 0xD8, 0xD9};
  EXPECT_EQ(served, want);
}

TEST(CpldLoad, UnloadThenLoadAgain) {
  CpldBoard b;
  // The fixture's descriptor is closed first, so that no open file of the device is left when the
  // module goes.
  b.chassis->close(b.fd);
  ASSERT_EQ(b.chassis->rmmod("cpldhvn"), 0);
  // The device node and the sysctl file must both go with the module, and MSI must be switched off
  // again. If one stayed, the second load below would start from leftovers.
  EXPECT_LT(b.chassis->open("/dev/cpld"), 0);
  EXPECT_LT(b.chassis->open("/proc/sys/cpld/debug", PPC_O_RDONLY), 0);
  EXPECT_FALSE(b.fpga->msi_enabled());
  ASSERT_EQ(b.chassis->insmod("cpldhvn"), 0);
  int fd = (int)b.chassis->open("/dev/cpld");
  ASSERT_GE(fd, 0);
  // The old descriptor was closed above, so the new one takes its place before the fixture sends
  // further commands.
  b.fd = fd;
  // Interrupts, queue and pool work again.
  EXPECT_EQ(b.cmd(CPLD_IOCTRSPFPRESETENABLE), 0);
  // The reset enable command alone leaves a card event to be read; no hardware interrupt has been
  // raised at this point.
  EXPECT_EQ(b.irq_type(), CPLD_IRQ_CARD);
  EXPECT_EQ(b.cmd(CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x01), 0);
  b.fpga->raise_chassis(1u << 2);
  // One raised chassis bit gives exactly one MSI, counted from the reload on. This shows that the
  // handler and the interrupt enable were set up afresh.
  EXPECT_EQ(b.fpga->msi_sent(), 1u);
  EXPECT_EQ(b.cmd(CPLD_IOCTRPCARDINTERRUPTCLEAR, 0), 0);
  // Once the card event is cleared, the chassis event raised above is the one reported.
  EXPECT_EQ(b.irq_type(), CPLD_IRQ_CHASSIS);
}

// The CPLD says class 32: the first load rewrites the identity, so the class-16
// commands refuse; the next load is refused and leaves nothing behind.
TEST(CpldLoad, BoardOfClass32) {
  // The word 0x21 splits into class 0x20, which is 32, and subtype 1. Those are the two values
  // expected in the kernel's globals.
  CpldBoard b(0x00000021);
  EXPECT_EQ(qrsd_gbdtype, 32);
  EXPECT_EQ(qrsd_subtype, 1);
  // The same open device refuses an RP command and accepts a CP one, so the class is checked per
  // command and not at open.
  EXPECT_EQ(b.cmd(CPLD_IOCTRPLEDON, 0x01), -EINVAL);
  EXPECT_EQ(b.cmd(CPLD_IOCTCPFRONTLEDSET, 3), 0);
  EXPECT_EQ(b.chassis->read_file("/sys/devices/platform/cpld/board_type"), "FP");
  b.chassis->close(b.fd);
  ASSERT_EQ(b.chassis->rmmod("cpldhvn"), 0);
  // The rewritten class outlives the unload, and this second load meets it. The module's own
  // return value comes back from insmod unchanged.
  EXPECT_EQ(b.chassis->insmod("cpldhvn"), (-ERESTARTSYS));
  EXPECT_TRUE(klog_has("unknown board type"));
  // A refused load must undo whatever it had set up: sysctl, device nodes, sysfs files and MSI are
  // each looked for here.
  EXPECT_LT(b.chassis->open("/proc/sys/cpld/debug", PPC_O_RDONLY), 0);
  EXPECT_LT(b.chassis->open("/dev/cpld"), 0);
  EXPECT_LT(b.chassis->open("/sys/devices/platform/cpld/board_type", PPC_O_RDONLY), 0);
  EXPECT_FALSE(b.fpga->msi_enabled());
  EXPECT_EQ(b.chassis->rmmod("hasync"), 0);  // nothing holds it
}

TEST(CpldLoad, NoBoardIdentityKeepsTheKernels) {
  CpldBoard b(0xBADDACE5);
  // With this word all three globals stay at 16, so nothing taken from the word was stored.
  // Compare the class 32 board, where 0x21 ends up as 32 and 1.
  EXPECT_EQ(qrsd_gbdtype, 16);
  EXPECT_EQ(qrsd_bdtype, 16);
  EXPECT_EQ(qrsd_subtype, 16);
}

TEST(CpldLoad, NeedsHasync) {
  // The false argument keeps the fixture from loading the modules, so cpldhvn is tried here with
  // hasync absent.
  CpldBoard b(kBoardRp16, false);
  EXPECT_LT(b.chassis->insmod("cpldhvn"), 0);
  EXPECT_TRUE(klog_has("Unknown symbol cpld_ha_switchover_event"));
}

// ---------------- the dispatcher ----------------

struct DispatchCase {
  // Also becomes the last part of the test's name, so googletest needs it to be unique in the
  // table and made of letters and digits.
  const char *name;
  // The whole command word. In 0x20007A6C the byte 0x7A is the type 'z' and 0x6C is the number.
  unsigned cmd;
  uint64_t caps;
  bool arg_in_kernel;  // the argument points above the user address limit
  // The exact return value, since it is the error code that tells which of the checks stopped the
  // call.
  long want;
};

// googletest finds this overload through the type's namespace and prints the case name on failure;
// without it the parameter would be shown as raw bytes.
void PrintTo(const DispatchCase &c, std::ostream *os) { *os << c.name; }

class CpldDispatch : public ::testing::TestWithParam<DispatchCase> {};

// Each case breaks one or two of the dispatcher's conditions. Where two are broken, the error
// returned shows which check runs first.
TEST_P(CpldDispatch, ChecksInOrder) {
  const DispatchCase &c = GetParam();
  CpldBoard b;
  // The caller is uid 0 in every case and only the capabilities differ, so -EPERM below comes from
  // the capability test and not from file modes.
  UserProcess p("caller", 0, 0, c.caps);
  int fd = (int)p.open("/dev/cpld");
  // Opening must succeed even without the admin capability; the refusal is expected from the ioctl
  // alone.
  ASSERT_GE(fd, 0);
  uint32_t buf = p.alloc(4096);
  // For a value command such as CPLD_IOCTRPLEDON the buffer's address simply serves as the bit
  // mask, and only the return value matters.
  EXPECT_EQ(p.ioctl(fd, c.cmd, c.arg_in_kernel ? 0xC0001000u : buf), c.want);
}

// Bit 21 is CAP_SYS_ADMIN; every other capability stays, so a refusal can be put down to this one.
constexpr uint64_t kNoAdmin = ALL_CAPS & ~(1ull << 21);
// Number 0x6C gives -ENOTTY even without the capability: the range test has to run before the
// privilege test, or the result would be -EPERM. The OtherType word carries type byte 0x79 instead
// of 0x7A. The two words with number 0x82 and no size differ only in the address, so -EFAULT
// against 0 shows that the handler's copy checks the pointer.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpldDispatch,
    ::testing::Values(DispatchCase{"NumberBelowRangeBeforePrivilege", 0x20007A6C, kNoAdmin, false, -ENOTTY},
                      DispatchCase{"OtherType", 0x20007982, ALL_CAPS, false, -ENOTTY},
                      DispatchCase{"NoAdmin", CPLD_IOCGRESETREASON, kNoAdmin, false, -EPERM},
                      DispatchCase{"FirstNumberNotImplemented", 0x20007A6D, ALL_CAPS, false, -ENOTTY},
                      DispatchCase{"ReadAboveLimit", CPLD_IOCGRESETREASON, ALL_CAPS, true, -EFAULT},
                      DispatchCase{"WriteAboveLimit", CPLD_IOCSMAGICCOOKIE, ALL_CAPS, true, -EFAULT},
                      // The registry ignores direction and size: its handler's own copy is checked.
                      DispatchCase{"SlotWithoutSizeStillChecked", 0x20007A82, ALL_CAPS, true, -EFAULT},
                      DispatchCase{"SlotWithoutSize", 0x20007A82, ALL_CAPS, false, 0},
                      DispatchCase{"EmptiedSlotGoesToSwitch", CPLD_IOCTRPLEDON, ALL_CAPS, false, 0}),
    [](const auto &i) { return std::string(i.param.name); });

// ---------------- the commands ----------------

using Regs = std::vector<std::pair<uint32_t, uint32_t>>;
// One row is one command on a freshly loaded board. A row is either a value command, which fills
// arg and leaves in empty, or a record command, which fills in and leaves arg at 0; the test picks
// the call by whether in is empty.
struct CmdCase {
  const char *name;
  // Selects the board's subtype, which changes the register bits a command touches. Chassis groups
  // map to other bits on 26 and 28, and the fan command writes FAN_SPEED_2 on 26 but not on 28.
  uint32_t board_type;
  // Put in place after the driver has loaded, so these values replace whatever the load wrote.
  // Registers not listed keep their state from the load.
  Regs before;               // registers as the hardware holds them
  unsigned cmd;
  // Request bits are not register bits. Disabling card causes with 0x09 sets 0x20001: request bit
  // 0 goes to bit 0 and bit 3 to bit 17. Control enable with 0x39 gives 0x21, because request bits
  // 3 and 4 have no effect.
  uint32_t arg;              // value commands
  // Record fields are big-endian and some are checked one by one. The raw cookie bytes 0x81, 2, 3,
  // 4 reach the register as 0x01020304, without their top bit; a cookie starting 1, 2, 0x5A puts
  // 0x5A in the low byte.
  std::vector<uint8_t> in;   // record commands: bytes passed in (sized to what is copied)
  long want;
  // Register fields arrive converted. In version 0x12345678 the digit pairs 0x56, 0x34 and 0x12
  // come out as the decimal numbers 56, 34 and 12.
  std::vector<uint8_t> out;  // the record after the call (empty: not checked)
  // Checks neighbouring bits as well as the changed ones. Link code 10 written over pending causes
  // 0x5 must give 0xA05, and state 7 is cut to two bits and gives 0x03000000. The enable request
  // 0x41 on mask 0x3D clears bit 0 but sets bit 31, giving 0x8000003C, so the two causes have
  // opposite polarity.
  Regs after;                // registers after the call
  // A count of 0 proves that a refused or pointless command left the hardware alone, which an
  // unchanged value could not show by itself.
  Regs writes;               // {offset, count}: writes seen on the bus
};

// Same purpose as the printer for DispatchCase; it has to stay in this namespace to be found.
void PrintTo(const CmdCase &c, std::ostream *os) { *os << c.name; }

class CpldCommand : public ::testing::TestWithParam<CmdCase> {};

// The order counts: load the driver, set the registers, clear the log, then send the command.
// Afterwards the return value, the record, the registers and the number of writes are checked,
// each only where the row lists something.
TEST_P(CpldCommand, Effect) {
  const CmdCase &c = GetParam();
  CpldBoard b(c.board_type);
  for (auto [off, v] : c.before) b.fpga->set(off, v);
  // Without this the writes made while loading and setting up could be counted as the command's
  // own.
  b.fpga->clear_log();
  long r;
  // A copy, because the command writes its result over the bytes passed in while the parameter is
  // const.
  std::vector<uint8_t> rec = c.in;
  if (rec.empty()) r = b.cmd(c.cmd, c.arg);
  else r = b.chassis->ioctl_rec(b.fd, c.cmd, rec.data(), rec.size());
  EXPECT_EQ(r, c.want);
  // The vectors are compared with their sizes, so an expected record must be as long as the one
  // passed in.
  if (!c.out.empty()) EXPECT_EQ(rec, c.out);
  // The offset is streamed in hex, since one row may check several registers.
  for (auto [off, v] : c.after) EXPECT_EQ(b.r(off), v) << "register 0x" << std::hex << off;
  for (auto [off, n] : c.writes) EXPECT_EQ(b.fpga->writes_to(off).size(), n) << "writes to 0x" << std::hex << off;
}

// No expected record contains 0xEE, so a byte the driver failed to write shows up as a mismatch
// instead of passing as a zero.
std::vector<uint8_t> fill(size_t n) { return std::vector<uint8_t>(n, 0xEE); }
// Takes ints so that the tables can mix decimal and hex freely; a value above 255 would be cut to
// its low byte without a message.
std::vector<uint8_t> bytes(std::initializer_list<int> l) { return std::vector<uint8_t>(l.begin(), l.end()); }
constexpr uint32_t kSt26 = board_type_for_subtype(26), kSt28 = board_type_for_subtype(28);

// The rows pair a normal effect with its limits. Fan speed 50 is stored as 50 << 8, while 200 is
// stored as 100 << 8. A single LED is set when bit 16 of the argument is 1 and cleared when it is
// 0, on the same register bit 15. Clearing local interrupts with 0x40 turns 0x0C00043C into
// 0x0C000000: bits 2 to 5 go whatever is asked, and bit 10 answers the request. The lambda turns
// each row's name field into the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpldCommand,
    ::testing::Values(
        CmdCase{"ResetReasonLowestCause", kBoardRp16, {{reg::CP_RESET_REASON, 0x48}}, CPLD_IOCGRESETREASON, 0, fill(4), 0, bytes({0, 0, 0, 7}), {}, {}},
        CmdCase{"ResetReasonNone", kBoardRp16, {{reg::CP_RESET_REASON, 0x1000}}, CPLD_IOCGRESETREASON, 0, fill(4), 0, bytes({0, 0, 0, 0}), {}, {}},
        CmdCase{"VersionWithBoardRevision", kBoardRp16, {{reg::CP_VERSION, 0x12345678}}, CPLD_IOCGVERSION, 0, fill(20), 0,
                bytes({3, 56, 34, 12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 0}), {}, {}},
        CmdCase{"CookieWrite", kBoardRp16, {}, CPLD_IOCSMAGICCOOKIE, 0, bytes({1, 2, 0x5A, 0, 0, 0, 0, 0}), 0, {},
                {{reg::CP_MAGIC_COOKIE, 0xAC0DE55Au}}, {}},
        CmdCase{"CookieRawWrite", kBoardRp16, {}, CPLD_IOCSMAGICCOOKIE, 0, bytes({0, 0, 0, 0, 0x81, 2, 3, 4}), 0, {},
                {{reg::CP_MAGIC_COOKIE, 0x01020304u}}, {}},
        CmdCase{"CookieBusy", kBoardRp16, {{reg::CP_MAGIC_COOKIE, 0x80000001}}, CPLD_IOCSMAGICCOOKIE, 0, bytes({1, 2, 3, 0, 0, 0, 0, 0}), -EBUSY, {},
                {{reg::CP_MAGIC_COOKIE, 0x80000001u}}, {{reg::CP_MAGIC_COOKIE, 0}}},
        CmdCase{"CookieType4Refused", kBoardRp16, {}, CPLD_IOCSMAGICCOOKIE, 0, bytes({1, 4, 3, 0, 0, 0, 0, 0}), -EINVAL, {}, {}, {{reg::CP_MAGIC_COOKIE, 0}}},
        CmdCase{"StatusSlot", kBoardRp16, {{reg::CP_STATUS, 0x4D}}, CPLD_IOCGSTATUS, 0, fill(5), 0, bytes({1, 0, 0, 1, 5}), {}, {}},
        CmdCase{"ControlRecordOnRp", kBoardRp16, {{reg::CP_RESET_CONTROL, 0x21}}, CPLD_IOCGCPCONTROL, 0, fill(8), 0,
                bytes({1, 0, 0, 0xFF, 0xFF, 1, 0, 0}), {}, {}},
        CmdCase{"ControlEnableIgnoresBits3And4", kBoardRp16, {{reg::CP_RESET_CONTROL, 0}}, CPLD_IOCTCPCONTROLENABLE, 0x39, {}, 0, {},
                {{reg::CP_RESET_CONTROL, 0x21}}, {}},
        CmdCase{"ChassisDisableSubtype26", kSt26, {{reg::CHASSIS_INTERRUPT_MASK, 0}}, CPLD_IOCTRSPCHASSISINTERRUPTDISABLE, 0x88, {}, 0, {},
                {{reg::CHASSIS_INTERRUPT_MASK, 0x00C01FC0u}}, {}},
        CmdCase{"ChassisEnableSubtype28", kSt28, {{reg::CHASSIS_INTERRUPT_MASK, 0xFFFFFFFF}}, CPLD_IOCTRSPCHASSISINTERRUPTENABLE, 0x1FF, {}, 0, {},
                {{reg::CHASSIS_INTERRUPT_MASK, ~((3u << 22) | (3u << 2) | (3u << 15))}}, {}},
        CmdCase{"ChassisClearGroupWithoutArgument", kBoardRp16, {{reg::CHASSIS_INTERRUPT_STATUS, 0x00008044}}, CPLD_IOCTRSPCHASSISINTERRUPTCLEAR, 0, {}, 0, {},
                {{reg::CHASSIS_INTERRUPT_STATUS, 0x00008004u}}, {}},
        CmdCase{"ChassisClearNothingPending", kBoardRp16, {{reg::CHASSIS_INTERRUPT_STATUS, 0x4}}, CPLD_IOCTRSPCHASSISINTERRUPTCLEAR, 0x02, {}, 0, {},
                {}, {{reg::CHASSIS_INTERRUPT_STATUS, 0}}},
        CmdCase{"FanSpeedSubtype26", kSt26, {}, CPLD_IOCTSETFANSPEED, 0, bytes({50}), 0, {},
                {{reg::FAN_CONTROL, 50u << 8}}, {{reg::FAN_SPEED_0, 1}, {reg::FAN_SPEED_1, 1}, {reg::FAN_SPEED_2, 1}}},
        CmdCase{"FanSpeedSubtype28", kSt28, {}, CPLD_IOCTSETFANSPEED, 0, bytes({50}), 0, {},
                {{reg::FAN_CONTROL, 50u << 8}}, {{reg::FAN_SPEED_0, 1}, {reg::FAN_SPEED_2, 0}}},
        CmdCase{"FanSpeedLimited", kBoardRp16, {}, CPLD_IOCTSETFANSPEED, 0, bytes({200}), 0, {}, {{reg::FAN_CONTROL, 100u << 8}}, {}},
        CmdCase{"ClockSourceBadPort", kBoardRp16, {{reg::ZARLINK_CFG, 0x12340}}, CPLD_IOCTSETIMNWCLKSRC, 0,
                bytes({4, 0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0}), -EINVAL, {}, {{reg::ZARLINK_CFG, 0x12340u}}, {}},
        CmdCase{"ClockSourceSquelchSelector3", kBoardRp16, {{reg::PHY10G_SQUELCH_CNTRL, 0x3F}}, CPLD_IOCTSETIMNWCLKSRC, 0,
                bytes({2, 0, 0, 0, 0, 0, 0, 12, 3, 0, 0, 3}), 0, {},
                {{reg::PHY10G_SQUELCH_CNTRL, 0x3Fu}, {reg::ZARLINK_CFG, 0xC000u}}, {{reg::PHY10G_SQUELCH_CNTRL, 0}}},
        CmdCase{"ClockControlUnknownValue", kBoardRp16, {}, CPLD_IOCTCLKCTRLCONFIG, 1, {}, 0, {}, {}, {{reg::VATEK_PPS_CTRL, 0}, {reg::ZARLINK_CFG, 0}}},
        CmdCase{"ClockFeedback", kBoardRp16, {}, CPLD_IOCTCLKCTRLCONFIG, 4, {}, 0, {}, {{reg::ZARLINK_CFG, 1u << 30}}, {}},
        CmdCase{"SingleLedOn", kBoardRp16, {}, CPLD_IOCTRPLEDON, 0x80 | (3u << 24) | (1u << 16), {}, 0, {}, {{reg::CP_LED_CONTROL, 1u << 15}}, {}},
        CmdCase{"SingleLedOff", kBoardRp16, {{reg::CP_LED_CONTROL, 1u << 15}}, CPLD_IOCTRPLEDON, 0x80 | (3u << 24), {}, 0, {}, {{reg::CP_LED_CONTROL, 0}}, {}},
        CmdCase{"LedOffRequestLeavesRpLeds", kBoardRp16, {{reg::RP_LED_CONTROL, 1}}, CPLD_IOCTRPLEDOFF, 0x101, {}, 0, {},
                {{reg::RP_LED_CONTROL, 1}, {reg::CP_LED_CONTROL, 0x04}}, {{reg::RP_LED_CONTROL, 0}}},
        // The colour field reads back exchanged; the command writes the code it means.
        CmdCase{"YellowKeepsOtherLeds", kBoardRp16, {{reg::RP_LED_CONTROL, 0x8}}, CPLD_IOCTRPLEDONY, 0x20, {}, 0, {},
                {{reg::RP_LED_CONTROL, 0x2008}}, {}},
        CmdCase{"LedStatusAfterExchange", kBoardRp16, {{reg::RP_LED_CONTROL, 0x80010004}}, CPLD_IOCGRPLEDSTATUS, 0, fill(8), 0,
                bytes({0, 0, 1, 0, 1, 0, 1, 0}), {}, {}},
        CmdCase{"Lock2Busy", kBoardRp16, {{reg::RP_PRYLINT_STATUS, 1u << 27}}, CPLD_IOCTRPPRYLBPLOCK2STATE, 1, {}, -EAGAIN, {}, {}, {{reg::RP_PRYLINT_STATUS, 0}}},
        CmdCase{"Lock2BadValue", kBoardRp16, {}, CPLD_IOCTRPPRYLBPLOCK2STATE, 2, {}, -EINVAL, {}, {}, {}},
        CmdCase{"LinkStateIgnoredAbove15", kBoardRp16, {}, CPLD_IOCTRPPRYLLNKSTSET, 0, bytes({16}), 0, {}, {}, {{reg::RP_PRYLINT_STATUS, 0}}},
        CmdCase{"LinkStateKeepsCausesPending", kBoardRp16, {{reg::RP_PRYLINT_STATUS, 0x5}}, CPLD_IOCTRPPRYLLNKSTSET, 0, bytes({10}), 0, {},
                {{reg::RP_PRYLINT_STATUS, 0xA05u}}, {}},
        CmdCase{"StateTakesTwoBits", kBoardRp16, {}, CPLD_IOCTRPPRYLSTATE, 7, {}, 0, {}, {{reg::RP_PRYLINT_STATUS, 0x03000000u}}, {}},
        CmdCase{"PrylStatusRecord", kBoardRp16, {{reg::RP_PRYLINT_STATUS, 0x01180A00}}, CPLD_IOCGRPPRYLINTERRUPTSTATUS, 0, fill(17), 0,
                bytes({0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1, 1, 0, 0, 0, 0}), {}, {}},
        CmdCase{"PrylStatusBadLinkCode", kBoardRp16, {{reg::RP_PRYLINT_STATUS, 0x600}}, CPLD_IOCGRSPPRYLINTERRUPTSTATUS, 0, fill(18), 0,
                bytes({0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {}, {}},
        // Only the causes asked for clear; the other pending one stays.
        CmdCase{"PrylClearOnlyRequested", kBoardRp16, {{reg::RP_PRYLINT_STATUS, 0x4000000D}}, CPLD_IOCTRPPRYLINTERRUPTCLEAR, 0x02, {}, 0, {},
                {{reg::RP_PRYLINT_STATUS, 0x40000009u}}, {}},
        CmdCase{"PrylMaskEnableBit31", kBoardRp16, {{reg::RP_PRYLINT_MASK, 0x3D}}, CPLD_IOCTRPPRYLINTERRUPTENABLE, 0x41, {}, 0, {},
                {{reg::RP_PRYLINT_MASK, 0x8000003Cu}}, {}},
        CmdCase{"PrylMaskDisableBit31", kBoardRp16, {{reg::RP_PRYLINT_MASK, 0x80000000}}, CPLD_IOCTRPPRYLINTERRUPTDISABLE, 0x40, {}, 0, {},
                {{reg::RP_PRYLINT_MASK, 0u}}, {}},
        CmdCase{"Control0Bit15", kBoardRp16, {{reg::RP_CONTROL_0, 0}}, CPLD_IOCTRSPCONTROL0ENABLE, 0x4010, {}, 0, {}, {{reg::RP_CONTROL_0, 1u << 15}}, {}},
        CmdCase{"Control0RecordOf20", kBoardRp16, {{reg::RP_CONTROL_0, 0x80081}}, CPLD_IOCGRSPCONTROL0STATUS, 0, fill(20), 0,
                bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), {}, {}},
        CmdCase{"CarrierCardStateNeedsByte1", kBoardRp16, {}, CPLD_IOCGCCVLU_STATE, 0, bytes({7, 2, 9, 9, 9, 9, 9, 9, 9}), -EINVAL, {}, {}, {}},
        CmdCase{"CarrierCardState", kBoardRp16, {{reg::MISC_PENDING_INTR, 1u << 12}}, CPLD_IOCGCCVLU_STATE, 0, bytes({7, 1, 9, 9, 9, 9, 9, 9, 9}), 0,
                bytes({7, 1, 1, 0, 0, 0, 0, 0, 0}), {}, {}},
        CmdCase{"CardMaskDisable", kBoardRp16, {{reg::RP_CARDINT_MASK, 0}}, CPLD_IOCTRPCARDINTERRUPTDISABLE, 0x09, {}, 0, {},
                {{reg::RP_CARDINT_MASK, 0x20001u}}, {}},
        CmdCase{"LocalClearAlwaysBits2To5", kBoardRp16, {{reg::RP_LOCINT_STATUS, 0x0C00043C}}, CPLD_IOCTRSPLOCALINTERRUPTCLEAR, 0x40, {}, 0, {},
                {{reg::RP_LOCINT_STATUS, 0x0C000000u}}, {}},
        CmdCase{"ChassisManagementDisableBit14", kBoardRp16, {{reg::RP_CHASMGMT_CONTROL, 0x4001}}, CPLD_IOCTRSPCHASSISCONTROLDISABLE, 0x4401, {}, 0, {},
                {{reg::RP_CHASMGMT_CONTROL, 0x16180000u}}, {}},
        CmdCase{"HotplugStatus", kBoardRp16, {{reg::RP_HOTPLUG_CONTROL, 0x304}}, CPLD_IOCTRSPHOTPLUGPCISTATUS, 0, fill(10), 0,
                bytes({1, 0, 1, 0, 0, 0, 0, 1, 1, 1}), {}, {}}),
    [](const auto &i) { return std::string(i.param.name); });

// Records bigger than the command's size field, or reached without one, are
// copied whole or not at all.
TEST(CpldCommands, CopiesAreCheckedAtTheRecordsSize) {
  CpldBoard b;
  // Two pages are taken and the second is given back, so the first ends at a hole and a copy
  // running past it must fault.
  uint32_t page = b.chassis->alloc(8192);
  ASSERT_EQ(b.chassis->munmap(page + 4096, 4096), 0);
  // 4 bytes fit before the end of the mapping; the record is 20.
  EXPECT_EQ(b.cmd(CPLD_IOCGRSPCONTROL0STATUS, page + 4096 - 4), -EFAULT);
  EXPECT_EQ(b.cmd(CPLD_IOCGCPINTERRUPTSTATUS_CC, 0), -EFAULT);
  // This is the first address above user space, whereas the call before it uses a null pointer
  // that lies inside the range but is not mapped.
  EXPECT_EQ(b.cmd(CPLD_IOCGCPINTERRUPTSTATUS_CC, 0xC0000000u), -EFAULT);
  // The same command succeeds with a mapped page, so the two errors above were about the address
  // and not the command.
  EXPECT_EQ(b.cmd(CPLD_IOCGCPINTERRUPTSTATUS_CC, page), 0);
  // A fan speed that cannot be read is an error, and nothing changes.
  b.fpga->clear_log();
  // The command takes a pointer to one byte, so 0 is a null pointer here and not a speed of zero.
  EXPECT_EQ(b.cmd(CPLD_IOCTSETFANSPEED, 0), -EFAULT);
  EXPECT_TRUE(b.fpga->writes_to(reg::FAN_CONTROL).empty());
}

TEST(CpldCommands, SwitchoverCallsHasync) {
  CpldBoard b;
  // Looked up by name at run time, after the board has loaded hasync, so the test program needs no
  // link to the module. The pointer is checked before the call, since dlsym returns null for an
  // unknown name.
  auto count = (int (*)(void))dlsym(RTLD_DEFAULT, "hasync_switchover_count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(b.cmd(CPLD_IOCTRPHASWITCHOVER), 0);
  EXPECT_EQ(b.cmd(CPLD_IOCTRPHASWITCHOVER), 0);
  // Each command makes exactly one call into hasync; a repeated request is neither merged nor
  // dropped.
  EXPECT_EQ(count(), 2);
}

TEST(CpldCommands, WithoutTheFpgaCommandsRefuse) {
  hw::BoardDesc d = board();
  // Has to be changed before boot, which builds the machine from this description.
  d.cpld.present = false;
  boot(d);
  UserProcess p("chassis");
  // hasync goes first because cpldhvn uses a symbol from it. Both loads must succeed even though
  // the FPGA is absent.
  ASSERT_EQ(p.insmod("hasync"), 0);
  ASSERT_EQ(p.insmod("cpldhvn"), 0);
  int fd = (int)p.open("/dev/cpld");
  ASSERT_GE(fd, 0);
  uint8_t rec[8];
  EXPECT_EQ(p.ioctl_rec(fd, CPLD_IOCGCPCONTROL, rec, 8), -ENODEV);
  EXPECT_EQ(p.ioctl(fd, CPLD_IOCTRPLEDON, 1), -ENODEV);
  // The interrupt status still answers, unlike the register commands around it, so it does not
  // depend on the FPGA being there.
  EXPECT_EQ(p.ioctl_rec(fd, CPLD_IOCGRPIRQSTATUS, rec, 4), 0);
  EXPECT_LT(p.mmap(0, 4096, PPC_PROT_READ, PPC_MAP_SHARED, fd, 0), 0);
  std::string s;
  // The sysfs file exists without the FPGA, and the error comes only when it is read.
  EXPECT_EQ(p.try_read_file("/sys/devices/platform/cpld/reg_cp_version", &s), -ENODEV);
}

// ---------------- status LED and fans ----------------

TEST(CpldFans, FailureForcesFullSpeedAndGivesBackTheFirstSpeed) {
  CpldBoard b;
  // The speed in percent sits in bits 8 to 14, and the shift binds tighter than the mask. The load
  // leaves the fans at 50.
  EXPECT_EQ(b.r(reg::FAN_CONTROL) >> 8 & 0x7F, 50u);
  ASSERT_EQ(b.cmd(CPLD_IOCTRPLEDON, 0x400), 0);
  EXPECT_EQ(b.r(reg::FAN_CONTROL) >> 8 & 0x7F, 100u);
  // 0x6403 is 100 << 8 with 3 in the low bits. The restored speed further down has the same form:
  // 50 << 8 plus 3 is 0x3203.
  EXPECT_EQ(b.fpga->writes_to(reg::FAN_SPEED_2).back().value, 0x6403u);
  EXPECT_EQ(b.r(reg::CP_LED_CONTROL) & 0xFF, 0x02u);
  // Declaring the failure a second time must not save the forced 100 as the speed to go back to. A
  // single clear then ends the failure, however often it was declared.
  ASSERT_EQ(b.cmd(CPLD_IOCTRPLEDON, 0x400), 0);
  ASSERT_EQ(b.cmd(CPLD_IOCTRPLEDOFF, 0x400), 0);
  EXPECT_EQ(b.r(reg::FAN_CONTROL) >> 8 & 0x7F, 50u);
  EXPECT_EQ(b.fpga->writes_to(reg::FAN_SPEED_0).back().value, 0x3203u);
  EXPECT_EQ(b.r(reg::CP_LED_CONTROL) & 0xFF, 0x04u);
}

TEST(CpldFans, SpeedDuringFailureIsAppliedAtTheClear) {
  CpldBoard b;
  ASSERT_EQ(b.cmd(CPLD_IOCTRPLEDON, 0x400), 0);
  uint8_t pct = 60;
  // The command reports success although the register stays at 100: the new speed is only
  // remembered while the failure lasts.
  ASSERT_EQ(b.chassis->ioctl_rec(b.fd, CPLD_IOCTSETFANSPEED, &pct, 1), 0);
  EXPECT_EQ(b.r(reg::FAN_CONTROL) >> 8 & 0x7F, 100u);
  ASSERT_EQ(b.cmd(CPLD_IOCTRPLEDOFF, 0x400), 0);
  // The speed restored is the latest one asked for, 60, and not the 50 in force when the failure
  // began.
  EXPECT_EQ(b.r(reg::FAN_CONTROL) >> 8 & 0x7F, 60u);
}

// A clear with no failure declared leaves the fans alone (they keep running).
TEST(CpldFans, ClearWithoutFailureKeepsFansRunning) {
  CpldBoard b;
  b.fpga->clear_log();
  ASSERT_EQ(b.cmd(CPLD_IOCTRPLEDOFF, 0x400), 0);
  EXPECT_EQ(b.r(reg::FAN_CONTROL) >> 8 & 0x7F, 50u);
  // The unchanged speed above could also come from rewriting the same value, so the log is checked
  // for no write at all.
  EXPECT_TRUE(b.fpga->writes_to(reg::FAN_SPEED_0).empty());
}

TEST(CpldFans, StatusLedByPriority) {
  CpldBoard b;
  b.fpga->set(reg::CP_LED_CONTROL, 0x00000700);  // fan LED and PHY link LED bits stay
  // Reads the whole register, so each check below also proves that the 0x700 set above survived
  // the update of the low byte.
  auto code = [&] { return b.r(reg::CP_LED_CONTROL); };
  ASSERT_EQ(b.cmd(CPLD_IOCTRPALARMCONTROLENABLE, 0x10), 0);
  // Alarm 0x10 alone gives status code 0x00. Adding 0x08 gives 0x02, and LED request 0x100
  // outranks both with 0x80.
  EXPECT_EQ(code(), 0x700u);
  ASSERT_EQ(b.cmd(CPLD_IOCTRPALARMCONTROLENABLE, 0x08), 0);
  EXPECT_EQ(code(), 0x702u);
  ASSERT_EQ(b.cmd(CPLD_IOCTRPLEDON, 0x100), 0);
  EXPECT_EQ(code(), 0x780u);
  ASSERT_EQ(b.cmd(CPLD_IOCTRPLEDOFF, 0x100), 0);
  // When the highest request goes, the code drops back to that of the alarm still held, so lower
  // requests must be kept while they are hidden.
  EXPECT_EQ(code(), 0x702u);
  ASSERT_EQ(b.cmd(CPLD_IOCTRPALARMCONTROLDISABLE, 0x18), 0);
  // With both alarms dropped in one command the code becomes 0x04, not the 0x00 seen with alarm
  // 0x10 alone.
  EXPECT_EQ(code(), 0x704u);
}

// ---------------- the redundancy hand-shake ----------------

TEST(CpldPryl, BackplaneLock) {
  CpldBoard b;
  // Level 2 lets the core's informational messages through, which the conflict message checked
  // further down needs.
  ASSERT_EQ(b.chassis->write_file("/proc/sys/cpld/debug", "2\n"), 2);
  EXPECT_EQ(b.cmd(CPLD_IOCTRPPRYLBPLOCKSTATE, 2), -EINVAL);
  EXPECT_EQ(b.cmd(CPLD_IOCTRPPRYLBPLOCKSTATE, 0), 0);  // release without holding
  EXPECT_EQ(b.r(reg::RP_PRYLINT_STATUS) & reg::PRYL_LOCK, 0u);
  b.fpga->set_peer_lock(true);
  b.fpga->clear_log();
  EXPECT_EQ(b.cmd(CPLD_IOCTRPPRYLBPLOCKSTATE, 1), -EAGAIN);
  // While the peer holds the lock this board must not even raise its own bit for a moment, hence
  // no write rather than just a clear bit.
  EXPECT_TRUE(b.fpga->writes_to(reg::RP_PRYLINT_STATUS).empty());
  b.fpga->set_peer_lock(false);
  EXPECT_EQ(b.cmd(CPLD_IOCTRPPRYLBPLOCKSTATE, 1), 0);
  EXPECT_EQ(b.r(reg::RP_PRYLINT_STATUS) & reg::PRYL_LOCK, reg::PRYL_LOCK);
  // The lock does not nest: a second take by the same board fails like one against the peer, and
  // the first hold stays until the release below.
  EXPECT_EQ(b.cmd(CPLD_IOCTRPPRYLBPLOCKSTATE, 1), -EAGAIN);
  EXPECT_EQ(b.cmd(CPLD_IOCTRPPRYLBPLOCKSTATE, 0), 0);
  // Both boards raise their bits at once: this one backs off and leaves its bit clear.
  b.fpga->set(reg::RP_PRYLINT_STATUS, 0x00000005);  // causes pending
  // Makes the peer's bit appear together with this board's own, so the check made before taking
  // the lock sees it free and only a look afterwards finds the conflict.
  b.fpga->race_peer_lock_on_next_take();
  EXPECT_EQ(b.cmd(CPLD_IOCTRPPRYLBPLOCKSTATE, 1), -EAGAIN);
  // Only the peer's bit is left, and the pending causes 0x5 survive both the attempt and the
  // retreat.
  EXPECT_EQ(b.r(reg::RP_PRYLINT_STATUS), reg::PRYL_PEER_LOCK | 0x5);
  EXPECT_TRUE(klog_has("CPLD_IOCTRPPRYLBPLOCKSTATE conflict, unlock and retry"));
  std::string s = b.chassis->read_file("/sys/devices/platform/cpld/pryl_negotiation");
  // The state field is still 0 on both sides, which reads as Negotiate. Below, 1 reads as Active
  // and 2 as Standby.
  EXPECT_EQ(s, "This RP: Negotiate\nOther RP: Negotiate\n");
  b.fpga->set_peer_state(2);
  ASSERT_EQ(b.cmd(CPLD_IOCTRPPRYLSTATE, 1), 0);
  EXPECT_EQ(b.chassis->read_file("/sys/devices/platform/cpld/pryl_negotiation"), "This RP: Active\nOther RP: Standby\n");
}

// ---------------- sysfs, proc ----------------

TEST(CpldSysfs, IdentityAndRegisterFiles) {
  CpldBoard b;
  const std::string dir = "/sys/devices/platform/cpld/";
  // The slot expected below is 5, which is 0xD & 7.
  b.fpga->set(reg::CP_STATUS, 0xD);
  // Bits 4 and 9 are both set, yet the file must give a single name.
  b.fpga->set(reg::CP_RESET_REASON, 0x210);
  b.fpga->set(reg::ZARLINK_CFG, 0xABC0);
  // Strings are compared exactly: the identity files end without a newline, while the reset reason
  // and register files carry one.
  EXPECT_EQ(b.chassis->read_file(dir + "board_type"), "RP");
  EXPECT_EQ(b.chassis->read_file(dir + "platform_type"), "ozu");
  EXPECT_EQ(b.chassis->read_file(dir + "slot_number"), "5");
  EXPECT_EQ(b.chassis->read_file(dir + "reset_reason_str"), "BootRomUpgrade\n");
  EXPECT_EQ(b.chassis->read_file(dir + "board_rev"), std::to_string(sim_machine()->desc().bdinfo.board_word & 0xFF));  // from the board version block
  EXPECT_EQ(b.chassis->read_file(dir + "reg_zarlink_cfg"), "zarlink_cfg: 0000ABC0\n");
  // Values are read as hex with or without the 0x prefix. The return value is the number of bytes
  // written, newline included.
  EXPECT_EQ(b.chassis->write_file(dir + "reg_misc_ovr", "ff\n"), 3);
  EXPECT_EQ(b.r(reg::MISC_OVR), 0xFFu);
  EXPECT_EQ(b.chassis->write_file(dir + "reg_rp_control_1", "0x1f"), 4);
  EXPECT_EQ(b.r(reg::RP_CONTROL_1), 0x1Fu);
  // Text with no hex digit counts as 0 and is still taken whole, so the 0x1F from the step before
  // is replaced.
  EXPECT_EQ(b.chassis->write_file(dir + "reg_rp_control_1", "zz"), 2);
  EXPECT_EQ(b.r(reg::RP_CONTROL_1), 0u);
  // Write 1 to clear through the raw file clears only what is written.
  b.fpga->set(reg::RP_LOCINT_STATUS, 0x00100400);
  // Two causes are pending and one is written. The text is hex, so it means bit 20; taken as
  // decimal it would hit other bits.
  EXPECT_EQ(b.chassis->write_file(dir + "reg_rp_locint_status", "100000"), 6);
  EXPECT_EQ(b.r(reg::RP_LOCINT_STATUS), 0x400u);
  UserProcess user("user", 1000, 1000, 0);
  // Register files can be read by everyone here, but a caller without root or capabilities cannot
  // write them.
  EXPECT_EQ(user.write_file(dir + "reg_rp_control_1", "1"), -EACCES);
  EXPECT_EQ(user.read_file(dir + "reg_cp_version"), "cp_version: 01020304\n");
  // The FPGA's own words, little-endian.
  const std::string pci = "/sys/bus/pci/devices/0000:04:00.0/";
  // The same word reads 01020304 through the platform device's file and 04030201 here, because the
  // two files differ in byte order.
  EXPECT_EQ(b.chassis->read_file(pci + "reg_version"), "fpga version: 04030201\n");
  std::string s;
  EXPECT_EQ(user.try_read_file(pci + "reg_test_msi", &s), -EACCES);
  EXPECT_EQ(b.chassis->read_file(pci + "reg_test_msi"), "test msi interrupt\n");
}

TEST(CpldSysfs, DebugSysctlGatesTheCoresMessages) {
  CpldBoard b;
  EXPECT_EQ(b.cmd(CPLD_IOCTCPCONTROLENABLE, 0), 0);
  // The level is 0 after the load, so the command runs silently; the same command is logged once
  // the level is 2.
  EXPECT_FALSE(klog_has("CPLD_IOCTCPCONTROLENABLE"));
  ASSERT_EQ(b.chassis->write_file("/proc/sys/cpld/debug", "2\n"), 2);
  EXPECT_EQ(b.chassis->read_file("/proc/sys/cpld/debug"), "2\n");
  EXPECT_EQ(b.cmd(CPLD_IOCTCPCONTROLENABLE, 0), 0);
  EXPECT_TRUE(klog_has("<6>cpld_core_ioctl_control_enable: CPLD_IOCTCPCONTROLENABLE"));
  // The front end keeps its own level, which the load parameter sets.
  EXPECT_FALSE(klog_has("CPLD_IOCTRPLEDON"));
}

// With the front end's level raised at load, each command's informational
// message names the function that serves it: the dispatcher for its own switch
// cases, the handler for the commands that have one.
struct MsgCase {
  const char *name;
  unsigned cmd;
  std::vector<uint8_t> in;  // record commands: the bytes passed in; value commands: empty
  // May span two lines, as in the ChassisEnable case; the messages must then follow each other
  // directly and in this order. The <6> is the kernel's informational level.
  const char *line;
};

void PrintTo(const MsgCase &c, std::ostream *os) { *os << c.name; }

class CpldFrontEndMessage : public ::testing::TestWithParam<MsgCase> {};

// Sends one command per case on a module loaded with the raised level, and finds the serving
// function by the name at the start of the message.
TEST_P(CpldFrontEndMessage, NamesTheServingFunction) {
  const MsgCase &c = GetParam();
  // The modules are left out so that the test can load cpldhvn itself with a parameter.
  CpldBoard b(kBoardRp16, false);
  ASSERT_EQ(b.chassis->insmod("hasync"), 0);
  ASSERT_EQ(b.chassis->insmod("cpldhvn", "qel_drv_log_level=2"), 0);
  int fd = (int)b.chassis->open("/dev/cpld");
  std::vector<uint8_t> rec = c.in;
  // Value commands are all sent with 1. The call has to return 0, so a message logged on the way
  // to an error does not pass.
  ASSERT_EQ(rec.empty() ? b.chassis->ioctl(fd, c.cmd, 1) : b.chassis->ioctl_rec(fd, c.cmd, rec.data(), rec.size()),
            0);
  EXPECT_TRUE(klog_has(c.line)) << klog();
  // The core keeps its own level: the load parameter does not reach it.
  ASSERT_EQ(b.chassis->ioctl(fd, CPLD_IOCTCPCONTROLENABLE, 0), 0);
  // The core command ran successfully just above, so the silence comes from the core's own level
  // and not from a command that was never served.
  EXPECT_FALSE(klog_has("CPLD_IOCTCPCONTROLENABLE"));
}

// The cases cover both places a message can come from: cpld_ioctl for the dispatcher's own switch,
// and a separately named handler for the others. The last case passes 200 and so also expects the
// handler's line about the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpldFrontEndMessage,
    ::testing::Values(
        MsgCase{"SwitchCase", CPLD_IOCTRPLEDON, {}, "<6>cpld_ioctl: CPLD_IOCTRPLEDON\n"},
        MsgCase{"ResetStatus", CPLD_IOCGRSPRESETSTATUS, std::vector<uint8_t>(21), "<6>cpld_ioctl: CPLD_IOCGRSPRESETSTATUS\n"},
        MsgCase{"ChassisEnable", CPLD_IOCTRSPCHASSISINTERRUPTENABLE, {},
                "<6>cpld_ioctl_rsp_chassis_interrupt_enable: CPLD_IOCTRSPCHASSISINTERRUPTENABLE\n"
                "<6>cpld_ioctl_rsp_chassis_interrupt_enable: Enabling RP chassis interrupt\n"},
        MsgCase{"CardClear", CPLD_IOCTRPCARDINTERRUPTCLEAR, {},
                "<6>cpld_ioctl_rsp_card_interrupt_clear: CPLD_IOCTRPCARDINTERRUPTCLEAR\n"},
        MsgCase{"HotplugDisable", CPLD_IOCTRSPHOTPLUGPCIDISABLE, {},
                "<6>cpld_ioctl_rsp_pci_hotplug_control_disable: CPLD_IOCTRSPHOTPLUGPCIENABLE\n"},
        MsgCase{"Control0Enable", CPLD_IOCTRSPCONTROL0ENABLE, {},
                "<6>cpld_ioctl_rsp_control_0_enable: CPLD_IOCTRSPCONTROL0ENABLE\n"},
        MsgCase{"NetworkClockSelect", CPLD_IOCTSETIMNWCLKSRC, std::vector<uint8_t>(12),
                "<6>cpld_ioctl_im_set_nwclk_src: CPLD_IOCTSETIMNWCLKSRC\n"},
        MsgCase{"FanSpeedLimited", CPLD_IOCTSETFANSPEED, {200},
                "<6>cpld_ioctl_rsp_set_fan_speed: CPLD_IOCTSETFANSPEED\n"
                "<6>cpld_ioctl_rsp_set_fan_speed: cpld: limiting fan speed to 100"}),
    [](const auto &i) { return std::string(i.param.name); });

// ---------------- mappings ----------------

TEST(CpldMap, RegistersReachUserSpaceForTheAdministratorOnly) {
  CpldBoard b;
  b.fpga->set(reg::CP_VERSION, 0xCAFE0001);
  long a = b.chassis->mmap(0, 8192, PPC_PROT_READ | PPC_PROT_WRITE, PPC_MAP_SHARED, b.fd, 0x5000);
  ASSERT_GT(a, 0);
  EXPECT_EQ(b.chassis->peek32((uint32_t)a), 0xCAFE0001u);  // from the start of BAR0 whatever the offset
  EXPECT_EQ(b.chassis->munmap((uint32_t)a, 8192), 0);
  // 2 MiB is more than this device maps, and the request is refused as a whole rather than
  // shortened.
  EXPECT_EQ(b.chassis->mmap(0, 0x200000, PPC_PROT_READ, PPC_MAP_SHARED, b.fd, 0), -ENODEV);
  int pcie = (int)b.chassis->open("/dev/cpldpcie");
  a = b.chassis->mmap(0, 4096, PPC_PROT_READ, PPC_MAP_SHARED, pcie, 0);
  ASSERT_GT(a, 0);
  // The second device shows the same registers at the start of its mapping.
  EXPECT_EQ(b.chassis->peek32((uint32_t)a), 0xCAFE0001u);

  // Even with the nodes opened up by a device rule, a plain user maps nothing.
  for (const char *n : {"/dev/cpld", "/dev/cpldpcie", "/dev/brolvin"}) ASSERT_EQ(sim_dev_chmod(n, 0666, 0, 0), 0);
  UserProcess user("user", 1000, 1000, 0);
  for (const char *n : {"/dev/cpld", "/dev/cpldpcie", "/dev/brolvin"}) {
    int f = (int)user.open(n, PPC_O_RDWR);
    // The open must succeed, otherwise the refusal below could come from the file mode instead of
    // the driver's own check.
    ASSERT_GE(f, 0) << n;
    EXPECT_EQ(user.mmap(0, 4096, PPC_PROT_READ, PPC_MAP_SHARED, f, 0), -EPERM) << n;
  }
}

TEST(CpldMap, HandOffBlock) {
  CpldBoard b;
  int fd = (int)b.chassis->open("/dev/brolvin", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  uint32_t buf = b.chassis->alloc(4096);
  ASSERT_EQ(b.chassis->read(fd, buf, 16), 16);
  EXPECT_EQ(b.chassis->peek32(buf), 0xAAAAAAAAu);
  // Before any mapping there is no bus address to report, so the word at offset 8 is 0; the marker
  // at offset 0 is there already.
  EXPECT_EQ(b.chassis->peek32(buf + 8), 0u);
  long a = b.chassis->mmap(0, 3 * 4096, PPC_PROT_READ, PPC_MAP_SHARED, fd, 0);
  ASSERT_GT(a, 0);
  ASSERT_EQ(b.chassis->read(fd, buf, 16), 16);
  // Mapping creates the block that the device can reach, and a read of the same descriptor now
  // reports its bus address.
  uint32_t bus = b.chassis->peek32(buf + 8);
  EXPECT_NE(bus, 0u);
  // For each page: the word at offset 0 and the word at offset 12. The word at offset 8 is the bus
  // address of the whole block, the same in all three pages, not the address of the page itself.
  const uint32_t want[3][2] = {{0xAAAAAAAA, 0x88888888}, {0x11111111, 0x22222222}, {0x33333333, 0x44444444}};
  for (unsigned i = 0; i < 3; i++) {
    EXPECT_EQ(b.chassis->peek32((uint32_t)a + i * 4096), want[i][0]);
    EXPECT_EQ(b.chassis->peek32((uint32_t)a + i * 4096 + 8), bus);
    EXPECT_EQ(b.chassis->peek32((uint32_t)a + i * 4096 + 12), want[i][1]);
  }
  // The FPGA, as a bus master, finds the block at that bus address.
  uint8_t seen[4] = {};
  // 4096 bytes in is the second page, so its first byte is that of 0x11111111. This ties the
  // reported address to the memory user space has mapped.
  ASSERT_TRUE(sim_machine()->cpld()->dma_read(bus + 4096, seen, 4));
  EXPECT_EQ(seen[0], 0x11);
  // Goes to buf + 16, so that the earlier 16 bytes cannot make this check pass.
  ASSERT_EQ(b.chassis->read(fd, buf + 16, 8), 8);  // a short read gets the start only
  EXPECT_EQ(b.chassis->peek32(buf + 16), 0xAAAAAAAAu);
  // A second map replaces the current block; the first stays mapped and intact.
  long a2 = b.chassis->mmap(0, 4096, PPC_PROT_READ, PPC_MAP_SHARED, fd, 0);
  ASSERT_GT(a2, 0);
  // The first mapping is read after the second one was made, so replacing the block must not free
  // memory that is still mapped.
  EXPECT_EQ(b.chassis->peek32((uint32_t)a + 4096), 0x11111111u);
  EXPECT_EQ(b.chassis->munmap((uint32_t)a, 3 * 4096), 0);
  EXPECT_EQ(b.chassis->munmap((uint32_t)a2, 4096), 0);
}

// The block is one allocation: a map larger than any allocation is refused as
// a failed allocation is, without the allocator being asked (no warning).
TEST(CpldMap, HandOffBlockTooLargeForOneAllocation) {
  CpldBoard b;
  int fd = (int)b.chassis->open("/dev/brolvin", PPC_O_RDONLY);
  ASSERT_GE(fd, 0);
  // Cached free slabs are given back before both counts, so that a difference can only come from
  // the refused maps. The open above is already done and does not enter the count.
  sim_slab_shrink();
  unsigned long before = nr_free_pages();
  // Exactly 4 MiB is refused, and one page less maps at the end of the test, so the limit is tried
  // from both sides. The other two lengths lie just above it and far above it.
  for (uint32_t len : {4u << 20, (4u << 20) + 4096, 64u << 20})
    EXPECT_EQ(b.chassis->mmap(0, len, PPC_PROT_READ, PPC_MAP_SHARED, fd, 0), -ENOMEM) << len;
  EXPECT_FALSE(klog_has("WARNING")) << klog();
  // The -12 in the message is -ENOMEM, the same error the caller gets.
  EXPECT_TRUE(klog_has("<1>FPGA_IOMEM: alloc fpga iomemory failed -12 (fpga_iomem_devfops_mmap)"));
  sim_slab_shrink();
  EXPECT_EQ(nr_free_pages(), before);
  // The largest block that fits still maps.
  long a = b.chassis->mmap(0, (4u << 20) - 4096, PPC_PROT_READ, PPC_MAP_SHARED, fd, 0);
  ASSERT_GT(a, 0);
  EXPECT_EQ(b.chassis->peek32((uint32_t)a + 4096), 0x11111111u);
}

// A node made by hand with the virtual CC device's number is that device: the
// driver's one-user check holds across both names.
TEST(CpldNodes, HandMadeNodeMeetsTheDriversChecks) {
  CpldBoard b;
  uint32_t st = b.chassis->alloc(4096);
  ASSERT_EQ(b.chassis->stat("/dev/cpld-virtual-cc", st), 0);
  // Offset 24 is where the 32-bit PowerPC stat record holds the device number.
  uint32_t rdev = b.chassis->peek32(st + 24);  // major << 8 | minor
  // 0020000 marks a character device. With the same number the new node leads to the same driver
  // device under a second name.
  ASSERT_EQ(b.chassis->mknod("/dev/vcc", 0020000 | 0600, rdev), 0);
  long first = b.chassis->open("/dev/cpld-virtual-cc");
  ASSERT_GE(first, 0);
  // The first descriptor is still open, so the second name is refused: the check goes by device,
  // not by path.
  EXPECT_EQ(b.chassis->open("/dev/vcc"), -ENOSPC);
  EXPECT_TRUE(klog_has("Virtual CC IRQ already used"));
  b.chassis->close((int)first);
  // Closing the first user frees the device at once, and the check then holds the other way round
  // as well.
  long second = b.chassis->open("/dev/vcc");
  EXPECT_GE(second, 0);
  EXPECT_EQ(b.chassis->open("/dev/cpld-virtual-cc"), -ENOSPC);
  b.chassis->close((int)second);
}

}  // namespace
