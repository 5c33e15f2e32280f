// What a reset of the board keeps, and how it crosses to the next boot.
//
// A reset (the reset-control register's hard-reset request, a watchdog's
// reset output, or the crash kernel's entry) stops the machine and fills its
// reset record: the cause, the cores' TSR[WRS] (which a watchdog reset leaves
// set), and for a crash kernel the registers the relocation stub entered it
// with. The next board boots in a fresh process: the state file holds the
// record and the RAM's contents (only the pages that were ever written), and
// the next machine maps that RAM copy-on-write, so DRAM reads as the last
// board left it, and starts from the record.
#pragma once
#include "hw/base.h"
#include "hw/e500.h"

namespace hw {

enum class ResetCause : u32 {
  POWER_ON = 0,
  HARD_RESET_REQUEST = 1,  // RSTCR[HRESET_REQ]
  WATCHDOG = 2,            // a core's watchdog reset output
  CRASH_KERNEL = 3,        // the crash kernel entered (no reset of memory or devices' tables)
};
const char *reset_cause_name(ResetCause c);

struct ResetRecord {
  static constexpr u32 MAGIC = 0x52535452;  // "RSTR"
  u32 magic = MAGIC;
  u32 cause = (u32)ResetCause::POWER_ON;
  u32 cpu = 0;                  // the core whose watchdog or crash made the reset
  u32 tsr_wrs[NR_CORES] = {};   // TSR[WRS] of each core, kept for the next boot
  // The crash kernel's entry registers (cause CRASH_KERNEL).
  u32 entry = 0, r3 = 0, r4 = 0, r5 = 0, r6 = 0;
  u32 ram_size = 0;
  u64 board_ns = 0;  // board time at the reset
};

}  // namespace hw
