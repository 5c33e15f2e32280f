#pragma once
// The board's fixed peripherals as the kernel image declares them: the boot
// flash and its partitions, the I2C device records, the eSPI devices of the
// device tree, the PCA954x mux driver, the I2C controller's busy-bus step and
// the RTC hooks.
#include "linux/i2c.h"
#include "linux/mtd/partitions.h"

struct map_info;
struct rtc_time;
struct work_struct;

// Board ids (bits 31-16 of qrsd_bdrev) whose bus 1 has the hot-swap controller
// and no mux.
#define TOVA_BDID_HOTSWAP_1 0xc4d
#define TOVA_BDID_HOTSWAP_2 0xc4b
#define TOVA_BDID_HOTSWAP_3 0xc6b

#define TOVA_BOOT_FLASH_BASE 0xff800000u
#define TOVA_BOOT_FLASH_SIZE 0x800000u
#define TOVA_BOOT_FLASH_PARTS 6

// Second CPLD window: the I2C mux reset register.
#define QRSD_CPLD_B_PHYS 0xfc000000u
#define QRSD_CPLD_B_SIZE 0x7fffu
#define CP_I2C_MUX_RESET 0xb8
#define CP_I2C_MUX_RESET_BUS0 0x00100000u
#define CP_I2C_MUX_RESET_BUS1 0x00200000u

#ifdef __cplusplus
extern "C" {
#endif
// ---- boot flash, I2C and SPI tables ----
extern struct mtd_partition tova_boot_flash_partitions[TOVA_BOOT_FLASH_PARTS];
extern struct i2c_board_info tova_i2c_temp_sensor0, tova_i2c_temp_sensor1, tova_i2c_temp_sensor2,
    tova_i2c_temp_sensor3, tova_i2c_idprom, tova_i2c_im_idprom, tova_i2c_psu_idprom, tova_i2c_mux0,
    tova_i2c_hotswap_ctrlr, tova_i2c_rtc;
int tova_setup_mtd(void);
int tova_setup_i2c(void);
int mpc85xx_spi_init(void);

// ---- PCA954x mux ----
extern int chipkind;
extern int virt_bus_blocksize;
extern int allow_parallel;
extern int pca954x_instance;
extern void __iomem *cpld_base_addr;
void ozu_pca954x_reset(struct i2c_client *client);

// ---- SoC I2C controller ----
// mpc_xfer's step when the bus has stayed busy for a second: -EIO.
int mpc_i2c_busy_timeout(void __iomem *base);

// ---- RTC hooks ----
extern struct rtc_device *qel_rtc;
extern int qel_rtc_debug;
extern struct workqueue_struct *qel_rtc_wq;
extern int qel_full_rtc_update;
int qel_rtc_hookup(void);
int qel_set_rtc_time(struct rtc_time *tm);
void qel_get_rtc_time(struct rtc_time *tm);
void qel_set_internal_rtc_time(struct work_struct *work);
void qel_open_rtc(void);
// do_settimeofday's step after the time was set.
void qel_rtc_time_was_set(void);
#ifdef __cplusplus
}
#endif
