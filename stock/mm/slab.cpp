// Object caches on top of the page allocator, kmalloc's size classes on top of
// those, and mempools. A slab is a block of 2^order pages cut into equal slots;
// free slots are chained through a pointer kept in the slot (after the object
// when the cache has a constructor, so constructed state survives a free);
// slots never used yet are taken in address order after the chained ones.
// The owning cache of an object is found through its page (PG_slab, page->slab).
#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "mm/mm.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/list.h"
#include "linux/mempool.h"
#include "linux/mm.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "linux/wait.h"
#include "sim/sim.h"

#define L1_CACHE_BYTES 32
// The smallest kmalloc class holds 2^5 = 32 bytes and the largest 2^12 = 4096. Bigger requests
// bypass the slabs and take whole pages in __kmalloc.
#define KMALLOC_MIN_SHIFT 5
#define KMALLOC_MAX_SHIFT 12
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_MAX_SHIFT)
#define KMALLOC_MINALIGN 16  // what host code may assume of any allocation

// The lock guards both slab lists, the two counters, and the freelist, inuse and private_ of the
// head pages on those lists. A listed slab sits on full exactly when its inuse equals objects,
// otherwise on partial. One whose last object is freed leaves the lists altogether.
struct kmem_cache {
  spinlock_t lock;
  char *name;
  unsigned int object_size;  // what the creator asked for
  unsigned int size;         // slot stride
  unsigned int align;
  // Zero without a constructor, so the link overlays the object's first bytes. With one it lies
  // behind the object.
  unsigned int offset;       // of the free pointer within a slot
  unsigned long flags;
  void (*ctor)(void *);
  unsigned int order;        // a slab is 2^order pages
  unsigned int objects;      // slots per slab
  struct list_head partial;  // slabs with free slots
  struct list_head full;
  unsigned long nr_slabs;
  unsigned long active;      // objects handed out
  // Guarded by cache_chain_lock, not by the cache's own lock.
  struct list_head next;     // in cache_chain
};

