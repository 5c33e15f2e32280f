#pragma once
// Commands of the misc device "cpld" (type 'z', PowerPC encoding) and the
// records they exchange with user space. Records are byte arrays of 0/1 flags
// unless a field says otherwise; wider fields are the board's user-space
// integers (linux/compat.h). Several commands copy more bytes than their size
// field says: the record sizes below are what is copied.
#include "uapi/asm/ioctl.h"
#include "uapi/asm/compat.h"
#include "uapi/linux/types.h"

#define CPLD_IOC_MAGIC 'z'
#define CPLD_IOC_FIRST_NR 0x6D
#define CPLD_IO(nr) _IOC(_IOC_NONE, CPLD_IOC_MAGIC, (nr), 0)
#define CPLD_IOR(nr, size) _IOC(_IOC_READ, CPLD_IOC_MAGIC, (nr), (size))
#define CPLD_IOW(nr, size) _IOC(_IOC_WRITE, CPLD_IOC_MAGIC, (nr), (size))

// ---- served through the registry ----
#define CPLD_IOCGRESETREASON CPLD_IOR(0x82, 4)
#define CPLD_IOCGMAGICCOOKIE CPLD_IOR(0x83, 8)
#define CPLD_IOCSMAGICCOOKIE CPLD_IOW(0x84, 8)
#define CPLD_IOCGSTATUS CPLD_IOR(0x85, 5)
#define CPLD_IOCGCPCONTROL CPLD_IOR(0x8B, 8)
#define CPLD_IOCTCPCONTROLENABLE CPLD_IO(0x8C)
#define CPLD_IOCTCPCONTROLDISABLE CPLD_IO(0x8D)
#define CPLD_IOCGCPLESTATUS CPLD_IOR(0x8E, 3)
#define CPLD_IOCGCPDEBUGSTATUS CPLD_IOR(0x95, 2)
#define CPLD_IOCTCPDEBUGOUTSET CPLD_IO(0x96)
#define CPLD_IOCTRPPRYLLNKSTSET CPLD_IOW(0x97, 1)
#define CPLD_IOCGRPCARDINTERRUPTMASKSTATUS CPLD_IOR(0xC7, 3)
#define CPLD_IOCGRPPRYLINTERRUPTSTATUS CPLD_IOR(0xCA, 17)
#define CPLD_IOCTRPPRYLSTATE CPLD_IO(0xCF)
#define CPLD_IOCTRPPRYLBPLOCKSTATE CPLD_IO(0xD0)
#define CPLD_IOCGRPALARMCONTROLSTATUS CPLD_IOR(0xD4, 6)
#define CPLD_IOCTCLKCTRLCONFIG CPLD_IO(0xD7)
#define CPLD_IOCGRPIRQSTATUS CPLD_IOR(0xD8, 4)
#define CPLD_IOCTRPHASWITCHOVER CPLD_IO(0xD9)

