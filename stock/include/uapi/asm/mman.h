#pragma once
// The board's user ABI: mmap(2) and mprotect(2) values of 32-bit PowerPC.
#define PPC_PROT_NONE 0x0
#define PPC_PROT_READ 0x1
#define PPC_PROT_WRITE 0x2
#define PPC_PROT_EXEC 0x4

#define PPC_MAP_SHARED 0x01
#define PPC_MAP_PRIVATE 0x02
#define PPC_MAP_TYPE 0x0f  // the sharing type's bits
#define PPC_MAP_FIXED 0x10
#define PPC_MAP_ANONYMOUS 0x20
