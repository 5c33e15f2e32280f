/*
 * Models the control side of a PCI network ASIC: registers in BAR 0, an indirect path to two
 * internal blocks, and the logic that turns causes into MSIs. Accesses enter through bar_read and
 * bar_write, which take lock_ and decode them into transfer words, ring registers or table
 * registers. Changes to interrupt state end in update_irq, which compares the active sources with
 * the previous set. Its result goes to send once the lock is released, since send takes the lock
 * itself.
 */
#include "hw/vatek_asic.h"

#include <cstdio>

#include "hw/machine.h"

namespace hw {

using namespace vatek;

namespace {

constexpr u32 ALL = 0xffffffffu;

// Ring registers and the master-cache data window have no rows, because read_locked and
// write_locked handle them before the table. The mask register starts at all ones and is read-only
// on the bus, so each source stays masked until the driver writes its bit to mask_clr.
constexpr RegDef kRegs[] = {
    {.name = "id", .offset = ID, .reset = 0x000003ba, .ro_mask = ALL},
    {.name = "version", .offset = VERSION, .reset = 0x00000102, .ro_mask = ALL},
    {.name = "path_disable", .offset = PATH_DISABLE, .flags = REG_WO},
    {.name = "path_enable", .offset = PATH_ENABLE, .flags = REG_WO},
    {.name = "pending", .offset = PENDING, .w1c_mask = ALL},
    {.name = "mask", .offset = MASK, .reset = ALL, .ro_mask = ALL},
    {.name = "mask_set", .offset = MASK_SET, .flags = REG_WO},
    {.name = "mask_clr", .offset = MASK_CLR, .flags = REG_WO},
    {.name = "path_ctl0", .offset = 0x240},
    {.name = "path_ctl1", .offset = 0x244},
    {.name = "path_ctl2", .offset = 0x248},
    {.name = "path_ctl4", .offset = 0x250},
    {.name = "path_ctl5", .offset = 0x254},
    {.name = "path_ctl6", .offset = 0x258},
    {.name = "path_start", .offset = PATH_START},
    {.name = "reset_ctl", .offset = RESET_CTL, .flags = REG_WO},
    {.name = "scratch", .offset = SCRATCH},
    {.name = "mc_config", .offset = MC_CONFIG, .w1c_mask = MC_ERROR},
    {.name = "mc_addr", .offset = MC_ADDR},
    {.name = "mc_cmd", .offset = MC_CMD},
    // Packet engine (rings: see ring_reg_access).
    {.name = "ind_status", .offset = IND_STATUS, .ro_mask = ALL, .w1c_mask = SRC_TX_DONE},
    {.name = "ind_mask", .offset = IND_MASK},
    {.name = "tx_ctl", .offset = TX_CTL},
    {.name = "tx_status", .offset = TX_STATUS, .ro_mask = ALL, .w1c_mask = 0xf0f},
    {.name = "tx_cells_hi", .offset = TX_CELLS_HI},
    {.name = "tx_cells_lo", .offset = TX_CELLS_LO},
    {.name = "tx_pkts_hi", .offset = TX_PKTS_HI},
    {.name = "tx_pkts_lo", .offset = TX_PKTS_LO},
    {.name = "rx_ctl", .offset = RX_CTL},
    {.name = "rx_done", .offset = RX_DONE, .ro_mask = ALL, .w1c_mask = ALL},
    {.name = "rx_error", .offset = RX_ERROR, .ro_mask = ALL, .w1c_mask = ALL},
    {.name = "rx_mtu", .offset = RX_MTU},
    {.name = "rx_cell_credit", .offset = RX_CELL_CREDIT},
    {.name = "rx_credit2", .offset = RX_CREDIT2},
    {.name = "rx_cells_hi", .offset = RX_CELLS_HI},
    {.name = "rx_cells_lo", .offset = RX_CELLS_LO},
    {.name = "rx_pkts_hi", .offset = RX_PKTS_HI},
    {.name = "rx_pkts_lo", .offset = RX_PKTS_LO},
};

constexpr RegDef kTop[] = {
    {.name = "temperature", .offset = TOP_TEMP, .reset = 0x2a},
};

// These are addresses inside the forwarding block, reached through a master-cache transfer and not
// by BAR offset. The pending words are read-only here: the driver clears their bits by writing the
// cause registers, and frees cache entries by writing ones to the valid words.
constexpr RegDef kFe[] = {
    {.name = "top_en", .offset = FE_TOP_EN},
    {.name = "top_cause", .offset = FE_TOP_CAUSE, .flags = REG_WO},
    {.name = "b_en", .offset = FE_B_EN},
    {.name = "b_pend", .offset = FE_B_PEND, .ro_mask = ALL},
    {.name = "b_cause", .offset = FE_B_CAUSE, .flags = REG_WO},
    {.name = "a_en", .offset = FE_A_EN},
    {.name = "a_en_clr", .offset = FE_A_EN_CLR, .flags = REG_WO},
    {.name = "a_pend", .offset = FE_A_PEND, .ro_mask = ALL},
    {.name = "a_cause", .offset = FE_A_CAUSE, .flags = REG_WO},
    {.name = "cache_a_valid0", .offset = CACHE_A_VALID + 0, .w1c_mask = ALL},
    {.name = "cache_a_valid1", .offset = CACHE_A_VALID + 4, .w1c_mask = ALL},
    {.name = "cache_a_valid2", .offset = CACHE_A_VALID + 8, .w1c_mask = ALL},
    {.name = "cache_a_valid3", .offset = CACHE_A_VALID + 12, .w1c_mask = ALL},
    {.name = "cache_a_ack", .offset = CACHE_A_ACK, .flags = REG_WO},
    {.name = "cache_a_int_en", .offset = CACHE_A_INT_EN, .flags = REG_WO},
    {.name = "cache_a_int_dis", .offset = CACHE_A_INT_DIS, .flags = REG_WO},
    {.name = "cache_b_valid0", .offset = CACHE_B_VALID + 0, .w1c_mask = ALL},
    {.name = "cache_b_valid1", .offset = CACHE_B_VALID + 4, .w1c_mask = ALL},
    {.name = "cache_b_valid2", .offset = CACHE_B_VALID + 8, .w1c_mask = ALL},
    {.name = "cache_b_valid3", .offset = CACHE_B_VALID + 12, .w1c_mask = ALL},
    {.name = "cache_b_ack", .offset = CACHE_B_ACK, .flags = REG_WO},
    {.name = "cache_b_int_en", .offset = CACHE_B_INT_EN, .flags = REG_WO},
    {.name = "cache_b_int_dis", .offset = CACHE_B_INT_DIS, .flags = REG_WO},
    {.name = "eoam_valid", .offset = EOAM_VALID, .ro_mask = ALL},
    {.name = "eoam_ack_ctl", .offset = EOAM_ACK_CTL},
    {.name = "eoam_ack_mask", .offset = EOAM_ACK_MASK, .flags = REG_WO},
};

// One unsigned comparison checks both bounds, as an address below the base wraps to a huge value.
// With base 0x100 and length 0x10, 0xff gives 0xffffffff and 0x110 gives 0x10, and both are
// refused.
bool in(u32 a, u32 base, u32 len) { return a - base < len; }

}  // namespace

// row_ takes its pointers from regs_ and fe_, so the class must declare those tables before it:
// members are built in declaration order. In each counter pair the high word comes first, as
// count64 expects.
VatekAsic::VatekAsic(u64 bar_size)
    : PciFunction(VENDOR, DEVICE, 0x028000, 1),
      regs_("vatek-asic", kRegs, nullptr),
      top_("vatek-asic top", kTop, nullptr),
      fe_("vatek-asic fe", kFe, nullptr),
      row_{.pending = regs_.row(PENDING),
           .mask = regs_.row(MASK),
           .path_ctl0 = regs_.row(PATH_CTL0),
           .ind_status = regs_.row(IND_STATUS),
           .tx_ctl = regs_.row(TX_CTL),
           .tx_status = regs_.row(TX_STATUS),
           .rx_ctl = regs_.row(RX_CTL),
           .rx_done = regs_.row(RX_DONE),
           .rx_error = regs_.row(RX_ERROR),
           .rx_pkts = {regs_.row(RX_PKTS_HI), regs_.row(RX_PKTS_LO)},
           .rx_cells = {regs_.row(RX_CELLS_HI), regs_.row(RX_CELLS_LO)},
           .tx_pkts = {regs_.row(TX_PKTS_HI), regs_.row(TX_PKTS_LO)},
           .tx_cells = {regs_.row(TX_CELLS_HI), regs_.row(TX_CELLS_LO)},
           .fe_top_en = fe_.row(FE_TOP_EN),
           .fe_a_en = fe_.row(FE_A_EN),
           .fe_a_pend = fe_.row(FE_A_PEND),
           .fe_b_en = fe_.row(FE_B_EN),
           .fe_b_pend = fe_.row(FE_B_PEND)} {
  declare_bar(0, bar_size);
  add_msi_capability();
  // Both learning caches run through the same code and differ only in these registers. The first
  // reports into the A pending word, the second into the B one.
  caches_[0] = {.valid_reg = CACHE_A_VALID,
                .entries_reg = CACHE_A_ENTRIES,
                .int_en_reg = CACHE_A_INT_EN,
                .int_dis_reg = CACHE_A_INT_DIS,
                .ack_reg = CACHE_A_ACK,
                .pend_reg = FE_A_PEND,
                .pend_bit = FE_A_PEND_LEARN};
  caches_[1] = {.valid_reg = CACHE_B_VALID,
                .entries_reg = CACHE_B_ENTRIES,
                .int_en_reg = CACHE_B_INT_EN,
                .int_dis_reg = CACHE_B_INT_DIS,
                .ack_reg = CACHE_B_ACK,
                .pend_reg = FE_B_PEND,
                .pend_bit = FE_B_PEND_LEARN};
  eoam_.fill(0);
}

// Until the function is attached to a machine there is no clock, and log entries carry time 0.
u64 VatekAsic::now() const { return machine() ? machine()->clock().now_ns() : 0; }

// ---- interrupt output ----

// The forwarding engine's tree: sub-block pending bits gated by their enables,
// then by the top enable (bit 0: sub-block 0x800000, bit 2: sub-block 0xa00000).
u32 VatekAsic::kiro_level() const {
  // Nothing is stored: the level is worked out anew on each call, so clearing an enable drops it
  // at once. An enabled A cause with a top enable of 0x1 gives 0, since A needs bit 2.
  u32 top = *row_.fe_top_en;
  bool b = (*row_.fe_b_pend & *row_.fe_b_en) && (top & 0x1);
  bool a = (*row_.fe_a_pend & *row_.fe_a_en) && (top & 0x4);
  return (a || b) ? 1u << KIRO_BIT : 0;
}

// The latched bits merged with the live ones. The stored copy of the forwarding engine's bit is
// masked out, so that its tree alone decides it.
u32 VatekAsic::pending_word() const {
  return (*row_.pending & ~(1u << KIRO_BIT)) | kiro_level() | packet_level();
}

// Call with lock_ held. Returns true only when a source becomes active that was not active at the
// last call: going from 0x1 to 0x3 fires for 0x2, and a second call at 0x3 does not. Skipping a
// call after a source falls would leave it in active_, and its next rise would go unannounced.
bool VatekAsic::update_irq() {
  // With the path off the active set is empty, so sources still pending when it comes back on
  // count as new and fire.
  bool on = path_on_ && !(*row_.path_ctl0 & 1);
  u32 active = on ? pending_word() & ~*row_.mask : 0;
  bool fire = active & ~active_;
  active_ = active;
  return fire;
}

// Call without lock_ held, as the lock is taken here for the count. Only messages that raise_msi
// reports as raised are counted.
void VatekAsic::send(bool fire) {
  if (fire && raise_msi()) {
    std::lock_guard<Mutex> g(lock_);
    msis_++;
  }
}

// ---- BAR0 ----

u64 VatekAsic::bar_read(unsigned bar, u64 off, unsigned size) {
  std::lock_guard<Mutex> g(lock_);
  // Only aligned 32-bit accesses to BAR 0 are modelled. Others are counted and printed, and do not
  // enter the access log.
  if (bar != 0 || size != 4 || (off & 3)) {
    unmodelled_++;
    std::fprintf(stderr, "hw: vatek-asic: %u-byte read at bar%u+0x%llx\n", size, bar, (unsigned long long)off);
    return (1ull << (8 * size)) - 1;
  }
  u32 v = read_locked((u32)off);
  log_.push({.t_ns = now(), .offset = (u32)off, .value = v, .write = false});
  return v;
}

void VatekAsic::bar_write(unsigned bar, u64 off, u64 val, unsigned size) {
  bool fire;
  {
    std::lock_guard<Mutex> g(lock_);
    if (bar != 0 || size != 4 || (off & 3)) {
      unmodelled_++;
      std::fprintf(stderr, "hw: vatek-asic: %u-byte write at bar%u+0x%llx\n", size, bar, (unsigned long long)off);
      return;
    }
    // Logged before it is carried out, so the log also holds writes that the decoder or the table
    // then refuses.
    log_.push({.t_ns = now(), .offset = (u32)off, .value = (u32)val, .write = true});
    fire = write_locked((u32)off, (u32)val);
  }
  send(fire);
}

u32 VatekAsic::read_locked(u32 off) {
  // Word i of the window stands for block address mc_addr_ + 4 * i. It is served only after a
  // start command and below the word count which that command latched.
  if (in(off, MC_DATA, MC_DATA_SIZE)) {
    unsigned i = (off - MC_DATA) / 4;
    if (!mc_active_ || i >= mc_count_) {
      unmodelled_++;
      std::fprintf(stderr, "hw: vatek-asic: master-cache data word %u read outside a transfer\n", i);
      return ALL;
    }
    return block_read(mc_block_, mc_addr_ + 4 * i);
  }
  // The table row holds just the latched causes, so this register must be answered before the
  // table is asked.
  if (off == PENDING) return pending_word();
  u32 v;
  if (ring_reg_access(off, &v, false)) return v;
  if (off == IND_STATUS) return packet_level() | *row_.ind_status;
  regs_.bus_read(off, &v);
  return v;
}

bool VatekAsic::write_locked(u32 off, u32 val) {
  if (in(off, MC_DATA, MC_DATA_SIZE)) {
    unsigned i = (off - MC_DATA) / 4;
    if (!mc_active_ || i >= mc_count_) {
      unmodelled_++;
      std::fprintf(stderr, "hw: vatek-asic: master-cache data word %u written outside a transfer\n", i);
      return false;
    }
    block_write(mc_block_, mc_addr_ + 4 * i, val);
    return update_irq();
  }
  // A ring write can be a transmit doorbell that completes frames on the spot, so the interrupt
  // state is worked out again.
  if (ring_reg_access(off, &val, true)) return update_irq();
  // A write the table refuses has no side effects. For the rest, the row already holds the new
  // value when the switch runs.
  if (!regs_.bus_write(off, val)) return false;
  switch (off) {
    case MASK_SET:
      *row_.mask |= val;
      break;
    case MASK_CLR:
      *row_.mask &= ~val;
      break;
    case PATH_DISABLE:
      if (val) path_on_ = false;
      break;
    case PATH_ENABLE:
      if (val) path_on_ = true;
      break;
    case TX_CTL:
      // Frames queued while transmit was off are taken now. tx_run_locked tests the stored control
      // register, which the table write above has already updated.
      if (val & 1)
        for (unsigned q = 0; q < TX_QUEUES; q++) tx_run_locked(q);
      break;
    case MC_CMD:
      // The start command latches block, count and address, so later writes to MC_CONFIG or
      // MC_ADDR do not move an open transfer. A config of 0x00030200 selects block 2 and 3 + 1 = 4
      // words, numbered 0 to 3.
      if (val & MC_START) {
        u32 cfg = regs_.get(MC_CONFIG);
        mc_block_ = (cfg >> 8) & 0xf;
        mc_count_ = ((cfg >> 16) & 0xf) + 1;
        mc_addr_ = regs_.get(MC_ADDR);
        mc_active_ = true;
      }
      break;
    default:
      break;
  }
  // Also needed for writes that only acknowledge: active_ must drop the cleared source for its
  // next rise to fire.
  return update_irq();
}

// ---- master cache and the internal blocks ----

u32 VatekAsic::block_read(unsigned block, u32 addr) {
  // An armed failure hits one word and disarms itself. The read still returns the block's value,
  // so only the error bit and the address in MC_ADDR tell the driver.
  if (mc_fail_next_) {
    mc_fail_next_ = false;
    regs_.set_bits(MC_CONFIG, MC_ERROR);
    regs_.set(MC_ADDR, addr);
  }
  u32 v = ALL;
  if (block == BLOCK_FE) return fe_read(addr);
  if (block == BLOCK_TOP) {
    top_.bus_read(addr, &v);
    return v;
  }
  unmodelled_++;
  std::fprintf(stderr, "hw: vatek-asic: master-cache read of block %u\n", block);
  return v;
}

void VatekAsic::block_write(unsigned block, u32 addr, u32 val) {
  if (mc_fail_next_) {
    mc_fail_next_ = false;
    regs_.set_bits(MC_CONFIG, MC_ERROR);
    // Overwrites the register, not mc_addr_, so the remaining words of the transfer still go to
    // their own addresses.
    regs_.set(MC_ADDR, addr);
    return;  // the failed word does not reach the block
  }
  if (block == BLOCK_FE) return fe_write(addr, val);
  if (block == BLOCK_TOP) {
    top_.bus_write(addr, val);
    return;
  }
  unmodelled_++;
  std::fprintf(stderr, "hw: vatek-asic: master-cache write of block %u\n", block);
}

u32 VatekAsic::fe_read(u32 addr) {
  for (Cache &c : caches_)
    if (in(addr, c.entries_reg, CACHE_ENTRIES * CACHE_ENTRY_WORDS * 4)) {
      // The entries lie flat in address space: dividing by the words per entry gives the entry,
      // the remainder the word within it.
      u32 w = (addr - c.entries_reg) / 4;
      return c.e[w / CACHE_ENTRY_WORDS][w % CACHE_ENTRY_WORDS];
    }
  if (in(addr, EOAM_TABLE, EOAM_ENTRIES * 4)) return eoam_[(addr - EOAM_TABLE) / 4];
  // Reports the enabled causes of both sub-blocks before the top enable is applied, so software
  // can see a cause here that kiro_level holds back.
  if (addr == FE_TOP_PEND)
    return ((*row_.fe_b_pend & *row_.fe_b_en) ? 0x1 : 0) | ((*row_.fe_a_pend & *row_.fe_a_en) ? 0x4 : 0);
  u32 v;
  fe_.bus_read(addr, &v);
  return v;
}

void VatekAsic::fe_write(u32 addr, u32 val) {
  // The table applies write-one-to-clear first, so a write to a cache's valid words frees entries
  // here. The caller, write_locked, updates the interrupt afterwards.
  if (!fe_.bus_write(addr, val)) return;
  switch (addr) {
    case FE_A_EN_CLR:
      fe_.clear_bits(FE_A_EN, val);
      break;
    case FE_A_CAUSE:
    case FE_B_CAUSE: {
      // A learning cause acknowledged while its cache holds valid entries
      // with the interrupt on is latched again: an entry learned after the
      // driver read its valid word is announced, not left unseen.
      u32 pend = addr == FE_A_CAUSE ? FE_A_PEND : FE_B_PEND;
      // Clear first, then let learned latch again; in the other order the clear would wipe the new
      // announcement.
      fe_.clear_bits(pend, val);
      for (Cache &c : caches_)
        if (c.pend_reg == pend && (val & c.pend_bit)) learned(c);
      break;
    }
    case EOAM_ACK_MASK:
      // An acknowledgement that leaves entries valid latches the cause again:
      // an event stored after the driver read the valid word, and before it
      // acknowledged the cause, is announced once more and not left unseen.
      if (fe_.get(EOAM_ACK_CTL) != 1) break;
      // Only the entries named in the mask are freed. With valid bits 0b111 and a mask of 0b011,
      // 0b100 remains and the cause is set again.
      fe_.clear_bits(EOAM_VALID, val);
      if (fe_.get(EOAM_VALID)) fe_.set_bits(FE_A_PEND, FE_A_PEND_EOAM);
      break;
    default:
      // The enable and disable registers are write-only triggers that act on bit 0, and the state
      // itself lives in int_en. Disabling stops new announcements but leaves a pending bit already
      // latched.
      for (Cache &c : caches_) {
        if (addr == c.int_en_reg && (val & 1)) {
          c.int_en = true;
          learned(c);  // entries that wait are announced again
        }
        if (addr == c.int_dis_reg && (val & 1)) c.int_en = false;
      }
      break;
  }
}

// A cache with valid entries and its interrupt on raises its learning bit.
void VatekAsic::learned(Cache &c) {
  // Four 32-bit valid words, one bit per entry. One set bit in any of them is enough.
  bool any = false;
  for (unsigned w = 0; w < 4; w++) any |= fe_.get(c.valid_reg + 4 * w) != 0;
  if (any && c.int_en) fe_.set_bits(c.pend_reg, c.pend_bit);
}

// ---- wires ----

// The packet sources are not latched in the pending register: they follow the
// packet engine's status registers. Raising one sets the status of queue 0 (as
// the engine would on a completion or an error there), so the driver's
// acknowledgement of that status ends it, as it ends the engine's own.
void VatekAsic::set_packet_sources_locked(u32 bits, bool on) {
  // Each source is paired with the status bit that packet_level derives it from. Lowering a
  // receive or error source clears queue 0's bit only, so another queue's status can keep that
  // source up.
  const struct {
    u32 src, reg, status;
  } map[] = {
      {.src = SRC_RX_DONE, .reg = RX_DONE, .status = 1u},
      {.src = SRC_RX_ERROR, .reg = RX_ERROR, .status = 1u},
      {.src = SRC_TX_ERROR, .reg = TX_STATUS, .status = 1u << 8},
      {.src = SRC_TX_DONE, .reg = IND_STATUS, .status = SRC_TX_DONE},
  };
  for (const auto &m : map) {
    if (!(bits & m.src)) continue;
    if (on)
      regs_.set_bits(m.reg, m.status);
    else
      regs_.clear_bits(m.reg, m.status);
  }
}

void VatekAsic::raise_irq(u32 bits) {
  bool fire;
  {
    std::lock_guard<Mutex> g(lock_);
    // The forwarding engine's bit is dropped because its level comes from its own tree, and packet
    // sources go to their status registers. Latching either here would leave a cause that their
    // normal acknowledgements could not end.
    regs_.set_bits(PENDING, bits & ~(1u << KIRO_BIT) & ~PACKET_SOURCES);
    set_packet_sources_locked(bits, true);
    fire = update_irq();
  }
  send(fire);
}

void VatekAsic::lower_irq(u32 bits) {
  std::lock_guard<Mutex> g(lock_);
  regs_.clear_bits(PENDING, bits & ~PACKET_SOURCES);
  set_packet_sources_locked(bits, false);
  // The result is dropped because this call serves to take the lowered sources out of active_, so
  // that raising them again sends a new message.
  update_irq();
}

// Stores an entry in the first free slot and returns false, changing nothing, when the cache is
// full. Even cache numbers select the first cache, odd ones the second.
bool VatekAsic::learn_mac(unsigned cache, const std::array<u32, CACHE_ENTRY_WORDS> &entry) {
  bool fire;
  {
    std::lock_guard<Mutex> g(lock_);
    Cache &c = caches_[cache & 1];
    unsigned slot = CACHE_ENTRIES;
    for (unsigned e = 0; e < CACHE_ENTRIES && slot == CACHE_ENTRIES; e++)
      if (!(fe_.get(c.valid_reg + 4 * (e / 32)) & (1u << (e % 32)))) slot = e;
    if (slot == CACHE_ENTRIES) return false;
    c.e[slot] = entry;
    // Entry 37, for example, is bit 5 of the second valid word, at valid_reg + 4.
    fe_.set_bits(c.valid_reg + 4 * (slot / 32), 1u << (slot % 32));
    // With the cache's interrupt off the entry just waits, and enabling the interrupt announces it
    // through learned.
    if (c.int_en) fe_.set_bits(c.pend_reg, c.pend_bit);
    fire = update_irq();
  }
  send(fire);
  return true;
}

bool VatekAsic::eoam_event(u32 word) {
  bool fire;
  {
    std::lock_guard<Mutex> g(lock_);
    u32 valid = fe_.get(EOAM_VALID);
    // Takes the lowest free entry: valid bits 0b1011 give entry 2 and become 0b1111. When all are
    // in use the event is refused and no cause is raised.
    unsigned b = 0;
    while (b < EOAM_ENTRIES && (valid & (1u << b))) b++;
    if (b == EOAM_ENTRIES) return false;
    eoam_[b] = word;
    fe_.set(EOAM_VALID, valid | (1u << b));
    fe_.set_bits(FE_A_PEND, FE_A_PEND_EOAM);
    fire = update_irq();
  }
  send(fire);
  return true;
}

// Raises the event cause with no valid entry behind it, the case where a handler is called and
// finds nothing to read.
void VatekAsic::eoam_empty_cause() {
  bool fire;
  {
    std::lock_guard<Mutex> g(lock_);
    fe_.set(EOAM_VALID, 0);
    eoam_.fill(0);
    *row_.fe_a_pend |= FE_A_PEND_EOAM;
    fire = update_irq();
  }
  send(fire);
}

void VatekAsic::set_temperature(u32 v) {
  std::lock_guard<Mutex> g(lock_);
  top_.set(TOP_TEMP, v);
}

// Changes only the id register in BAR 0, not the PCI device ID given to the base class.
void VatekAsic::set_device_id(u32 v) {
  std::lock_guard<Mutex> g(lock_);
  regs_.set(ID, v);
}

// Shows the error state at once, without any transfer taking place. fail_next_mc_transfer instead
// waits for a word to move.
void VatekAsic::inject_mc_error(u32 addr) {
  std::lock_guard<Mutex> g(lock_);
  regs_.set_bits(MC_CONFIG, MC_ERROR);
  regs_.set(MC_ADDR, addr);
}

void VatekAsic::fail_next_mc_transfer() {
  std::lock_guard<Mutex> g(lock_);
  // Used up by the next data word read or written, not by the next start command.
  mc_fail_next_ = true;
}

// ---- state ----

u32 VatekAsic::reg(u32 off) {
  std::lock_guard<Mutex> g(lock_);
  if (off == PENDING) return pending_word();
  if (off == IND_STATUS) return packet_level() | *row_.ind_status;
  return regs_.get(off);
}

u32 VatekAsic::top_reg(u32 addr) {
  std::lock_guard<Mutex> g(lock_);
  return top_.get(addr);
}

// Reads the table alone. The computed top pending word, the cache entries and the event words are
// served only by fe_read.
u32 VatekAsic::fe_reg(u32 addr) {
  std::lock_guard<Mutex> g(lock_);
  return fe_.get(addr);
}

unsigned VatekAsic::cache_used(unsigned cache) {
  std::lock_guard<Mutex> g(lock_);
  unsigned n = 0;
  for (unsigned w = 0; w < 4; w++) n += (unsigned)__builtin_popcount(fe_.get(caches_[cache & 1].valid_reg + 4 * w));
  return n;
}

unsigned VatekAsic::eoam_used() {
  std::lock_guard<Mutex> g(lock_);
  return (unsigned)__builtin_popcount(fe_.get(EOAM_VALID));
}

bool VatekAsic::path_enabled() {
  std::lock_guard<Mutex> g(lock_);
  // The same condition that update_irq uses to let sources through.
  return path_on_ && !(regs_.get(PATH_CTL0) & 1);
}

unsigned VatekAsic::msis() const {
  std::lock_guard<Mutex> g(lock_);
  return msis_;
}

unsigned VatekAsic::unmodelled() const {
  std::lock_guard<Mutex> g(lock_);
  // Adds the accesses refused in this class to those that each of the three tables counted itself.
  return unmodelled_ + regs_.unmodelled_accesses() + top_.unmodelled_accesses() + fe_.unmodelled_accesses();
}

std::vector<VatekAccess> VatekAsic::log() const {
  std::lock_guard<Mutex> g(lock_);
  return log_.entries();
}

std::vector<VatekAccess> VatekAsic::writes() const {
  std::lock_guard<Mutex> g(lock_);
  std::vector<VatekAccess> w;
  for (const VatekAccess &a : log_.entries())
    if (a.write) w.push_back(a);
  return w;
}

// Empties the access log only; the message and unmodelled counts keep running.
void VatekAsic::clear_log() {
  std::lock_guard<Mutex> g(lock_);
  log_.clear();
}

}  // namespace hw
