// The route processor's commands of "cpld" served by the front end's switch on
// the full command number: chassis, local, card and hand-shake interrupts,
// LEDs and the status LED with fan failure, resets, control registers, network
// clock, hot-plug, alarms, fans and the carrier-card and forwarding-processor
// CP blocks.
#include "linux/module.h"
#include "linux/uaccess.h"

#include "cpld_hvn.h"

// Handles front-end ioctl commands through one constant table: the switch at the end finds the
// command number, logs its token, applies the board-class test and calls the handler with the raw
// argument. Depending on the command, that argument is a bit set, a plain value or the address of
// a user-space record. Handlers translate argument bits to register bits and read, change or write
// CPLD registers under cpld_lock. Status handlers fill byte records and copy them out after the
// lock is dropped. The status LED and the fans also follow conditions kept in static variables,
// which several commands share.
#define CPLD_SRC "drivers/morix/cpld/cpld_hvn/cpld_rsp_cmds.c"
extern int qel_drv_log_level;

// Forwarding-processor reset word, and the power-fail flag of the interrupt handler.
static u32 pktrdy_status;
// Status LED conditions and fan failure; changed only under cpld_lock.
static u32 status_led_events;
// Set while fan_failure_declare holds the fans at full speed. It is kept apart from
// LED_FAN_FAILURE in status_led_events, which drives the LED: this flag decides whether a speed
// command reaches the registers and whether a clear has a speed to restore.
static u8 is_fan_failed;
// Speed in percent to return to after a fan failure. It is saved from fan_control at the first
// declaration and replaced by any speed command, including one that arrives while the failure
// lasts.
static u32 fan_speed_global;

// These conditions are stored in status_led_events with the same bit values the callers use in
// their arguments, so the alarm commands can merge their argument straight into the word. Changing
// a value here changes the command interface too.
#define LED_ALARM_MAJOR 0x08u
#define LED_ALARM_MINOR 0x10u
#define LED_ALARM_OTHER 0x20u
#define LED_ON_REQUEST 0x100u
#define LED_FAN_FAILURE 0x400u
#define FAN_SPEED_MASK 0x7F00u
// Word for one fan speed register: the percentage in bits 8 and up, with the two lowest bits set.
// For 50 percent it is 0x3203, for 100 percent 0x6403.
#define FAN_SPEED_WORD(pct) (((u32)(pct) << 8) | 3)

static bool subtype_26_27(void) { return qrsd_subtype == 26 || qrsd_subtype == 27; }
static u32 bits_if(unsigned long arg, u32 argbit, u32 regbits) { return (arg & argbit) ? regbits : 0; }
// ORs together the register bits of each pair whose argument bit is set; argument bits without a
// pair are ignored. With card_map, argument 0x09 selects bits 0 and 17 and gives 0x20001.
static u32 mapped(unsigned long arg, const u32 (*map)[2], size_t n) {
  u32 v = 0;
  for (size_t i = 0; i < n; i++) v |= bits_if(arg, map[i][0], map[i][1]);
  return v;
}
#define MAPPED(arg, map) mapped((arg), (map), ARRAY_SIZE(map))

// ======== the forwarding-processor reset word and card events ========

// Callers hold cpld_lock; the event queue's lock is taken inside it.
static u32 cpld_pktrdy_status(int set, u32 value) {
  if (set) {
    // Bit 26 carries the reset state and bit 2 is set for either value: enable stores 0x04000004,
    // disable stores 4. The word is zero until the first call, and card_status merges it into the
    // hardware card status.
    pktrdy_status = (value << 26) | 4;
    cpld_core_interrupt_enqueue(CPLD_IRQ_CARD, 0, 0);
  }
  return pktrdy_status;
}

// Records the new state and queues the card event in one locked step. The guard's block ends
// before the wake-up, so a woken poller that needs cpld_lock does not find it still held here.
static int fp_reset(unsigned long value) {
  {
    cpld_lock_guard g;
    cpld_pktrdy_status(1, (u32)value);
  }
  // "cpld" polls readable for the card event: wake its pollers.
  wake_up_interruptible(&cpld_user_sleep_q);
  return 0;
}
static int fp_reset_enable(unsigned long arg) { return fp_reset(1); }
static int fp_reset_disable(unsigned long arg) { return fp_reset(0); }

static int fp_reset_status(unsigned long arg) {
  u8 rec[CPLD_REC_FP_RESET] = {};
  {
    cpld_lock_guard g;
    rec[0] = bit(cpld_pktrdy_status(0, 0), 26);
  }
  return cpld_copy_out(arg, rec, sizeof rec);
}

// ======== status LED and fan failure ========

u32 cpld_ioctl_status_led_prioritize(u32 led) {
  u32 code;
  // The order of the tests is the priority: a request beats a major alarm or fan failure, which
  // beats the lesser alarms. Conditions 0x18 (major and minor) give 0x02, 0x10 alone gives 0x00,
  // and no condition gives 0x04.
  if (status_led_events & LED_ON_REQUEST) code = 0x80;
  else if (status_led_events & (LED_ALARM_MAJOR | LED_FAN_FAILURE)) code = 0x02;
  else if (status_led_events & (LED_ALARM_MINOR | LED_ALARM_OTHER)) code = 0x00;
  else code = 0x04;
  // Just the low byte is replaced. The single LEDs that led_on drives from bit 12 up, and bits 8
  // and 9 set by the chassis status command, share this register and must survive.
  return (led & ~0xFFu) | code;
}

// Under cpld_lock: the LED code follows the conditions; the other bits stay.
static void status_led_update(void) {
  cpld_put(CPLD_cp_led_control, cpld_ioctl_status_led_prioritize(cpld_get(CPLD_cp_led_control)));
}

// Call with cpld_lock held. The percentage must fit the seven bits of FAN_SPEED_MASK, since it is
// shifted in unmasked; callers pass at most 100 or a value read back through that mask. The third
// fan register is written just when the caller asks.
static void fan_speed_apply(u32 pct, bool third) {
  cpld_clrset(CPLD_fan_control, FAN_SPEED_MASK, pct << 8);
  cpld_put(CPLD_fan_speed_0, FAN_SPEED_WORD(pct));
  cpld_put(CPLD_fan_speed_1, FAN_SPEED_WORD(pct));
  if (third) cpld_put(CPLD_fan_speed_2, FAN_SPEED_WORD(pct));
}

// Under cpld_lock: every fan to full speed, the speed before the first
// declaration remembered.
static void fan_failure_declare(void) {
  status_led_events |= LED_FAN_FAILURE;
  status_led_update();
  u32 fc = cpld_get(CPLD_fan_control);
  // Saved at the first declaration alone: on a repeat the register already holds 100, and saving
  // that would lose the speed to go back to. A field of 0x3200 is remembered as 50.
  if (!is_fan_failed) fan_speed_global = (fc & FAN_SPEED_MASK) >> 8;
  fan_speed_apply(100, true);
  is_fan_failed = 1;
}

// Under cpld_lock. Only a declared failure has fans to give back: a clear
// without one leaves them running at their speed.
static void fan_failure_clear(void) {
  status_led_events &= ~LED_FAN_FAILURE;
  status_led_update();
  if (!is_fan_failed) return;
  // Writes the third fan register for every subtype, because the declaration drove that one to
  // full speed as well. The speed may be newer than the failure if a speed command came in
  // meanwhile.
  fan_speed_apply(fan_speed_global, true);
  is_fan_failed = 0;
}

// The argument is the address of a single byte holding the percentage. Values above 100 are
// lowered to 100 and accepted, not refused.
static int cpld_ioctl_rsp_set_fan_speed(unsigned long arg) {
  u8 pct;
  if (cpld_copy_in(&pct, arg, 1)) return -EFAULT;
  if (!cpld_iomem) return -ENODEV;
  if (pct > 100) {
    pct = 100;
    CPLD_INFO_AT(0, "cpld: limiting fan speed to 100");
  }
  cpld_lock_guard g;
  fan_speed_global = pct;
  // During a declared failure the new speed is just remembered, so the fans stay at full speed and
  // fan_failure_clear applies it later. Outside a failure the third fan register is written for
  // subtypes 26 and 27 alone.
  if (!is_fan_failed) fan_speed_apply(pct, subtype_26_27());
  return 0;
}

