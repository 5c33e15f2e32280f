// The board description: what the boot monitor hands over and which devices sit
// on the board. `BoardDesc::route_processor()` is the default route-processor
// board; tests vary single fields.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "hw/base.h"

namespace hw {

struct BoardInfoDesc {
  bool present = true;        // "linux,bdinfo" in /chosen
  unsigned prop_cells = 1;    // cells of the property; the last holds the address
  u16 version = 5;            // block version at 0x4e
  bool place_region = true;   // false: 0x54/0x58 hold ombel_start/ombel_end as given
  u32 ombel_start = 0;        // used when place_region is false
  u32 ombel_end = 0;
  std::string monitor_version = "ferrik 3.4.2 (route processor)";
  std::string env = "KESP_ENV_VAR=TRUE\nbootdev=flash0\n";
  u32 env_len = 0;            // length field at 0x9c; 0: the text's length
  bool console_log = true;    // 0xa0 points at a console log
  bool post_results = true;   // 0xa4 points at self-test results
  u32 board_word = 0x0b500003;  // first word of the inline board version block
  u32 ncpus = 2;
  // The device tree's CPU nodes carry the spin-table method and release
  // address themselves (older monitors leave that to the kernel).
  bool cpu_release_addr = false;
  u32 spin_table = 0;          // where the spin table sits; 0: the monitor's own place
};

// ---- CPLD and FPGA ----
// The system CPLD is BAR0 of the PCIe FPGA (see hw/cpld_fpga.h).
struct CpldDesc {
  bool present = true;
  unsigned bus = 4, dev = 0;    // where the FPGA sits on the PCIe tree
  u32 board_type = 0x01000010;  // cp_board_type: class 16 (route processor), subtype 16
  u32 version = 0x01020304;     // cp_version
  u32 reset_reason = 0x1;       // cp_reset_reason: power-on
  u32 status = 0x1;             // cp_status: slot 1
  u32 fan_speed = 50;           // fan_control bits 8-14 at power-on, percent
};
// ---- end of CPLD and FPGA ----

// ---- I2C and eSPI ----
struct I2cDesc {
  bool mux = true;       // PCA9548 at 0x77 on bus 1: power-supply PROMs on channels 1 and 2,
                         // the interface module's ID PROM on channel 5
  bool hotswap = false;  // the hot-swap controller at 0x15 on bus 1 (boards without the mux)
};
// A partition child of a flash node: "reg" of reg_bytes bytes (8: offset and size).
struct SpiPartDesc {
  std::string node;
  std::string label;  // empty: no "label"
  u32 offset = 0, size = 0;
  unsigned reg_bytes = 8;
  bool read_only = false;
};
// A child of the eSPI node.
struct SpiNodeDesc {
  std::string node;
  std::string compatible;
  bool has_reg = true;
  u32 cs = 0;
  u32 max_hz = 0;                // 0: no "spi-max-frequency"
  std::string modalias;          // empty: no "linux,modalias"
  bool cpha = false, cpol = false;
  std::vector<SpiPartDesc> parts;
  u32 jedec_id = 0;              // a serial flash answering 0x9f, when not 0
};
struct EspiDesc {
  bool present = true;
  std::vector<SpiNodeDesc> children = {
      {.node = "zl30343@0", .compatible = "fsl,espi-zl", .cs = 0, .max_hz = 10000000, .modalias = "zl30343"},
      {.node = "flash@1",
       .compatible = "fsl,espi-flash",
       .cs = 1,
       .max_hz = 40000000,
       .modalias = "m25p80",
       .cpha = true,
       .cpol = true,
       .parts = {{.node = "partition@0", .label = "fpga", .offset = 0x000000, .size = 0x400000},
                 {.node = "partition@400000",
                  .label = "fpga-golden",
                  .offset = 0x400000,
                  .size = 0x400000,
                  .read_only = true}},
       .jedec_id = 0x012018},
  };
};
// ---- end of I2C and eSPI ----

// ---- Ethernet ----
// A PHY on the MDIO bus of the first eTSEC.
struct PhyDesc {
  unsigned addr = 1;
  u32 id = 0;       // product id of a Marvell PHY model; 0: nothing answers at the address
  int mac = -1;     // the eTSEC (0-2) whose "phy-handle" names it; -1: none
  bool irq = false; // its interrupt output reaches MPIC source 3 through the CPLD (rp_locint bit 20)
};
struct EthDesc {
  // The management port's PHY (an 88E1112) and, at address 2, the second
  // controller's link, where no PHY answers.
  std::vector<PhyDesc> phys = {{.addr = 1, .id = 0x01410c92, .mac = 0, .irq = true},
                               {.addr = 2, .id = 0, .mac = 1, .irq = false}};
};
// ---- end of Ethernet ----

struct BoardDesc {
  std::string name = "rp";
  u32 ram_size = 512u << 20;
  std::string root_compatible = "fsl,P2020DS";
  std::string model = "fsl,P2020";
  std::string bootargs = "console=ttyS0,115200";
  u32 ccsrbar = 0xffe00000;
  u32 tb_freq = 75000000;
  u32 pvr = 0x80211051;
  u32 svr = 0x80ea0010;
  u32 gpio_data = 0x02000000;  // board revision 2 in bits 27-24
  BoardInfoDesc bdinfo;
  // Reset senses of MPIC sources as the device tree gives them.
  struct IrqSense {
    unsigned src;
    bool level;
    bool active_high;
  };
  std::vector<IrqSense> irq_senses = {
      {.src = 0, .level = true, .active_high = false},
      {.src = 1, .level = false, .active_high = false},
      {.src = 2, .level = true, .active_high = false},
      {.src = 3, .level = true, .active_high = false},
      {.src = 4, .level = true, .active_high = false},
      {.src = 5, .level = true, .active_high = false},
      {.src = 6, .level = true, .active_high = false},
      {.src = 7, .level = true, .active_high = false},
      {.src = 8, .level = true, .active_high = false},
      {.src = 9, .level = true, .active_high = false},
  };

  // ---- CPLD and FPGA ----
  CpldDesc cpld;
  // ---- end of CPLD and FPGA ----

  I2cDesc i2c;
  EspiDesc espi;
  EthDesc eth;

  // The crash kernel's reservation that the boot monitor passes in /chosen (0: none).
  u32 crashkernel_base = 0;
  u32 crashkernel_size = 0;
  // BAR0 of each forwarding ASIC; ASIC i sits at bus 3, device i.
  std::vector<u32> asic_bars = {0xd0000000};

  // Interface modules present at power-on, one bit per slot 0-5.
  unsigned im_slots = 0;

  // Extra devices a test plugs into the machine before the boot monitor runs.
  std::function<void(class Machine &)> populate;
  // Called once the boot monitor has laid out the board-information block and the
  // device tree, before the kernel starts: a test changes the bytes as handed over.
  std::function<void(class Machine &)> handed_over;

  static BoardDesc route_processor() { return BoardDesc{}; }
};

}  // namespace hw
