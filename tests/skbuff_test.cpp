// Socket buffers as the stack uses them: headroom and tailroom moved by
// reserve, put, push and pull; clones sharing the data and copies owning
// theirs, both carrying the header fields (the board's VRF byte and the two
// module bytes among them); page fragments read through skb_copy_bits and
// pulled into the header area; the locked queues; nothing left once freed.
#include <gtest/gtest.h>

#include "linux/skbuff.h"
#include "sim/sim.h"
#include "user/process.h"

using namespace boardtest;

namespace {

class Skb : public ::testing::Test {
 protected:
  void SetUp() override {
    boot();
    alive_ = sim_skbs_alive();
  }
  void TearDown() override { EXPECT_EQ(sim_skbs_alive(), alive_); }
  unsigned long alive_ = 0;
};

TEST_F(Skb, HeadroomAndTailroomMoveWithReservePutPushPull) {
  struct sk_buff *skb = alloc_skb(200, GFP_KERNEL);
  ASSERT_NE(skb, nullptr);
  EXPECT_EQ(skb->len, 0u);
  EXPECT_EQ(skb->vrfid, 0);
  EXPECT_EQ(skb->aux_byte1, 0);
  EXPECT_EQ(skb->aux_byte2, 0);
  EXPECT_EQ(atomic_read(&skb->users), 1);
  int room = skb_tailroom(skb);
  EXPECT_GE(room, 200);
  skb_reserve(skb, 32);
  EXPECT_EQ(skb_headroom(skb), 32);
  EXPECT_EQ(skb_tailroom(skb), room - 32);
  memcpy(skb_put(skb, 10), "0123456789", 10);
  memcpy(skb_push(skb, 4), "HDR:", 4);
  EXPECT_EQ(skb->len, 14u);
  EXPECT_EQ(std::string((char *)skb->data, skb->len), "HDR:0123456789");
  EXPECT_EQ(skb_headroom(skb), 28);
  EXPECT_EQ(skb_pull(skb, 20), nullptr);  // more than there is: nothing moves
  ASSERT_NE(skb_pull(skb, 4), nullptr);
  EXPECT_EQ(std::string((char *)skb->data, skb->len), "0123456789");
  skb_trim(skb, 3);
  EXPECT_EQ(skb->len, 3u);
  kfree_skb(skb);
}

TEST_F(Skb, ClonesAndCopiesCarryTheVrfAndModuleBytes) {
  struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
  ASSERT_NE(skb, nullptr);
  skb_reserve(skb, 16);
  memcpy(skb_put(skb, 5), "hello", 5);
  skb_reset_network_header(skb);
  skb->vrfid = 8;
  skb->aux_byte1 = 0x5a;
  skb->aux_byte2 = 0xa5;
  skb->mark = 77;

  struct sk_buff *clone = skb_clone(skb, GFP_KERNEL);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->data, skb->data);  // the data area is shared
  EXPECT_TRUE(skb_cloned(skb));
  EXPECT_TRUE(skb_cloned(clone));
  struct sk_buff *copy = skb_copy(skb, GFP_KERNEL);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->data, skb->data);
  EXPECT_FALSE(skb_cloned(copy));
  EXPECT_EQ(skb_headroom(copy), 16);
  EXPECT_EQ(skb_network_header(copy), copy->data);  // header pointers move with the data
  for (struct sk_buff *b : {clone, copy}) {
    EXPECT_EQ(b->vrfid, 8);
    EXPECT_EQ(b->aux_byte1, 0x5a);
    EXPECT_EQ(b->aux_byte2, 0xa5);
    EXPECT_EQ(b->mark, 77u);
    EXPECT_EQ(std::string((char *)b->data, b->len), "hello");
  }
  // A clone of a clone, freed in any order: the data goes with the last one.
  struct sk_buff *clone2 = skb_clone(clone, GFP_KERNEL);
  ASSERT_NE(clone2, nullptr);
  EXPECT_EQ(clone2->vrfid, 8);
  kfree_skb(skb);
  consume_skb(clone);
  EXPECT_EQ(std::string((char *)clone2->data, clone2->len), "hello");
  kfree_skb(clone2);
  kfree_skb(copy);
}