// Conditions accumulate, and the LED shows the one that ranks highest. With minor (0x10) already
// set, adding major (0x08) moves the LED code from 0x00 to 0x02.
static int cpld_ioctl_rsp_alarm_ctrl_enable(unsigned long arg) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  status_led_events |= (u32)arg;
  status_led_update();
  return 0;
}

static int cpld_ioctl_rsp_alarm_ctrl_disable(unsigned long arg) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  // The mask confines this command to the three alarm conditions. An LED request or a fan failure
  // stays in the word until led_off withdraws it.
  status_led_events &= ~((u32)arg & (LED_ALARM_MAJOR | LED_ALARM_MINOR | LED_ALARM_OTHER));
  status_led_update();
  return 0;
}

// ======== route-processor LEDs (rp_led_control) ========

// The colour field reads back with codes 1 and 2 exchanged: turn it back into
// the code that was written before changing and writing the register.
static u32 rp_led_get(void) {
  u32 v = cpld_get(CPLD_rp_led_control);
  u32 code = (v >> 2) & 3;
  // Exclusive-or with 3 swaps 1 and 2, while 0 and 3 read back unchanged and are left alone.
  // Without this, any read-modify-write of another LED would flip the colour: a written 1 reads as
  // 2 and would go back as 2.
  if (code == 1 || code == 2) code ^= 3;
  return (v & ~0xCu) | (code << 2);
}

// Replaces the two-bit field starting at bit lo. The value is not masked, so it must be 0 to 3 or
// it would spill into the neighbouring bits.
static u32 with_field(u32 v, unsigned lo, u32 val) { return (v & ~(3u << lo)) | (val << lo); }

// The colour commands: {argument bit, field's low bit, code} of two-bit fields.
using led_fields = u32[2][3];
static constexpr led_fields green = {{0x20, 12, 3}, {0x40, 16, 1}};
static constexpr led_fields blue = {{0x20, 12, 1}, {0x40, 16, 2}};
static constexpr led_fields yellow = {{0x04, 2, 1}, {0x20, 12, 2}};

// Works from the corrected value of rp_led_get, so fields the argument does not name keep their
// colour. Blue with argument 0x60 puts 1 in bits 12-13 and 2 in bits 16-17, which on a zero
// register gives 0x21000.
static int rp_led_set_fields(unsigned long arg, const led_fields &fields) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  u32 v = rp_led_get();
  for (const auto &f : fields)
    if (arg & f[0]) v = with_field(v, f[1], f[2]);
  cpld_put(CPLD_rp_led_control, v);
  return 0;
}

static int led_on_green(unsigned long arg) { return rp_led_set_fields(arg, green); }
static int led_on_blue(unsigned long arg) { return rp_led_set_fields(arg, blue); }
static int led_on_yellow(unsigned long arg) { return rp_led_set_fields(arg, yellow); }

// The argument has four forms, tested in this order: 0x80 addresses one LED of cp_led_control,
// 0x100 requests the status LED, 0x400 declares a fan failure, and anything else lights LEDs in
// rp_led_control. The first form that matches is the one carried out; the other bits are then not
// acted on.
static int led_on(unsigned long arg) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  if (arg & 0x80) {
    // A single LED of cp_led_control, bit n + 12; none lies beyond n = 19.
    u32 n = (u32)(arg >> 24) & 0xFF;
    // With argument 0x03010080 the LED number is 3 and the state byte is nonzero, so bit 15 is
    // set; a zero state byte clears it. The limit keeps the shift at 31 or below, as a larger one
    // is undefined for a 32-bit value. Higher numbers succeed without effect.
    if (n <= 19) cpld_clrset(CPLD_cp_led_control, 1u << (n + 12), ((arg >> 16) & 0xFF) ? 1u << (n + 12) : 0);
  } else if (arg & 0x100) {
    status_led_events |= LED_ON_REQUEST;
    status_led_update();
  } else if (arg & 0x400) {
    fan_failure_declare();
  } else {
    u32 v = rp_led_get() | bits_if(arg, 0x01, 1u << 0) | bits_if(arg, 0x02, 1u << 1) | bits_if(arg, 0x08, 1u << 8) |
            bits_if(arg, 0x10, 1u << 31);
    // The colour is a two-bit field and has to be replaced, not ORed: adding 2 to an existing 1
    // would give 3, a different code. The yellow command writes 1 into this same field.
    if (arg & 0x04) v = with_field(v, 2, 2);
    cpld_put(CPLD_rp_led_control, v);
  }
  return 0;
}

// Argument 0x400 ends a fan failure and does nothing else. Otherwise 0x100 withdraws the status
// LED request, and without either bit the named LEDs of rp_led_control go out.
static int led_off(unsigned long arg) {
  static constexpr u32 map[][2] = {{0x01, 1u << 0}, {0x02, 1u << 1}, {0x04, 0xCu}, {0x08, 1u << 8},
                                   {0x10, 1u << 31}, {0x20, 0x3000u}, {0x40, 0x30000u}};
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  if (arg & 0x400) {
    fan_failure_clear();
    return 0;
  }
  // Two-bit fields are cleared whole, whichever colour they show: argument 0x24 removes 0x300C,
  // that is bits 2-3 and 12-13.
  u32 v = rp_led_get() & ~MAPPED(arg, map);
  if (arg & 0x100) {
    status_led_events &= ~LED_ON_REQUEST;
    status_led_update();
  } else {
    cpld_put(CPLD_rp_led_control, v);
  }
  return 0;
}

