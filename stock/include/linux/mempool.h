/*
 * Keeps a reserve of ready elements so that an allocation can still succeed when the ordinary
 * allocator is short. The pool calls its alloc and free callbacks with pool_data, and the slab and
 * kmalloc wrappers differ only in which callbacks and which pool_data they hand to mempool_create.
 */
#pragma once
#include "linux/wait.h"
#include "linux/gfp.h"
struct kmem_cache;
typedef void *(mempool_alloc_t)(gfp_t gfp_mask, void *pool_data);
typedef void(mempool_free_t)(void *element, void *pool_data);
typedef struct mempool_s {
  spinlock_t lock;
  int min_nr;
  int curr_nr;
  void **elements;
  void *pool_data;
  mempool_alloc_t *alloc;
  mempool_free_t *free;
  wait_queue_head_t wait;
} mempool_t;
#ifdef __cplusplus
extern "C" {
#endif
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data);
void mempool_destroy(mempool_t *pool);
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
void mempool_free(void *element, mempool_t *pool);
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
#ifdef __cplusplus
}
#endif
static inline mempool_t *mempool_create_slab_pool(int min_nr, struct kmem_cache *kc) {
  return mempool_create(min_nr, mempool_alloc_slab, mempool_free_slab, (void *)kc);
}
static inline mempool_t *mempool_create_kmalloc_pool(int min_nr, size_t size) {
  /* The size itself travels in the pool_data pointer, so a pool of 256-byte elements has pool_data
     0x100, which must not be dereferenced. */
  return mempool_create(min_nr, mempool_kmalloc, mempool_kfree, (void *)size);
}
