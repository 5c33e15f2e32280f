#pragma once
// The linear map: kernel virtual address = physical address + PAGE_OFFSET. Kernel
// objects live in the machine's physical memory; a host pointer to one converts
// to its physical address and back.
#include "linux/types.h"
#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define PAGE_OFFSET 0xc0000000UL
#define KERNELBASE PAGE_OFFSET
#define TASK_SIZE 0xc0000000UL
#define PAGE_ALIGN(addr) (((addr) + PAGE_SIZE - 1) & PAGE_MASK)
#ifdef __cplusplus
extern "C" {
#endif
phys_addr_t virt_to_phys(const volatile void *address);
void *phys_to_virt(unsigned long address);
// A 32-bit kernel virtual address (as records and registers hold it) of a host pointer, and back.
u32 kva_of(const volatile void *address);
void *kva_to_ptr(u32 kva);
int virt_addr_valid(const volatile void *address);
extern unsigned long max_pfn;
#ifdef __cplusplus
}
#endif
#define __pa(x) virt_to_phys((const volatile void *)(x))
#define __va(x) phys_to_virt((unsigned long)(x))
#define pfn_to_kaddr(pfn) __va((pfn) << PAGE_SHIFT)