TEST_F(Skb, PageFragmentsAreReadCopiedAndPulled) {
  struct sk_buff *skb = alloc_skb(32, GFP_KERNEL);
  ASSERT_NE(skb, nullptr);
  memcpy(skb_put(skb, 4), "head", 4);
  struct page *pg = alloc_page(GFP_KERNEL);
  ASSERT_NE(pg, nullptr);
  char *va = (char *)page_address(pg);
  memcpy(va + 100, "fragment-bytes", 14);
  skb_add_rx_frag(skb, 0, pg, 100, 14);
  EXPECT_EQ(skb->len, 18u);
  EXPECT_EQ(skb_headlen(skb), 4u);
  EXPECT_TRUE(skb_is_nonlinear(skb));
  char out[18];
  ASSERT_EQ(skb_copy_bits(skb, 0, out, 18), 0);
  EXPECT_EQ(std::string(out, 18), "headfragment-bytes");
  EXPECT_EQ(skb_copy_bits(skb, 10, out, 9), -EFAULT);  // past the end

  // A clone shares the page; a copy is linear.
  struct sk_buff *clone = skb_clone(skb, GFP_KERNEL);
  struct sk_buff *copy = skb_copy(skb, GFP_KERNEL);
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(skb_is_nonlinear(copy));
  EXPECT_EQ(std::string((char *)copy->data, copy->len), "headfragment-bytes");

  // Pulling part of the fragment into a shared buffer's header gives it a
  // private header area and leaves the clone as it was.
  ASSERT_TRUE(pskb_may_pull(clone, 12));
  EXPECT_EQ(std::string((char *)clone->data, 12), "headfragment");
  EXPECT_EQ(clone->len, 18u);
  ASSERT_EQ(skb_copy_bits(clone, 0, out, 18), 0);
  EXPECT_EQ(std::string(out, 18), "headfragment-bytes");
  ASSERT_EQ(skb_copy_bits(skb, 0, out, 18), 0);
  EXPECT_EQ(std::string(out, 18), "headfragment-bytes");
  EXPECT_FALSE(pskb_may_pull(clone, 19));
  kfree_skb(skb);
  kfree_skb(clone);
  kfree_skb(copy);
}

TEST_F(Skb, QueuesKeepOrderAndPurgeFreesEverything) {
  struct sk_buff_head q;
  skb_queue_head_init(&q);
  EXPECT_TRUE(skb_queue_empty(&q));
  EXPECT_EQ(skb_dequeue(&q), nullptr);
  struct sk_buff *b[3];
  for (int i = 0; i < 3; i++) {
    b[i] = alloc_skb(16, GFP_KERNEL);
    ASSERT_NE(b[i], nullptr);
    b[i]->priority = (u32)i;
  }
  skb_queue_tail(&q, b[1]);
  skb_queue_tail(&q, b[2]);
  skb_queue_head(&q, b[0]);
  EXPECT_EQ(skb_queue_len(&q), 3u);
  EXPECT_EQ(skb_dequeue_tail(&q), b[2]);
  EXPECT_EQ(skb_dequeue(&q), b[0]);
  kfree_skb(b[0]);
  kfree_skb(b[2]);
  struct sk_buff *shared = skb_get(b[1]);  // a second user keeps it past the purge
  skb_queue_purge(&q);
  EXPECT_TRUE(skb_queue_empty(&q));
  EXPECT_EQ(atomic_read(&shared->users), 1);
  kfree_skb(shared);
}

TEST_F(Skb, AllocationFailureLeavesNothing) {
  for (int nth = 1; nth <= 2; nth++) {
    sim_fail_nth(SIM_FAULT_ALLOC, nth);
    EXPECT_EQ(alloc_skb(100, GFP_KERNEL), nullptr) << nth;
    sim_fail_nth(SIM_FAULT_ALLOC, 0);
  }
  struct sk_buff *skb = alloc_skb(100, GFP_KERNEL);
  ASSERT_NE(skb, nullptr);
  sim_fail_nth(SIM_FAULT_ALLOC, 1);
  EXPECT_EQ(skb_clone(skb, GFP_ATOMIC), nullptr);
  sim_fail_nth(SIM_FAULT_ALLOC, 1);
  EXPECT_EQ(skb_copy(skb, GFP_ATOMIC), nullptr);
  sim_fail_nth(SIM_FAULT_ALLOC, 0);
  kfree_skb(skb);
}

}  // namespace