namespace {

DEFINE_SPINLOCK(cache_chain_lock);
LIST_HEAD(cache_chain);
// Indexed by the power of two, so entries below KMALLOC_MIN_SHIFT stay NULL.
struct kmem_cache *kmalloc_caches[KMALLOC_MAX_SHIFT + 1];
bool kmalloc_ready;

inline void *slab_base(struct page *head) { return page_address(head); }
inline bool PageSlab(const struct page *p) { return __atomic_load_n(&p->flags, __ATOMIC_RELAXED) & (1UL << PG_slab); }
// A free slot is poisoned, so the link's bytes must be opened before they are written. The callers
// poison the whole slot again afterwards, hence the order of the two calls there.
inline void set_free_pointer(struct kmem_cache *s, void *obj, void *fp) {
  void **slot = (void **)((char *)obj + s->offset);
  mm_unpoison(slot, sizeof(void *));
  *slot = fp;
}
inline void *get_free_pointer(struct kmem_cache *s, void *obj) {
  void **slot = (void **)((char *)obj + s->offset);
  // The link stays addressable after this. slab_alloc, the caller, resets the poison of the whole
  // slot before handing it out.
  mm_unpoison(slot, sizeof(void *));
  return *slot;
}

// Under AddressSanitizer a live object always has its first byte addressable; a
// poisoned one was freed already (its slab may even be gone).
void check_double_free(const void *obj, const char *who) {
  if (mm_is_poisoned(obj)) {
    printk(KERN_ERR "%s: double free or free of unallocated memory %p\n", who, obj);
    dump_stack();
    BUG();
  }
}

// Passing NULL for s takes the marks off again.
void mark_slab_pages(struct page *head, unsigned int order, struct kmem_cache *s) {
  for (unsigned long i = 0; i < (1UL << order); i++) {
    struct page *p = head + i;
    p->slab = s;
    if (s)
      __atomic_fetch_or(&p->flags, 1UL << PG_slab, __ATOMIC_RELAXED);
    else
      __atomic_fetch_and(&p->flags, ~(1UL << PG_slab), __ATOMIC_RELAXED);
  }
}

// A new slab with every slot free and constructed. Called without the cache lock.
struct page *new_slab(struct kmem_cache *s, gfp_t flags) {
  // Zeroing is left to slab_alloc, which clears just the bytes asked for on each allocation. The
  // uncounted call keeps fault injection out of here, because kmem_cache_alloc and __kmalloc have
  // already consulted it for this request.
  struct page *head = __alloc_pages_uncounted(flags & ~__GFP_ZERO, s->order);
  if (!head) return NULL;
  char *base = (char *)slab_base(head);
  mm_poison(base, PAGE_SIZE << s->order);
  void *next = NULL;
  // Without a constructor the slots are not written until handed out: those
  // never used yet follow the free list, in address order (head->private_
  // counts them), so that a slab's memory is touched only as it is used.
  head->private_ = s->ctor ? 0 : s->objects;
  // Runs from the last slot down so that the chain comes out in address order: with 3 slots, 2 is
  // linked first, then 1 and 0, and the list reads 0, 1, 2. Without a constructor it starts at -1,
  // does nothing, and the free list stays NULL.
  for (long i = s->ctor ? (long)s->objects - 1 : -1; i >= 0; i--) {
    char *obj = base + (size_t)i * s->size;
    if (s->ctor) {
      mm_unpoison(obj, s->object_size);
      s->ctor(obj);
    }
    set_free_pointer(s, obj, next);
    mm_poison(obj, s->size);
    next = obj;
  }
  head->freelist = next;
  head->inuse = 0;
  mark_slab_pages(head, s->order, s);
  return head;
}

// Called without the cache lock, once slab_free has unlinked the slab. The marks go before the
// pages do, since after __free_pages the block may already have a new owner.
void discard_slab(struct kmem_cache *s, struct page *head) {
  mark_slab_pages(head, s->order, NULL);
  head->freelist = NULL;
  head->inuse = 0;
  __free_pages(head, s->order);
}

// `want` bytes of the slot become addressable (the requested size for kmalloc).
void *slab_alloc(struct kmem_cache *s, gfp_t flags, size_t want) {
  unsigned long irqflags;
  spin_lock_irqsave(&s->lock, irqflags);
  // The lock is dropped while the page allocator and the constructors run. Two threads may both
  // find the list empty and each add a slab. That is harmless, the second slab just serves later
  // requests. Once the fresh slab is listed under the lock, the loop ends.
  while (list_empty(&s->partial)) {
    spin_unlock_irqrestore(&s->lock, irqflags);
    struct page *fresh = new_slab(s, flags);
    if (!fresh) return NULL;
    spin_lock_irqsave(&s->lock, irqflags);
    list_add(&fresh->lru, &s->partial);
    s->nr_slabs++;
  }
  struct page *head = list_first_entry(&s->partial, struct page, lru);
  void *obj = head->freelist;
  if (obj) {
    head->freelist = get_free_pointer(s, obj);
  } else {
    // A slab on partial has inuse < objects, so an empty chain means that unused slots remain,
    // private_ of them at the end of the slab. With 8 slots and private_ at 5, slots 0 to 2 have
    // been used and this takes slot 3.
    obj = (char *)slab_base(head) + (size_t)(s->objects - head->private_) * s->size;
    head->private_--;
  }
  head->inuse++;
  if (head->inuse == s->objects) list_move_tail(&head->lru, &s->full);
  s->active++;
  // Poisoning the whole slot first and opening `want` bytes after makes overruns visible:
  // kmalloc(40) gets a 64-byte slot whose bytes 40 to 63 stay poisoned.
  mm_poison(obj, s->size);
  mm_unpoison(obj, want);
  spin_unlock_irqrestore(&s->lock, irqflags);

  if (flags & __GFP_ZERO) memset(obj, 0, want);
  return obj;
}

void slab_free(struct kmem_cache *s, struct page *head, void *obj, const char *who) {
  char *base = (char *)slab_base(head);
  size_t off = (size_t)((char *)obj - base);
  // The pointer must be the exact start of a slot. With 8 slots of 64 bytes, offset 128 is slot 2,
  // 130 is inside a slot and refused, and 512 is past the last slot and refused.
  if ((char *)obj < base || off % s->size || off / s->size >= s->objects) {
    printk(KERN_ERR "%s: %p is not an object of cache %s\n", who, obj, s->name);
    dump_stack();
    return;
  }
  struct page *to_discard = NULL;
  unsigned long irqflags;
  spin_lock_irqsave(&s->lock, irqflags);
  set_free_pointer(s, obj, head->freelist);
  mm_poison(obj, s->size);
  head->freelist = obj;
  // Tested before the decrement, while inuse still tells which list the slab is on. If a slab has
  // a single slot, it moves to partial here and is unlinked again just below.
  if (head->inuse == s->objects) list_move_tail(&head->lru, &s->partial);
  head->inuse--;
  s->active--;
  // An empty slab goes straight back to the page allocator, so that free page
  // counts show leaks exactly.
  if (head->inuse == 0) {
    list_del(&head->lru);
    s->nr_slabs--;
    to_discard = head;
  }
  // The slab is off the lists and has no live objects, so its pages can be given back without
  // holding the lock.
  spin_unlock_irqrestore(&s->lock, irqflags);
  if (to_discard) discard_slab(s, to_discard);
}

// Works out alignment, slot stride and slab order, then links the new cache into cache_chain.
// Returns NULL for an unusable alignment, an object too big for the largest slab, or lack of host
// memory.
struct kmem_cache *cache_setup(const char *name, size_t size, size_t align, unsigned long flags,
                               void (*ctor)(void *)) {
  unsigned long ralign = sizeof(void *);
  if (flags & SLAB_HWCACHE_ALIGN) {
    // Small objects share a cache line: for size 12 the alignment halves from 32 to 16 and stops
    // there, as 12 no longer fits in 8.
    ralign = L1_CACHE_BYTES;
    while (size <= ralign / 2 && ralign > sizeof(void *)) ralign /= 2;
  }
  if (align > ralign) ralign = align;
  if (ralign < 8) ralign = 8;
  // ALIGN rounds by masking, which works for powers of two alone.
  if (ralign > PAGE_SIZE || (ralign & (ralign - 1))) return NULL;

  // With 8-byte pointers, a 20-byte object with a constructor has its link at 24 and a stride of
  // 32. Without one the link is at 0 and the stride is 24.
  size_t offset = ctor ? ALIGN(size, sizeof(void *)) : 0;
  size_t stride = ctor ? offset + sizeof(void *) : max(size, sizeof(void *));
  stride = ALIGN(stride, (size_t)ralign);

  unsigned int order;
  unsigned long objects = 0;
  // Takes the first order that wastes at most an eighth of the slab, and from order 3 on the first
  // that holds an object. With 4096-byte pages and a stride of 1504, order 0 fits 2 slots and
  // wastes 1088 bytes, too much. Order 1 fits 5 and wastes 672 of 8192, which is accepted.
  for (order = 0; order <= KMALLOC_MAX_ORDER; order++) {
    unsigned long slab = PAGE_SIZE << order;
    objects = slab / stride;
    if (!objects) continue;
    unsigned long waste = slab - objects * stride;
    if (waste * 8 <= slab || order >= 3) break;
  }
  // Reached with no fit when, say, a constructor's link pushes an object of KMALLOC_MAX_SIZE
  // beyond the largest slab.
  if (order > KMALLOC_MAX_ORDER || !objects) return NULL;

  // The descriptor comes from the host heap because kmalloc's own classes are built through this
  // function, before kmalloc can serve anything.
  struct kmem_cache *s = (struct kmem_cache *)calloc(1, sizeof(*s));
  if (!s) return NULL;
  // A private copy, so the caller's string need not outlive the call. kmem_cache_destroy frees it.
  s->name = strdup(name);
  if (!s->name) {
    free(s);
    return NULL;
  }
  spin_lock_init(&s->lock);
  s->object_size = (unsigned int)size;
  s->size = (unsigned int)stride;
  s->align = (unsigned int)ralign;
  s->offset = (unsigned int)offset;
  s->flags = flags;
  s->ctor = ctor;
  s->order = order;
  s->objects = (unsigned int)objects;
  INIT_LIST_HEAD(&s->partial);
  INIT_LIST_HEAD(&s->full);

  unsigned long irqflags;
  spin_lock_irqsave(&cache_chain_lock, irqflags);
  list_add_tail(&s->next, &cache_chain);
  spin_unlock_irqrestore(&cache_chain_lock, irqflags);
  return s;
}

// Picks the smallest class that holds the size: 100 gives shift 7, the 128-byte class. The size
// must not exceed KMALLOC_MAX_CACHE_SIZE, or the index runs off the array.
inline struct kmem_cache *kmalloc_slab(size_t size) {
  unsigned int shift = KMALLOC_MIN_SHIFT;
  while ((1UL << shift) < size) shift++;
  return kmalloc_caches[shift];
}

// Lets the first kmalloc set up the classes by itself. False means that mem_map does not exist
// yet, and __kmalloc then returns NULL.
bool kmalloc_check_ready(void) {
  if (__atomic_load_n(&kmalloc_ready, __ATOMIC_ACQUIRE)) return true;
  kmem_cache_init();
  return __atomic_load_n(&kmalloc_ready, __ATOMIC_ACQUIRE);
}

}  // namespace

