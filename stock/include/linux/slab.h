/*
 * Kernel heap interface: allocations by size, and caches that hand out objects of one size; the
 * inline wrappers end in __kmalloc, the zeroing ones by adding __GFP_ZERO.
 */
#pragma once
#include "linux/gfp.h"
#include "linux/kernel.h"

// The largest kmalloc: one block of the page allocator's top order (4 MiB).
#define KMALLOC_MAX_SIZE (4UL << 20)
#define SLAB_HWCACHE_ALIGN 0x00002000UL
#define SLAB_PANIC 0x00040000UL
#define ZERO_SIZE_PTR ((void *)16)
// One comparison covers both NULL and the marker, as any address from 0 to 16 passes.
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)
struct kmem_cache;
#ifdef __cplusplus
extern "C" {
#endif
void *__kmalloc(size_t size, gfp_t flags);
void kfree(const void *objp);
size_t ksize(const void *objp);
struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
                                     void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *cachep);
int kmem_cache_shrink(struct kmem_cache *cachep);
void *kmem_cache_alloc(struct kmem_cache *cachep, gfp_t flags);
void *kmem_cache_zalloc(struct kmem_cache *cachep, gfp_t flags);
void kmem_cache_free(struct kmem_cache *cachep, void *objp);
unsigned int kmem_cache_size(struct kmem_cache *cachep);
const char *kmem_cache_name(struct kmem_cache *cachep);
#ifdef __cplusplus
}
#endif
static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags | __GFP_ZERO); }
static inline void *kcalloc(size_t n, size_t size, gfp_t flags) {
  // Refuses a product that would wrap to a too small block: with a 32-bit size_t and size 16, n =
  // 0x10000000 exceeds 0x0FFFFFFF. Testing size first avoids dividing by zero.
  if (size != 0 && n > (size_t)-1 / size) return NULL;
  return __kmalloc(n * size, flags | __GFP_ZERO);
}
