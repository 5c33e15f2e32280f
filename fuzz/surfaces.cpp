// The user-facing surfaces the fuzz targets drive. Add a row when a driver adds
// a device node (or a per-process /proc file), a writable sysfs or /proc/sys
// file, or a module.
#include "harness.h"

namespace fuzz {

// The count stands beside the magics because a type byte may be 0, which string length could not
// count. It must be at least 1: the ioctl target draws an index up to nmagics - 1, which would
// wrap for 0. A "z" row gives _IOC commands of type 'z', a "\0" row plain numbers.
const Node kNodes[] = {
    {"/dev/cpld", "z", 1},
    {"/dev/cpld-virtual-cc", "z", 1},
    {"/dev/cpld-virtual-fp", "z", 1},
    {"/dev/cpldpcie", "z", 1},
    {"/dev/brolvin", "z", 1},
    {"/dev/vatekpci0", "\0", 1},
    {"/dev/vatekmem", "\0", 1},
    {"/dev/vpktdrv", "L", 1},
    {"/dev/vkif_rx", "L", 1},
    {"/dev/vkif_tx", "L", 1},
    {"/dev/watchdog", "W", 1},
    {"/proc/self/maps", "\0", 1},
    {"/proc/self/pagemap", "\0", 1},
    {"/proc/self/statm", "\0", 1},
    {"/proc/self/oom_score", "\0", 1},
    {"/proc/oom_stats", "\0", 1},
    {"/proc/net/vrfid", "\0", 1},
    {"/proc/self/ns/net", "\0", 1},
    {"/proc/self/ns/mnt", "\0", 1},
    {"/proc/net/dev", "\0", 1},
    {"/proc/self/times", "\0", 1},
};
// Counted here because the header declares the array without a length, so sizeof works only beside
// the definition.
const unsigned kNumNodes = sizeof kNodes / sizeof kNodes[0];

// A row with only a path takes restore = true from the struct's default.
const TextFile kTextFiles[] = {
    {"/proc/sys/cpld/debug"},
    {"/sys/bus/pci/devices/0000:04:00.0/reg_scratch"},
    {"/sys/bus/pci/devices/0000:03:00.0/temp_reg"},
    {"/sys/dev/char/tbpktdrv/tbpkt_start"},
    {"/sys/dev/char/tbpktdrv/tbpkt_set_rx_di"},
    {"/sys/dev/char/tbpktdrv/tbpkt_set_bmcast"},
    {"/sys/dev/char/tbpktdrv/tbpkt_set_tx_intr_dis_cnt"},
    {"/sys/dev/char/tbpktdrv/asic0/rx_asic0_stat"},
    {"/proc/sys/tbpktdrv/tbpkt_trace_enable"},
    {"/sys/class/net/eth0/flags"},
    {"/sys/class/net/eth1/flags"},
    {"/sys/class/net/lo/flags"},
    {"/sys/dev/char/tbpktdrv/asic0/clear_rx_asic0_stat", false},
    {"/sys/dev/char/tbpktdrv/asic0/clear_tx_asic0_stat", false},
    {"/sys/dev/char/tbpktdrv/asic0/test_rx_asic0", false},
    {"/sys/dev/char/tbpktdrv/asic0/test_tx_asic0", false},
    {"/sys/dev/char/tbif/tbif_stats"},
    {"/proc/sys/kernel/threads-max"},
    {"/proc/sys/kernel/randomize_va_space"},
    {"/proc/sys/kernel/core_pattern"},
    {"/proc/sys/kernel/core_uses_pid"},
    {"/proc/sys/kernel/core_dump_gzip"},
    {"/proc/sys/kernel/core_dump_shm"},
    {"/proc/sys/fs/suid_dumpable"},
    {"/proc/sys/vm/syspage_tz_string"},
    {"/proc/sys/vm/syspage_log_level"},
    {"/proc/sys/vm/syspage_chassis_type"},
    {"/proc/self/oom_adj"},
    {"/proc/exiting_bays", false},  // a write sets or clears bits: a read-back is no value to write
    {"/proc/self/fault_notify"},
};
const unsigned kNumTextFiles = sizeof kTextFiles / sizeof kTextFiles[0];

// Dependencies come before their dependents, as boot_and_load inserts the rows in order and
// resolves nothing. Each deps list is complete and in load order, since the parameter target loads
// just what it names and keeps the matching prefix: going from vpktdrv to cpldhvn keeps hasync and
// unloads dravi, vatek_pci and cpldhvn.
const Module kModules[] = {
    {"hasync", {}, {}},
    {"cpldhvn", {"hasync"}, {"qel_drv_log_level"}},
    {"vatek_pci", {"hasync", "cpldhvn"}, {}},
    {"dravi", {}, {}},
    {"vpktdrv", {"hasync", "cpldhvn", "vatek_pci", "dravi"}, {"asic_punting_packets"}},
};
const unsigned kNumModules = sizeof kModules / sizeof kModules[0];

}  // namespace fuzz
