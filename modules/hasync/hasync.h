#pragma once
// What the redundancy-switchover module offers the CPLD driver and the tests.

extern "C" {
// The CPLD driver's request for a switchover to the peer route processor.
int cpld_ha_switchover_event(void);
// How many switchovers were requested since load.
int hasync_switchover_count(void);
}
