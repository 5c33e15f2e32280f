/*
 * Bit masks and settings for describing an Ethernet link, with the record that reports them. A
 * mode, autonegotiation or pause bit has the same position in the SUPPORTED_ and ADVERTISED_ sets,
 * so the two masks can be ANDed directly.
 */
#pragma once
// Link modes, speeds and duplex as the PHY library and ethtool name them.
#include "linux/types.h"

#define SUPPORTED_10baseT_Half (1 << 0)
#define SUPPORTED_10baseT_Full (1 << 1)
#define SUPPORTED_100baseT_Half (1 << 2)
#define SUPPORTED_100baseT_Full (1 << 3)
#define SUPPORTED_1000baseT_Half (1 << 4)
#define SUPPORTED_1000baseT_Full (1 << 5)
#define SUPPORTED_Autoneg (1 << 6)
// This bit and SUPPORTED_MII describe the port, not a link mode, so they have no ADVERTISED_ twin
// here.
#define SUPPORTED_TP (1 << 7)
#define SUPPORTED_MII (1 << 9)
#define SUPPORTED_Pause (1 << 13)
#define SUPPORTED_Asym_Pause (1 << 14)

#define ADVERTISED_10baseT_Half (1 << 0)
#define ADVERTISED_10baseT_Full (1 << 1)
#define ADVERTISED_100baseT_Half (1 << 2)
#define ADVERTISED_100baseT_Full (1 << 3)
#define ADVERTISED_1000baseT_Half (1 << 4)
#define ADVERTISED_1000baseT_Full (1 << 5)
#define ADVERTISED_Autoneg (1 << 6)
#define ADVERTISED_Pause (1 << 13)
#define ADVERTISED_Asym_Pause (1 << 14)

#define SPEED_10 10
#define SPEED_100 100
#define SPEED_1000 1000
#define DUPLEX_HALF 0x00
#define DUPLEX_FULL 0x01
#define AUTONEG_DISABLE 0x00
#define AUTONEG_ENABLE 0x01
#define PORT_MII 0x02
#define XCVR_EXTERNAL 0x01

// ETHTOOL_GSET's record, as the kernel fills it.
struct ethtool_cmd {
  u32 cmd;
  u32 supported;
  u32 advertising;
  // The low 16 bits of the speed in Mb/s, with speed_hi as the upper half: 1000 fits here and
  // leaves speed_hi zero.
  u16 speed;
  u8 duplex;
  u8 port;
  u8 phy_address;
  u8 transceiver;
  u8 autoneg;
  u8 mdio_support;
  u32 maxtxpkt;
  u32 maxrxpkt;
  u16 speed_hi;
  u8 eth_tp_mdix;
  u8 reserved2;
  u32 lp_advertising;
  u32 reserved[2];
};
