// The board as data: one row per block the processor's bus reaches (the SoC's
// blocks in CCSR, the boot flash and the CPLD window on the local bus). The
// machine maps each row's model at its address; the boot monitor writes the
// device-tree node of each row that has one (inside the soc node for a block
// in CCSR, at the root otherwise) with its compatible, reg and interrupt.
// What a node needs beyond those (a block's child nodes, an interrupt
// controller's cells) its row adds itself.
#pragma once
#include <span>

#include "hw/base.h"

namespace hw {

class Machine;
struct BoardDesc;

struct BoardBlock {
  const char *name;  // what the bus calls the window
  bool in_ccsr;      // base is an offset in CCSR (the node goes in the soc node)
  u64 base, size;    // the window the model answers
  MmioDevice *(*model)(Machine &m);
  bool (*fitted)(const BoardDesc &desc) = nullptr;  // null: on every board

  // The device-tree node: none without a node name.
  const char *node = nullptr;  // written "node@<reg's address>"
  const char *compatible = nullptr;
  bool node_at_root = false;   // a block in CCSR whose node is outside the soc node
  u32 reg_at = 0, reg_size = 0;  // the node's reg within the window (0 size: the window)
  int index = -1;                // "cell-index", when not negative
  int irq = -1;                  // the MPIC source of "interrupts", when not negative
  u32 irq_sense = 2;             // the specifier's second cell
  bool (*has_node)(const Machine &m, const BoardBlock &b) = nullptr;  // null: always
  void (*more)(void *fdt, const Machine &m, const BoardBlock &b) = nullptr;  // further properties and children
};

// The route-processor board on the P2020, in address order.
std::span<const BoardBlock> p2020_rp_blocks();

}  // namespace hw
