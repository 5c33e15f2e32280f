#pragma once
// The board's user ABI: limits a user program sees.
#define PPC_PATH_MAX 4096  // bytes of a path name, its terminator included
