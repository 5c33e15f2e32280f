// The common core's sysfs files on the "cpld" platform device (board identity,
// reset reason, slot, the hand-shake states and its register files) and the
// handler of /proc/sys/cpld/debug.
#include "linux/sysctl.h"

#include "cpld_hvn.h"

// Serves read-only text files for board identity, reset cause, slot and hand-shake state, along
// with one file per listed register, on the "cpld" platform device. The identity files format the
// global board class and subtype, while the others read the FPGA window and return -ENODEV when it
// is not mapped. Macros generate the register files, and two tables collect the attributes for
// creation and removal in bulk. cpld_platform_dev must be set before the create calls and stay
// registered until the removal. The integer here backs the debug sysctl, whose handler passes it
// on to the core after a write.
int cpld_debug;

// Both carrier-card classes share the text "CC", so a reader who must tell them apart needs
// board_subtype, where the prefixes differ. A class outside the four cases gives "UN".
static const char *board_type_name(void) {
  switch (qrsd_gbdtype) {
    case QRSD_BDTYPE_RP: return "RP";
    case QRSD_BDTYPE_FP: return "FP";
    case QRSD_BDTYPE_CC:
    case QRSD_BDTYPE_CC2: return "CC";
    default: return "UN";
  }
}

static ssize_t show_board_type(struct device *dev, struct device_attribute *attr, char *buf) {
  return scnprintf(buf, PAGE_SIZE, "%s", board_type_name());
}

// The name depends on the subtype only for the RP class, and any other class reports "qel". An RP
// subtype outside the three groups also keeps that default: 11 gives "selvar", 10 gives "qel".
static ssize_t show_platform_type(struct device *dev, struct device_attribute *attr, char *buf) {
  const char *name = "qel";
  if (qrsd_bdtype == QRSD_BDTYPE_RP) {
    switch (qrsd_subtype) {
      case 7: case 9: case 16: case 17: case 18: case 19: case 20: case 26: case 27: case 28:
        name = "ozu";
        break;
      case 8: case 12: case 21: case 22: case 23: case 24:
        name = "pelmar";
        break;
      case 11:
        name = "selvar";
        break;
    }
  }
  return scnprintf(buf, PAGE_SIZE, "%s", name);
}

// Board model names: one per class and subtype range the boards exist in.
static constexpr struct {
  // Both ends of a range are inclusive. The gaps are deliberate in effect: class RP with subtype 4
  // or 25 matches no row and is shown as "UN".
  int cls, lo, hi;
  const char *prefix;
} board_models[] = {
    {.cls = QRSD_BDTYPE_RP, .lo = 0, .hi = 3, .prefix = "RSP-"},
    {.cls = QRSD_BDTYPE_RP, .lo = 5, .hi = 24, .prefix = "RSP-"},
    {.cls = QRSD_BDTYPE_RP, .lo = 26, .hi = 28, .prefix = "RSP-"},
    {.cls = QRSD_BDTYPE_RP, .lo = 257, .hi = 257, .prefix = "RSP-"},
    {.cls = QRSD_BDTYPE_FP, .lo = 1, .hi = 8, .prefix = "FP-"},
    {.cls = QRSD_BDTYPE_CC, .lo = 0, .hi = 4, .prefix = "CC-"},
    {.cls = QRSD_BDTYPE_CC2, .lo = 1, .hi = 2, .prefix = "CC2-"},
};

// The first row that matches class and range wins, and the subtype itself is appended to its
// prefix. Class RP with subtype 26 passes over 0-3 and 5-24, matches 26-28 and prints "RSP-26".
static ssize_t show_board_subtype(struct device *dev, struct device_attribute *attr, char *buf) {
  for (const auto &m : board_models)
    if (m.cls == qrsd_gbdtype && qrsd_subtype >= m.lo && qrsd_subtype <= m.hi)
      return scnprintf(buf, PAGE_SIZE, "%s%d", m.prefix, qrsd_subtype);
  return scnprintf(buf, PAGE_SIZE, "UN");
}

