/*
 * Moves binary records between user memory and the driver devices: each request is read, parsed,
 * given to a policy and answered, while punted packets are received and injected through a buffer
 * of their own. Sys sends every call either to the process it was given or to the user runtime,
 * and both device classes act only through it. A class's open must succeed before its reads and
 * writes, since descriptors start at -1 and the buffer address at 0. One object's calls share its
 * buffer and vectors, so they must not overlap.
 */
#include "fixup_manager.h"

#include <cstring>

#include "uapi/asm/errno.h"
#include "user/ulib.h"
#include "vpkt/vkif.h"

namespace rpactors {

namespace {
constexpr size_t kBuf = 1 << 17;
// Requests land at offset 0 of the buffer, answers at 4096 and statistics at 8192. An answer
// longer than 4096 bytes runs over the statistics area, which works because each area is filled
// and used up within one call.
constexpr uint32_t kAnswerAt = 4096, kIoctlAt = 8192;

constexpr size_t kScratch = 4096;

// Reads n bytes of user memory into v (its storage is kept from call to call).
void peek_into(Sys &s, uint32_t uaddr, size_t n, std::vector<uint8_t> &v) {
  v.resize(n);
  if (n) s.peek(uaddr, v.data(), n);
}
}  // namespace

// p_ already holds its null default here, as it is declared before scratch_, so alloc takes the
// runtime branch.
Sys::Sys() : scratch_(alloc(kScratch)) {}

long Sys::open(const std::string &path, int flags) {
  if (p_) return p_->open(path, flags);
  // The test is >= because the closing NUL needs a byte too: a path of 4095 characters fits and
  // one of 4096 does not.
  if (!scratch_ || path.size() >= kScratch) return -ENAMETOOLONG;
  ulib::store(scratch_, path.c_str(), path.size() + 1);
  return ulib::open(scratch_, flags, 0644);
}

long Sys::close(int fd) { return p_ ? p_->close(fd) : ulib::close(fd); }
long Sys::read(int fd, uint32_t ubuf, size_t n) { return p_ ? p_->read(fd, ubuf, n) : ulib::read(fd, ubuf, n); }
long Sys::write(int fd, uint32_t ubuf, size_t n) { return p_ ? p_->write(fd, ubuf, n) : ulib::write(fd, ubuf, n); }
long Sys::ioctl(int fd, unsigned cmd, unsigned long arg) {
  return p_ ? p_->ioctl(fd, cmd, arg) : ulib::ioctl(fd, cmd, arg);
}

long Sys::poll(std::vector<ppc_pollfd> &fds, long timeout_ms) {
  if (p_) return p_->poll(fds, timeout_ms);
  size_t bytes = fds.size() * sizeof(ppc_pollfd);
  if (!scratch_ || bytes > kScratch) return -EINVAL;
  ulib::store(scratch_, fds.data(), bytes);
  long r = ulib::poll(scratch_, fds.size(), timeout_ms);
  // The kernel reports ready events in the user copy, so the array has to come back before the
  // caller can see them.
  ulib::load(scratch_, fds.data(), bytes);
  return r;
}

uint32_t Sys::alloc(size_t n) {
  if (p_) return p_->alloc(n);
  // Rounds up to whole 4096-byte pages: 1 becomes 4096 and 4097 becomes 8192.
  long a = ulib::mmap(0, (uint32_t)((n + 4095) & ~size_t(4095)), PPC_PROT_READ | PPC_PROT_WRITE,
                      PPC_MAP_PRIVATE | PPC_MAP_ANONYMOUS);
  return a < 0 ? 0 : (uint32_t)a;
}

void Sys::poke(uint32_t uaddr, const void *data, size_t n) {
  if (p_) p_->poke(uaddr, data, n);
  else ulib::store(uaddr, data, n);
}

void Sys::peek(uint32_t uaddr, void *data, size_t n) {
  if (p_) p_->peek(uaddr, data, n);
  else ulib::load(uaddr, data, n);
}

// The record is checked whole before *out changes; the parts are copied into
// out's own vectors, whose storage a caller that reuses one request keeps.
bool parse_request(const std::vector<uint8_t> &rec, FixupRequest *out) {
  if (rec.size() < VKIF_HDR_LEN) return false;
  struct tbif_fixup_request_hdr h;
  std::memcpy(&h, rec.data(), sizeof h);
  // The header must account for the record exactly, so a truncated read fails here before any part
  // is looked at.
  if (VKIF_HDR_LEN + (size_t)h.parts_size != rec.size()) return false;
  const uint32_t parts = h.parts;
  // The parts carry no offsets; p walks them in the fixed order ASIC header, QRX header, sample,
  // and each length is checked against what is left before p moves.
  const uint8_t *p = rec.data() + VKIF_HDR_LEN, *end = rec.data() + rec.size();
  const uint8_t *asic = nullptr, *qrx = nullptr, *sample = nullptr;
  uint32_t qrx_len = 0, sample_len = 0;
  if (parts & VKIF_PART_ASIC_HDR) {
    if (end - p < VKIF_ASIC_HDR_LEN) return false;
    asic = p;
    p += VKIF_ASIC_HDR_LEN;
  }
  if (parts & VKIF_PART_QRX_HDR) {
    if (end - p < 4) return false;
    qrx_len = vkif_get32(p);
    p += 4;
    // The check above leaves end - p at zero or more, so the cast cannot turn a negative distance
    // into a huge one. With 10 bytes left and a length of 10, only 6 remain after the length field
    // and the record is refused.
    if ((uint32_t)(end - p) < qrx_len) return false;
    qrx = p;
    p += qrx_len;
  }
  if (parts & VKIF_PART_SAMPLE) {
    if (end - p < 2) return false;
    sample_len = vkif_get16(p);
    p += 2;
    if ((uint32_t)(end - p) < sample_len) return false;
    sample = p;
    p += sample_len;
  }
  if (p != end) return false;
  FixupRequest &r = *out;
  r.size = (uint32_t)rec.size();
  r.version = h.version;
  r.word = h.word;
  r.parts = parts;
  r.handle = h.handle;
  r.pkt_len = h.pkt_len;
  r.seq = h.seq;
  if (asic)
    r.asic_hdr.assign(asic, asic + VKIF_ASIC_HDR_LEN);
  else
    r.asic_hdr.clear();
  // The pointer, not the length, marks a part as present. A QRX part of length 0 also ends as an
  // empty vector, and only r.parts tells it from a missing one.
  if (qrx)
    r.qrx_hdr.assign(qrx, qrx + qrx_len);
  else
    r.qrx_hdr.clear();
  if (sample)
    r.sample.assign(sample, sample + sample_len);
  else
    r.sample.clear();
  return true;
}

std::vector<uint8_t> encode_answer(const FixupAnswer &a) {
  std::vector<uint8_t> v;
  encode_answer(a, v);
  return v;
}

// The record is laid out in place: v is sized once and each part stored at
// its offset (its storage is kept from answer to answer).
void encode_answer(const FixupAnswer &a, std::vector<uint8_t> &v) {
  // This sum has to match the stores below byte for byte. A 48-byte ASIC header with a 4-byte
  // prepend, for example, takes VKIF_HDR_LEN + 48 + 8.
  const size_t n = VKIF_HDR_LEN + a.asic_hdr.size() + (a.prepend ? 4 + a.prepend_bytes.size() : 0) +
                   (a.echo_sample ? 2 + a.sample.size() : 0) + (a.rewrite ? 4 + a.rw_bytes.size() : 0);
  v.resize(n);
  uint8_t *p = v.data();
  // A new ASIC header is announced by being non-empty, the other parts by their flags, so a
  // prepend, sample or rewrite of length 0 can still be sent.
  uint32_t parts = (a.asic_hdr.empty() ? 0 : VKIF_PART_ASIC_HDR) | (a.prepend ? VKIF_PART_PREPEND : 0) |
                   (a.echo_sample ? VKIF_PART_SAMPLE : 0) | (a.rewrite ? VKIF_PART_REWRITE : 0);
  // resize leaves kept bytes as they were, so without this the header bytes not set below would
  // carry over from the previous answer.
  std::memset(p, 0, VKIF_HDR_LEN);
  vkif_put32(p + 4, VKIF_MAKE_WORD(a.queue, a.asic, a.dest) | (a.drop ? VKIF_WORD_DROP : 0));
  vkif_put32(p + 8, parts);
  p += VKIF_HDR_LEN;
  auto bytes = [&p](const std::vector<uint8_t> &b) {
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    p += b.size();
  };
  bytes(a.asic_hdr);
  if (a.prepend) {
    vkif_put32(p, (uint32_t)a.prepend_bytes.size());
    p += 4;
    bytes(a.prepend_bytes);
  }
  if (a.echo_sample) {
    vkif_put16(p, (uint16_t)a.sample.size());
    p += 2;
    bytes(a.sample);
  }
  if (a.rewrite) {
    vkif_put16(p, a.rw_old);
    vkif_put16(p + 2, (uint16_t)a.rw_bytes.size());
    p += 4;
    bytes(a.rw_bytes);
  }
}

long FixupManager::open() {
  if (!buf_) buf_ = s_.alloc(kBuf);
  const char *names[2] = {VKIF_RX_DEV, VKIF_TX_DEV};
  for (int d = 0; d < 2; d++) {
    // A device that is already open is kept, so open may be called again; a failure closes both,
    // so the manager is not left with only one.
    if (fd_[d] >= 0) continue;
    long fd = s_.open(names[d], PPC_O_RDWR | PPC_O_NONBLOCK);
    if (fd < 0) {
      close();
      return fd;
    }
    fd_[d] = (int)fd;
  }
  return 0;
}

void FixupManager::close() {
  for (int &fd : fd_) {
    if (fd >= 0) s_.close(fd);
    // Marking the slot closed lets close run again, as it does from the destructor after an
    // explicit call.
    fd = -1;
  }
}

long FixupManager::read_request(Dev d, FixupRequest *req, size_t room) {
  // The cap keeps a request from running into the answer area.
  if (room > kAnswerAt) room = kAnswerAt;
  long n = s_.read(fd_[d], buf_, room);
  // With a null req the record is read but neither copied nor parsed, and only the read's result
  // comes back.
  if (n > 0 && req) {
    peek_into(s_, buf_, (size_t)n, rec_);
    if (!parse_request(rec_, req)) return -EPROTO;
  }
  return n;
}

long FixupManager::write_raw(Dev d, const std::vector<uint8_t> &bytes) {
  if (bytes.size() > kBuf - kAnswerAt) return -E2BIG;
  if (!bytes.empty()) s_.poke(buf_ + kAnswerAt, bytes.data(), bytes.size());
  return s_.write(fd_[d], buf_ + kAnswerAt, bytes.size());
}

long FixupManager::answer(Dev d, const FixupAnswer &a) {
  encode_answer(a, ans_);
  return write_raw(d, ans_);
}

// Takes the devices in turn; one that had nothing waiting is left out until
// neither has had anything, and then both are read once more: a request that
// came meanwhile (an answer may lead to one) is served before returning.
unsigned FixupManager::serve(const Policy &policy) {
  unsigned answered = 0;
  bool idle[2] = {false, false};
  FixupRequest req;
  for (bool last_look = false;;) {
    bool any = false;
    for (Dev d : {RX, TX}) {
      if (idle[d]) continue;
      long n = read_request(d, &req);
      // This also takes in -EPROTO, so a malformed record sets its device aside until the closing
      // look.
      if (n <= 0) {  // nothing waits, or the driver dropped the packet
        idle[d] = true;
        continue;
      }
      any = true;
      // Only a successful write is counted, but a failed one still counts as activity and keeps
      // the loop going.
      if (answer(d, policy(d, req)) > 0) answered++;
    }
    if (any) {
      last_look = false;
      continue;
    }
    // With one request on RX, the first pass answers it and finds TX empty, the second finds RX
    // empty and clears both marks, and the third finds nothing and ends the loop.
    if (last_look) break;
    last_look = true;
    idle[RX] = idle[TX] = false;
  }
  return answered;
}

std::vector<uint32_t> FixupManager::stats() {
  struct tbif_stats_rec rec;
  std::vector<uint32_t> w;
  // Either descriptor will do for the statistics; with neither open the result is an empty vector,
  // which callers tell by its size.
  int fd = fd_[RX] >= 0 ? fd_[RX] : fd_[TX];
  if (fd < 0 || s_.ioctl(fd, VKIF_IOC_GET_STATS, buf_ + kIoctlAt)) return w;
  s_.peek(buf_ + kIoctlAt, &rec, sizeof rec);
  for (int i = 0; i < TBIF_STATS_WORDS; i++) w.push_back(rec.w[i]);
  return w;
}

long FixupManager::clear_stats() {
  int fd = fd_[RX] >= 0 ? fd_[RX] : fd_[TX];
  return fd < 0 ? -EBADF : s_.ioctl(fd, VKIF_IOC_CLEAR_STATS, 0);
}

// ---- punt consumer ----

long PuntConsumer::open() {
  if (!buf_) buf_ = s_.alloc(kBuf);
  if (fd_ >= 0) return 0;
  long fd = s_.open("/proc/dravi_pkt", PPC_O_RDWR);
  if (fd < 0) return fd;
  fd_ = (int)fd;
  return 0;
}

void PuntConsumer::close() {
  if (fd_ >= 0) s_.close(fd_);
  fd_ = -1;
}

bool PuntConsumer::receive(Delivered *out) {
  long n = s_.read(fd_, buf_, kBuf);
  // Errors, an empty read and a record shorter than its head all come back as false, with *out
  // unchanged.
  if (n < 8) return false;
  // One read of user memory: the record whole, then its 8-byte head dropped.
  std::vector<uint8_t> &v = out->bytes;
  v.resize((size_t)n);
  s_.peek(buf_, v.data(), (size_t)n);
  out->instance = vkif_get32(v.data());
  v.erase(v.begin(), v.begin() + 8);
  return true;
}

long PuntConsumer::inject(uint32_t instance, uint32_t queue, const std::vector<std::vector<uint8_t>> &frags) {
  // The record is a 12-byte head, then all fragment lengths, then all fragment bytes, hence the
  // two loops below. Fragments of 10 and 20 bytes make 12 + 8 + 30 = 50.
  size_t total = 12 + 4 * frags.size();
  for (const auto &f : frags) total += f.size();
  if (total > kBuf) return -E2BIG;
  std::vector<uint8_t> &v = out_;
  v.resize(total);
  uint8_t *p = v.data();
  vkif_put32(p, instance);
  vkif_put32(p + 4, queue);
  vkif_put32(p + 8, (uint32_t)frags.size());
  p += 12;
  for (const auto &f : frags) {
    vkif_put32(p, (uint32_t)f.size());
    p += 4;
  }
  for (const auto &f : frags) {
    if (!f.empty()) std::memcpy(p, f.data(), f.size());
    p += f.size();
  }
  s_.poke(buf_, v.data(), v.size());
  return s_.write(fd_, buf_, v.size());
}

}  // namespace rpactors