void kmem_cache_init(void) {
  static spinlock_t init_lock = SPIN_LOCK_UNLOCKED;
  if (__atomic_load_n(&kmalloc_ready, __ATOMIC_ACQUIRE)) return;
  if (!mem_map) {
    WARN(1, "kmem_cache_init: called before mem_init\n");
    return;
  }
  unsigned long flags;
  spin_lock_irqsave(&init_lock, flags);
  // Checked again under the lock, since another thread may have built the classes between the
  // first test and here.
  if (!kmalloc_ready) {
    static char names[KMALLOC_MAX_SHIFT + 1][16];
    for (unsigned int shift = KMALLOC_MIN_SHIFT; shift <= KMALLOC_MAX_SHIFT; shift++) {
      snprintf(names[shift], sizeof(names[shift]), "size-%lu", 1UL << shift);
      kmalloc_caches[shift] = cache_setup(names[shift], 1UL << shift, KMALLOC_MINALIGN, 0, NULL);
      if (!kmalloc_caches[shift]) panic("kmem_cache_init: cannot create %s", names[shift]);
    }
    // Published last, with release order: a thread that reads true with acquire order also sees
    // the filled kmalloc_caches.
    __atomic_store_n(&kmalloc_ready, true, __ATOMIC_RELEASE);
  }
  spin_unlock_irqrestore(&init_lock, flags);
}

