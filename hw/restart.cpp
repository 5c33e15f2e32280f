// The machine's reset and the state a reset keeps for the next boot.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hw/machine.h"

namespace hw {

namespace {
// A page of RAM copied out whatever the leak and address checkers think of it:
// freed kernel pages are poisoned for the kernel, not for the reset. False
// when it is all zeros.
__attribute__((no_sanitize("address", "hwaddress"))) bool copy_page(const u8 *p, u8 *out, size_t n) {
  // Collects whether a nonzero word was seen. n must be a multiple of eight.
  bool any = false;
  for (size_t k = 0; k < n; k += sizeof(u64)) {
    u64 v = *reinterpret_cast<const volatile u64 *>(p + k);
    *reinterpret_cast<u64 *>(out + k) = v;
    any |= v != 0;
  }
  return any;
}

size_t state_header_size() {
  const long page = sysconf(_SC_PAGESIZE);
  // The header fills at least one whole page because restore_state maps the RAM image from just
  // behind it, and a file mapping must start on a page boundary.
  return page > 4096 ? (size_t)page : 4096;
}
}  // namespace

const char *reset_cause_name(ResetCause c) {
  switch (c) {
    case ResetCause::POWER_ON: return "power-on";
    case ResetCause::HARD_RESET_REQUEST: return "hard reset request";
    case ResetCause::WATCHDOG: return "watchdog";
    case ResetCause::CRASH_KERNEL: return "crash kernel";
  }
  return "unknown";
}

void Machine::request_reset(ResetCause cause, unsigned cpu) {
  ResetRecord rec;
  {
    std::lock_guard<std::mutex> g(reset_lock_);
    // The first request wins; one arriving while a reset is under way leaves the record untouched.
    if (in_reset_.exchange(true)) return;
    reset_.cause = (u32)cause;
    reset_.cpu = cpu;
    reset_.ram_size = desc_.ram_size;
    reset_.board_ns = clock_.now_ns();
    // Sampled before the cores are reset below, so the record shows the status that led to the
    // reset.
    for (unsigned n = 0; n < NR_CORES; n++) reset_.tsr_wrs[n] = cores_.mfspr(n, SPR_TSR) & TSR_WRS;
    rec = reset_;
  }
  // For a crash kernel the cores are disabled rather than reset.
  if (cause != ResetCause::CRASH_KERNEL) cores_.hard_reset();
  else
    for (unsigned n = 0; n < NR_CORES; n++) cores_.set_disabled(n, true);
  // Runs on a copy with the lock released, so the hook may call reset_record, which takes the same
  // non-recursive lock.
  if (reset_hook_) reset_hook_(rec);
}

void Machine::enter_crash_kernel(unsigned cpu, u32 entry, u32 r3, u32 r4, u32 r5, u32 r6) {
  {
    // The entry point and registers must be in the record before request_reset copies it. The
    // block ends first because request_reset locks again.
    std::lock_guard<std::mutex> g(reset_lock_);
    if (in_reset_.load()) return;
    reset_.entry = entry;
    reset_.r3 = r3;
    reset_.r4 = r4;
    reset_.r5 = r5;
    reset_.r6 = r6;
  }
  request_reset(ResetCause::CRASH_KERNEL, cpu);
}

ResetRecord Machine::reset_record() const {
  std::lock_guard<std::mutex> g(reset_lock_);
  return reset_;
}

int Machine::save_state(int fd) const {
  const ResetRecord rec = reset_record();
  const size_t hdr = state_header_size(), page = (size_t)sysconf(_SC_PAGESIZE);
  std::vector<u8> head(hdr, 0);
  std::memcpy(head.data(), &rec, sizeof rec);
  // Gives the file its full length at once, so zero pages can be skipped and read back as holes.
  // This relies on fd having no older contents there.
  if (ftruncate(fd, (off_t)(hdr + desc_.ram_size)) < 0) return -errno;
  if (pwrite(fd, head.data(), hdr, 0) != (ssize_t)hdr) return -EIO;
  // Only the pages the host ever backed can hold anything but zeros.
  const size_t pages = desc_.ram_size / page;
  std::vector<unsigned char> in(pages);
  std::vector<u8> buf(page);
  // If the host cannot tell, every page is treated as present and examined.
  if (mincore(ram_, desc_.ram_size, in.data()) < 0) std::memset(in.data(), 1, pages);
  for (size_t i = 0; i < pages; i++) {
    if (!(in[i] & 1)) continue;
    if (!copy_page(ram_ + i * page, buf.data(), page)) continue;
    // A page keeps its place in the image: with a 4096-byte header and page size, page 3 lands at
    // 16384.
    if (pwrite(fd, buf.data(), page, (off_t)(hdr + i * page)) != (ssize_t)page) return -EIO;
  }
  return 0;
}

int Machine::restore_state(int fd) {
  ResetRecord rec;
  // The magic and the RAM size are checked before anything is changed, so a rejected file leaves
  // the machine as it was.
  if (pread(fd, &rec, sizeof rec, 0) != (ssize_t)sizeof rec || rec.magic != ResetRecord::MAGIC) return -EINVAL;
  if (rec.ram_size != desc_.ram_size) return -EINVAL;
  // MAP_FIXED replaces the arena in place, so ram_ stays the same. Pages are read from the file on
  // first use, and as the mapping is private, later writes do not reach the file.
  void *p = mmap(ram_, desc_.ram_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE, fd,
                 (off_t)state_header_size());
  if (p == MAP_FAILED) return -errno;
  for (unsigned n = 0; n < NR_CORES; n++) cores_.set_reset_status(n, rec.tsr_wrs[n]);
  came_up_ = rec;
  return 0;
}

}  // namespace hw
