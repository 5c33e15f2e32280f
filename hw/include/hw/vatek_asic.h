// The forwarding ASIC on PCI Express (e7a1:005e): one 128 MiB memory BAR of which
// only the register blocks the driver uses are backed, one MSI for all of its
// interrupt sources, and the master cache through which the internal blocks
// (top block, forwarding-engine block) are reached.
//
// Interrupts: the pending word (0x200) holds one bit per source; the mask word
// (0x204) is changed through mask-set (0x208) and mask-clear (0x20C). The ASIC
// sends its MSI whenever a source becomes pending, enabled and unmasked that was
// not before: a new event on an unmasked source, or unmasking a pending source.
// Source 22 (kiro) is not latched: it follows the forwarding engine's interrupt
// tree (learning caches A and B, the EOAM table).
//
// The packet engine moves packets through descriptor rings in system memory,
// reached by bus address: 32 receive rings, which the ASIC fills from its write
// register up to (not including) the descriptor named by the read register, and
// 4 transmit rings, which it consumes from its read register up to the write
// register. Sources 16 (receive done), 17 (receive error) and 19 (transmit
// error) follow the per-queue status registers; source 25 (transmit done) is
// latched in the indication status register by every transmit descriptor
// without bit 25 and acknowledged by writing that bit there.
#pragma once
#include <array>
#include <mutex>
#include <vector>
#include "hw/access_log.h"
#include "hw/lock.h"
#include "hw/pci.h"
#include "hw/regbank.h"

