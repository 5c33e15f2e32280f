// The USB activity callback slot, the storage thread's calls, and the root-hub delay.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "user/process.h"
#include "tova/board.h"

using namespace boardtest;

namespace {

std::mutex calls_lock;
std::vector<std::array<int, 3>> calls;
// Runs on the storage thread's calls, so the append is made under calls_lock.
void record(int active, int port, int busnum) {
  std::lock_guard<std::mutex> g(calls_lock);
  calls.push_back({active, port, busnum});
}
void other(int, int, int) {}

TEST(UsbHooks, SlotRules) {
  boot();
  // Of the ids tried here, 0, 1 and 2, only 1 names a usable slot.
  EXPECT_EQ(qel_usb_callback_register(0, record), -EINVAL);
  EXPECT_EQ(qel_usb_callback_register(2, record), -EINVAL);
  EXPECT_EQ(qel_usb_callback_register(1, record), 0);
  // A filled slot is not overwritten: record has to be unregistered before other can go in.
  EXPECT_EQ(qel_usb_callback_register(1, other), -EBUSY);
  EXPECT_EQ(qel_usb_callback_unregister(0), -EINVAL);
  EXPECT_EQ(qel_usb_callback_unregister(1), 0);
  EXPECT_EQ(qel_usb_callback_unregister(1), 0);  // clearing an empty slot is fine
  EXPECT_EQ(qel_usb_callback_register(1, other), 0);
}

TEST(UsbHooks, EveryCommandIsBracketedByTheCallback) {
  boot();
  ASSERT_EQ(qel_usb_callback_register(1, record), 0);
  struct us_data *us = sim_usb_storage_attach(1, "1.2");
  ASSERT_NE(us, nullptr);
  EXPECT_EQ(sim_usb_storage_command(us, 0, 0), 0);
  EXPECT_EQ(sim_usb_storage_command(us, 0, 0), 0);
  EXPECT_EQ(sim_usb_storage_command(us, 3, 0), -ENODEV);  // bad LUN: rejected before the handler
  EXPECT_EQ(sim_usb_storage_command(us, 0, 1), -EINTR);   // aborted: no completion call
  sim_usb_storage_detach(us);
  // Each of the two good commands adds a 1 entry then a 0 entry, the bad LUN adds nothing, and the
  // aborted command adds only its 1, which makes five. The vector is read without calls_lock, so
  // keep this after the last command and the detach.
  std::vector<std::array<int, 3>> want = {{1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 1, 1}, {1, 1, 1}};
  EXPECT_EQ(calls, want);
}

TEST(UsbHooks, NoCallbackWhenTheSlotIsEmpty) {
  boot();
  // Filling the slot and then clearing it shows that unregistering really stops the calls.
  ASSERT_EQ(qel_usb_callback_register(1, record), 0);
  ASSERT_EQ(qel_usb_callback_unregister(1), 0);
  struct us_data *us = sim_usb_storage_attach(2, "3");
  EXPECT_EQ(sim_usb_storage_command(us, 0, 0), 0);
  sim_usb_storage_detach(us);
  EXPECT_TRUE(calls.empty());
}

TEST(UsbHooks, RootHubPowerOnDelay) {
  boot();
  // The expected values fit twice the first argument with a floor of 300: 50 doubles to 100 and is
  // raised to 300, while 200 gives 400.
  EXPECT_EQ(hub_power_on(50, 0), 300);
  EXPECT_EQ(hub_power_on(200, 0), 400);
  EXPECT_EQ(hub_power_on(0, 0), 300);
}

}  // namespace