// ---- caches ----

EXPORT_SYMBOL(kmem_cache_create);
struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
                                     void (*ctor)(void *)) {
  struct kmem_cache *s = NULL;
  if (!name || size < 1 || size > KMALLOC_MAX_SIZE) {
    printk(KERN_ERR "kmem_cache_create(%s): bad size %zu\n", name ? name : "(null)", size);
  } else if ((flags & SLAB_PANIC) || !sim_fault_should_fail(SIM_FAULT_ALLOC)) {
    s = cache_setup(name, size, align, flags, ctor);
  }
  if (!s && (flags & SLAB_PANIC)) panic("kmem_cache_create(): failed to create slab `%s'\n", name);
  return s;
}

EXPORT_SYMBOL(kmem_cache_destroy);
void kmem_cache_destroy(struct kmem_cache *s) {
  if (!s) return;
  unsigned long irqflags;
  spin_lock_irqsave(&s->lock, irqflags);
  bool busy = s->active || !list_empty(&s->partial) || !list_empty(&s->full);
  spin_unlock_irqrestore(&s->lock, irqflags);
  if (busy) {
    printk(KERN_ERR "kmem_cache_destroy %s: Slab cache still has objects\n", s->name);
    dump_stack();
    return;
  }
  spin_lock_irqsave(&cache_chain_lock, irqflags);
  list_del(&s->next);
  spin_unlock_irqrestore(&cache_chain_lock, irqflags);
  free(s->name);
  free(s);
}

