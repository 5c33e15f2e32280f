#pragma once
// The board: what the kernel image publishes about it to the rest of the image
// and to the modules (identity, the CPLD window and its lock, the boot monitor's
// hand-over, the USB activity callback).
#include "linux/spinlock.h"
#include "linux/types.h"

struct mpic;
struct machdep_calls;
struct pci_controller;
struct pci_dev;
struct map_info;

// The boot monitor's board-information block, as copied at boot (0x638 bytes,
// big endian; only the fields below are interpreted).
#define BD_INFO_SIZE 0x638
#define BD_CCSRBAR 0x1c
#define BD_VERSION 0x4e
#define BD_OMBEL_START 0x54
#define BD_OMBEL_END 0x58
#define BD_BVER 0x8c
#define BD_ENV 0x98
#define BD_ENV_LEN 0x9c
#define BD_CONSOLE_LOG 0xa0
#define BD_POST 0xa4
#define BD_SPIN_TABLE 0xac
#define BD_NCPUS 0xb0
#define BD_BDVERS 0xb4
#define BD_CONSOLE_LOG_SIZE 0x14000
#define BD_POST_SIZE 0x400
#define BD_BDVERS_SIZE 0x200
#define BD_ENV_MAX 1020

typedef struct bd_info {
  u8 bytes[BD_INFO_SIZE];
} bd_t;
static_assert(sizeof(bd_t) == 0x638, "the board-information block is 0x638 bytes");

// Board classes in qrsd_gbdtype.
#define QRSD_BDTYPE_RP 16
#define QRSD_BDTYPE_FP 32
#define QRSD_BDTYPE_CC 48
#define QRSD_BDTYPE_CC2 80

#define QRSD_CPLD_PHYS 0xf0000000u
#define QRSD_CPLD_SIZE 0x100000u

#ifdef __cplusplus
extern "C" {
#endif

// ---- board-information hand-over ----
extern bd_t bd_info;
extern bd_t *__res;
extern bd_t *crash_bd_info;
extern void *crash_boot_params;
extern u32 qel_ccsrbar;
extern u32 ombel_start, ombel_end;
extern char ferrik_bver[512];
extern char ferrik_env[1024];
extern char ferrik_console_log[BD_CONSOLE_LOG_SIZE];
extern char ferrik_post_results[1024];
extern char ferrik_bdvers[512];
void early_init_tova_board_info(unsigned long node);
void tova_early_reserve_ombel(void);
void free_ombel_mem(unsigned long start, unsigned long end);
int qel_dt_find_memory_size(u64 *size);

// ---- board identity ----
extern int qrsd_bdtype;
extern int qrsd_gbdtype;
extern int qrsd_subtype;
extern int qrsd_fp_subtype;
extern u32 qrsd_bdrev;
extern u32 qrsd_svr;
extern void __iomem *qrsd_guts;
extern void __iomem *qrsd_cpldp;
extern raw_spinlock_t cpld_lock;
extern int tova_board_rev;

// ---- board set-up hooks ----
extern struct machdep_calls mach_p2020_ds;
void tova_setup_arch(void);
void tova_setup_law(void *arg);
void tova_register_interrupts(struct mpic *mpic);
int mpc85xx_exclude_device(struct pci_controller *hose, u_char bus, u_char devfn);
void tova_restart(char *cmd);
void tova_pci_irq_fixup(struct pci_dev *dev);
void tova_pcibios_fixup_resources(struct pci_dev *dev);
void tova_boot_flash_set_vpp(struct map_info *map, int on);
void p2020_setup_isp1507_phy(void);

// ---- USB activity callback ----
typedef void (*qel_usb_cb_t)(int active, int port, int busnum);
extern qel_usb_cb_t qel_usb_cbs[2];
extern int qel_nec_rh_delay;
int qel_usb_callback_register(int type, qel_usb_cb_t cb);
int qel_usb_callback_unregister(int type);
void qel_usb_activity(int active, int port, int busnum);

#ifdef __cplusplus
}
#endif