namespace hw {

namespace vatek {
constexpr u16 VENDOR = 0xe7a1;
constexpr u16 DEVICE = 0x005e;
constexpr u64 BAR_SIZE = 128ull << 20;
constexpr u32 DEVICE_ID = 0x03ba;

// BAR0 registers.
constexpr u32 ID = 0x0000;
constexpr u32 VERSION = 0x0004;
constexpr u32 PATH_DISABLE = 0x108;
constexpr u32 PATH_ENABLE = 0x10c;
constexpr u32 PENDING = 0x200;
constexpr u32 MASK = 0x204;
constexpr u32 MASK_SET = 0x208;
constexpr u32 MASK_CLR = 0x20c;
constexpr u32 PATH_CTL0 = 0x240;  // bit 0 holds the interrupt path
constexpr u32 PATH_START = 0x300;
constexpr u32 RESET_CTL = 0x310;
constexpr u32 SCRATCH = 0x20104;
constexpr u32 MC_DATA = 0x86000;
constexpr u32 MC_DATA_SIZE = 0x800;
constexpr u32 MC_CONFIG = 0x87800;
constexpr u32 MC_ADDR = 0x87804;
constexpr u32 MC_CMD = 0x87808;
constexpr u32 MC_ERROR = 0x10000000;
constexpr u32 MC_START = 0x80000000;

constexpr u32 KIRO_BIT = 22;

// Packet engine.
constexpr u32 IND_STATUS = 0x100;
constexpr u32 IND_MASK = 0x104;
constexpr u32 TX_CTL = 0x60100;
constexpr u32 TX_STATUS = 0x60104;  // bits 0-3 done, 8-11 error, per queue; write 1 to clear
constexpr u32 TX_CELLS_HI = 0x60300;
constexpr u32 TX_CELLS_LO = 0x60304;
constexpr u32 TX_PKTS_HI = 0x60310;
constexpr u32 TX_PKTS_LO = 0x60314;
constexpr u32 TX_RING = 0x61000;  // + kind * 0x200 + 4q: start, end, read, write
constexpr u32 RX_CTL = 0x70100;
constexpr u32 RX_DONE = 0x70104;  // bit q per queue; write 1 to clear
constexpr u32 RX_ERROR = 0x70108;
constexpr u32 RX_MTU = 0x70110;
constexpr u32 RX_CELL_CREDIT = 0x70120;
constexpr u32 RX_CREDIT2 = 0x70124;
constexpr u32 RX_CELLS_HI = 0x70300;
constexpr u32 RX_CELLS_LO = 0x70304;
constexpr u32 RX_PKTS_HI = 0x70310;
constexpr u32 RX_PKTS_LO = 0x70314;
constexpr u32 RX_RING = 0x71000;  // + kind * 0x200 + 4q: start, end, read, write, buffer size
enum RingReg : unsigned { RING_START, RING_END, RING_READ, RING_WRITE, RING_BUFSIZE };
constexpr unsigned RX_QUEUES = 32;
constexpr unsigned TX_QUEUES = 4;
constexpr u32 DESC_SIZE = 64;
constexpr u32 HDR_SIZE = 48;
constexpr u32 DESC_SOP = 0x80000000;
constexpr u32 DESC_EOP = 0x40000000;
constexpr u32 DESC_REFUSE = 0x04000000;
constexpr u32 DESC_NO_INTR = 0x02000000;  // transmit: no completion interrupt
constexpr u32 SRC_RX_DONE = 1u << 16;
constexpr u32 SRC_RX_ERROR = 1u << 17;
constexpr u32 SRC_TX_ERROR = 1u << 19;
constexpr u32 SRC_TX_DONE = 1u << 25;
constexpr u32 PACKET_SOURCES = SRC_RX_DONE | SRC_RX_ERROR | SRC_TX_ERROR | SRC_TX_DONE;

// Internal blocks.
constexpr unsigned BLOCK_FE = 3;
constexpr unsigned BLOCK_TOP = 4;
constexpr u32 TOP_TEMP = 0x20;

// Forwarding-engine block.
constexpr u32 FE_TOP_EN = 0x000010;
constexpr u32 FE_TOP_PEND = 0x000018;
constexpr u32 FE_TOP_CAUSE = 0x00001c;
constexpr u32 FE_B_EN = 0x800010;
constexpr u32 FE_B_PEND = 0x800018;
constexpr u32 FE_B_CAUSE = 0x80001c;
constexpr u32 FE_A_EN = 0xa00010;
constexpr u32 FE_A_EN_CLR = 0xa00014;
constexpr u32 FE_A_PEND = 0xa00018;
constexpr u32 FE_A_CAUSE = 0xa0001c;
constexpr u32 FE_A_PEND_EOAM = 0x2000;
constexpr u32 FE_A_PEND_LEARN = 0x00200000;
constexpr u32 FE_B_PEND_LEARN = 0x8;
constexpr u32 CACHE_A_VALID = 0xa80048;
constexpr u32 CACHE_A_ACK = 0xa80068;
constexpr u32 CACHE_A_INT_EN = 0xa8006c;
constexpr u32 CACHE_A_INT_DIS = 0xa80070;
constexpr u32 CACHE_A_ENTRIES = 0xa90000;
constexpr u32 CACHE_B_VALID = 0x9c0064;
constexpr u32 CACHE_B_ACK = 0x9c0038;
constexpr u32 CACHE_B_INT_EN = 0x9c003c;
constexpr u32 CACHE_B_INT_DIS = 0x9c0040;
constexpr u32 CACHE_B_ENTRIES = 0x9c8000;
constexpr unsigned CACHE_ENTRIES = 128;
constexpr unsigned CACHE_ENTRY_WORDS = 8;
constexpr u32 EOAM_VALID = 0x30000200;
constexpr u32 EOAM_ACK_CTL = 0x30000208;
constexpr u32 EOAM_ACK_MASK = 0x3000020c;
constexpr u32 EOAM_TABLE = 0x30004800;
constexpr unsigned EOAM_ENTRIES = 32;
}  // namespace vatek

// A packet the ASIC punts: its 48-byte header (bytes 8-55 of the first
// descriptor) and its bytes. A cell pad (header byte 12, bits 0-5) of c bytes is
// placed inside the first 256 bytes of header and data, so the ASIC writes c
// filler bytes at data offset 208 - c when the data reaches past it.
struct VatekPunt {
  unsigned queue = 0;
  std::array<u8, vatek::HDR_SIZE> header{};
  std::vector<u8> data;
  u32 status = 0;  // bits added to the first descriptor's status (bit 26, say)
};

// The traffic source: `count` packets of `len` bytes on a queue, each with a
// header that encodes its length (cell count, length adjust), the given
// destination index, cell pad and a running number in bytes 44-47; the data
// bytes are (number + i) & 0xff.
struct VatekTraffic {
  unsigned queue = 0;
  size_t len = 64;
  unsigned count = 1;
  u32 di = 0;
  u8 cell_pad = 0;
  u32 status = 0;
};

// A packet the ASIC took off a transmit ring.
struct VatekSent {
  unsigned queue;
  u32 control;
  std::array<u8, vatek::HDR_SIZE> header;
  std::vector<u8> data;
};

// One access to BAR0 as the ASIC saw it, with the virtual time.
struct VatekAccess {
  u64 t_ns;
  u32 offset;
  u32 value;
  bool write;
};

class VatekAsic : public PciFunction {
 public:
  explicit VatekAsic(u64 bar_size = vatek::BAR_SIZE);

  u64 bar_read(unsigned bar, u64 off, unsigned size) override;
  void bar_write(unsigned bar, u64 off, u64 val, unsigned size) override;
  const char *name() const override { return "vatek-asic"; }