static ssize_t show_reset_reason_str(struct device *dev, struct device_attribute *attr, char *buf) {
  // The index is the bit number in the reset-reason register, so the order must not change. Bit 9
  // has no name and is held by NULL to keep the later names on their bits.
  static const char *const names[12] = {"PowerOn", "LocalSoft", "RP-CPU",  "RP-Reset", "BootRomUpgrade",
                                        "BootRomUpgradeFail", "Watchdog", "Manual", "COP", NULL,
                                        "ThermalTripReset", "CpuCatastrophicError"};
  // cpld_get adds the offset to cpld_iomem without a check, so the missing window has to be caught
  // before the read.
  if (!cpld_iomem) return -ENODEV;
  u32 v = cpld_get(CPLD_cp_reset_reason);
  const char *name = NULL;
  // The lowest set bit with a name wins. 0x50 has bits 4 and 6 set and prints "BootRomUpgrade";
  // 0x600 skips the nameless bit 9 and prints "ThermalTripReset". Zero, or only bits above 11,
  // ends as "(null)".
  for (unsigned i = 0; i < ARRAY_SIZE(names) && !name; i++)
    if ((v & (1u << i)) && names[i]) name = names[i];
  return scnprintf(buf, PAGE_SIZE, "%s\n", name ? name : "(null)");
}

static ssize_t show_slot_number(struct device *dev, struct device_attribute *attr, char *buf) {
  if (!cpld_iomem) return -ENODEV;
  // The slot is the low three bits of the status word, so the result lies in 0 to 7; a status of
  // 0x2D gives slot 5.
  return scnprintf(buf, PAGE_SIZE, "%d", (int)(cpld_get(CPLD_cp_status) & 7));
}

static ssize_t show_pryl_negotiation(struct device *dev, struct device_attribute *attr, char *buf) {
  static const char *const states[4] = {"Negotiate", "Active", "Standby", "Nonparticipate"};
  if (!cpld_iomem) return -ENODEV;
  // Both states come from this single read, so the two lines describe the same moment. With
  // 0x01080000, bits 24-25 hold 1 and bits 18-19 hold 2, giving "Active" for this RP and "Standby"
  // for the other. A two-bit field cannot index past the four names.
  u32 v = cpld_get(CPLD_rp_prylint_status);
  return scnprintf(buf, PAGE_SIZE, "This RP: %s\nOther RP: %s\n", states[field(v, PRYL_STATE_SHIFT, 2)],
                   states[field(v, PRYL_PEER_STATE_SHIFT, 2)]);
}

static DEVICE_ATTR(platform_type, 0444, show_platform_type, NULL);
static DEVICE_ATTR(board_type, 0444, show_board_type, NULL);
static DEVICE_ATTR(board_subtype, 0444, show_board_subtype, NULL);
static DEVICE_ATTR(reset_reason_str, 0444, show_reset_reason_str, NULL);
static DEVICE_ATTR(slot_number, 0444, show_slot_number, NULL);
static DEVICE_ATTR(pryl_negotiation, 0444, show_pryl_negotiation, NULL);
// Each line below expands to a show function and a dev_attr_reg_ object, plus a store function for
// the RW form. The argument must be spelled as in CPLD_REGS, because the macro pastes it onto
// CPLD_ to find the offset.
CPLD_REG_FILE_RO(cp_version)
CPLD_REG_FILE_RW(cp_magic_cookie)
CPLD_REG_FILE_RO(cp_status)
CPLD_REG_FILE_RW(cp_led_control)
CPLD_REG_FILE_RO(cp_reset_reason)
CPLD_REG_FILE_RW(cp_reset_control)
CPLD_REG_FILE_RW(cp_debug_control)
CPLD_REG_FILE_RW(rp_reset_control)
CPLD_REG_FILE_RW(rp_led_control)
CPLD_REG_FILE_RW(rp_locint_status)
CPLD_REG_FILE_RW(rp_locint_mask)
CPLD_REG_FILE_RW(rp_chasint_status)
CPLD_REG_FILE_RW(rp_chasint_mask)
CPLD_REG_FILE_RW(rp_cardint_status)
CPLD_REG_FILE_RW(rp_cardint_mask)
CPLD_REG_FILE_RW(rp_prylint_status)
CPLD_REG_FILE_RW(rp_prylint_mask)
CPLD_REG_FILE_RW(rp_chasmgmt_control)
CPLD_REG_FILE_RW(rp_alarm_control)
CPLD_REG_FILE_RO(rp_dorvak_evfc_test)
CPLD_REG_FILE_RW(rp_control_0)
CPLD_REG_FILE_RW(rp_control_1)

