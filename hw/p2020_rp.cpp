// The route-processor board's bus: the P2020's CCSR blocks that the board
// uses, the boot flash and the CPLD's second window.
#include <algorithm>
#include <cstdio>

#include "hw/board_map.h"
#include "hw/cpld_fpga.h"
#include "hw/fdt_build.h"
#include "hw/machine.h"
#include "hw/peripherals.h"

extern "C" {
#include <libfdt.h>
}

namespace hw {

namespace {

// Sets how children of the open node write their reg: (1, 0) means one bare number such as a chip
// select, (1, 1) an offset and a size. libfdt writes the tree sequentially, so this must come
// before the first child node is begun.
void cells(void *fdt, u32 address, u32 size) {
  fdt::u32_prop(fdt, "#address-cells", address);
  fdt::u32_prop(fdt, "#size-cells", size);
}

void i2c_more(void *fdt, const Machine &, const BoardBlock &) {
  cells(fdt, 1, 0);
  fdt::flag_prop(fdt, "dfsrr");
}

// The eSPI controller's devices, with the partitions of the flashes, as the
// board description lists them.
void espi_more(void *fdt, const Machine &m, const BoardBlock &) {
  // The children's reg is a chip select, which has no size.
  cells(fdt, 1, 0);
  fdt::str_prop(fdt, "mode", "cpu");
  for (const SpiNodeDesc &c : m.desc().espi.children) {
    fdt::check(fdt_begin_node(fdt, c.node.c_str()), "spi child");
    // A flash with partitions becomes a parent itself, and its partitions are addressed by offset
    // and size.
    if (!c.parts.empty()) cells(fdt, 1, 1);
    fdt::str_prop(fdt, "compatible", c.compatible);
    if (c.has_reg) fdt::cells_prop(fdt, "reg", {c.cs});
    if (c.max_hz) fdt::cells_prop(fdt, "spi-max-frequency", {c.max_hz});
    if (!c.modalias.empty()) fdt::str_prop(fdt, "linux,modalias", c.modalias);
    if (c.cpha) fdt::flag_prop(fdt, "spi,cpha");
    if (c.cpol) fdt::flag_prop(fdt, "spi,cpol");
    for (const SpiPartDesc &p : c.parts) {
      fdt::check(fdt_begin_node(fdt, p.node.c_str()), "partition");
      // The cells are stored big-endian by hand because reg_bytes, not the cell count, decides how
      // much is emitted: 8 gives offset and size, 16 adds two zero cells, and 0 leaves the
      // property out. A larger value is cut to the 16 bytes that the array holds.
      u32 reg[4];
      put_be32(&reg[0], p.offset);
      put_be32(&reg[1], p.size);
      put_be32(&reg[2], 0);
      put_be32(&reg[3], 0);
      if (p.reg_bytes) fdt::check(fdt_property(fdt, "reg", reg, std::min(p.reg_bytes, 16u)), "reg");
      if (!p.label.empty()) fdt::str_prop(fdt, "label", p.label);
      if (p.read_only) fdt::flag_prop(fdt, "read-only");
      fdt::check(fdt_end_node(fdt), "partition");
    }
    fdt::check(fdt_end_node(fdt), "spi child");
  }
}

void pcie_more(void *fdt, const Machine &, const BoardBlock &) {
  fdt::str_prop(fdt, "device_type", "pci");
  // First and last bus number, so the whole 8-bit range belongs to this controller.
  fdt::cells_prop(fdt, "bus-range", {0, 255});
}

// The DMA controller's four channels, each with its interrupt.
void dma_more(void *fdt, const Machine &, const BoardBlock &) {
  cells(fdt, 1, 1);
  // Child address 0 maps to the first channel's registers, so the channel nodes below give their
  // reg relative to CHAN_BASE and not to the start of the controller.
  fdt::cells_prop(fdt, "ranges", {0, socdma::OFFSET + socdma::CHAN_BASE, socdma::CHANNELS * socdma::CHAN_STRIDE});
  for (u32 n = 0; n < socdma::CHANNELS; n++) {
    char name[32];
    // The unit address in the name has to equal the first reg cell, so both are n * CHAN_STRIDE.
    std::snprintf(name, sizeof name, "dma-channel@%x", n * socdma::CHAN_STRIDE);
    fdt::check(fdt_begin_node(fdt, name), "dma-channel");
    fdt::str_prop(fdt, "compatible", "fsl,eloplus-dma-channel");
    fdt::cells_prop(fdt, "reg", {n * socdma::CHAN_STRIDE, socdma::CHAN_STRIDE});
    fdt::u32_prop(fdt, "cell-index", n);
    // Channels take consecutive MPIC sources: channel 3 has IRQ_SOURCE0 + 3. The second cell is
    // there because pic_more declares two cells per interrupt.
    fdt::cells_prop(fdt, "interrupts", {socdma::IRQ_SOURCE0 + n, 2});
    fdt::check(fdt_end_node(fdt), "dma-channel");
  }
}

// Meant for the etsec rows of the table, which set index to 0, 1 or 2, so the cast does not meet a
// negative number there.
unsigned etsec_index(const BoardBlock &b) { return (unsigned)b.index; }

// Returns the first PHY in the description wired to this MAC, or null if there is none. The
// pointer refers into the machine's description and is not owned by the caller.
const PhyDesc *etsec_phy(const Machine &m, unsigned mac) {
  for (const PhyDesc &p : m.desc().eth.phys)
    if (p.mac == (int)mac) return &p;
  return nullptr;
}

// The first MAC is always described (it decodes the MDIO bus); the others
// only where the board wires a PHY to them.
bool etsec_has_node(const Machine &m, const BoardBlock &b) {
  return etsec_index(b) == 0 || etsec_phy(m, etsec_index(b));
}

void etsec_more(void *fdt, const Machine &m, const BoardBlock &b) {
  const unsigned n = etsec_index(b);
  cells(fdt, 1, 1);
  fdt::str_prop(fdt, "device_type", "network");
  fdt::str_prop(fdt, "model", "eTSEC");
  // The handle must match the linux,phandle given to the same PHY in the mdio node below: a PHY at
  // address 2 is 0x102 in both places. A MAC without a PHY gets no handle.
  if (const PhyDesc *phy = etsec_phy(m, n)) fdt::u32_prop(fdt, "phy-handle", 0x100 + phy->addr);
  // MACs 1 and 2 end here. The mdio node exists once, under MAC 0, and lists the PHYs of the other
  // MACs too.
  if (n) return;
  char name[32];
  // The name and reg carry the full offset, MAC 0's block plus ETSEC_MDIO, rather than an offset
  // within the MAC.
  std::snprintf(name, sizeof name, "mdio@%x", ETSEC_OFFSET[0] + ETSEC_MDIO);
  fdt::check(fdt_begin_node(fdt, name), "mdio");
  // A PHY's reg is its bare MDIO address, without a size.
  cells(fdt, 1, 0);
  fdt::str_prop(fdt, "compatible", "fsl,gianfar-mdio");
  fdt::cells_prop(fdt, "reg", {ETSEC_OFFSET[0] + ETSEC_MDIO, ETSEC_MDIO_SIZE});
  for (const PhyDesc &p : m.desc().eth.phys) {
    std::snprintf(name, sizeof name, "ethernet-phy@%x", p.addr);
    fdt::check(fdt_begin_node(fdt, name), "phy");
    fdt::u32_prop(fdt, "linux,phandle", 0x100 + p.addr);
    fdt::u32_prop(fdt, "reg", p.addr);
    fdt::str_prop(fdt, "device_type", "ethernet-phy");
    // The PHY's interrupt reaches the MPIC through the CPLD.
    if (p.irq) fdt::cells_prop(fdt, "interrupts", {PHY_IRQ_SOURCE, 1});
    fdt::check(fdt_end_node(fdt), "phy");
  }
  fdt::check(fdt_end_node(fdt), "mdio");
}

void pic_more(void *fdt, const Machine &, const BoardBlock &) {
  // The property has no value; its presence alone marks the node as an interrupt controller.
  fdt::check(fdt_property(fdt, "interrupt-controller", nullptr, 0), "pic");
  // The interrupts properties written by dma_more, etsec_more and msi_more are pairs for this
  // reason. Changing the count here would make a reader split those lists wrongly.
  fdt::u32_prop(fdt, "#interrupt-cells", 2);
  fdt::str_prop(fdt, "device_type", "open-pic");
}

// The bank's eight shared-message registers each cascade from an MPIC source.
void msi_more(void *fdt, const Machine &, const BoardBlock &) {
  // A start and a count: 256 message interrupts from 0, which is eight registers of 32 bits.
  fdt::cells_prop(fdt, "msi-available-ranges", {0, 0x100});
  // The list below ends at MPIC_MSI_SOURCE0 + 7, so the build stops if the MPIC model has too few
  // sources for it.
  static_assert(MPIC_MSI_SOURCE0 + 8 <= MPIC_SOURCES);
  fdt::cells_prop(fdt, "interrupts", {MPIC_MSI_SOURCE0 + 0, 0, MPIC_MSI_SOURCE0 + 1, 0, MPIC_MSI_SOURCE0 + 2, 0,
                                      MPIC_MSI_SOURCE0 + 3, 0, MPIC_MSI_SOURCE0 + 4, 0, MPIC_MSI_SOURCE0 + 5, 0,
                                      MPIC_MSI_SOURCE0 + 6, 0, MPIC_MSI_SOURCE0 + 7, 0});
}

// Tells the kernel that this block has the reset control register, through which it can restart
// the board.
void guts_more(void *fdt, const Machine &, const BoardBlock &) { fdt::flag_prop(fdt, "fsl,has-rstcr"); }

// Predicates for the fitted field of the table, so that a row can depend on what the board
// description says is present.
bool has_espi(const BoardDesc &d) { return d.espi.present; }
bool has_cpld(const BoardDesc &d) { return d.cpld.present; }

// A row pairs an address range with the model answering there and, where node is set, with a
// device tree node; rows such as duart0 and gpio set none. With in_ccsr the base is an offset into
// CCSR, without it a physical address. reg_at and reg_size let the node name less than the model
// covers, as soc-dma does. The lambdas spell out MmioDevice * because a captureless lambda
// converts only to a function pointer with its own return type. Designated initialisers must
// follow the field order of BoardBlock.
constexpr BoardBlock blocks[] = {
    {.name = "local-access", .in_ccsr = true, .base = LAW_BLOCK_OFFSET, .size = 0x1000,
     .model = [](Machine &m) { return m.cores().law_block(); }},
    {.name = "ecm", .in_ccsr = true, .base = ECM_OFFSET, .size = 0x1000,
     .model = [](Machine &m) { return m.cores().ecm_block(); }},
    {.name = "i2c0", .in_ccsr = true, .base = I2C0_OFFSET, .size = i2c_mpc::BLOCK_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.peripherals().i2c(0); },
     .node = "i2c", .compatible = "fsl-i2c", .index = 0, .irq = 43, .more = i2c_more},
    {.name = "i2c1", .in_ccsr = true, .base = I2C1_OFFSET, .size = i2c_mpc::BLOCK_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.peripherals().i2c(1); },
     .node = "i2c", .compatible = "fsl-i2c", .index = 1, .irq = 43, .more = i2c_more},
    {.name = "duart0", .in_ccsr = true, .base = DUART_OFFSET[0], .size = DUART_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.duart(0); }},
    {.name = "duart1", .in_ccsr = true, .base = DUART_OFFSET[1], .size = DUART_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.duart(1); }},
    {.name = "espi", .in_ccsr = true, .base = espi::OFFSET, .size = espi::SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.peripherals().espi(); }, .fitted = has_espi,
     .node = "spi", .compatible = "fsl,espi", .irq = 59, .more = espi_more},
    {.name = "pcie", .in_ccsr = true, .base = PCIE_CTRL_OFFSET, .size = PCIE_CTRL_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.pci(); },
     .node = "pcie", .compatible = "fsl,p2020-pcie", .node_at_root = true, .more = pcie_more},
    {.name = "gpio", .in_ccsr = true, .base = GPIO_OFFSET, .size = GPIO_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.gpio(); }},
    {.name = "soc-dma", .in_ccsr = true, .base = socdma::OFFSET, .size = socdma::SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.soc_dma(); },
     .node = "dma", .compatible = "fsl,eloplus-dma", .reg_at = 0x300, .reg_size = 4, .index = 0, .more = dma_more},
    {.name = "etsec1", .in_ccsr = true, .base = ETSEC_OFFSET[0], .size = ETSEC_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.etsec(0); },
     .node = "ethernet", .compatible = "gianfar", .index = 0, .has_node = etsec_has_node, .more = etsec_more},
    {.name = "etsec2", .in_ccsr = true, .base = ETSEC_OFFSET[1], .size = ETSEC_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.etsec(1); },
     .node = "ethernet", .compatible = "gianfar", .index = 1, .has_node = etsec_has_node, .more = etsec_more},
    {.name = "etsec3", .in_ccsr = true, .base = ETSEC_OFFSET[2], .size = ETSEC_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.etsec(2); },
     .node = "ethernet", .compatible = "gianfar", .index = 2, .has_node = etsec_has_node, .more = etsec_more},
    {.name = "mpic", .in_ccsr = true, .base = MPIC_OFFSET, .size = MPIC_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.mpic(); },
     .node = "pic", .compatible = "chrp,open-pic", .more = pic_more},
    // The MSI bank's registers lie inside the MPIC's block; MSIIR is at 0x140
    // of the bank, past the part the node names.
    {.name = "msi", .in_ccsr = true, .base = MSI_OFFSET, .size = MSI_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.msi(); },
     .node = "msi", .compatible = "fsl,mpic-msi", .reg_size = 0x80, .more = msi_more},
    {.name = "guts", .in_ccsr = true, .base = GUTS_OFFSET, .size = GUTS_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.guts(); },
     .node = "global-utilities", .compatible = "fsl,p2020-guts", .more = guts_more},
    {.name = "boot-flash", .in_ccsr = false, .base = BOOT_FLASH_BASE, .size = BOOT_FLASH_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return &m.peripherals().boot_flash(); }},
    {.name = "cpld-b", .in_ccsr = false, .base = CPLD_WINDOW_B, .size = CPLD_WINDOW_B_SIZE,
     .model = [](Machine &m) -> MmioDevice * { return m.cpld_window_b(); }, .fitted = has_cpld},
};

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run and needs no
// owner.
std::span<const BoardBlock> p2020_rp_blocks() { return blocks; }

}  // namespace hw
