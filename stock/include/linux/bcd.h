/*
 * Converts between binary and two-digit packed BCD: 59 is 0x59.
 */
#pragma once
static inline unsigned bcd2bin(unsigned char val) { return (val & 0x0f) + (val >> 4) * 10; }
static inline unsigned char bin2bcd(unsigned val) { return (unsigned char)(((val / 10) << 4) + val % 10); }