// Bytes 2, 5 and 6 hold two-bit colour codes, the others hold 0 or 1. Reading through rp_led_get
// makes byte 2 report the code that was written, not the exchanged one the register returns.
static int led_status(unsigned long arg) {
  u8 rec[CPLD_REC_RP_LED] = {};
  if (!cpld_iomem) return -ENODEV;
  u32 v;
  {
    cpld_lock_guard g;
    v = rp_led_get();
  }
  rec[0] = bit(v, 0);
  rec[1] = bit(v, 1);
  rec[2] = field(v, 2, 2);
  rec[3] = bit(v, 8);
  rec[4] = bit(v, 31);
  rec[5] = field(v, 12, 2);
  rec[6] = field(v, 16, 2);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Writes the status LED's low byte directly and leaves status_led_events alone, so the next change
// of a condition overwrites it. Arguments 1, 2 and 3 use the codes of the major, minor and
// no-alarm states; any other value gives 0x06.
static int front_led_set(unsigned long arg) {
  u32 code = arg == 3 ? 0x04 : arg == 2 ? 0x00 : arg == 1 ? 0x02 : 0x06;
  return cpld_change(CPLD_cp_led_control, 0xFF, code);
}

// ======== local interrupts (rp_locint_status, rp_locint_mask) ========

static u32 local_bit28(unsigned long arg) { return cpld_subtype_26_28() ? bits_if(arg, 0x400000, 1u << 28) : 0; }

// Shared by enable and disable so that both touch the same mask bits. Argument 0x88 gives bits 10
// and 11, or 0xC00; argument 0x400000 counts just on the subtypes local_bit28 accepts.
static u32 local_mask_bits(unsigned long arg) {
  static constexpr u32 map[][2] = {
      {0x08, 1u << 10}, {0x80, 1u << 11}, {0x1000, 1u << 20}, {0x20000, 1u << 27}, {0x100000, 1u << 30}};
  return MAPPED(arg, map) | local_bit28(arg);
}

// A set bit in the mask register blocks its interrupt, so enabling clears bits and disabling sets
// them. RP_LOCINT_ALWAYS is unmasked with every call, even for argument 0, and local_disable does
// not add it to the bits it masks.
static int local_enable(unsigned long arg) {
  return cpld_change(CPLD_rp_locint_mask, local_mask_bits(arg) | RP_LOCINT_ALWAYS, 0);
}

static int local_disable(unsigned long arg) {
  return cpld_change(CPLD_rp_locint_mask, 0, local_mask_bits(arg));
}

// The argument layout differs from that of the mask commands: bit 10 is argument 0x40 here but
// 0x08 in local_mask_bits. Do not merge the two tables.
static int local_clear(unsigned long arg) {
  static constexpr u32 map[][2] = {{0x01, 1u << 0}, {0x40, 1u << 10}, {0x80, 1u << 11}, {0x10000, 1u << 26}};
  if (!cpld_iomem) return -ENODEV;
  // The captured event is dropped first, and the register is written whether or not there was one.
  // The card and redundancy clears instead return once they have removed a captured event.
  cpld_core_interrupt_remove_seen(CPLD_IRQ_LOCAL);
  cpld_lock_guard g;
  cpld_put(CPLD_rp_locint_status, MAPPED(arg, map) | local_bit28(arg) | RP_LOCINT_ALWAYS);
  return 0;
}

// Record bytes of the local status and mask registers, by register bit.
static constexpr u8 local_mask_bytes[][2] = {{10, 3}, {11, 9}, {20, 14}, {27, 19}, {28, 24}, {30, 22}};

static int local_status(unsigned long arg) {
  // Bits 14 and 17 are reported in the status record alone; the mask record has no bytes for them.
  static constexpr u8 extra[][2] = {{14, 6}, {17, 7}};
  u8 rec[CPLD_REC_LOCAL_STATUS] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_rp_locint_status, &v);
  if (err) return err;
  for (const auto &m : local_mask_bytes) rec[m[1]] = bit(v, m[0]);
  for (const auto &m : extra) rec[m[1]] = bit(v, m[0]);
  // Reads and resets the flag in one atomic step, so a set arriving at the same moment is either
  // reported now or kept for the next call. A failed register read returns earlier and leaves the
  // flag as it was.
  rec[25] = __atomic_exchange_n(&dying_gasp_bool, 0, __ATOMIC_ACQ_REL) ? 1 : 0;
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Bytes are raw mask bits, so 1 means the interrupt is blocked. They sit at the same offsets as in
// the status record, since both use local_mask_bytes.
static int local_mask_status(unsigned long arg) {
  u8 rec[CPLD_REC_LOCAL_MASK] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_rp_locint_mask, &v);
  if (err) return err;
  for (const auto &m : local_mask_bytes) rec[m[1]] = bit(v, m[0]);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// ======== chassis interrupts ========

// Bits of the fan pair that argument bits 0x80 and 0x100 stand for.
static u32 chassis_pair_bit(unsigned which) { return 1u << ((cpld_subtype_26_28() ? 22 : 0) + which); }

// Argument 0x08 selects both fans of the pair, 0x80 the first and 0x100 the second. Argument 0x09
// gives 0x8007 when the pair is at bits 0 and 1, and 0xC08004 when it is at bits 22 and 23.
// Argument 0x04 is left to the callers because enabling treats it differently on subtype 28.
static u32 chassis_arg_bits(unsigned long arg) {
  static constexpr u32 map[][2] = {{0x01, (1u << 2) | (1u << 15)}, {0x02, (1u << 3) | (1u << 16)}};
  u32 v = MAPPED(arg, map);
  if (arg & (0x80 | 0x08)) v |= chassis_pair_bit(0);
  if (arg & (0x100 | 0x08)) v |= chassis_pair_bit(1);
  return v;
}

static int cpld_ioctl_rsp_chassis_interrupt_status(unsigned long arg) {
  u8 rec[CPLD_REC_CHASSIS_STATUS] = {};
  if (!cpld_iomem) return -ENODEV;
  u32 s, c;
  // A status captured earlier takes precedence over the live register, which is read just when
  // there is none. The second word, chassis_status, comes from the hardware in both cases.
  bool captured = cpld_core_interrupt_seen_status(CPLD_IRQ_CHASSIS, &s);
  {
    cpld_lock_guard g;
    if (!captured) s = cpld_get(CPLD_chassis_interrupt_status);
    c = cpld_get(CPLD_chassis_status);
  }
  bool st = cpld_subtype_26_28();
  // Each of the first three bytes joins two register bits, so it is 1 if either is set. The
  // chassis masks and clears handle the same bits in pairs.
  rec[0] = bit(s, 2) | bit(s, 15);
  rec[1] = bit(s, 3) | bit(s, 16);
  rec[2] = bit(s, 4) | bit(s, 17);
  // On the subtypes with the pair at bits 22 and 23 this byte is a two-bit value from 0 to 3 that
  // tells the fans apart; elsewhere it is 0 or 1 for either of them.
  rec[3] = st ? field(s, 22, 2) : (bit(s, 0) | bit(s, 1));
  rec[4] = field(s, 6, 7);
  rec[7] = st ? bit(c, 22) : bit(c, 0);
  rec[8] = st ? bit(c, 23) : bit(c, 1);
  // Where the pair sits at bits 22 and 23, bytes 9 and 10 are fixed at 1 and do not reflect the
  // register.
  rec[9] = st ? 1 : bit(c, 2);
  rec[10] = st ? 1 : bit(c, 3);
  rec[11] = bit(c, 4);
  rec[12] = field(c, 6, 7);
  {
    cpld_lock_guard g;
    // This status read also changes hardware: bits 8 and 9 of the LED register become 0x200 if any
    // of the seven bits in byte 12 is set, otherwise 0x100. Callers that poll the status thereby
    // keep that LED current.
    cpld_clrset(CPLD_cp_led_control, 0x300, rec[12] ? 0x200 : 0x100);
  }
  return cpld_copy_out(arg, rec, sizeof rec);
}

// As in the other mask records, 1 means blocked. The fan pair is looked up through
// chassis_pair_bit, so bytes 7 and 8 mean the same on each subtype although the register bits
// move.
static int cpld_ioctl_rsp_chassis_interrupt_mask_status(unsigned long arg) {
  u8 rec[CPLD_REC_CHASSIS_MASK] = {};
  u32 m;
  int err = cpld_get_locked(CPLD_chassis_interrupt_mask, &m);
  if (err) return err;
  rec[7] = (m & chassis_pair_bit(0)) ? 1 : 0;
  rec[8] = (m & chassis_pair_bit(1)) ? 1 : 0;
  rec[9] = bit(m, 2);
  rec[10] = bit(m, 3);
  rec[11] = bit(m, 4);
  rec[12] = field(m, 6, 7);
  return cpld_copy_out(arg, rec, sizeof rec);
}

static int cpld_ioctl_rsp_chassis_interrupt_enable(unsigned long arg) {
  if (!cpld_iomem) return -ENODEV;
  CPLD_INFO("Enabling RP chassis interrupt\n");
  bool st28 = qrsd_subtype == 28;
  u32 bits = chassis_arg_bits(arg);
  // On subtype 28 neither argument 0x04 nor the group bits are unmasked; the argument bit is
  // ignored without an error. On the others the group is unmasked with every call, whatever the
  // argument.
  if (!st28) bits |= bits_if(arg, 0x04, (1u << 4) | (1u << 17)) | CHASSIS_GROUP;
  cpld_lock_guard g;
  cpld_clrset(CPLD_chassis_interrupt_mask, bits, 0);
  return 0;
}

// Masks CHASSIS_GROUP on every call, even for argument 0, and makes no exception for subtype 28.
// Disabling a single source therefore blocks the group too, until an enable on another subtype
// unmasks it.
static int chassis_disable(unsigned long arg) {
  if (!cpld_iomem) return -ENODEV;
  u32 bits = chassis_arg_bits(arg) | bits_if(arg, 0x04, (1u << 4) | (1u << 17)) | CHASSIS_GROUP;
  cpld_lock_guard g;
  cpld_clrset(CPLD_chassis_interrupt_mask, 0, bits);
  return 0;
}

static int cpld_ioctl_rsp_chassis_interrupt_clear(unsigned long arg) {
  if (!cpld_iomem) return -ENODEV;
  cpld_core_interrupt_remove_seen(CPLD_IRQ_CHASSIS);
  u32 s = cpld_get(CPLD_chassis_interrupt_status);
  u32 want = chassis_arg_bits(arg) | bits_if(arg, 0x04, (1u << 4) | (1u << 17));
  // Written back are just the bits that are both pending and asked for: argument 0x01 covers bits
  // 2 and 15, but with bit 2 alone pending the word is 4. Pending group bits are added unasked,
  // and with nothing to clear the register is not written.
  u32 word = s & want;
  if (s & CHASSIS_GROUP) word |= s & CHASSIS_GROUP;
  if (!word) return 0;
  cpld_lock_guard g;
  cpld_put(CPLD_chassis_interrupt_status, word);
  return 0;
}

static int cpld_ioctl_rsp_chassis_control_status(unsigned long arg) {
  u8 rec[CPLD_REC_CHASMGMT] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_rp_chasmgmt_control, &v);
  if (err) return err;
  rec[0] = bit(v, 0);
  // Bytes 1 to 6 take bits 2 to 7. Bits 1 and 9 of the register have no byte, so byte and bit
  // numbers drift apart along the record.
  for (unsigned i = 0; i < 6; i++) rec[1 + i] = bit(v, 2 + i);
  rec[7] = bit(v, 8);
  rec[8] = bit(v, 10);
  rec[9] = bit(v, 11);
  rec[10] = field(v, 16, 8);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// The core gets the whole argument before the class is tested, so -EINVAL does not mean the core
// was not called. The part handled here is bit 14 alone, and it is set just when the argument has
// 0x4000.
static int cpld_ioctl_rsp_chassis_control_enable(unsigned long arg) {
  cpld_ioctl_rp_chassis_control_enable((u32)arg);
  if (!cpld_is_rp()) return -EINVAL;
  return cpld_change(CPLD_rp_chasmgmt_control, 0, bits_if(arg, 0x4000, 1u << 14));
}

// Bit 14 is released the way the enable sets it.
static int cpld_ioctl_rsp_chassis_control_disable(unsigned long arg) {
  cpld_ioctl_rp_chassis_control_disable((u32)arg);
  if (!cpld_is_rp()) return -EINVAL;
  return cpld_change(CPLD_rp_chasmgmt_control, bits_if(arg, 0x4000, 1u << 14), 0);
}

// ======== redundancy hand-shake interrupts, external alarms ========

static int cpld_ioctl_rsp_get_pryl_interrupt_status(unsigned long arg) {
  u8 rec[CPLD_REC_RSP_PRYL_STATUS] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_rp_prylint_status, &v);
  if (err) return err;
  rec[0] = bit(v, 0);
  for (unsigned i = 0; i < 4; i++) rec[1 + i] = bit(v, 2 + i);
  // The four-bit link field indexes link_state_tbl, so the table needs 16 entries of at least
  // three bytes. They fill bytes 5 to 7; byte 10 is not assigned and stays 0.
  memcpy(&rec[5], link_state_tbl[field(v, PRYL_LINK_SHIFT, 4)], 3);
  rec[8] = bit(v, 13);
  rec[9] = field(v, 16, 2);
  rec[11] = bit(v, 20);
  rec[12] = field(v, PRYL_STATE_SHIFT, 2);
  rec[13] = bit(v, 26);
  rec[14] = bit(v, 28);
  rec[15] = bit(v, 30);
  rec[16] = bit(v, 27);
  rec[17] = bit(v, 31);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Shared by clear, enable and disable, since causes have the same positions in the status and mask
// registers. Bit 1 is not in the table, so from the second entry on the register bit is one higher
// than the argument bit.
static constexpr u32 pryl_cause_map[][2] = {
    {0x01, 1u << 0}, {0x02, 1u << 2}, {0x04, 1u << 3}, {0x08, 1u << 4}, {0x10, 1u << 5}};

// Clears the causes asked for, and only those: the cause bits clear on a
// written 1, so the other pending causes are written as 0.
static int cpld_ioctl_rsp_rp_pryl_interrupt_clear(unsigned long arg) {
  // Removing a captured event completes the command, and the register is then not written. The
  // hardware causes are cleared just when no event was waiting.
  if (cpld_core_interrupt_remove_seen(CPLD_IRQ_PRYL)) return 0;
  if (!cpld_iomem) return -ENODEV;
  u32 causes = MAPPED(arg, pryl_cause_map) | bits_if(arg, 0x20, 1u << 30);
  cpld_lock_guard g;
  // The register holds lock and state bits beside the causes, so those are read and written back
  // unchanged. If bits 0 and 2 are pending and the argument is 0x01, bit 0 goes out as 1 and bit 2
  // as 0, which leaves bit 2 pending.
  cpld_put(CPLD_rp_prylint_status, (cpld_get(CPLD_rp_prylint_status) & ~PRYL_CAUSES) | causes);
  return 0;
}

static int cpld_ioctl_rsp_rp_pryl_interrupt_mask_status(unsigned long arg) {
  u8 rec[CPLD_REC_PRYL_MASK] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_rp_prylint_mask, &v);
  if (err) return err;
  rec[0] = bit(v, 0);
  for (unsigned i = 0; i < 4; i++) rec[1 + i] = bit(v, 2 + i);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Bit 31 works the opposite way to the causes in this register: enabling sets it while the cause
// bits are cleared. Argument 0x41 clears bit 0 and sets bit 31, and the disable command reverses
// both.
static int cpld_ioctl_rsp_rp_pryl_interrupt_enable(unsigned long arg) {
  return cpld_change(CPLD_rp_prylint_mask, MAPPED(arg, pryl_cause_map), bits_if(arg, 0x40, 1u << 31));
}

static int cpld_ioctl_rsp_rp_pryl_interrupt_disable(unsigned long arg) {
  return cpld_change(CPLD_rp_prylint_mask, bits_if(arg, 0x40, 1u << 31), MAPPED(arg, pryl_cause_map));
}

// The second backplane lock (bit 27) of this route processor.
static int pryl_lock2(unsigned long arg) {
  // Argument 1 takes the lock and 0 releases it; anything else is refused before the hardware is
  // touched.
  if (arg > 1) return -EINVAL;
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  u32 v = cpld_get(CPLD_rp_prylint_status);
  // Test and write happen under one guard, so two callers cannot both find the lock free. It is
  // not counted: a second take fails with -EAGAIN even for the caller that holds it, while a
  // release succeeds whether or not it was held.
  if (arg == 1 && (v & PRYL_LOCK2)) return -EAGAIN;
  // The cause bits are written as 0 because a 1 would clear them. Writing back the value as read
  // would silently discard pending interrupts each time the lock changes.
  cpld_put(CPLD_rp_prylint_status, ((v & ~PRYL_LOCK2) | (arg ? PRYL_LOCK2 : 0)) & ~PRYL_CAUSES);
  return 0;
}

// Bits 2 to 5 go to bytes 1 to 4, and byte 0 stays 0. The same register also supplies bit 12 to
// cc_state and bit 15 to cc_gpio_status.
static int cpld_ioctl_rsp_ext_alarm_status(unsigned long arg) {
  u8 rec[CPLD_REC_EXT_ALARM] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_misc_pending_intr, &v);
  if (err) return err;
  for (unsigned i = 0; i < 4; i++) rec[1 + i] = bit(v, 2 + i);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// ======== card interrupts ========

static constexpr u32 card_map[][2] = {{0x01, 1u << 0}, {0x02, 1u << 1}, {0x04, 1u << 2}, {0x08, 1u << 17}};

static int card_status(unsigned long arg) {
  // Entry i names the register bit reported in byte i; byte 7, for example, is bit 26. The array
  // has the record's own length, so a change of the record size must be matched here.
  static constexpr u8 order[CPLD_REC_CARD_STATUS] = {0,  1,  2,  8,  16, 10, 18, 26, 11, 19,
                                                      27, 12, 20, 13, 21, 14, 22, 15, 23};
  u8 rec[CPLD_REC_CARD_STATUS] = {};
  u32 v;
  if (!cpld_core_interrupt_seen_status(CPLD_IRQ_CARD, &v)) {
    if (!cpld_iomem) return -ENODEV;
    cpld_lock_guard g;
    v = cpld_get(CPLD_rp_cardint_status);
  }
  {
    cpld_lock_guard g;
    // The software reset word is merged into captured and live status alike. This is how a
    // forwarding-processor reset shows in this record: bit 26 as its state in byte 7, and bit 2 in
    // byte 2.
    v |= cpld_pktrdy_status(0, 0);
  }
  for (unsigned i = 0; i < sizeof rec; i++) rec[i] = bit(v, order[i]);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Like the redundancy clear, it stops after removing a captured event and otherwise writes just
// the mapped bits to the register. The software word in pktrdy_status is not changed here.
static int cpld_ioctl_rsp_card_interrupt_clear(unsigned long arg) {
  if (cpld_core_interrupt_remove_seen(CPLD_IRQ_CARD)) return 0;
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  cpld_put(CPLD_rp_cardint_status, MAPPED(arg, card_map));
  return 0;
}

// Enabling clears mask bits, as for the local interrupts. Argument 0x08 stands for bit 17, not bit
// 3.
static int cpld_ioctl_rsp_card_interrupt_enable(unsigned long arg) {
  return cpld_change(CPLD_rp_cardint_mask, MAPPED(arg, card_map), 0);
}

static int cpld_ioctl_rsp_card_interrupt_disable(unsigned long arg) {
  return cpld_change(CPLD_rp_cardint_mask, 0, MAPPED(arg, card_map));
}

// ======== resets, control registers, boot ROM ========

static int rp_reset_status(unsigned long arg) {
  u8 rec[CPLD_REC_RP_RESET] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_rp_reset_control, &v);
  if (err) return err;
  rec[6] = bit(v, 10);
  // The bytes are raw register bits, not enabled states. Enabling argument 0x20000 writes bit 6 as
  // 0, so this byte has the opposite sense to byte 6, whose bit 10 is set by its enable.
  rec[19] = bit(v, 6);
  rec[20] = bit(v, 24);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Reset controls: argument bit, bits set by enable (cleared by disable), bits cleared by enable (set by disable).
static constexpr u32 rp_reset_map[][3] = {
    {0x40, 1u << 10, 0}, {0x20000, 0, 1u << 6}, {0x40000, 0, 1u << 25}, {0x400, 1u << 5, 0}};

// Collects all changes and applies them in one register update. Enabling 0x20040 sets bit 10 and
// clears bit 6; disabling it does the reverse, because the two columns swap roles.
static int rp_reset(unsigned long arg, bool enable) {
  u32 set = 0, clear = 0;
  for (const auto &m : rp_reset_map)
    if (arg & m[0]) {
      set |= enable ? m[1] : m[2];
      clear |= enable ? m[2] : m[1];
    }
  return cpld_change(CPLD_rp_reset_control, clear, set);
}
static int rp_reset_enable(unsigned long arg) { return rp_reset(arg, true); }
static int rp_reset_disable(unsigned long arg) { return rp_reset(arg, false); }

// The argument and register layouts are close but not equal: 0x20 is bit 4, 0x40 is bit 6 and
// 0x4000 is bit 15. Argument 0x10 has no entry, and register bits 5, 14 and 16 cannot be reached
// through this table.
static constexpr u32 control0_map[][2] = {
    {0x01, 1u << 0},   {0x02, 1u << 1},   {0x04, 1u << 2},   {0x08, 1u << 3},     {0x20, 1u << 4},
    {0x40, 1u << 6},   {0x80, 1u << 7},   {0x100, 1u << 8},  {0x200, 1u << 9},    {0x400, 1u << 10},
    {0x800, 1u << 11}, {0x1000, 1u << 12}, {0x2000, 1u << 13}, {0x4000, 1u << 15}, {0x8000, 1u << 17}};

// Callable from outside the table as well, so it prints its token and tests the board class
// itself. Its table entry has neither, or the message would appear twice.
int cpld_ioctl_rsp_control_0_enable(unsigned long arg) {
  CPLD_INFO("CPLD_IOCTRSPCONTROL0ENABLE\n");
  if (!cpld_is_rp()) return -EINVAL;
  return cpld_change(CPLD_rp_control_0, 0, MAPPED(arg, control0_map));
}

static int control0_enable(unsigned long arg) { return cpld_ioctl_rsp_control_0_enable(arg); }

static int cpld_ioctl_rsp_control_0_disable(unsigned long arg) {
  return cpld_change(CPLD_rp_control_0, MAPPED(arg, control0_map), 0);
}

static int cpld_ioctl_rsp_control_0_status(unsigned long arg) {
  u8 rec[CPLD_REC_CONTROL0] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_rp_control_0, &v);
  if (err) return err;
  // Byte n is register bit n, except that byte 7 is left at 0 although the enable command can set
  // that bit. The numbering is the register's, not that of the enable argument.
  for (unsigned n = 0; n < sizeof rec; n++)
    if (n != 7) rec[n] = bit(v, n);
  return cpld_copy_out(arg, rec, sizeof rec);
}

static u32 control3_bits(unsigned long arg) {
  u32 v = 0;
  // Argument bits 0x02 to 0x400 become register bits 12 to 21 in order, so 0x06 gives 0x3000. Bit
  // 22 is skipped: argument 0x800 goes to bit 23.
  for (unsigned i = 0; i < 10; i++) v |= bits_if(arg, 0x02u << i, 1u << (12 + i));
  return v | bits_if(arg, 0x800, 1u << 23);
}

static int cpld_ioctl_rsp_control_3_enable(unsigned long arg) {
  return cpld_change(CPLD_rp_control_3, 0, control3_bits(arg));
}

static int cpld_ioctl_rsp_control_3_disable(unsigned long arg) {
  return cpld_change(CPLD_rp_control_3, control3_bits(arg), 0);
}

static int cpld_ioctl_rsp_control_3_status(unsigned long arg) {
  u8 rec[CPLD_REC_ZARLINK] = {};
  if (!cpld_iomem) return -ENODEV;
  {
    cpld_lock_guard g;
    (void)cpld_get(CPLD_zarlink_sts);
  }
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Replaces the whole register with the low 32 bits of the argument. Unlike the enable and disable
// commands it keeps nothing, so the caller must supply each bit it wants to remain set.
static int fp_cp_reset_control(unsigned long arg) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  cpld_put(CPLD_fp_cp_reset_control, (u32)arg);
  return 0;
}

// A register's word, stored big-endian at the caller's address.
static int reg_word_out(unsigned long arg, u32 off) {
  u32 v;
  int err = cpld_get_locked(off, &v);
  if (err) return err;
  return put_user(v, (u32 __user *)arg);
}

static int fp_cp_reset_status(unsigned long arg) { return reg_word_out(arg, CPLD_fp_cp_reset_control); }
static int bootrom_status(unsigned long arg) { return reg_word_out(arg, CPLD_cp_bootrom_sel); }

// Also a full overwrite of the register, with no range check on the value.
static int bootrom_sel(unsigned long arg) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  cpld_put(CPLD_cp_bootrom_sel, (u32)arg);
  return 0;
}

