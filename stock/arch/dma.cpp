// The DMA API for the P2020: its memory is coherent with its bus masters, so
// a mapping is the memory's bus address and syncs are no-ops; what a mapping
// adds to a physical address is the device's DMA offset.
#include "asm/page.h"
#include "linux/dma-mapping.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/string.h"

extern "C" {

EXPORT_SYMBOL(dma_alloc_coherent);
void *dma_alloc_coherent(struct device *dev, size_t size, dma_addr_t *dma_handle, gfp_t flag) {
  unsigned long addr = __get_free_pages(flag, get_order(size));
  if (!addr) return NULL;
  void *ret = (void *)addr;
  memset(ret, 0, size);
  *dma_handle = (dma_addr_t)(virt_to_phys(ret) + get_dma_offset(dev));
  return ret;
}

EXPORT_SYMBOL(dma_free_coherent);
void dma_free_coherent(struct device *dev, size_t size, void *cpu_addr, dma_addr_t dma_handle) {
  if (cpu_addr) free_pages((unsigned long)cpu_addr, get_order(size));
}

EXPORT_SYMBOL(dma_map_page);
dma_addr_t dma_map_page(struct device *dev, struct page *page, unsigned long offset, size_t size,
                        enum dma_data_direction dir) {
  BUG_ON(dir == DMA_NONE);
  return (dma_addr_t)(page_to_phys(page) + offset + get_dma_offset(dev));
}

EXPORT_SYMBOL(dma_map_single);
dma_addr_t dma_map_single(struct device *dev, void *ptr, size_t size, enum dma_data_direction dir) {
  // Only memory of the linear map has a bus address (the map starts on a
  // page boundary, so the pointer's offset in its page is the address's).
  struct page *page = virt_to_page(ptr);
  if (!page) return DMA_ERROR_CODE;
  return dma_map_page(dev, page, (uintptr_t)ptr & ~PAGE_MASK, size, dir);
}

EXPORT_SYMBOL(dma_unmap_page);
void dma_unmap_page(struct device *dev, dma_addr_t dma_address, size_t size, enum dma_data_direction dir) {
  BUG_ON(dir == DMA_NONE);
}

EXPORT_SYMBOL(dma_unmap_single);
void dma_unmap_single(struct device *dev, dma_addr_t dma_addr, size_t size, enum dma_data_direction dir) {
  dma_unmap_page(dev, dma_addr, size, dir);
}

EXPORT_SYMBOL(dma_sync_single_for_cpu);
void dma_sync_single_for_cpu(struct device *dev, dma_addr_t dma_handle, size_t size, enum dma_data_direction dir) {
  BUG_ON(dir == DMA_NONE);
}

EXPORT_SYMBOL(dma_sync_single_for_device);
void dma_sync_single_for_device(struct device *dev, dma_addr_t dma_handle, size_t size,
                                enum dma_data_direction dir) {
  BUG_ON(dir == DMA_NONE);
}

EXPORT_SYMBOL(dma_sync_single_range_for_cpu);
void dma_sync_single_range_for_cpu(struct device *dev, dma_addr_t dma_handle, unsigned long offset, size_t size,
                                   enum dma_data_direction dir) {
  dma_sync_single_for_cpu(dev, dma_handle + offset, size, dir);
}

EXPORT_SYMBOL(dma_sync_single_range_for_device);
void dma_sync_single_range_for_device(struct device *dev, dma_addr_t dma_handle, unsigned long offset, size_t size,
                                      enum dma_data_direction dir) {
  dma_sync_single_for_device(dev, dma_handle + offset, size, dir);
}

// A mask must reach the bus address of every page of RAM.
EXPORT_SYMBOL(dma_supported);
int dma_supported(struct device *dev, u64 mask) {
  return mask >= ((u64)max_pfn << PAGE_SHIFT) - 1 + get_dma_offset(dev);
}

EXPORT_SYMBOL(dma_set_mask);
int dma_set_mask(struct device *dev, u64 dma_mask) {
  if (!dev->dma_mask || !dma_supported(dev, dma_mask)) return -EIO;
  *dev->dma_mask = dma_mask;
  return 0;
}

}  // extern "C"