EXPORT_SYMBOL(kmem_cache_alloc);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags) {
  if (!(flags & __GFP_NOFAIL) && sim_fault_should_fail(SIM_FAULT_ALLOC)) return NULL;
  return slab_alloc(s, flags, s->object_size);
}

EXPORT_SYMBOL(kmem_cache_zalloc);
void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags) { return kmem_cache_alloc(s, flags | __GFP_ZERO); }

EXPORT_SYMBOL(kmem_cache_free);
void kmem_cache_free(struct kmem_cache *s, void *obj) {
  if (!obj) return;
  struct page *page = virt_to_page(obj);
  if (page) check_double_free(obj, "kmem_cache_free");
  struct page *head = page ? compound_head(page) : NULL;
  if (!head || !PageSlab(head) || head->slab != s) {
    printk(KERN_ERR "kmem_cache_free: %p does not belong to cache %s\n", obj, s ? s->name : "(null)");
    dump_stack();
    return;
  }
  slab_free(s, head, obj, "kmem_cache_free");
}

unsigned int kmem_cache_size(struct kmem_cache *s) { return s->object_size; }
const char *kmem_cache_name(struct kmem_cache *s) { return s->name; }

// ---- kmalloc ----

EXPORT_SYMBOL(__kmalloc);
void *__kmalloc(size_t size, gfp_t flags) {
  if (size == 0) return ZERO_SIZE_PTR;
  if (!(flags & __GFP_NOFAIL) && sim_fault_should_fail(SIM_FAULT_ALLOC)) return NULL;
  if (size <= KMALLOC_MAX_CACHE_SIZE) {
    if (!kmalloc_check_ready()) return NULL;
    return slab_alloc(kmalloc_slab(size), flags, size);
  }
  static_assert(KMALLOC_MAX_SIZE == PAGE_SIZE << KMALLOC_MAX_ORDER, "kmalloc's limit is its top order");
  if (size > KMALLOC_MAX_SIZE) {
    if (!(flags & __GFP_NOWARN)) WARN(1, "kmalloc: %zu bytes is too large\n", size);
    return NULL;
  }
  struct page *page = __alloc_pages_uncounted(flags | __GFP_COMP, get_order(size));
  if (!page) return NULL;
  char *p = (char *)page_address(page);
  mm_poison(p + size, (PAGE_SIZE << page->order) - size);
  return p;
}

EXPORT_SYMBOL(kfree);
void kfree(const void *objp) {
  if (ZERO_OR_NULL_PTR(objp)) return;
  void *obj = (void *)objp;
  struct page *page = virt_to_page(obj);
  if (!page) {
    printk(KERN_ERR "kfree: %p is not kernel memory\n", obj);
    dump_stack();
    return;
  }
  check_double_free(obj, "kfree");
  struct page *head = compound_head(page);
  if (PageSlab(head)) {
    slab_free(head->slab, head, obj, "kfree");
    return;
  }
  if (page_address(head) != obj || page_count(head) <= 0) {
    printk(KERN_ERR "kfree: %p was not allocated by kmalloc\n", obj);
    dump_stack();
    return;
  }
  __free_pages(head, head->order);
}

EXPORT_SYMBOL(ksize);
size_t ksize(const void *objp) {
  if (ZERO_OR_NULL_PTR(objp)) return 0;
  struct page *page = virt_to_page(objp);
  if (!page) return 0;
  struct page *head = compound_head(page);
  size_t size;
  if (PageSlab(head))
    size = head->slab->object_size;
  else
    size = PAGE_SIZE << head->order;
  // The caller may use all of it now.
  mm_unpoison(objp, size);
  return size;
}

// ---- mempools: a reserve of elements for allocations that must make progress ----

static void add_element(mempool_t *pool, void *element) {
  BUG_ON(pool->curr_nr >= pool->min_nr);
  pool->elements[pool->curr_nr] = element;
  __atomic_store_n(&pool->curr_nr, pool->curr_nr + 1, __ATOMIC_RELEASE);
}

