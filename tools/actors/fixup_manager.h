// User-space actors of the packet road, acting only through system calls as
// processes of the board's network OS do: the fix-up manager, which reads a
// request for every packet on /dev/vkif_rx and /dev/vkif_tx and answers it,
// and a punt consumer, which takes the packets the punt module delivers and
// hands it packets to inject.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/user.h"

namespace rpactors {

// A request as read: the header's fields and the parts present.
struct FixupRequest {
  uint32_t size = 0;  // bytes of the record
  uint8_t version = 0;
  uint32_t word = 0, parts = 0, handle = 0, pkt_len = 0, seq = 0;
  std::vector<uint8_t> asic_hdr;  // 48 bytes when present
  std::vector<uint8_t> qrx_hdr;
  std::vector<uint8_t> sample;
  uint32_t queue() const { return word >> 27; }
  uint32_t source() const { return (word >> 21) & 0xF; }
};

// An answer: where the packet goes and how its leading bytes change.
struct FixupAnswer {
  uint32_t queue = 0, asic = 0, dest = 0;
  bool drop = false;
  std::vector<uint8_t> asic_hdr;  // a new 48-byte ASIC header when not empty
  bool prepend = false;
  std::vector<uint8_t> prepend_bytes;
  std::vector<uint8_t> sample;    // echoed, skipped by the driver
  bool echo_sample = false;
  bool rewrite = false;
  uint16_t rw_old = 0;
  std::vector<uint8_t> rw_bytes;
};

// Parses a request record (false when it is malformed).
bool parse_request(const std::vector<uint8_t> &rec, FixupRequest *out);
std::vector<uint8_t> encode_answer(const FixupAnswer &a);

class FixupManager {
 public:
  enum Dev { RX = 0, TX = 1 };
  using Policy = std::function<FixupAnswer(Dev dev, const FixupRequest &req)>;

  explicit FixupManager(rptest::UserProcess &p) : p_(p) {}
  ~FixupManager() { close(); }
  // Opens both devices (non-blocking); a negative errno when one fails.
  long open();
  void close();
  int fd(Dev d) const { return fd_[d]; }
  // One request; the read's result (record size, 0, or a negative errno).
  long read_request(Dev d, FixupRequest *req, size_t room = 256);
  // One answer, as written bytes; the write's result.
  long answer(Dev d, const FixupAnswer &a);
  long write_raw(Dev d, const std::vector<uint8_t> &bytes);
  // Reads and answers every waiting request on both devices, in order, until
  // neither has one; returns the number answered.
  unsigned serve(const Policy &policy);
  // The statistics block (47 words), and clearing it.
  std::vector<uint32_t> stats();
  long clear_stats();

 private:
  rptest::UserProcess &p_;
  int fd_[2] = {-1, -1};
  uint32_t buf_ = 0;
};

// A packet as the punt module delivered it to a consumer.
struct Delivered {
  uint32_t instance = 0;
  std::vector<uint8_t> bytes;
};

class PuntConsumer {
 public:
  explicit PuntConsumer(rptest::UserProcess &p) : p_(p) {}
  ~PuntConsumer() { close(); }
  long open();
  void close();
  // The next delivered packet; false when none waits.
  bool receive(Delivered *out);
  // Hands the punt module one packet to inject, split into these fragments.
  long inject(uint32_t instance, uint32_t queue, const std::vector<std::vector<uint8_t>> &frags);

 private:
  rptest::UserProcess &p_;
  int fd_ = -1;
  uint32_t buf_ = 0;
};

}  // namespace rpactors
