// The front end's register files on the "cpld" platform device: the carrier-card
// and forwarding-processor CP blocks, the network-clock chip, the chassis
// summary and miscellaneous registers, pulse-per-second and 10G-PHY controls,
// and the board revision. Raw access, without the commands' checks.
#include "cpld_hvn.h"

CPLD_REG_FILE_RW(cp_bootrom_sel)
CPLD_REG_FILE_RW(fp_cp_reset_control)
CPLD_REG_FILE_RW(fp_cp_interrupt_status)
CPLD_REG_FILE_RW(fp_cp_interrupt_mask)
CPLD_REG_FILE_RW(cc_cp_reset_control)
CPLD_REG_FILE_RW(cc_cp_interrupt_status)
CPLD_REG_FILE_RW(cc_cp_interrupt_mask)
CPLD_REG_FILE_RW(fp_reset_control)
CPLD_REG_FILE_RW(zarlink_cfg)
CPLD_REG_FILE_RW(zarlink_sts)
CPLD_REG_FILE_RW(summary)
CPLD_REG_FILE_RW(misc_ovr)
CPLD_REG_FILE_RW(misc_pending_intr)
CPLD_REG_FILE_RW(sel_cntrl)
CPLD_REG_FILE_RW(vatek_pps_ctrl)
CPLD_REG_FILE_RW(phy10g_squelch_cntrl)

static ssize_t show_board_rev(struct device *dev, struct device_attribute *attr, char *buf) {
  return scnprintf(buf, PAGE_SIZE, "%d", (int)(qrsd_bdrev & 0xFF));
}
static DEVICE_ATTR(board_rev, 0444, show_board_rev, NULL);

static struct device_attribute *const cpld_rsp_files[] = {
    &dev_attr_reg_cp_bootrom_sel,     &dev_attr_reg_fp_cp_reset_control,    &dev_attr_reg_fp_cp_interrupt_status,
    &dev_attr_reg_fp_cp_interrupt_mask, &dev_attr_reg_cc_cp_reset_control,  &dev_attr_reg_cc_cp_interrupt_status,
    &dev_attr_reg_cc_cp_interrupt_mask, &dev_attr_reg_fp_reset_control,     &dev_attr_reg_zarlink_cfg,
    &dev_attr_reg_zarlink_sts,        &dev_attr_reg_summary,                &dev_attr_reg_misc_ovr,
    &dev_attr_reg_misc_pending_intr,  &dev_attr_reg_sel_cntrl,              &dev_attr_board_rev,
    &dev_attr_reg_vatek_pps_ctrl,     &dev_attr_reg_phy10g_squelch_cntrl,
};
static_assert(ARRAY_SIZE(cpld_rsp_files) == 17);

void cpld_rsp_create_files(void) {
  cpld_create_files(&cpld_platform_dev->dev, cpld_rsp_files, ARRAY_SIZE(cpld_rsp_files));
}

void cpld_rsp_remove_files(void) {
  cpld_remove_files(&cpld_platform_dev->dev, cpld_rsp_files, ARRAY_SIZE(cpld_rsp_files));
}