// ---- served through the switch ----
#define CPLD_IOCGRPRSPEXTALMSTATUS CPLD_IOR(0x75, 5)
#define CPLD_IOCGRSPPRYLINTERRUPTSTATUS CPLD_IOR(0x76, 18)
#define CPLD_IOCTRPPRYLBPLOCK2STATE CPLD_IO(0x77)
#define CPLD_IOCGRSPCHASSISINTERRUPTSTATUS CPLD_IOR(0x7A, 17)
#define CPLD_IOCTRSPCHASSISINTERRUPTCLEAR CPLD_IO(0x7B)
#define CPLD_IOCGRSPCHASSISINTERRUPTMASKSTATUS CPLD_IOR(0x7C, 15)
#define CPLD_IOCTRSPCHASSISINTERRUPTENABLE CPLD_IO(0x7D)
#define CPLD_IOCTRSPCHASSISINTERRUPTDISABLE CPLD_IO(0x7E)
#define CPLD_IOCGVERSION CPLD_IOR(0x81, 20)
#define CPLD_IOCTRSPCONTROL0ENABLE CPLD_IO(0x86)
#define CPLD_IOCGRSPCONTROL0STATUS CPLD_IOR(0x87, 4)  // copies 20 bytes
#define CPLD_IOCTRSPCONTROL3ENABLE CPLD_IO(0x88)
#define CPLD_IOCGZARLINKSTATUS CPLD_IOR(0x89, 4)  // copies 13 bytes
#define CPLD_IOCTCPFRONTLEDSET CPLD_IO(0x8F)
#define CPLD_IOCTFPCPRESETCONTROL CPLD_IOW(0x92, 4)  // the argument is the value
#define CPLD_IOCGFPCPRESETCONTROLSTATUS CPLD_IOR(0x93, 4)
#define CPLD_IOCTRSPCONTROL0DISABLE CPLD_IO(0x98)
#define CPLD_IOCTRSPCONTROL3DISABLE CPLD_IO(0x9A)
#define CPLD_IOCGIMNWCLKSTATUS CPLD_IOR(0x9B, 4)
#define CPLD_IOCTSETIMNWCLKSRC CPLD_IOW(0x9C, 12)
#define CPLD_IOCTCPBOOTROMSEL CPLD_IOW(0xA2, 4)  // the argument is the value
#define CPLD_IOCGRSPFPRESETSTATUS CPLD_IOR(0xA6, 15)
#define CPLD_IOCTRSPFPRESETENABLE CPLD_IO(0xA7)
#define CPLD_IOCTRSPFPRESETDISABLE CPLD_IO(0xA8)
#define CPLD_IOCTRSPHOTPLUGPCIENABLE CPLD_IO(0xAA)
#define CPLD_IOCTRSPHOTPLUGPCIDISABLE CPLD_IO(0xAB)
#define CPLD_IOCTRSPHOTPLUGPCISTATUS CPLD_IOR(0xAC, 10)
#define CPLD_IOCGCPBOOTROMSEL CPLD_IOR(0xB1, 4)
#define CPLD_IOCGRSPRESETSTATUS CPLD_IOR(0xB4, 21)
#define CPLD_IOCTRSPRESETENABLE CPLD_IO(0xB5)
#define CPLD_IOCTRSPRESETDISABLE CPLD_IO(0xB6)
#define CPLD_IOCTRSPLEDONG CPLD_IO(0xB7)
#define CPLD_IOCGRPLEDSTATUS CPLD_IOR(0xB7, 6)  // copies 8 bytes
#define CPLD_IOCTRPLEDON CPLD_IO(0xB8)
#define CPLD_IOCTRPLEDONY CPLD_IO(0xB9)
#define CPLD_IOCTRPLEDOFF CPLD_IO(0xBA)
#define CPLD_IOCTRSPLEDONB CPLD_IO(0xBB)
#define CPLD_IOCGRSPLOCALINTERRUPTSTATUS CPLD_IOR(0xBB, 26)
#define CPLD_IOCTRSPLOCALINTERRUPTCLEAR CPLD_IO(0xBC)
#define CPLD_IOCGRSPLOCALINTERRUPTMASKSTATUS CPLD_IOR(0xBD, 25)
#define CPLD_IOCTRSPLOCALINTERRUPTENABLE CPLD_IO(0xBE)
#define CPLD_IOCTRSPLOCALINTERRUPTDISABLE CPLD_IO(0xBF)
#define CPLD_IOCGRPCARDINTERRUPTSTATUS CPLD_IOR(0xC5, 19)
#define CPLD_IOCTRPCARDINTERRUPTCLEAR CPLD_IO(0xC6)
#define CPLD_IOCTRPCARDINTERRUPTENABLE CPLD_IO(0xC8)
#define CPLD_IOCTRPCARDINTERRUPTDISABLE CPLD_IO(0xC9)
#define CPLD_IOCTRPPRYLINTERRUPTCLEAR CPLD_IO(0xCB)
#define CPLD_IOCGRPPRYLINTERRUPTMASKSTATUS CPLD_IOR(0xCC, 5)
#define CPLD_IOCTRPPRYLINTERRUPTENABLE CPLD_IO(0xCD)
#define CPLD_IOCTRPPRYLINTERRUPTDISABLE CPLD_IO(0xCE)
#define CPLD_IOCGRSPCHASSISCONTROLSTATUS CPLD_IOR(0xD1, 11)
#define CPLD_IOCTRSPCHASSISCONTROLENABLE CPLD_IO(0xD2)
#define CPLD_IOCTRSPCHASSISCONTROLDISABLE CPLD_IO(0xD3)
#define CPLD_IOCTRPALARMCONTROLENABLE CPLD_IO(0xD5)
#define CPLD_IOCTRPALARMCONTROLDISABLE CPLD_IO(0xD6)
#define CPLD_IOCGCCVLU_STATE CPLD_IOR(0xE2, 9)  // read and written back
#define CPLD_IOCGCPINTERRUPTSTATUS_CC CPLD_IO(0xE8)  // the argument is the record's address
#define CPLD_IOCTCPINTERRUPTCLEAR_CC CPLD_IO(0xE9)
#define CPLD_IOCTCPINTERRUPTENABLE_CC CPLD_IO(0xEA)
#define CPLD_IOCGCPINTERRUPTSTATUS_FP CPLD_IO(0xEB)  // the argument is the record's address
#define CPLD_IOCTCPINTERRUPTCLEAR_FP CPLD_IO(0xEC)
#define CPLD_IOCTCPINTERRUPTENABLE_FP CPLD_IO(0xED)
#define CPLD_IOCTCCGPIOINTENABLE CPLD_IOW(0xF9, 4)  // the argument is the value
#define CPLD_IOCTCCGPIOINTSTATUS CPLD_IOR(0xFA, 4)
#define CPLD_IOCTCCGPIOINTCLEAR CPLD_IOW(0xFB, 4)  // the argument is the value
#define CPLD_IOCTCCCPCONTROLENABLE CPLD_IO(0xFC)
#define CPLD_IOCTCCCPCONTROLDISABLE CPLD_IO(0xFD)
#define CPLD_IOCTSETFANSPEED CPLD_IOW(0xFE, 1)

