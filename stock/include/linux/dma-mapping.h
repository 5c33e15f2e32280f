#pragma once
// The DMA API. The P2020's memory is cache-coherent with its bus masters, so a
// mapping is the bus address of the memory (its physical address plus the
// device's DMA offset, pci_dram_offset for a PCI function) and syncs have no
// work to do. Coherent blocks are zeroed pages from the page allocator.
#include "linux/device.h"
#include "linux/gfp.h"
#include "linux/types.h"

enum dma_data_direction {
  DMA_BIDIRECTIONAL = 0,
  DMA_TO_DEVICE = 1,
  DMA_FROM_DEVICE = 2,
  DMA_NONE = 3,
};

#define DMA_BIT_MASK(n) (((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))
#define DMA_32BIT_MASK DMA_BIT_MASK(32)
#define DMA_ERROR_CODE (~(dma_addr_t)0x0)

struct page;

#ifdef __cplusplus
extern "C" {
#endif
void *dma_alloc_coherent(struct device *dev, size_t size, dma_addr_t *dma_handle, gfp_t flag);
void dma_free_coherent(struct device *dev, size_t size, void *cpu_addr, dma_addr_t dma_handle);
dma_addr_t dma_map_single(struct device *dev, void *ptr, size_t size, enum dma_data_direction dir);
void dma_unmap_single(struct device *dev, dma_addr_t dma_addr, size_t size, enum dma_data_direction dir);
dma_addr_t dma_map_page(struct device *dev, struct page *page, unsigned long offset, size_t size,
                        enum dma_data_direction dir);
void dma_unmap_page(struct device *dev, dma_addr_t dma_address, size_t size, enum dma_data_direction dir);
void dma_sync_single_for_cpu(struct device *dev, dma_addr_t dma_handle, size_t size, enum dma_data_direction dir);
void dma_sync_single_for_device(struct device *dev, dma_addr_t dma_handle, size_t size,
                                enum dma_data_direction dir);
void dma_sync_single_range_for_cpu(struct device *dev, dma_addr_t dma_handle, unsigned long offset, size_t size,
                                   enum dma_data_direction dir);
void dma_sync_single_range_for_device(struct device *dev, dma_addr_t dma_handle, unsigned long offset, size_t size,
                                      enum dma_data_direction dir);
int dma_supported(struct device *dev, u64 mask);
int dma_set_mask(struct device *dev, u64 dma_mask);
#ifdef __cplusplus
}
#endif

static inline int dma_mapping_error(struct device *dev, dma_addr_t dma_addr) { return dma_addr == DMA_ERROR_CODE; }
// The offset a device's bus masters add to a physical address.
static inline unsigned long get_dma_offset(struct device *dev) { return dev ? dev->archdata.dma_data : 0; }
static inline void set_dma_offset(struct device *dev, unsigned long off) {
  if (dev) dev->archdata.dma_data = off;
}