  // Wires: what happens inside the chip.
  // Sources become pending (bit 22 is not latched; the packet sources 16, 17,
  // 19 and 25 set the packet engine's status for queue 0).
  void raise_irq(u32 bits);
  void lower_irq(u32 bits);
  // A learning cache (0: A, 1: B) takes an entry; false when it has no free slot.
  bool learn_mac(unsigned cache, const std::array<u32, vatek::CACHE_ENTRY_WORDS> &entry);
  // The EOAM table takes an event word; false when it is full.
  bool eoam_event(u32 word);
  // The EOAM table drops its entries and its cause is latched, as by an event
  // that was withdrawn before it was read.
  void eoam_empty_cause();
  // The packet engine: punts a packet (false when the engine is off, the ring
  // has no room or a descriptor's buffer is not memory; counted as a drop and,
  // for a full ring, as a receive error of the queue), or runs the traffic source
  // and returns the packets punted.
  bool punt(const VatekPunt &p);
  unsigned traffic(const VatekTraffic &t);
  static VatekPunt make_packet(const VatekTraffic &t, u32 number);
  // The same into p, whose data buffer is reused.
  static void make_packet_into(const VatekTraffic &t, u32 number, VatekPunt *p);
  void rx_error(u32 queue_bits);
  void tx_error(unsigned queue);
  // While held, transmit descriptors wait on their rings; releasing runs them.
  void tx_hold(bool hold);
  void set_temperature(u32 v);
  void set_device_id(u32 v);
  // Master-cache errors: bit 28 set now with this failing address, or set by the
  // next data access of a transfer.
  void inject_mc_error(u32 addr);
  void fail_next_mc_transfer();

  // State as the chip holds it.
  u32 reg(u32 off);        // a BAR0 register
  u32 ring_reg(bool tx, unsigned kind, unsigned queue);
  unsigned rx_room(unsigned queue);  // descriptors the ASIC may still fill
  u64 rx_punted() const;
  u64 rx_dropped(unsigned queue) const;
  std::vector<VatekSent> sent() const;
  size_t sent_count() const;
  void clear_sent();
  u32 top_reg(u32 addr);   // top block
  u32 fe_reg(u32 addr);    // forwarding-engine block
  unsigned cache_used(unsigned cache);
  unsigned eoam_used();
  bool path_enabled();
  unsigned msis() const;
  unsigned unmodelled() const;
  std::vector<VatekAccess> log() const;
  std::vector<VatekAccess> writes() const;
  void clear_log();

 private:
  u32 read_locked(u32 off);
  bool write_locked(u32 off, u32 val);
  u32 block_read(unsigned block, u32 addr);
  void block_write(unsigned block, u32 addr, u32 val);
  u32 fe_read(u32 addr);
  void fe_write(u32 addr, u32 val);
  u32 kiro_level() const;
  u32 pending_word() const;
  u32 packet_level() const;
  void set_packet_sources_locked(u32 bits, bool on);
  bool ring_reg_access(u32 off, u32 *val, bool write);
  bool ring_ok(const u32 *r) const;
  bool punt_locked(const VatekPunt &p);
  void tx_run_locked(unsigned q);
  bool rx_fits_locked(const VatekPunt &p) const;
  static void count64(u32 *const pair[2], u64 add);
  // Recomputes the interrupt output; true when the MSI must be sent.
  bool update_irq();
  void send(bool fire);
  u64 now() const;

  struct Cache {
    u32 valid_reg, entries_reg, int_en_reg, int_dis_reg, ack_reg;
    u32 pend_reg, pend_bit;
    bool int_en = false;
    std::array<std::array<u32, vatek::CACHE_ENTRY_WORDS>, vatek::CACHE_ENTRIES> e{};
  };
  void learned(Cache &c);

  mutable Mutex lock_;
  RegBank regs_, top_, fe_;
  // The registers that every interrupt update and every packet touch, resolved
  // once: the interrupt level is computed from these cells, not looked up.
  struct Rows {
    u32 *pending, *mask, *path_ctl0, *ind_status, *tx_ctl, *tx_status, *rx_ctl, *rx_done, *rx_error;
    u32 *rx_pkts[2], *rx_cells[2], *tx_pkts[2], *tx_cells[2];  // high word, low word
    u32 *fe_top_en, *fe_a_en, *fe_a_pend, *fe_b_en, *fe_b_pend;
  } row_;
  Cache caches_[2];
  std::array<u32, vatek::EOAM_ENTRIES> eoam_{};
  u32 active_ = 0;  // pending & unmasked sources while the path is enabled
  bool path_on_ = false;
  // The transfer set up by the last master-cache command.
  bool mc_active_ = false;
  unsigned mc_block_ = 0, mc_count_ = 0;
  u32 mc_addr_ = 0;
  bool mc_fail_next_ = false;
  unsigned msis_ = 0, unmodelled_ = 0;
  AccessLog<VatekAccess> log_;
  // Packet engine: ring registers by kind, the transmit capture.
  u32 rx_ring_[5][vatek::RX_QUEUES] = {};
  u32 tx_ring_[4][vatek::TX_QUEUES] = {};
  bool tx_hold_ = false;
  u64 rx_punted_ = 0;
  u64 rx_dropped_[vatek::RX_QUEUES] = {};
  std::vector<VatekSent> sent_;
  // Frame buffers of records cleared, kept for the frames sent next.
  static constexpr size_t kSpareMax = 256;
  std::vector<std::vector<u8>> spare_;
};

}  // namespace hw
