// The board's fixed peripherals through the boot path and the device models:
// the boot flash's partitions in /proc/mtd, the I2C devices per board id, the
// mux's channel selection and resets, the controller's busy-bus recovery, and
// the SPI devices built from the eSPI node of the device tree.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "hw/cpld_fpga.h"
#include "hw/peripherals.h"
#include "user/process.h"

using namespace boardtest;

namespace {

hw::BoardDesc board_with_id(unsigned id) {
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.bdinfo.board_word = (id << 16) | 3;
  bool hotswap = id == 0xc4d || id == 0xc4b || id == 0xc6b;
  d.i2c.mux = !hotswap;
  d.i2c.hotswap = hotswap;
  return d;
}

bool exists(UserProcess &p, const std::string &path) {
  long fd = p.open(path, PPC_O_RDONLY);
  if (fd < 0) return false;
  p.close((int)fd);
  return true;
}

std::string name_of(UserProcess &p, const std::string &dev) {
  std::string s;
  if (p.try_read_file("/sys/bus/i2c/devices/" + dev + "/name", &s) < 0) return "";
  return s;
}

// ---- boot flash ----

TEST(BootFlash, SixPartitionsInProcMtd) {
  hw::Machine &m = boot();
  UserProcess p;
  EXPECT_EQ(p.read_file("/proc/mtd"),
            "dev:    size   erasesize  name\n"
            "mtd0: 00200000 00020000 \"brq_s\"\n"
            "mtd1: 00200000 00020000 \"Scratch2\"\n"
            "mtd2: 00020000 00020000 \"NVRAM Backup\"\n"
            "mtd3: 001e0000 00020000 \"Upgrade Boot Rom\"\n"
            "mtd4: 00020000 00020000 \"NVRAM\"\n"
            "mtd5: 001e0000 00020000 \"Running Boot Rom\"\n"
            // The serial flash on the eSPI bus, with the partitions of its device-tree node.
            "mtd6: 00400000 00010000 \"fpga\"\n"
            "mtd7: 00400000 00010000 \"fpga-golden\"\n");
  EXPECT_TRUE(klog_has("physmap platform flash device: 00800000 at ff800000"));
  EXPECT_TRUE(klog_has("0x000000620000-0x000000800000 : \"Running Boot Rom\""));
  // The CFI probe left the chip in read-array mode and sent nothing it does not know.
  EXPECT_EQ(m.peripherals().boot_flash().bad_commands(), 0u);
  EXPECT_EQ(m.bus_read(hw::BOOT_FLASH_BASE, 1), 0xffu);
}

// ---- I2C devices per board id ----

struct BoardIdCase {
  unsigned id;
  bool mux;
};

class I2cTables : public ::testing::TestWithParam<BoardIdCase> {};

TEST_P(I2cTables, DevicesOnTheirBuses) {
  const BoardIdCase &c = GetParam();
  boot(board_with_id(c.id));
  UserProcess p;
  EXPECT_TRUE(klog_has("<1>tova_setup_i2c: I2C init for Halvorn \n"));
  for (const char *dev : {"0-0018", "0-0019", "0-004c", "0-0029"}) EXPECT_EQ(name_of(p, dev), "max6654\n") << dev;
  EXPECT_EQ(name_of(p, "0-0050"), "beeprom\n");
  EXPECT_EQ(name_of(p, "0-0068"), "ds1307\n");
  EXPECT_EQ(p.read_file("/sys/class/i2c-adapter/i2c-0/name"), "MPC adapter\n");
  EXPECT_EQ(p.read_file("/sys/class/i2c-adapter/i2c-1/name"), "MPC adapter\n");
  if (c.mux) {
    EXPECT_EQ(name_of(p, "1-0077"), "pca954x\n");
    EXPECT_EQ(name_of(p, "1-0015"), "");
    EXPECT_EQ(name_of(p, "11-0052"), "eeprom\n");
    EXPECT_EQ(name_of(p, "12-0052"), "eeprom\n");
    EXPECT_EQ(name_of(p, "15-0050"), "beeprom\n");
    for (int bus = 10; bus <= 17; bus++)
      EXPECT_EQ(p.read_file("/sys/class/i2c-adapter/i2c-" + std::to_string(bus) + "/name"),
                "PCA954X virtual I2C adapter\n");
    EXPECT_FALSE(exists(p, "/sys/class/i2c-adapter/i2c-18/name"));
  } else {
    EXPECT_EQ(name_of(p, "1-0015"), "pmbus_ozu_psu\n");
    EXPECT_EQ(name_of(p, "1-0077"), "");
    for (const char *dev : {"11-0052", "12-0052", "15-0050"}) EXPECT_EQ(name_of(p, dev), "") << dev;
    EXPECT_FALSE(exists(p, "/sys/class/i2c-adapter/i2c-10/name"));
  }
}

INSTANTIATE_TEST_SUITE_P(BoardIds, I2cTables,
                         ::testing::Values(BoardIdCase{0xb51, true}, BoardIdCase{0xb50, true},
                                           BoardIdCase{0xc4d, false}, BoardIdCase{0xc4b, false},
                                           BoardIdCase{0xc6b, false}),
                         [](const auto &i) {
                           char b[16];
                           snprintf(b, sizeof b, "Id%x", i.param.id);
                           return std::string(b);
                         });

// Boot waits for the mux's channel adapters only where a mux was bound: a
// board without one comes up at once, whether the clock jumps to the next
// timer or moves only when someone steps it (nobody does while booting).
struct BootClockCase {
  unsigned id;
  bool discrete;
};

class MuxlessBoot : public ::testing::TestWithParam<BootClockCase> {};

TEST_P(MuxlessBoot, NoWaitForAdaptersThatNeverCome) {
  const BootClockCase &c = GetParam();
  sim_clock_discrete(c.discrete);
  boot(board_with_id(c.id));
  UserProcess p;
  EXPECT_LT(sim_clock_ns(), 1000000000ull);  // far from the 10 s bound
  EXPECT_TRUE(klog_has("Freeing unused kernel memory"));
  bool mux = c.id == 0xb51;
  EXPECT_EQ(exists(p, "/sys/class/i2c-adapter/i2c-17/name"), mux);
  EXPECT_EQ(name_of(p, "15-0050"), mux ? "beeprom\n" : "");
  EXPECT_EQ(name_of(p, "1-0015"), mux ? "" : "pmbus_ozu_psu\n");
}

INSTANTIATE_TEST_SUITE_P(ClockModes, MuxlessBoot,
                         ::testing::Values(BootClockCase{0xc4b, true}, BootClockCase{0xc4b, false},
                                           BootClockCase{0xc4d, true}, BootClockCase{0xc4d, false},
                                           BootClockCase{0xc6b, true}, BootClockCase{0xc6b, false},
                                           BootClockCase{0xb51, true}, BootClockCase{0xb51, false}),
                         [](const auto &i) {
                           char b[24];
                           snprintf(b, sizeof b, "Id%x%s", i.param.id, i.param.discrete ? "Discrete" : "Stepped");
                           return std::string(b);
                         });

// ---- the mux ----

std::string prom_tag(const std::string &image) { return image.substr(0, image.find('\0')); }

TEST(Pca954x, ChannelSelectedOncePerChange) {
  hw::Machine &m = boot();
  hw::Pca9548 &mux = *m.peripherals().mux();
  UserProcess p;
  EXPECT_TRUE(mux.control_writes().empty());
  std::string im = p.read_file("/sys/bus/i2c/devices/15-0050/eeprom");
  ASSERT_EQ(im.size(), 256u);
  EXPECT_EQ(prom_tag(im), "TOVA-IM");
  // Deselect, then channel 5 of a switch: bit 5.
  EXPECT_EQ(mux.control_writes(), (std::vector<u8>{0x00, 0x20}));
  // Eight block reads and a second pass over the PROM: the channel stays selected.
  EXPECT_EQ(prom_tag(p.read_file("/sys/bus/i2c/devices/15-0050/eeprom")), "TOVA-IM");
  EXPECT_EQ(mux.control_writes().size(), 2u);
  EXPECT_EQ(prom_tag(p.read_file("/sys/bus/i2c/devices/11-0052/eeprom")), "PSU-AC-1200");
  EXPECT_EQ(mux.control_writes(), (std::vector<u8>{0x00, 0x20, 0x00, 0x02}));
  EXPECT_EQ(m.cpld_window_b()->regs().writes().size(), 0u);
}

struct MuxFault {
  const char *name;
  unsigned naks, hang;     // NAK the next n accesses; hang until n reset pulses
  unsigned pulses;         // reset pulses on cp_i2c_mux_reset
  bool ok;                 // the read through the mux succeeds
  unsigned accesses;       // transactions addressed to the mux
};

class Pca954xFaults : public ::testing::TestWithParam<MuxFault> {};

TEST_P(Pca954xFaults, ResetThroughTheCpld) {
  const MuxFault &f = GetParam();
  hw::Machine &m = boot();
  hw::Pca9548 &mux = *m.peripherals().mux();
  mux.nak_next(f.naks);
  mux.hang_until_resets(f.hang);
  UserProcess p;
  std::string s;
  long r = p.try_read_file("/sys/bus/i2c/devices/15-0050/eeprom", &s);
  EXPECT_EQ(mux.reset_pulses(), f.pulses);
  unsigned accesses = 0;
  for (const hw::I2cXfer &x : m.peripherals().i2c_bus(1).log()) accesses += x.addr == 0x77;
  EXPECT_EQ(accesses, f.accesses);
  // Each pulse: the bit set, 10 us later cleared.
  auto w = m.cpld_window_b()->regs().writes();
  ASSERT_EQ(w.size(), 2 * f.pulses);
  for (unsigned i = 0; i < f.pulses; i++) {
    EXPECT_EQ(w[2 * i].offset, hw::cpld::CP_I2C_MUX_RESET);
    EXPECT_EQ(w[2 * i].value, hw::MUX_RESET_BUS1);
    EXPECT_EQ(w[2 * i + 1].value, 0u);
    EXPECT_EQ(w[2 * i + 1].t_ns - w[2 * i].t_ns, 10000u);
  }
  if (f.ok) {
    EXPECT_GE(r, 0);
    EXPECT_EQ(prom_tag(s), "TOVA-IM");
    EXPECT_EQ(mux.control(), 0x20);
  } else {
    EXPECT_EQ(r, -EIO);
    EXPECT_TRUE(klog_has("<3>pca954x 1-0077: select channel: cannot write to pca954x device at address 0077 "
                         "channel 0x5 regval 0x20\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Pca954xFaults,
    ::testing::Values(
        // The first write is refused but the mux answers the reset's probe read: no pulse.
        // Deselect (refused), probe read, deselect, select.
        MuxFault{"OneNak", 1, 0, 0, true, 4},
        // Hung until the second pulse: both writes of the deselect fail, the select goes through.
        MuxFault{"RecoversAfterTwoResets", 0, 2, 2, true, 5},
        // Never answers: two writes and two resets for the deselect, three writes and two
        // resets for the select, then the error.
        MuxFault{"NeverAnswers", 0, 100, 4, false, 9}),
    [](const auto &i) { return std::string(i.param.name); });

// The module parameters of the mux driver on the kernel command line.
struct MuxParams {
  const char *name;
  const char *args;
  std::vector<std::pair<int, int>> adapters;  // ranges of channel adapters
  bool module_proms;  // the PROMs declared on buses 11, 12 and 15 are there
};

class Pca954xParams : public ::testing::TestWithParam<MuxParams> {};

TEST_P(Pca954xParams, ChannelAdapterNumbers) {
  const MuxParams &c = GetParam();
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  d.bootargs += c.args;
  boot(d);
  UserProcess p;
  sim_settle();
  for (int bus = 2; bus < 30; bus++) {
    bool want = false;
    for (auto [first, last] : c.adapters) want |= bus >= first && bus <= last;
    EXPECT_EQ(exists(p, "/sys/class/i2c-adapter/i2c-" + std::to_string(bus) + "/name"), want) << bus;
  }
  EXPECT_EQ(name_of(p, "15-0050") == "beeprom\n", c.module_proms);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Pca954xParams,
    ::testing::Values(MuxParams{"Defaults", "", {{10, 17}}, true},
                      MuxParams{"BlockSize20", " i2c_pca954x.virt_bus_blocksize=20", {{20, 27}}, false},
                      // No override: the buses follow the parent adapter.
                      MuxParams{"NoOverride", " i2c_pca954x.virt_bus_blocksize=0", {{2, 9}}, false},
                      // A legacy kind forced on bus 0: a second instance, a 4-channel PCA9544.
                      MuxParams{"ForcedKind", " i2c_pca954x.force_pca9544=0,0x70", {{10, 17}, {20, 23}}, true}),
    [](const auto &i) { return std::string(i.param.name); });

// A second mux, at 0x70 behind channel 2 of the first, declared with the
// legacy force list: its channels are buses 20-27. When it stops answering,
// its reset line is not one the CPLD has (it hangs on bus 12).
class NestedMux : public ::testing::Test {
 protected:
  void SetUp() override {
    hw::BoardDesc d = hw::BoardDesc::route_processor();
    d.bootargs += " i2c_pca954x.force_pca9548=12,0x70";
    d.populate = [this](hw::Machine &m) {
      inner_ = std::make_unique<hw::Pca9548>("mux2", &m.clock());
      prom_ = std::make_unique<hw::Eeprom>(std::vector<u8>{'F', 'A', 'N', 0});
      hw::Pca9548 *outer = m.peripherals().mux();
      outer->channel(2).attach(0x70, inner_.get());
      outer->channel(2).add_bridge(inner_.get());
      inner_->channel(3).attach(0x50, prom_.get());
    };
    m_ = &boot(d);
    // Boot waits for the first mux's buses only; the second one's follow.
    UserProcess p;
    for (int i = 0; i < 1000 && !exists(p, "/sys/class/i2c-adapter/i2c-27/name"); i++) sim_settle();
  }
  hw::Machine *m_ = nullptr;
  std::unique_ptr<hw::Pca9548> inner_;
  std::unique_ptr<hw::Eeprom> prom_;
};

TEST_F(NestedMux, ReachedThroughBothMuxes) {
  UserProcess p;
  EXPECT_EQ(name_of(p, "12-0070"), "pca954x\n");
  EXPECT_TRUE(klog_has("i2c_pca954x: virtual bus blocksize override, instance 1\n"));
  EXPECT_EQ(p.read_file("/sys/class/i2c-adapter/i2c-23/name"), "PCA954X virtual I2C adapter\n");
  EXPECT_EQ(p.write_file("/sys/class/i2c-adapter/i2c-23/new_device", "eeprom 0x50"), 11);
  EXPECT_EQ(prom_tag(p.read_file("/sys/bus/i2c/devices/23-0050/eeprom")), "FAN");
  EXPECT_EQ(m_->peripherals().mux()->control(), 0x04);
  EXPECT_EQ(inner_->control(), 0x08);
}

TEST_F(NestedMux, ResetOfAMuxOffBusesZeroAndOne) {
  UserProcess p;
  ASSERT_EQ(p.write_file("/sys/class/i2c-adapter/i2c-23/new_device", "eeprom 0x50"), 11);
  inner_->hang_until_resets(100);
  std::string s;
  EXPECT_EQ(p.try_read_file("/sys/bus/i2c/devices/23-0050/eeprom", &s), -EIO);
  // The mux's bus is 12, not the first digit of "12-0070": no line is pulsed.
  EXPECT_TRUE(klog_has("CPLD reset invalid bus no:12\n"));
  EXPECT_FALSE(klog_has("CPLD reset invalid bus no:1\n"));
  EXPECT_EQ(m_->cpld_window_b()->regs().writes().size(), 0u);
  EXPECT_EQ(m_->peripherals().mux()->reset_pulses(), 0u);
}

// ---- the controller's busy bus ----

TEST(MpcI2c, StuckBusIsClockedFreeAfterOneSecond) {
  hw::Machine &m = boot();
  hw::I2cController &ctl = m.peripherals().i2c(0);
  // The RTC's first update after boot (on this bus) is over before the bus sticks.
  sim_clock_advance_ns(2000000000ull);
  sim_settle();
  ctl.bus().hold_sda_low(9);
  ctl.regs().clear_log();
  UserProcess p;
  std::string s;
  u64 t0 = m.clock().now_ns();
  // The reader sleeps while the bus stays busy; the idle board's clock moves on.
  EXPECT_EQ(p.try_read_file("/sys/bus/i2c/devices/0-0050/eeprom", &s), -EIO);
  EXPECT_GE(m.clock().now_ns() - t0, 1000000000ull);
  EXPECT_FALSE(ctl.bus().sda_low());
  // The recovery: master start with the module off, then on; a data read; STOP.
  std::vector<u32> cr;
  for (const hw::RegWrite &w : ctl.regs().writes())
    if (w.offset == hw::i2c_mpc::CR) cr.push_back(w.value);
  ASSERT_GE(cr.size(), 3u);
  EXPECT_EQ(std::vector<u32>(cr.end() - 3, cr.end()), (std::vector<u32>{0x20, 0xa0, 0x80}));
  // The bus works again.
  EXPECT_EQ(prom_tag(p.read_file("/sys/bus/i2c/devices/0-0050/eeprom")), "TOVA-RP");
}

TEST(MpcI2c, FreeBusNeedsNoRecovery) {
  hw::Machine &m = boot();
  hw::I2cController &ctl = m.peripherals().i2c(0);
  UserProcess p;
  EXPECT_EQ(prom_tag(p.read_file("/sys/bus/i2c/devices/0-0050/eeprom")), "TOVA-RP");
  EXPECT_EQ(ctl.starts_lost(), 0u);
  for (const hw::RegWrite &w : ctl.regs().writes())
    if (w.offset == hw::i2c_mpc::CR) EXPECT_NE(w.value, 0xa0u);
}

// ---- SPI devices from the device tree ----

struct SpiCase {
  const char *name;
  std::function<void(hw::EspiDesc &)> vary;
  std::vector<std::pair<std::string, std::string>> devices;  // device, modalias
  std::string flash_log;    // what the flash driver reports, "" for nothing
  std::vector<std::string> mtd_lines;  // serial-flash lines of /proc/mtd
};

class SpiTables : public ::testing::TestWithParam<SpiCase> {};

TEST_P(SpiTables, RecordsFromTheEspiNode) {
  const SpiCase &c = GetParam();
  hw::BoardDesc d = hw::BoardDesc::route_processor();
  c.vary(d.espi);
  boot(d);
  UserProcess p;
  EXPECT_TRUE(klog_has("mpc85xx_spi_init >> \n"));
  for (const auto &[dev, alias] : c.devices)
    EXPECT_EQ(p.read_file("/sys/bus/spi/devices/" + dev + "/modalias"), alias + "\n") << dev;
  if (!c.flash_log.empty()) EXPECT_TRUE(klog_has(c.flash_log)) << klog();
  std::string mtd = p.read_file("/proc/mtd");
  std::string serial = mtd.substr(mtd.find("Running Boot Rom\"\n") + 18);
  std::string want;
  for (const std::string &l : c.mtd_lines) want += l + "\n";
  EXPECT_EQ(serial, want);
}

hw::SpiNodeDesc zl(const char *node, u32 cs) { return {node, "fsl,espi-zl", true, cs, 10000000, "zl30343", false, false, {}, 0}; }

const SpiCase kSpiCases[] = {
    {"ZlAndFlash", [](hw::EspiDesc &) {},
     {{"spi28672.0", "zl30343"}, {"spi28672.1", "m25p80"}},
     "Creating 2 MTD partitions on \"SPIFLASH1\":",
     {"mtd6: 00400000 00010000 \"fpga\"", "mtd7: 00400000 00010000 \"fpga-golden\""}},
    {"FlashWithoutModalias", [](hw::EspiDesc &e) { e.children[1].modalias.clear(); },
     {{"spi28672.0", "zl30343"}, {"spi28672.1", "spidev"}}, "", {}},
    {"PartitionRegOf12Bytes", [](hw::EspiDesc &e) { e.children[1].parts[1].reg_bytes = 12; },
     {{"spi28672.1", "m25p80"}}, "spi28672.1: s25fl128 (16384 Kbytes)",
     {"mtd6: 01000000 00010000 \"SPIFLASH1\""}},
    {"PartitionWithoutLabel", [](hw::EspiDesc &e) { e.children[1].parts[0].label.clear(); },
     {{"spi28672.1", "m25p80"}}, "",
     {"mtd6: 00400000 00010000 \"partition@0\"", "mtd7: 00400000 00010000 \"fpga-golden\""}},
    {"ZlWithoutSpeedIsSkipped", [](hw::EspiDesc &e) { e.children[0].max_hz = 0; },
     {{"spi28672.1", "m25p80"}}, "Creating 2 MTD partitions on \"SPIFLASH0\":",
     {"mtd6: 00400000 00010000 \"fpga\"", "mtd7: 00400000 00010000 \"fpga-golden\""}},
    {"FlashAtIndexTen",
     [](hw::EspiDesc &e) {
       hw::SpiNodeDesc flash = e.children[1];
       e.children.clear();
       e.children.push_back(zl("zl30343@0", 0));
       for (int i = 1; i < 10; i++) e.children.push_back(zl(("zl30343@0," + std::to_string(i)).c_str(), 0));
       e.children.push_back(flash);
     },
     {{"spi28672.0", "zl30343"}, {"spi28672.1", "m25p80"}},
     "Creating 2 MTD partitions on \"SPIFLASH10\":",
     {"mtd6: 00400000 00010000 \"fpga\"", "mtd7: 00400000 00010000 \"fpga-golden\""}},
    {"NoEspiNode", [](hw::EspiDesc &e) { e.present = false; }, {}, "<3>No valid ESPI Node found \n", {}},
};

INSTANTIATE_TEST_SUITE_P(DeviceTree, SpiTables, ::testing::ValuesIn(kSpiCases),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
