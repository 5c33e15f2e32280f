// User-space actors of the packet road, acting only through system calls as
// processes of the board's network OS do: the fix-up manager, which reads a
// request for every packet on /dev/vkif_rx and /dev/vkif_tx and answers it,
// and a punt consumer, which takes the packets the punt module delivers and
// hands it packets to inject.
//
// Both reach the kernel through a Sys: the system calls and the memory of the
// process they act in, either a program of their own (the registered programs
// of programs.h) or a process a test drives step by step.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "user/process.h"

namespace rpactors {

// The system calls and user memory of the process an actor acts in: the
// calling program (through the user runtime), or a process a test drives one
// system call at a time.
class Sys {
 public:
  Sys();  // the calling program
  explicit Sys(boardtest::UserProcess &p) : p_(&p) {}
  long open(const std::string &path, int flags);
  long close(int fd);
  long read(int fd, uint32_t ubuf, size_t n);
  long write(int fd, uint32_t ubuf, size_t n);
  long ioctl(int fd, unsigned cmd, unsigned long arg);
  long poll(std::vector<ppc_pollfd> &fds, long timeout_ms);
  // An anonymous read-write mapping of at least n bytes (0 when none).
  uint32_t alloc(size_t n);
  void poke(uint32_t uaddr, const void *data, size_t n);
  void peek(uint32_t uaddr, void *data, size_t n);

 private:
  boardtest::UserProcess *p_ = nullptr;
  uint32_t scratch_ = 0;  // the program's: where paths and poll records go
};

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
// The same into v, whose storage is kept.
void encode_answer(const FixupAnswer &a, std::vector<uint8_t> &v);

class FixupManager {
 public:
  enum Dev { RX = 0, TX = 1 };
  using Policy = std::function<FixupAnswer(Dev dev, const FixupRequest &req)>;

  explicit FixupManager(Sys &s) : s_(s) {}
  explicit FixupManager(boardtest::UserProcess &p) : own_(std::make_unique<Sys>(p)), s_(*own_) {}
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
  std::unique_ptr<Sys> own_;
  Sys &s_;
  int fd_[2] = {-1, -1};
  uint32_t buf_ = 0;
  std::vector<uint8_t> rec_, ans_;  // the last request read and answer written
};

// A packet as the punt module delivered it to a consumer.
struct Delivered {
  uint32_t instance = 0;
  std::vector<uint8_t> bytes;
};

class PuntConsumer {
 public:
  explicit PuntConsumer(Sys &s) : s_(s) {}
  explicit PuntConsumer(boardtest::UserProcess &p) : own_(std::make_unique<Sys>(p)), s_(*own_) {}
  ~PuntConsumer() { close(); }
  long open();
  void close();
  int fd() const { return fd_; }
  // The next delivered packet; false when none waits.
  bool receive(Delivered *out);
  // Hands the punt module one packet to inject, split into these fragments.
  long inject(uint32_t instance, uint32_t queue, const std::vector<std::vector<uint8_t>> &frags);

 private:
  std::unique_ptr<Sys> own_;
  Sys &s_;
  int fd_ = -1;
  uint32_t buf_ = 0;
  std::vector<uint8_t> out_;  // the last packet handed over
};

}  // namespace rpactors