static int get_version(unsigned long arg) {
  struct cpld_version_rec rec;
  int ret = cpld_core_ioctl_get_version(arg, 1);
  if (ret) return ret;
  // The core has already written its record to user space, so it is fetched back, given the board
  // revision and written again. The caller's buffer must therefore be both readable and writable.
  // The revision is cut to its low byte.
  if (cpld_copy_in(&rec, arg, sizeof rec)) return -EFAULT;
  rec.revision = (u8)qrsd_bdrev;
  return cpld_copy_out(arg, &rec, sizeof rec);
}

// ======== network clock, hot-plug, pulse-per-second ========

static int cpld_ioctl_im_get_nwclk_src_status(unsigned long arg) {
  u8 rec[CPLD_REC_NWCLK_STATUS] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_zarlink_cfg, &v);
  if (err) return err;
  // One four-bit source per port: port 0 in bits 4-7, up to port 3 in bits 16-19. The set command
  // uses the same positions.
  for (unsigned i = 0; i < 4; i++) rec[i] = field(v, 4 + 4 * i, 4);
  return cpld_copy_out(arg, rec, sizeof rec);
}

static int cpld_ioctl_im_set_nwclk_src(unsigned long arg) {
  struct cpld_nwclk_src_rec rec;
  if (cpld_copy_in(&rec, arg, sizeof rec)) return -EFAULT;
  if (!cpld_iomem) return -ENODEV;
  u32 source = rec.source & 0xF, sq = rec.squelch_val & 3;
  // Sources 12 and 13 also program a squelch. This block has its own guard, which is released at
  // its end because the lock is taken again for the clock source below.
  if (source == 12 || source == 13) {
    cpld_lock_guard g;
    // Selector 1 sets bit 0 and puts the squelch value in bits 2-3, so value 3 sets 0xD. Selector
    // 2 sets bit 1 and uses bits 4-5, so value 3 sets 0x32. Other selectors leave the register
    // alone.
    if (rec.squelch_sel == 1) cpld_clrset(CPLD_phy10g_squelch_cntrl, 0xC, 0x1 | (sq << 2));
    else if (rec.squelch_sel == 2) cpld_clrset(CPLD_phy10g_squelch_cntrl, 0x30, 0x2 | (sq << 4));
  }
  // Tested after the squelch step, so a port above 3 with source 12 or 13 can program the squelch
  // and still return -EINVAL.
  if (rec.port > 3) return -EINVAL;
  cpld_lock_guard g;
  // Port 2 starts at bit 12: source 12 then replaces the field 0xF000 with 0xC000, and the other
  // ports keep their sources.
  unsigned lo = 4 + 4 * rec.port;
  cpld_clrset(CPLD_zarlink_cfg, 0xFu << lo, source << lo);
  return 0;
}

