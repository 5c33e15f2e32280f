#pragma once
// The memory manager's start-up. Not for modules.
#include "linux/mm.h"

extern "C" {
void mem_init(void);                // page allocator from the lmb layout
void kmem_cache_init(void);
void ioremap_init(void);
}
