/*
 * Records which address ranges are claimed, as a tree of resources. A range claimed inside another
 * hangs from its parent's child pointer and is chained to its neighbours through sibling. Memory
 * and port space have separate roots, and request_mem_region and release_mem_region are shorthands
 * for the memory root.
 */
#pragma once
#include "linux/types.h"
struct resource {
  resource_size_t start;
  // Inclusive: the last address of the range, not the one after it.
  resource_size_t end;
  const char *name;
  unsigned long flags;
  struct resource *parent, *sibling, *child;
};
#define IORESOURCE_IO 0x00000100
#define IORESOURCE_MEM 0x00000200
#define IORESOURCE_IRQ 0x00000400
#define IORESOURCE_DMA 0x00000800
#define IORESOURCE_PREFETCH 0x00001000
#define IORESOURCE_MEM_64 0x00100000
#define IORESOURCE_BUSY 0x80000000
#ifdef __cplusplus
extern "C" {
#endif
extern struct resource iomem_resource;
extern struct resource ioport_resource;
struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
                                  const char *name, int flags);
void __release_region(struct resource *parent, resource_size_t start, resource_size_t n);
// Links the caller's own record into the tree, so n must stay alive until release_resource.
int request_resource(struct resource *root, struct resource *n);
int release_resource(struct resource *old);
// Finds room for `n` (size bytes, aligned) inside root between min and max and inserts it.
int allocate_resource(struct resource *root, struct resource *n, resource_size_t size, resource_size_t min,
                      resource_size_t max, resource_size_t align,
                      resource_size_t (*alignf)(void *, const struct resource *, resource_size_t, resource_size_t),
                      void *alignf_data);
#ifdef __cplusplus
}
#endif
#define request_mem_region(start, n, name) __request_region(&iomem_resource, (start), (n), (name), 0)
// Takes the same start and length as the request.
#define release_mem_region(start, n) __release_region(&iomem_resource, (start), (n))
// 0x1000 to 0x1fff gives 0x1000. A zeroed resource gives 1, not 0, because end is inclusive.
#define resource_size(r) ((r)->end - (r)->start + 1)