static constexpr u32 hotplug_map[][2] = {{0x100, 1u << 8}, {0x08, 1u << 2}, {0x200, 1u << 9}};

static int cpld_ioctl_rsp_pci_hotplug_control_enable(unsigned long arg) {
  return cpld_change(CPLD_rp_hotplug_control, 0, MAPPED(arg, hotplug_map));
}

static int cpld_ioctl_rsp_pci_hotplug_control_disable(unsigned long arg) {
  return cpld_change(CPLD_rp_hotplug_control, MAPPED(arg, hotplug_map), 0);
}

static int cpld_ioctl_rsp_pci_hotplug_control_status(unsigned long arg) {
  u8 rec[CPLD_REC_HOTPLUG] = {};
  u32 v;
  int err = cpld_get_locked(CPLD_rp_hotplug_control, &v);
  if (err) return err;
  rec[0] = bit(v, 8);
  rec[2] = bit(v, 2);
  rec[8] = bit(v, 9);
  // Bytes 7 and 9 are fixed at 1 and do not come from the register; of the rest, just bytes 0, 2
  // and 8 carry register bits.
  rec[7] = rec[9] = 1;
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Under cpld_lock: the network-clock feedback source, bit 30 of zarlink_cfg.
static void cpld_ioctl_set_fb_src(u32 value) { cpld_clrset(CPLD_zarlink_cfg, 1u << 30, value & (1u << 30)); }

// Has no table entry here and can be called from other files, so it makes the board-class test
// itself.
int cpld_ioctl_hlvm_clk_ctrl_config(unsigned long arg) {
  if (!cpld_is_rp()) return -EINVAL;
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  // The argument is compared as a whole value, not as a bit set: 8 and 16 switch the pulse
  // register on and off, 4 and 2 set and clear the feedback bit. A combination such as 12 matches
  // no case and returns 0 without effect.
  switch (arg) {
    case 8: cpld_put(CPLD_vatek_pps_ctrl, 1); break;
    case 16: cpld_put(CPLD_vatek_pps_ctrl, 0); break;
    case 4: cpld_ioctl_set_fb_src(1u << 30); break;
    case 2: cpld_ioctl_set_fb_src(0); break;
    default: break;
  }
  return 0;
}

// ======== carrier-card and forwarding-processor CP blocks ========

static int cc_state(unsigned long arg) {
  u8 rec[CPLD_REC_CC_STATE];
  if (cpld_copy_in(rec, arg, sizeof rec)) return -EFAULT;
  // The record is both input and output. Byte 1 must be 1 on entry; bytes 0 and 1 go back as
  // received, byte 2 gets the state bit, and the rest is zeroed so no leftover input is returned.
  if (rec[1] != 1) return -EINVAL;
  u32 v;
  int err = cpld_get_locked(CPLD_misc_pending_intr, &v);
  if (err) return err;
  rec[2] = bit(v, 12);
  memset(&rec[3], 0, sizeof rec - 3);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Serves both the carrier-card and the forwarding-processor block, which share one bit layout; the
// register offset selects the block. As in the redundancy status, a four-bit field picks three
// bytes from link_state_tbl, here for bytes 4 to 6.
static int cp_int_status(unsigned long arg, u32 off) {
  u8 rec[CPLD_REC_CP_INT] = {};
  u32 v;
  int err = cpld_get_locked(off, &v);
  if (err) return err;
  rec[3] = bit(v, 1);
  memcpy(&rec[4], link_state_tbl[field(v, 10, 4)], 3);
  return cpld_copy_out(arg, rec, sizeof rec);
}

// Just bit 1 of the argument reaches the register. The write happens even when that bit is 0, and
// the status is not read first.
static int cp_int_clear(unsigned long arg, u32 off) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  cpld_put(off, (u32)arg & 2);
  return 0;
}

// Unmasks by clearing bit 1 of the mask register. An argument without 0x02 asks for no change.
static int cp_int_enable(unsigned long arg, u32 off) {
  return cpld_change(off, bits_if(arg, 0x02, 0x02), 0);
}

static int cc_int_status(unsigned long arg) { return cp_int_status(arg, CPLD_cc_cp_interrupt_status); }
static int cc_int_clear(unsigned long arg) { return cp_int_clear(arg, CPLD_cc_cp_interrupt_status); }
static int cc_int_enable(unsigned long arg) { return cp_int_enable(arg, CPLD_cc_cp_interrupt_mask); }
static int fp_int_status(unsigned long arg) { return cp_int_status(arg, CPLD_fp_cp_interrupt_status); }
static int fp_int_clear(unsigned long arg) { return cp_int_clear(arg, CPLD_fp_cp_interrupt_status); }
static int fp_int_enable(unsigned long arg) { return cp_int_enable(arg, CPLD_fp_cp_interrupt_mask); }

// Unmasks the GPIO interrupt on every call and adds bit 15 for argument 0x04. These bits share
// rp_locint_mask with the local interrupt commands.
static int cc_gpio_enable(unsigned long arg) {
  return cpld_change(CPLD_rp_locint_mask, RP_LOCINT_GPIO_CC | bits_if(arg, 0x04, 1u << 15), 0);
}

static int cc_gpio_clear(unsigned long arg) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  // Clears one of the two interrupts per call: with 0x04 the virtual one, otherwise the GPIO one.
  // After an enable with 0x04, clearing both takes two calls.
  cpld_put(CPLD_rp_locint_status, (arg & 0x04) ? RP_LOCINT_VIRTUAL_CC : RP_LOCINT_GPIO_CC);
  return 0;
}