static void *remove_element(mempool_t *pool) {
  int n = pool->curr_nr - 1;
  __atomic_store_n(&pool->curr_nr, n, __ATOMIC_RELEASE);
  return pool->elements[n];
}

static void free_pool(mempool_t *pool) {
  while (pool->curr_nr) {
    void *element = remove_element(pool);
    pool->free(element, pool->pool_data);
  }
  kfree(pool->elements);
  kfree(pool);
}

EXPORT_SYMBOL(mempool_create);
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data) {
  if (min_nr < 0) return NULL;
  mempool_t *pool = (mempool_t *)kzalloc(sizeof(*pool), GFP_KERNEL);
  if (!pool) return NULL;
  pool->elements = (void **)kmalloc((size_t)min_nr * sizeof(void *), GFP_KERNEL);
  if (!pool->elements) {
    kfree(pool);
    return NULL;
  }
  spin_lock_init(&pool->lock);
  pool->min_nr = min_nr;
  pool->pool_data = pool_data;
  init_waitqueue_head(&pool->wait);
  pool->alloc = alloc_fn;
  pool->free = free_fn;

  while (pool->curr_nr < pool->min_nr) {
    void *element = pool->alloc(GFP_KERNEL, pool->pool_data);
    if (unlikely(!element)) {
      free_pool(pool);
      return NULL;
    }
    add_element(pool, element);
  }
  return pool;
}

EXPORT_SYMBOL(mempool_destroy);
void mempool_destroy(mempool_t *pool) {
  if (!pool) return;
  // Every element must have come back before the pool goes.
  BUG_ON(pool->curr_nr != pool->min_nr);
  free_pool(pool);
}

EXPORT_SYMBOL(mempool_alloc);
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask) {
  // The backing allocator is tried without waiting and quietly: the reserve is
  // the fallback, and waiting happens here, on returned elements.
  gfp_mask |= __GFP_NORETRY | __GFP_NOWARN;
  gfp_t gfp_temp = gfp_mask & ~(__GFP_WAIT | __GFP_IO);
  for (;;) {
    void *element = pool->alloc(gfp_temp, pool->pool_data);
    if (likely(element)) return element;

    unsigned long flags;
    spin_lock_irqsave(&pool->lock, flags);
    if (likely(pool->curr_nr)) {
      element = remove_element(pool);
      spin_unlock_irqrestore(&pool->lock, flags);
      return element;
    }
    spin_unlock_irqrestore(&pool->lock, flags);

    if (!(gfp_mask & __GFP_WAIT)) return NULL;
    wait_event(pool->wait, __atomic_load_n(&pool->curr_nr, __ATOMIC_ACQUIRE) > 0);
  }
}

EXPORT_SYMBOL(mempool_free);
void mempool_free(void *element, mempool_t *pool) {
  if (unlikely(!element)) return;
  if (__atomic_load_n(&pool->curr_nr, __ATOMIC_ACQUIRE) < pool->min_nr) {
    unsigned long flags;
    spin_lock_irqsave(&pool->lock, flags);
    if (pool->curr_nr < pool->min_nr) {
      add_element(pool, element);
      spin_unlock_irqrestore(&pool->lock, flags);
      wake_up(&pool->wait);
      return;
    }
    spin_unlock_irqrestore(&pool->lock, flags);
  }
  pool->free(element, pool->pool_data);
}

EXPORT_SYMBOL(mempool_alloc_slab);
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data) {
  return kmem_cache_alloc((struct kmem_cache *)pool_data, gfp_mask);
}

EXPORT_SYMBOL(mempool_free_slab);
void mempool_free_slab(void *element, void *pool_data) { kmem_cache_free((struct kmem_cache *)pool_data, element); }

EXPORT_SYMBOL(mempool_kmalloc);
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data) { return kmalloc((size_t)pool_data, gfp_mask); }

EXPORT_SYMBOL(mempool_kfree);
void mempool_kfree(void *element, void *pool_data) { kfree(element); }
