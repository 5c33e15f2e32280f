// Object caches and the page allocator under them: a cache keeps one empty
// slab between uses, gives a second one back at once, and gives the kept one
// back when shrunk or destroyed, so that free page counts taken after a
// shrink show leaks exactly.
#include <gtest/gtest.h>

#include "linux/mm.h"
#include "linux/slab.h"
#include "user/process.h"

using namespace boardtest;

namespace {

constexpr size_t kObject = 1000;  // four to a one-page slab

TEST(Slab, OneEmptySlabIsKeptUntilTheCacheIsShrunk) {
  boot();
  sim_settle();
  struct kmem_cache *c = kmem_cache_create("slab_test", kObject, 0, 0, NULL);
  ASSERT_NE(c, nullptr);
  const unsigned long before = nr_free_pages();

  // An object comes and goes: its slab stays, and the next object reuses it.
  void *a = kmem_cache_alloc(c, GFP_KERNEL);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(nr_free_pages(), before - 1);
  kmem_cache_free(c, a);
  EXPECT_EQ(nr_free_pages(), before - 1);
  for (int i = 0; i < 3; i++) {
    void *b = kmem_cache_alloc(c, GFP_KERNEL);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(nr_free_pages(), before - 1) << i;
    kmem_cache_free(c, b);
  }

  // Three slabs' worth emptied: one stays, the others go back.
  void *objs[12];
  for (void *&o : objs) ASSERT_NE(o = kmem_cache_alloc(c, GFP_KERNEL), nullptr);
  EXPECT_EQ(nr_free_pages(), before - 3);
  for (void *o : objs) kmem_cache_free(c, o);
  EXPECT_EQ(nr_free_pages(), before - 1);

  EXPECT_EQ(kmem_cache_shrink(c), 0);
  EXPECT_EQ(nr_free_pages(), before);

  // A shrink leaves slabs in use alone.
  void *live = kmem_cache_alloc(c, GFP_KERNEL);
  ASSERT_NE(live, nullptr);
  kmem_cache_shrink(c);
  EXPECT_EQ(nr_free_pages(), before - 1);
  memset(live, 0x5a, kObject);  // still the caller's
  kmem_cache_free(c, live);

  // Destroying a cache gives its kept slab back, without a complaint.
  kmem_cache_destroy(c);
  EXPECT_EQ(nr_free_pages(), before);
  EXPECT_FALSE(klog_has("still has objects")) << klog();
}

TEST(Slab, ShrinkingEveryCacheGivesKmallocsKeptSlabsBack) {
  boot();
  sim_settle();
  sim_slab_shrink();
  const unsigned long before = nr_free_pages();
  void *p = kmalloc(3000, GFP_KERNEL);  // one to a slab of size-4096
  ASSERT_NE(p, nullptr);
  kfree(p);
  EXPECT_EQ(nr_free_pages(), before - 1);
  sim_slab_shrink();
  EXPECT_EQ(nr_free_pages(), before);
}

}  // namespace
