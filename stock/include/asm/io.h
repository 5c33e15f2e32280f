#pragma once
// MMIO: ioremap hands out cookies in a reserved window that is never
// dereferenced; the accessors below turn a cookie back into a physical address
// and run the bus cycle on the machine. Registers of the board are big endian:
// in_be32/out_be32 and ioread32be/iowrite32be read them as the core does;
// readl/writel and in_le32/out_le32 byte-swap as on the real core.
#include "linux/types.h"
#include "asm/byteorder.h"
#ifdef __cplusplus
extern "C" {
#endif
// What a PCI master adds to a physical address to reach RAM (0 on this SoC).
extern unsigned long pci_dram_offset;
void __iomem *ioremap(phys_addr_t addr, unsigned long size);
void __iomem *ioremap_nocache(phys_addr_t addr, unsigned long size);
void __iomem *ioremap_flags(phys_addr_t addr, unsigned long size, unsigned long flags);
void iounmap(volatile void __iomem *addr);
u64 __sim_io_read(const volatile void __iomem *addr, unsigned size);
void __sim_io_write(volatile void __iomem *addr, u64 val, unsigned size);
phys_addr_t __sim_io_phys(const volatile void __iomem *addr);
void memcpy_fromio(void *dst, const volatile void __iomem *src, size_t n);
void memcpy_toio(volatile void __iomem *dst, const void *src, size_t n);
void memset_io(volatile void __iomem *dst, int c, size_t n);
#ifdef __cplusplus
}
#endif
// Bus addresses of kernel memory as a PCI master reaches it: the physical
// address plus pci_dram_offset (kernel virtual + 0x40000000 + pci_dram_offset
// with the linear map at 0xC0000000). 0 stands for no memory both ways.
#include "asm/page.h"
static inline unsigned long virt_to_bus(const volatile void *address) {
  if (address == NULL) return 0;
  return (unsigned long)(u32)(virt_to_phys(address) + pci_dram_offset);
}
static inline void *bus_to_virt(unsigned long address) {
  if (address == 0) return NULL;
  return phys_to_virt((u32)(address - pci_dram_offset));
}
static inline u8 in_8(const volatile u8 __iomem *a) { return (u8)__sim_io_read(a, 1); }
static inline void out_8(volatile u8 __iomem *a, u8 v) { __sim_io_write(a, v, 1); }
static inline u16 in_be16(const volatile u16 __iomem *a) { return (u16)__sim_io_read(a, 2); }
static inline void out_be16(volatile u16 __iomem *a, u16 v) { __sim_io_write(a, v, 2); }
static inline u32 in_be32(const volatile u32 __iomem *a) { return (u32)__sim_io_read(a, 4); }
static inline void out_be32(volatile u32 __iomem *a, u32 v) { __sim_io_write(a, v, 4); }
static inline u16 in_le16(const volatile u16 __iomem *a) { return __swab16((u16)__sim_io_read(a, 2)); }
static inline void out_le16(volatile u16 __iomem *a, u16 v) { __sim_io_write(a, __swab16(v), 2); }
static inline u32 in_le32(const volatile u32 __iomem *a) { return __swab32((u32)__sim_io_read(a, 4)); }
static inline void out_le32(volatile u32 __iomem *a, u32 v) { __sim_io_write(a, __swab32(v), 4); }
#define readb(a) in_8((const volatile u8 __iomem *)(a))
#define writeb(v, a) out_8((volatile u8 __iomem *)(a), (v))
#define readw(a) in_le16((const volatile u16 __iomem *)(a))
#define writew(v, a) out_le16((volatile u16 __iomem *)(a), (v))
#define readl(a) in_le32((const volatile u32 __iomem *)(a))
#define writel(v, a) out_le32((volatile u32 __iomem *)(a), (v))
#define ioread8(a) readb(a)
#define iowrite8(v, a) writeb(v, a)
#define ioread32(a) readl(a)
#define iowrite32(v, a) writel(v, a)
#define ioread32be(a) in_be32((const volatile u32 __iomem *)(a))
#define iowrite32be(v, a) out_be32((volatile u32 __iomem *)(a), (v))
#define ioread16be(a) in_be16((const volatile u16 __iomem *)(a))
#define iowrite16be(v, a) out_be16((volatile u16 __iomem *)(a), (v))
#define setbits32(a, v) out_be32((a), in_be32(a) | (v))
#define clrbits32(a, v) out_be32((a), in_be32(a) & ~(v))
#define clrsetbits_be32(a, clear, set) out_be32((a), (in_be32(a) & ~(clear)) | (set))