static int cc_gpio_status(unsigned long arg) {
  u32 v;
  int err = cpld_get_locked(CPLD_misc_pending_intr, &v);
  if (err) return err;
  // Returns a 32-bit word instead of a byte record: 8, with 4 added when bit 15 is set. The result
  // of put_user is the return value, so a bad address gives -EFAULT.
  return put_user(bit(v, 15) ? 12u : 8u, (u32 __user *)arg);
}

static int cc_cp_control(unsigned long arg, bool enable) {
  if (!cpld_iomem) return -ENODEV;
  cpld_lock_guard g;
  // Bit 0 is the one control handled: enable sets it and disable clears it. An argument without
  // 0x01 succeeds and leaves the register alone.
  if (arg & 0x01) cpld_clrset(CPLD_cc_cp_reset_control, enable ? 0 : 1, enable ? 1 : 0);
  return 0;
}
static int cc_cp_control_enable(unsigned long arg) { return cc_cp_control(arg, true); }
static int cc_cp_control_disable(unsigned long arg) { return cc_cp_control(arg, false); }

// ======== the switch ========

struct cpld_rsp_cmd {
  // Compared as the full number, so two commands that differ in any part of their encoding are
  // separate entries.
  unsigned int cmd;
  const char *token;  // printed first (informational); NULL: none
  bool rp_only;       // -EINVAL unless the board class is 16
  // Gets the ioctl argument untouched and must itself know whether it is a value or a user
  // address. Its result, 0 or a negative error code, is handed back to the switch's caller.
  int (*fn)(unsigned long arg);
  const char *who;    // the function the token's message names
};