static struct device_attribute *const cpld_core_cp_files[] = {
    &dev_attr_platform_type,       &dev_attr_board_type,         &dev_attr_board_subtype,
    &dev_attr_reset_reason_str,    &dev_attr_slot_number,        &dev_attr_reg_cp_version,
    &dev_attr_reg_cp_magic_cookie, &dev_attr_reg_cp_status,      &dev_attr_reg_cp_led_control,
    &dev_attr_reg_cp_reset_reason, &dev_attr_reg_cp_reset_control, &dev_attr_reg_cp_debug_control,
};

static struct device_attribute *const cpld_core_rp_files[] = {
    &dev_attr_pryl_negotiation,      &dev_attr_reg_rp_reset_control,    &dev_attr_reg_rp_led_control,
    &dev_attr_reg_rp_locint_status,  &dev_attr_reg_rp_locint_mask,      &dev_attr_reg_rp_chasint_status,
    &dev_attr_reg_rp_chasint_mask,   &dev_attr_reg_rp_cardint_status,   &dev_attr_reg_rp_cardint_mask,
    &dev_attr_reg_rp_prylint_status, &dev_attr_reg_rp_prylint_mask,     &dev_attr_reg_rp_chasmgmt_control,
    &dev_attr_reg_rp_alarm_control,  &dev_attr_reg_rp_dorvak_evfc_test, &dev_attr_reg_rp_control_0,
    &dev_attr_reg_rp_control_1,
};
// A new register file needs both its macro line and a table entry, since only the tables are
// created and removed. The counts make a change to either table a deliberate one.
static_assert(ARRAY_SIZE(cpld_core_cp_files) == 12 && ARRAY_SIZE(cpld_core_rp_files) == 16);

void cpld_core_cp_sysfs_device_create_files(void) {
  cpld_create_files(&cpld_platform_dev->dev, cpld_core_cp_files, ARRAY_SIZE(cpld_core_cp_files));
}

void cpld_core_rp_device_create_files(void) {
  cpld_create_files(&cpld_platform_dev->dev, cpld_core_rp_files, ARRAY_SIZE(cpld_core_rp_files));
}

// Takes the tables down in the reverse of the order in which the probe creates them. The probe's
// failure path and cpld_remove both use it, while the device is still registered.
void cpld_core_remove_files(void) {
  cpld_remove_files(&cpld_platform_dev->dev, cpld_core_rp_files, ARRAY_SIZE(cpld_core_rp_files));
  cpld_remove_files(&cpld_platform_dev->dev, cpld_core_cp_files, ARRAY_SIZE(cpld_core_cp_files));
}

// /proc/sys/cpld/debug: the integer, copied into the core's message level after a write.
int cpld_log_level(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos) {
  // On a write this call stores the parsed number in cpld_debug, the table's data, so the copy to
  // the core has to follow it. A read only formats the number and leaves the core's level alone.
  int ret = proc_dointvec(table, write, buffer, lenp, ppos);
  if (write) cpld_core_set_log_level(cpld_debug);
  return ret;
}
