/*
 * Keeps each register's name and offset together in one list and turns that list into constants.
 * The cpld_get and cpld_put helpers add such a constant to the mapped base, and the sysfs macros
 * build the same constant from a register's name. The masks and shifts after the enum pick fields
 * out of the words read this way.
 */
#pragma once
// The CPLD register file as the driver sees it: byte offsets of 32-bit
// big-endian registers in the window (BAR0 of the FPGA), one table.
#include "linux/types.h"

// Each entry is handed to the macro given as X, so X(cp_status, 0x00C) can become a constant
// without a second list. Offsets are written out because the map has holes, such as the step from
// 0x048 to 0x058; position in the list means nothing.
#define CPLD_REGS(X)                                   \
  X(cp_version, 0x000)                                 \
  X(cp_reset_reason, 0x004)                            \
  X(cp_magic_cookie, 0x008)                            \
  X(cp_status, 0x00C)                                  \
  X(cp_reset_control, 0x010)                           \
  X(cp_led_control, 0x014)                             \
  X(cp_debug_control, 0x018)                           \
  X(rp_reset_control, 0x01C)                           \
  X(rp_led_control, 0x020)                             \
  X(rp_locint_status, 0x024)                           \
  X(rp_locint_mask, 0x028)                             \
  X(rp_chasint_status, 0x02C)                          \
  X(rp_chasint_mask, 0x030)                            \
  X(rp_cardint_status, 0x034)                          \
  X(rp_cardint_mask, 0x038)                            \
  X(rp_prylint_status, 0x03C)                          \
  X(rp_prylint_mask, 0x040)                            \
  X(rp_chasmgmt_control, 0x044)                        \
  X(rp_alarm_control, 0x048)                           \
  X(rp_control_0, 0x058)                               \
  X(rp_control_1, 0x05C)                               \
  X(rp_dorvak_evfc_test, 0x060)                        \
  X(rp_control_3, 0x064)                               \
  X(cp_bootrom_sel, 0x078)                             \
  X(cp_board_type, 0x080)                              \
  X(rp_hotplug_control, 0x0B4)                         \
  X(cc_cp_reset_control, 0x404)                        \
  X(cc_cp_interrupt_status, 0x408)                     \
  X(cc_cp_interrupt_mask, 0x40C)                       \
  X(fp_cp_reset_control, 0x604)                        \
  X(fp_cp_interrupt_status, 0x608)                     \
  X(fp_cp_interrupt_mask, 0x60C)                       \
  X(fp_reset_control, 0x610)                           \
  X(zarlink_cfg, 0x101C)                               \
  X(zarlink_sts, 0x1020)                               \
  X(vatek_pps_ctrl, 0x1048)                            \
  X(phy10g_squelch_cntrl, 0x1054)                      \
  X(fan_control, 0x1104)                               \
  X(fan_speed_0, 0x1108)                               \
  X(fan_speed_1, 0x110C)                               \
  X(fan_speed_2, 0x112C)                               \
  X(sel_cntrl, 0x1614)                                 \
  X(summary, 0x1640)                                   \
  X(chassis_interrupt_status, 0x1644)                  \
  X(chassis_interrupt_mask, 0x1648)                    \
  X(chassis_status, 0x1650)                            \
  X(misc_ovr, 0x1654)                                  \
  X(misc_pending_intr, 0x1658)                         \
  X(subtype_fixup, 0x701C)

// The u32 base matches the offset parameter of the register helpers.
enum cpld_reg : u32 {
#define CPLD_REG_ENUM(name, off) CPLD_##name = off,
  CPLD_REGS(CPLD_REG_ENUM)
#undef CPLD_REG_ENUM
};

// Bits the driver uses by name.
#define CP_RESET_CONTROL_CP_READY 0x00000001u
#define CP_BOARD_TYPE_NONE 0xBADDACE5u
#define RP_LOCINT_PHY 0x00100000u         // bit 20: Ethernet PHY interrupt
// Includes RP_LOCINT_GPIO_CC, so a test for any bit of this mask also succeeds when bit 12 alone
// is set.
#define RP_LOCINT_VIRTUAL_CC 0x00009000u  // bits 12 and 15
#define RP_LOCINT_GPIO_CC 0x00001000u     // bit 12
#define RP_LOCINT_ALWAYS 0x0000003Cu      // bits 2-5
// Writing back a value just read would clear every cause that was set in it, so an update of
// another field must keep these bits zero.
#define PRYL_CAUSES 0x4000003Du           // bits 0, 2-5, 30: write 1 to clear
#define PRYL_LINK_SHIFT 8                 // bits 8-11
// Used with field() and a width of 2, which gives 0 to 3.
#define PRYL_PEER_STATE_SHIFT 18          // bits 18-19
#define PRYL_PEER_LOCK 0x00100000u        // bit 20
#define PRYL_STATE_SHIFT 24               // bits 24-25
// State 3 in the two bits at PRYL_STATE_SHIFT: 3 << 24 is 0x03000000, the value pryl_negotiation
// prints as "Nonparticipate". It covers the whole field, so it also serves to clear the state.
#define PRYL_NONPARTICIPATE 0x03000000u
#define PRYL_LOCK2 0x08000000u  // bit 27
#define PRYL_LOCK 0x10000000u   // bit 28
// Seven adjacent bits: 0x40 is bit 6 and 0x1000 is bit 12.
#define CHASSIS_GROUP 0x00001FC0u  // bits 6-12