// A case of the dispatcher's own switch, or a command with a handler of its own.
#define HERE(num, tok, rp, handler) {.cmd = num, .token = tok, .rp_only = rp, .fn = handler, .who = "cpld_ioctl"}
#define OWN(num, tok, rp, handler) {.cmd = num, .token = tok, .rp_only = rp, .fn = handler, .who = #handler}
// The first entry with a matching number is used, so numbers must be unique for each entry to be
// reachable. Set rp_only for a handler that relies on the board-class test, unless it does the
// test itself, as the control 0 enable and the two chassis control commands do.
static constexpr cpld_rsp_cmd cpld_rsp_cmds[] = {
    OWN(CPLD_IOCGRPRSPEXTALMSTATUS, "CPLD_IOCGRPRSPEXTALMSTATUS", true, cpld_ioctl_rsp_ext_alarm_status),
    OWN(CPLD_IOCGRSPPRYLINTERRUPTSTATUS, "CPLD_IOCGRSPPRYLINTERRUPTSTATUS", true, cpld_ioctl_rsp_get_pryl_interrupt_status),
    HERE(CPLD_IOCTRPPRYLBPLOCK2STATE, "CPLD_IOCTRPPRYLBPLOCK2STATE", false, pryl_lock2),
    OWN(CPLD_IOCGRSPCHASSISINTERRUPTSTATUS, "CPLD_IOCGRSPCHASSISINTERRUPTSTATUS", true, cpld_ioctl_rsp_chassis_interrupt_status),
    OWN(CPLD_IOCTRSPCHASSISINTERRUPTCLEAR, "CPLD_IOCTRSPCHASSISINTERRUPTCLEAR", false, cpld_ioctl_rsp_chassis_interrupt_clear),
    OWN(CPLD_IOCGRSPCHASSISINTERRUPTMASKSTATUS, "CPLD_IOCGRSPCHASSISINTERRUPTMASKSTATUS", true, cpld_ioctl_rsp_chassis_interrupt_mask_status),
    OWN(CPLD_IOCTRSPCHASSISINTERRUPTENABLE, "CPLD_IOCTRSPCHASSISINTERRUPTENABLE", false, cpld_ioctl_rsp_chassis_interrupt_enable),
    HERE(CPLD_IOCTRSPCHASSISINTERRUPTDISABLE, "CPLD_IOCTRSPCHASSISINTERRUPTDISABLE", false, chassis_disable),
    HERE(CPLD_IOCGVERSION, NULL, false, get_version),
    HERE(CPLD_IOCTRSPCONTROL0ENABLE, NULL, false, control0_enable),  // prints its token, tests the class
    OWN(CPLD_IOCGRSPCONTROL0STATUS, "CPLD_IOCGRSPCONTROL0STATUS", true, cpld_ioctl_rsp_control_0_status),
    OWN(CPLD_IOCTRSPCONTROL3ENABLE, "CPLD_IOCTRSPCONTROL3ENABLE", true, cpld_ioctl_rsp_control_3_enable),
    OWN(CPLD_IOCGZARLINKSTATUS, "CPLD_IOCGZARLINKSTATUS", true, cpld_ioctl_rsp_control_3_status),
    HERE(CPLD_IOCTCPFRONTLEDSET, "CPLD_IOCTCPFRONTLEDSET", false, front_led_set),
    HERE(CPLD_IOCTFPCPRESETCONTROL, "CPLD_IOCTFPCPRESETCONTROL", false, fp_cp_reset_control),
    HERE(CPLD_IOCGFPCPRESETCONTROLSTATUS, "CPLD_IOCGFPCPRESETCONTROLSTATUS", false, fp_cp_reset_status),
    OWN(CPLD_IOCTRSPCONTROL0DISABLE, "CPLD_IOCTRSPCONTROL0DISABLE", true, cpld_ioctl_rsp_control_0_disable),
    OWN(CPLD_IOCTRSPCONTROL3DISABLE, "CPLD_IOCTRSPCONTROL3DISABLE", true, cpld_ioctl_rsp_control_3_disable),
    OWN(CPLD_IOCGIMNWCLKSTATUS, "CPLD_IOCGIMNWCLKSTATUS", false, cpld_ioctl_im_get_nwclk_src_status),
    OWN(CPLD_IOCTSETIMNWCLKSRC, "CPLD_IOCTSETIMNWCLKSRC", false, cpld_ioctl_im_set_nwclk_src),
    HERE(CPLD_IOCTCPBOOTROMSEL, "CPLD_IOCTCPBOOTROMSEL", true, bootrom_sel),
    HERE(CPLD_IOCGRSPFPRESETSTATUS, "CPLD_IOCGRSPFPRESETSTATUS", false, fp_reset_status),
    HERE(CPLD_IOCTRSPFPRESETENABLE, "CPLD_IOCTRSPFPRESETENABLE", false, fp_reset_enable),
    HERE(CPLD_IOCTRSPFPRESETDISABLE, "CPLD_IOCTRSPFPRESETDISABLE", false, fp_reset_disable),
    OWN(CPLD_IOCTRSPHOTPLUGPCIENABLE, "CPLD_IOCTRSPHOTPLUGPCIENABLE", true, cpld_ioctl_rsp_pci_hotplug_control_enable),
    OWN(CPLD_IOCTRSPHOTPLUGPCIDISABLE, "CPLD_IOCTRSPHOTPLUGPCIENABLE", true, cpld_ioctl_rsp_pci_hotplug_control_disable),
    OWN(CPLD_IOCTRSPHOTPLUGPCISTATUS, "CPLD_IOCTRSPHOTPLUGPCISTATUS", true, cpld_ioctl_rsp_pci_hotplug_control_status),
    HERE(CPLD_IOCGCPBOOTROMSEL, "CPLD_IOCTCPBOOTROMSEL", true, bootrom_status),
    HERE(CPLD_IOCGRSPRESETSTATUS, "CPLD_IOCGRSPRESETSTATUS", false, rp_reset_status),
    HERE(CPLD_IOCTRSPRESETENABLE, "CPLD_IOCTRSPRESETENABLE", false, rp_reset_enable),
    HERE(CPLD_IOCTRSPRESETDISABLE, "CPLD_IOCTRSPRESETDISABLE", false, rp_reset_disable),
    HERE(CPLD_IOCTRSPLEDONG, "CPLD_IOCTRSPLEDONG", true, led_on_green),
    HERE(CPLD_IOCGRPLEDSTATUS, "CPLD_IOCGRPLEDSTATUS", true, led_status),
    HERE(CPLD_IOCTRPLEDON, "CPLD_IOCTRPLEDON", true, led_on),
    HERE(CPLD_IOCTRPLEDONY, "CPLD_IOCTRPLEDONY", true, led_on_yellow),
    HERE(CPLD_IOCTRPLEDOFF, "CPLD_IOCTRPLEDOFF", true, led_off),
    HERE(CPLD_IOCTRSPLEDONB, "CPLD_IOCTRSPLEDONB", true, led_on_blue),
    HERE(CPLD_IOCGRSPLOCALINTERRUPTSTATUS, "CPLD_IOCGRSPLOCALINTERRUPTSTATUS", true, local_status),
    HERE(CPLD_IOCTRSPLOCALINTERRUPTCLEAR, "CPLD_IOCTRSPLOCALINTERRUPTCLEAR", true, local_clear),
    HERE(CPLD_IOCGRSPLOCALINTERRUPTMASKSTATUS, "CPLD_IOCGRSPLOCALINTERRUPTMASKSTATUS", true, local_mask_status),
    HERE(CPLD_IOCTRSPLOCALINTERRUPTENABLE, "CPLD_IOCTRSPLOCALINTERRUPTENABLE", true, local_enable),
    HERE(CPLD_IOCTRSPLOCALINTERRUPTDISABLE, "CPLD_IOCTRSPLOCALINTERRUPTDISABLE", true, local_disable),
    HERE(CPLD_IOCGRPCARDINTERRUPTSTATUS, "CPLD_IOCGRPCARDINTERRUPTSTATUS", true, card_status),
    OWN(CPLD_IOCTRPCARDINTERRUPTCLEAR, "CPLD_IOCTRPCARDINTERRUPTCLEAR", true, cpld_ioctl_rsp_card_interrupt_clear),
    OWN(CPLD_IOCTRPCARDINTERRUPTENABLE, "CPLD_IOCTRPCARDINTERRUPTENABLE", true, cpld_ioctl_rsp_card_interrupt_enable),
    OWN(CPLD_IOCTRPCARDINTERRUPTDISABLE, "CPLD_IOCTRPCARDINTERRUPTDISABLE", true, cpld_ioctl_rsp_card_interrupt_disable),
    OWN(CPLD_IOCTRPPRYLINTERRUPTCLEAR, "CPLD_IOCTRPPRYLINTERRUPTCLEAR", true, cpld_ioctl_rsp_rp_pryl_interrupt_clear),
    OWN(CPLD_IOCGRPPRYLINTERRUPTMASKSTATUS, "CPLD_IOCGRPPRYLINTERRUPTMASKSTATUS", true, cpld_ioctl_rsp_rp_pryl_interrupt_mask_status),
    OWN(CPLD_IOCTRPPRYLINTERRUPTENABLE, "CPLD_IOCTRPPRYLINTERRUPTENABLE", true, cpld_ioctl_rsp_rp_pryl_interrupt_enable),
    OWN(CPLD_IOCTRPPRYLINTERRUPTDISABLE, "CPLD_IOCTRPPRYLINTERRUPTDISABLE", true, cpld_ioctl_rsp_rp_pryl_interrupt_disable),
    OWN(CPLD_IOCGRSPCHASSISCONTROLSTATUS, "CPLD_IOCGRSPCHASSISCONTROLSTATUS", true, cpld_ioctl_rsp_chassis_control_status),
    // These two call the core first and make the class test afterwards.
    OWN(CPLD_IOCTRSPCHASSISCONTROLENABLE, "CPLD_IOCTRSPCHASSISCONTROLENABLE", false, cpld_ioctl_rsp_chassis_control_enable),
    OWN(CPLD_IOCTRSPCHASSISCONTROLDISABLE, "CPLD_IOCTRSPCHASSISCONTROLDISABLE", false, cpld_ioctl_rsp_chassis_control_disable),
    OWN(CPLD_IOCTRPALARMCONTROLENABLE, "CPLD_IOCTRPALARMCONTROLENABLE", true, cpld_ioctl_rsp_alarm_ctrl_enable),
    OWN(CPLD_IOCTRPALARMCONTROLDISABLE, "CPLD_IOCTRPALARMCONTROLDISABLE", true, cpld_ioctl_rsp_alarm_ctrl_disable),
    HERE(CPLD_IOCGCCVLU_STATE, "CPLD_IOCGCCVLU_STATE", false, cc_state),
    HERE(CPLD_IOCGCPINTERRUPTSTATUS_CC, "CPLD_IOCGCPINTERRUPTSTATUS_CC", false, cc_int_status),
    HERE(CPLD_IOCTCPINTERRUPTCLEAR_CC, "CPLD_IOCTCPINTERRUPTCLEAR_CC", false, cc_int_clear),
    HERE(CPLD_IOCTCPINTERRUPTENABLE_CC, "CPLD_IOCTCPINTERRUPTENABLE_CC", false, cc_int_enable),
    HERE(CPLD_IOCGCPINTERRUPTSTATUS_FP, "CPLD_IOCGCPINTERRUPTSTATUS_FP", false, fp_int_status),
    HERE(CPLD_IOCTCPINTERRUPTCLEAR_FP, "CPLD_IOCTCPINTERRUPTCLEAR_FP", false, fp_int_clear),
    HERE(CPLD_IOCTCPINTERRUPTENABLE_FP, "CPLD_IOCTCPINTERRUPTENABLE_FP", false, fp_int_enable),
    HERE(CPLD_IOCTCCGPIOINTENABLE, "CPLD_IOCTCCGPIOINTENABLE", false, cc_gpio_enable),
    HERE(CPLD_IOCTCCGPIOINTSTATUS, "CPLD_IOCTCCGPIOINTSTATUS", false, cc_gpio_status),
    HERE(CPLD_IOCTCCGPIOINTCLEAR, "CPLD_IOCTCCGPIOINTCLEAR", false, cc_gpio_clear),
    HERE(CPLD_IOCTCCCPCONTROLENABLE, "CPLD_IOCTCCCPCONTROLENABLE", false, cc_cp_control_enable),
    HERE(CPLD_IOCTCCCPCONTROLDISABLE, "CPLD_IOCTCCCPCONTROLDISABLE", false, cc_cp_control_disable),
    OWN(CPLD_IOCTSETFANSPEED, "CPLD_IOCTSETFANSPEED", false, cpld_ioctl_rsp_set_fan_speed),
};
#undef HERE
#undef OWN
// Stops the build when entries are added or removed without updating the count, so an accidental
// change of the table does not pass unnoticed.
static_assert(ARRAY_SIZE(cpld_rsp_cmds) == 68, "the switch serves 68 commands");

// handled tells the caller whether the command belongs here, separately from the result. It is 1
// even when the handler or the class test fails; when it is 0, the returned 0 means unclaimed, not
// success.
int cpld_ioctl_rsp_switch(unsigned int cmd, unsigned long arg, int *handled) {
  for (const cpld_rsp_cmd &c : cpld_rsp_cmds) {
    if (c.cmd != cmd) continue;
    *handled = 1;
    // The token is logged before the class test, so a command refused with -EINVAL still leaves a
    // trace. A NULL token skips the message.
    if (c.token) CPLD_INFO_AS(c.who, 1, "%s\n", c.token);
    if (c.rp_only && !cpld_is_rp()) return -EINVAL;
    return c.fn(arg);
  }
  *handled = 0;
  return 0;
}
