#pragma once
// mmap and mprotect values: the board's user ABI.
#include "uapi/asm/mman.h"