static_assert(CPLD_IOCGVERSION == 0x40147A81u, "PowerPC ioctl encoding");
static_assert(CPLD_IOCTSETIMNWCLKSRC == 0x800C7A9Cu, "PowerPC ioctl encoding");
static_assert(CPLD_IOCTCLKCTRLCONFIG == 0x20007AD7u, "PowerPC ioctl encoding");

// Record sizes, in bytes, of what each kind of command copies.
#define CPLD_REC_RESET_REASON 4
#define CPLD_REC_COOKIE 8
#define CPLD_REC_STATUS 5
#define CPLD_REC_CONTROL 8
#define CPLD_REC_LED_STATUS 3
#define CPLD_REC_DEBUG_STATUS 2
#define CPLD_REC_CARD_MASK 3
#define CPLD_REC_PRYL_STATUS 17
#define CPLD_REC_ALARM_STATUS 6
#define CPLD_REC_IRQ_STATUS 4
#define CPLD_REC_EXT_ALARM 5
#define CPLD_REC_RSP_PRYL_STATUS 18
#define CPLD_REC_CHASSIS_STATUS 17
#define CPLD_REC_CHASSIS_MASK 15
#define CPLD_REC_CONTROL0 20
#define CPLD_REC_ZARLINK 13
#define CPLD_REC_NWCLK_STATUS 4
#define CPLD_REC_FP_RESET 15
#define CPLD_REC_HOTPLUG 10
#define CPLD_REC_RP_RESET 21
#define CPLD_REC_RP_LED 8
#define CPLD_REC_LOCAL_STATUS 26
#define CPLD_REC_LOCAL_MASK 25
#define CPLD_REC_CARD_STATUS 19
#define CPLD_REC_PRYL_MASK 5
#define CPLD_REC_CHASMGMT 11
#define CPLD_REC_CC_STATE 9
#define CPLD_REC_CP_INT 15

// Version record (CPLD_IOCGVERSION).
struct cpld_version_rec {
  u8 revision;    // board revision (low byte of the board word)
  u8 version[3];  // cp_version bits 8-15, 16-23, 24-31, BCD decoded
  compat_u32 board_class;
  compat_u32 card_subtype;
  compat_u32 rp_model;
  u8 bdtype_64;
  u8 pad[3];
};
static_assert(sizeof(struct cpld_version_rec) == 20, "version record");

// Magic-cookie record (CPLD_IOCGMAGICCOOKIE, CPLD_IOCSMAGICCOOKIE).
struct cpld_cookie_rec {
  u8 valid;
  u8 type;
  u8 data;
  u8 pad;
  compat_u32 word;  // the register without bit 31; a raw write when valid is 0
};
static_assert(sizeof(struct cpld_cookie_rec) == 8, "cookie record");

// Network-clock source selection (CPLD_IOCTSETIMNWCLKSRC).
struct cpld_nwclk_src_rec {
  u8 port;  // source field 0-3
  u8 pad0[3];
  compat_u32 source;  // low 4 bits used
  u8 squelch_sel;  // 1 or 2
  u8 pad1;
  compat_u16 squelch_val;
};
static_assert(sizeof(struct cpld_nwclk_src_rec) == 12, "network-clock record");

// Interrupt groups of CPLD_IOCGRPIRQSTATUS, one byte each.
enum cpld_irq_type { CPLD_IRQ_LOCAL = 1, CPLD_IRQ_CHASSIS = 2, CPLD_IRQ_CARD = 3, CPLD_IRQ_PRYL = 4 };

// Hand-off block header of /dev/brolvin (four big-endian words): the FPGA
// reads it in memory, and a read of the device hands it to user space as is.
struct fpga_iomem_hdr {
  __be32 pattern0;
  __be32 zero;
  __be32 bus_addr;
  __be32 pattern1;
};
static_assert(sizeof(struct fpga_iomem_hdr) == 16, "hand-off header");
