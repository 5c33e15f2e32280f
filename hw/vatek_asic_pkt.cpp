// The forwarding ASIC's packet engine: receive and transmit descriptor rings in
// system memory, the per-queue status registers behind the packet interrupt
// sources, the packet and cell counters, and the traffic source.
#include <cstdio>
#include <cstring>

#include "hw/machine.h"
#include "hw/vatek_asic.h"

namespace hw {

using namespace vatek;

namespace {

constexpr u32 RING_SPAN = 0x200;  // one register kind per 0x200 bytes
constexpr u32 PAD_AREA = 256 - HDR_SIZE;  // data bytes that share the first 256 with the header

bool in(u32 a, u32 base, u32 len) { return a - base < len; }

// Descriptors the ASIC may fill: from the write register up to the read register.
u32 room_of(const u32 *r) {
  u32 rd = r[RING_READ], wr = r[RING_WRITE];
  return (rd >= wr ? rd - wr : rd + (r[RING_END] - r[RING_START]) - wr) / DESC_SIZE;
}

u32 next_desc(const u32 *r, u32 d) { return d + DESC_SIZE >= r[RING_END] ? r[RING_START] : d + DESC_SIZE; }

// Bytes of a packet on the wire: its data with the cell pad inside the first 256.
size_t wire_len(const VatekPunt &p) {
  u32 pad = p.header[12] & 0x3f;
  return p.data.size() + (pad && p.data.size() > PAD_AREA - pad ? pad : 0);
}

u32 descs_for(size_t len, u32 bufsize) { return len == 0 ? 1 : (u32)((len + bufsize - 1) / bufsize); }

}  // namespace

// Interrupt sources that follow the packet engine's status registers.
u32 VatekAsic::packet_level() const {
  u32 v = 0;
  if (*row_.rx_done) v |= SRC_RX_DONE;
  if (*row_.rx_error) v |= SRC_RX_ERROR;
  if (*row_.tx_status & 0xf00) v |= SRC_TX_ERROR;
  return v | (*row_.ind_status & SRC_TX_DONE);
}

// Ring registers: 0x71000 + kind * 0x200 + 4q (receive, five kinds, 32 queues)
// and 0x61000 + kind * 0x200 + 4q (transmit, four kinds, 4 queues). A write of a
// transmit ring's write register is the doorbell.
bool VatekAsic::ring_reg_access(u32 off, u32 *val, bool write) {
  bool tx;
  u32 rel;
  if (in(off, RX_RING, 5 * RING_SPAN)) {
    tx = false;
    rel = off - RX_RING;
  } else if (in(off, TX_RING, 4 * RING_SPAN)) {
    tx = true;
    rel = off - TX_RING;
  } else {
    return false;
  }
  unsigned kind = rel / RING_SPAN, q = (rel % RING_SPAN) / 4;
  if (q >= (tx ? TX_QUEUES : RX_QUEUES)) return false;  // unmodelled: reported by the table
  u32 &r = tx ? tx_ring_[kind][q] : rx_ring_[kind][q];
  if (!write) {
    *val = r;
    return true;
  }
  r = *val;
  if (tx && kind == RING_WRITE) tx_run_locked(q);
  return true;
}

bool VatekAsic::ring_ok(const u32 *r) const {
  u32 s = r[RING_START], e = r[RING_END];
  auto inside = [&](u32 a) { return a >= s && a < e && (a - s) % DESC_SIZE == 0; };
  return s < e && (e - s) % DESC_SIZE == 0 && inside(r[RING_READ]) && inside(r[RING_WRITE]);
}

void VatekAsic::count64(u32 *const pair[2], u64 add) {
  u64 v = ((u64)*pair[0] << 32 | *pair[1]) + add;
  *pair[0] = (u32)(v >> 32);
  *pair[1] = (u32)v;
}

// ---- receive ----

bool VatekAsic::punt_locked(const VatekPunt &p) {
  unsigned q = p.queue;
  if (q >= RX_QUEUES) return false;
  u32 r[5];
  for (unsigned k = 0; k < 5; k++) r[k] = rx_ring_[k][q];
  if (!machine() || !(*row_.rx_ctl & 1) || !ring_ok(r) || r[RING_BUFSIZE] == 0) {
    rx_dropped_[q]++;
    return false;
  }
  // The bytes as they land in the buffers, the cell pad inside the first 256.
  std::vector<u8> padded;
  if (size_t pad = wire_len(p) - p.data.size()) {
    padded = p.data;
    padded.insert(padded.begin() + (PAD_AREA - pad), pad, 0xee);
  }
  const std::vector<u8> &wire = padded.empty() ? p.data : padded;
  u32 bufsize = r[RING_BUFSIZE];
  u32 n = descs_for(wire.size(), bufsize);
  if (n > room_of(r)) {
    rx_dropped_[q]++;
    *row_.rx_error |= 1u << q;
    return false;
  }
  u32 d = r[RING_WRITE];
  size_t at = 0;
  for (u32 k = 0; k < n; k++) {
    u8 desc[8];
    if (!dma_read(d, desc, 4)) {
      rx_dropped_[q]++;
      *row_.rx_error |= 1u << q;
      return false;
    }
    u32 chunk = (u32)std::min<size_t>(bufsize, wire.size() - at);
    u32 status = chunk | (HDR_SIZE / 4) << 16;
    if (k == 0) status |= DESC_SOP | p.status;
    if (k == n - 1) status |= DESC_EOP;
    if (!dma_write(get_be32(desc), wire.data() + at, chunk)) {
      rx_dropped_[q]++;
      *row_.rx_error |= 1u << q;
      return false;
    }
    if (k == 0) dma_write(d + 8, p.header.data(), HDR_SIZE);
    // The status last: software sees a descriptor only once it is complete.
    put_be32(desc + 4, status);
    dma_write(d + 4, desc + 4, 4);
    at += chunk;
    d = next_desc(r, d);
  }
  rx_ring_[RING_WRITE][q] = d;
  *row_.rx_done |= 1u << q;
  count64(row_.rx_pkts, 1);
  count64(row_.rx_cells, p.header[2]);
  rx_punted_++;
  return true;
}

bool VatekAsic::punt(const VatekPunt &p) {
  bool ok, fire;
  {
    std::lock_guard<Mutex> g(lock_);
    ok = punt_locked(p);
    fire = update_irq();
  }
  send(fire);
  return ok;
}

// The header as the ASIC builds it: the length as (cells x 64 - adjust), the
// data's own length, with a zero cell-count delta.
void VatekAsic::make_packet_into(const VatekTraffic &t, u32 number, VatekPunt *pp) {
  VatekPunt &p = *pp;
  p.queue = t.queue;
  p.header = {};
  p.status = t.status;
  u32 cells = (u32)((t.len + 63) / 64);
  p.header[2] = (u8)cells;
  p.header[3] = (u8)(cells * 64 - t.len);
  put_be32(&p.header[4], t.di & 0x0fffffff);
  p.header[12] = t.cell_pad & 0x3f;
  put_be32(&p.header[44], number);
  // The bytes (number + i) & 0xff: runs of a 256-byte ramp.
  static const std::array<u8, 512> ramp = [] {
    std::array<u8, 512> r{};
    for (size_t i = 0; i < r.size(); i++) r[i] = (u8)i;
    return r;
  }();
  // Appended run by run: the bytes are written once, not zeroed first.
  p.data.clear();
  p.data.reserve(t.len);
  for (size_t i = 0; i < t.len; i += 256) {
    const u8 *run = ramp.data() + ((number + i) & 0xff);
    p.data.insert(p.data.end(), run, run + std::min<size_t>(256, t.len - i));
  }
}

VatekPunt VatekAsic::make_packet(const VatekTraffic &t, u32 number) {
  VatekPunt p;
  make_packet_into(t, number, &p);
  return p;
}

// Whether the packet's descriptors fit in its ring now (a ring that cannot take
// it for any other reason counts as fitting: the punt drops it).
bool VatekAsic::rx_fits_locked(const VatekPunt &p) const {
  if (p.queue >= RX_QUEUES) return true;
  u32 r[5];
  for (unsigned k = 0; k < 5; k++) r[k] = rx_ring_[k][p.queue];
  if (!ring_ok(r) || r[RING_BUFSIZE] == 0) return true;
  return descs_for(wire_len(p), r[RING_BUFSIZE]) <= room_of(r);
}

// The source posts a burst, as many packets as the rings take, and raises the
// interrupt once the burst is in: a batch is one interrupt. A packet that finds
// its ring full waits for the interrupt of the burst before it, then is punted
// (or dropped) as a single packet would be.
unsigned VatekAsic::traffic(const VatekTraffic &t) {
  unsigned sent = 0, i = 0;
  VatekPunt p;  // one buffer for the whole run
  while (i < t.count) {
    bool fire;
    {
      std::lock_guard<Mutex> g(lock_);
      for (unsigned burst = 0; i < t.count; i++, burst++) {
        make_packet_into(t, (u32)rx_punted_, &p);
        if (burst && !rx_fits_locked(p)) break;
        if (punt_locked(p)) sent++;
      }
      fire = update_irq();
    }
    send(fire);
  }
  return sent;
}

void VatekAsic::rx_error(u32 queue_bits) {
  bool fire;
  {
    std::lock_guard<Mutex> g(lock_);
    regs_.set_bits(RX_ERROR, queue_bits);
    fire = update_irq();
  }
  send(fire);
}

// ---- transmit ----

// Takes the ring's descriptors from the read register up to the write register.
void VatekAsic::tx_run_locked(unsigned q) {
  u32 r[4];
  for (unsigned k = 0; k < 4; k++) r[k] = tx_ring_[k][q];
  if (!machine() || tx_hold_ || !(*row_.tx_ctl & 1) || !ring_ok(r)) return;
  u32 d = r[RING_READ];
  while (d != r[RING_WRITE]) {
    u8 desc[DESC_SIZE];
    VatekSent s{.queue = q, .control = 0, .header = {}, .data = {}};
    if (!spare_.empty()) {
      s.data = std::move(spare_.back());
      spare_.pop_back();
    }
    bool ok = dma_read(d, desc, DESC_SIZE);
    if (ok) {
      s.control = get_be32(desc + 4);
      std::memcpy(s.header.data(), desc + 8, HDR_SIZE);
      s.data.resize(s.control & 0xffff);
      ok = dma_read(get_be32(desc), s.data.data(), s.data.size());
    }
    if (ok) {
      count64(row_.tx_pkts, 1);
      count64(row_.tx_cells, s.header[2]);
      if (!(s.control & DESC_NO_INTR)) {
        *row_.tx_status |= 1u << q;
        *row_.ind_status |= SRC_TX_DONE;
      }
      sent_.push_back(std::move(s));
    } else {
      *row_.tx_status |= 1u << (8 + q);
      spare_.push_back(std::move(s.data));
    }
    d = next_desc(r, d);
  }
  tx_ring_[RING_READ][q] = d;
}

void VatekAsic::tx_hold(bool hold) {
  bool fire;
  {
    std::lock_guard<Mutex> g(lock_);
    tx_hold_ = hold;
    for (unsigned q = 0; q < TX_QUEUES; q++) tx_run_locked(q);
    fire = update_irq();
  }
  send(fire);
}

void VatekAsic::tx_error(unsigned queue) {
  bool fire;
  {
    std::lock_guard<Mutex> g(lock_);
    regs_.set_bits(TX_STATUS, 1u << (8 + (queue & 3)));
    fire = update_irq();
  }
  send(fire);
}

// ---- state ----

u32 VatekAsic::ring_reg(bool tx, unsigned kind, unsigned queue) {
  std::lock_guard<Mutex> g(lock_);
  if (tx) return kind < 4 && queue < TX_QUEUES ? tx_ring_[kind][queue] : 0;
  return kind < 5 && queue < RX_QUEUES ? rx_ring_[kind][queue] : 0;
}

unsigned VatekAsic::rx_room(unsigned queue) {
  std::lock_guard<Mutex> g(lock_);
  if (queue >= RX_QUEUES) return 0;
  u32 r[5];
  for (unsigned k = 0; k < 5; k++) r[k] = rx_ring_[k][queue];
  return ring_ok(r) ? room_of(r) : 0;
}

u64 VatekAsic::rx_punted() const {
  std::lock_guard<Mutex> g(lock_);
  return rx_punted_;
}

u64 VatekAsic::rx_dropped(unsigned queue) const {
  std::lock_guard<Mutex> g(lock_);
  return queue < RX_QUEUES ? rx_dropped_[queue] : 0;
}

std::vector<VatekSent> VatekAsic::sent() const {
  std::lock_guard<Mutex> g(lock_);
  return sent_;
}

size_t VatekAsic::sent_count() const {
  std::lock_guard<Mutex> g(lock_);
  return sent_.size();
}

void VatekAsic::clear_sent() {
  std::lock_guard<Mutex> g(lock_);
  // The frames' buffers are kept (up to kSpareMax) for the frames sent next.
  for (VatekSent &s : sent_)
    if (spare_.size() < kSpareMax) spare_.push_back(std::move(s.data));
  sent_.clear();
}

}  // namespace hw
