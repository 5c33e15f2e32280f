// The DMA API as a PCI driver uses it, checked from the device's side: the
// bus address a mapping hands out is where the function, as a bus master,
// reads and writes the same bytes the CPU sees.
#include <gtest/gtest.h>

#include <cstring>

#include "asm/io.h"
#include "hw/vatek_asic.h"
#include "linux/dma-mapping.h"
#include "linux/mm.h"
#include "linux/pci.h"
#include "linux/slab.h"
#include "user/process.h"

using namespace boardtest;

namespace {

class Dma : public ::testing::Test {
 protected:
  void SetUp() override {
    boot();
    pdev = pci_get_device(hw::vatek::VENDOR, hw::vatek::DEVICE, NULL);
    ASSERT_NE(pdev, nullptr);
    fn = sim_machine()->pci().find(hw::vatek::VENDOR, hw::vatek::DEVICE, 0);
    ASSERT_EQ(pci_enable_device(pdev), 0);
    pci_set_master(pdev);
  }
  void TearDown() override {
    if (pdev) pci_dev_put(pdev);
  }
  // The function writes `val` at `bus` and reads back what is there.
  u8 device_swap(dma_addr_t bus, u8 val) {
    u8 old = 0;
    EXPECT_TRUE(fn->dma_read(bus, &old, 1));
    EXPECT_TRUE(fn->dma_write(bus, &val, 1));
    return old;
  }
  struct pci_dev *pdev = nullptr;
  hw::PciFunction *fn = nullptr;
};

TEST_F(Dma, CoherentBlockIsZeroedAndSharedWithTheDevice) {
  dma_addr_t handle = 0;
  u8 *cpu = (u8 *)dma_alloc_coherent(&pdev->dev, 3 * PAGE_SIZE, &handle, GFP_KERNEL);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(handle, virt_to_bus(cpu));
  EXPECT_EQ(bus_to_virt(handle), cpu);
  for (size_t i = 0; i < 3 * PAGE_SIZE; i++) ASSERT_EQ(cpu[i], 0) << i;
  cpu[2 * PAGE_SIZE + 5] = 0x5a;
  EXPECT_EQ(device_swap(handle + 2 * PAGE_SIZE + 5, 0xc3), 0x5a);
  EXPECT_EQ(cpu[2 * PAGE_SIZE + 5], 0xc3);
  // The PCI names give the same kind of block.
  dma_addr_t h2 = 0;
  void *b2 = pci_alloc_consistent(pdev, 64, &h2);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(h2, virt_to_bus(b2));
  pci_free_consistent(pdev, 64, b2, h2);
  dma_free_coherent(&pdev->dev, 3 * PAGE_SIZE, cpu, handle);
  // Out of memory: NULL, as the page allocator says.
  sim_fail_nth(SIM_FAULT_ALLOC, 1);
  EXPECT_EQ(dma_alloc_coherent(&pdev->dev, PAGE_SIZE, &handle, GFP_KERNEL), nullptr);
  sim_fail_nth(SIM_FAULT_ALLOC, 0);
}

TEST_F(Dma, StreamingMappingsGiveTheBytesBusAddress) {
  u8 *buf = (u8 *)kmalloc(300, GFP_KERNEL);
  ASSERT_NE(buf, nullptr);
  buf[17] = 0x11;
  dma_addr_t h = dma_map_single(&pdev->dev, buf + 17, 100, DMA_BIDIRECTIONAL);
  ASSERT_FALSE(dma_mapping_error(&pdev->dev, h));
  EXPECT_EQ(h, virt_to_phys(buf + 17) + pci_dram_offset);
  EXPECT_EQ(device_swap(h, 0x22), 0x11);
  dma_sync_single_for_cpu(&pdev->dev, h, 100, DMA_BIDIRECTIONAL);
  EXPECT_EQ(buf[17], 0x22);
  dma_unmap_single(&pdev->dev, h, 100, DMA_BIDIRECTIONAL);

  dma_addr_t p = pci_map_single(pdev, buf, 300, PCI_DMA_TODEVICE);
  EXPECT_EQ(p, virt_to_bus(buf));
  pci_unmap_single(pdev, p, 300, PCI_DMA_TODEVICE);

  struct page *page = alloc_page(GFP_KERNEL);
  ASSERT_NE(page, nullptr);
  u8 *va = (u8 *)page_address(page);
  va[40] = 0x33;
  dma_addr_t pg = dma_map_page(&pdev->dev, page, 40, 8, DMA_FROM_DEVICE);
  EXPECT_EQ(pg, page_to_phys(page) + 40 + pci_dram_offset);
  EXPECT_EQ(device_swap(pg, 0x44), 0x33);
  EXPECT_EQ(va[40], 0x44);
  dma_unmap_page(&pdev->dev, pg, 8, DMA_FROM_DEVICE);
  __free_page(page);
  kfree(buf);

  // Memory outside the kernel's linear map has no bus address.
  static u8 not_kernel_memory[16];
  EXPECT_TRUE(dma_mapping_error(&pdev->dev, dma_map_single(&pdev->dev, not_kernel_memory, 16, DMA_TO_DEVICE)));
}

TEST_F(Dma, BusAddressIsKernelAddressPlus0x40000000PlusTheDramOffset) {
  u8 *buf = (u8 *)kmalloc(64, GFP_KERNEL);
  ASSERT_NE(buf, nullptr);
  const unsigned long saved = pci_dram_offset;
  for (unsigned long off : {0x0ul, 0x80000000ul}) {
    pci_dram_offset = off;
    u32 want = kva_of(buf) + 0x40000000u + (u32)off;
    EXPECT_EQ(virt_to_bus(buf), want);
    EXPECT_EQ(bus_to_virt(want), buf);
  }
  pci_dram_offset = saved;
  EXPECT_EQ(virt_to_bus(NULL), 0ul);
  EXPECT_EQ(bus_to_virt(0), nullptr);
  kfree(buf);
}

TEST_F(Dma, DeviceDmaNeedsBusMasteringAndAMaskThatReachesRam) {
  dma_addr_t h = 0;
  void *cpu = dma_alloc_coherent(&pdev->dev, PAGE_SIZE, &h, GFP_KERNEL);
  ASSERT_NE(cpu, nullptr);
  pci_clear_master(pdev);
  u8 v = 0;
  EXPECT_FALSE(fn->dma_read(h, &v, 1));
  pci_set_master(pdev);
  EXPECT_TRUE(fn->dma_read(h, &v, 1));
  dma_free_coherent(&pdev->dev, PAGE_SIZE, cpu, h);

  EXPECT_EQ(pci_set_dma_mask(pdev, DMA_BIT_MASK(32)), 0);
  EXPECT_EQ(pci_set_consistent_dma_mask(pdev, DMA_BIT_MASK(32)), 0);
  // 16 MiB cannot reach the board's 512 MiB of RAM.
  EXPECT_EQ(pci_set_dma_mask(pdev, DMA_BIT_MASK(24)), -EIO);
  EXPECT_EQ(pci_set_consistent_dma_mask(pdev, DMA_BIT_MASK(24)), -EIO);
  EXPECT_EQ(pdev->dma_mask, DMA_BIT_MASK(32));
}

}  // namespace
